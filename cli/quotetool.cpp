#include "quotetool.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "book/book.h"
#include "book/bookexchange.h"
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

// Why a file could not be written, in Chinese: the system's own words (English) follow in
// parentheses. A reason already given in Chinese is kept as it is.
QString WriteReason(const QString& path, const QString& reason) {
    const bool english =
        std::all_of(reason.begin(), reason.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!english) {
        return reason;
    }
    const QFileInfo folder(QFileInfo(path).absolutePath());
    const QStringView why = !folder.exists()       ? u"所在的文件夹不存在"
                            : !folder.isDir()      ? u"所在的路径不是文件夹"
                            : !folder.isWritable() ? u"所在的文件夹不允许写入"
                                                   : u"系统拒绝写入";
    return reason.isEmpty() ? why.toString() : Concat(why, u"（", reason, u"）");
}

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
    const QCommandLineOption picture(
        QStringLiteral("picture"),
        QStringLiteral("With --gerber: also write a picture (SVG) of what was read to <file>: "
                       "the board's top and bottom, the outline taken with its length and "
                       "width, cut-outs, slots and what was set aside."),
        QStringLiteral("file"));
    const QCommandLineOption priceList(
        QStringLiteral("price-list"),
        QStringLiteral("Price under the price list in <file> (TOML) instead of the built-in one."),
        QStringLiteral("file"));
    const QCommandLineOption writePriceList(
        QStringLiteral("write-price-list"),
        QStringLiteral("Write the built-in price list to <file> (- for standard output) in the "
                       "format --price-list reads, with its comments, and stop."),
        QStringLiteral("file"));
    const QCommandLineOption publicShape(
        QStringLiteral("public"),
        QStringLiteral("Answer in the shape a customer may see: without the shop's cost and "
                       "margin (costPerCm2, costPerPcs, totalCost, balance)."));
    parser.addOptions({json, sheet, now, batch, quantities, explore, explain, gerber, priceList,
                       writePriceList, publicShape});
    parser.addOption(picture);
    const QCommandLineOption book(
        QStringLiteral("book"),
        QStringLiteral("The quotation book: an SQLite file or postgresql://user@host:port/db "
                       "(default: $VARNOCK_BOOK, else quotations.sqlite in the data folder)."),
        QStringLiteral("path-or-url"));
    const QCommandLineOption save(
        QStringLiteral("save"),
        QStringLiteral("Keep each finished quotation (with its sheet) in the book and print its "
                       "number."));
    parser.addOptions({book, save});
    // What a kept quotation says of its customer.
    const std::array<std::pair<QCommandLineOption, QString book::Customer::*>, 5> customerOptions{{
        {{QStringLiteral("customer"), QStringLiteral("The customer's company (with --save)."),
          QStringLiteral("text")},
         &book::Customer::company},
        {{QStringLiteral("contact"), QStringLiteral("The customer's contact (with --save)."),
          QStringLiteral("text")},
         &book::Customer::contact},
        {{QStringLiteral("phone"), QStringLiteral("The customer's telephone (with --save)."),
          QStringLiteral("text")},
         &book::Customer::phone},
        {{QStringLiteral("address"), QStringLiteral("The customer's address (with --save)."),
          QStringLiteral("text")},
         &book::Customer::address},
        {{QStringLiteral("note"), QStringLiteral("A note kept with the quotation (with --save)."),
          QStringLiteral("text")},
         &book::Customer::note},
    }};
    for (const auto& [option, member] : customerOptions) {
        parser.addOption(option);
    }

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
    const Shape shape = parser.isSet(publicShape) ? Shape::Public : Shape::Shop;

    book::Customer customer;
    for (const auto& [option, member] : customerOptions) {
        if (parser.isSet(option)) {
            if (!parser.isSet(save)) {
                return fail(Concat(u"--", option.names().front(), u" goes with --save"));
            }
            customer.*member = parser.value(option);
        }
    }
    const bool whatIf = parser.isSet(quantities) || parser.isSet(explore) || parser.isSet(explain);
    if ((parser.isSet(save) || parser.isSet(book)) && whatIf) {
        return fail(QStringLiteral(
            "--book and --save go with a quotation or --batch, not with --quantities, --explore "
            "or --explain"));
    }
    // The book, when --save or --book asks for one. A batch opens it before reading its first
    // line; a single quotation is priced (and its sheet written) first, so that a book that
    // cannot be used never keeps a board from being priced.
    const bool usesBook = parser.isSet(save) || parser.isSet(book);
    std::optional<book::BookLocation> bookLocation;
    if (usesBook) {
        auto location =
            book::ChooseBookLocation(parser.isSet(book) ? parser.value(book) : QString());
        if (const auto* problem = std::get_if<QString>(&location)) {
            return fail(*problem);
        }
        bookLocation = std::get<book::BookLocation>(location);
    }
    std::unique_ptr<book::Book> kept;
    const auto openBook = [&]() -> std::optional<QString> {
        auto opened = book::Book::Open(*bookLocation);
        if (const auto* problem = std::get_if<book::BookError>(&opened)) {
            return problem->message;
        }
        kept = std::move(std::get<std::unique_ptr<book::Book>>(opened));
        if (parser.isSet(save) && kept->readOnly()) {
            return Concat(u"报价簿 ", kept->location().display(),
                          u" 只读（文件或所在文件夹不可写），报价不能保存");
        }
        return std::nullopt;
    };
    // What the book adds to a quotation: its number when kept, and for a repeat order the won
    // quotation it repeats. `problem` is the reason it was not kept.
    const auto keepInBook = [&](const Quotation& quotation, QString* problem,
                                QString* number) -> std::string {
        if (!usesBook) {
            return {};
        }
        if (!kept) {
            if (auto problemOpening = openBook()) {
                *problem = *problemOpening;
                return {};
            }
        }
        std::optional<QString> repeatOf;
        if (quotation.form.text(ctl::OrderType) == text::kFollowUp) {
            auto found = kept->RepeatOf(quotation.form.text(ctl::FileName));
            if (const auto* error = std::get_if<book::BookError>(&found)) {
                *problem = error->message;
                return {};
            }
            repeatOf = std::get<QString>(found);
        }
        std::optional<book::KeptQuotation> saved;
        if (parser.isSet(save) && quotation.finished) {
            book::SaveRequest request;
            request.quotation = &quotation;
            request.list = &prices;
            request.customer = customer;
            request.sheet = quotation.sheetBytes;
            if (!quotation.sheetBytes.isEmpty() && parser.isSet(sheet)) {
                request.sheetName = QFileInfo(parser.value(sheet)).fileName();
            }
            auto result = kept->Save(request);
            if (const auto* error = std::get_if<book::BookError>(&result)) {
                *problem = error->message;
            } else {
                saved = std::move(std::get<book::KeptQuotation>(result));
                *number = saved->fullNumber();
            }
        }
        return book::BookMembers(saved ? &*saved : nullptr, repeatOf);
    };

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
        // The picture is written whole or not at all; an earlier file stays as it was.
        if (parser.isSet(picture)) {
            const QByteArray svg = FabricationPicture(*fabrication);
            const std::optional<QString> problem =
                svg.isEmpty() ? std::optional(QStringLiteral("没有可画的内容"))
                              : WriteSheetFile(parser.value(picture), svg);
            if (problem) {
                err.write(Concat(u"varnock-quote: 板面图未写入 ", parser.value(picture), u"：",
                                 WriteReason(parser.value(picture), *problem), u'\n')
                              .toUtf8());
                return kStopped;
            }
        }
    } else if (parser.isSet(picture)) {
        return fail(QStringLiteral("--picture goes with --gerber"));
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
        if (!usesBook) {
            return RunBatch(in, out, err, prices, 0, {}, shape);
        }
        // A book that cannot be opened keeps no board from being priced: each answer says why
        // it was not kept.
        const std::optional<QString> unusable = openBook();
        return RunBatch(
            in, out, err, prices, 1,
            [&](const Quotation& quotation) {
                QString problem = unusable.value_or(QString()), number;
                Kept answer{unusable ? std::string() : keepInBook(quotation, &problem, &number),
                            problem.isEmpty()};
                if (!problem.isEmpty()) {
                    answer.members += ",\"bookError\":";
                    AppendJsonString(answer.members, problem);
                }
                return answer;
            },
            shape);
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
    QString bookProblem, number;
    const std::string bookMembers = keepInBook(result, &bookProblem, &number);
    std::string output;
    if (parser.isSet(json)) {
        AppendQuoteJson(output, result, {}, fabrication ? &*fabrication : nullptr, shape);
        output.pop_back();
        output += bookMembers;
        output += "}\n";
    } else {
        for (const QString& message : result.messages) {
            err.write(Concat(message, u'\n').toUtf8());
        }
        for (const QString& line : result.lines) {
            output += Concat(line, u'\n').toStdString();
        }
        if (!number.isEmpty()) {
            output += Concat(number, u'\n').toStdString();
        }
    }
    if (!bookProblem.isEmpty()) {
        err.write(Concat(u"varnock-quote: ", bookProblem, u'\n').toUtf8());
    }
    if (!WriteOutput(out, err, output)) {
        return kStreamFailed;
    }
    const bool done =
        result.finished && (!sheetRequest || result.sheetWritten) && bookProblem.isEmpty();
    return done ? kFinished : kStopped;
}

}  // namespace varnock::cli
