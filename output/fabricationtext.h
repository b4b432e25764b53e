#pragma once
// What a board's fabrication files gave, in the user's words: the values with their sources,
// each file's role, the warnings and the reasons an archive could not be read; and the box
// texts that "填入" types into the form.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <utility>

#include "fabrication/board.h"

namespace varnock {

// One value found: what it is, its text, and where it came from.
struct FabricationFinding {
    QString item;    // a box's label: "板面长/mm", "板层"…
    QString value;   // the text typed into the box, or what was found when it is not typed
    QString source;  // "file，rule"
    int control;     // the box it fills; 0 when it fills none
    std::optional<fab::Source> origin;  // the file and rule, for values read from the files
};

// The findings in the form's order: file name, file format, length, width, layers, outline,
// CNC length, slot length.
QList<FabricationFinding> FabricationFindings(const fab::BoardSummary& summary);

// Box texts to type into the form, in the order above: only the findings that fill a box.
QList<std::pair<int, QString>> FabricationFill(const fab::BoardSummary& summary);

QString RoleText(fab::FileRole role);
QString RuleText(fab::Rule rule);
// Names for JSON, in ASCII.
QStringView RoleId(fab::FileRole role);
QStringView RuleId(fab::Rule rule);

QString WarningText(const fab::Warning& warning);
QStringList WarningTexts(const fab::BoardSummary& summary);

// The ids of the picture's elements that a finding measured (none for the file's name and
// format): hovering or focusing the finding highlights them.
QStringList PictureElements(const FabricationFinding& finding);

// The picture of what was read (SVG, UTF-8), its text alternative listing the findings and
// warnings; empty when the summary keeps nothing to draw.
QByteArray FabricationPicture(const fab::BoardSummary& summary);

// Why files could not be read.
QString ProblemText(const fab::ReadProblem& problem);

// A length for a box: millimetres to two decimals, without trailing zeros.
QString FormatLength(double mm);

}  // namespace varnock
