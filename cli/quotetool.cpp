/*
 * Runs the quoting tool: Run builds a QCommandLineParser from the option table, refuses malformed
 * or repeated options, and answers --help and --version. It then picks the first row of
 * QuoteCommandTable whose option is set; the unnamed board row matches when no other does. Rows
 * marked alone run straight away. Every other mode first gets a filled QuoteRun: the price list,
 * the public or shop shape, the customer fields, the book's location, and the box texts. Those
 * texts come from --gerber first and then from the field options. QuoteRun is the state the modes
 * share. keepInBook opens the book on first use, so a board is priced before any book is touched.
 */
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
#include "book/repeatorder.h"
#include "cli/whatifcli.h"
#include "output/buildconfig.h"
#include "output/fabricationtext.h"
#include "output/sheet.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/engine.h"
#include "pricing/pricelistcheck.h"
#include "pricing/pricelistfile.h"
#include "pricing/texts.h"
#include "quoting/batch.h"
#include "quoting/fabricationjson.h"
#include "quoting/jsonwriter.h"
#include "quoting/linesjson.h"
#include "quoting/streams.h"

namespace varnock::cli {

namespace {

// Quantities --explore prices up to when no N follows it.
constexpr int kDefaultExploration = 1000;
// Largest N that --explore accepts; Run refuses 0 and anything above this.
constexpr int kMaxExploration = 100000;

// Why a file could not be written, in Chinese: the system's own words (English) follow in
// parentheses. A reason already given in Chinese is kept as it is.
QString WriteReason(const QString& path, const QString& reason) {
    // A reason counts as English when every character is ASCII. An empty reason counts too, since
    // all_of over nothing is true.
    const bool english =
        std::all_of(reason.begin(), reason.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!english) {
        return reason;
    }
    // The parent folder of the path, made absolute against the working directory, is what the
    // phrases below describe.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    // The first failing test picks the phrase. For example, a path whose folder is missing gets
    // the first phrase even if other tests would also fail.
    const QStringView why = !folder.exists()       ? u"所在的文件夹不存在"
                            : !folder.isDir()      ? u"所在的路径不是文件夹"
                            : !folder.isWritable() ? u"所在的文件夹不允许写入"
                                                   : u"系统拒绝写入";
    // The phrase stands alone for an empty reason; otherwise the system's reason follows it in
    // full-width parentheses.
    return reason.isEmpty() ? why.toString() : Concat(why, u"（", reason, u"）");
}

}  // namespace

// Reads exactly 19 characters as a local date and time with a 'T' between them. It returns the
// error text instead of a time when the text is malformed or names a time the local clock never
// shows.
std::variant<QDateTime, QString> ReadLocalTime(QStringView text) {
    // The date and time are parsed before the length is checked. On a short text, left and mid
    // only yield parts that fail to parse, so nothing is read out of range.
    const QDate date = QDate::fromString(text.left(10), u"yyyy-MM-dd");
    const QTime time = QTime::fromString(text.mid(11), u"HH:mm:ss");
    // The size test comes first, so text[10] is only read when the text has 19 characters. A text
    // of 20 characters fails even when its first 19 are well formed.
    if (text.size() != 19 || text[10] != u'T' || !date.isValid() || !time.isValid()) {
        return Concat(u"--now wants YYYY-MM-DDTHH:MM:SS, not ", text);
    }
    // Built in the local time zone, so a wall-clock time that falls in a daylight-saving gap can
    // come back invalid or with other parts.
    const QDateTime local(date, time);
    // Comparing the date and time back with the ones asked for catches a shifted result as well as
    // an invalid one.
    if (!local.isValid() || local.date() != date || local.time() != time) {
        return Concat(u"--now names ", text,
                      u", a local time that does not exist here: the clocks skip it when "
                      u"daylight-saving time begins");
    }
    return local;
}

namespace {

// Everything a mode works with: the options found usable, the standard streams, the board's
// texts, and the book when one is asked for.
struct QuoteRun {
    // Borrowed from Run, which owns the parser and outlives every mode.
    const QCommandLineParser& parser;
    QIODevice& in;
    QIODevice& out;
    QIODevice& err;
    // Replaced by the positional N after --explore once Run has checked it.
    int exploreTo = kDefaultExploration;
    // Owns a price list read from --price-list; empty when the built-in list is used.
    std::optional<PriceList> loaded = {};
    // Points into `loaded` or at the built-in list. Run sets it before any mode that is not alone,
    // so alone modes see null.
    const PriceList* prices = nullptr;
    // Public when --public is set; it decides which members the JSON answers carry.
    Shape shape = Shape::Shop;
    book::Customer customer = {};
    // Set when --save or --book is given; bookLocation is then filled, and `kept` stays null until
    // openBook succeeds.
    bool usesBook = false;
    std::optional<book::BookLocation> bookLocation = {};
    std::unique_ptr<book::Book> kept = {};
    BoxTexts texts = {};
    // Filled only with --gerber; BoardMode passes it to the JSON answer.
    std::optional<fab::BoardSummary> fabrication = {};

    // Converts the UTF-16 literal to a QString on each call; the name is the long option name
    // without "--".
    bool isSet(const char16_t* name) const { return parser.isSet(QString::fromUtf16(name)); }
    QString value(const char16_t* name) const { return parser.value(QString::fromUtf16(name)); }
    // Writes the text and a newline to standard error and returns kUnusable, so a caller can
    // return the result as the exit status.
    int fail(const QString& text) {
        err.write(Concat(text, u'\n').toUtf8());
        return kUnusable;
    }

    // Needs bookLocation set. An open failure leaves `kept` null. A read-only book is still
    // assigned to `kept`, but it is reported as a problem when --save is set.
    std::optional<QString> openBook() {
        auto opened = book::Book::Open(*bookLocation);
        if (const auto* problem = std::get_if<book::BookError>(&opened)) {
            return problem->message;
        }
        kept = std::move(std::get<std::unique_ptr<book::Book>>(opened));
        if (isSet(u"save") && kept->readOnly()) {
            return Concat(u"报价簿 ", kept->location().display(),
                          u" 只读（文件或所在文件夹不可写），报价不能保存");
        }
        return std::nullopt;
    }

    // What the book adds to a quotation: its number when kept, and for a repeat order the won
    // quotation it repeats. `problem` is the reason it was not kept.
    std::string keepInBook(const Quotation& quotation, QString* problem, QString* number) {
        // Without a book the answer gains nothing, and `problem` and `number` are left untouched.
        if (!usesBook) {
            return {};
        }
        // Opened here on first use, so a single quotation is priced and its sheet written before
        // the book can fail.
        if (!kept) {
            if (auto problemOpening = openBook()) {
                *problem = *problemOpening;
                return {};
            }
        }
        // A repeat order names the won quotation of the same board, as the window matches it;
        // with none, it is kept as a plain quotation.
        std::optional<QString> repeatOf;
        // A repeat order is recognised by the text of the order-type box alone.
        if (quotation.form.text(ctl::OrderType) == text::kFollowUp) {
            auto found = kept->RepeatOf(book::BoardFields(quotation.form));
            if (const auto* error = std::get_if<book::BookError>(&found)) {
                *problem = error->message;
                return {};
            }
            // The matched number may be empty when no won quotation matches. Then asRepeat below
            // is false; it is true in every other case, including when the order type is not a
            // repeat.
            repeatOf = std::get<book::RepeatMatch>(found).number;
        }
        std::optional<book::KeptQuotation> saved;
        // Only a finished quotation is saved, and only with --save. Otherwise the members carry at
        // most the repeat match.
        if (isSet(u"save") && quotation.finished) {
            book::SaveRequest request;
            request.quotation = &quotation;
            request.list = prices;
            request.customer = customer;
            request.sheet = quotation.sheetBytes;
            // The sheet's file name, without its folder, is kept only when sheet bytes exist and
            // --sheet named the path.
            if (!quotation.sheetBytes.isEmpty() && isSet(u"sheet")) {
                request.sheetName = QFileInfo(value(u"sheet")).fileName();
            }
            request.asRepeat = !repeatOf || !repeatOf->isEmpty();
            auto result = kept->Save(request);
            if (const auto* error = std::get_if<book::BookError>(&result)) {
                *problem = error->message;
            } else {
                saved = std::move(std::get<book::KeptQuotation>(result));
                *number = saved->fullNumber();
                // For a repeat order the number reported becomes the one the book stored, not the
                // one the match found.
                if (repeatOf) {
                    repeatOf = saved->repeatOf;  // as kept
                }
            }
        }
        // The members are JSON text that BoardMode and BatchMode splice into their answer object.
        // They are empty when nothing was saved or matched.
        return book::BookMembers(saved ? &*saved : nullptr, repeatOf);
    }
};

// optionNames lists each option given, so more than one entry means something besides
// --write-price-list was given.
std::optional<QString> CheckWritePriceList(QuoteRun& run) {
    if (run.parser.optionNames().size() > 1) {
        return QStringLiteral("--write-price-list takes no other option");
    }
    return std::nullopt;
}

// Writes the built-in list's text to standard output for "-", or to the named file otherwise. A
// stream failure returns kStreamFailed and a file failure returns kStopped.
int WritePriceListMode(QuoteRun& run) {
    const std::string text = PriceListText(BuiltInPriceList());
    const QString target = run.value(u"write-price-list");
    if (target == u"-") {
        return WriteOutput(run.out, run.err, text) ? kFinished : kStreamFailed;
    }
    if (const auto problem = WriteSheetFile(target, QByteArray::fromStdString(text))) {
        run.err.write(
            Concat(u"varnock-quote: 价目表没有写入 ", target, u"：", *problem, u'\n').toUtf8());
        return kStopped;
    }
    return kFinished;
}

int BatchMode(QuoteRun& run) {
    // Run fills `texts` from the field options before the mode runs, so a non-empty list here
    // means field options were given beside --batch.
    if (!run.texts.isEmpty() || run.isSet(u"sheet") || run.isSet(u"now") || run.isSet(u"json")) {
        return run.fail(QStringLiteral("--batch takes no other option: each line is a board"));
    }
    if (!run.usesBook) {
        // No book: 0 and an empty callback leave each batch answer without book members.
        return RunBatch(run.in, run.out, run.err, *run.prices, 0, {}, run.shape);
    }
    // A book that cannot be opened keeps no board from being priced: each answer says why it
    // was not kept.
    const std::optional<QString> unusable = run.openBook();
    return RunBatch(
        run.in, run.out, run.err, *run.prices, 1,
        [&](const Quotation& quotation) {
            // Each line's problem starts as the open failure. When the open failed, keepInBook is
            // skipped and the members stay empty.
            QString problem = unusable.value_or(QString()), number;
            // The second field is true only when the line ran into no book problem.
            Kept answer{unusable ? std::string() : run.keepInBook(quotation, &problem, &number),
                        problem.isEmpty()};
            if (!problem.isEmpty()) {
                // The reason is appended as a further JSON member after the book's own members.
                answer.members += ",\"bookError\":";
                AppendJsonString(answer.members, problem);
            }
            return answer;
        },
        run.shape);
}

// --quantities, --explore and --explain each make a run of their own.
std::optional<QString> CheckWhatIf(QuoteRun& run) {
    // The flags add up as integers. For example, --quantities with --sheet gives 2 and is refused,
    // and --now also counts here.
    if (run.isSet(u"quantities") + run.isSet(u"explore") + run.isSet(u"explain") +
            run.isSet(u"sheet") + run.isSet(u"now") >
        1) {
        return QStringLiteral(
            "--quantities, --explore, --explain and --sheet are each a run of their own");
    }
    return std::nullopt;
}

int QuantitiesMode(QuoteRun& run) {
    // The quantity list is passed on as typed; RunQuantities reads it.
    return RunQuantities(run.texts, run.value(u"quantities"), *run.prices, run.isSet(u"json"),
                         run.out, run.err);
}

int ExploreMode(QuoteRun& run) {
    return RunExplore(run.texts, run.exploreTo, *run.prices, run.isSet(u"json"), run.out, run.err);
}

int ExplainMode(QuoteRun& run) {
    return RunExplain(run.texts, *run.prices, run.isSet(u"json"), run.out, run.err);
}

// One board: its quotation lines or JSON, its sheet when asked for, kept when asked to.
int BoardMode(QuoteRun& run) {
    // A sheet is requested only with --sheet. --now alone is refused, and a malformed --now fails
    // before anything is priced.
    std::optional<SheetRequest> sheetRequest;
    if (run.isSet(u"sheet")) {
        // Without --now the sheet carries the current local time.
        QDateTime time = QDateTime::currentDateTime();
        if (run.isSet(u"now")) {
            auto given = ReadLocalTime(run.value(u"now"));
            if (const auto* error = std::get_if<QString>(&given)) {
                return run.fail(*error);
            }
            time = std::get<QDateTime>(given);
        }
        sheetRequest = SheetRequest{run.value(u"sheet"), time};
    } else if (run.isSet(u"now")) {
        return run.fail(QStringLiteral("--now goes with --sheet"));
    }

    // Pricing and writing the sheet happen before the book is opened, so a book problem never
    // blocks them.
    const Quotation result = QuoteBoard(run.texts, *run.prices, sheetRequest);
    QString bookProblem, number;
    const std::string bookMembers = run.keepInBook(result, &bookProblem, &number);
    std::string output;
    if (run.isSet(u"json")) {
        // The object's closing brace is dropped so the book's members join the same object. It is
        // closed again, with a newline, below.
        AppendQuoteJson(output, result, {}, run.fabrication ? &*run.fabrication : nullptr,
                        run.shape);
        output.pop_back();
        output += bookMembers;
        output += "}\n";
    } else {
        // In text form, messages go to standard error, the quotation lines to standard output, and
        // the kept number comes last.
        for (const QString& message : result.messages) {
            run.err.write(Concat(message, u'\n').toUtf8());
        }
        for (const QString& line : result.lines) {
            output += Concat(line, u'\n').toStdString();
        }
        if (!number.isEmpty()) {
            output += Concat(number, u'\n').toStdString();
        }
    }
    // A book problem is reported on standard error in both forms and does not change the printed
    // quotation.
    if (!bookProblem.isEmpty()) {
        run.err.write(Concat(u"varnock-quote: ", bookProblem, u'\n').toUtf8());
    }
    // The whole answer is written at once, after pricing; a write failure takes precedence over
    // the quotation's own status.
    if (!WriteOutput(run.out, run.err, output)) {
        return kStreamFailed;
    }
    // kFinished needs three things: a finished quotation, a written sheet when one was asked for,
    // and no book problem. Anything else gives kStopped.
    const bool done =
        result.finished && (!sheetRequest || result.sheetWritten) && bookProblem.isEmpty();
    return done ? kFinished : kStopped;
}

// Builds the options in --help order. Qt's own three come first, marked byQt, then one field
// option per box that names one, in Boxes order, then the rest.
std::vector<Option> QuoteOptions() {
    std::vector<Option> options{
        {.name = u"help"_qs, .byQt = true},
        {.name = u"help-all"_qs, .byQt = true},
        {.name = u"version"_qs, .byQt = true},
    };
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty()) {
            options.push_back({.name = box.option.toString(),
                               .valueName = u"text"_qs,
                               .description = Concat(u"Text of the \"", box.key, u"\" box."),
                               .group = u"field"_qs});
        }
    }
    const std::vector<Option> others{
        {.name = u"json"_qs, .description = u"Print the quotation as one JSON object."_qs},
        {.name = u"sheet"_qs,
         .valueName = u"path"_qs,
         .description = u"Also write the quotation sheet of a finished quotation to <path>."_qs},
        {.name = u"now"_qs,
         .valueName = u"time"_qs,
         .description = u"Date and time of the sheet, YYYY-MM-DDTHH:MM:SS (default: now)."_qs},
        {.name = u"batch"_qs,
         .description = u"Read boards as JSON Lines from standard input; write one JSON object "
                        u"per line."_qs},
        {.name = u"quantities"_qs,
         .valueName = u"list"_qs,
         .description = u"Price the board at each of these quantities (e.g. 5,10,20) under the "
                        u"three order types."_qs},
        {.name = u"explore"_qs,
         .description = u"Price quantities 1 to N (the one argument, default 1000) under the "
                        u"three order types and say where a price stays flat, drops, or another "
                        u"order type is cheaper."_qs},
        {.name = u"explain"_qs,
         .description = u"Explain the price: what it is made of, and what the total would be if "
                        u"one choice held another entry of its list."_qs},
        {.name = u"gerber"_qs,
         .valueName = u"path"_qs,
         .description = u"Fill the fields from the board's fabrication files: a zip archive, a "
                        u"folder or one Gerber file (size, layers, outline, CNC and slot "
                        u"lengths, file name)."_qs},
        {.name = u"price-list"_qs,
         .valueName = u"file"_qs,
         .description =
             u"Price under the price list in <file> (TOML) instead of the built-in one."_qs},
        {.name = u"write-price-list"_qs,
         .valueName = u"file"_qs,
         .description = u"Write the built-in price list to <file> (- for standard output) in the "
                        u"format --price-list reads, with its comments, and stop."_qs},
        {.name = u"public"_qs,
         .description = u"Answer in the shape a customer may see: without the shop's cost and "
                        u"margin (costPerCm2, costPerPcs, totalCost, balance)."_qs},
        {.name = u"picture"_qs,
         .valueName = u"file"_qs,
         .description = u"With --gerber: also write a picture (SVG) of what was read to <file>: "
                        u"the board's top and bottom, the outline taken with its length and "
                        u"width, cut-outs, slots and what was set aside."_qs},
        {.name = u"book"_qs,
         .valueName = u"path-or-url"_qs,
         .description = u"The quotation book: an SQLite file or postgresql://user@host:port/db "
                        u"(default: $VARNOCK_BOOK, else quotations.sqlite in the data folder)."_qs},
        {.name = u"save"_qs,
         .description = u"Keep each finished quotation (with its sheet) in the book and print "
                        u"its number."_qs},
        // What a kept quotation says of its customer.
        {.name = u"customer"_qs,
         .valueName = u"text"_qs,
         .description = u"The customer's company (with --save)."_qs,
         .group = u"customer"_qs},
        {.name = u"contact"_qs,
         .valueName = u"text"_qs,
         .description = u"The customer's contact (with --save)."_qs,
         .group = u"customer"_qs},
        {.name = u"phone"_qs,
         .valueName = u"text"_qs,
         .description = u"The customer's telephone (with --save)."_qs,
         .group = u"customer"_qs},
        {.name = u"address"_qs,
         .valueName = u"text"_qs,
         .description = u"The customer's address (with --save)."_qs,
         .group = u"customer"_qs},
        {.name = u"note"_qs,
         .valueName = u"text"_qs,
         .description = u"A note kept with the quotation (with --save)."_qs,
         .group = u"customer"_qs},
    };
    // The fixed options follow the field options, keeping the field group together in --help.
    options.insert(options.end(), others.begin(), others.end());
    return options;
}

// The tool's modes, each named by the option that asks for it; the first whose option is given
// runs, else the quotation of one board.
const std::vector<Command<QuoteRun>>& QuoteCommandTable() {
    using enum Need;
    // Built once. Run takes the first row whose name is a set option, so order decides precedence:
    // with both --batch and --quantities, batch runs. The unnamed last row matches everything and
    // must stay last.
    static const std::vector<Command<QuoteRun>> table{
        {.shape = {.name = u"write-price-list"_qs, .options = {{u"write-price-list"_qs}}},
         .run = &WritePriceListMode,
         .check = &CheckWritePriceList,
         .alone = true},
        {.shape = {.name = u"batch"_qs,
                   .options = {{u"batch"_qs},
                               {u"price-list"_qs},
                               {u"public"_qs},
                               {u"book"_qs},
                               {u"save"_qs}},
                   .groups = {u"customer"_qs}},
         .run = &BatchMode},
        {.shape = {.name = u"quantities"_qs,
                   .options = {{u"quantities"_qs},
                               {u"json"_qs},
                               {u"price-list"_qs},
                               {u"public"_qs},
                               {u"gerber"_qs},
                               {u"picture"_qs}},
                   .groups = {u"field"_qs}},
         .run = &QuantitiesMode,
         .check = &CheckWhatIf},
        {.shape = {.name = u"explore"_qs,
                   .arguments = {{.name = u"N"_qs, .optional = true}},
                   .options = {{u"explore"_qs},
                               {u"json"_qs},
                               {u"price-list"_qs},
                               {u"public"_qs},
                               {u"gerber"_qs},
                               {u"picture"_qs}},
                   .groups = {u"field"_qs}},
         .run = &ExploreMode,
         .check = &CheckWhatIf},
        {.shape = {.name = u"explain"_qs,
                   .options = {{u"explain"_qs},
                               {u"json"_qs},
                               {u"price-list"_qs},
                               {u"public"_qs},
                               {u"gerber"_qs},
                               {u"picture"_qs}},
                   .groups = {u"field"_qs}},
         .run = &ExplainMode,
         .check = &CheckWhatIf},
        {.shape = {.options = {{u"json"_qs},
                               {u"sheet"_qs},
                               {u"now"_qs},
                               {u"gerber"_qs},
                               {u"picture"_qs},
                               {u"price-list"_qs},
                               {u"public"_qs},
                               {u"book"_qs},
                               {u"save"_qs}},
                   .groups = {u"field"_qs, u"customer"_qs}},
         .run = &BoardMode},
    };
    return table;
}

}  // namespace

// The table as the usage and the tests see it. Qt's three options are global, and the shapes come
// from the mode rows.
CommandTool QuoteCommands() {
    return {.program = u"varnock-quote"_qs,
            .options = QuoteOptions(),
            .global = {u"help"_qs, u"help-all"_qs, u"version"_qs},
            .commands = Shapes(QuoteCommandTable())};
}

// Returns the exit status: kFinished, kStopped, kUnusable or kStreamFailed.
int Run(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err) {
    const CommandTool tool = QuoteCommands();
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
    AddOptions(parser, tool.options);
    // The run borrows the parser and the streams; every later step reads options through it.
    QuoteRun run{.parser = parser, .in = in, .out = out, .err = err};

    // A negative count after --explore would otherwise be read as short options ("-5").
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        // Pairs are scanned up to the second-to-last argument. For example, "--explore -5" or
        // "--explore -.5" fails here, while "--explore -x" is left for the parser to reject.
        if (arguments[i] == u"--explore" && arguments[i + 1].startsWith(u'-') &&
            arguments[i + 1].size() > 1 &&
            (arguments[i + 1][1].isDigit() || arguments[i + 1][1] == u'.')) {
            return run.fail(QStringLiteral("--explore takes a number of quantities from 1 to %1")
                                .arg(kMaxExploration));
        }
    }
    // The parser expects the program name first, and `arguments` come without it.
    if (!parser.parse(QStringList{tool.program} + arguments)) {
        return run.fail(parser.errorText());
    }
    // An option given twice would silently lose its first value.
    for (const QString& name : parser.optionNames()) {
        // values counts each value given, so "--sheet a --sheet b" is refused rather than keeping
        // only b.
        if (parser.values(name).size() > 1) {
            return run.fail(Concat(u"--", name, u" is given more than once; give it once"));
        }
    }
    // --help and --version are answered before positional arguments or any other rule is checked.
    if (run.isSet(u"help")) {
        return WriteOutput(out, err, parser.helpText().toUtf8()) ? kFinished : kStreamFailed;
    }
    if (run.isSet(u"version")) {
        return WriteOutput(out, err, "varnock-quote " VARNOCK_VERSION "\n") ? kFinished
                                                                            : kStreamFailed;
    }
    // The only positional taken is N after --explore. For example, "500" sets 500, while "0",
    // "100001" or "ten" are refused.
    QStringList positional = parser.positionalArguments();
    if (run.isSet(u"explore") && !positional.isEmpty()) {
        bool ok = false;
        run.exploreTo = positional.takeFirst().toInt(&ok);
        if (!ok || run.exploreTo < 1 || run.exploreTo > kMaxExploration) {
            return run.fail(QStringLiteral("--explore takes a number of quantities from 1 to %1")
                                .arg(kMaxExploration));
        }
    }
    // Anything left over, including a positional without --explore, is refused.
    if (!positional.isEmpty()) {
        return run.fail(Concat(u"unexpected argument: ", positional.front()));
    }
    const std::vector<Command<QuoteRun>>& modes = QuoteCommandTable();
    // The unnamed last row always matches, so `mode` never reaches end and the dereferences below
    // hold.
    const auto mode = std::find_if(modes.begin(), modes.end(), [&](const Command<QuoteRun>& row) {
        return row.shape.name.isEmpty() || parser.isSet(row.shape.name);
    });
    // Alone modes run their own check and skip everything after this point: the price list, the
    // customer fields, the book and --gerber.
    if (mode->alone) {
        if (const auto problem = mode->check ? mode->check(run) : std::nullopt) {
            return run.fail(*problem);
        }
        return mode->run(run);
    }

    // Loaded before any mode runs, so every later mode has `prices` set.
    if (run.isSet(u"price-list")) {
        // Checked as the window checks a list before taking it: nothing is priced under a
        // list that cannot price every layer it lists.
        auto read = LoadUsablePriceList(run.value(u"price-list"));
        if (const auto* problem = std::get_if<QString>(&read)) {
            return run.fail(*problem);
        }
        run.loaded = std::move(std::get<PriceList>(read));
    }
    run.prices = run.loaded ? &*run.loaded : &BuiltInPriceList();
    run.shape = run.isSet(u"public") ? Shape::Public : Shape::Shop;

    // Each customer-group option needs --save. Its value goes to the Customer member that
    // kCustomerFields pairs with its name.
    for (const Option& option : tool.options) {
        if (option.group != u"customer" || !parser.isSet(option.name)) {
            continue;
        }
        if (!run.isSet(u"save")) {
            return run.fail(Concat(u"--", option.name, u" goes with --save"));
        }
        for (const book::CustomerField& field : book::kCustomerFields) {
            if (field.option == option.name) {
                run.customer.*field.member = parser.value(option.name);
            }
        }
    }
    const bool whatIf = run.isSet(u"quantities") || run.isSet(u"explore") || run.isSet(u"explain");
    // The what-if modes never keep anything, so a book beside them is refused before its location
    // is even chosen.
    if ((run.isSet(u"save") || run.isSet(u"book")) && whatIf) {
        return run.fail(QStringLiteral(
            "--book and --save go with a quotation or --batch, not with --quantities, --explore "
            "or --explain"));
    }
    // The book, when --save or --book asks for one. A batch opens it before reading its first
    // line; a single quotation is priced (and its sheet written) first, so that a book that
    // cannot be used never keeps a board from being priced.
    run.usesBook = run.isSet(u"save") || run.isSet(u"book");
    if (run.usesBook) {
        // An empty text is passed when --book is absent; ChooseBookLocation then picks the
        // location itself.
        auto location =
            book::ChooseBookLocation(run.isSet(u"book") ? run.value(u"book") : QString());
        if (const auto* problem = std::get_if<QString>(&location)) {
            return run.fail(*problem);
        }
        run.bookLocation = std::get<book::BookLocation>(location);
    }

    // Checked before scanning, so an archive is not read for a batch that would refuse the filled
    // texts anyway.
    if (run.isSet(u"batch") && run.isSet(u"gerber")) {
        return run.fail(QStringLiteral("--batch takes no other option: each line is a board"));
    }
    // The files' values come first, so that a field option given beside them wins.
    if (run.isSet(u"gerber")) {
        auto scanned = ScanGerber(run.value(u"gerber"));
        if (const auto* problem = std::get_if<QString>(&scanned)) {
            return run.fail(*problem);
        }
        run.fabrication = std::move(std::get<fab::BoardSummary>(scanned));
        // The scanned values become the starting texts. The field options are appended after them,
        // further down.
        run.texts = FabricationFill(*run.fabrication);
        // The scan report goes to standard error only in text form, keeping JSON output unmixed.
        if (!run.isSet(u"json")) {
            err.write(FabricationReport(*run.fabrication).toUtf8());
        }
        // The picture is written whole or not at all; an earlier file stays as it was.
        if (run.isSet(u"picture")) {
            // An empty picture counts as a failure. Either failure stops the run with kStopped
            // before anything is priced.
            const QByteArray svg = FabricationPicture(*run.fabrication);
            const std::optional<QString> problem =
                svg.isEmpty() ? std::optional(QStringLiteral("没有可画的内容"))
                              : WriteSheetFile(run.value(u"picture"), svg);
            if (problem) {
                err.write(Concat(u"varnock-quote: 板面图未写入 ", run.value(u"picture"), u"：",
                                 WriteReason(run.value(u"picture"), *problem), u'\n')
                              .toUtf8());
                return kStopped;
            }
        }
    } else if (run.isSet(u"picture")) {
        return run.fail(QStringLiteral("--picture goes with --gerber"));
    }
    // Field options are appended after any scanned texts, in Boxes order.
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty() && parser.isSet(box.option.toString())) {
            run.texts.append({box.control, parser.value(box.option.toString())});
        }
    }
    // The mode's own check runs last, once the texts, price list and book location are in place.
    if (mode->check) {
        if (const auto problem = mode->check(run)) {
            return run.fail(*problem);
        }
    }
    return mode->run(run);
}

}  // namespace varnock::cli
