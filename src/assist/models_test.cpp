// Model states, model choice, reranking and the local provider against the
// fake model server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "assist/assistant.h"
#include "assist/internal.h"
#include "base/log.h"
#include "ollama/testing/fake_ollama.h"

namespace brm::assist {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// This has the length of a SHA-256 digest in hex, without the "sha256:" prefix. The tests use it
// as the digest a catalogue or hub entry demands, so a server entry with another digest counts as
// installed but not usable.
const std::string kPinned(64, 'c');

// Id and name are derived from the tag so that tests can predict them: "chat-a:1b" gives the id
// "chat-a:1b-id" and the name "chat-a:1b name". Leaving digest empty makes an unpinned model, for
// which any installed digest will do.
catalog::Model CatModel(std::string tag, std::string role,
                        std::string digest = "") {
  catalog::Model m;
  m.id = tag + "-id";
  m.name = tag + " name";
  m.ollama = tag;
  m.role = role;
  m.maker = "Maker";
  m.licence = "Apache-2.0";
  m.digest = std::move(digest);
  return m;
}

usermodels::Record Hub(std::string tag, std::string digest) {
  usermodels::Record r;
  r.id = "hf/o/r/" + tag;
  r.name = "Hub " + tag;
  r.maker = "o";
  r.licence = "MIT";
  // The tag is moved only here, after the id and the name have been built from it; moving it
  // earlier would leave both without their ending.
  r.ollama = std::move(tag);
  r.ollama_digest = std::move(digest);
  return r;
}

// Gives each test its own fake server, a four-model catalogue and a client for that server.
// Nothing is installed at first, so a test adds the models it needs with AddModel before it asks
// the assistant.
class ModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters. Listings follow it, and DefaultChat is expected to try chat-a before
    // chat-b. Only chat-a is pinned, so it alone of the catalogue models can fail on its digest.
    cat_.models = {CatModel("chat-a:1b", "chat", kPinned),
                   CatModel("chat-b:3b", "chat"), CatModel("guard:8b", "guard"),
                   CatModel("embed:278m", "embed")};
    auto c = ollama::New(fake_.URL());
    ASSERT_TRUE(c.ok());
    client_.emplace(*c);
  }
  // The assistant points at cat_ and client_ instead of owning them, so it must not outlive the
  // fixture. Each call builds a new one, which lets a test change the user's records between
  // calls.
  Assistant As(std::vector<usermodels::Record> user = {}) const {
    return Assistant{nullptr, &cat_, &*client_, std::move(user)};
  }
  // "tag installed/usable problem" for every listed model.
  static std::vector<std::string> States(const ModelList& list) {
    std::vector<std::string> out;
    for (const ModelInfo& m : list.models) {
      // An empty problem still leaves the space before it, so a usable model reads "chat-b:3b iu "
      // with a trailing blank, and the expected strings must keep that blank.
      out.push_back(m.model.ollama + " " + (m.installed ? "i" : "-") +
                    (m.usable ? "u" : "-") + " " + m.problem);
    }
    return out;
  }

  ollama::testing::FakeOllama fake_;
  catalog::Catalog cat_;
  std::optional<ollama::Client> client_;
  Context ctx_ = Context::Background();
};

TEST_F(ModelsTest, StatesCompareInstalledDigestsWithTheCatalogue) {
  fake_.AddModel("chat-a:1b", std::string(64, 'd'));  // the wrong digest
  fake_.AddModel("chat-b:3b");                        // any digest: unpinned
  fake_.AddModel("hub-ok:q4", std::string(64, 'e'));
  fake_.AddModel("hub-bad:q4", std::string(64, 'f'));
  // This record writes its digest with the prefix while the server entry was added without it; the
  // two must still compare equal.
  ModelList list = As({Hub("hub-ok:q4", "sha256:" + std::string(64, 'e')),
                       Hub("hub-bad:q4", std::string(64, 'e')),
                       Hub("hub-gone:q4", std::string(64, 'e')),
                       Hub("hub-new:q4", ""),  // not imported yet: not listed
                       Hub("", std::string(64, 'e'))})
                       .Models(ctx_);
  EXPECT_FALSE(list.error);
  // Catalogue models come first in catalogue order, then the user's records in theirs. As
  // ElementsAre matches the whole list, it also proves that the records with an empty digest or an
  // empty tag are left out.
  EXPECT_THAT(
      States(list),
      ElementsAre("chat-a:1b i- installed digest does not match the catalogue",
                  "chat-b:3b iu ", "guard:8b -- not installed",
                  "embed:278m -- not installed", "hub-ok:q4 iu ",
                  "hub-bad:q4 i- installed digest does not match the download",
                  "hub-gone:q4 -- not installed"));
  const ModelInfo& cat_model = list.models[0];
  EXPECT_TRUE(cat_model.pinned);
  EXPECT_TRUE(cat_model.checked);
  EXPECT_EQ(cat_model.label, "chat-a:1b name");
  EXPECT_FALSE(list.models[1].pinned);
  // Index 4 is the first user record, after the four catalogue models.
  const ModelInfo& hub = list.models[4];
  EXPECT_EQ(hub.source, "huggingface");
  // A hub model is pinned by the digest of its download, yet it is not reported as checked, unlike
  // the catalogue model above.
  EXPECT_FALSE(hub.checked);
  EXPECT_TRUE(hub.pinned);
  // Hub() sets no role; the listing supplies "chat" itself.
  EXPECT_EQ(hub.model.role, "chat");
  EXPECT_EQ(hub.model.id, "hf/o/r/hub-ok:q4");
  EXPECT_EQ(hub.label, "Hub hub-ok:q4");

  // The right digest, listed with its prefix as some servers write it.
  fake_.AddModel("chat-a:1b", "sha256:" + kPinned);
  EXPECT_THAT(States(As().Models(ctx_))[0], "chat-a:1b iu ");
}

TEST_F(ModelsTest, ADownServerListsEveryModelUncheckedWithItsError) {
  fake_.Fail("/api/tags", 500, R"({"error":"boom"})");
  ModelList list = As({Hub("hub-ok:q4", kPinned)}).Models(ctx_);
  // The failure travels beside the list and does not replace it, so a caller can still show every
  // model, each as not installed.
  ASSERT_TRUE(list.error);
  EXPECT_THAT(list.error->text(), HasSubstr("boom"));
  EXPECT_THAT(
      States(list),
      ElementsAre("chat-a:1b -- not installed", "chat-b:3b -- not installed",
                  "guard:8b -- not installed", "embed:278m -- not installed",
                  "hub-ok:q4 -- not installed"));
  // One request covers all five models, and the 500 answer is not followed by a second try.
  EXPECT_EQ(fake_.RequestsTo("/api/tags").size(), 1u);
}

TEST_F(ModelsTest, UsableAndDefaultChat) {
  Assistant as = As({Hub("hub:q4", kPinned)});
  // The hub model is known to the assistant but not yet on the server, so there is nothing to
  // pick.
  auto none = as.DefaultChat(ctx_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(),
            "no catalogue chat model is installed; run `brindlemarsh models`");

  fake_.AddModel("hub:q4", kPinned);
  auto pick = as.DefaultChat(ctx_);
  ASSERT_TRUE(pick.ok());
  EXPECT_EQ(*pick, "hub:q4");  // a hub model when no catalogue one is usable
  fake_.AddModel("chat-b:3b");
  fake_.AddModel("chat-a:1b", std::string(64, 'd'));
  pick = as.DefaultChat(ctx_);
  ASSERT_TRUE(pick.ok());
  EXPECT_EQ(*pick, "chat-b:3b");  // catalogue first; chat-a's digest is off

  auto ok = as.Usable(ctx_, "chat-b:3b", "chat");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->model.id, "chat-b:3b-id");
  auto bad = as.Usable(ctx_, "chat-a:1b", "chat");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(),
            "model chat-a:1b: installed digest does not match the catalogue");
  // The error carries the ModelInfo of the refused model, so a caller can get at the details
  // without reading them out of the text.
  ASSERT_NE(bad.error().As<ModelInfo>(), nullptr);
  EXPECT_EQ(bad.error().As<ModelInfo>()->model.ollama, "chat-a:1b");
  // The role is part of the lookup: the model that passed for "chat" above is refused for "embed"
  // with the same wording as a tag that is not known at all.
  auto wrong_role = as.Usable(ctx_, "chat-b:3b", "embed");
  ASSERT_FALSE(wrong_role.ok());
  EXPECT_EQ(wrong_role.error().text(),
            "model chat-b:3b is not in the catalogue for embed");
  EXPECT_EQ(as.Usable(ctx_, "granite4.2:3b", "chat").error().text(),
            "model granite4.2:3b is not in the catalogue for chat");

  // The failure is limited to two requests, which serve the two calls below. Both must blame the
  // server and not the model, although chat-b was usable a moment ago.
  fake_.Fail("/api/tags", 503, R"({"error":"starting"})", 2);
  EXPECT_THAT(as.Usable(ctx_, "chat-b:3b", "chat").error().text(),
              StartsWith("Ollama is not reachable: "));
  auto down = as.DefaultChat(ctx_);
  ASSERT_FALSE(down.ok());
  EXPECT_THAT(down.error().text(), StartsWith("Ollama is not reachable: "));
}

TEST_F(ModelsTest, AStoppedServerIsReportedNotWaitedFor) {
  fake_.AddModel("chat-b:3b");
  // Port 1 on the loopback address normally has no listener, so a connection is refused at once.
  // New still succeeds, which shows that it does not need a running server; the failure appears at
  // the first call.
  auto dead = ollama::New("http://127.0.0.1:1");
  ASSERT_TRUE(dead.ok());
  Assistant as{nullptr, &cat_, &*dead, {}};
  auto pick = as.DefaultChat(ctx_);
  ASSERT_FALSE(pick.ok());
  EXPECT_THAT(pick.error().text(), StartsWith("Ollama is not reachable: "));
}

// Besides the plain angles, these cases cover the ends of the range. A vector of length zero must
// give 0 and not the NaN of 0/0, which would upset any sorting by score. In the last case the
// squares are near 9e60, far above the float maximum of about 3.4e38, so the sums have to be kept
// in double.
TEST(CosineTest, Cases) {
  using V = std::vector<float>;
  EXPECT_DOUBLE_EQ(internal::Cosine(V{1, 0}, V{1, 0}), 1.0);
  EXPECT_DOUBLE_EQ(internal::Cosine(V{1, 0}, V{0, 1}), 0.0);
  EXPECT_DOUBLE_EQ(internal::Cosine(V{1, 1}, V{-1, -1}), -1.0);
  EXPECT_DOUBLE_EQ(internal::Cosine(V{0, 0}, V{1, 1}), 0.0);
  EXPECT_DOUBLE_EQ(internal::Cosine(V{}, V{1}), 0.0);
  // Only the common length counts.
  EXPECT_DOUBLE_EQ(internal::Cosine(V{1, 0, 5}, V{1, 0}), 1.0);
  // Large components do not overflow single precision on the way.
  EXPECT_NEAR(internal::Cosine(V{3e30f, 4e30f}, V{3e30f, 4e30f}), 1.0, 1e-12);
}

library::Result Hit(std::string title, std::string text) {
  library::Result r;
  r.title = std::move(title);
  r.text = std::move(text);
  return r;
}

std::vector<std::string> Titles(const Ranked& r) {
  std::vector<std::string> out;
  for (const auto& x : r.results) out.push_back(x.title);
  return out;
}

// Collects log lines for the life of the test.
class LogCapture {
 public:
  // The sink is global and its lambda holds this, so the object must stay where it is while
  // installed, and two captures at once would displace each other.
  LogCapture() {
    SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    });
  }
  // Takes the lambda out before mu_ and lines_ are destroyed, so no later log line can reach a
  // dead object.
  ~LogCapture() { SetLogSink(nullptr); }
  // Returns a copy made under the lock, so the caller can look through it while more lines arrive.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(ModelsTest, RerankOrdersByEmbeddingsWhenItCan) {
  // The only hit that shares words with the question stands second, so a rerank that works must
  // visibly move it. The two equal "zzz" hits give a tie.
  std::vector<library::Result> hits{Hit("zzz", "qqq xxx"),
                                    Hit("Water", "boil water"),
                                    Hit("zzz", "qqq xxx"), Hit("Fire", "wood")};
  // No embedding model: unchanged, and no embedding asked for.
  Ranked r = As().Rerank(ctx_, "boil water", hits);
  EXPECT_FALSE(r.reranked);
  EXPECT_THAT(Titles(r), ElementsAre("zzz", "Water", "zzz", "Fire"));
  EXPECT_TRUE(fake_.RequestsTo("/api/embed").empty());

  fake_.AddModel("embed:278m");
  r = As().Rerank(ctx_, "boil water", {Hit("only", "one")});
  EXPECT_FALSE(r.reranked);  // a single result is never reordered

  r = As().Rerank(ctx_, "boil water", hits);
  EXPECT_TRUE(r.reranked);
  ASSERT_EQ(r.results.size(), 4u);
  EXPECT_EQ(r.results[0].title, "Water");
  // Equal texts keep their search order.
  std::vector<double> scores;
  // Rebuilds each score from the same "title. text" string that the reranker embeds, so the check
  // does not depend on the vectors the fake happens to produce.
  for (const auto& x : r.results) {
    scores.push_back(
        internal::Cosine(fake_.EmbeddingOf("boil water"),
                         fake_.EmbeddingOf(x.title + ". " + x.text)));
  }
  // Sorted when read from the back means that the scores never rise from first to last; ties are
  // allowed.
  EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend()));
  auto sent = fake_.RequestsTo("/api/embed");
  // The question and all four hits travel in one request. The earlier call with a single hit sent
  // none, or there would be two here.
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::Parse(sent[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["model"], "embed:278m");
  // The question is always input 0 and hit i is input i + 1, which is how the returned vectors are
  // matched to the hits.
  EXPECT_EQ((*body)["input"][0], "boil water");
  EXPECT_EQ((*body)["input"][1], "zzz. qqq xxx");

  // Each text is cut to 1000 bytes after its title.
  fake_.Clear();
  // The second hit is needed because a list of one is never sent for embedding. The limit applies
  // to the text alone: "T. " comes on top of the 1000 bytes.
  As().Rerank(ctx_, "q", {Hit("T", std::string(1500, 'a')), Hit("U", "b")});
  body = json::Parse(fake_.RequestsTo("/api/embed")[0].body);
  EXPECT_EQ((*body)["input"][1], "T. " + std::string(1000, 'a'));
}

TEST_F(ModelsTest, AFailedEmbeddingKeepsTheOrderAndIsLogged) {
  fake_.AddModel("embed:278m");
  fake_.Fail("/api/embed", 500, R"({"error":"out of memory"})");
  // Must exist before Rerank runs, since the failure shows only in the log and in the reranked
  // flag, not as an error.
  LogCapture log;
  Ranked r = As().Rerank(ctx_, "water", {Hit("b", "x"), Hit("a", "water")});
  EXPECT_FALSE(r.reranked);
  EXPECT_THAT(Titles(r), ElementsAre("b", "a"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], HasSubstr("rerank: "));
  EXPECT_THAT(log.lines()[0], HasSubstr("out of memory"));

  // Too few vectors back is a failure too, not a crash.
  fake_.SetEmbedCount(1);
  // Three texts go out, the question and two hits, so a single vector cannot score them all.
  r = As().Rerank(ctx_, "water", {Hit("b", "x"), Hit("a", "water")});
  EXPECT_FALSE(r.reranked);
  // The count covers the whole test: one line for each of the two failed calls.
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(ModelsTest, TheLocalProviderStreamsFromTheModelServer) {
  fake_.AddModel("chat-b:3b");
  fake_.SetAnswer({"Boil ", "it."});
  std::unique_ptr<Provider> p = As().Local("chat-b:3b");
  EXPECT_FALSE(p->Online());
  std::string got;
  auto r = p->Chat(ctx_, {{"system", "s"}, {"user", "q"}},
                   [&](std::string_view piece) -> Result<void> {
                     // The piece is only a view, so its text is copied before the callback
                     // returns.
                     got += piece;
                     return Ok();
                   });
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(got, "Boil it.");
  auto body = json::Parse(fake_.RequestsTo("/api/chat")[0].body);
  EXPECT_EQ((*body)["model"], "chat-b:3b");
  // Index 1 shows that the system message was sent too, ahead of the user's.
  EXPECT_EQ((*body)["messages"][1]["content"], "q");
}

TEST(ModelJSONTest, MembersInOrderWithEmptyOnesLeftOut) {
  ModelInfo m;
  m.model = CatModel("chat-b:3b", "chat");
  m.installed = true;
  m.usable = true;
  m.digest_ok = true;
  m.label = "L";
  m.checked = true;
  // Compares the whole dump, so the order of members counts as well. Empty "origin", "digest" and
  // "notes" are still written, while phone, problem and source are absent until set below.
  EXPECT_EQ(
      json::Dump(ToJSON(m)),
      R"({"id":"chat-b:3b-id","name":"chat-b:3b name","ollama":"chat-b:3b",)"
      R"("role":"chat","maker":"Maker","origin":"","licence":"Apache-2.0",)"
      R"("digest":"","notes":"","installed":true,"pinned":false,)"
      R"("digest_ok":true,"usable":true,"online":false,"label":"L",)"
      R"("checked":true})");
  m.model.phone = catalog::PhoneFile{"Small", "m.gguf", "https://x/m", 5, "ab"};
  m.problem = "p";
  m.source = "huggingface";
  std::string text = json::Dump(ToJSON(m));
  EXPECT_THAT(text, HasSubstr(R"("notes":"","phone":{"label":"Small","file":)"
                              R"("m.gguf","url":"https://x/m","size":5,)"
                              R"("sha256":"ab"},"installed")"));
  EXPECT_THAT(text, HasSubstr(R"("usable":true,"problem":"p","online")"));
  EXPECT_THAT(text,
              HasSubstr(R"("label":"L","source":"huggingface","checked")"));
  // The fifth value, "text", does not appear in the output.
  EXPECT_EQ(json::Dump(ToJSON(Source{2, "T", "B", "/content/b/t", "text"})),
            R"({"n":2,"title":"T","book":"B","url":"/content/b/t"})");
}

}  // namespace
}  // namespace brm::assist
