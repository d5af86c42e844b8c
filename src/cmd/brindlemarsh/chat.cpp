// The chat command: a conversation with the local model server in the
// terminal, one line at a time, with slash commands between questions.
//
// States: the chat waits for a line (the "you › " prompt); a slash command
// changes the model, the library switch or the history and waits again; a
// question is answered through the session's Answer and waits again. It ends
// at the end of input, "/quit", "/exit" or a read error. An interrupt ends
// the run's context, so the answer being streamed stops with an error line
// and every later question fails the same way, while the line reader goes
// on until the chat is ended.
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/strings.h"
#include "cmd/brindlemarsh/ask.h"
#include "cmd/brindlemarsh/flags.h"
#include "cmd/brindlemarsh/session.h"
#include "cmd/brindlemarsh/term.h"

namespace brm::cli {

namespace {

constexpr size_t kReadChunk = 64 << 10;
// A line and its line feed must fit in this many bytes.
constexpr size_t kMaxLine = 1 << 20;

// Standard input, line by line: a line ends at "\n" (an "\r" before it is
// dropped), and a last line without one counts.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) { buf_.reserve(kReadChunk); }

  // The next line; nullopt at the end of input.
  Result<std::optional<std::string>> Next() {
    while (true) {
      size_t nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        if (line.ends_with('\r')) line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      scanned_ = buf_.size();
      if (eof_) {
        if (buf_.empty()) return std::optional<std::string>();
        std::string line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        if (line.ends_with('\r')) line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      if (buf_.size() >= kMaxLine)
        return Error("read standard input: line longer than 1 MiB");
      size_t room = std::min(kReadChunk, kMaxLine - buf_.size());
      size_t old = buf_.size();
      buf_.resize(old + room);
      ssize_t n = ::read(fd_, buf_.data() + old, room);
      if (n < 0) {
        int saved = errno;
        buf_.resize(old);
        if (saved == EINTR) continue;
        return Error::Syscall("read /dev/stdin", saved);
      }
      buf_.resize(old + static_cast<size_t>(n));
      if (n == 0) eof_ = true;
    }
  }

 private:
  int fd_;
  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ known to hold no "\n"
  bool eof_ = false;
};

}  // namespace

Result<void> ChatCmd(const Context& ctx, const std::string& data,
                     const std::vector<std::string>& args) {
  FlagSet flags("chat", Err);
  std::string* model = flags.String(
      "model", "", "chat model (default: the first installed catalogue model)");
  bool* no_library =
      flags.Bool("no-library", false, "start with the library off");
  flags.ParseOrExit(args);
  BRM_ASSIGN_OR_RETURN(auto session, Session::Open(data));
  const assist::Assistant& as = session->assistant();
  BRM_ASSIGN_OR_RETURN(std::string current, session->PickModel(ctx, *model));
  const bool has_books = !session->lib().Books().empty();
  bool library = !*no_library && has_books;
  const Style st = Style::New();
  auto banner = [&] {
    Out(st.Dim(Sprintf("Brindlemarsh chat \xC2\xB7 %s \xC2\xB7 library %s "
                       "\xC2\xB7 /help for commands",
                       Printable(current), library ? "on" : "off")) +
        "\n");
  };
  banner();

  std::vector<ollama::Message> history;
  LineReader in(STDIN_FILENO);
  while (true) {
    Out("\n" + st.Accent("you \xE2\x80\xBA "));
    std::fflush(stdout);
    Result<std::optional<std::string>> got = in.Next();
    if (!got.ok() || !*got) {
      Out("\n");
      if (!got.ok()) return got.error();
      return Ok();
    }
    const std::string line(TrimSpace(**got));
    if (line.empty()) continue;

    if (line == "/quit" || line == "/exit") return Ok();
    if (line == "/help") {
      Out(st.Dim("/new  start over \xC2\xB7 /library on|off \xC2\xB7 /model "
                 "NAME \xC2\xB7 /models \xC2\xB7 /quit") +
          "\n");
    } else if (line == "/new") {
      history.clear();
      banner();
    } else if (line == "/models") {
      assist::ModelList list = as.Models(ctx);
      std::string out;
      if (list.error) out += EscapeControls(list.error->text()) + "\n";
      for (const assist::ModelInfo& m : list.models) {
        if (m.model.role != "chat") continue;
        out += Sprintf("%s%-24s %s\n",
                       m.model.ollama == current ? "\xE2\x80\xA2 " : "  ",
                       m.model.ollama, st.Dim(m.usable ? "ready" : m.problem));
      }
      Out(out);
    } else if (line.starts_with("/model ")) {
      std::string tag(TrimSpace(std::string_view(line).substr(7)));
      Result<assist::ModelInfo> usable = as.Usable(ctx, tag, "chat");
      if (!usable.ok()) {
        Out(EscapeControls(usable.error().text()) + "\n");
      } else {
        current = tag;
        banner();
      }
    } else if (line == "/library on" || line == "/library off") {
      library = line == "/library on" && has_books;
      banner();
    } else if (line.starts_with("/")) {
      Out(st.Dim("Unknown command. /help lists them.") + "\n");
    } else {
      history.push_back({"user", line});
      BRM_ASSIGN_OR_RETURN(std::vector<ollama::Message> conversation,
                           assist::CleanMessages(history));
      Out(st.Accent("\nbrindlemarsh \xE2\x80\xBA "));
      Result<std::string> reply =
          session->Answer(ctx, st, current, conversation, library);
      if (!reply.ok()) {
        // A failed turn leaves no trace in the conversation.
        history.pop_back();
        Out(st.Dim("Error: " + EscapeControls(reply.error().text())) + "\n");
      } else {
        history.push_back({"assistant", *std::move(reply)});
      }
    }
  }
}

}  // namespace brm::cli
