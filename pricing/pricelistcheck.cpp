/*
 * Decides whether a price list read from a file may be used, and words its problems for the shop.
 * LoadUsablePriceList reads the file, turns a TOML reader's English reason into Chinese through
 * ChineseMessage, then applies UsabilityProblem: first the count checks, then a sample quotation
 * of a test board for every layer text. Only the first problem found is reported; a list passing
 * every check is returned as read.
 */
#include "pricelistcheck.h"

#include <cmath>

#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/engine.h"
#include "pricing/headlessform.h"
#include "pricing/numbers.h"
#include "pricing/ordertypes.h"
#include "pricing/record.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

bool WholeIn(double value, double low, double high) {
    // Only a finite whole number within [low, high] passes: NaN and infinities fail the first
    // test, 2.5 fails the second.
    return std::isfinite(value) && value == std::floor(value) && value >= low && value <= high;
}

QString Shown(double value) {
    // Finite values below 1e15 print as the boxes show them; anything else, huge, infinite or NaN,
    // prints with six significant digits.
    return std::isfinite(value) && std::fabs(value) < 1e15 ? FormatNumber(value)
                                                           : QString::number(value, 'g', 6);
}

constexpr QStringView kTomlPrefix = u"不是有效的 TOML（";

// Fragments of the TOML reader's reasons, most telling first.
struct Reason {
    const char* english;
    QStringView chinese;
};
// The first fragment found in the lower-cased reason wins, so specific fragments must stay ahead
// of general ones such as "table", "string", "key" and "value"; every fragment is lower case so
// that it can match.
constexpr Reason kReasons[] = {
    {"end-of-file", u"文件在这里意外结束（引号、括号或表没有结束）"},
    {"unterminated", u"引号、括号或表没有结束"},
    {"control character", u"字符串没有在本行结束，或含有不允许的控制字符"},
    {"redefin", u"同一个表或项定义了两次"},
    {"already", u"同一个表或项定义了两次"},
    {"expected '='", u"项名后应有“=”"},
    {"expected '.'", u"项名后应有“=”"},
    {"bare key", u"项名里有不允许的字符"},
    {"escape", u"字符串里的转义写法不对"},
    {"utf-8", u"不是 UTF-8 编码的文本"},
    {"utf8", u"不是 UTF-8 编码的文本"},
    {"code point", u"不是 UTF-8 编码的文本"},
    {"date", u"日期的写法不对"},
    {"time", u"时间的写法不对"},
    {"integer", u"数的写法不对"},
    {"floating-point", u"数的写法不对"},
    {"number", u"数的写法不对"},
    {"boolean", u"真假值的写法不对"},
    {"array", u"数组的写法不对"},
    {"inline table", u"内联表的写法不对"},
    {"table", u"表头的写法不对"},
    {"string", u"字符串的写法不对"},
    {"key", u"项名的写法不对"},
    {"value", u"缺少值或值的写法不对"},
};

}  // namespace

std::optional<QString> CountProblem(const PriceList& list) {
    for (const LayerRates& layer : list.layers) {
        if (!WholeIn(layer.films, 0, kMaxFilms)) {
            return QStringLiteral("板层“%1”的菲林张数应是 0 到 %2 的整数（现为 %3）")
                .arg(layer.text, FormatNumber(kMaxFilms), Shown(layer.films));
        }
    }
    if (!WholeIn(list.sampleBoards, 1, kMaxSampleBoards)) {
        return QStringLiteral("样板最低收费所含块数应是 1 到 %1 的整数（现为 %2）")
            .arg(FormatNumber(kMaxSampleBoards), Shown(list.sampleBoards));
    }
    return std::nullopt;
}

std::optional<QString> TestBoardProblem(const PriceList& list) {
    // The layers it prices, and the layer texts its choice list offers (one may be offered
    // without rates).
    QStringList texts;
    for (const LayerRates& layer : list.layers) {
        texts << layer.text;
    }
    const auto boxes = ChoiceBoxes();
    for (size_t b = 0; b < boxes.size(); ++b) {
        // Only the layer box's offered entries are added, and only those not already priced, so
        // each text is tried once.
        if (boxes[b]->control == ctl::Layers) {
            for (const QString& offered : list.choices[b]) {
                if (!texts.contains(offered)) {
                    texts << offered;
                }
            }
        }
    }
    for (const QString& text : texts) {
        // A new form per text, so every trial starts from the fresh defaults with only size,
        // quantity, layers and order type set.
        HeadlessForm form;
        form.setControlText(ctl::BoardLength, QStringLiteral("100"));
        form.setControlText(ctl::BoardWidth, QStringLiteral("100"));
        form.setControlText(ctl::Quantity, QStringLiteral("10"));
        form.setControlText(ctl::Layers, text);
        form.setControlText(ctl::OrderType, text::kSample.toString());
        QuoteRecord record;
        MessageList sink;
        // A computation that stops makes the list unusable; the reason given is its last message,
        // trimmed, or the record's quote state when nothing was said.
        if (ComputeQuote(record, form, sink, list) != QuoteOutcome::Finished) {
            return QStringLiteral("试算板（%1，100 × 100 mm，10 pcs，%2）按此价目表算不出价格：%3")
                .arg(
                    text, text::kSample.toString(),
                    sink.messages.isEmpty() ? record.m_quoteState : sink.messages.back().trimmed());
        }
    }
    return std::nullopt;
}

std::optional<QString> UsabilityProblem(const PriceList& list) {
    // Counts are checked first; the test board is priced only when they are whole and in range.
    if (auto problem = CountProblem(list)) {
        return problem;
    }
    return TestBoardProblem(list);
}

QString ChineseMessage(const PriceListProblem& problem) {
    if (!problem.what.startsWith(kTomlPrefix)) {
        return problem.Message();
    }
    // The reader's reason lies between the prefix and the final character, which chopped(1) drops.
    const QString english = problem.what.mid(kTomlPrefix.size()).chopped(1);
    const QString lower = english.toLower();
    // This general wording stays when no fragment matches.
    QStringView chinese = u"语法不对";
    for (const Reason& reason : kReasons) {
        if (lower.contains(QLatin1StringView(reason.english))) {
            chinese = reason.chinese;
            break;
        }
    }
    // Only the text is replaced, so the problem's other fields reach Message() as read.
    PriceListProblem said = problem;
    said.what = Concat(u"不是有效的 TOML：", chinese, u"（", english, u"）");
    return said.Message();
}

std::variant<PriceList, QString> LoadUsablePriceList(const QString& path) {
    auto read = LoadPriceListFile(path);
    if (const auto* problem = std::get_if<PriceListProblem>(&read)) {
        return ChineseMessage(*problem);
    }
    // A list that cannot price every layer it lists is not taken.
    if (const auto problem = UsabilityProblem(std::get<PriceList>(read))) {
        return QStringLiteral("价目表 %1：%2").arg(path, *problem);
    }
    // Moves the list out of the variant, since `read` is not used afterwards.
    return std::move(std::get<PriceList>(read));
}

}  // namespace varnock
