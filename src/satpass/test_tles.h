// Element sets and an editor for them, shared by the satpass tests.
#ifndef BRM_SATPASS_TEST_TLES_H_
#define BRM_SATPASS_TEST_TLES_H_

#include <string>

namespace brm::satpass::testing {

inline constexpr char kIssName[] = "ISS (ZARYA)";
inline constexpr char kIss1[] =
    "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
inline constexpr char kIss2[] =
    "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";

// line with the columns from first (counted from 1) replaced by text and
// column 69 set to its checksum.
inline std::string Edit(std::string line, size_t first,
                        const std::string& text) {
  line.replace(first - 1, text.size(), text);
  int sum = 0;
  for (size_t i = 0; i < 68; ++i) {
    if (line[i] >= '0' && line[i] <= '9') sum += line[i] - '0';
    if (line[i] == '-') sum += 1;
  }
  line[68] = static_cast<char>('0' + sum % 10);
  return line;
}

// The ISS set with another catalogue number (both lines) and epoch.
inline std::string Line1(int number, const std::string& epoch) {
  std::string n = std::to_string(number);
  n.insert(0, 5 - n.size(), '0');
  return Edit(Edit(kIss1, 3, n), 19, epoch);
}
inline std::string Line2(int number) {
  std::string n = std::to_string(number);
  n.insert(0, 5 - n.size(), '0');
  return Edit(kIss2, 3, n);
}

}  // namespace brm::satpass::testing

#endif  // BRM_SATPASS_TEST_TLES_H_
