/*
 * Turns a satellite's TEME state into what an observer on the ground sees. Satellite::LookAt
 * propagates to t, TemeToEcef turns the state by the angle from Gmst, and LookFrom resolves the
 * line from the observer's Ecef position to the satellite along north, east and up. The same t has
 * to go through the whole chain, because the state and the Earth's angle must belong to one
 * moment. Of these steps the propagation alone can return an error.
 */
#include "satpass/look.h"

#include <algorithm>
#include <cmath>

#include "satpass/satellite.h"

namespace brm::satpass {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kDegToRad = kPi / 180;
constexpr double kRadToDeg = 180 / kPi;
// Earth's rotation rate for the velocity transformation, rad/s.
constexpr double kOmegaEarth = 7.292115e-5;
// WGS-84.
constexpr double kWgs84A = 6378.137;
constexpr double kWgs84E2 = 0.006694379990141317;
constexpr double kWgs84OneMinusE2 = 0.9933056200098587;

}  // namespace

double Gmst(Time t) {
  // Unix nanoseconds become a Julian date: second 946728000 is 10957.5 days, so jd is 2451545.0
  // and tut1 is 0.
  const double jd = static_cast<double>(t.UnixNanos()) / 8.64e13 + 2440587.5;
  const double tut1 = (jd - 2451545.0) / 36525.0;
  const double seconds = 67310.54841 + 3164400184.812866 * tut1 +
                         0.093104 * tut1 * tut1 - 6.2e-6 * tut1 * tut1 * tut1;
  double g = std::fmod(seconds * kDegToRad / 240.0, kTwoPi);
  // fmod keeps the sign of its dividend, so moments well before J2000 arrive here negative.
  if (g < 0) g += kTwoPi;
  return g;
}

StateVector TemeToEcef(Time t, const StateVector& teme) {
  const double g = Gmst(t);
  const double c = std::cos(g);
  const double s = std::sin(g);
  const Vec3& r = teme.position;
  const Vec3& v = teme.velocity;
  StateVector out;
  out.position = {r[0] * c + r[1] * s, -r[0] * s + r[1] * c, r[2]};
  // Subtracts the rotation's cross product with the position; it reads out.position, which must
  // therefore be set first.
  out.velocity = {v[0] * c + v[1] * s + kOmegaEarth * out.position[1],
                  -v[0] * s + v[1] * c - kOmegaEarth * out.position[0], v[2]};
  return out;
}

Vec3 Observer::Ecef() const {
  const double phi = lat_deg * kDegToRad;
  const double lambda = lon_deg * kDegToRad;
  const double sin_phi = std::sin(phi);
  const double n = kWgs84A / std::sqrt(1 - kWgs84E2 * sin_phi * sin_phi);
  return {(n + height_km) * std::cos(phi) * std::cos(lambda),
          (n + height_km) * std::cos(phi) * std::sin(lambda),
          (n * kWgs84OneMinusE2 + height_km) * sin_phi};
}

Look LookFrom(const Observer& observer, Time t, const StateVector& ecef) {
  const Vec3 o = observer.Ecef();
  const double dx = ecef.position[0] - o[0];
  const double dy = ecef.position[1] - o[1];
  const double dz = ecef.position[2] - o[2];
  const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
  const double phi = observer.lat_deg * kDegToRad;
  const double lambda = observer.lon_deg * kDegToRad;
  const double sp = std::sin(phi), cp = std::cos(phi);
  const double sl = std::sin(lambda), cl = std::cos(lambda);
  const double north = -sp * cl * dx - sp * sl * dy + cp * dz;
  const double east = -sl * dx + cl * dy;
  const double up = cp * cl * dx + cp * sl * dy + sp * dz;

  Look look;
  look.time = t;
  look.az_deg = std::atan2(east, north) * kRadToDeg;
  // atan2 answers in [-180, 180]; due west comes out as -90 and becomes 270.
  if (look.az_deg < 0) look.az_deg += 360;
  // Rounding can carry the ratio a hair past 1 straight overhead.
  look.el_deg = std::asin(std::clamp(up / rho, -1.0, 1.0)) * kRadToDeg;
  look.range_km = rho;
  look.range_rate =
      (dx * ecef.velocity[0] + dy * ecef.velocity[1] + dz * ecef.velocity[2]) /
      rho;
  return look;
}

Result<Look> Satellite::LookAt(Time t, const Observer& observer) const {
  BRM_ASSIGN_OR_RETURN(StateVector teme, Propagate(t));
  return LookFrom(observer, t, TemeToEcef(t, teme));
}

}  // namespace brm::satpass
