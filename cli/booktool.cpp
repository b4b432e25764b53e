#include "booktool.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <limits>
#include <memory>
#include <string>

#include "book/book.h"
#include "book/bookexchange.h"
#include "output/sheet.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/pricelistfile.h"
#include "pricing/texts.h"
#include "quoting/jsonwriter.h"
#include "quoting/quotation.h"
#include "quoting/streams.h"

namespace varnock::cli {

namespace {

using namespace quoting;
using book::Book;
using book::BookError;
using book::KeptQuotation;

constexpr QStringView kUsage =
    u"Usage: varnock-book [--book PATH-OR-URL] COMMAND …\n"
    u"Commands:\n"
    u"  list [--search TEXT] [--status STATUS] [--from DATE] [--to DATE] [--json]\n"
    u"  show NUMBER [--json]\n"
    u"  sheet NUMBER PATH        write the quotation's kept sheet to PATH\n"
    u"  mark NUMBER draft|sent|won|lost\n"
    u"  revise NUMBER [field and customer options] [--price-list FILE]\n"
    u"  export --jsonl|--csv     every quotation to standard output\n"
    u"  import FILE              what export --jsonl wrote\n"
    u"  reprice [NUMBER] --price-list FILE [--since DATE] [--json]\n"
    u"  key add NAME             a new key for the web service's caller NAME, shown once\n"
    u"  key list                 every key made, with when it was made and revoked\n"
    u"  key revoke NAME          NAME's key no longer opens anything\n"
    u"The book is --book, else $VARNOCK_BOOK, else quotations.sqlite in the data folder.\n"
    u"NUMBER is Q2026-000123 (its newest revision), Q2026-000123-r1 (the first), -r2 …\n"
    u"Exit status: 0 done; 1 the book refused or failed; 2 unusable options; 3 standard output\n"
    u"not written.\n";

// Standard output through a buffer that is written out, checked, as it fills.
class Output {
public:
    Output(QIODevice& out, QIODevice& err) : m_out(out), m_err(err) {}
    bool put(QByteArrayView bytes) {
        m_buffer.append(bytes);
        return m_buffer.size() < (1 << 16) || flush();
    }
    bool flush() {
        if (m_failed) {
            return false;
        }
        if (!m_buffer.isEmpty() && !WriteOutput(m_out, m_err, m_buffer)) {
            m_failed = true;
            return false;
        }
        m_buffer.clear();
        return true;
    }
    bool failed() const { return m_failed; }

private:
    QIODevice& m_out;
    QIODevice& m_err;
    QByteArray m_buffer;
    bool m_failed = false;
};

std::optional<QDate> ReadDate(const QString& text) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid() || text.size() != 10) {
        return std::nullopt;
    }
    return date;
}

QString KeyOf(int control) {
    return FindBox(control)->key.toString();
}

QString LocalTime(const QString& utc) {
    return QDateTime::fromString(utc, Qt::ISODateWithMs)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// One line of `list`: the columns of the 报价记录 window, tab-separated.
QString ListLine(const KeptQuotation& kept, const QDateTime& now) {
    return QStringList{
               kept.number,
               QString::number(kept.revision),
               LocalTime(kept.savedAt),
               kept.customer.company,
               kept.field(KeyOf(ctl::FileName)),
               kept.field(KeyOf(ctl::Layers)),
               kept.field(KeyOf(ctl::BoardLength)) + u'*' + kept.field(KeyOf(ctl::BoardWidth)),
               kept.field(KeyOf(ctl::Quantity)),
               kept.field(KeyOf(ctl::OrderType)),
               kept.field(KeyOf(ctl::Total)),
               kept.shownStatus(now),
               kept.clerk}
               .join(u'\t') +
           u'\n';
}

QString ShowText(const KeptQuotation& kept, const QDateTime& now) {
    QString text;
    const auto row = [&](QStringView label, const QString& value) {
        text += Concat(label, u"：", value, u"\n");
    };
    row(u"编号", kept.fullNumber());
    row(u"时间", LocalTime(kept.savedAt));
    row(u"业务员", kept.clerk);
    for (const book::CustomerField& field : book::kCustomerFields) {
        row(field.label, kept.customer.*field.member);
    }
    row(u"状态", kept.shownStatus(now));
    row(u"有效至", kept.lastValidDay().toString(Qt::ISODate));
    row(u"价目表", kept.priceListEffective.isEmpty()
                       ? kept.priceListName
                       : Concat(kept.priceListName, u"（", kept.priceListEffective, u"）"));
    if (!kept.repeatOf.isEmpty()) {
        row(u"后续订购自", kept.repeatOf);
    }
    row(u"报价单", kept.sheet.isEmpty()
                       ? QStringLiteral("没有保存")
                       : kept.sheetName + QStringLiteral("（%1 字节）").arg(kept.sheet.size()));
    for (const book::StatusChange& change : kept.statuses) {
        row(u"状态变更", LocalTime(change.at) + u' ' + change.status + u' ' + change.clerk);
    }
    text += u'\n';
    for (const QString& line : kept.lines) {
        text += line + u'\n';
    }
    return text;
}

}  // namespace

int RunBook(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err) {
    (void)in;
    const auto fail = [&](const QString& text) {
        err.write(QStringLiteral("varnock-book: %1\n").arg(text).toUtf8());
        return int(kUnusable);
    };
    const auto refused = [&](const QString& text) {
        err.write(QStringLiteral("varnock-book: %1\n").arg(text).toUtf8());
        return int(kStopped);
    };
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    const QCommandLineOption bookOption(QStringLiteral("book"), QStringLiteral("The book."),
                                        QStringLiteral("path-or-url"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("JSON output."));
    const QCommandLineOption search(QStringLiteral("search"), QStringLiteral("Text to find."),
                                    QStringLiteral("text"));
    const QCommandLineOption status(QStringLiteral("status"), QStringLiteral("A status."),
                                    QStringLiteral("status"));
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("First day."),
                                  QStringLiteral("date"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("Last day."),
                                QStringLiteral("date"));
    const QCommandLineOption since(QStringLiteral("since"), QStringLiteral("First day."),
                                   QStringLiteral("date"));
    const QCommandLineOption jsonl(QStringLiteral("jsonl"), QStringLiteral("JSON Lines."));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("CSV."));
    const QCommandLineOption priceList(
        QStringLiteral("price-list"), QStringLiteral("A price list file."), QStringLiteral("file"));
    std::vector<std::pair<QCommandLineOption, QString book::Customer::*>> customerOptions;
    for (const book::CustomerField& field : book::kCustomerFields) {
        customerOptions.push_back(
            {{field.option.toString(), field.label.toString(), QStringLiteral("text")},
             field.member});
    }
    parser.addOptions(
        {help, version, bookOption, json, search, status, from, to, since, jsonl, csv, priceList});
    for (const auto& [option, member] : customerOptions) {
        parser.addOption(option);
    }
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty()) {
            parser.addOption({box.option.toString(), box.key.toString(), QStringLiteral("text")});
        }
    }
    if (!parser.parse(QStringList{QStringLiteral("varnock-book")} + arguments)) {
        return fail(parser.errorText());
    }
    for (const QString& name : parser.optionNames()) {
        if (parser.values(name).size() > 1) {
            return fail(QStringLiteral("--%1 is given more than once; give it once").arg(name));
        }
    }
    if (parser.isSet(help)) {
        return WriteOutput(out, err, kUsage.toUtf8()) ? kFinished : kStreamFailed;
    }
    if (parser.isSet(version)) {
        return WriteOutput(out, err, "varnock-book " VARNOCK_VERSION "\n") ? kFinished
                                                                           : kStreamFailed;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        return fail(
            QStringLiteral("which command? (list, show, sheet, mark, revise, export, "
                           "import, reprice, key; --help says more)"));
    }
    const QString command = positional.takeFirst();
    // Each command takes only its own options.
    QStringList allowed{QStringLiteral("book")};
    int wantedArguments = 0;
    if (command == u"list") {
        allowed << QStringLiteral("search") << QStringLiteral("status") << QStringLiteral("from")
                << QStringLiteral("to") << QStringLiteral("json");
    } else if (command == u"show") {
        allowed << QStringLiteral("json");
        wantedArguments = 1;
    } else if (command == u"sheet" || command == u"mark") {
        wantedArguments = 2;
    } else if (command == u"revise") {
        allowed << QStringLiteral("price-list") << QStringLiteral("json");
        for (const auto& [option, member] : customerOptions) {
            allowed << option.names().front();
        }
        for (const Box& box : Boxes()) {
            if (!box.option.isEmpty()) {
                allowed << box.option.toString();
            }
        }
        wantedArguments = 1;
    } else if (command == u"export") {
        allowed << QStringLiteral("jsonl") << QStringLiteral("csv");
    } else if (command == u"import") {
        wantedArguments = 1;
    } else if (command == u"reprice") {
        allowed << QStringLiteral("price-list") << QStringLiteral("since")
                << QStringLiteral("json");
        // One quotation, when a number is given; else every one.
        wantedArguments = positional.size() == 1 ? 1 : 0;
    } else if (command == u"key") {
        const QString what = positional.value(0);
        if (what != u"add" && what != u"list" && what != u"revoke") {
            return fail(QStringLiteral("key takes add NAME, list or revoke NAME"));
        }
        wantedArguments = what == u"list" ? 1 : 2;
    } else {
        return fail(QStringLiteral("unknown command %1 (list, show, sheet, mark, revise, export, "
                                   "import, reprice, key)")
                        .arg(command));
    }
    for (const QString& name : parser.optionNames()) {
        const QString longName = name.size() == 1 ? QString() : name;
        if (!allowed.contains(longName)) {
            return fail(QStringLiteral("%1 takes no --%2").arg(command, name));
        }
    }
    if (positional.size() != wantedArguments) {
        return fail(QStringLiteral("%1 takes %2 argument(s); --help says which")
                        .arg(command)
                        .arg(wantedArguments));
    }
    std::optional<QDate> fromDate, toDate, sinceDate;
    for (const auto& [option, date] :
         {std::pair{&from, &fromDate}, std::pair{&to, &toDate}, std::pair{&since, &sinceDate}}) {
        if (parser.isSet(*option)) {
            *date = ReadDate(parser.value(*option));
            if (!*date) {
                return fail(QStringLiteral("--%1 wants a date YYYY-MM-DD, not %2")
                                .arg(option->names().front(), parser.value(*option)));
            }
        }
    }
    QString wantedStatus;
    if (parser.isSet(status)) {
        const QString name = parser.value(status);
        if (name == u"expired" || name == book::kExpired) {
            wantedStatus = book::kExpired.toString();
        } else if (name == u"confirmed" || name == book::kConfirmed) {
            wantedStatus = book::kConfirmed.toString();
        } else if (const auto shown = book::StatusByName(name)) {
            wantedStatus = *shown;
        } else {
            return fail(
                QStringLiteral("--status is draft, sent, won, lost, confirmed or expired, not %1")
                    .arg(name));
        }
    }
    if (command == u"export" && parser.isSet(jsonl) == parser.isSet(csv)) {
        return fail(QStringLiteral("export takes --jsonl or --csv"));
    }
    if (command == u"reprice" && !parser.isSet(priceList)) {
        return fail(QStringLiteral("reprice takes --price-list FILE"));
    }
    if (command == u"reprice" && wantedArguments == 1 && parser.isSet(since)) {
        return fail(QStringLiteral("reprice NUMBER takes no --since"));
    }
    std::optional<PriceList> otherList;
    if (parser.isSet(priceList)) {
        auto read = LoadPriceListFile(parser.value(priceList));
        if (const auto* problem = std::get_if<PriceListProblem>(&read)) {
            return fail(problem->Message());
        }
        otherList = std::move(std::get<PriceList>(read));
    }
    std::optional<QString> newStatus;
    if (command == u"mark") {
        newStatus = book::StatusByName(positional[1]);
        if (!newStatus) {
            return fail(
                QStringLiteral("mark takes draft, sent, won or lost, not %1").arg(positional[1]));
        }
    }

    auto location =
        book::ChooseBookLocation(parser.isSet(bookOption) ? parser.value(bookOption) : QString());
    if (const auto* problem = std::get_if<QString>(&location)) {
        return fail(*problem);
    }
    auto opened = Book::Open(std::get<book::BookLocation>(location));
    if (const auto* problem = std::get_if<BookError>(&opened)) {
        return refused(problem->message);
    }
    Book& book = *std::get<std::unique_ptr<Book>>(opened);
    const QDateTime now = QDateTime::currentDateTime();
    Output output(out, err);
    const auto finish = [&](int status) { return output.flush() ? status : int(kStreamFailed); };

    if (command == u"list") {
        book::ListQuery query;
        query.search = parser.value(search);
        query.status = wantedStatus;
        query.from = fromDate;
        query.to = toDate;
        query.limit = std::numeric_limits<int>::max();
        auto rows = book.List(query, now);
        if (const auto* problem = std::get_if<BookError>(&rows)) {
            return refused(problem->message);
        }
        for (const KeptQuotation& kept : std::get<std::vector<KeptQuotation>>(rows)) {
            if (!output.put(parser.isSet(json) ? book::KeptQuotationJson(kept, now) + '\n'
                                               : ListLine(kept, now).toUtf8())) {
                return kStreamFailed;
            }
        }
        return finish(kFinished);
    }
    if (command == u"export") {
        qint64 count = 0;
        const auto sink = [&](QByteArrayView bytes) { return output.put(bytes); };
        const auto problem = parser.isSet(csv) ? book::ExportCsv(book, sink, &count)
                                               : book::ExportJsonLines(book, sink, &count);
        if (output.failed()) {
            return kStreamFailed;
        }
        if (problem) {
            return refused(problem->message);
        }
        return finish(kFinished);
    }
    if (command == u"import") {
        QFile file(positional[0]);
        if (!file.open(QIODevice::ReadOnly)) {
            return refused(QStringLiteral("读不了 %1：%2").arg(positional[0], file.errorString()));
        }
        auto count = book::ImportJsonLines(book, file);
        if (const auto* problem = std::get_if<BookError>(&count)) {
            return refused(QStringLiteral("%1：%2").arg(positional[0], problem->message));
        }
        const auto& done = std::get<book::ImportCount>(count);
        err.write(QStringLiteral("varnock-book: 导入 %1 份报价，%2 份原已在报价簿中\n")
                      .arg(done.added)
                      .arg(done.present)
                      .toUtf8());
        return kFinished;
    }
    if (command == u"key") {
        if (positional[0] == u"add") {
            auto key = book.AddKey(positional[1]);
            if (const auto* problem = std::get_if<BookError>(&key)) {
                return refused(problem->message);
            }
            // Shown this once: the book keeps only its SHA-256.
            if (!output.put((std::get<QString>(key) + u'\n').toUtf8())) {
                return kStreamFailed;
            }
            return finish(kFinished);
        }
        if (positional[0] == u"revoke") {
            auto revoked = book.RevokeKey(positional[1]);
            if (const auto* problem = std::get_if<BookError>(&revoked)) {
                return refused(problem->message);
            }
            if (!std::get<bool>(revoked)) {
                return refused(QStringLiteral("报价簿 %1 里没有名为 %2 的有效密钥")
                                   .arg(book.location().display(), positional[1]));
            }
            return kFinished;
        }
        auto keys = book.Keys();
        if (const auto* problem = std::get_if<BookError>(&keys)) {
            return refused(problem->message);
        }
        for (const book::ShopKey& key : std::get<std::vector<book::ShopKey>>(keys)) {
            const QString line = QStringList{key.name, LocalTime(key.createdAt),
                                             key.revokedAt.isEmpty() ? QStringLiteral("有效")
                                                                     : QStringLiteral("已撤销 ") +
                                                                           LocalTime(key.revokedAt)}
                                     .join(u'\t') +
                                 u'\n';
            if (!output.put(line.toUtf8())) {
                return kStreamFailed;
            }
        }
        return finish(kFinished);
    }
    if (command == u"reprice") {
        int status = kFinished;
        const auto reprice = [&](const KeptQuotation& kept) {
            const Quotation again = QuoteBoard(book::InputTexts(kept), *otherList, {}, false);
            const QString newTotal = again.finished ? again.form.text(ctl::Total) : QString();
            QByteArray line;
            if (parser.isSet(json)) {
                std::string text = "{\"number\":";
                AppendJsonString(text, kept.fullNumber());
                text += ",\"keptTotal\":";
                AppendJsonString(text, kept.field(KeyOf(ctl::Total)));
                text += ",\"newTotal\":";
                if (again.finished) {
                    AppendJsonString(text, newTotal);
                } else {
                    text += "null";
                }
                text += ",\"state\":";
                AppendJsonString(text, again.state);
                text += "}\n";
                line = QByteArray::fromStdString(text);
            } else {
                line = QStringList{kept.fullNumber(), kept.field(KeyOf(ctl::Total)),
                                   again.finished ? newTotal : again.state}
                           .join(u'\t')
                           .toUtf8() +
                       '\n';
            }
            return output.put(line);
        };
        std::optional<BookError> problem;
        if (positional.isEmpty()) {
            problem = book.ForEach(reprice, sinceDate);
        } else {
            auto one = book.Find(positional[0]);
            if (const auto* error = std::get_if<BookError>(&one)) {
                return refused(error->message);
            }
            reprice(std::get<KeptQuotation>(one));
        }
        if (output.failed()) {
            return kStreamFailed;
        }
        if (problem) {
            return refused(problem->message);
        }
        return finish(status);
    }

    auto found = book.Find(positional[0]);
    if (const auto* problem = std::get_if<BookError>(&found)) {
        return refused(problem->message);
    }
    KeptQuotation& kept = std::get<KeptQuotation>(found);
    if (command == u"show") {
        if (!output.put(parser.isSet(json) ? book::KeptQuotationJson(kept, now) + '\n'
                                           : ShowText(kept, now).toUtf8())) {
            return kStreamFailed;
        }
        return finish(kFinished);
    }
    if (command == u"sheet") {
        if (kept.sheet.isEmpty()) {
            return refused(QStringLiteral("报价 %1 没有保存报价单").arg(kept.fullNumber()));
        }
        if (const auto problem = WriteSheetFile(positional[1], kept.sheet)) {
            return refused(QStringLiteral("报价单没有写入 %1：%2").arg(positional[1], *problem));
        }
        return kFinished;
    }
    if (command == u"mark") {
        auto marked = book.Mark(kept.exactNumber(), *newStatus);
        if (const auto* problem = std::get_if<BookError>(&marked)) {
            return refused(problem->message);
        }
        return kFinished;
    }
    // revise: the kept texts with the options given, priced now, kept as the next revision.
    BoxTexts texts = book::InputTexts(kept);
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty() && parser.isSet(box.option.toString())) {
            texts.append({box.control, parser.value(box.option.toString())});
        }
    }
    book::Customer customer = kept.customer;
    for (const auto& [option, member] : customerOptions) {
        if (parser.isSet(option)) {
            customer.*member = parser.value(option);
        }
    }
    const PriceList& list = otherList ? *otherList : BuiltInPriceList();
    const Quotation quotation = QuoteBoard(texts, list);
    if (!quotation.finished) {
        for (const QString& message : quotation.messages) {
            err.write(message.toUtf8() + '\n');
        }
        return refused(QStringLiteral("修订的报价没有算完（%1），没有保存").arg(quotation.state));
    }
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &list;
    request.customer = customer;
    request.reviseNumber = kept.number;
    auto saved = book.Save(request);
    if (const auto* problem = std::get_if<BookError>(&saved)) {
        return refused(problem->message);
    }
    const KeptQuotation& revision = std::get<KeptQuotation>(saved);
    if (!output.put(parser.isSet(json) ? book::KeptQuotationJson(revision, now) + '\n'
                                       : (revision.fullNumber() + u'\n').toUtf8())) {
        return kStreamFailed;
    }
    return finish(kFinished);
}

}  // namespace varnock::cli
