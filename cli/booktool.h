#pragma once
// varnock-book: the quotation book from the command line: list, show, reprint a sheet, mark a
// status, revise, export and import, and reprice under another price list.

#include <QIODevice>
#include <QStringList>

#include "cli/commandtable.h"

namespace varnock::cli {

// The tool's commands and options, as its usage, manual and completion show them.
CommandTool BookCommands();

// The whole tool: arguments (without the program name), standard streams; returns the exit
// status (0 done, 1 failed, 2 unusable options, 3 standard output not written).
int RunBook(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err);

}  // namespace varnock::cli
