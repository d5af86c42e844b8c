/*
 * Feeds hand-built frames to a Reassembler and checks what Add and Expire hand back and how many
 * messages Pending still counts. The arrival times are passed in as offsets from one fixed
 * instant, so no test waits or depends on the clock. Each test starts with an empty Reassembler,
 * and its calls build on one another, so their order matters.
 */
#include "rockblock/reassembler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace brm::rockblock {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using ::testing::IsEmpty;

// The first field stays empty because the tests give the sender to Add as its own argument.
Frame Part(uint8_t num, int part, int parts, std::string text) {
  return Frame{"", num, part, parts, std::move(text)};
}

const Time kT0 = Time::FromUnix(1700000000);

TEST(ReassemblerTest, SinglePartIsWholeAtOnce) {
  Reassembler re;
  Reassembler::AddResult r = re.Add("1234567", Part(3, 1, 1, "hello"), kT0);
  ASSERT_TRUE(r.message.has_value());
  EXPECT_EQ(*r.message, (Message{"1234567", 3, "hello", 1, false, kT0}));
  EXPECT_FALSE(r.duplicate);
  EXPECT_EQ(re.Pending(), 0u);
}

TEST(ReassemblerTest, JoinsPartsInOrderWhateverOrderTheyCame) {
  Reassembler re;
  // The joined message must carry the time of the part that completed it, here part 2, not that of
  // the first arrival.
  Time later = kT0.Add(minutes(5));
  EXPECT_FALSE(re.Add("", Part(9, 3, 3, "C"), kT0).message);
  EXPECT_FALSE(re.Add("", Part(9, 1, 3, "A"), kT0).message);
  EXPECT_EQ(re.Pending(), 1u);
  Reassembler::AddResult r = re.Add("", Part(9, 2, 3, "B"), later);
  ASSERT_TRUE(r.message.has_value());
  EXPECT_EQ(*r.message, (Message{"", 9, "ABC", 3, false, later}));
  EXPECT_EQ(re.Pending(), 0u);
}

TEST(ReassemblerTest, RepeatedPartIsReportedAndKeepsTheFirstText) {
  Reassembler re;
  re.Add("", Part(1, 1, 2, "first"), kT0);
  // The text differs from the first one so that an overwrite would show up in the joined text
  // below.
  Reassembler::AddResult dup = re.Add("", Part(1, 1, 2, "again"), kT0);
  EXPECT_TRUE(dup.duplicate);
  EXPECT_FALSE(dup.message);
  Reassembler::AddResult r = re.Add("", Part(1, 2, 2, "+2"), kT0);
  ASSERT_TRUE(r.message.has_value());
  EXPECT_EQ(r.message->text, "first+2");
}

TEST(ReassemblerTest, SenderNumberAndPartCountTellMessagesApart) {
  Reassembler re;
  re.Add("", Part(1, 1, 2, "a"), kT0);
  re.Add("", Part(1, 1, 3, "b"), kT0);
  re.Add("7654321", Part(1, 1, 2, "c"), kT0);
  re.Add("", Part(2, 1, 2, "d"), kT0);
  EXPECT_EQ(re.Pending(), 4u);
  // Joins the entry of the three-part message holding "b", which then has parts 1 and 2 of 3: not
  // whole, and not a repeat either.
  Reassembler::AddResult r = re.Add("", Part(1, 2, 3, "B"), kT0);
  EXPECT_FALSE(r.message);
  EXPECT_FALSE(r.duplicate);
}

TEST(ReassemblerTest, GivesUpTwentyFourHoursAfterTheFirstPart) {
  Reassembler re;
  // The senders are chosen so that key order and number order disagree: "" sorts before "1234567",
  // yet message 4 must come out before message 200.
  re.Add("1234567", Part(4, 2, 2, "second"), kT0);
  re.Add("", Part(200, 1, 3, "x"), kT0);
  re.Add("", Part(7, 2, 4, "y"), kT0.Add(hours(1)));
  EXPECT_THAT(re.Expire(kT0.Add(hours(23) + minutes(59))), IsEmpty());
  // Exactly 24 hours counts as expired; the check above stops one minute short.
  const Time at = kT0.Add(hours(24));
  std::vector<Message> gone = re.Expire(at);
  ASSERT_EQ(gone.size(), 2u);
  // In message number order; the one whose first part came later stays.
  EXPECT_EQ(gone[0],
            (Message{"1234567", 4, "[\xE2\x80\xA6]second", 2, true, at}));
  EXPECT_EQ(gone[1].num, 200);
  EXPECT_EQ(gone[1].text, "x[\xE2\x80\xA6][\xE2\x80\xA6]");
  EXPECT_EQ(re.Pending(), 1u);
  EXPECT_THAT(re.Expire(at), IsEmpty());
  // The part of message 7 came one hour after the others, so its 24 hours end here.
  std::vector<Message> last = re.Expire(kT0.Add(hours(25)));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].text, "[\xE2\x80\xA6]y[\xE2\x80\xA6][\xE2\x80\xA6]");
}

}  // namespace
}  // namespace brm::rockblock
