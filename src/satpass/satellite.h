// A satellite that can be placed in space at any moment: SGP4.
//
// NewSatellite turns one element set into the near-Earth SGP4 model of
// Spacetrack Report #3 as revised by Vallado, Crawford, Hujsak and Kelso
// (2006), with the WGS-72 gravity constants; orbits of 225 minutes or more
// (the deep-space model, SDP4) are refused. PropagateMinutes gives the TEME
// position (km) and velocity (km/s) at a time since the epoch; LookAt turns
// that into what an observer on the ground sees; Passes searches a window
// for the times the satellite is above the observer's horizon.
//
// A Satellite is immutable after NewSatellite returns it, so one value may
// be used from any number of threads at once.
#ifndef BRM_SATPASS_SATELLITE_H_
#define BRM_SATPASS_SATELLITE_H_

#include <chrono>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "satpass/look.h"
#include "satpass/tle.h"

namespace brm::satpass {

class Satellite;

// The model for tle, checked by one propagation to the epoch; that step's
// error is returned instead of the satellite.
Result<Satellite> NewSatellite(const TLE& tle);

class Satellite {
 public:
  const TLE& tle() const { return tle_; }
  // Simplified drag: the perigee lies below 220 km.
  bool simplified_drag() const { return isimp_; }
  // The Brouwer mean motion, radians per minute.
  double brouwer_mean_motion() const { return no_; }

  // The TEME state minutes after the epoch (negative: before it).
  Result<StateVector> PropagateMinutes(double minutes) const;
  // The TEME state at t.
  Result<StateVector> Propagate(Time t) const;
  // What observer sees of the satellite at t, or the propagation's error.
  Result<Look> LookAt(Time t, const Observer& observer) const;

  // The passes over observer between from and to, in time order: the
  // elevation crossing mask_deg upwards (AOS), the highest point (TCA) and
  // the crossing downwards (LOS). A pass already up at from is reported
  // whole, and the set of a pass that rose before to is always found.
  // Passes whose peak is below min_peak_deg are left out. step <= 0 means
  // 20 s; max <= 0 means no limit. Any propagation error ends the search.
  Result<std::vector<Pass>> Passes(Time from, Time to,
                                   std::chrono::nanoseconds step, int max,
                                   const Observer& observer, double mask_deg,
                                   double min_peak_deg) const;

 private:
  friend Result<Satellite> NewSatellite(const TLE& tle);
  Satellite() = default;

  TLE tle_;
  // Elements at epoch, radians and radians per minute.
  bool isimp_ = false;
  double ecco_ = 0, inclo_ = 0, nodeo_ = 0, argpo_ = 0, mo_ = 0, bstar_ = 0;
  double no_ = 0;
  // Near-Earth initialisation terms, named as in the published model.
  double aycof_ = 0, con41_ = 0, cc1_ = 0, cc4_ = 0, cc5_ = 0, d2_ = 0, d3_ = 0,
         d4_ = 0, delmo_ = 0, eta_ = 0, argpdot_ = 0, omgcof_ = 0, sinmao_ = 0,
         t2cof_ = 0, t3cof_ = 0, t4cof_ = 0, t5cof_ = 0, x1mth2_ = 0,
         x7thm1_ = 0, mdot_ = 0, nodedot_ = 0, xlcof_ = 0, xmcof_ = 0,
         nodecf_ = 0;
};

}  // namespace brm::satpass

#endif  // BRM_SATPASS_SATELLITE_H_
