// Looking at a satellite from the ground: observers, looks and passes.
//
// The propagator works in TEME (true equator, mean equinox); the Earth-fixed
// frame here is TEME turned about the polar axis by the Greenwich mean
// sidereal angle (IAU 1982, the given time taken as UT1), with polar motion
// ignored. Observers stand on the WGS-84 ellipsoid. All types are plain
// values and all functions are pure and thread-safe.
#ifndef BRM_SATPASS_LOOK_H_
#define BRM_SATPASS_LOOK_H_

#include <array>

#include "base/time.h"

namespace brm::satpass {

using Vec3 = std::array<double, 3>;

// A position (km) and a velocity (km/s) in one frame.
struct StateVector {
  Vec3 position{};
  Vec3 velocity{};
};

// A point on the ground.
struct Observer {
  double lat_deg = 0;    // north positive
  double lon_deg = 0;    // east positive
  double height_km = 0;  // above the ellipsoid

  // The Earth-fixed position, km.
  Vec3 Ecef() const;
};

// What an observer sees of a satellite at one moment.
struct Look {
  Time time;
  double az_deg = 0;      // from true north through east, [0, 360)
  double el_deg = 0;      // above the horizontal plane, [-90, 90]
  double range_km = 0;    // distance
  double range_rate = 0;  // km/s, positive while moving away
};

// One pass over an observer.
struct Pass {
  Look aos;               // rise: the elevation crosses the mask upwards
  Look tca;               // culmination: the highest elevation
  Look los;               // set: the elevation crosses the mask downwards
  double max_el_deg = 0;  // tca.el_deg
};

// The Greenwich mean sidereal angle at t, radians in [0, 2π).
double Gmst(Time t);

// A TEME state at t turned into the Earth-fixed frame; the velocity is
// relative to the rotating Earth.
StateVector TemeToEcef(Time t, const StateVector& teme);

// The look from observer at a satellite whose Earth-fixed state at t is
// ecef.
Look LookFrom(const Observer& observer, Time t, const StateVector& ecef);

}  // namespace brm::satpass

#endif  // BRM_SATPASS_LOOK_H_
