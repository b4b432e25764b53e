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

namespace varnock::cli {

using namespace quoting;

namespace {

HeadlessForm Board(const BoxTexts& texts) {
    HeadlessForm form;
    for (const auto& [control, text] : texts) {
        form.setControlText(control, text);
    }
    return form;
}

// The state a quotation reports: finished, or started and stopped.
QStringView StateText(bool finished) {
    return finished ? text::kStateFinished : text::kStateStarted;
}

void AppendNumber(std::string& out, double value) {
    out += FormatNumber(value).toStdString();
}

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

// A list item that is a whole number of boards and nothing else ("5x" is a typo here, not 5;
// boards are not split, so 0.5 is refused too), at least 1.
std::optional<double> BoardCount(const QString& item) {
    const QString trimmed = item.trimmed();
    for (QChar c : trimmed) {
        if (!c.isDigit() && c != u'.' && c != u'e' && c != u'E' && c != u'+' && c != u'-') {
            return std::nullopt;
        }
    }
    const auto value = ReadNumber(trimmed);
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
        text += '[';
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i) {
                text += ',';
            }
            AppendCellJson(text, cells[i]);
        }
        text += "]\n";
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
        text += "{\"orderType\":";
        AppendJsonString(text, exploration.ownType);
        text += ",\"quantities\":";
        text += std::to_string(maxQuantity);
        text += ",\"findings\":[";
        bool first = true;
        for (const Finding& f : exploration.findings) {
            if (!first) {
                text += ',';
            }
            first = false;
            text += "{\"kind\":\"";
            text += KindName(f.kind);
            text += "\",\"orderType\":";
            AppendJsonString(text, f.orderType);
            text += ",\"from\":";
            AppendNumber(text, f.from);
            text += ",\"to\":";
            AppendNumber(text, f.to);
            text += ",\"total\":";
            AppendNumber(text, f.total);
            if (f.kind != Finding::Kind::Plateau) {
                text += f.kind == Finding::Kind::Cliff ? ",\"totalBefore\":" : ",\"ownTotal\":";
                AppendNumber(text, f.otherTotal);
            }
            text += ",\"text\":";
            AppendJsonString(text, FindingText(f, exploration.ownType));
            text += '}';
        }
        text += "]}\n";
    } else {
        for (const Finding& f : exploration.findings) {
            text += Concat(FindingText(f, exploration.ownType), u'\n').toStdString();
        }
    }
    return Finish(out, err, text, AnyFinished(exploration.cells));
}

int RunExplain(const BoxTexts& texts, const PriceList& prices, bool json, QIODevice& out,
               QIODevice& err) {
    const HeadlessForm board = Board(texts);
    const Explanation explanation = Explain(board, prices);
    std::string text;
    if (json) {
        text += "{\"state\":";
        AppendJsonString(text, StateText(explanation.finished));
        text += ",\"messages\":";
        AppendJsonStrings(text, explanation.messages);
        if (explanation.finished) {
            text += ",\"breakdown\":[";
            bool first = true;
            for (const BreakdownLine& line : Breakdown(explanation, board)) {
                text += first ? "{\"label\":" : ",{\"label\":";
                first = false;
                AppendJsonString(text, line.label);
                text += ",\"amount\":";
                AppendNumber(text, line.amount);
                text += ",\"unit\":";
                AppendJsonString(text, line.unit);
                text += '}';
            }
            text += "],\"choices\":[";
            first = true;
            for (const ChoiceCost& choice : explanation.choices) {
                text += first ? "{\"box\":" : ",{\"box\":";
                first = false;
                AppendJsonString(text, choice.box->key);
                text += ",\"label\":";
                AppendJsonString(text, choice.box->label);
                text += ",\"current\":";
                AppendJsonString(text, choice.current);
                text += ",\"unpriced\":";
                text += choice.unpriced ? "true" : "false";
                text += ",\"alternatives\":[";
                for (size_t i = 0; i < choice.alternatives.size(); ++i) {
                    const Alternative& a = choice.alternatives[i];
                    text += i ? ",{\"entry\":" : "{\"entry\":";
                    AppendJsonString(text, a.entry);
                    text += ",\"state\":";
                    AppendJsonString(text, StateText(a.finished));
                    if (a.finished) {
                        text += ",\"total\":";
                        AppendNumber(text, a.total);
                        text += ",\"difference\":";
                        AppendNumber(text, RoundHalfUp(a.difference, 2).value_or(a.difference));
                    } else {
                        text += ",\"reason\":";
                        AppendJsonString(text, a.reason);
                    }
                    text += ",\"text\":";
                    AppendJsonString(text, AlternativeText(choice, a));
                    text += '}';
                }
                text += "]}";
            }
            text += ']';
        }
        text += "}\n";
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
