/*
 * Turns priced what-if cells, quantity explorations and price explanations into JSON text, and
 * prices a board over several quantities with a way to stop between them. BoardForm builds the
 * form that PriceQuantitiesUnless and the explanation pricing read. The Append functions then
 * write objects by hand: numbers go through FormatNumber and strings through AppendJsonString, and
 * they only append to `out`, never clear it. Members that only mean something for a finished price
 * (total, unit price, breakdown, choices) are written only when the state is finished.
 */
#include "whatifjson.h"

#include "output/explaintext.h"
#include "output/whatiftext.h"
#include "pricing/numbers.h"
#include "pricing/texts.h"
#include "quoting/jsonwriter.h"

namespace varnock::quoting {

namespace {

// The state a quotation reports: finished, or started and stopped.
QStringView StateText(bool finished) {
    // The same two texts name the state of a cell, an explanation and an alternative, so all three
    // read alike in the JSON.
    return finished ? text::kStateFinished : text::kStateStarted;
}

// Writes the text FormatNumber gives, unquoted, so the value stands in the JSON as a number.
void AppendNumber(std::string& out, double value) {
    out += FormatNumber(value).toStdString();
}

// An unfinished cell has no total or unitPrice members at all rather than zeros, so a reader must
// test state first; cheapest and messages are written in both states.
void AppendCellJson(std::string& out, const WhatIfCell& cell) {
    out += "{\"quantity\":";
    AppendNumber(out, cell.quantity);
    out += ",\"orderType\":";
    AppendJsonString(out, cell.orderType);
    out += ",\"state\":";
    AppendJsonString(out, StateText(cell.finished));
    if (cell.finished) {
        out += ",\"total\":";
        AppendNumber(out, cell.total);
        out += ",\"unitPrice\":";
        AppendNumber(out, cell.unitPrice);
    }
    out += ",\"cheapest\":";
    out += cell.cheapest ? "true" : "false";
    out += ",\"messages\":";
    AppendJsonStrings(out, cell.messages);
    out += '}';
}

// Maps each finding kind to its JSON name; a value outside the three enumerators gives an empty
// name.
const char* KindName(Finding::Kind kind) {
    switch (kind) {
        case Finding::Kind::Plateau:
            return "plateau";
        case Finding::Kind::Cliff:
            return "cliff";
        case Finding::Kind::CheaperType:
            return "cheaperOrderType";
    }
    return "";
}

}  // namespace

// Starts from a default-constructed form and applies the texts one by one, in the order they come.
HeadlessForm BoardForm(const BoxTexts& texts) {
    HeadlessForm form;
    for (const auto& [control, text] : texts) {
        form.setControlText(control, text);
    }
    return form;
}

std::optional<std::vector<WhatIfCell>> PriceQuantitiesUnless(const HeadlessForm& board,
                                                             std::span<const double> quantities,
                                                             const PriceList& list,
                                                             const std::atomic<bool>* cancel) {
    // Without a cancel flag, all quantities go to PriceQuantities in one call.
    if (!cancel) {
        return PriceQuantities(board, quantities, list);
    }
    // The cheapest of a quantity is found among its own cells, so a quantity at a time prices
    // the same cells.
    std::vector<WhatIfCell> cells;
    // The flag is read before each quantity, so a cancel set while one quantity is being priced
    // takes effect only once that quantity is done. Relaxed order is enough because only the
    // flag's own value is read.
    for (const double quantity : quantities) {
        if (cancel->load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        // Each quantity is priced as a one-element span over the loop variable, and its cells are
        // moved onto the end, so quantities keep their input order.
        std::vector<WhatIfCell> more = PriceQuantities(board, std::span(&quantity, 1), list);
        cells.insert(cells.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
    }
    return cells;
}

// An empty span gives "[]"; otherwise the cells are written comma-separated in their given order.
void AppendQuantitiesJson(std::string& out, std::span<const WhatIfCell> cells) {
    out += '[';
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) {
            out += ',';
        }
        AppendCellJson(out, cells[i]);
    }
    out += ']';
}

// `maxQuantity` becomes the "quantities" member as a whole number via std::to_string, not through
// FormatNumber.
void AppendExplorationJson(std::string& out, const Exploration& exploration, int maxQuantity) {
    out += "{\"orderType\":";
    AppendJsonString(out, exploration.ownType);
    out += ",\"quantities\":";
    out += std::to_string(maxQuantity);
    out += ",\"findings\":[";
    bool first = true;
    for (const Finding& f : exploration.findings) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += "{\"kind\":\"";
        out += KindName(f.kind);
        out += "\",\"orderType\":";
        AppendJsonString(out, f.orderType);
        out += ",\"from\":";
        AppendNumber(out, f.from);
        out += ",\"to\":";
        AppendNumber(out, f.to);
        out += ",\"total\":";
        AppendNumber(out, f.total);
        // otherTotal is named by kind. For a cliff it is written as totalBefore; for a cheaper
        // order type it is written as ownTotal. A plateau has no second total.
        if (f.kind != Finding::Kind::Plateau) {
            out += f.kind == Finding::Kind::Cliff ? ",\"totalBefore\":" : ",\"ownTotal\":";
            AppendNumber(out, f.otherTotal);
        }
        out += ",\"text\":";
        // text is the sentence FindingText builds for the finding, relative to the exploration's
        // own order type.
        AppendJsonString(out, FindingText(f, exploration.ownType));
        out += '}';
    }
    out += "]}";
}

void AppendExplanationJson(std::string& out, const Explanation& explanation,
                           const HeadlessForm& board) {
    out += "{\"state\":";
    AppendJsonString(out, StateText(explanation.finished));
    out += ",\"messages\":";
    AppendJsonStrings(out, explanation.messages);
    // An unfinished explanation is only its state and messages; breakdown and choices are left out
    // entirely.
    if (explanation.finished) {
        out += ",\"breakdown\":[";
        bool first = true;
        // The breakdown lines are computed here from the explanation and the board, at the moment
        // the JSON is written.
        for (const BreakdownLine& line : Breakdown(explanation, board)) {
            out += first ? "{\"label\":" : ",{\"label\":";
            first = false;
            AppendJsonString(out, line.label);
            out += ",\"amount\":";
            AppendNumber(out, line.amount);
            out += ",\"unit\":";
            AppendJsonString(out, line.unit);
            out += '}';
        }
        out += "],\"choices\":[";
        first = true;
        for (const ChoiceCost& choice : explanation.choices) {
            out += first ? "{\"box\":" : ",{\"box\":";
            first = false;
            // choice.box is dereferenced for its key and label, so every choice must point at a
            // box.
            AppendJsonString(out, choice.box->key);
            out += ",\"label\":";
            AppendJsonString(out, choice.box->label);
            out += ",\"current\":";
            AppendJsonString(out, choice.current);
            out += ",\"unpriced\":";
            out += choice.unpriced ? "true" : "false";
            out += ",\"alternatives\":[";
            for (size_t i = 0; i < choice.alternatives.size(); ++i) {
                const Alternative& a = choice.alternatives[i];
                out += i ? ",{\"entry\":" : "{\"entry\":";
                AppendJsonString(out, a.entry);
                out += ",\"state\":";
                AppendJsonString(out, StateText(a.finished));
                if (a.finished) {
                    out += ",\"total\":";
                    AppendNumber(out, a.total);
                    out += ",\"difference\":";
                    // The difference is rounded half up to two places, so for example 3.456 is
                    // written as 3.46. If RoundHalfUp gives no value, the unrounded difference is
                    // written instead.
                    AppendNumber(out, RoundHalfUp(a.difference, 2).value_or(a.difference));
                } else {
                    out += ",\"reason\":";
                    AppendJsonString(out, a.reason);
                }
                out += ",\"text\":";
                AppendJsonString(out, AlternativeText(choice, a));
                out += '}';
            }
            out += "]}";
        }
        out += ']';
    }
    out += '}';
}

}  // namespace varnock::quoting
