#pragma once
// A text typed by someone else (a customer's name, a file name) as the screen may show it.

#include <QString>

namespace varnock {

// Every control character (a tab and a line break included, which would forge columns, rows
// and a terminal's colours) as \xNN; every other character as it is.
QString Shown(const QString& text);

}  // namespace varnock
