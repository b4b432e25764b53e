#pragma once
// varnock-quote --quantities and --explore: the board at other quantities and order types.

#include <QIODevice>
#include <QString>

#include "quoting/quotation.h"

namespace varnock::cli {

using quoting::BoxTexts;

// Prices the board (fresh-window texts with `texts` set) at each quantity of `list` (numbers
// separated by commas) under the three order types, and prints the table, or the cells as a
// JSON array. Returns the exit status.
int RunQuantities(const BoxTexts& texts, const QString& counts, const PriceList& prices, bool json,
                  QIODevice& out, QIODevice& err);

// Explores quantities 1…`maxQuantity` and prints the findings, one line each, or as JSON.
int RunExplore(const BoxTexts& texts, int maxQuantity, const PriceList& prices, bool json,
               QIODevice& out, QIODevice& err);

// Explains the board's price: the breakdown and what each other choice would cost, one line
// each, or as JSON. A board whose quotation stops prints its messages (exit status 1).
int RunExplain(const BoxTexts& texts, const PriceList& prices, bool json, QIODevice& out,
               QIODevice& err);

}  // namespace varnock::cli
