/*
 * Runs the quote tool's three what-if modes: the board at a list of quantities, an exploration up
 * to a maximum quantity, and an explanation of its price. Each mode builds the board form from the
 * texts, prices it through the pricing layer, and renders JSON or text lines into one string.
 * Finish then writes that string in a single call and turns the outcome into the exit status.
 */
#include "whatifcli.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "output/explaintext.h"
#include "output/whatiftext.h"
#include "pricing/engine.h"
#include "pricing/explain.h"
#include "pricing/numbers.h"
#include "pricing/texts.h"
#include "pricing/whatif.h"
#include "quoting/jsonwriter.h"
#include "quoting/streams.h"
#include "quoting/whatifjson.h"

namespace varnock::cli {

using namespace quoting;

namespace {

HeadlessForm Board(const BoxTexts& texts) {
    return BoardForm(texts);
}

// A list item that is a whole number of boards and nothing else ("5x" is a typo here, not 5;
// boards are not split, so 0.5 is refused too), at least 1.
std::optional<double> BoardCount(const QString& item) {
    // The character check runs before ReadNumber, so an item with any other character, such as
    // "5x" or "five", is refused whatever ReadNumber would make of it.
    const QString trimmed = item.trimmed();
    for (QChar c : trimmed) {
        if (!c.isDigit() && c != u'.' && c != u'e' && c != u'E' && c != u'+' && c != u'-') {
            return std::nullopt;
        }
    }
    const auto value = ReadNumber(trimmed);
    // "!(*value >= 1)" also refuses NaN, and the floor test refuses fractions: "0.5" and "2.5"
    // fail, while "1e2" passes as 100.
    if (!value || !(*value >= 1) || !std::isfinite(*value) || std::floor(*value) != *value) {
        return std::nullopt;
    }
    return value;
}

bool AnyFinished(const std::vector<WhatIfCell>& cells) {
    for (const WhatIfCell& cell : cells) {
        if (cell.finished) {
            return true;
        }
    }
    return false;
}

// A failed write wins over every pricing outcome. Otherwise the status is kFinished when any cell
// finished and kStopped when none did.
int Finish(QIODevice& out, QIODevice& err, const std::string& text, bool anyFinished) {
    if (!WriteOutput(out, err, text)) {
        return kStreamFailed;
    }
    return anyFinished ? kFinished : kStopped;
}

}  // namespace

int RunQuantities(const BoxTexts& texts, const QString& counts, const PriceList& prices, bool json,
                  QIODevice& out, QIODevice& err) {
    std::vector<double> quantities;
    // The first bad item ends the run before anything is priced. The message quotes the whole
    // list, not just that item.
    for (const QString& item : counts.split(u',')) {
        const auto value = BoardCount(item);
        if (!value) {
            err.write(Concat(u"--quantities wants whole numbers of boards (1 or more) separated "
                             u"by commas, not ",
                             counts, u'\n')
                          .toUtf8());
            return kUnusable;
        }
        quantities.push_back(*value);
    }
    const std::vector<WhatIfCell> cells = PriceQuantities(Board(texts), quantities, prices);
    std::string text;
    if (json) {
        AppendQuantitiesJson(text, cells);
        text += '\n';
    } else {
        for (const QString& line : QuantityTable(cells)) {
            text += Concat(line, u'\n').toStdString();
        }
    }
    return Finish(out, err, text, AnyFinished(cells));
}

int RunExplore(const BoxTexts& texts, int maxQuantity, const PriceList& prices, bool json,
               QIODevice& out, QIODevice& err) {
    const Exploration exploration = Explore(Board(texts), maxQuantity, prices);
    std::string text;
    if (json) {
        AppendExplorationJson(text, exploration, maxQuantity);
        text += '\n';
    } else {
        for (const Finding& f : exploration.findings) {
            text += Concat(FindingText(f, exploration.ownType), u'\n').toStdString();
        }
    }
    return Finish(out, err, text, AnyFinished(exploration.cells));
}

int RunExplain(const BoxTexts& texts, const PriceList& prices, bool json, QIODevice& out,
               QIODevice& err) {
    // The board is kept in a variable because the explanation, its JSON and its text lines all
    // need it.
    const HeadlessForm board = Board(texts);
    const Explanation explanation = Explain(board, prices);
    std::string text;
    if (json) {
        AppendExplanationJson(text, explanation, board);
        text += '\n';
    } else if (explanation.finished) {
        for (const QString& line : ExplanationLines(explanation, board)) {
            text += Concat(line, u'\n').toStdString();
        }
    } else {
        for (const QString& message : explanation.messages) {
            err.write(Concat(message, u'\n').toUtf8());
        }
    }
    return Finish(out, err, text, explanation.finished);
}

}  // namespace varnock::cli
