// Near-Earth SGP4 after "Revisiting Spacetrack Report #3" (Vallado,
// Crawford, Hujsak, Kelso, AIAA 2006-6753). Variable names follow the
// published model so that each line can be checked against it.
#include <cmath>

#include "base/format.h"
#include "satpass/satellite.h"

namespace brm::satpass {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kDegToRad = kPi / 180;
constexpr double kX2o3 = 2.0 / 3.0;

// WGS-72, as the model was fitted with.
constexpr double kRadiusKm = 6378.135;
constexpr double kXke = 0.07436691613317342;
// Equals kRadiusKm * kXke / 60, turning the model's velocity unit into km/s; it must change
// together with those two.
constexpr double kVkmPerSec = 7.905370510517634;
constexpr double kJ2 = 0.001082616;
constexpr double kJ3oJ2 = -0.002345069720011528;
constexpr double kJ4 = -0.00000165597;
// Revolutions per day to radians per minute: divide by 1440 / 2π.
constexpr double kXpdotp = 229.1831180523293;

// Perigee below this many Earth radii: the simplified drag model.
constexpr double kSimplifiedDragLimit = 1.034492841559484;  // 1 + 220 km
// The atmosphere's s and (q0 - s)^4 terms when the perigee is high enough.
constexpr double kS = 1.0122292801892716;          // 1 + 78 km
// The same value the low-perigee branch of NewSatellite would compute for an s of 78 km, since 120
// - 78 = 42.
constexpr double kQzms2t = 1.880279159015271e-09;  // (42 km)^4 in radii
constexpr double kTiny = 1.5e-12;

double Pow4(double x) {
  const double x2 = x * x;
  return x2 * x2;
}

}  // namespace

// Converts the elements to radians and minutes, then derives the coefficients that
// PropagateMinutes combines with time. Lengths are in Earth radii from here on, unless converted
// for the altitude tests.
Result<Satellite> NewSatellite(const TLE& tle) {
  Satellite s;
  s.tle_ = tle;
  s.ecco_ = tle.eccentricity;
  s.inclo_ = tle.inclination * kDegToRad;
  s.nodeo_ = tle.raan * kDegToRad;
  s.argpo_ = tle.arg_perigee * kDegToRad;
  s.mo_ = tle.mean_anomaly * kDegToRad;
  s.bstar_ = tle.bstar;
  // 15.5 revolutions per day become about 0.0676 radians per minute, a period of about 92.9
  // minutes.
  const double no_kozai = tle.mean_motion / kXpdotp;

  // Kozai to Brouwer mean motion (first-order J2).
  const double eccsq = s.ecco_ * s.ecco_;
  const double omeosq = 1 - eccsq;
  const double rteosq = std::sqrt(omeosq);
  const double cosio = std::cos(s.inclo_);
  const double cosio2 = cosio * cosio;
  // Kepler's third law gives a first semi-major axis from the mean motion. del is then computed
  // twice, first from this axis and then from the corrected adel, and the second value yields the
  // Brouwer mean motion.
  const double ak = std::pow(kXke / no_kozai, kX2o3);
  const double d1 = 0.75 * kJ2 * (3 * cosio2 - 1) / (rteosq * omeosq);
  double del = d1 / (ak * ak);
  const double adel =
      ak * (1 - del * del - del * (1.0 / 3.0 + 134 * del * del / 81));
  del = d1 / (adel * adel);
  s.no_ = no_kozai / (1 + del);

  // The limit is about 6.4 revolutions per day. A mean motion of zero ends here too, as an
  // infinite period.
  if (kTwoPi / s.no_ >= 225) {
    return Error("satpass: deep-space orbit (period >= 225 min) not supported");
  }
  // An eccentricity above 1 makes no_ NaN, which passes the period test, so the sign of omeosq has
  // to be tested as well. Other NaN mean motions are stopped by the propagation at the end.
  if (omeosq < 0 || s.no_ < 0) return Error("satpass: invalid elements");

  const double ao = std::pow(kXke / s.no_, kX2o3);
  const double sinio = std::sin(s.inclo_);
  const double po = ao * omeosq;
  const double con42 = 1 - 5 * cosio2;
  // Reduces to 3 cos² i - 1.
  s.con41_ = -con42 - cosio2 - cosio2;
  const double posq = po * po;
  const double rp = ao * (1 - s.ecco_);

  s.isimp_ = rp < kSimplifiedDragLimit;
  double sfour = kS;
  double qzms24 = kQzms2t;
  const double perige = (rp - 1) * kRadiusKm;
  // The altitude s follows the perigee down: at 130 km it is 52 km and the second factor becomes
  // (68 / 6378.135)^4. The limits join without a jump, 78 km at a perigee of 156 and 20 km at 98.
  // qzms24 needs s in km, so it is computed before sfour becomes a distance from the Earth's
  // centre in radii.
  if (perige < 156) {
    sfour = perige < 98 ? 20 : perige - 78;
    qzms24 = Pow4((120 - sfour) / kRadiusKm);
    sfour = sfour / kRadiusKm + 1;
  }
  const double pinvsq = 1 / posq;

  const double tsi = 1 / (ao - sfour);
  s.eta_ = ao * s.ecco_ * tsi;
  const double etasq = s.eta_ * s.eta_;
  const double eeta = s.ecco_ * s.eta_;
  // The absolute value keeps the power 3.5 below real when eta_ exceeds 1.
  const double psisq = std::fabs(1 - etasq);
  const double coef = qzms24 * Pow4(tsi);
  const double coef1 = coef / std::pow(psisq, 3.5);
  const double cc2 =
      coef1 * s.no_ *
      (ao * (1 + 1.5 * etasq + eeta * (4 + etasq)) +
       0.375 * kJ2 * tsi / psisq * s.con41_ * (8 + 3 * etasq * (8 + etasq)));
  s.cc1_ = s.bstar_ * cc2;
  double cc3 = 0;
  // The division by the eccentricity would blow up for a nearly circular orbit, so the term is
  // dropped there. xmcof_ below has the same guard, since eeta shrinks with the square of the
  // eccentricity.
  if (s.ecco_ > 1.0e-4) {
    cc3 = -2 * coef * tsi * kJ3oJ2 * s.no_ * sinio / s.ecco_;
  }
  s.x1mth2_ = 1 - cosio2;
  s.cc4_ = 2 * s.no_ * coef1 * ao * omeosq *
           (s.eta_ * (2 + 0.5 * etasq) + s.ecco_ * (0.5 + 2 * etasq) -
            kJ2 * tsi / (ao * psisq) *
                (-3 * s.con41_ * (1 - 2 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                 0.75 * s.x1mth2_ * (2 * etasq - eeta * (1 + etasq)) *
                     std::cos(2 * s.argpo_)));
  s.cc5_ = 2 * coef1 * ao * omeosq * (1 + 2.75 * (etasq + eeta) + eeta * etasq);

  const double cosio4 = cosio2 * cosio2;
  const double temp1 = 1.5 * kJ2 * pinvsq * s.no_;
  const double temp2 = 0.5 * temp1 * kJ2 * pinvsq;
  const double temp3 = -0.46875 * kJ4 * pinvsq * pinvsq * s.no_;
  // The steady rates of mean anomaly, perigee and node follow, each built from first-order J2,
  // second-order J2 and J4 parts.
  s.mdot_ = s.no_ + 0.5 * temp1 * rteosq * s.con41_ +
            0.0625 * temp2 * rteosq * (13 - 78 * cosio2 + 137 * cosio4);
  // con42 vanishes near 63.4° of inclination, where the first-order drift of the perigee stops.
  s.argpdot_ = -0.5 * temp1 * con42 +
               0.0625 * temp2 * (7 - 114 * cosio2 + 395 * cosio4) +
               temp3 * (3 - 36 * cosio2 + 49 * cosio4);
  // Negative for inclinations below 90°, so the node of such an orbit drifts westward; beyond 90°
  // it drifts eastward.
  const double xhdot1 = -temp1 * cosio;
  s.nodedot_ =
      xhdot1 +
      (0.5 * temp2 * (4 - 19 * cosio2) + 2 * temp3 * (3 - 7 * cosio2)) * cosio;
  s.omgcof_ = s.bstar_ * cc3 * std::cos(s.argpo_);
  s.xmcof_ = 0;
  if (s.ecco_ > 1.0e-4) s.xmcof_ = -kX2o3 * coef * s.bstar_ / eeta;
  s.nodecf_ = 3.5 * omeosq * xhdot1 * s.cc1_;
  s.t2cof_ = 1.5 * s.cc1_;
  // An inclination of 180° would divide by zero.
  const double one_plus_cos = 1 + cosio;
  const double divisor = std::fabs(one_plus_cos) > kTiny ? one_plus_cos : kTiny;
  s.xlcof_ = -0.25 * kJ3oJ2 * sinio * (3 + 5 * cosio) / divisor;
  s.aycof_ = -0.5 * kJ3oJ2 * sinio;
  const double delmotemp = 1 + s.eta_ * std::cos(s.mo_);
  // This and sinmao_ are the epoch values of terms that PropagateMinutes evaluates again at t.
  // Subtracting them there makes the periodic drag corrections start from zero.
  s.delmo_ = delmotemp * delmotemp * delmotemp;
  s.sinmao_ = std::sin(s.mo_);
  s.x7thm1_ = 7 * cosio2 - 1;

  // With simplified drag these stay zero, and PropagateMinutes skips the terms that use them by
  // the same flag.
  if (!s.isimp_) {
    const double cc1sq = s.cc1_ * s.cc1_;
    s.d2_ = 4 * ao * tsi * cc1sq;
    const double temp = s.d2_ * tsi * s.cc1_ / 3;
    s.d3_ = (17 * ao + sfour) * temp;
    s.d4_ = 0.5 * temp * ao * tsi * (221 * ao + 31 * sfour) * s.cc1_;
    s.t3cof_ = s.d2_ + 2 * cc1sq;
    s.t4cof_ = 0.25 * (3 * s.d3_ + s.cc1_ * (12 * s.d2_ + 10 * cc1sq));
    s.t5cof_ = 0.2 * (3 * s.d4_ + 12 * s.cc1_ * s.d3_ + 6 * s.d2_ * s.d2_ +
                      15 * cc1sq * (2 * s.d2_ + cc1sq));
  }

  // Has to come last, as it reads the coefficients set above. It also turns away elements whose
  // radius at the epoch is already below the surface.
  BRM_RETURN_IF_ERROR(s.PropagateMinutes(0));
  return s;
}

// Each call starts from the epoch values and changes no member, so times may be asked for in any
// order. Mean elements are advanced for drift and drag, corrected for long-period effects, solved
// for the position in the orbit, corrected for short-period effects and finally turned into
// vectors.
Result<StateVector> Satellite::PropagateMinutes(double t) const {
  // Secular gravity and atmospheric drag.
  const double xmdf = mo_ + mdot_ * t;
  const double argpdf = argpo_ + argpdot_ * t;
  const double nodedf = nodeo_ + nodedot_ * t;
  double argpm = argpdf;
  double mm = xmdf;
  const double t2 = t * t;
  double nodem = nodedf + nodecf_ * t2;
  // Drag acts through three factors: tempa shrinks the semi-major axis, tempe lowers the
  // eccentricity and templ moves the satellite ahead along its orbit.
  double tempa = 1 - cc1_ * t;
  double tempe = bstar_ * cc4_ * t;
  double templ = t2cof_ * t2;
  if (!isimp_) {
    const double delomg = omgcof_ * t;
    const double delmtemp = 1 + eta_ * std::cos(xmdf);
    const double delm = xmcof_ * (delmtemp * delmtemp * delmtemp - delmo_);
    const double temp = delomg + delm;
    // The same amount is added to the mean anomaly and taken from the perigee, so their sum, and
    // with it the mean longitude, is unchanged.
    mm = xmdf + temp;
    argpm = argpdf - temp;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    tempa = tempa - d2_ * t2 - d3_ * t3 - d4_ * t4;
    tempe = tempe + bstar_ * cc5_ * (std::sin(mm) - sinmao_);
    templ = templ + t3cof_ * t3 + t4 * (t4cof_ + t * t5cof_);
  }

  double nm = no_;
  double em = ecco_;
  const double inclm = inclo_;
  if (!(nm > 0)) return Error("satpass: mean motion not positive");

  const double am = std::pow(kXke / nm, kX2o3) * tempa * tempa;
  // The mean motion is derived again from the shrunken axis, so a lower orbit also runs faster.
  nm = kXke / std::pow(am, 1.5);
  em = em - tempe;
  // Written so that a NaN fails too.
  if (!(em < 1 && em >= -0.001)) {
    return Errorf("satpass: eccentricity %.4g out of range at %.1f min", em, t);
  }
  // Drag can carry a nearly circular orbit slightly below zero; -0.0005 passes the test above and
  // is raised to this floor.
  if (em < 1.0e-6) em = 1.0e-6;
  mm = mm + no_ * templ;
  double xlm = mm + argpm + nodem;

  nodem = std::fmod(nodem, kTwoPi);
  argpm = std::fmod(argpm, kTwoPi);
  xlm = std::fmod(xlm, kTwoPi);
  // Rebuilt from the wrapped longitude so that the three angles still add up to it, give or take
  // whole turns.
  mm = std::fmod(xlm - argpm - nodem, kTwoPi);

  const double sinim = std::sin(inclm);
  const double cosim = std::cos(inclm);

  // Long-period periodics.
  const double ep = em;
  const double xincp = inclm;
  const double argpp = argpm;
  const double nodep = nodem;
  const double mp = mm;
  const double sinip = sinim;
  const double cosip = cosim;
  // Eccentricity and perigee are carried as two components, which stay well defined when the orbit
  // is almost circular and the perigee direction is not.
  const double axnl = ep * std::cos(argpp);
  double temp = 1 / (am * (1 - ep * ep));
  const double aynl = ep * std::sin(argpp) + temp * aycof_;
  const double xl = mp + argpp + nodep + temp * xlcof_ * axnl;

  // Kepler's equation for the eccentric longitude.
  const double u = std::fmod(xl - nodep, kTwoPi);
  double eo1 = u;
  // Large enough to let the first round of the loop run; it is overwritten there.
  double tem5 = 9999.9;
  double sineo1 = 0;
  double coseo1 = 0;
  for (int ktr = 1; std::fabs(tem5) >= 1.0e-12 && ktr <= 10; ++ktr) {
    sineo1 = std::sin(eo1);
    coseo1 = std::cos(eo1);
    // Newton's method: tem5 is first the slope and then the step.
    tem5 = 1 - coseo1 * axnl - sineo1 * aynl;
    tem5 = (u - aynl * coseo1 + axnl * sineo1 - eo1) / tem5;
    // Limiting the step to 0.95 radians keeps a poor first guess at high eccentricity from
    // throwing the iteration far off. The loop ends after ten rounds even if the step has not
    // become small.
    if (std::fabs(tem5) >= 0.95) tem5 = tem5 > 0 ? 0.95 : -0.95;
    eo1 = eo1 + tem5;
  }

  // Short-period periodics.
  const double ecose = axnl * coseo1 + aynl * sineo1;
  const double esine = axnl * sineo1 - aynl * coseo1;
  const double el2 = axnl * axnl + aynl * aynl;
  const double pl = am * (1 - el2);
  // The long-period term in aynl can push el2 past 1 although em was below 1. The square roots of
  // pl and 1 - el2 would then be NaN.
  if (pl < 0) return Error("satpass: semi-latus rectum negative");

  const double rl = am * (1 - ecose);
  const double rdotl = std::sqrt(am) * esine / rl;
  const double rvdotl = std::sqrt(pl) / rl;
  const double betal = std::sqrt(1 - el2);
  temp = esine / (1 + betal);
  const double sinu = am / rl * (sineo1 - aynl - axnl * temp);
  const double cosu = am / rl * (coseo1 - axnl + aynl * temp);
  // atan2 of both components keeps the quadrant, which a single arcsine would lose.
  double su = std::atan2(sinu, cosu);
  // The double angles come from the uncorrected position, so the corrections to radius, angle,
  // node and inclination share one starting point.
  const double sin2u = (cosu + cosu) * sinu;
  const double cos2u = 1 - 2 * sinu * sinu;
  temp = 1 / pl;
  const double temp1 = 0.5 * kJ2 * temp;
  const double temp2 = temp1 * temp;

  const double mrt =
      rl * (1 - 1.5 * temp2 * betal * con41_) + 0.5 * temp1 * x1mth2_ * cos2u;
  su = su - 0.25 * temp2 * x7thm1_ * sin2u;
  const double xnode = nodep + 1.5 * temp2 * cosip * sin2u;
  const double xinc = xincp + 1.5 * temp2 * cosip * sinip * cos2u;
  // Dividing by kXke puts the correction in the same unit as rdotl, ready for kVkmPerSec.
  const double mvt = rdotl - nm * temp1 * x1mth2_ * sin2u / kXke;
  const double rvdot =
      rvdotl + nm * temp1 * (x1mth2_ * cos2u + 1.5 * con41_) / kXke;

  // Orientation vectors.
  const double sinsu = std::sin(su);
  const double cossu = std::cos(su);
  const double snod = std::sin(xnode);
  const double cnod = std::cos(xnode);
  const double sini = std::sin(xinc);
  const double cosi = std::cos(xinc);
  const double xmx = -snod * cosi;
  const double xmy = cnod * cosi;
  const double ux = xmx * sinsu + cnod * cossu;
  const double uy = xmy * sinsu + snod * cossu;
  const double uz = sini * sinsu;
  const double vx = xmx * cossu - cnod * sinsu;
  const double vy = xmy * cossu - snod * sinsu;
  const double vz = sini * cossu;

  // mrt is the distance from the Earth's centre in radii, so below 1 the satellite would be under
  // the surface.
  if (mrt < 1.0) return Errorf("satpass: satellite decayed at %.1f min", t);

  StateVector out;
  out.position = {mrt * ux * kRadiusKm, mrt * uy * kRadiusKm,
                  mrt * uz * kRadiusKm};
  out.velocity = {(mvt * ux + rvdot * vx) * kVkmPerSec,
                  (mvt * uy + rvdot * vy) * kVkmPerSec,
                  (mvt * uz + rvdot * vz) * kVkmPerSec};
  // Elements that overflow the model's arithmetic (a near-parabolic drag
  // term, an absurd B*) can pass every test above as NaN; such a state must
  // not reach the pass search as a position.
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(out.position[i]) || !std::isfinite(out.velocity[i])) {
      return Errorf("satpass: no finite position at %.1f min", t);
    }
  }
  return out;
}

Result<StateVector> Satellite::Propagate(Time t) const {
  int64_t since = 0;
  // The builtin reports overflow instead of running into the undefined behaviour of a signed
  // subtraction.
  if (__builtin_sub_overflow(t.UnixNanos(), tle_.epoch.UnixNanos(), &since)) {
    // Centuries apart: nanosecond exactness no longer matters.
    return PropagateMinutes((static_cast<double>(t.UnixNanos()) -
                             static_cast<double>(tle_.epoch.UnixNanos())) /
                            6e10);
  }
  // Subtracting as integers first keeps the difference exact. Near 1.7e18 ns neighbouring doubles
  // are 256 ns apart, so converting both times beforehand would lose that much. 6e10 is the number
  // of nanoseconds in a minute.
  return PropagateMinutes(static_cast<double>(since) / 6e10);
}

}  // namespace brm::satpass
