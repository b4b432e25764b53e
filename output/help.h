#pragma once

#include <QString>

namespace varnock {

// The text the help button shows: 25 lines joined by line feeds.
QString HelpText();

}  // namespace varnock
