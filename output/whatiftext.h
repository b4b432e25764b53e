#pragma once
// The what-if results in words: findings as Chinese sentences, cells as a plain-text table.

#include <QString>
#include <QStringList>
#include <vector>

#include <QByteArray>

#include "pricing/whatif.h"

namespace varnock {

// One finding as a sentence, e.g. "样板：59 pcs 总额 187.88 ￥，60 pcs 反而只要 180 ￥".
// `ownType` is the board's own order type (for cheaper-type findings).
QString FindingText(const Finding& finding, QStringView ownType);

// A cell's short text for a table: "200 ￥ (4 ￥/pcs)", with " *" when cheapest, or the reason
// it stopped.
QString CellText(const WhatIfCell& cell);

// The cells of PriceQuantities as a plain-text table: a heading line, then one line per
// quantity with each order type's total and unit price; the cheapest total of a row is marked
// "*", a stopped cell shows a note number and the notes follow the table.
QStringList QuantityTable(const std::vector<WhatIfCell>& cells);

// The cells as CSV for spreadsheet programs: UTF-8 with a byte-order mark, CR LF line ends; one
// row per quantity with each order type's total and unit price (a stopped cell gives its reason
// in place of the total), and the cheapest order types of the row.
QByteArray QuantityCsv(const std::vector<WhatIfCell>& cells);

}  // namespace varnock
