/*
 * Builds the program's help text from a table of command groups and keeps the one result for the
 * life of the process. Build walks the table in order, so the order of the entries is the order on
 * screen, and it puts the introduction before them and the data folder rules after. UsageText runs
 * Build on its first call and hands out the same string from then on. The table is only text: a
 * command listed here still has to be implemented elsewhere.
 */
#include <string>
#include <utility>
#include <vector>

#include "cmd/brindlemarsh/entry.h"
#include "config/dataroot.h"

namespace brm::cli {

namespace {

// One headed block of the help. Each command is paired with its description lines, already broken
// by hand, since Build does not wrap them. A command needs at least one line, because Build reads
// lines[0] without a check.
struct Group {
  const char* heading;
  std::vector<std::pair<const char*, std::vector<const char*>>> commands;
};

std::string Build() {
  const Group groups[] = {
      {"Use it in the terminal:",
       {{"ask \"question\"",
         {"Answer one question from the library, with sources.",
          "--model NAME picks a model; --no-library skips search."}},
        {"chat", {"Talk with Brindlemarsh in the terminal (/help inside)."}},
        {"search \"words\"",
         {"Search the library (--rerank sorts by meaning)."}},
        {"read \"Title\"", {"Read an article as plain text."}}}},
      {"Or in the browser:",
       {{"serve", {"Start the server (http://127.0.0.1:8740 by default)."}}}},
      {"Set up and maintain:",
       {{"packs", {"List the content packs in the catalogue."}},
        {"maps", {"List the regional maps in the catalogue."}},
        {"fetch <id>", {"Download a pack or a map and check its SHA-256."}},
        {"add FILE...",
         {"Add your own books (EPUB, PDF, TXT, Markdown, HTML;",
          "MOBI/AZW3 through Calibre) to the library.",
          "A .pmtiles file is added as an offline map; adding",
          "a file with the same name replaces (updates) it."}},
        {"index [--all | FILE]",
         {"Build the full-text index for one or every ZIM."}},
        {"info FILE", {"Print a ZIM file's header, for troubleshooting."}},
        {"verify FILE",
         {"Check a ZIM's internal MD5 and, if it is a catalogue",
          "pack, its SHA-256."}},
        {"models", {"List catalogue models and their state in Ollama."}},
        {"models pull <id>",
         {"Pull a catalogue model with Ollama and check its digest."}},
        {"models pin",
         {"Print installed digests, for updating catalog/models.json."}},
        {"set-password", {"Set the LAN-mode password."}},
        {"lan on [ADDR]",
         {"Serve on the local network (default 0.0.0.0:8740),",
          "with HTTPS and a login. Needs set-password first."}},
        {"lan off", {"Serve on this computer only (the default)."}},
        {"online on",
         {"Turn on optional online AI (off by default). Flags:",
          "--provider anthropic|protostar|openai|gemini|mistral,",
          "--model NAME, --base-url https://... (protostar only,",
          "and needed for it)."}},
        {"online off", {"Turn online AI off: no network use beyond today's."}},
        {"online status",
         {"Show the online AI settings and whether a key is stored."}},
        {"online set-key NAME",
         {"Store an API key (anthropic, protostar, openai, gemini",
          "or mistral), read from stdin without echo."}},
        {"version", {"Print the version."}}}},
  };
  std::string out =
      "Brindlemarsh: offline AI and knowledge that works with no network.\n\n"
      "Usage: brindlemarsh [--data DIR] <command> [arguments]\n\n";
  for (const Group& g : groups) {
    out += g.heading;
    out += "\n";
    for (const auto& [command, lines] : g.commands) {
      std::string column = command;
      // Descriptions start after 24 characters: two of indent and a column of 22. "chat" has 4
      // characters and gets 18 spaces. The test keeps the unsigned subtraction from wrapping
      // around for a longer name. A name needs to stay under 22 characters to keep a space before
      // its description.
      if (column.size() < 22) column.append(22 - column.size(), ' ');
      out += "  " + column + lines[0] + "\n";
      // Further lines are indented by the same 2 + 22 characters, so both numbers change together.
      for (size_t i = 1; i < lines.size(); ++i)
        out += std::string(24, ' ') + lines[i] + "\n";
    }
    out += "\n";
  }
  out +=
      "The data folder holds zim/, index/, maps/, tls/ and config.json. It is "
      "--data, else\n";
  out += "$BRINDLEMARSH_DATA, else " + config::DefaultData() + ".\n";
  return out;
}

}  // namespace

const std::string& UsageText() {
  // Built once, even when threads make the first call together, so the default data path shown is
  // the one found then. The string is never deleted, which keeps the returned reference valid
  // during static destruction too.
  static const std::string* text = new std::string(Build());
  return *text;
}

}  // namespace brm::cli
