#include "booktool.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <limits>
#include <memory>
#include <string>

#include "book/book.h"
#include "book/bookbackup.h"
#include "book/bookexchange.h"
#include "output/buildconfig.h"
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

// What the usage says after the commands.
constexpr QStringView kUsageEnd =
    u"报价簿是 --book 给的，否则是 $VARNOCK_BOOK，否则是数据文件夹里的 quotations.sqlite。\n"
    u"NUMBER 写作 Q2026-000123（它最新的修订）、Q2026-000123-r1（第一版）、-r2 …\n"
    u"退出状态：0 完成；1 报价簿拒绝了或出了错；2 选项用不了；3 标准输出没有写完。\n";

// Writes all of `bytes` to standard output; says so on `err` when it cannot.
bool WriteOut(QIODevice& out, QIODevice& err, QByteArrayView bytes) {
    if (out.write(bytes.data(), bytes.size()) == bytes.size()) {
        return true;
    }
    err.write(
        QStringLiteral("varnock-book: 标准输出写不进去（%1）\n").arg(out.errorString()).toUtf8());
    return false;
}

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
        if (!m_buffer.isEmpty() && !WriteOut(m_out, m_err, m_buffer)) {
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

// A text as a terminal may show it: every control character (a tab and a line break
// included, which would forge columns and rows) as \xNN.
QString Shown(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
            constexpr char kHex[] = "0123456789ABCDEF";
            shown += u"\\x"_qs;
            shown += QLatin1Char(kHex[(u >> 4) & 0xF]);
            shown += QLatin1Char(kHex[u & 0xF]);
        } else {
            shown += c;
        }
    }
    return shown;
}

// One line of `list`: the columns of the 报价记录 window, tab-separated.
QString ListLine(const KeptQuotation& kept, const QDateTime& now) {
    QStringList cells{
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
        kept.clerk};
    for (QString& cell : cells) {
        cell = Shown(cell);
    }
    return cells.join(u'\t') + u'\n';
}

QString ShowText(const KeptQuotation& kept, const QDateTime& now) {
    QString text;
    const auto row = [&](QStringView label, const QString& value) {
        text += Concat(label, u"：", Shown(value), u"\n");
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
        // Why it was voided or erased follows the change it explains.
        row(u"状态变更",
            LocalTime(change.at) + u' ' + change.status + u' ' + change.clerk +
                (change.reason.isEmpty() ? QString() : Concat(u" 原因：", change.reason)));
    }
    text += u'\n';
    for (const QString& line : kept.lines) {
        text += Shown(line) + u'\n';
    }
    return text;
}

// Everything a command works with: the options and arguments found usable, the streams, and the
// book once the command opens it.
struct BookRun {
    const QCommandLineParser& parser;
    QStringList positional;  // after the command's word
    QIODevice& err;
    Output& output;
    const CommandShape& shape;  // the command's row
    QString usage = {};         // how the command is written, for what its checks say
    std::optional<QDate> from = {}, to = {}, since = {};
    QString status = {};
    std::optional<PriceList> otherList = {};
    std::optional<int> limit = {};
    std::unique_ptr<Book> book = {};
    QDateTime now = {};

    int refused(const QString& text) {
        err.write(QStringLiteral("varnock-book: %1\n").arg(text).toUtf8());
        return kStopped;
    }
    int unusable(const QString& text) {
        err.write(QStringLiteral("varnock-book: %1\n").arg(text).toUtf8());
        return kUnusable;
    }
    int finish(int status) { return output.flush() ? status : int(kStreamFailed); }
    bool json() const { return parser.isSet(QStringLiteral("json")); }

    // The book --book names (else the default one), or the exit status when it cannot be used.
    std::optional<int> open() {
        const QString given =
            parser.isSet(QStringLiteral("book")) ? parser.value(QStringLiteral("book")) : QString();
        auto location = book::ChooseBookLocation(given);
        if (const auto* problem = std::get_if<QString>(&location)) {
            return unusable(*problem);
        }
        auto opened = Book::Open(std::get<book::BookLocation>(location));
        if (const auto* problem = std::get_if<BookError>(&opened)) {
            return refused(problem->message);
        }
        book = std::move(std::get<std::unique_ptr<Book>>(opened));
        now = QDateTime::currentDateTime();
        return std::nullopt;
    }
};

int ListCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    book::ListQuery query;
    query.search = run.parser.value(QStringLiteral("search"));
    query.status = run.status;
    query.from = run.from;
    query.to = run.to;
    query.limit = run.limit.value_or(std::numeric_limits<int>::max());
    query.after = run.parser.value(QStringLiteral("after"));
    // Each row is written as it is read: a list of the whole book takes the memory of a few.
    const auto problem = run.book->Stream(
        query,
        [&](const KeptQuotation& kept) {
            return run.output.put(run.json() ? book::KeptQuotationJson(kept, run.now) + '\n'
                                             : ListLine(kept, run.now).toUtf8());
        },
        run.now);
    if (run.output.failed()) {
        return kStreamFailed;
    }
    if (problem) {
        return run.refused(problem->message);
    }
    return run.finish(kFinished);
}

// A limit of rows: a whole number from 1.
std::optional<QString> CheckList(BookRun& run) {
    if (!run.parser.isSet(QStringLiteral("limit"))) {
        return std::nullopt;
    }
    bool ok = false;
    const QString text = run.parser.value(QStringLiteral("limit"));
    const int limit = text.toInt(&ok);
    if (!ok || limit < 1 || text.trimmed() != text || text.startsWith(u'+')) {
        return QStringLiteral("选项 --limit 要从 1 起的整数，不是 %1").arg(Shown(text));
    }
    run.limit = limit;
    return std::nullopt;
}

int BackupCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    qint64 quotations = 0;
    if (const auto problem = book::Backup(*run.book, run.positional[0], &quotations)) {
        return run.refused(problem->message);
    }
    run.err.write(
        QStringLiteral("varnock-book: 报价簿 %1 已备份到 %2（%3 份报价，已检查）\n")
            .arg(run.book->location().display(), run.positional[0], QString::number(quotations))
            .toUtf8());
    return kFinished;
}

int RestoreCommand(BookRun& run) {
    const QString given = run.parser.isSet(QStringLiteral("book"))
                              ? run.parser.value(QStringLiteral("book"))
                              : QString();
    auto location = book::ChooseBookLocation(given);
    if (const auto* problem = std::get_if<QString>(&location)) {
        return run.unusable(*problem);
    }
    // A restore is asked for: the book it makes is made, as init makes one.
    auto& into = std::get<book::BookLocation>(location);
    into.create = true;
    auto count = book::Restore(run.positional[0], into);
    if (const auto* problem = std::get_if<BookError>(&count)) {
        return run.refused(problem->message);
    }
    run.err.write(QStringLiteral("varnock-book: 从 %1 恢复了 %2 份报价到报价簿 %3\n")
                      .arg(run.positional[0],
                           QString::number(std::get<book::ImportCount>(count).added),
                           into.display())
                      .toUtf8());
    return kFinished;
}

// The quotation the first argument names, for the commands that work on one.
std::variant<KeptQuotation, int> FindNamed(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    auto found = run.book->Find(run.positional[0]);
    if (const auto* problem = std::get_if<BookError>(&found)) {
        return run.refused(problem->message);
    }
    return std::move(std::get<KeptQuotation>(found));
}

int ShowCommand(BookRun& run) {
    auto found = FindNamed(run);
    if (const int* status = std::get_if<int>(&found)) {
        return *status;
    }
    const KeptQuotation& kept = std::get<KeptQuotation>(found);
    if (!run.output.put(run.json() ? book::KeptQuotationJson(kept, run.now) + '\n'
                                   : ShowText(kept, run.now).toUtf8())) {
        return kStreamFailed;
    }
    return run.finish(kFinished);
}

int SheetCommand(BookRun& run) {
    auto found = FindNamed(run);
    if (const int* status = std::get_if<int>(&found)) {
        return *status;
    }
    const KeptQuotation& kept = std::get<KeptQuotation>(found);
    if (kept.sheet.isEmpty()) {
        return run.refused(QStringLiteral("报价 %1 没有保存报价单").arg(kept.fullNumber()));
    }
    if (const auto problem = WriteSheetFile(run.positional[1], kept.sheet)) {
        return run.refused(
            QStringLiteral("报价单没有写入 %1：%2").arg(run.positional[1], *problem));
    }
    return kFinished;
}

std::optional<QString> CheckMark(BookRun& run) {
    if (!book::StatusByName(run.positional[1])) {
        return WordProblem(QStringLiteral("命令 mark 的状态"), run.shape.arguments[1].words,
                           Shown(run.positional[1]));
    }
    return std::nullopt;
}

int MarkCommand(BookRun& run) {
    auto found = FindNamed(run);
    if (const int* status = std::get_if<int>(&found)) {
        return *status;
    }
    const KeptQuotation& kept = std::get<KeptQuotation>(found);
    auto marked = run.book->Mark(kept.exactNumber(), *book::StatusByName(run.positional[1]));
    if (const auto* problem = std::get_if<BookError>(&marked)) {
        return run.refused(problem->message);
    }
    return kFinished;
}

// revise: the kept texts with the options given, priced now, kept as the next revision.
int ReviseCommand(BookRun& run) {
    auto found = FindNamed(run);
    if (const int* status = std::get_if<int>(&found)) {
        return *status;
    }
    const KeptQuotation& kept = std::get<KeptQuotation>(found);
    BoxTexts texts = book::InputTexts(kept);
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty() && run.parser.isSet(box.option.toString())) {
            texts.append({box.control, run.parser.value(box.option.toString())});
        }
    }
    book::Customer customer = kept.customer;
    for (const book::CustomerField& field : book::kCustomerFields) {
        if (run.parser.isSet(field.option.toString())) {
            customer.*field.member = run.parser.value(field.option.toString());
        }
    }
    const PriceList& list = run.otherList ? *run.otherList : BuiltInPriceList();
    const Quotation quotation = QuoteBoard(texts, list);
    if (!quotation.finished) {
        for (const QString& message : quotation.messages) {
            run.err.write(message.toUtf8() + '\n');
        }
        return run.refused(
            QStringLiteral("修订的报价没有算完（%1），没有保存").arg(quotation.state));
    }
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &list;
    request.customer = customer;
    request.reviseNumber = kept.number;
    auto saved = run.book->Save(request);
    if (const auto* problem = std::get_if<BookError>(&saved)) {
        return run.refused(problem->message);
    }
    const KeptQuotation& revision = std::get<KeptQuotation>(saved);
    if (!run.output.put(run.json() ? book::KeptQuotationJson(revision, run.now) + '\n'
                                   : (revision.fullNumber() + u'\n').toUtf8())) {
        return kStreamFailed;
    }
    return run.finish(kFinished);
}

int ExportCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    qint64 count = 0;
    const auto sink = [&](QByteArrayView bytes) { return run.output.put(bytes); };
    const auto problem = run.parser.isSet(QStringLiteral("csv"))
                             ? book::ExportCsv(*run.book, sink, &count)
                             : book::ExportJsonLines(*run.book, sink, &count);
    if (run.output.failed()) {
        return kStreamFailed;
    }
    if (problem) {
        return run.refused(problem->message);
    }
    return run.finish(kFinished);
}

int ImportCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    QFile file(run.positional[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        return run.refused(
            QStringLiteral("读不了 %1：%2").arg(run.positional[0], file.errorString()));
    }
    auto count = book::ImportJsonLines(*run.book, file);
    if (const auto* problem = std::get_if<BookError>(&count)) {
        return run.refused(QStringLiteral("%1：%2").arg(run.positional[0], problem->message));
    }
    const auto& done = std::get<book::ImportCount>(count);
    run.err.write(QStringLiteral("varnock-book: 导入 %1 份报价，%2 份原已在报价簿中\n")
                      .arg(done.added)
                      .arg(done.present)
                      .toUtf8());
    return kFinished;
}

std::optional<QString> CheckReprice(BookRun& run) {
    if (run.positional.size() == 1 && run.parser.isSet(QStringLiteral("since"))) {
        return QStringLiteral("命令 reprice 给了 NUMBER 就不接受 --since（用法：%1）")
            .arg(run.usage);
    }
    return std::nullopt;
}

int RepriceCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    const auto reprice = [&](const KeptQuotation& kept) {
        const Quotation again = QuoteBoard(book::InputTexts(kept), *run.otherList, {}, false);
        const QString newTotal = again.finished ? again.form.text(ctl::Total) : QString();
        QByteArray line;
        if (run.json()) {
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
        return run.output.put(line);
    };
    std::optional<BookError> problem;
    if (run.positional.isEmpty()) {
        problem = run.book->ForEach(reprice, run.since);
    } else {
        auto one = run.book->Find(run.positional[0]);
        if (const auto* error = std::get_if<BookError>(&one)) {
            return run.refused(error->message);
        }
        reprice(std::get<KeptQuotation>(one));
    }
    if (run.output.failed()) {
        return kStreamFailed;
    }
    if (problem) {
        return run.refused(problem->message);
    }
    return run.finish(kFinished);
}

int InitCommand(BookRun& run) {
    if (run.parser.isSet(QStringLiteral("book"))) {
        return run.unusable(
            QStringLiteral("命令 init 的报价簿写在参数里，不用 --book（用法：init PATH-OR-URL）"));
    }
    auto location = book::ReadBookLocation(run.positional[0]);
    if (const auto* problem = std::get_if<QString>(&location)) {
        return run.unusable(*problem);
    }
    auto& where = std::get<book::BookLocation>(location);
    where.create = true;
    const bool existed =
        where.engine == book::BookLocation::Engine::SQLite && QFileInfo::exists(where.path);
    const bool roles = run.parser.isSet(QStringLiteral("roles"));
    if (roles && where.engine != book::BookLocation::Engine::PostgreSQL) {
        return run.unusable(QStringLiteral("选项 --roles 只用于 PostgreSQL 报价簿"));
    }
    auto opened = Book::Open(where);
    if (const auto* problem = std::get_if<BookError>(&opened)) {
        return run.refused(problem->message);
    }
    run.err.write(QStringLiteral("varnock-book: %1\n")
                      .arg(existed
                               ? QStringLiteral("报价簿 %1 已存在，可以用了").arg(where.display())
                               : QStringLiteral("报价簿 %1 可以用了").arg(where.display()))
                      .toUtf8());
    if (roles) {
        auto role = std::get<std::unique_ptr<Book>>(opened)->GrantToolsRole();
        if (const auto* problem = std::get_if<BookError>(&role)) {
            return run.refused(problem->message);
        }
        run.err.write(QStringLiteral("varnock-book: 工具的角色 %1 已就绪：它不拥有任何表，不能 "
                                     "TRUNCATE，也不能关掉或删掉触发器。每位业务员用自己的登录"
                                     "角色：CREATE ROLE 名字 LOGIN IN ROLE %1，密码写在 "
                                     "~/.pgpass\n")
                          .arg(std::get<QString>(role))
                          .toUtf8());
    }
    return kFinished;
}

int KeyAddCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    auto key = run.book->AddKey(run.positional[1]);
    if (const auto* problem = std::get_if<BookError>(&key)) {
        return run.refused(problem->message);
    }
    // Shown this once: the book keeps only its SHA-256.
    if (!run.output.put((std::get<QString>(key) + u'\n').toUtf8())) {
        return kStreamFailed;
    }
    return run.finish(kFinished);
}

int KeyListCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    auto keys = run.book->Keys();
    if (const auto* problem = std::get_if<BookError>(&keys)) {
        return run.refused(problem->message);
    }
    for (const book::ShopKey& key : std::get<std::vector<book::ShopKey>>(keys)) {
        const QString line = QStringList{key.name, LocalTime(key.createdAt),
                                         key.revokedAt.isEmpty()
                                             ? QStringLiteral("有效")
                                             : QStringLiteral("已撤销 ") + LocalTime(key.revokedAt)}
                                 .join(u'\t') +
                             u'\n';
        if (!run.output.put(line.toUtf8())) {
            return kStreamFailed;
        }
    }
    return run.finish(kFinished);
}

int KeyRevokeCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    auto revoked = run.book->RevokeKey(run.positional[1]);
    if (const auto* problem = std::get_if<BookError>(&revoked)) {
        return run.refused(problem->message);
    }
    if (!std::get<bool>(revoked)) {
        return run.refused(QStringLiteral("报价簿 %1 里没有名为 %2 的有效密钥")
                               .arg(run.book->location().display(), run.positional[1]));
    }
    return kFinished;
}

// ---- The chain, customers, void and erasure ------------------------------------------------

int VerifyCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    auto verified = run.book->Verify();
    if (const auto* problem = std::get_if<BookError>(&verified)) {
        return run.refused(problem->message);
    }
    const book::VerifyReport& report = std::get<book::VerifyReport>(verified);
    QByteArray text;
    if (run.json()) {
        std::string json = "{\"quotations\":" + std::to_string(report.quotations) +
                           ",\"changes\":" + std::to_string(report.changes) + ",\"head\":";
        AppendJsonString(json, report.head);
        json += ",\"firstBroken\":";
        if (report.firstBroken.isEmpty()) {
            json += "null,\"reason\":null}\n";
        } else {
            AppendJsonString(json, report.firstBroken);
            json += ",\"reason\":";
            AppendJsonString(json, report.reason);
            json += "}\n";
        }
        text = QByteArray::fromStdString(json);
    } else {
        text = QStringLiteral("报价 %1 份，状态变更 %2 次，链头 %3\n")
                   .arg(report.quotations)
                   .arg(report.changes)
                   .arg(report.head.isEmpty() ? QStringLiteral("（空）") : report.head)
                   .toUtf8();
    }
    if (!run.output.put(text) || !run.output.flush()) {
        return kStreamFailed;
    }
    if (!report.firstBroken.isEmpty()) {
        return run.refused(
            QStringLiteral("报价簿 %1 不完整：%2 不符：%3")
                .arg(run.book->location().display(), Shown(report.firstBroken), report.reason));
    }
    run.err.write(QStringLiteral("varnock-book: 报价簿 %1 完好\n")
                      .arg(run.book->location().display())
                      .toUtf8());
    return kFinished;
}

int CustomersCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    auto found = run.book->Customers(run.parser.value(QStringLiteral("search")));
    if (const auto* problem = std::get_if<BookError>(&found)) {
        return run.refused(problem->message);
    }
    for (const book::CustomerRecord& record : std::get<std::vector<book::CustomerRecord>>(found)) {
        QByteArray line;
        if (run.json()) {
            std::string json = "{";
            for (const book::CustomerField& field : book::kCustomerFields) {
                if (json.size() > 1) {
                    json += ',';
                }
                AppendJsonString(json, field.key.toString());
                json += ':';
                AppendJsonString(json, record.customer.*field.member);
            }
            line = QByteArray::fromStdString(json + "}\n");
        } else {
            QStringList cells;
            for (const book::CustomerField& field : book::kCustomerFields) {
                cells << Shown(record.customer.*field.member);
            }
            line = (cells.join(u'\t') + u'\n').toUtf8();
        }
        if (!run.output.put(line)) {
            return kStreamFailed;
        }
    }
    return run.finish(kFinished);
}

std::optional<QString> CheckVoid(BookRun& run) {
    if (run.parser.value(QStringLiteral("reason")).trimmed().isEmpty()) {
        return QStringLiteral("命令 void 的原因不能是空的（用法：%1）").arg(run.usage);
    }
    return std::nullopt;
}

int VoidCommand(BookRun& run) {
    auto found = FindNamed(run);
    if (const int* status = std::get_if<int>(&found)) {
        return *status;
    }
    auto voided = run.book->Void(std::get<KeptQuotation>(found).exactNumber(),
                                 run.parser.value(QStringLiteral("reason")));
    if (const auto* problem = std::get_if<BookError>(&voided)) {
        return run.refused(problem->message);
    }
    return kFinished;
}

std::optional<QString> CheckRedact(BookRun& run) {
    if (run.positional.isEmpty() == !run.parser.isSet(QStringLiteral("customer"))) {
        return QStringLiteral("命令 redact 要 NUMBER 或 --customer，只要其中一个（用法：%1）")
            .arg(run.usage);
    }
    return std::nullopt;
}

int RedactCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    const bool byNumber = !run.positional.isEmpty();
    const QString named =
        byNumber ? run.positional[0] : run.parser.value(QStringLiteral("customer"));
    if (byNumber) {
        auto found = run.book->Find(named);
        if (const auto* problem = std::get_if<BookError>(&found)) {
            return run.refused(problem->message);
        }
    }
    auto erased = byNumber ? run.book->Redact(named) : run.book->RedactCustomer(named);
    if (const auto* problem = std::get_if<BookError>(&erased)) {
        return run.refused(problem->message);
    }
    const qint64 count = std::get<qint64>(erased);
    if (count == 0 && !byNumber) {
        return run.refused(QStringLiteral("报价簿 %1 里没有客户 %2 未抹去的个人信息")
                               .arg(run.book->location().display(), Shown(named)));
    }
    run.err.write(QStringLiteral("varnock-book: 抹去了 %1 份报价的客户个人信息，报价的数字都保留\n")
                      .arg(count)
                      .toUtf8());
    return kFinished;
}

std::vector<Option> BookOptions() {
    std::vector<Option> options{
        {.name = u"help"_qs, .description = u"显示这份说明"_qs, .letter = u"h"_qs},
        {.name = u"version"_qs, .description = u"显示版本"_qs},
        {.name = u"book"_qs,
         .valueName = u"path-or-url"_qs,
         .description = u"报价簿：SQLite 文件，或 postgresql://用户@主机:端口/数据库"_qs},
        {.name = u"json"_qs, .description = u"以 JSON 写出"_qs},
        {.name = u"search"_qs, .valueName = u"text"_qs, .description = u"只要含这段文字的"_qs},
        {.name = u"status"_qs,
         .valueName = u"status"_qs,
         .description = u"只要显示为这个状态的"_qs,
         .words = {u"draft"_qs, u"sent"_qs, u"won"_qs, u"lost"_qs, u"confirmed"_qs, u"voided"_qs,
                   u"expired"_qs}},
        {.name = u"limit"_qs, .valueName = u"count"_qs, .description = u"最多这么多份"_qs},
        {.name = u"after"_qs,
         .valueName = u"number"_qs,
         .description = u"只要列表里排在这个编号后面的（翻页）"_qs},
        {.name = u"from"_qs, .valueName = u"date"_qs, .description = u"从这一天起保存的"_qs},
        {.name = u"to"_qs, .valueName = u"date"_qs, .description = u"到这一天为止保存的"_qs},
        {.name = u"since"_qs, .valueName = u"date"_qs, .description = u"只重算这一天起保存的"_qs},
        {.name = u"jsonl"_qs, .description = u"写成 JSON Lines"_qs},
        {.name = u"csv"_qs, .description = u"写成 CSV"_qs},
        {.name = u"price-list"_qs, .valueName = u"file"_qs, .description = u"价目表文件"_qs},
        {.name = u"reason"_qs, .valueName = u"text"_qs, .description = u"作废的原因"_qs},
        {.name = u"roles"_qs, .description = u"同时建立工具用的角色（PostgreSQL）"_qs},
    };
    for (const book::CustomerField& field : book::kCustomerFields) {
        options.push_back({.name = field.option.toString(),
                           .valueName = u"text"_qs,
                           .description = Concat(u"客户信息：", field.label),
                           .group = u"customer"_qs});
    }
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty()) {
            options.push_back({.name = box.option.toString(),
                               .valueName = u"text"_qs,
                               .description = box.label.isEmpty()
                                                  ? Concat(u"报价的 ", box.key, u" 一栏的文字")
                                                  : Concat(u"报价的“", box.label, u"”一栏的文字"),
                               .group = u"field"_qs});
        }
    }
    return options;
}

const std::vector<Command<BookRun>>& BookCommandTable() {
    using enum Need;
    const Argument number{.name = u"NUMBER"_qs};
    const Argument name{.name = u"NAME"_qs};
    static const std::vector<Command<BookRun>> table{
        {.shape = {.name = u"list"_qs,
                   .options = {{u"search"_qs},
                               {u"status"_qs},
                               {u"from"_qs},
                               {u"to"_qs},
                               {u"limit"_qs},
                               {u"after"_qs},
                               {u"json"_qs}},
                   .summary = u"列出报价，最新的在前"_qs},
         .run = &ListCommand,
         .check = &CheckList},
        {.shape = {.name = u"show"_qs,
                   .arguments = {number},
                   .options = {{u"json"_qs}},
                   .summary = u"一份报价的全部内容"_qs},
         .run = &ShowCommand},
        {.shape = {.name = u"sheet"_qs,
                   .arguments = {number, {.name = u"PATH"_qs, .file = true}},
                   .summary = u"把报价保存的报价单写到 PATH"_qs},
         .run = &SheetCommand},
        {.shape = {.name = u"mark"_qs,
                   .arguments = {number,
                                 {.words = {u"draft"_qs, u"sent"_qs, u"won"_qs, u"lost"_qs}}},
                   .summary = u"改报价的状态"_qs},
         .run = &MarkCommand,
         .check = &CheckMark},
        {.shape = {.name = u"revise"_qs,
                   .arguments = {number},
                   .options = {{u"price-list"_qs}, {u"json"_qs, Unshown}},
                   .groups = {u"field"_qs, u"customer"_qs},
                   .summary = u"按给的选项重新报价，存为下一个修订"_qs,
                   .groupText = u"字段和客户选项"_qs},
         .run = &ReviseCommand},
        {.shape = {.name = u"export"_qs,
                   .options = {{u"jsonl"_qs, OneOf}, {u"csv"_qs, OneOf}},
                   .summary = u"把每份报价写到标准输出"_qs},
         .run = &ExportCommand},
        {.shape = {.name = u"import"_qs,
                   .arguments = {{.name = u"FILE"_qs, .file = true}},
                   .summary = u"读入 export --jsonl 写的文件"_qs},
         .run = &ImportCommand},
        {.shape = {.name = u"backup"_qs,
                   .arguments = {{.name = u"FILE"_qs, .file = true}},
                   .summary = u"报价簿的副本，检查过；各座位照常写入时也能备份"_qs},
         .run = &BackupCommand},
        {.shape = {.name = u"restore"_qs,
                   .arguments = {{.name = u"FILE"_qs, .file = true}},
                   .summary = u"把备份恢复成新的报价簿（--book 指定它）"_qs},
         .run = &RestoreCommand},
        {.shape = {.name = u"reprice"_qs,
                   .arguments = {{.name = u"NUMBER"_qs, .optional = true}},
                   .options = {{u"price-list"_qs, Required}, {u"since"_qs}, {u"json"_qs}},
                   .summary = u"按另一份价目表重算，列出保存的和新的总价"_qs},
         .run = &RepriceCommand,
         .check = &CheckReprice},
        {.shape = {.name = u"verify"_qs,
                   .options = {{u"json"_qs}},
                   .summary = u"核对每份报价和每次状态变更的链，以及文件本身"_qs},
         .run = &VerifyCommand},
        {.shape = {.name = u"customers"_qs,
                   .options = {{u"search"_qs}, {u"json"_qs}},
                   .summary = u"报价簿里的客户"_qs},
         .run = &CustomersCommand},
        {.shape = {.name = u"void"_qs,
                   .arguments = {number},
                   .options = {{u"reason"_qs, Required}},
                   .summary = u"设为已作废，原因记在历史里"_qs},
         .run = &VoidCommand,
         .check = &CheckVoid},
        {.shape = {.name = u"redact"_qs,
                   .arguments = {{.name = u"NUMBER"_qs, .optional = true}},
                   .options = {{u"customer"_qs}},
                   .summary = u"抹去客户的个人信息；报价的数字都保留"_qs},
         .run = &RedactCommand,
         .check = &CheckRedact},
        {.shape = {.name = u"key add"_qs,
                   .arguments = {name},
                   .summary = u"给网络服务的调用方 NAME 一把新密钥，只显示这一次"_qs},
         .run = &KeyAddCommand},
        {.shape = {.name = u"key list"_qs, .summary = u"所有密钥，以及建立和撤销的时间"_qs},
         .run = &KeyListCommand},
        {.shape = {.name = u"key revoke"_qs,
                   .arguments = {name},
                   .summary = u"NAME 的密钥从此不再有效"_qs},
         .run = &KeyRevokeCommand},
        {.shape = {.name = u"init"_qs,
                   .arguments = {{.name = u"PATH-OR-URL"_qs, .file = true}},
                   .options = {{u"roles"_qs}},
                   .summary = u"在那里建立新的报价簿（只有默认的报价簿会自动建立）"_qs},
         .run = &InitCommand},
    };
    return table;
}

}  // namespace

CommandTool BookCommands() {
    return {.program = u"varnock-book"_qs,
            .options = BookOptions(),
            .global = {u"book"_qs},
            .commands = Shapes(BookCommandTable()),
            .shownGroups = {{.name = u"field"_qs,
                             .shown = u"字段选项"_qs,
                             .description = u"报价的各栏，与 varnock-quote 的字段选项相同"_qs}}};
}

namespace {

QString BookUsage() {
    const CommandTool tool = BookCommands();
    QString text = u"用法："_qs + tool.program;
    for (const QString& name : tool.global) {
        if (const Option* option = FindOption(tool, name)) {
            text += u" [--"_qs + name + u' ' + option->valueName.toUpper() + u']';
        }
    }
    return text + u" 命令 …\n\n命令：\n"_qs + CommandLines(tool) + u"\n选项：\n"_qs +
           OptionLines(tool) + u'\n' + kUsageEnd.toString();
}

}  // namespace

int RunBook(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err) {
    (void)in;
    const auto fail = [&](const QString& text) {
        err.write(QStringLiteral("varnock-book: %1\n").arg(text).toUtf8());
        return int(kUnusable);
    };
    const CommandTool tool = BookCommands();
    const std::vector<Command<BookRun>>& commands = BookCommandTable();
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    AddOptions(parser, tool.options);
    if (!parser.parse(QStringList{tool.program} + arguments)) {
        return fail(ParseProblem(tool, parser, arguments));
    }
    for (const QString& name : parser.optionNames()) {
        if (parser.values(name).size() > 1) {
            return fail(QStringLiteral("选项 --%1 给了不止一次；只给一次").arg(name));
        }
    }
    if (parser.isSet(QStringLiteral("help"))) {
        return WriteOut(out, err, BookUsage().toUtf8()) ? kFinished : kStreamFailed;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        return WriteOut(out, err, "varnock-book " VARNOCK_VERSION "\n") ? kFinished : kStreamFailed;
    }
    QStringList positional = parser.positionalArguments();
    const Chosen chosen = ChooseCommand(tool.commands, positional);
    if (!chosen.index) {
        return fail(chosen.problem.isEmpty()
                        ? QStringLiteral("没有写命令（命令有 %1；--help 说明每一个）")
                              .arg(CommandWords(tool.commands).join(u"、"))
                        : chosen.problem);
    }
    const Command<BookRun>& command = commands[*chosen.index];
    positional.removeFirst();
    if (const auto problem = CheckCommandUse(tool, command.shape, parser, positional.size())) {
        return fail(*problem);
    }
    Output output(out, err);
    BookRun run{.parser = parser,
                .positional = positional,
                .err = err,
                .output = output,
                .shape = command.shape,
                .usage = CommandUsage(tool, command.shape)};
    for (const auto& [name, date] : {std::pair{u"from"_qs, &run.from}, std::pair{u"to"_qs, &run.to},
                                     std::pair{u"since"_qs, &run.since}}) {
        if (parser.isSet(name)) {
            *date = ReadDate(parser.value(name));
            if (!*date) {
                return fail(QStringLiteral("选项 --%1 要日期 YYYY-MM-DD，不是 %2")
                                .arg(name, Shown(parser.value(name))));
            }
        }
    }
    if (parser.isSet(QStringLiteral("status"))) {
        const QString name = parser.value(QStringLiteral("status"));
        if (name == u"expired" || name == book::kExpired) {
            run.status = book::kExpired.toString();
        } else if (name == u"confirmed" || name == book::kConfirmed) {
            run.status = book::kConfirmed.toString();
        } else if (name == u"voided" || name == book::kVoided) {
            run.status = book::kVoided.toString();
        } else if (const auto shown = book::StatusByName(name)) {
            run.status = *shown;
        } else {
            return fail(WordProblem(QStringLiteral("选项 --status "),
                                    FindOption(tool, u"status")->words, Shown(name)));
        }
    }
    if (const auto problem = CheckNeededOptions(tool, command.shape, parser)) {
        return fail(*problem);
    }
    if (command.check) {
        if (const auto problem = command.check(run)) {
            return fail(*problem);
        }
    }
    if (parser.isSet(QStringLiteral("price-list"))) {
        auto read = LoadPriceListFile(parser.value(QStringLiteral("price-list")));
        if (const auto* problem = std::get_if<PriceListProblem>(&read)) {
            return fail(problem->Message());
        }
        run.otherList = std::move(std::get<PriceList>(read));
    }
    return command.run(run);
}

}  // namespace varnock::cli
