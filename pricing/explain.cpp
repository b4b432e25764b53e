/*
 * Explains a price by running ComputeQuote on a copy of the board, then once more for every other
 * entry of each choice box, each time on a new copy with only that box changed. Price is the one
 * path for all these runs: it holds the record, trace and messages of one computation, so the
 * caller's board is never altered. Each alternative's difference is taken against the first run's
 * rounded total.
 */
#include "explain.h"

namespace varnock {

namespace {

struct Priced {
    bool finished;
    QuoteRecord record;
    QuoteTrace trace;
    QStringList messages;
};

Priced Price(const HeadlessForm& board, const PriceList& list) {
    // ComputeQuote writes the record back into the form it is given, so it works on a copy.
    HeadlessForm form = board;
    Priced priced{false, {}, {}, {}};
    MessageList sink;
    priced.finished =
        ComputeQuote(priced.record, form, sink, list, &priced.trace) == QuoteOutcome::Finished;
    priced.messages = sink.messages;
    return priced;
}

}  // namespace

Explanation Explain(const HeadlessForm& board, const PriceList& list) {
    Explanation explanation;
    const Priced own = Price(board, list);
    explanation.finished = own.finished;
    explanation.messages = own.messages;
    // A stopped quotation has no record, trace or choices: only its messages explain it.
    if (!own.finished) {
        return explanation;
    }
    explanation.record = own.record;
    explanation.trace = own.trace;
    for (const Box* box : ChoiceBoxes()) {
        ChoiceCost cost;
        cost.box = box;
        cost.current = board.controlText(box->control);
        // A rated box whose current text its rate does not know is priced at 0, and this flag
        // marks that.
        cost.unpriced = IsRatedBox(box->control) && !HasRate(box->control, cost.current, list);
        for (QStringView entry : list.Choices(box->control)) {
            if (entry == cost.current) {
                continue;
            }
            HeadlessForm other = board;
            other.setControlText(box->control, entry.toString());
            const Priced priced = Price(other, list);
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
