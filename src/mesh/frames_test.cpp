/*
 * Pins the wire format from both sides: the decoders run on frames assembled here byte by byte,
 * and the builders are compared with literal byte strings. Blank makes a zeroed frame, Put and
 * PutU32 write fields into it, and DirectAt and ChannelAt do the same for the two message layouts,
 * so a wrong offset cannot cancel itself out. Size limits are tried at the last accepted length
 * and one byte below it. A closing test decodes the fake radio's frames, tying that helper to the
 * same format.
 */
#include "mesh/frames.h"

#include <gtest/gtest.h>

#include <string>

#include "base/coding.h"
#include "base/strings.h"
#include "mesh/testing/fake_radio.h"

namespace brm::mesh {
namespace {

// A frame of n bytes with code first and every other byte zero; fields are
// then put at their offsets by hand, so the tests do not share the layout
// with any builder.
std::string Blank(uint8_t code, size_t n) {
  std::string f(n, '\0');
  f[0] = char(code);
  return f;
}

// Overwrites in place, so the frame keeps its length only while at + bytes.size() stays within it;
// bytes running past the end would lengthen the frame and spoil a size check.
void Put(std::string* f, size_t at, std::string_view bytes) {
  f->replace(at, bytes.size(), bytes);
}

// Writes straight into the string's storage and cannot grow it, so the four bytes from at must
// already exist.
void PutU32(std::string* f, size_t at, uint32_t v) {
  StoreU32(f->data() + at, v);
}

// A raw 32-byte key, as it travels in a frame; the decoders give keys as hex, so expectations need
// HexEncode or 64 digits.
std::string Key(char b) { return std::string(32, b); }

TEST(MeshParseContactTest, ReadsEachFieldAtItsOffset) {
  std::string f = Blank(kReplyContact, kContactFrameSize);
  // The first two bytes differ from the rest, so a shifted or reversed key shows up, and 01 proves
  // that hex digits keep their leading zero.
  Put(&f, 1, "\x01\x02" + std::string(30, '\x7f'));
  f[33] = 1;
  f[34] = 9;  // flags, not read
  f[35] = 3;
  // Only 5 of the 32 bytes are filled; the zero byte after them is what ends the name.
  Put(&f, 100, "Alice");
  PutU32(&f, 132, 1700000000);
  std::optional<Contact> c = ParseContact(f);
  ASSERT_TRUE(c);
  std::string key_hex = "0102";
  for (int i = 0; i < 30; ++i) key_hex += "7f";
  EXPECT_EQ(c->key, key_hex);
  EXPECT_EQ(c->name, "Alice");
  EXPECT_EQ(c->type, 1);
  EXPECT_EQ(c->path_len, 3);
  EXPECT_EQ(c->last_seen, Time::FromUnix(1700000000));
}

TEST(MeshParseContactTest, UnknownPathNeverHeardAndFullWidthName) {
  std::string f = Blank(kPushNewContact, 160);  // longer frames are fine
  // The cast is needed because char may be signed; the decoder has to read the byte as 0xFF and
  // turn it into -1, not 255.
  f[35] = char(0xFF);
  Put(&f, 100, std::string(32, 'N'));  // no zero byte: the whole field
  Put(&f, 132, std::string(4, '\0'));
  Put(&f, 136, "tail");  // past the name and time: not part of either
  std::optional<Contact> c = ParseContact(f);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->path_len, -1);
  // A last-heard stamp of 0 means "never" for a contact, unlike a message's stamp of 0, which is a
  // real time.
  EXPECT_TRUE(c->last_seen.IsZero());
  EXPECT_EQ(c->name, std::string(32, 'N'));
  // 147 bytes, one under the minimum, although every field checked above would still fit.
  EXPECT_FALSE(ParseContact(f.substr(0, kContactFrameSize - 1)));
}

TEST(MeshParseSelfTest, KeyAtFourAndNameToTheEnd) {
  std::string f = Blank(kReplySelfInfo, kSelfInfoMinSize);
  Put(&f, 1, "\x09\x09\x09");  // not read
  Put(&f, 4, Key('\xab'));
  // Fills 36 to 57, the gap between key and name; being non-zero, it would appear in the name if
  // reading began too early.
  Put(&f, 36, std::string(22, '\x11'));  // not read
  // The explicit length 11 is 9 letters and 2 zeros; without it the string would stop at the first
  // zero and the trimming would go untested. The name starts at 58 because the frame is exactly
  // that long before the append.
  f += std::string("Base Camp\0\0", 11);
  std::optional<SelfInfo> s = ParseSelf(f);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->key, HexEncode(Key('\xab')));
  EXPECT_EQ(s->name, "Base Camp");
  // A radio without a name still has an identity.
  EXPECT_EQ(ParseSelf(f.substr(0, kSelfInfoMinSize))->name, "");
  EXPECT_FALSE(ParseSelf(f.substr(0, kSelfInfoMinSize - 1)));
}

TEST(MeshParseChannelTest, NamedChannelsOnly) {
  std::string f = Blank(kReplyChannelInfo, 50);
  f[1] = 5;
  Put(&f, 2, "Team");
  std::optional<Channel> ch = ParseChannel(f);
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->index, 5);
  EXPECT_EQ(ch->name, "Team");
  // The name field fills 2 to 33, so 34 bytes is the first length that holds it whole; 33 bytes
  // fails even though "Team" itself would fit.
  EXPECT_FALSE(ParseChannel(f.substr(0, kChannelInfoMinSize - 1)));
  EXPECT_TRUE(ParseChannel(f.substr(0, kChannelInfoMinSize)));
  EXPECT_FALSE(ParseChannel(Blank(kReplyChannelInfo, 50)));  // empty name
  // Same bytes under another code: ParseChannel checks the code itself, whereas ParseSelf leaves
  // that to its caller.
  std::string other = f;
  other[0] = char(kReplyContact);
  EXPECT_FALSE(ParseChannel(other));
}

// A direct message laid out from `base` (1 for 0x07, 4 for 0x10).
std::string DirectAt(uint8_t code, size_t base, uint8_t kind,
                     std::string_view text) {
  // The header after base is 6 key bytes, path length, kind and a 4-byte stamp, 12 in all, so the
  // text starts at 13 for 0x07 and at 16 for 0x10.
  std::string f = Blank(code, base + 12);
  Put(&f, base, "\xa1\xa2\xa3\xa4\xa5\xa6");
  f[base + 6] = 2;  // path length, not read
  f[base + 7] = char(kind);
  PutU32(&f, base + 8, 1700000500);
  return f + std::string(text);
}

// A channel message with its header at base: channel number, two bytes left zero, then the stamp
// at base + 3. The text starts at base + 7, which is 8 for 0x08 and 11 for 0x11.
std::string ChannelAt(uint8_t code, size_t base, uint8_t channel,
                      std::string_view text) {
  std::string f = Blank(code, base + 7);
  f[base] = char(channel);
  PutU32(&f, base + 3, 1700000600);
  return f + std::string(text);
}

TEST(MeshDecodeMessageTest, Cases) {
  std::string snr10 = DirectAt(kReplyDirectSNR, 4, 0, "hi");
  // The signal byte is signed and counts quarters: -7 must decode to -1.75, and the 10 set below
  // to 2.5.
  snr10[1] = char(-7);
  std::string snr11 = ChannelAt(kReplyChannelSNR, 4, 2, "Ann: hello");
  snr11[1] = char(10);
  std::string zero_stamp = ChannelAt(kReplyChannel, 1, 0, "x");
  // With base 1 the stamp lies at 1 + 3 = 4.
  PutU32(&zero_stamp, 4, 0);
  // The defaults let a rejected frame list just its name, bytes and false. The short cases cut one
  // byte off the header: 12 of 13 and 15 of 16 for direct, 7 of 8 and 10 of 11 for channel.
  struct Case {
    const char* name;
    std::string frame;
    bool message;
    std::string conv = "";
    std::string from = "";
    std::string text = "";
    double snr = 0;
  } cases[] = {
      {"plain direct", DirectAt(kReplyDirect, 1, 0, "hello"), true,
       "c:a1a2a3a4a5a6", "", "hello"},
      {"direct without text", DirectAt(kReplyDirect, 1, 0, ""), true,
       "c:a1a2a3a4a5a6", "", ""},
      {"direct one byte short", DirectAt(kReplyDirect, 1, 0, "").substr(0, 12),
       false},
      {"kind 1 is no text", DirectAt(kReplyDirect, 1, 1, "cmd"), false},
      {"kind 3 is no text", DirectAt(kReplyDirect, 1, 3, "x"), false},
      {"signed drops the signer", DirectAt(kReplyDirect, 1, 2, "SIGNwords"),
       true, "c:a1a2a3a4a5a6", "", "words"},
      {"signed with 3 bytes keeps them", DirectAt(kReplyDirect, 1, 2, "abc"),
       true, "c:a1a2a3a4a5a6", "", "abc"},
      {"trailing zeros", DirectAt(kReplyDirect, 1, 0, std::string("ok\0\0", 4)),
       true, "c:a1a2a3a4a5a6", "", "ok"},
      {"direct with signal", snr10, true, "c:a1a2a3a4a5a6", "", "hi", -1.75},
      {"direct with signal short", snr10.substr(0, 15), false},
      {"channel sender", ChannelAt(kReplyChannel, 1, 3, "Ann: hi there"), true,
       "ch:3", "Ann", "hi there"},
      {"channel no blank after colon", ChannelAt(kReplyChannel, 1, 0, "a:b"),
       true, "ch:0", "", "a:b"},
      {"channel sender of 32 bytes",
       ChannelAt(kReplyChannel, 1, 0, std::string(32, 'n') + ": t"), true,
       "ch:0", std::string(32, 'n'), "t"},
      {"channel name of 33 bytes is text",
       ChannelAt(kReplyChannel, 1, 0, std::string(33, 'n') + ": t"), true,
       "ch:0", "", std::string(33, 'n') + ": t"},
      {"channel split at the first", ChannelAt(kReplyChannel, 1, 9, "A: b: c"),
       true, "ch:9", "A", "b: c"},
      {"channel 255", ChannelAt(kReplyChannel, 1, 255, "t"), true, "ch:255", "",
       "t"},
      {"channel short", ChannelAt(kReplyChannel, 1, 0, "").substr(0, 7), false},
      {"channel with signal", snr11, true, "ch:2", "Ann", "hello", 2.5},
      {"channel with signal short", snr11.substr(0, 10), false},
      {"not a message", DirectAt(kReplyContact, 1, 0, "x"), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Message> m = DecodeMessage(c.frame);
    // Fatal on purpose: past this point m and the expectation agree, so the skip below passes over
    // expected rejections only.
    ASSERT_EQ(m.has_value(), c.message);
    if (!m) continue;
    EXPECT_EQ(m->conv, c.conv);
    EXPECT_EQ(m->from, c.from);
    EXPECT_EQ(m->text, c.text);
    // Exact comparison of doubles works here because quarters have exact binary forms.
    EXPECT_EQ(m->snr, c.snr);
    EXPECT_FALSE(m->out);
    // These fields belong to sent or stored messages, so the decoder must leave them at their
    // defaults.
    EXPECT_TRUE(m->id.empty() && m->status.empty() && m->ack == 0);
  }
  EXPECT_EQ(DecodeMessage(DirectAt(kReplyDirect, 1, 0, "t"))->time,
            Time::FromUnix(1700000500));
  EXPECT_EQ(DecodeMessage(snr11)->time, Time::FromUnix(1700000600));
  // A stamp of 0 is the start of 1970, which is a time, not "none".
  std::optional<Message> epoch = DecodeMessage(zero_stamp);
  EXPECT_FALSE(epoch->time.IsZero());
  EXPECT_EQ(epoch->time.Unix(), 0);
}

TEST(MeshCheckTextTest, Cases) {
  // 160 bytes pass and 161 fail, so the limit is inclusive. The ideographic space is three bytes
  // in UTF-8, which shows that blankness is judged by character and not just by ASCII.
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"hello", ""},
      {std::string(160, 'a'), ""},
      {"", "the message is empty"},
      {" \t\n", "the message is empty"},
      {"\u3000", "the message is empty"},  // ideographic space
      {std::string(161, 'a'),
       "the message is 161 bytes; the radio carries at most 160"},
      {std::string("a\0b", 3), "the message has a NUL character"},
      // The length is checked before the NUL.
      {std::string(161, '\0') + "a",
       "the message is 162 bytes; the radio carries at most 160"},
  };
  for (const Case& c : cases) {
    // Traces the size, since several texts are blank or hold NULs and would not be readable in a
    // failure message.
    SCOPED_TRACE(c.text.size());
    Result<void> r = CheckText(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().text();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST(MeshErrCodeTest, TextsAndPayload) {
  // 0, 5, 7 and 255 have no text of their own and must fall back to the numbered form.
  const std::pair<uint8_t, const char*> cases[] = {
      {0, "the radio returned error 0"},
      {1, "the radio does not support this command"},
      {2, "the radio does not know that contact or channel"},
      {3, "the radio's table is full, or the message is too long"},
      {4, "the radio is busy"},
      {5, "the radio returned error 5"},
      {6, "the radio refused the request"},
      {7, "the radio returned error 7"},
      {255, "the radio returned error 255"},
  };
  for (const auto& [code, text] : cases) {
    Error err = RadioError(code);
    EXPECT_EQ(err.text(), text);
    // Stops the test on a missing payload, as the next line dereferences it.
    ASSERT_NE(err.As<ErrCode>(), nullptr);
    EXPECT_EQ(err.As<ErrCode>()->code, code);
  }
}

TEST(MeshCommandFrameTest, Bytes) {
  EXPECT_EQ(DeviceQueryFrame(), std::string("\x16\x03"));
  // 2 code bytes, 6 zeros and 12 letters make 20; the length must be given because of the embedded
  // zeros.
  EXPECT_EQ(AppStartFrame(),
            std::string("\x01\x01\0\0\0\0\0\0Brindlemarsh", 20));
  EXPECT_EQ(SetClockFrame(0x11223344), std::string("\x06\x44\x33\x22\x11"));
  EXPECT_EQ(ListContactsFrame(), std::string("\x04"));
  EXPECT_EQ(ChannelInfoFrame(7), std::string("\x1f\x07"));
  EXPECT_EQ(NextMessageFrame(), std::string("\x0a"));
  // Of the 32 key bytes only the first 6 are sent, so the frame is 7 + 6 + 2 = 15 bytes. The stamp
  // goes out low byte first.
  EXPECT_EQ(DirectTextFrame(0x01020304, Key('\x5c'), "hi"),
            std::string("\x02\0\0\x04\x03\x02\x01", 7) +
                std::string(6, '\x5c') + "hi");
  EXPECT_EQ(ChannelTextFrame(200, 0x0A0B0C0D, "yo"),
            std::string("\x03\0\xc8\x0d\x0c\x0b\x0a", 7) + "yo");
}

// The fake radio's frames are what the decoders read, so tests that build
// frames with it speak the same protocol.
TEST(MeshFakeRadioFramesTest, DecodeAsBuilt) {
  using namespace testing;
  std::optional<Contact> c =
      ParseContact(ContactFrame({TestKey(7), "Ann", 1, -1, 42}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->key, TestKey(7));
  EXPECT_EQ(c->name, "Ann");
  EXPECT_EQ(c->path_len, -1);
  EXPECT_EQ(c->last_seen, Time::FromUnix(42));
  EXPECT_EQ(ParseSelf(SelfInfoFrame(TestKey(9), "Me"))->key, TestKey(9));
  EXPECT_EQ(ParseChannel(ChannelInfoReply(4, "Four"))->index, 4);
  // The signal argument is in raw quarters, so -8 comes back as -2.
  std::optional<Message> d =
      DecodeMessage(DirectMessageFrame(TestKey(7), 5, "signed", 2, -8));
  ASSERT_TRUE(d);
  // TestKey gives hex, so 12 digits stand for the 6 key bytes that a direct message carries.
  EXPECT_EQ(d->conv, "c:" + TestKey(7).substr(0, 12));
  EXPECT_EQ(d->text, "signed");
  EXPECT_EQ(d->snr, -2);
  std::optional<Message> ch = DecodeMessage(ChannelMessageFrame(1, 6, "A: b"));
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->conv, "ch:1");
  EXPECT_EQ(ch->from, "A");
}

}  // namespace
}  // namespace brm::mesh
