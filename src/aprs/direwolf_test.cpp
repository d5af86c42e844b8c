// Cross-check of the packet parser against direwolf's decode_aprs on a table
// of real-world-style packets (testdata/packets.txt). decode_aprs prints a
// human-readable block per packet; this test reads positions, course, speed,
// altitude, symbols (by direwolf's own name for the symbol we decoded),
// objects, items, messages, status and weather out of it and compares them
// with what the parser found. Where this program deliberately reads a packet
// differently, the packet is listed in kKnown with the reason.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "aprs/parser.h"

namespace brm::aprs {
namespace {

enum Skip : unsigned {
  kNone = 0,
  kDropped = 1,    // we drop what direwolf decodes: only our reason is checked
  kCourse = 2,     // course and speed are not compared
  kWindSpeed = 4,  // the sustained wind speed is not compared
  kMsgID = 8,      // the message number is not compared
};

struct Known {
  const char* line;
  unsigned skip;
  const char* reason;  // our reason, for kDropped
};

const Known kKnown[] = {
    // Ambiguity may only blank trailing digits; direwolf reads a space as 0
    // anywhere.
    {"N0CALL>APRS:!49 3.50N/07201.75W-", kDropped, "bad_position"},
    // 0/0 is what a GPS without a fix sends, so it is no position here.
    {"N0CALL>APRS:!0000.00N/00000.00E-", kDropped, "bad_position"},
    // Direwolf prints a latitude of 91 degrees without complaint.
    {"N0CALL>APRS:!9100.00N/07201.75W-", kDropped, "bad_position"},
    // Telemetry, raw NMEA and capabilities are not used by this program.
    {"N0CALL>APRS:T#005,199,000,255,073,123,01101001", kDropped, "ignored:T"},
    {"N0CALL>APRS:$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,"
     "003.1,W*6A",
     kDropped, "ignored:$"},
    {"N0CALL>APRS:<IGATE,MSG_CNT=1,LOC_CNT=2", kDropped, "ignored:<"},
    {"N0CALL>APRS::N0CALL   :PARM.Volts,Temp", kDropped, "ignored:telemetry"},
    // Direwolf does not look into third party headers at all.
    {"N0CALL>APRS:}W1AW:!4903.50N/07201.75W-", kDropped, "third_party_bad"},
    // A course above 360 is unusable, and the speed beside it goes with it.
    {"N0CALL>APRS:=4903.50N/07201.75Wk361/010 bad course", kCourse, nullptr},
    // The reply-ack form "{MM}AA": the number is the part before "}";
    // direwolf 1.6 keeps the whole rest.
    {"N0CALL>APRS::Q0TST    :Reply{AB}C1", kMsgID, nullptr},
    // After a weather station's position "ddd/sss" is wind in mph here (as in
    // the weather letters); direwolf reads the speed as knots.
    {"N0CALL>APRS:@092345z4903.50N/07201.75W_220/004g005t077r000p000P000h50b"
     "09900wRSW",
     kWindSpeed, nullptr},
    {"N0CALL>APRS:!4903.50N/07201.75W_090/010g015t045r001p010P005h85b10132",
     kWindSpeed, nullptr},
};

const Known* FindKnown(const std::string& line) {
  for (const Known& k : kKnown) {
    if (line == k.line) return &k;
  }
  return nullptr;
}

std::vector<std::string> ReadTable() {
  std::ifstream in("testdata/packets.txt");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

std::string StripAnsi(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i])))
        ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// decode_aprs over all lines; the output lines that follow each echoed input
// line, up to the next one.
std::map<std::string, std::vector<std::string>> RunDirewolf(
    const std::vector<std::string>& lines) {
  std::string path = testing::TempDir() + "aprs_direwolf_input.txt";
  {
    std::ofstream out(path);
    for (const std::string& l : lines) out << l << "\n";
  }
  std::string cmd = "decode_aprs '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  if (p) pclose(p);
  std::remove(path.c_str());

  std::set<std::string> inputs(lines.begin(), lines.end());
  std::map<std::string, std::vector<std::string>> blocks;
  std::vector<std::string>* cur = nullptr;
  std::istringstream ss(StripAnsi(text));
  std::string line;
  while (std::getline(ss, line)) {
    if (inputs.count(line) && !blocks.count(line)) {
      cur = &blocks[line];
      continue;
    }
    if (cur && !line.empty()) cur->push_back(line);
  }
  return blocks;
}

constexpr const char* kDescPrefixes[] = {"Position",
                                         "Weather Report",
                                         "Positionless Weather Report",
                                         "MIC-E",
                                         "Object",
                                         "Killed Object",
                                         "Item",
                                         "Killed Item",
                                         "APRS Message",
                                         "ACK message",
                                         "REJ message",
                                         "Status Report",
                                         "Telemetry",
                                         "Third Party",
                                         "Raw GPS",
                                         "Station Capabilities"};

// The index of direwolf's description line in a block, or -1.
int DescLine(const std::vector<std::string>& block) {
  for (size_t i = 0; i < block.size(); ++i) {
    for (const char* prefix : kDescPrefixes) {
      if (block[i].starts_with(prefix)) return static_cast<int>(i);
    }
  }
  return -1;
}

bool Complains(const std::vector<std::string>& block) {
  for (const std::string& l : block) {
    for (const char* word :
         {"Invalid", "invalid", "Error", "must", "Didn't find"}) {
      if (l.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

std::string Joined(const std::vector<std::string>& block) {
  std::string s;
  for (const std::string& l : block) s += l + "\n";
  return s;
}

std::optional<double> Number(const std::string& text, const char* pattern) {
  std::string v;
  if (!RE2::PartialMatch(text, pattern, &v)) return std::nullopt;
  return std::strtod(v.c_str(), nullptr);
}

// The symbol's name as direwolf gives it, from a position probe.
std::string SymbolName(const std::vector<std::string>& probe_block) {
  int d = DescLine(probe_block);
  if (d < 0) return "";
  const std::string& l = probe_block[d];
  size_t a = l.find(", ");
  size_t b = l.find(", Generic");
  if (a == std::string::npos || b == std::string::npos || b <= a) return "";
  return l.substr(a + 2, b - a - 2);
}

std::string ProbeLine(const std::string& symbol) {
  return "PROBE>APRS:!4903.50N" + symbol.substr(0, 1) + "07201.75W" +
         symbol.substr(1);
}

// The line whose decode direwolf should match: the inner packet of a third
// party packet, which decode_aprs does not unwrap itself.
std::string Reference(const std::string& line) {
  size_t colon = line.find(':');
  if (colon + 1 < line.size() && line[colon + 1] == '}')
    return line.substr(colon + 2);
  return line;
}

void CompareWeather(const Weather& w, const std::string& text, unsigned skip) {
  struct Member {
    const char* name;
    std::optional<double> ours;
    const char* pattern;
    double tolerance;
  };
  auto conv = [](const std::optional<double>& v, double f, double off = 0) {
    return v ? std::optional<double>(*v * f + off) : std::nullopt;
  };
  const double kMph = 1 / 0.44704, kInch = 1 / 25.4, kInHg = 0.0295299830714;
  std::vector<Member> members = {
      {"direction", w.wind_dir, R"(direction (-?\d+))", 0.5},
      {"gust", conv(w.wind_gust, kMph), R"(gust (-?\d+))", 0.5},
      {"temperature", conv(w.temp_c, 9.0 / 5, 32), R"(temperature (-?\d+))",
       0.5},
      {"rain 1h", conv(w.rain_1h, kInch), R"(rain ([\d.]+) in last hour)",
       0.006},
      {"rain 24h", conv(w.rain_24h, kInch), R"(rain ([\d.]+) in last 24)",
       0.006},
      {"rain midnight", conv(w.rain_mid, kInch),
       R"(rain ([\d.]+) since midnight)", 0.006},
      {"humidity", w.humidity, R"(humidity (\d+))", 0.5},
      {"barometer", conv(w.pressure_hp, kInHg), R"(barometer ([\d.]+))", 0.011},
  };
  if (!(skip & kWindSpeed)) {
    members.push_back(
        {"wind", conv(w.wind_speed, kMph), R"(wind ([\d.]+) mph)", 0.051});
  }
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    std::optional<double> theirs = Number(text, m.pattern);
    ASSERT_EQ(m.ours.has_value(), theirs.has_value());
    if (theirs) {
      EXPECT_NEAR(*m.ours, *theirs, m.tolerance);
    }
  }
}

void ComparePacket(const Packet& p, const std::vector<std::string>& block,
                   const std::map<std::string, std::string>& symbol_names,
                   unsigned skip) {
  int d = DescLine(block);
  ASSERT_GE(d, 0) << "no description from direwolf";
  const std::string& desc = block[d];
  const std::string text = Joined(block);

  std::vector<std::string> kinds;
  if (p.kind == PacketKind::kPosition) kinds = {"Position", "Weather Report"};
  if (p.kind == PacketKind::kMicE) kinds = {"MIC-E"};
  if (p.kind == PacketKind::kObject)
    kinds = {p.killed ? "Killed Object" : "Object,"};
  if (p.kind == PacketKind::kItem) kinds = {p.killed ? "Killed Item" : "Item,"};
  if (p.kind == PacketKind::kMessage)
    kinds = {"APRS Message", "ACK message", "REJ message"};
  if (p.kind == PacketKind::kStatus) kinds = {"Status Report"};
  if (p.kind == PacketKind::kWeather) kinds = {"Positionless Weather Report"};
  bool kind_ok = false;
  for (const std::string& k : kinds) kind_ok = kind_ok || desc.starts_with(k);
  EXPECT_TRUE(kind_ok) << KindName(p.kind) << " vs " << desc;

  if (p.has_pos) {
    std::string ns, ew, lat_deg, lat_min, lon_deg, lon_min;
    ASSERT_TRUE(RE2::PartialMatch(
        text, R"(([NS]) (\d+) ([\d.]+), ([EW]) (\d+) ([\d.]+))", &ns, &lat_deg,
        &lat_min, &ew, &lon_deg, &lon_min))
        << "no position from direwolf";
    double lat = std::stod(lat_deg) + std::stod(lat_min) / 60;
    double lon = std::stod(lon_deg) + std::stod(lon_min) / 60;
    if (ns == "S") lat = -lat;
    if (ew == "W") lon = -lon;
    EXPECT_NEAR(p.lat, lat, 1e-5);
    EXPECT_NEAR(p.lon, lon, 1e-5);
  }
  if (!p.symbol.empty() && p.kind != PacketKind::kWeather) {
    auto it = symbol_names.find(p.symbol);
    ASSERT_NE(it, symbol_names.end());
    ASSERT_FALSE(it->second.empty()) << "direwolf has no name for " << p.symbol;
    EXPECT_NE(desc.find(", " + it->second + ","), std::string::npos)
        << "symbol " << p.symbol << " (" << it->second << ") vs " << desc;
  }
  if (!(skip & kCourse)) {
    std::optional<double> course = Number(text, R"(course (\d+))");
    std::optional<double> mph = Number(text, R"((\d+) MPH)");
    ASSERT_EQ(p.course.has_value(), course.has_value());
    if (course) {
      EXPECT_EQ(*p.course, *course);
    }
    ASSERT_EQ(p.speed_kmh.has_value(), mph.has_value());
    if (mph) {
      EXPECT_NEAR(*p.speed_kmh / 1.609344, *mph, 1.0);
    }
  }
  std::optional<double> alt = Number(text, R"(alt (-?\d+) ft)");
  ASSERT_EQ(p.alt_m.has_value(), alt.has_value());
  if (alt) {
    EXPECT_NEAR(*p.alt_m / 0.3048, *alt, 1.0);
  }

  if (p.kind == PacketKind::kMicE) {
    std::string msg = p.mice_msg;
    if (msg.starts_with("Custom ")) msg = "Custom-" + msg.substr(7);
    EXPECT_TRUE(desc.ends_with(", " + msg)) << msg << " vs " << desc;
  }
  if (p.kind == PacketKind::kObject || p.kind == PacketKind::kItem) {
    std::string name;
    ASSERT_TRUE(RE2::PartialMatch(desc, R"re("([^"]*)")re", &name));
    EXPECT_EQ(p.name, name);
  }
  if (p.kind == PacketKind::kMessage) {
    ASSERT_TRUE(p.msg.has_value());
    const MessagePart& m = *p.msg;
    std::string id, addressee;
    ASSERT_TRUE(RE2::PartialMatch(
        desc, R"re(^\S+ [Mm]essage (.*) for "([^"]*)")re", &id, &addressee));
    EXPECT_EQ(m.addressee, addressee);
    EXPECT_EQ(m.ack, desc.starts_with("ACK"));
    EXPECT_EQ(m.rej, desc.starts_with("REJ"));
    if (!(skip & kMsgID)) {
      EXPECT_EQ(m.id, id);
    }
    if (!m.ack && !m.rej) {
      ASSERT_GT(block.size(), static_cast<size_t>(d + 1));
      std::string body = block[d + 1];
      EXPECT_TRUE(body.starts_with(m.text)) << m.text << " vs " << body;
      if (!(skip & kMsgID)) {
        EXPECT_EQ(m.text + (m.id.empty() ? "" : "{" + m.id), body);
      }
    }
  }
  if (p.kind == PacketKind::kStatus) {
    ASSERT_GT(block.size(), static_cast<size_t>(d + 1));
    EXPECT_EQ(p.status, block[d + 1]);
  }
  if (p.wx) CompareWeather(*p.wx, text, skip);
}

TEST(DirewolfCrossCheck, PacketTable) {
  if (std::system("command -v decode_aprs >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "decode_aprs (Debian package direwolf) is not installed; "
                    "skipping the cross-check against direwolf";
  }
  std::vector<std::string> table = ReadTable();
  ASSERT_GE(table.size(), 40u);

  std::vector<std::string> input = table;
  std::map<std::string, std::string> symbol_names;
  std::set<std::string> kinds;
  size_t drops = 0;
  for (const std::string& line : table) {
    ParseResult r = ParseTNC2(line);
    if (Reference(line) != line) input.push_back(Reference(line));
    if (!r.ok()) {
      ++drops;
      continue;
    }
    kinds.insert(std::string(KindName(r.packet->kind)));
    if (r.packet->symbol.size() == 2) symbol_names[r.packet->symbol] = "";
  }
  for (auto& [symbol, name] : symbol_names) input.push_back(ProbeLine(symbol));
  EXPECT_EQ(kinds, (std::set<std::string>{"position", "mic-e", "object", "item",
                                          "message", "status", "weather"}));
  EXPECT_GE(drops, 10u);

  std::map<std::string, std::vector<std::string>> blocks = RunDirewolf(input);
  ASSERT_FALSE(blocks.empty()) << "decode_aprs printed nothing usable";
  for (auto& [symbol, name] : symbol_names)
    name = SymbolName(blocks[ProbeLine(symbol)]);

  for (const std::string& line : table) {
    SCOPED_TRACE(line);
    ParseResult r = ParseTNC2(line);
    const Known* known = FindKnown(line);
    unsigned skip = known ? known->skip : kNone;
    if (skip & kDropped) {
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(r.reason, known->reason);
      continue;
    }
    auto it = blocks.find(Reference(line));
    ASSERT_NE(it, blocks.end()) << "direwolf did not echo the packet";
    const std::vector<std::string>& block = it->second;
    if (!r.ok()) {
      EXPECT_TRUE(r.reason.starts_with("bad_") ||
                  r.reason.starts_with("third_party"))
          << r.reason;
      EXPECT_TRUE(Complains(block))
          << "we drop it as " << r.reason << ", direwolf takes it:\n"
          << Joined(block);
      continue;
    }
    ComparePacket(*r.packet, block, symbol_names, skip);
  }
}

}  // namespace
}  // namespace brm::aprs
