#include "quotetool.h"

#include <QCommandLineParser>
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "cli/whatifcli.h"
#include "output/fabricationtext.h"
#include "output/sheet.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/engine.h"
#include "pricing/pricelistfile.h"
#include "pricing/texts.h"
#include "quoting/batch.h"
#include "quoting/fabricationjson.h"
#include "quoting/jsonwriter.h"
#include "quoting/linesjson.h"
#include "quoting/streams.h"

namespace varnock::cli {

namespace {

constexpr int kDefaultExploration = 1000;
constexpr int kMaxExploration = 100000;

}  // namespace

std::variant<QDateTime, QString> ReadLocalTime(QStringView text) {
    const QDate date = QDate::fromString(text.left(10), u"yyyy-MM-dd");
    const QTime time = QTime::fromString(text.mid(11), u"HH:mm:ss");
    if (text.size() != 19 || text[10] != u'T' || !date.isValid() || !time.isValid()) {
        return Concat(u"--now wants YYYY-MM-DDTHH:MM:SS, not ", text);
    }
    const QDateTime local(date, time);
    if (!local.isValid() || local.date() != date || local.time() != time) {
        return Concat(u"--now names ", text,
                      u", a local time that does not exist here: the clocks skip it when "
                      u"daylight-saving time begins");
    }
    return local;
}

int Run(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prices printed-circuit-board orders as the Varnock Tiravel window does.\n"
        "Each field option is the text typed into one box of the window; a field not given\n"
        "keeps the text of a freshly opened window.\n"
        "--quantities and --explore take the field options too.\n"
        "--gerber fills the fields from the board's Gerber and drill files first; field\n"
        "options given beside it win.\n"
        "Exit status: 0 every quotation finished (and its sheet was written); 1 a quotation\n"
        "stopped or its sheet was not written; 2 unusable options or batch lines; 3 standard\n"
        "input could not be read or standard output not written."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty()) {
            parser.addOption({box.option.toString(), Concat(u"Text of the \"", box.key, u"\" box."),
                              QStringLiteral("text")});
        }
    }
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print the quotation as one JSON object."));
    const QCommandLineOption sheet(
        QStringLiteral("sheet"),
        QStringLiteral("Also write the quotation sheet of a finished quotation to <path>."),
        QStringLiteral("path"));
    const QCommandLineOption now(
        QStringLiteral("now"),
        QStringLiteral("Date and time of the sheet, YYYY-MM-DDTHH:MM:SS (default: now)."),
        QStringLiteral("time"));
    const QCommandLineOption batch(
        QStringLiteral("batch"),
        QStringLiteral("Read boards as JSON Lines from standard input; write one JSON object "
                       "per line."));
    const QCommandLineOption quantities(
        QStringLiteral("quantities"),
        QStringLiteral("Price the board at each of these quantities (e.g. 5,10,20) under the "
                       "three order types."),
        QStringLiteral("list"));
    const QCommandLineOption explore(
        QStringLiteral("explore"),
        QStringLiteral("Price quantities 1 to N (the one argument, default 1000) under the "
                       "three order types and say where a price stays flat, drops, or another "
                       "order type is cheaper."));
    const QCommandLineOption explain(
        QStringLiteral("explain"),
        QStringLiteral("Explain the price: what it is made of, and what the total would be if "
                       "one choice held another entry of its list."));
    const QCommandLineOption gerber(
        QStringLiteral("gerber"),
        QStringLiteral("Fill the fields from the board's fabrication files: a zip archive, a "
                       "folder or one Gerber file (size, layers, outline, CNC and slot "
                       "lengths, file name)."),
        QStringLiteral("path"));
    const QCommandLineOption priceList(
        QStringLiteral("price-list"),
        QStringLiteral("Price under the price list in <file> (TOML) instead of the built-in one."),
        QStringLiteral("file"));
    const QCommandLineOption writePriceList(
        QStringLiteral("write-price-list"),
        QStringLiteral("Write the built-in price list to <file> (- for standard output) in the "
                       "format --price-list reads, with its comments, and stop."),
        QStringLiteral("file"));
    parser.addOptions(
        {json, sheet, now, batch, quantities, explore, explain, gerber, priceList, writePriceList});

    const auto fail = [&](const QString& text) {
        err.write(Concat(text, u'\n').toUtf8());
        return int(kUnusable);
    };
    // A negative count after --explore would otherwise be read as short options ("-5").
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == u"--explore" && arguments[i + 1].startsWith(u'-') &&
            arguments[i + 1].size() > 1 &&
            (arguments[i + 1][1].isDigit() || arguments[i + 1][1] == u'.')) {
            return fail(QStringLiteral("--explore takes a number of quantities from 1 to %1")
                            .arg(kMaxExploration));
        }
    }
    if (!parser.parse(QStringList{QStringLiteral("varnock-quote")} + arguments)) {
        return fail(parser.errorText());
    }
    // An option given twice would silently lose its first value.
    for (const QString& name : parser.optionNames()) {
        if (parser.values(name).size() > 1) {
            return fail(Concat(u"--", name, u" is given more than once; give it once"));
        }
    }
    if (parser.isSet(QStringLiteral("help"))) {
        return WriteOutput(out, err, parser.helpText().toUtf8()) ? kFinished : kStreamFailed;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        return WriteOutput(out, err, "varnock-quote " VARNOCK_VERSION "\n") ? kFinished
                                                                            : kStreamFailed;
    }
    QStringList positional = parser.positionalArguments();
    int exploreTo = kDefaultExploration;
    if (parser.isSet(explore) && !positional.isEmpty()) {
        bool ok = false;
        exploreTo = positional.takeFirst().toInt(&ok);
        if (!ok || exploreTo < 1 || exploreTo > kMaxExploration) {
            return fail(QStringLiteral("--explore takes a number of quantities from 1 to %1")
                            .arg(kMaxExploration));
        }
    }
    if (!positional.isEmpty()) {
        return fail(Concat(u"unexpected argument: ", positional.front()));
    }

    if (parser.isSet(writePriceList)) {
        if (parser.optionNames().size() > 1) {
            return fail(QStringLiteral("--write-price-list takes no other option"));
        }
        const std::string text = PriceListText(BuiltInPriceList());
        const QString target = parser.value(writePriceList);
        if (target == u"-") {
            return WriteOutput(out, err, text) ? kFinished : kStreamFailed;
        }
        if (const auto problem = WriteSheetFile(target, QByteArray::fromStdString(text))) {
            err.write(
                Concat(u"varnock-quote: 价目表没有写入 ", target, u"：", *problem, u'\n').toUtf8());
            return kStopped;
        }
        return kFinished;
    }
    std::optional<PriceList> loaded;
    if (parser.isSet(priceList)) {
        auto read = LoadPriceListFile(parser.value(priceList));
        if (const auto* problem = std::get_if<PriceListProblem>(&read)) {
            return fail(problem->Message());
        }
        loaded = std::move(std::get<PriceList>(read));
    }
    const PriceList& prices = loaded ? *loaded : BuiltInPriceList();

    if (parser.isSet(batch) && parser.isSet(gerber)) {
        return fail(QStringLiteral("--batch takes no other option: each line is a board"));
    }
    // The files' values come first, so that a field option given beside them wins.
    BoxTexts texts;
    std::optional<fab::BoardSummary> fabrication;
    if (parser.isSet(gerber)) {
        auto scanned = ScanGerber(parser.value(gerber));
        if (const auto* problem = std::get_if<QString>(&scanned)) {
            return fail(*problem);
        }
        fabrication = std::move(std::get<fab::BoardSummary>(scanned));
        texts = FabricationFill(*fabrication);
        if (!parser.isSet(json)) {
            err.write(FabricationReport(*fabrication).toUtf8());
        }
    }
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty() && parser.isSet(box.option.toString())) {
            texts.append({box.control, parser.value(box.option.toString())});
        }
    }
    if (parser.isSet(batch)) {
        if (!texts.isEmpty() || parser.isSet(sheet) || parser.isSet(now) || parser.isSet(json)) {
            return fail(QStringLiteral("--batch takes no other option: each line is a board"));
        }
        return RunBatch(in, out, err, prices);
    }

    if (parser.isSet(quantities) || parser.isSet(explore) || parser.isSet(explain)) {
        if (parser.isSet(quantities) + parser.isSet(explore) + parser.isSet(explain) +
                parser.isSet(sheet) + parser.isSet(now) >
            1) {
            return fail(QStringLiteral(
                "--quantities, --explore, --explain and --sheet are each a run of their own"));
        }
        if (parser.isSet(explain)) {
            return RunExplain(texts, prices, parser.isSet(json), out, err);
        }
        return parser.isSet(quantities)
                   ? RunQuantities(texts, parser.value(quantities), prices, parser.isSet(json), out,
                                   err)
                   : RunExplore(texts, exploreTo, prices, parser.isSet(json), out, err);
    }

    std::optional<SheetRequest> sheetRequest;
    if (parser.isSet(sheet)) {
        QDateTime time = QDateTime::currentDateTime();
        if (parser.isSet(now)) {
            auto given = ReadLocalTime(parser.value(now));
            if (const auto* error = std::get_if<QString>(&given)) {
                return fail(*error);
            }
            time = std::get<QDateTime>(given);
        }
        sheetRequest = SheetRequest{parser.value(sheet), time};
    } else if (parser.isSet(now)) {
        return fail(QStringLiteral("--now goes with --sheet"));
    }

    const Quotation result = QuoteBoard(texts, prices, sheetRequest);
    std::string output;
    if (parser.isSet(json)) {
        AppendQuoteJson(output, result, {}, fabrication ? &*fabrication : nullptr);
        output += '\n';
    } else {
        for (const QString& message : result.messages) {
            err.write(Concat(message, u'\n').toUtf8());
        }
        for (const QString& line : result.lines) {
            output += Concat(line, u'\n').toStdString();
        }
    }
    if (!WriteOutput(out, err, output)) {
        return kStreamFailed;
    }
    const bool done = result.finished && (!sheetRequest || result.sheetWritten);
    return done ? kFinished : kStopped;
}

}  // namespace varnock::cli
