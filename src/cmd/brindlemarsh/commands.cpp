/*
 * Maps each command name to the function that runs it, all behind one signature: the run's
 * context, the data folder and the arguments. Functions that already take all three are entered
 * directly, and the rest are wrapped in a lambda that passes on only what they use.
 */
#include "cmd/brindlemarsh/commands.h"

#include "cmd/brindlemarsh/ask.h"
#include "cmd/brindlemarsh/books.h"
#include "cmd/brindlemarsh/maps.h"
#include "cmd/brindlemarsh/models.h"
#include "cmd/brindlemarsh/serve.h"
#include "cmd/brindlemarsh/session.h"
#include "cmd/brindlemarsh/settings.h"

namespace brm::cli {

const std::map<std::string, CommandFn>& Commands() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // process ends, even while other static objects are being destroyed. A new command needs an
  // entry here to be found by name.
  static const auto* table = new std::map<std::string, CommandFn>{
      {"add", AddBooks},
      {"ask", AskCmd},
      {"chat", ChatCmd},
      {"fetch", FetchPack},
      {"index", BuildIndex},
      {"verify",
       [](const Context&, const std::string&,
          const std::vector<std::string>& args) { return Verify(args); }},
      {"info", [](const Context&, const std::string&,
                  const std::vector<std::string>& args) { return Info(args); }},
      {"maps", [](const Context&, const std::string& data,
                  const std::vector<std::string>&) { return MapsCmd(data); }},
      {"lan",
       [](const Context&, const std::string& data,
          const std::vector<std::string>& args) { return Lan(data, args); }},
      {"models", ModelsCmd},
      {"online", OnlineCmd},
      {"read", ReadCmd},
      {"search", SearchCmd},
      {"serve",
       [](const Context& ctx, const std::string& data,
          const std::vector<std::string>&) { return Serve(ctx, data); }},
      {"packs", [](const Context&, const std::string& data,
                   const std::vector<std::string>&) { return Packs(data); }},
      {"set-password",
       [](const Context& ctx, const std::string& data,
          const std::vector<std::string>&) { return SetPassword(ctx, data); }},
  };
  return *table;
}

}  // namespace brm::cli
