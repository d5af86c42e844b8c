/*
 * Checks positions and computes the great-circle distance and initial bearing between two points,
 * from degrees, with the haversine formula.
 */
#include <cmath>
#include <numbers>

#include "aprs/parser.h"

namespace brm::aprs {

bool ValidPos(double lat, double lon) {
  if (std::isnan(lat) || std::isnan(lon)) return false;
  if (lat < -90 || lat > 90 || lon < -180 || lon > 180) return false;
  // Exactly 0,0 is refused, but a point with just one zero coordinate, such as 0,10, passes.
  return !(lat == 0 && lon == 0);
}

DistBearing DistanceBearing(double lat1, double lon1, double lat2,
                            double lon2) {
  constexpr double kRad = std::numbers::pi / 180;
  double p1 = lat1 * kRad, p2 = lat2 * kRad;
  double dp = (lat2 - lat1) * kRad, dl = (lon2 - lon1) * kRad;
  double a = std::sin(dp / 2) * std::sin(dp / 2) +
             std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  // Rounding can push a a hair past 1 for antipodes; sqrt(1 - a) must stay a
  // number.
  a = std::fmin(std::fmax(a, 0.0), 1.0);
  DistBearing out;
  out.km = 12742 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  double y = std::sin(dl) * std::cos(p2);
  double x =
      std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
  // atan2 gives -180 to 180 degrees; the shift and fmod bring that to 0 up to but not including
  // 360, so -90 becomes 270.
  out.bearing_deg = std::fmod(std::atan2(y, x) / kRad + 360, 360);
  return out;
}

}  // namespace brm::aprs
