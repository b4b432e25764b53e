#pragma once
// Rules a price list keeps before it is taken (by the window, varnock-quote and varnock-serve
// alike), beyond those of its file: its counts are whole numbers in a sane range, and a test
// board prices under it for every layer text it lists. And the TOML reader's reasons, said in
// Chinese.

#include <QString>
#include <optional>
#include <variant>

#include "pricing/pricelist.h"
#include "pricing/pricelistfile.h"

namespace varnock {

// The films per layer count and the boards a sample's minimum covers.
inline constexpr double kMaxFilms = 100;
inline constexpr double kMaxSampleBoards = 100000;

// The first count that is not a whole number in its range, said as the user is shown it.
std::optional<QString> CountProblem(const PriceList& list);

// The first test board (a sample of 10 pcs, 100 × 100 mm, of each layer text the list prices
// or offers in its choice list) that does not price under `list`, with the engine's reason.
std::optional<QString> TestBoardProblem(const PriceList& list);

// Either of the above.
std::optional<QString> UsabilityProblem(const PriceList& list);

// The refusal with the TOML reader's English reason said in Chinese first (the English kept
// after it, in parentheses).
QString ChineseMessage(const PriceListProblem& problem);

// A list file read and checked as above: the list, or the refusal in Chinese naming the file
// ("价目表 <path> …").
std::variant<PriceList, QString> LoadUsablePriceList(const QString& path);

}  // namespace varnock
