#pragma once
// The what-if and explanation answers as JSON: the board at other quantities and order types,
// what an exploration of quantities found, and what the price is made of. The command-line
// tool and the service give these same texts.

#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "pricing/explain.h"
#include "pricing/headlessform.h"
#include "pricing/whatif.h"
#include "quoting/quotation.h"

namespace varnock::quoting {

// A fresh form with `texts` set, in order.
HeadlessForm BoardForm(const BoxTexts& texts);

// The board at each of `quantities` under the three order types, as PriceQuantities prices
// it. When `cancel` is set while it works, it stops between quantities and returns nothing.
std::optional<std::vector<WhatIfCell>> PriceQuantitiesUnless(const HeadlessForm& board,
                                                             std::span<const double> quantities,
                                                             const PriceList& list,
                                                             const std::atomic<bool>* cancel);

// [{"quantity":…,"orderType":…,"state":…,"total":…,"unitPrice":…,"cheapest":…,"messages":[…]},…]
void AppendQuantitiesJson(std::string& out, std::span<const WhatIfCell> cells);

// {"orderType":…,"quantities":N,"findings":[{"kind":…,…,"text":…},…]}
void AppendExplorationJson(std::string& out, const Exploration& exploration, int maxQuantity);

// {"state":…,"messages":[…],"breakdown":[…],"choices":[…]} (the last two when finished).
void AppendExplanationJson(std::string& out, const Explanation& explanation,
                           const HeadlessForm& board);

}  // namespace varnock::quoting
