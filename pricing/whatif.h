#pragma once
// What the order would cost otherwise: one board priced at other quantities and under each
// order type, and what those prices show (a plateau, a price cliff, a cheaper order type).
// Every figure is a full computation, ComputeQuote on a copy of the board's texts.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <span>
#include <vector>

#include "headlessform.h"
#include "pricelist.h"

namespace varnock {

// The three order types, in list order.
std::span<const QStringView> OrderTypes();

// One board at one quantity under one order type.
struct WhatIfCell {
    double quantity = 0;
    QStringView orderType;
    bool finished = false;
    double total = 0;       // the rounded total, when finished
    double unitPrice = 0;   // the rounded price per board, when finished
    QStringList messages;   // what the computation said; when it stopped, the last one is why
    bool cheapest = false;  // the lowest finished total of its quantity
};

// The board's texts at `quantity` under `orderType`, priced.
WhatIfCell PriceCell(const HeadlessForm& board, double quantity, QStringView orderType,
                     const PriceList& list = BuiltInPriceList());

// The board at each quantity under each of the three order types: quantities in the given
// order, order types in list order within each.
std::vector<WhatIfCell> PriceQuantities(const HeadlessForm& board,
                                        std::span<const double> quantities,
                                        const PriceList& list = BuiltInPriceList());

struct Finding {
    enum class Kind {
        Plateau,      // quantities `from`…`to` cost the same total `total`
        Cliff,        // `to` costs `total`, less than `otherTotal` for `from` (= to - 1)
        CheaperType,  // from `from` to `to`, `orderType` costs less than the board's own type;
                      // at `from`: `total` against `otherTotal`
    };
    Kind kind;
    QStringView orderType;
    double from = 0;
    double to = 0;
    double total = 0;
    double otherTotal = 0;
};

// Prices quantities 1…`maxQuantity` under each order type and reports what the totals show:
// for each order type its plateau from 1 and its cliffs, and for each other order type the
// runs of quantities where it costs less than the board's own.
struct Exploration {
    QStringView ownType;            // the board's order type ("" when it has none of the three)
    std::vector<WhatIfCell> cells;  // quantity-major, as PriceQuantities
    std::vector<Finding> findings;
};
Exploration Explore(const HeadlessForm& board, int maxQuantity = 1000,
                    const PriceList& list = BuiltInPriceList());

// The quantities 1…`maxQuantity`.
std::vector<double> QuantitiesUpTo(int maxQuantity);
// What the cells of quantities 1…`maxQuantity` show, priced already (by PriceQuantities of
// QuantitiesUpTo), for a caller that prices them a part at a time.
Exploration ExploreCells(const HeadlessForm& board, int maxQuantity, std::vector<WhatIfCell> cells);

}  // namespace varnock
