// Reading what the user types without showing it: passwords and API keys.
//
// ReadHiddenLine turns the console's echo off, reads one line and turns the
// echo back on before it returns, on every road out: the end of the line,
// the end of input, a read error, and an interrupt (Ctrl-C) or termination
// request, which end ctx and abort the read at once. Line editing (erase,
// kill) stays with the terminal. For one thread at a time: the console is
// the process's one standard input.
#ifndef BRM_CMD_BRINDLEMARSH_CONSOLE_H_
#define BRM_CMD_BRINDLEMARSH_CONSOLE_H_

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace brm::cli {

// True iff standard input is a console.
bool StdinIsConsole();

// One line from the console (standard input) without echo, without its
// line ending. An interrupt gives ctx's cause ("interrupt"); the end of
// input before anything was typed gives "EOF".
Result<std::string> ReadHiddenLine(const Context& ctx);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_CONSOLE_H_
