// The store over fake links: contacts and contacts.json, the send checks,
// and how polled events become messages, states and threads.
#include "msg/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "msg/errors.h"
#include "msg/testing/fake_transport.h"

namespace brm::msg {
namespace {

using ::testing::ElementsAre;
using testing::FakeTransport;
using ::testing::IsEmpty;

// The arguments fill Contact by position, so their order must follow the order of its fields. The
// defaults let a test write just the addresses it needs.
Contact Named(std::string name, std::string aprs = "",
              std::string rockblock = "", std::string zoleo = "") {
  return Contact{std::move(name), std::move(aprs), std::move(rockblock),
                 std::move(zoleo)};
}

// Checks both the kind of the error and its exact text. A failed ASSERT leaves this helper but not
// the test that called it.
void ExpectInputError(const Result<void>& r, const std::string& text) {
  ASSERT_FALSE(r.ok()) << "expected: " << text;
  EXPECT_TRUE(IsInputError(r.error())) << r.error().text();
  EXPECT_EQ(r.error().text(), text);
}

// Repeats n copies of s, not n bytes: "é" 40 times is 40 characters but 80 bytes in UTF-8, which
// shows that the name limit counts characters.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Sets up a store over two fake links whose limits differ, 10 bytes in 1 part and 8 bytes in 3
// parts. The tests keep their own pointers to the fakes, feed them events, and then look at what
// the store made of them. Calling Make again stands for a restart: the contacts come from the file
// and the history is gone.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest()
      : aprs_(std::make_shared<FakeTransport>("aprs", 10, 1)),
        rb_(std::make_shared<FakeTransport>("rockblock", 8, 3)) {
    Make();
  }
  // A new store on the fixture's folder (reading what contacts.json holds).
  void Make() { store_ = NewStore(Dir(), {rb_, aprs_}); }
  // A folder below the temporary one that the fixture does not create, so the first save has to
  // make it.
  std::string Dir() const { return dir_.File("messages"); }
  std::string File() const { return Dir() + "/contacts.json"; }
  std::string FileText() const {
    Result<std::string> r = ReadFile(File());
    return r.ok() ? *r : "<none>";
  }
  // Adds contacts through the form, which must accept them.
  void Add(const std::vector<Contact>& contacts) {
    for (const Contact& c : contacts) {
      // The empty old name means add, so a name that is already in the list fails here instead of
      // replacing the contact.
      Result<void> r = store_->EditContact("", c);
      ASSERT_TRUE(r.ok()) << r.error().text();
    }
  }
  Message MustSend(std::string_view contact, std::string_view link,
                   std::string_view text) {
    Result<Message> m = store_->Send(contact, link, text);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failure
    // the test goes on with an empty message.
    EXPECT_TRUE(m.ok()) << m.error().text();
    return m.ok() ? *m : Message{};
  }
  // The state of each stored message, by thread, oldest first.
  std::vector<std::string> States() {
    std::vector<std::string> out;
    // Threads polls the links first, so calling this also merges whatever the fakes have waiting.
    for (const Thread& t : store_->Threads()) {
      for (const Message& m : t.messages) out.push_back(m.id + "=" + m.state);
    }
    return out;
  }

  // Declared first, so the folder is there before the constructor body calls Make, and it is
  // destroyed after the store.
  testutil::TempDir dir_;
  // Fakes named like the links that contacts have addresses for.
  std::shared_ptr<FakeTransport> aprs_;
  std::shared_ptr<FakeTransport> rb_;
  std::unique_ptr<Store> store_;
};

// The table covers both sides of each limit: 40 and 41 characters for a name, 7 digits against 6
// and 8 for a serial, 64 and 65 characters for a ZOLEO address.
TEST_F(StoreTest, ContactsAreCheckedAndCleaned) {
  // Inside this test the local kAPRS and kZOLEO hide the link names of the same spelling and hold
  // error texts.
  const std::string kAPRS =
      "An APRS address is a callsign with an optional SSID, such as Q0TST-7.";
  const std::string kSerial = "A RockBLOCK serial has 7 digits.";
  const std::string kZOLEO =
      "A ZOLEO address is at most 64 printable characters.";
  const std::string kName = "Give the contact a name of 1 to 40 characters.";
  struct Case {
    Contact in;
    std::string error;  // empty: accepted as `want`
    Contact want;
  } cases[] = {
      {Named("  Ann ", " k1abc-7 "), "", Named("Ann", "K1ABC-7")},
      {Named(Repeat("é", 40), "K1ABC"), "", Named(Repeat("é", 40), "K1ABC")},
      {Named(Repeat("a", 41), "K1ABC"), kName, {}},
      {Named(" \t ", "K1ABC"), kName, {}},
      {Named("Ann", "K1ABC-16"), kAPRS, {}},
      {Named("Ann", "K1ABC*"), kAPRS, {}},
      {Named("Ann", "N0CALL"), kAPRS, {}},
      {Named("Ann", "K1ABC-"), kAPRS, {}},
      {Named("Ann", "", " 1234567 "), "", Named("Ann", "", "1234567")},
      {Named("Ann", "", "123456"), kSerial, {}},
      {Named("Ann", "", "12345678"), kSerial, {}},
      {Named("Ann", "", "12345a7"), kSerial, {}},
      {Named("Ann", "", "", Repeat("ü", 64)), "",
       Named("Ann", "", "", Repeat("ü", 64))},
      {Named("Ann", "", "", Repeat("ü", 65)), kZOLEO, {}},
      {Named("Ann", "", "", "ann@zoleo\x01"), kZOLEO, {}},
      {Named("Ann", "", "", "ann\xff"), kZOLEO, {}},
      {Named("Ann", "", "", "a b-c.d+e@zoleo.example"), "",
       Named("Ann", "", "", "a b-c.d+e@zoleo.example")},
      {Named("Ann", " ", " ", " "),
       "Give the contact at least one address.",
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.name + "|" + c.in.aprs + "|" + c.in.rockblock + "|" +
                 c.in.zoleo);
    // A new folder for each case keeps a contact saved by one case from being loaded by the next.
    // No links are passed because checking a contact does not use them.
    store_ = NewStore(dir_.File(std::to_string(++n)), {});
    Result<void> r = store_->EditContact("", c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_THAT(store_->Contacts(), ElementsAre(c.want));
    } else {
      ExpectInputError(r, c.error);
      // The check runs before the list is touched, so a refused contact leaves no trace.
      EXPECT_THAT(store_->Contacts(), IsEmpty());
    }
  }
}

// The name lookup ignores letter case, so these cases separate a clash with another contact from a
// contact meeting its own name.
TEST_F(StoreTest, EditingRenamesInPlaceAndRefusesAnotherContactsName) {
  Add({Named("Ann", "K1ABC"), Named("Bob", "", "1234567"),
       Named("Cy", "W1AW")});
  // Another contact's name in other letters: refused with its stored form.
  ExpectInputError(store_->EditContact("Ann", Named("BOB", "K1ABC")),
                   "A contact named Bob already exists.");
  // Adding is held to the same rule as renaming: "cy" is taken by Cy although no old name is
  // given.
  ExpectInputError(store_->EditContact("", Named("cy", "K1ABC")),
                   "A contact named Cy already exists.");
  // Its own name in other letters: the new spelling, in the same place.
  ASSERT_TRUE(store_->EditContact(" bob ", Named("BOB", "", "7654321")).ok());
  // An old name that nobody has adds a contact.
  ASSERT_TRUE(store_->EditContact("Dee", Named("Eve", "K2XYZ")).ok());
  // BOB keeps the second place because the entry is overwritten where it stands, while Eve is
  // appended after Cy.
  EXPECT_THAT(store_->Contacts(),
              ElementsAre(Named("Ann", "K1ABC"), Named("BOB", "", "7654321"),
                          Named("Cy", "W1AW"), Named("Eve", "K2XYZ")));
  // SaveContact replaces the contact of its own name.
  ASSERT_TRUE(store_->SaveContact(Named("ann", "K1ABC-9")).ok());
  // The lookup for "ann" finds Ann in first place, and both the new spelling and the new address
  // are stored there.
  EXPECT_EQ(store_->Contacts()[0], Named("ann", "K1ABC-9"));
}

TEST_F(StoreTest, ContactsFileIsWrittenWholeAndReadBack) {
  Add({Named("Ann", "K1ABC-7", "", "ann@zoleo"), Named("Bob", "", "1234567")});
  // Pins the exact bytes: two-space indent, members in the order name, aprs, rockblock, zoleo,
  // empty addresses left out, and no newline after the last bracket.
  EXPECT_EQ(FileText(),
            "[\n"
            "  {\n"
            "    \"name\": \"Ann\",\n"
            "    \"aprs\": \"K1ABC-7\",\n"
            "    \"zoleo\": \"ann@zoleo\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"Bob\",\n"
            "    \"rockblock\": \"1234567\"\n"
            "  }\n"
            "]");
  struct stat st;
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  // st_mode also holds the file type, so the mask leaves just the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A finished write must not leave its temporary file beside contacts.json.
  EXPECT_FALSE(Exists(File() + ".tmp"));

  // Contacts returns a copy, so this list outlives the store that Make replaces.
  std::vector<Contact> before = store_->Contacts();
  Make();
  EXPECT_EQ(store_->Contacts(), before);
  // No message survives a restart.
  EXPECT_THAT(store_->Threads(), IsEmpty());
}

// Each text is written to the same file and loaded by a new store. The second case has a bad entry
// in the middle: Ann is kept, the name 5 stops the decode, and Cy after it is lost.
TEST_F(StoreTest, ABadContactsFileKeepsWhatDecodedBeforeTheFault) {
  struct Case {
    std::string text;
    std::vector<Contact> want;
  } cases[] = {
      // Taken as stored: no checks, member names in any case, unknown
      // members ignored.
      {R"([{"NAME": " x ", "Aprs": "lower", "extra": 1}, {"name": "Bo"}])",
       {Named(" x ", "lower"), Named("Bo")}},
      {R"([{"name": "Ann"}, {"name": 5}, {"name": "Cy"}])", {Named("Ann")}},
      {R"([{"name": "Ann"}, "Bob"])", {Named("Ann")}},
      {R"({"name": "Ann"})", {}},
      {"[{\"name\": \"Ann\"", {}},
      {"null", {}},
  };
  // No contact is saved in this test, so the folder has to be made by hand before the file can be
  // written.
  ASSERT_TRUE(MakeDirs(Dir(), 0700).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(WriteFileAtomic(File(), c.text).ok());
    Make();
    EXPECT_EQ(store_->Contacts(), c.want);
  }
}

// Covers the three ways of changing contacts while the disk refuses: each reports the error, and
// memory keeps the new list.
TEST_F(StoreTest, AFailedWriteIsReportedAndTheChangeStays) {
  // The store's folder cannot be made: a file is in its way.
  ASSERT_TRUE(WriteFileAtomic(Dir(), "not a folder").ok());
  Make();
  Result<void> r = store_->EditContact("", Named("Ann", "K1ABC"));
  ASSERT_FALSE(r.ok());
  // A disk failure must not look like an InputError, which is the kind used for bad entries in a
  // form.
  EXPECT_FALSE(IsInputError(r.error()));
  EXPECT_THAT(store_->Contacts(), ElementsAre(Named("Ann", "K1ABC")));

  Deleted d = store_->DeleteContact("ann");
  // found and saved are independent: the contact was there and is gone from memory, yet the write
  // failed.
  EXPECT_TRUE(d.found);
  EXPECT_FALSE(d.saved.ok());
  EXPECT_THAT(store_->Contacts(), IsEmpty());
  EXPECT_FALSE(store_->AddMissing({Named("Bob")}).ok());
  // Bob has no address, which EditContact would refuse; AddMissing takes him as he is.
  EXPECT_THAT(store_->Contacts(), ElementsAre(Named("Bob")));
}

TEST_F(StoreTest, DeleteFindsTheNameInAnyCaseAndWritesOnlyWhenFound) {
  Add({Named("Ann", "K1ABC"), Named("Bob", "W1AW"), Named("Cy", "K2XYZ")});
  // Overwriting the file with text that the store would not write makes a later save visible: as
  // long as "marker" is there, nothing was saved.
  ASSERT_TRUE(WriteFileAtomic(File(), "marker").ok());
  Deleted none = store_->DeleteContact("Dee");
  EXPECT_FALSE(none.found);
  // With nothing to delete no write is tried, and the default result counts as success.
  EXPECT_TRUE(none.saved.ok());
  EXPECT_EQ(FileText(), "marker");

  Deleted bob = store_->DeleteContact("  BOB ");
  EXPECT_TRUE(bob.found);
  EXPECT_TRUE(bob.saved.ok());
  EXPECT_THAT(store_->Contacts(),
              ElementsAre(Named("Ann", "K1ABC"), Named("Cy", "K2XYZ")));
  // Reloading shows that the shorter list reached the file and not just memory.
  Make();
  EXPECT_THAT(store_->Contacts(),
              ElementsAre(Named("Ann", "K1ABC"), Named("Cy", "K2XYZ")));
}

TEST_F(StoreTest, AddMissingAppendsUnusedNamesUncheckedAndWritesOnlyThen) {
  Add({Named("Ann", "K1ABC")});
  ASSERT_TRUE(WriteFileAtomic(File(), "marker").ok());
  ASSERT_TRUE(
      store_->AddMissing({Named("ANN", "", "1234567"), Named("")}).ok());
  // ANN is already used by Ann in other letters and the empty name is skipped, so nothing was
  // appended and the file stays as it was.
  EXPECT_EQ(FileText(), "marker");

  const std::string long_name = Repeat("z", 50);
  ASSERT_TRUE(store_
                  ->AddMissing({Named("Base", "", "1234567"),
                                Named("BASE", "", "7654321"),
                                Named(long_name, "", "12")})
                  .ok());
  // BASE is left out because Base was appended earlier in the same call. The name of 50 characters
  // and the serial of 2 digits would both fail the checks of EditContact.
  EXPECT_THAT(store_->Contacts(),
              ElementsAre(Named("Ann", "K1ABC"), Named("Base", "", "1234567"),
                          Named(long_name, "", "12")));
  Make();
  EXPECT_EQ(store_->Contacts().size(), 3u);
}

// Each row passes the checks that come before the one it names, so together the rows pin the
// order: link, contact, address, empty text, length. The fakes take 10 x 1 = 10 and 8 x 3 = 24
// bytes, hence the texts of 10 and 11 and of 24 and 25. "zoleo" is refused as a link because this
// store has none of that name.
TEST_F(StoreTest, SendChecksComeInOrderAndQuoteAgrees) {
  Add({Named("Ann", "K1ABC"), Named("Bob", "", "1234567")});
  struct Case {
    std::string contact, link, text, want;  // want: the error or the cost
  } cases[] = {
      {"Ann", "zoleo", "hi", "Pick a link."},
      {"Dee", "aprs", "hi", "No such contact."},
      // The name as given, not trimmed; letter case does not matter.
      {" Ann", "aprs", "hi", "No such contact."},
      {"ann", "rockblock", "hi", "No rockblock address for ann."},
      {"ann", "aprs", "", "Type a message."},
      {"ann", "aprs", std::string(11, 'x'), "Too long"},
      {"Bob", "rockblock", std::string(25, 'x'), "Too long"},
      {"ann", "aprs", std::string(10, 'x'), "10 bytes"},
      {"BOB", "rockblock", std::string(24, 'x'), "24 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contact + " " + c.link + " " + c.text);
    // Quote and Send run on the same input and must agree, since both go through Check.
    Result<std::string> q = store_->Quote(c.contact, c.link, c.text);
    Result<Message> s = store_->Send(c.contact, c.link, c.text);
    // The ending " bytes" marks a row that should succeed; there want holds the cost reported by
    // the fake.
    if (c.want.ends_with(" bytes")) {
      ASSERT_TRUE(q.ok()) << q.error().text();
      EXPECT_EQ(*q, c.want);
      EXPECT_TRUE(s.ok());
      continue;
    }
    ASSERT_FALSE(q.ok());
    ASSERT_FALSE(s.ok());
    for (const Error& e : {q.error(), s.error()}) {
      EXPECT_TRUE(IsInputError(e));
      EXPECT_EQ(e.text(), c.want);
    }
  }
  // One text per link arrived, so none of the refused rows got as far as the link.
  EXPECT_THAT(aprs_->sent(),
              ElementsAre(FakeTransport::Sent{"K1ABC", std::string(10, 'x')}));
  EXPECT_THAT(rb_->sent(), ElementsAre(FakeTransport::Sent{
                               "1234567", std::string(24, 'x')}));

  // A link's own refusal of the text comes back from both, unchanged.
  Error refusal = NewInputError("Too long");
  // Send asks for the cost as part of its checks, so this refusal stops it before the link is told
  // to send. That is why the count of sent texts below stays at 1.
  rb_->FailCost(refusal);
  EXPECT_TRUE(store_->Quote("Bob", "rockblock", "x").error() == refusal);
  EXPECT_TRUE(store_->Send("Bob", "rockblock", "x").error() == refusal);
  EXPECT_EQ(rb_->sent().size(), 1u);
}

TEST_F(StoreTest, ASendRecordsTheMessageAndALinkErrorRecordsNothing) {
  Add({Named("Ann", "K1ABC")});
  Error offline("no TNC here");
  aprs_->FailSend(offline);
  Result<Message> failed = store_->Send("Ann", "aprs", "hello");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error() == offline);
  // The link's Send comes before the record, so its error leaves no message behind.
  EXPECT_THAT(store_->Threads(), IsEmpty());

  // Clears the failure so that the next send goes through.
  aprs_->FailSend(std::nullopt);
  // Taken before the send, and compared with a second reading after it, to bracket the time that
  // Send stamps on the message.
  Time before = Time::Now();
  Message m = MustSend("ann", "aprs", "hello");
  // The failed attempt used up no id, so the first success gets number 1.
  EXPECT_EQ(m.id, "aprs-1");
  EXPECT_EQ(m.link, "aprs");
  EXPECT_EQ(m.dir, "out");
  // The peer is the address on the link and not the contact's name.
  EXPECT_EQ(m.peer, "K1ABC");
  EXPECT_EQ(m.text, "hello");
  EXPECT_EQ(m.state, "queued");
  EXPECT_GE(m.time, before);
  EXPECT_LE(m.time, Time::Now());

  std::vector<Thread> threads = store_->Threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].contact, Named("Ann", "K1ABC"));
  // The message that Send returned equals the stored one in every field.
  EXPECT_THAT(threads[0].messages, ElementsAre(m));
}

TEST_F(StoreTest, StatesReachTheirMessagesAndWaitForAnUnrecordedSend) {
  Add({Named("Ann", "K1ABC", "1234567")});
  Message first = MustSend("Ann", "aprs", "one");
  Message other = MustSend("Ann", "rockblock", "two");
  ASSERT_EQ(first.id, "aprs-1");
  ASSERT_EQ(other.id, "rockblock-1");
  // Both states arrive in one poll and are applied in turn, so the later one stands.
  aprs_->ReportState("aprs-1", "sent 1/5");
  aprs_->ReportState("aprs-1", "delivered");
  // The same id on another link names another message.
  rb_->ReportState("aprs-1", "another link's message of that id");
  EXPECT_THAT(States(), ElementsAre("aprs-1=delivered", "rockblock-1=queued"));

  // A poll that runs while the link is sending sees the state before the
  // store has recorded the message: it is held and applied at the record.
  aprs_->OnSend([this](const std::string& id) {
    // This hook runs inside the link's Send, and States takes mu_ through Sync and Threads. If
    // Send kept mu_ while calling the link, the test would hang here.
    aprs_->ReportState(id, "sent 1/5");
    EXPECT_THAT(States(),
                ElementsAre("aprs-1=delivered", "rockblock-1=queued"));
  });
  Message second = MustSend("Ann", "aprs", "three");
  // The held state is already in the returned message, so the caller does not see "queued" first.
  EXPECT_EQ(second.state, "sent 1/5");
  // One contact owns both addresses, so the messages of both links share a thread and appear in
  // the order they were recorded.
  EXPECT_THAT(States(), ElementsAre("aprs-1=delivered", "rockblock-1=queued",
                                    "aprs-2=sent 1/5"));
  // Later states reach the recorded message as usual.
  aprs_->ReportState("aprs-2", "delivered");
  EXPECT_THAT(States(), ElementsAre("aprs-1=delivered", "rockblock-1=queued",
                                    "aprs-2=delivered"));
}

// The check for a full table runs before a state is added, which puts the edge at 501. The two
// halves sit on either side of it.
TEST_F(StoreTest, HeldStatesAreDroppedAllAtOnceBeyondTheLimit) {
  Add({Named("Ann", "K1ABC")});
  // Pages that send by themselves leave states that the store never
  // records; 501 are held, the next one empties the lot.
  aprs_->ReportState("aprs-1", "early");
  // Together with "aprs-1" this makes 501 held states. The last one is added while 500 are held,
  // which is not above the limit, so nothing is dropped.
  for (size_t i = 0; i < kMaxEarly; ++i) {
    aprs_->ReportState("page-" + std::to_string(i), "sent");
  }
  store_->Sync();
  // Applying the held state also removes it, which leaves the 500 page states for the second half.
  EXPECT_EQ(MustSend("Ann", "aprs", "kept").state, "early");

  aprs_->ReportState("aprs-2", "early");
  // "aprs-2" is the 501st held state. The first page state after it finds 501 > 500 and clears the
  // table, so "early" is gone before the message is sent.
  for (size_t i = 0; i <= kMaxEarly; ++i) {
    aprs_->ReportState("page-" + std::to_string(i), "sent");
  }
  store_->Sync();
  EXPECT_EQ(MustSend("Ann", "aprs", "dropped").state, "queued");
}

// Two Syncs overlap on one link. Without the poll lock the second could merge "delivered" while
// the first still carries "sent 1/5", and the first would then put the older state back.
TEST_F(StoreTest, EventsOfOneLinkAreMergedInTheOrderItGaveThem) {
  Add({Named("Ann", "K1ABC")});
  MustSend("Ann", "aprs", "hello");
  aprs_->ReportState("aprs-1", "sent 1/5");
  // The first poll is overtaken after it took its events: the newer state
  // is reported meanwhile and a second thread list runs.
  Mutex mu;
  CondVar cv;
  // Both flags are read and written under mu: polled tells the test that the first poll is under
  // way, and go lets that poll return.
  bool polled = false, go = false;
  aprs_->OnPoll([&] {
    aprs_->ReportState("aprs-1", "delivered");
    MutexLock lock(&mu);
    polled = true;
    cv.SignalAll();
    while (!go) cv.Wait(&mu);
  });
  // This thread stays inside Poll, and so holds the link's poll lock, until go is set.
  std::thread first([&] { store_->Sync(); });
  {
    MutexLock lock(&mu);
    while (!polled) cv.Wait(&mu);
  }
  // Has to wait for that poll lock, so it can merge its events only after the first has merged its
  // own.
  std::thread second([&] { store_->Sync(); });
  // Give the second list every chance to overtake.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    MutexLock lock(&mu);
    go = true;
    cv.SignalAll();
  }
  // Both threads must be finished before the state is read, and before mu, cv and the flags go out
  // of scope.
  first.join();
  second.join();
  EXPECT_THAT(States(), ElementsAre("aprs-1=delivered"));
}

// Six messages end up in three threads: r1 and s1 with Ann, r2 and r4 under the unknown K1ABC-7,
// r3 and r5 with Bob. K1ABC-7 differs from K1ABC and K1ABC-9, since the whole address with its
// SSID has to match.
TEST_F(StoreTest, ThreadsGroupMessagesByContact) {
  Add({Named("Ann", "K1ABC", "1234567"), Named("Bob", "K1ABC-9"),
       Named("Cy", "W1AW")});
  aprs_->ReportReceived("r1", "k1abc", "from ann by radio");
  aprs_->ReportReceived("r2", "K1ABC-7", "an SSID no contact has");
  rb_->ReportReceived("s1", "1234567", "from ann by satellite");
  aprs_->ReportReceived("r3", "K1ABC-9", "from bob");
  // An unknown peer whose text is a contact's name in other letters
  // shares that contact's thread, which keeps its first message's contact.
  aprs_->ReportReceived("r4", "k1abc-7", "again");
  aprs_->ReportReceived("r5", "bob", "named like bob");
  std::vector<Thread> threads = store_->Threads();
  // Both links are polled once per list; the second list finds no news.
  EXPECT_EQ(aprs_->polls(), 1);
  EXPECT_EQ(rb_->polls(), 1);
  ASSERT_EQ(threads.size(), 3u);

  // r1 came from "k1abc" in lower case and still finds Ann, because addresses are compared without
  // regard to case.
  EXPECT_EQ(threads[0].contact, Named("Ann", "K1ABC", "1234567"));
  ASSERT_EQ(threads[0].messages.size(), 2u);
  Message r1 = threads[0].messages[0];
  EXPECT_EQ(r1, (Message{"r1", "aprs", "in", "k1abc", "from ann by radio", "",
                         Time::FromUnix(1714564800)}));
  // Links are polled in name order, so the APRS news comes first.
  EXPECT_EQ(threads[0].messages[1].id, "s1");

  // The ad-hoc contact is named after the peer, with that one address.
  EXPECT_EQ(threads[1].contact, Named("K1ABC-7", "K1ABC-7"));
  ASSERT_EQ(threads[1].messages.size(), 2u);
  EXPECT_EQ(threads[1].messages[1].id, "r4");

  EXPECT_EQ(threads[2].contact, Named("Bob", "K1ABC-9"));
  ASSERT_EQ(threads[2].messages.size(), 2u);
  // No contact has the address "bob", but a contact made up from that peer has the key "bob", the
  // same as Bob's name in lower case.
  EXPECT_EQ(threads[2].messages[1].peer, "bob");

  // Listing again builds the same groups from the stored messages; polling adds nothing twice.
  EXPECT_EQ(store_->Threads().size(), 3u);
  EXPECT_EQ(aprs_->polls(), 2);
}

// Ann's 500 messages fill the store exactly, and the stranger's is the 501st, so "in-0" is pushed
// out.
TEST_F(StoreTest, OnlyTheLast500MessagesAreKept) {
  Add({Named("Ann", "K1ABC")});
  for (size_t i = 0; i < kMaxMessages; ++i) {
    aprs_->ReportReceived("in-" + std::to_string(i), "K1ABC", "hi");
  }
  aprs_->ReportReceived("x-0", "W1AW", "the stranger's first");
  store_->Sync();
  std::vector<Thread> threads = store_->Threads();
  ASSERT_EQ(threads.size(), 2u);
  // 499 of Ann's are left, since the limit covers all threads together and not each one.
  EXPECT_EQ(threads[0].messages.size(), kMaxMessages - 1);
  EXPECT_EQ(threads[0].messages[0].id, "in-1");

  // The recorded send pushes out the oldest too; a state for a message that
  // has gone is held, not applied anywhere.
  MustSend("Ann", "aprs", "out");
  aprs_->ReportState("in-1", "delivered");
  threads = store_->Threads();
  // The send was one more message above the limit, so "in-1" went too and Ann's thread starts at
  // "in-2".
  EXPECT_EQ(threads[0].messages[0].id, "in-2");
  EXPECT_EQ(threads[0].messages.back().id, "aprs-1");
  EXPECT_EQ(threads[1].contact, Named("W1AW", "W1AW"));
}

TEST_F(StoreTest, LinksAreSortedByNameAndALaterOneReplacesItsNamesake) {
  // Has the same name as the fixture's fake but another limit. The test tells the two apart by
  // pointer.
  auto again = std::make_shared<FakeTransport>("aprs", 67, 1);
  auto first = std::make_shared<FakeTransport>("Zulu", 1, 1);
  store_ = NewStore(Dir(), {aprs_, rb_, again, first});
  std::vector<std::shared_ptr<Transport>> links = store_->Links();
  // Four links go in and three come out, because the second "aprs" takes the entry of the first.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].get(), first.get());  // "Z" sorts before "a"
  EXPECT_EQ(links[1].get(), again.get());
  EXPECT_EQ(links[2].get(), rb_.get());
}

// Pins the JSON text of a thread. The first message has no "state" member because its state is
// empty, and "<" comes out as an escape.
TEST(RecordsTest, JsonForms) {
  Thread t{Named("Ann", "K1ABC"),
           {Message{"m1", "rockblock", "in", "1234567", "a<b", "",
                    Time::FromUnix(1714564800)},
            Message{"m2", "rockblock", "out", "1234567", "ok", "sent",
                    Time::FromUnix(1714564801)}}};
  EXPECT_EQ(json::Dump(ToJson(t)),
            R"({"contact":{"name":"Ann","aprs":"K1ABC"},"messages":[)"
            R"({"id":"m1","link":"rockblock","dir":"in","peer":"1234567",)"
            R"("text":"a\u003cb","time":"2024-05-01T12:00:00Z"},)"
            R"({"id":"m2","link":"rockblock","dir":"out","peer":"1234567",)"
            R"("text":"ok","state":"sent","time":"2024-05-01T12:00:01Z"}]})");
  Contact c = Named("Ann", "A", "B", "C");
  EXPECT_EQ(c.Addr("aprs"), "A");
  EXPECT_EQ(c.Addr("rockblock"), "B");
  EXPECT_EQ(c.Addr("zoleo"), "C");
  // A link name without an address field gives empty text and no error, which Check then reports
  // as a missing address.
  EXPECT_EQ(c.Addr("mesh"), "");
}

}  // namespace
}  // namespace brm::msg
