/*
 * Shows how one board's quotation changes with quantity and order type. Each figure comes from
 * running ComputeQuote on a copy of the board's texts, with only the quantity and the order type
 * replaced. PriceQuantities builds a quantity-major grid: for each quantity, one cell per order
 * type. It marks the cheapest finished cells of each quantity. ExploreCells then scans that grid
 * for plateaus, cliffs and runs where another order type beats the board's own. Explore chains
 * QuantitiesUpTo, PriceQuantities and ExploreCells.
 */
#include "whatif.h"

#include <algorithm>

#include "controls.h"
#include "engine.h"
#include "numbers.h"
#include "ordertypes.h"
#include "texts.h"

namespace varnock {

namespace {

// Ties are all marked: totals 120, 90 and 90 mark the two 90 cells. Unfinished cells are never
// marked, and a row with no finished cell marks none.
void MarkCheapest(std::span<WhatIfCell> row) {
    const WhatIfCell* best = nullptr;
    for (const WhatIfCell& cell : row) {
        if (cell.finished && (!best || cell.total < best->total)) {
            best = &cell;
        }
    }
    for (WhatIfCell& cell : row) {
        cell.cheapest = best && cell.finished && cell.total == best->total;
    }
}

}  // namespace

std::span<const QStringView> OrderTypes() {
    return kOrderTypes;
}

WhatIfCell PriceCell(const HeadlessForm& board, double quantity, QStringView orderType,
                     const PriceList& list) {
    // The copy leaves the caller's board untouched, so every cell starts from the same texts.
    HeadlessForm form = board;
    form.setControlText(ctl::Quantity, FormatNumber(quantity));
    form.setControlText(ctl::OrderType, orderType.toString());
    QuoteRecord record;
    MessageList sink;
    // An unfinished cell keeps total and unitPrice at 0, so readers must check finished first.
    WhatIfCell cell;
    cell.quantity = quantity;
    cell.orderType = orderType;
    cell.finished = ComputeQuote(record, form, sink, list) == QuoteOutcome::Finished;
    if (cell.finished) {
        cell.total = record.m_total;
        cell.unitPrice = record.m_unitPrice;
    }
    cell.messages = sink.messages;
    return cell;
}

std::vector<WhatIfCell> PriceQuantities(const HeadlessForm& board,
                                        std::span<const double> quantities, const PriceList& list) {
    std::vector<WhatIfCell> cells;
    cells.reserve(quantities.size() * std::size(kOrderTypes));
    for (double quantity : quantities) {
        const size_t rowStart = cells.size();
        for (QStringView type : kOrderTypes) {
            cells.push_back(PriceCell(board, quantity, type, list));
        }
        // The subspan starts where this quantity's cells begin, so only its own cells compete for
        // cheapest.
        MarkCheapest(std::span(cells).subspan(rowStart));
    }
    return cells;
}

// A maxQuantity of zero or less gives an empty list.
std::vector<double> QuantitiesUpTo(int maxQuantity) {
    std::vector<double> quantities;
    for (int q = 1; q <= maxQuantity; ++q) {
        quantities.push_back(q);
    }
    return quantities;
}

Exploration Explore(const HeadlessForm& board, int maxQuantity, const PriceList& list) {
    return ExploreCells(board, maxQuantity,
                        PriceQuantities(board, QuantitiesUpTo(maxQuantity), list));
}

Exploration ExploreCells(const HeadlessForm& board, int maxQuantity,
                         std::vector<WhatIfCell> cells) {
    Exploration result;
    // Only an exact match with one of the order types sets ownType; otherwise the cheaper-type
    // scan below is skipped.
    const QString own = board.controlText(ctl::OrderType);
    for (QStringView type : kOrderTypes) {
        if (own == type) {
            result.ownType = type;
        }
    }
    result.cells = std::move(cells);
    const size_t types = std::size(kOrderTypes);
    // Relies on the quantity-major layout with quantities counting from 1. With three types,
    // quantity 3 under type 1 is index (3-1)*3+1 = 7.
    const auto cell = [&](size_t q, size_t t) -> const WhatIfCell& {
        return result.cells[(q - 1) * types + t];
    };
    const size_t n = size_t(maxQuantity);

    for (size_t t = 0; t < types; ++t) {
        // The plateau: from 1 up, the same total.
        if (n >= 2 && cell(1, t).finished) {
            size_t last = 1;
            while (last < n && cell(last + 1, t).finished &&
                   cell(last + 1, t).total == cell(1, t).total) {
                ++last;
            }
            if (last > 1) {
                result.findings.push_back(
                    {Finding::Kind::Plateau, kOrderTypes[t], 1, double(last), cell(1, t).total, 0});
            }
        }
        // Cliffs: one more board, a lower total.
        for (size_t q = 2; q <= n; ++q) {
            // A cliff is only reported between two neighbouring finished quantities.
            if (cell(q - 1, t).finished && cell(q, t).finished &&
                cell(q, t).total < cell(q - 1, t).total) {
                result.findings.push_back({Finding::Kind::Cliff, kOrderTypes[t], double(q - 1),
                                           double(q), cell(q, t).total, cell(q - 1, t).total});
            }
        }
    }

    // Runs where another order type costs less than the board's own.
    if (!result.ownType.isEmpty()) {
        const size_t own_t =
            size_t(std::find(std::begin(kOrderTypes), std::end(kOrderTypes), result.ownType) -
                   std::begin(kOrderTypes));
        for (size_t t = 0; t < types; ++t) {
            if (t == own_t) {
                continue;
            }
            const auto cheaper = [&](size_t q) {
                return cell(q, t).finished && cell(q, own_t).finished &&
                       cell(q, t).total < cell(q, own_t).total;
            };
            // Each run of consecutive cheaper quantities becomes one finding, carrying the totals
            // at its first quantity. The scan resumes after the run's end, so runs never overlap.
            // If the type is cheaper at 5 through 8, one finding covers 5 to 8.
            for (size_t q = 1; q <= n;) {
                if (!cheaper(q)) {
                    ++q;
                    continue;
                }
                size_t end = q;
                while (end < n && cheaper(end + 1)) {
                    ++end;
                }
                result.findings.push_back({Finding::Kind::CheaperType, kOrderTypes[t], double(q),
                                           double(end), cell(q, t).total, cell(q, own_t).total});
                q = end + 1;
            }
        }
    }
    return result;
}

}  // namespace varnock
