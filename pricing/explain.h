#pragma once
// Why this price: the figures of one finished quotation as the engine formed them, and what
// the total would be if one choice box held another entry of its list. Every figure is a full
// computation by ComputeQuote.

#include <QString>
#include <QStringList>
#include <vector>

#include "boxes.h"
#include "engine.h"
#include "headlessform.h"

namespace varnock {

// The board priced with one choice box holding another entry.
struct Alternative {
    QStringView entry;
    bool finished = false;
    double total = 0;       // when finished
    double difference = 0;  // total minus the quotation's total, when finished
    QString reason;         // why it stopped, when it did
};

struct ChoiceCost {
    const Box* box = nullptr;
    QString current;
    bool unpriced = false;  // a rated box holds a text its rate does not know: priced at 0
    std::vector<Alternative> alternatives;  // every other entry of the list, in list order
};

struct Explanation {
    bool finished = false;
    QStringList messages;  // what the computation said; when it stopped, the last is why
    QuoteRecord record;    // the finished quotation's values, rounded as shown
    QuoteTrace trace;
    std::vector<ChoiceCost> choices;  // the twelve choice boxes, in list order
};

// The entries tried are the list's; the entries' views point into `list`.
Explanation Explain(const HeadlessForm& board, const PriceList& list = BuiltInPriceList());

}  // namespace varnock
