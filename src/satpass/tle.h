// NORAD two-line element sets: the orbit data the propagator is built from.
//
// ParseTLE reads one element set (a name and its two lines); ParseTLEs reads
// a whole text of two-line and three-line sets with blank lines and "#"
// comment lines between them, as a user pastes it or as the orbit-data
// service answers. Every error text begins "satpass:", except that ParseTLEs
// puts "line %d: " in front of the failure of a set; one bad set rejects the
// whole text.
//
// Number fields accept plain decimal text only (sign, digits, one decimal
// point): no exponent, "nan", "inf" or hexadecimal, so a pasted text can
// never smuggle a non-finite number into the model. The implied-decimal
// fields take an exponent of one digit, as the format writes it, and the
// epoch's day of year must lie in [0, 367).
//
// TLE is a plain value; all functions are pure and thread-safe.
#ifndef BRM_SATPASS_TLE_H_
#define BRM_SATPASS_TLE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace brm::satpass {

// "satpass: TLE checksum mismatch": column 69 of a line is not the checksum
// of columns 1-68. Wrapped as "... on line 1" or "... on line 2".
extern const Error ErrChecksum;

struct TLE {
  std::string name;   // the name line, trimmed; empty for a two-line set
  std::string line1;  // line 1 less trailing spaces, CR and LF
  std::string line2;  // line 2, likewise
  int catalog_number = 0;
  Time epoch;        // UTC
  double ndot = 0;   // first derivative of mean motion (not used by SGP4)
  double nddot = 0;  // second derivative of mean motion (not used by SGP4)
  double bstar = 0;  // drag term B*, per Earth radius
  double inclination = 0;   // degrees
  double raan = 0;          // right ascension of the ascending node, degrees
  double eccentricity = 0;  // no unit
  double arg_perigee = 0;   // degrees
  double mean_anomaly = 0;  // degrees
  double mean_motion = 0;   // revolutions per day (Kozai)
  int revolution_num = 0;   // 0 when blank
  int element_set_num = 0;  // 0 when blank

  // How stale the set is at now (levels 0, 1 and 2 in that order).
  enum class Age {
    kFresh = 0,  // at most 14 days old, or from the future
    kAging = 1,  // more than 14 and at most 30 days old
    kOld = 2,    // more than 30 days old
  };
  Age AgeLevel(Time now) const;
};

// The format error of line (already stripped of trailing spaces, CR and
// LF) for the expected line digit '1' or '2', or success.
Result<void> CheckLine(std::string_view line, char digit);

// A field in the implied-decimal form of NDDot and B* ("12345-3" is
// 0.00012345, "-11606-4" is -0.000011606).
Result<double> ParseImplied(std::string_view field);

// One element set from a name and its two lines.
Result<TLE> ParseTLE(std::string_view name, std::string_view line1,
                     std::string_view line2);

// Every element set of text, in order. A text without any set gives an
// empty list.
Result<std::vector<TLE>> ParseTLEs(std::string_view text);

}  // namespace brm::satpass

#endif  // BRM_SATPASS_TLE_H_
