// What the terminal commands print: text from books, archives and files is
// stripped of control characters first, so a title cannot send escape
// sequences to the user's terminal or reorder what it shows. Errors, which
// name files, show such characters escaped instead (EscapeControls of
// base/strings.h), so the name they give is the file's own.
#ifndef BRM_CMD_BRINDLEMARSH_TERM_H_
#define BRM_CMD_BRINDLEMARSH_TERM_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace brm::cli {

// s without C0 and C1 control characters, DEL and the bidirectional
// controls (utf8::IsBidiControl); with keep_lines, line feeds and tabs stay.
// Invalid UTF-8 becomes U+FFFD.
std::string Printable(std::string_view s, bool keep_lines = false);

// Writes s to standard output as it is (the command's own text).
void Out(std::string_view s);
// Writes s to standard error at once, after what standard output holds, so
// the two keep their order on a terminal.
void Err(std::string_view s);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_TERM_H_
