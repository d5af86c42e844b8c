/*
 * Checks the APRS parser from raw text line to finished packet, comparing decoded fields or the
 * exact drop reason. Whole lines enter through ParseTNC2, often by way of MustParse, which reports
 * a drop and hands back an empty packet. Two table tests call ParseInfo directly so that the info
 * field is the sole input that varies, and one test starts from an AX25Frame. The remaining tests
 * cover the position rule and the distance and bearing arithmetic. The tests share no state, so
 * their order does not matter.
 */
#include "aprs/parser.h"

#include <gtest/gtest.h>

#include <cmath>

#include "aprs/ax25.h"

namespace brm::aprs {
namespace {

Packet MustParse(std::string_view line) {
  // A drop is recorded as a non-fatal failure and a default Packet is returned, so the calling
  // test goes on without dereferencing an empty packet. Its later expectations may then fail as
  // well; the first message holds the real reason.
  ParseResult r = ParseTNC2(line);
  EXPECT_TRUE(r.ok()) << line << " dropped: " << r.reason;
  return r.ok() ? *r.packet : Packet{};
}

TEST(ParseTNC2Test, HeaderFields) {
  Packet p = MustParse("N0CALL-9>APRS,WIDE1-1*,WIDE2-1:>hello");
  EXPECT_EQ(p.from, "N0CALL-9");
  EXPECT_EQ(p.to, "APRS");
  // The "*" of a used digipeater stays part of the path text, so it has to be compared as well.
  EXPECT_EQ(p.path, (std::vector<std::string>{"WIDE1-1*", "WIDE2-1"}));
  EXPECT_EQ(p.kind, PacketKind::kStatus);
  EXPECT_EQ(p.status, "hello");
}

TEST(ParseTNC2Test, BadLines) {
  // In order: no colon, empty sender, empty destination, no ">", an empty line, and a ">" that
  // comes after the first colon and therefore belongs to the info field, not the header.
  for (const char* line : {"N0CALL>APRS", ">APRS:!x", "N0CALL>:!x", "N0CALL:!x",
                           "", "N0CALL:>x"}) {
    SCOPED_TRACE(line);
    ParseResult r = ParseTNC2(line);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.reason, "tnc2_bad");
  }
  // The header is complete here, so the missing info field gets its own reason instead of
  // "tnc2_bad".
  EXPECT_EQ(ParseTNC2("N0CALL>APRS:").reason, "empty");
}

TEST(ParseFrameTest, UsesAddressTexts) {
  // The destination comes before the source, as in an AX.25 address field, so N0CALL with SSID 3
  // becomes the sender. The true flag on WIDE2-1 turns into the trailing "*".
  AX25Frame f{{"APRS", 0}, {"N0CALL", 3}, {{"WIDE2", 1, true}}, ">up"};
  ParseResult r = ParseFrame(f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.packet->from, "N0CALL-3");
  EXPECT_EQ(r.packet->path, std::vector<std::string>{"WIDE2-1*"});
}

// Reasons for dropped packets, each paired with the info field that causes it.
TEST(ParseInfoTest, Reasons) {
  struct Case {
    // A std::string rather than a char pointer, because one case is a single NUL byte, which a C
    // string would read as empty.
    std::string info;
    const char* reason;
  };
  // Some neighbouring cases fail at different checks. 9000.01N passes the degree limit of ReadLat
  // and becomes 90.000167, which ValidPos refuses, while 9100.00N already fails in ReadLat. The
  // literal "\x1c" stands apart from "abc" because a, b and c are hexadecimal digits and would be
  // taken into the escape.
  const Case cases[] = {
      {"!", "bad_position"},
      {"!4903.50N/07201.75", "bad_position"},
      {"@092345", "bad_position"},
      {"/092345z", "bad_position"},
      {"!49 3.50N/07201.75W-", "bad_position"},  // digit after a space
      {"!0000.00N/00000.00E-", "bad_position"},  // both exactly 0
      {"!9000.01N/00000.00E-", "bad_position"},  // beyond the pole
      {"!9100.00N/00000.00E-", "bad_position"},
      {"!4960.00N/07201.75W-", "bad_position"},  // 60 minutes
      {"!4903.50X/07201.75W-", "bad_position"},
      {"!4903,50N/07201.75W-", "bad_position"},
      {"!4903.50N/18100.00W-", "bad_position"},
      {"!/5L!!<*e7", "bad_position"},         // compressed, short
      {"!/5L!\x7F<*e7> sT", "bad_position"},  // outside base 91
      {"!/5L!!<*e7>\x7Fs!", "bad_position"},  // bad c byte
      {"'abcdefgh", "bad_mice"},              // destination APRS: 4 chars
      {":Q0TST    Hello", "bad_message"},
      {":Q0TST", "bad_message"},
      {":         :hi", "bad_message"},
      {":Q0TST    :PARM.volts", "ignored:telemetry"},
      {":Q0TST    :BITS.11111111", "ignored:telemetry"},
      {";LEADER   *0923", "bad_object"},
      {";LEADER   x092345z4903.50N/07201.75W>", "bad_object"},
      {";         *092345z4903.50N/07201.75W>", "bad_object"},
      {")AB!4903.50N/07201.75WA", "bad_object"},  // name shorter than 3
      {")ABCDEFGHIJ!4903.50N/07201.75WA", "bad_object"},
      {"_1009", "bad_weather"},
      {"_1009a556c220s004", "bad_weather"},
      {"}W1AW:!4903.50N/07201.75W-", "third_party_bad"},
      {"}W1AW>APRS!4903.50N/07201.75W-", "third_party_bad"},
      {"}>APRS:!4903.50N/07201.75W-", "third_party_bad"},
      {"}W1AW>:!4903.50N/07201.75W-", "third_party_bad"},
      {"}W1AW>APRS:}K1ABC>APRS:>x", "third_party_nested"},
      {"}W1AW>APRS:", "empty"},
      {"T#005,199,000,255,073,123,01101001", "ignored:T"},
      {"$GPRMC,123519,A", "ignored:$"},
      {"\x1c"
       "abc",
       "ignored:0x1c"},
      {std::string(1, '\0'), "ignored:0x0"},
      {"\xFF", "ignored:0xff"},
      {" space", "ignored:0x20"},
      {"~", "ignored:~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    // Sender, destination and path are fixed. The destination APRS has four characters, which is
    // what makes the Mic-E case fail.
    ParseResult r = ParseInfo("N0CALL", "APRS", {}, 0, c.info);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(ParsePositionTest, Uncompressed) {
  Packet p = MustParse("N0CALL>APRS:!4903.50N/07201.75W-Test 1");
  EXPECT_EQ(p.kind, PacketKind::kPosition);
  EXPECT_TRUE(p.has_pos);
  // 4903.50N is 49 degrees and 3.50 minutes, so 49.058333; the W makes the longitude -72.029167.
  EXPECT_NEAR(p.lat, 49 + 3.5 / 60, 1e-12);
  EXPECT_NEAR(p.lon, -(72 + 1.75 / 60), 1e-12);
  EXPECT_EQ(p.symbol, "/-");
  EXPECT_FALSE(p.approx);
  EXPECT_EQ(p.comment, "Test 1");
  // "Test 1" has six bytes, fewer than the seven of a course and speed extension, so it stays a
  // plain comment.
  EXPECT_FALSE(p.course.has_value());

  Packet eq = MustParse("N0CALL>APRS:=4903.50N/07201.75W-Test 1");
  EXPECT_EQ(eq.lat, p.lat);
  EXPECT_EQ(eq.comment, p.comment);

  // The seven bytes 092345z are passed over before the position is read. The backslash is the
  // symbol table, and S with E checks the signs opposite to the first packet.
  Packet ts = MustParse("N0CALL>APRS:@092345z4903.50S\\07201.75E>");
  EXPECT_LT(ts.lat, 0);
  EXPECT_GT(ts.lon, 0);
  EXPECT_EQ(ts.symbol, "\\>");
}

TEST(ParsePositionTest, Ambiguity) {
  // Blanked digits read as 0, so both minute values lose their hundredths: 3.00 and 1.00.
  Packet p = MustParse("N0CALL>APRS:!4903.  N/07201.  W-");
  EXPECT_TRUE(p.approx);
  EXPECT_NEAR(p.lat, 49 + 3.0 / 60, 1e-12);
  EXPECT_NEAR(p.lon, -(72 + 1.0 / 60), 1e-12);
  // A blank in the longitude alone is enough to mark the whole position approximate.
  Packet lon_only = MustParse("N0CALL>APRS:!4903.50N/0720 .  W-");
  EXPECT_TRUE(lon_only.approx);
  // The 5 after a blank breaks the rule that blanks run to the end of the value.
  EXPECT_EQ(ParseTNC2("N0CALL>APRS:!4903. 5N/07201.75W-").reason,
            "bad_position");
}

TEST(ParsePositionTest, CourseSpeed) {
  Packet p = MustParse("N0CALL>APRS:!4903.50N/07201.75W>088/036 moving");
  ASSERT_TRUE(p.course.has_value());
  EXPECT_EQ(*p.course, 88);
  // 36 knots are 66.672 km/h.
  EXPECT_NEAR(*p.speed_kmh, 36 * 1.852, 1e-9);
  EXPECT_EQ(p.comment, "moving");

  // A course of 361 is out of range, so course and speed are both left unset, yet the seven bytes
  // are still consumed and do not show up in the comment.
  Packet over = MustParse("N0CALL>APRS:!4903.50N/07201.75W>361/010rest");
  EXPECT_FALSE(over.course.has_value());
  EXPECT_FALSE(over.speed_kmh.has_value());
  EXPECT_EQ(over.comment, "rest");

  // The slash is at index 2 instead of 3, so this is not an extension and the text is kept whole.
  Packet not_ext = MustParse("N0CALL>APRS:!4903.50N/07201.75W>08/0361");
  EXPECT_FALSE(not_ext.course.has_value());
  EXPECT_EQ(not_ext.comment, "08/0361");
}

TEST(ParsePositionTest, CommentCleaning) {
  Packet p =
      MustParse("N0CALL>APRS:!4903.50N/07201.75W- hi /A=001234 there |!!!| ");
  ASSERT_TRUE(p.alt_m.has_value());
  // 1234 feet times 0.3048. Removing the nine bytes of /A=001234 leaves the blanks on both sides,
  // hence the two spaces in the comment.
  EXPECT_DOUBLE_EQ(*p.alt_m, 376.1232);
  EXPECT_EQ(p.comment, "hi  there");

  // The sign counts as one of the six characters, so -00012 is -12 feet.
  Packet neg = MustParse("N0CALL>APRS:!4903.50N/07201.75W-/A=-00012");
  EXPECT_NEAR(*neg.alt_m, -12 * 0.3048, 1e-9);
  EXPECT_EQ(neg.comment, "");

  // Six characters that are not a number give no altitude, and the text is left in the comment.
  Packet bad = MustParse("N0CALL>APRS:!4903.50N/07201.75W-x/A=12a456");
  EXPECT_FALSE(bad.alt_m.has_value());
  EXPECT_EQ(bad.comment, "x/A=12a456");

  Packet short_alt = MustParse("N0CALL>APRS:!4903.50N/07201.75W-/A=12345");
  EXPECT_FALSE(short_alt.alt_m.has_value());

  // A single bar opens no telemetry block, so nothing is cut out.
  Packet one_bar = MustParse("N0CALL>APRS:!4903.50N/07201.75W-a|b");
  EXPECT_EQ(one_bar.comment, "a|b");

  // The run of two invalid bytes becomes one U+FFFD. The literal is split before the b, which
  // would otherwise extend the hexadecimal escape.
  Packet bad_utf8 = MustParse(
      "N0CALL>APRS:!4903.50N/07201.75W-a\xFF\xFE"
      "b");
  EXPECT_EQ(bad_utf8.comment,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ParsePositionTest, Compressed) {
  Packet p = MustParse("N0CALL>APRS:!/5L!!<*e7>7P[");
  // The digits of "5L!!" are 20, 43, 0 and 0, which make 15427503; divided by 380926 that is 40.5,
  // and 90 - 40.5 = 49.5.
  EXPECT_NEAR(p.lat, 49.5, 1e-4);
  EXPECT_NEAR(p.lon, -72.75, 1e-4);
  EXPECT_EQ(p.symbol, "/>");
  ASSERT_TRUE(p.course.has_value());
  // '7' is 55, so the course is 22 * 4 = 88. The T byte '[' gives 58, which has both 0x10 and 0x08
  // set and so does not select altitude.
  EXPECT_EQ(*p.course, ('7' - 33) * 4);
  EXPECT_NEAR(*p.speed_kmh, (std::pow(1.08, 'P' - 33) - 1) * 1.852, 1e-9);
  EXPECT_FALSE(p.alt_m.has_value());

  // A space as the c byte means no course, speed or altitude; s and T are skipped unread, and the
  // comment starts after the 13 bytes.
  Packet none = MustParse("N0CALL>APRS:=/5L!!<*e7> sTcomment");
  EXPECT_FALSE(none.course.has_value());
  EXPECT_FALSE(none.alt_m.has_value());
  EXPECT_EQ(none.comment, "comment");

  // T = "S": (0x53 - 33) = 0x32, bit 4 set and bit 3 clear: altitude.
  Packet alt = MustParse("N0CALL>APRS:!/5L!!<*e7>S]S");
  // The c and s digits are 50 and 60, so the exponent is 50 * 91 + 60 = 4610, about 10004 feet or
  // 3049 m.
  ASSERT_TRUE(alt.alt_m.has_value());
  EXPECT_NEAR(*alt.alt_m,
              std::pow(1.002, ('S' - 33) * 91 + (']' - 33)) * 0.3048, 1e-9);
  EXPECT_FALSE(alt.course.has_value());

  // '{' is a valid base 91 digit but lies above 0x7A, so neither course nor altitude is set while
  // the position is still accepted.
  Packet range = MustParse("N0CALL>APRS:!/5L!!<*e7>{?!");
  EXPECT_FALSE(range.course.has_value());
  EXPECT_FALSE(range.alt_m.has_value());
}

TEST(ParseMicETest, Decodes) {
  // Latitude 42 30.07 N, longitude 71 07.58 W, bits "101" (In Service).
  Packet p = MustParse("N0CALL>T2SP0W:`c_Vm6hk/]\"4)}=");
  EXPECT_EQ(p.kind, PacketKind::kMicE);
  EXPECT_NEAR(p.lat, 42 + 30.07 / 60, 1e-9);
  EXPECT_NEAR(p.lon, -(71 + 7.58 / 60), 1e-9);
  // The body sends the symbol code before the table, "k/", and the packet holds them the other way
  // round.
  EXPECT_EQ(p.symbol, "/k");
  EXPECT_EQ(p.mice_bits, "101");
  EXPECT_EQ(p.mice_msg, "In Service");
  ASSERT_TRUE(p.course.has_value());
  // Less 28 per byte, "m6h" is 81, 26 and 76. The speed is 810 + 2 - 800 = 12 knots and the course
  // 600 + 76 - 400 = 276.
  EXPECT_EQ(*p.course, 276);
  EXPECT_NEAR(*p.speed_kmh, 12 * 1.852, 1e-9);
  ASSERT_TRUE(p.alt_m.has_value());
  EXPECT_DOUBLE_EQ(
      *p.alt_m, ('"' - 33) * 91 * 91 + ('4' - 33) * 91 + (')' - 33) - 10000.0);
  EXPECT_EQ(p.comment, "=");
}

TEST(ParseMicETest, MessageBits) {
  struct Case {
    const char* dest;
    const char* bits;
    const char* msg;
  };
  // The first three characters carry the bits. P and A both give a 1, but A to K choose the custom
  // names, so 110 is either En Route or Custom 1.
  for (Case c :
       {Case{"PPPPPP", "111", "Off Duty"}, Case{"000000", "000", "Emergency"},
        Case{"PP0000", "110", "En Route"}, Case{"0P0000", "010", "Special"},
        Case{"AA0000", "110", "Custom 1"}, Case{"A00000", "100", "Custom 3"},
        Case{"KKLLLL", "110", "Custom 1"}}) {
    SCOPED_TRACE(c.dest);
    // The -1 checks that an SSID does not count towards the six destination characters.
    Packet p = MustParse(std::string("N0CALL>") + c.dest + "-1:`c_Vm6hk/");
    EXPECT_EQ(p.mice_bits, c.bits);
    EXPECT_EQ(p.mice_msg, c.msg);
  }
}

TEST(ParseMicETest, Refusals) {
  // The last line has 0x1b as its first longitude byte, one below the offset of 28, so the value
  // would be negative.
  for (const char* line : {"N0CALL>T2SP0WX:`c_Vm6hk/",  // 7 characters
                           "N0CALL>T2SP0-1:`c_Vm6hk/",  // 5 characters
                           "N0CALL>T2SP0W:`c_Vm6h",     // body too short
                           "N0CALL>T2SPAW:`c_Vm6hk/",   // A in place 5
                           "N0CALL>T2SP0M:`c_Vm6hk/",   // M is no Mic-E digit
                           "N0CALL>T2ZP0W:`c_Vm6hk/",   // digit after ambiguity
                           "N0CALL>9ZZZ0W:`c_Vm6hk/",   // 90+ degrees
                           "N0CALL>T2SP0W:`\x1b_Vm6hk/"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ParseTNC2(line).reason, "bad_mice");
  }
}

TEST(ParseMicETest, AmbiguityAndReductions) {
  Packet amb = MustParse("N0CALL>T2SPZZ:`c_Vm6hk/");
  EXPECT_TRUE(amb.approx);
  EXPECT_NEAR(amb.lat, 42 + 30.0 / 60, 1e-9);
  // SP 'l' (80) gives 800 + knots; DC 'f' (74) speed digit 7, course 400+.
  Packet big = MustParse(std::string("N0CALL>T2SP0W:`c_Vlf") + "\x1c" + "k/");
  // The course comes to 400 + 0 and is reduced to 0, which must still count as present.
  ASSERT_TRUE(big.course.has_value());
  EXPECT_EQ(*big.course, 0);
  EXPECT_NEAR(*big.speed_kmh, 7 * 1.852, 1e-9);
  // Course 361 after the reduction: no course, no speed.
  Packet over = MustParse(std::string("N0CALL>T2SP0W:`c_V!") + "\x1f" + "Yk/");
  // The speed alone would be a valid 50 knots; it is dropped together with the course.
  EXPECT_FALSE(over.course.has_value());
  EXPECT_FALSE(over.speed_kmh.has_value());
}

TEST(ParseMicETest, RadioTypeByteAndAltitude) {
  // No type byte: the altitude follows at once.
  Packet p = MustParse("N0CALL>T2SP0W:`c_Vm6hk/\"4)}rest");
  EXPECT_TRUE(p.alt_m.has_value());
  EXPECT_EQ(p.comment, "rest");
  // A type byte whose fourth byte is "}" stays: it is the altitude's first.
  Packet q = MustParse("N0CALL>T2SP0W:`c_Vm6hk/>4)}x");
  // The digit of '>' is 29, so the value is implausibly high, but it proves that the byte was used
  // as a digit and not removed.
  EXPECT_DOUBLE_EQ(
      *q.alt_m, ('>' - 33) * 91 * 91 + ('4' - 33) * 91 + (')' - 33) - 10000.0);
  Packet only_type = MustParse("N0CALL>T2SP0W:`c_Vm6hk/>");
  EXPECT_EQ(only_type.comment, "");
  Packet text = MustParse("N0CALL>T2SP0W:`c_Vm6hk/]hello /A=000100");
  // The type byte "]" is removed, and the /A= altitude is honoured in Mic-E text too.
  EXPECT_EQ(text.comment, "hello");
  EXPECT_NEAR(*text.alt_m, 30.48, 1e-9);
}

TEST(ParseObjectTest, LiveKilledAndItems) {
  Packet o =
      MustParse("N0CALL>APRS:;LEADER   *092345z4903.50N/07201.75W>088/036");
  EXPECT_EQ(o.kind, PacketKind::kObject);
  // The name field is nine bytes wide, and its padding is trimmed.
  EXPECT_EQ(o.name, "LEADER");
  EXPECT_FALSE(o.killed);
  EXPECT_TRUE(o.has_pos);
  EXPECT_EQ(*o.course, 88);

  Packet k = MustParse("N0CALL>APRS:;LEADER   _092345z4903.50N/07201.75W>");
  EXPECT_TRUE(k.killed);
  // With nothing after the timestamp the object itself is incomplete; with one more byte the
  // position parser is reached and gives its own reason.
  EXPECT_EQ(ParseTNC2("N0CALL>APRS:;LEADER   *092345z").reason, "bad_object");
  EXPECT_EQ(ParseTNC2("N0CALL>APRS:;LEADER   *092345z4").reason,
            "bad_position");

  // An item name runs up to the "!" or "_" that marks it live or killed, so blanks and "#" may be
  // part of it.
  Packet i = MustParse("N0CALL>APRS:)AID #2!4903.50N/07201.75WA");
  EXPECT_EQ(i.kind, PacketKind::kItem);
  EXPECT_EQ(i.name, "AID #2");
  EXPECT_EQ(i.symbol, "/A");
  Packet ik = MustParse("N0CALL>APRS:) AB _4903.50N/07201.75WA");
  // Unlike the padding of an object name, the blanks of an item name are kept.
  EXPECT_EQ(ik.name, " AB ");
  EXPECT_TRUE(ik.killed);
  Packet nine = MustParse("N0CALL>APRS:)ABCDEFGHI!4903.50N/07201.75WA");
  EXPECT_EQ(nine.name, "ABCDEFGHI");
}

TEST(ParseMessageTest, Table) {
  struct Case {
    std::string info;
    const char* addressee;
    const char* text;
    const char* id;
    bool ack, rej, bulletin;
  };
  // A message number has one to five characters; a longer or empty one leaves the whole text as it
  // is. With several braces the last one counts, and what follows a closing brace is dropped. An
  // ack to a BLN address counts as an ack, not as a bulletin.
  const Case cases[] = {
      {":Q0TST    :ack7", "Q0TST", "", "7", true, false, false},
      {":Q0TST    :rej 12345 ", "Q0TST", "", "12345", false, true, false},
      {":Q0TST    :ack123456", "Q0TST", "ack123456", "", false, false, false},
      {":Q0TST    :acknowledged!", "Q0TST", "acknowledged!", "", false, false,
       false},
      {":Q0TST    :Hello{12}AB", "Q0TST", "Hello", "12", false, false, false},
      {":Q0TST    :Hello{123456", "Q0TST", "Hello{123456", "", false, false,
       false},
      {":Q0TST    :a{b{c1", "Q0TST", "a{b", "c1", false, false, false},
      {":Q0TST    :Hi {", "Q0TST", "Hi {", "", false, false, false},
      {":Q0TST    : padded  ", "Q0TST", " padded  ", "", false, false, false},
      {":BLN1     :Net tonight", "BLN1", "Net tonight", "", false, false, true},
      {":BLN1     :ack1", "BLN1", "", "1", true, false, false},
      {":N0CALL-15:x", "N0CALL-15", "x", "", false, false, false},
      {":Q0TST    :", "Q0TST", "", "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    ParseResult r = ParseInfo("N0CALL", "APRS", {}, 0, c.info);
    // Fatal, because the packet is dereferenced right below.
    ASSERT_TRUE(r.ok()) << r.reason;
    EXPECT_EQ(r.packet->kind, PacketKind::kMessage);
    ASSERT_TRUE(r.packet->msg.has_value());
    const MessagePart& m = *r.packet->msg;
    EXPECT_EQ(m.addressee, c.addressee);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.ack, c.ack);
    EXPECT_EQ(m.rej, c.rej);
    EXPECT_EQ(m.bulletin, c.bulletin);
  }
}

TEST(ParseStatusTest, Timestamp) {
  EXPECT_EQ(MustParse("N0CALL>APRS:>092345zOn the air").status, "On the air");
  EXPECT_EQ(MustParse("N0CALL>APRS:>On the air").status, "On the air");
  // The x breaks the six digits, so nothing is taken as a timestamp and the text stays whole.
  EXPECT_EQ(MustParse("N0CALL>APRS:>09234xzOn").status, "09234xzOn");
  EXPECT_EQ(MustParse("N0CALL>APRS:>").status, "");
}

TEST(ParseThirdPartyTest, UnwrapsInnerPacket) {
  Packet p =
      MustParse("IGATE>APRS:}W1AW>APRS,TCPIP,IGATE*:!4903.50N/07201.75W-inner");
  // Sender, destination and path come from the inner header; nothing of the outer IGATE header
  // remains.
  EXPECT_EQ(p.from, "W1AW");
  EXPECT_EQ(p.to, "APRS");
  EXPECT_EQ(p.path, (std::vector<std::string>{"TCPIP", "IGATE*"}));
  EXPECT_EQ(p.comment, "inner");
  ParseResult inner_drop = ParseTNC2("IGATE>APRS:}W1AW>APRS:!bad");
  // A failure inside the wrapper is passed on with its own reason, not as "third_party_bad".
  EXPECT_EQ(inner_drop.reason, "bad_position");
}

TEST(ValidPosTest, Rule) {
  EXPECT_TRUE(ValidPos(90, 180));
  EXPECT_TRUE(ValidPos(-90, -180));
  EXPECT_TRUE(ValidPos(0, 0.0001));
  // Exactly 0, 0 is refused, although either coordinate alone may be 0.
  EXPECT_FALSE(ValidPos(0, 0));
  EXPECT_FALSE(ValidPos(90.0001, 0));
  EXPECT_FALSE(ValidPos(0, -180.0001));
  // NaN compares false with everything, so a check that merely looks for values beyond the limits
  // would let it through.
  EXPECT_FALSE(ValidPos(NAN, 1));
  EXPECT_FALSE(ValidPos(1, NAN));
}

TEST(DistanceBearingTest, Examples) {
  DistBearing e = DistanceBearing(0, 0, 0, 1);
  // One degree on a sphere of 12742 km diameter is 12742 * pi / 360 = 111.19 km.
  EXPECT_NEAR(e.km, 111.19, 0.01);
  EXPECT_NEAR(e.bearing_deg, 90, 1e-9);
  // Due west has to come out as 270, not -90.
  EXPECT_NEAR(DistanceBearing(0, 1, 0, 0).bearing_deg, 270, 1e-9);
  DistBearing same = DistanceBearing(49.1, -72.0, 49.1, -72.0);
  EXPECT_EQ(same.km, 0);
  EXPECT_EQ(same.bearing_deg, 0);
  DistBearing north = DistanceBearing(10, 20, 11, 20);
  EXPECT_NEAR(north.bearing_deg, 0, 1e-9);
  DistBearing anti = DistanceBearing(0, 0, 0, 180);
  // Half the circumference, about 20015 km. Antipodes are where rounding can push the argument of
  // an inverse sine or cosine past 1 and yield NaN.
  EXPECT_NEAR(anti.km, 12742 * M_PI / 2, 1e-6);
  EXPECT_GE(DistanceBearing(10, 20, 9, 20).bearing_deg, 0);
  EXPECT_LT(DistanceBearing(10, 20, 9, 20).bearing_deg, 360);
}

}  // namespace
}  // namespace brm::aprs
