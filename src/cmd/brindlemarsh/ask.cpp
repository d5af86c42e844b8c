// The streamed answer of the terminal session, and the ask command.
#include "cmd/brindlemarsh/ask.h"

#include <cerrno>
#include <cstdio>

#include "base/format.h"
#include "base/strings.h"
#include "cmd/brindlemarsh/flags.h"
#include "cmd/brindlemarsh/session.h"
#include "cmd/brindlemarsh/term.h"

namespace brm::cli {

namespace {

// Writes text and sends it on at once, so the answer appears as it comes.
Result<void> Show(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    return Error::Syscall("write /dev/stdout", errno);
  }
  return Ok();
}

}  // namespace

Result<std::string> Session::PickModel(const Context& ctx,
                                       const std::string& tag) const {
  if (tag.empty()) return as_.DefaultChat(ctx);
  Result<assist::ModelInfo> usable = as_.Usable(ctx, tag, "chat");
  if (!usable.ok()) return usable.error();
  return tag;
}

Result<std::string> Session::Answer(
    const Context& ctx, const Style& st, const std::string& tag,
    const std::vector<ollama::Message>& messages, bool use_library) const {
  if (use_library) (void)Show(st.Dim("Searching the library\xE2\x80\xA6"));
  std::optional<std::vector<assist::Source>> sources;
  std::string reply;
  bool first = true;
  std::unique_ptr<assist::Provider> model = as_.Local(tag);
  Result<void> done = as_.Chat(
      ctx, *model, messages, use_library,
      [&](const std::optional<std::vector<assist::Source>>& list)
          -> Result<void> {
        sources = list;
        return Ok();
      },
      [&](std::string_view piece) -> Result<void> {
        if (first && use_library) {
          // The status line gives way to the answer. Without styling (a
          // pipe, a file, NO_COLOR) no escape sequence is written, so the
          // status keeps its own line.
          BRM_RETURN_IF_ERROR(Show(st.on() ? "\r\x1b[K" : "\n"));
        }
        first = false;
        reply.append(piece);
        // The model's text reaches the terminal without control characters.
        return Show(Printable(piece, true));
      });
  (void)Show("\n");
  if (!done.ok()) return done.error();
  if (sources && !sources->empty()) {
    std::string list = "\n";
    for (const assist::Source& s : *sources) {
      list += Sprintf("%s %s  %s\n", st.Accent(Sprintf("[%d]", s.n)),
                      Printable(s.title), st.Dim(Printable(Link(s.url))));
    }
    (void)Show(list);
  }
  return reply;
}

Result<void> AskCmd(const Context& ctx, const std::string& data,
                    const std::vector<std::string>& args) {
  FlagSet flags("ask", Err);
  std::string* model = flags.String(
      "model", "", "chat model (default: the first installed catalogue model)");
  bool* no_library =
      flags.Bool("no-library", false, "answer without searching the library");
  flags.ParseOrExit(args);
  std::string question(TrimSpace(Join(flags.Args(), " ")));
  if (question.empty()) {
    return Error(
        "usage: brindlemarsh ask [--model NAME] [--no-library] \"question\"");
  }
  BRM_ASSIGN_OR_RETURN(auto session, Session::Open(data));
  BRM_ASSIGN_OR_RETURN(std::string tag, session->PickModel(ctx, *model));
  bool use_library = !*no_library && !session->lib().Books().empty();
  Result<std::string> reply = session->Answer(
      ctx, Style::New(), tag, {{"user", question}}, use_library);
  if (!reply.ok()) return reply.error();
  return Ok();
}

}  // namespace brm::cli
