#pragma once
// --gerber: the board's fabrication files fill the fields before the field options do.

#include <QString>
#include <string>
#include <variant>

#include "fabrication/board.h"

namespace varnock::quoting {

// Reads the archive, folder or file at `path`; the message of a problem when it cannot give
// a summary.
std::variant<fab::BoardSummary, QString> ScanGerber(const QString& path);

// Appends the summary as a JSON object: the box texts it fills (by JSON key), the file and
// rule of each, the layer count, each file's role and the warnings.
void AppendFabricationJson(std::string& out, const fab::BoardSummary& summary);

// Appends `"picture":{…}` (no leading comma): the picture of what was read as SVG text
// ("svg"), and for each finding that measured something its box key and the ids of the
// picture's elements it measured ("findings": [{"key","item","elements"}]), so that a page can
// outline them when the finding is hovered or focused. Appends nothing when the summary keeps
// nothing to draw; returns whether it appended.
bool AppendFabricationPicture(std::string& out, const fab::BoardSummary& summary);

// The summary as lines for standard error: each value with its source, then the warnings.
QString FabricationReport(const fab::BoardSummary& summary);

}  // namespace varnock::quoting
