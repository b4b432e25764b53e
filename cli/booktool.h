#pragma once
// varnock-book: the quotation book from the command line: list, show, reprint a sheet, mark a
// status, revise, export and import, and reprice under another price list.

#include <QIODevice>
#include <QStringList>

namespace varnock::cli {

// The whole tool: arguments (without the program name), standard streams; returns the exit
// status (0 done, 1 failed, 2 unusable options, 3 standard output not written).
int RunBook(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err);

}  // namespace varnock::cli
