#include "explain.h"

#include "controls.h"

namespace varnock {

namespace {

struct Priced {
    bool finished;
    QuoteRecord record;
    QuoteTrace trace;
    QStringList messages;
};

Priced Price(const HeadlessForm& board) {
    HeadlessForm form = board;
    Priced priced{false, {}, {}, {}};
    MessageList sink;
    priced.finished =
        ComputeQuote(priced.record, form, sink, &priced.trace) == QuoteOutcome::Finished;
    priced.messages = sink.messages;
    return priced;
}

}  // namespace

bool IsRatedBox(int control) {
    return control == ctl::Layers || control == ctl::Finish || control == ctl::SilkLayers ||
           control == ctl::Line || control == ctl::Hole;
}

Explanation Explain(const HeadlessForm& board) {
    Explanation explanation;
    const Priced own = Price(board);
    explanation.finished = own.finished;
    explanation.messages = own.messages;
    if (!own.finished) {
        return explanation;
    }
    explanation.record = own.record;
    explanation.trace = own.trace;
    for (const Box* box : ChoiceBoxes()) {
        ChoiceCost cost;
        cost.box = box;
        cost.current = board.controlText(box->control);
        cost.unpriced = IsRatedBox(box->control) && !HasRate(box->control, cost.current);
        for (QStringView entry : box->entries) {
            if (entry == cost.current) {
                continue;
            }
            HeadlessForm other = board;
            other.setControlText(box->control, entry.toString());
            const Priced priced = Price(other);
            Alternative alternative;
            alternative.entry = entry;
            alternative.finished = priced.finished;
            if (priced.finished) {
                alternative.total = priced.record.m_total;
                alternative.difference = priced.record.m_total - own.record.m_total;
            } else if (!priced.messages.isEmpty()) {
                alternative.reason = priced.messages.back();
            }
            cost.alternatives.push_back(alternative);
        }
        explanation.choices.push_back(std::move(cost));
    }
    return explanation;
}

}  // namespace varnock
