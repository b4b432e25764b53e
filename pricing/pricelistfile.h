#pragma once
// The price list as a file a shop edits by hand: TOML, with comments that give the units.
// Reading is all or nothing: a list with any fault is refused with where and what it is.

#include <QString>
#include <string>
#include <string_view>
#include <variant>

#include "pricelist.h"

namespace varnock {

// Why a list was refused: the file, the place in it (from 1) and what is wrong there.
struct PriceListProblem {
    QString source;
    int line = 1;
    int column = 1;
    QString what;

    // "价目表 <source> 第 <line> 行第 <column> 列：<what>"
    QString Message() const;
};

// Reads a list from its text; `source` names it in a refusal.
std::variant<PriceList, PriceListProblem> ParsePriceList(std::string_view text,
                                                         const QString& source);

// Reads a list file; a file that cannot be read is refused at its first line.
std::variant<PriceList, PriceListProblem> LoadPriceListFile(const QString& path);

// The list in the file format, with its comments; ParsePriceList gives the same list back.
std::string PriceListText(const PriceList& list);

// The largest price-list file read (a list is a few kilobytes).
inline constexpr qint64 kMaxPriceListBytes = 1 << 20;

}  // namespace varnock
