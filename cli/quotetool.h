#pragma once
// varnock-quote: one board from options, or many boards as JSON Lines, priced by the same
// exchange, engine and composer as the window.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cli/commandtable.h"
#include "fabrication/board.h"
#include "pricing/headlessform.h"
#include "quoting/quotation.h"

namespace varnock::cli {

// The quoting core is the tool's own vocabulary.
using namespace quoting;

// A --now text, YYYY-MM-DDTHH:MM:SS in local time, or what is wrong with it.
std::variant<QDateTime, QString> ReadLocalTime(QStringView text);

// The tool's options and modes, as its help, manual and completion show them.
CommandTool QuoteCommands();

// The whole tool: arguments (without the program name), standard streams; returns the exit
// status.
int Run(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err);

}  // namespace varnock::cli
