/*
 * Keeps the program's quotation book: where it lives, how long quotations stay valid, the open
 * connection, the chosen customer and a revision in progress. The location comes from an
 * environment variable, then a setting, then a default path. Open works the location out again on
 * each call and reuses the open book while the location is unchanged. For an SQLite book it
 * records the file's device and inode, so Moved can later tell that the file was deleted or
 * replaced. RepeatText, StartRevision, Customers and Keep all go through Open and return its error
 * text when it fails. Keep prices the boxes again, saves the quotation with the customer and
 * revision, then ends the revision and emits changed. The last desk built is registered globally,
 * so a post routine can close its book when the application object goes away.
 */
#include "bookdesk.h"

#include <sys/stat.h>
#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QSettings>

#include <utility>

#include "book/repeatorder.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/texts.h"
#include "quoting/quotation.h"

namespace varnock {

namespace {

constexpr QStringView kOrganisation = u"varnock";
constexpr QStringView kApplication = u"varnock";
constexpr QStringView kLocationKey = u"book/location";
constexpr QStringView kValidDaysKey = u"book/validDays";

// Removes the key when the value is null; returns a message naming the settings file when the sync
// reports an error, and nothing on success.
std::optional<QString> Store(QStringView key, const QVariant& value) {
    QSettings settings(kOrganisation.toString(), kApplication.toString());
    if (value.isNull()) {
        settings.remove(key.toString());
    } else {
        settings.setValue(key.toString(), value);
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        return QStringLiteral("设置没有写入 %1").arg(settings.fileName());
    }
    return std::nullopt;
}

// The desk of the module. Its book's connection must be closed while Qt SQL is still there:
// the module itself is unloaded only after the application object is gone.
BookDesk* g_desk = nullptr;

void CloseTheBook() {
    if (g_desk) {
        g_desk->Close();
    }
}

}  // namespace

BookDesk::BookDesk() {
    // The desk built last is the one the exit routine closes.
    g_desk = this;
}

BookDesk::~BookDesk() {
    // The pointer is cleared only while it still points here, so destroying an older desk does not
    // unregister a newer one.
    if (g_desk == this) {
        g_desk = nullptr;
    }
}

void BookDesk::Close() {
    // Also forgets where the book was opened, so the next Open opens it again.
    m_book.reset();
    m_openedAt.clear();
}

QString BookDesk::LocationSetting() {
    const QSettings settings(kOrganisation.toString(), kApplication.toString());
    return settings.value(kLocationKey.toString()).toString();
}

QString BookDesk::LocationText() {
    const QString environment = qEnvironmentVariable("VARNOCK_BOOK");
    if (!environment.isEmpty()) {
        return environment;
    }
    const QString setting = LocationSetting();
    // An empty setting falls back to book::DefaultBookPath().
    return setting.isEmpty() ? book::DefaultBookPath() : setting;
}

std::optional<QString> BookDesk::SetLocationSetting(const QString& text) {
    // Blank text, after trimming, stores a null value, which removes the key, so LocationText
    // falls back to the default path.
    return Store(kLocationKey, text.trimmed().isEmpty() ? QVariant() : QVariant(text.trimmed()));
}

int BookDesk::ValidDays() {
    const QSettings settings(kOrganisation.toString(), kApplication.toString());
    bool ok = false;
    const int days = settings.value(kValidDaysKey.toString()).toInt(&ok);
    // A missing, non-numeric or out-of-range value gives book::kDefaultValidDays; for example 0
    // and "abc" both do, while 30 is returned as is.
    return ok && days >= 1 && days <= 3650 ? days : book::kDefaultValidDays;
}

std::optional<QString> BookDesk::SetValidDays(int days) {
    // The value is stored unchecked; ValidDays applies the range when reading.
    return Store(kValidDaysKey, days);
}

BookDesk::Identity BookDesk::IdentityOf(const QString& path) {
    struct stat status {};
    // The identity is the file's device and inode; a path that cannot be stat'ed gives the empty
    // Identity.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return {};
    }
    return {true, static_cast<unsigned long long>(status.st_dev),
            static_cast<unsigned long long>(status.st_ino)};
}

std::optional<QString> BookDesk::Moved() const {
    // Only an SQLite book whose identity was recorded by Open can be reported as moved; an
    // unreadable location or another engine reports nothing.
    if (!m_known) {
        return std::nullopt;
    }
    auto location = book::ReadBookLocation(m_knownAt);
    const auto* read = std::get_if<book::BookLocation>(&location);
    if (!read || read->engine != book::BookLocation::Engine::SQLite) {
        return std::nullopt;
    }
    const Identity now = IdentityOf(read->path);
    if (now == *m_known) {
        return std::nullopt;
    }
    // Tells a path that now holds a different file apart from one that holds no file.
    const QString what = now.exists ? QStringLiteral("已被另一个文件替换")
                                    : QStringLiteral("已不在（被删除或移走）");
    return QStringLiteral(
               "报价簿 %1 %2，与本窗口打开时的不是同一个文件。若要在那里新建报价簿，请在"
               "“报价记录”→“报价簿…”中按[确定]确认位置")
        .arg(read->display(), what);
}

void BookDesk::AcceptLocation() {
    // Closes the book and forgets the recorded identity, so the next Open takes whatever file is
    // at the location as the known one.
    Close();
    m_known.reset();
    m_knownAt.clear();
}

QString BookDesk::TakeStartedNotice() {
    // Returns the notice once and clears it, so only the first caller reports the new book.
    return std::exchange(m_startedNotice, QString());
}

book::Book* BookDesk::Open(QString* error) {
    const QString where = LocationText();
    // A changed location makes the recorded identity meaningless, so it is dropped before Moved
    // compares.
    if (m_knownAt != where) {
        m_known.reset();
        m_knownAt = where;
    }
    // The move check comes before reuse, so an open connection to a deleted or replaced file is
    // closed instead of used.
    if (const auto moved = Moved()) {
        Close();
        *error = *moved;
        return nullptr;
    }
    if (m_book && m_openedAt == where) {
        return m_book.get();
    }
    m_book.reset();
    auto location = book::ReadBookLocation(where);
    if (const auto* problem = std::get_if<QString>(&location)) {
        *error = *problem;
        return nullptr;
    }
    const book::BookLocation& read = std::get<book::BookLocation>(location);
    const bool sqlite = read.engine == book::BookLocation::Engine::SQLite;
    // Checked before Book::Open, so a file that exists only after opening leads to the started
    // notice; non-SQLite engines count as existing and never give that notice.
    const bool existed = !sqlite || IdentityOf(read.path).exists;
    auto opened = book::Book::Open(read);
    if (const auto* problem = std::get_if<book::BookError>(&opened)) {
        *error = problem->message;
        return nullptr;
    }
    m_book = std::move(std::get<std::unique_ptr<book::Book>>(opened));
    m_openedAt = where;
    if (sqlite) {
        // Taken after opening, so a newly created file is the known one from here on.
        m_known = IdentityOf(read.path);
    }
    if (!existed) {
        m_startedNotice = QStringLiteral("新建了报价簿 %1").arg(read.display());
    }
    // The static is initialised once per process, so CloseTheBook is registered only on the first
    // successful open.
    static const bool closedAtExit = [] {
        qAddPostRoutine(CloseTheBook);
        return true;
    }();
    (void)closedAtExit;
    // Each newly opened book's changed signal is passed on as the desk's own.
    connect(m_book.get(), &book::Book::changed, this, &BookDesk::changed);
    return m_book.get();
}

QString BookDesk::RepeatText(const HeadlessForm& board) {
    const QString fileName = board.text(ctl::FileName);
    QString error;
    book::Book* book = Open(&error);
    if (!book) {
        return QStringLiteral("后续订购：报价记录打不开，不知重复的是哪份报价（%1）").arg(error);
    }
    // The book is searched by the board's fields; the file name only goes into the text.
    auto match = book->RepeatOf(book::BoardFields(board));
    if (const auto* problem = std::get_if<book::BookError>(&match)) {
        return QStringLiteral("后续订购：%1").arg(problem->message);
    }
    return book::RepeatText(std::get<book::RepeatMatch>(match), fileName);
}

std::optional<QString> BookDesk::StartRevision(const book::KeptQuotation& kept) {
    QString error;
    book::Book* book = Open(&error);
    if (!book) {
        return error;
    }
    // The newest revision of the number, which the next save follows.
    auto newest = book->Find(kept.number);
    if (const auto* problem = std::get_if<book::BookError>(&newest)) {
        return problem->message;
    }
    m_revising = kept.number;
    // For example, a newest kept revision of 2 makes the next save -r3.
    m_nextRevision = std::get<book::KeptQuotation>(newest).revision + 1;
    emit revisionChanged();
    return std::nullopt;
}

QString BookDesk::EndRevision() {
    // With no revision in progress, returns an empty string and emits nothing.
    if (m_revising.isEmpty()) {
        return {};
    }
    const QString ended = std::exchange(m_revising, QString());
    m_nextRevision = 0;
    emit revisionChanged();
    return ended;
}

QString BookDesk::RevisionText() const {
    return m_revising.isEmpty()
               ? QString()
               : QStringLiteral("修订 %1：下次保存为 -r%2").arg(m_revising).arg(m_nextRevision);
}

void BookDesk::SetCustomer(const book::Customer& customer) {
    // Setting the same customer again emits nothing.
    if (customer == m_customer) {
        return;
    }
    m_customer = customer;
    emit customerChanged();
}

book::BookResult<std::vector<book::Customer>> BookDesk::Customers() {
    QString error;
    book::Book* book = Open(&error);
    if (!book) {
        return book::BookError{error};
    }
    book::ListQuery query;
    // The high limit lets the scan cover up to 100000 kept quotations.
    query.limit = 100000;
    auto rows = book->List(query);
    if (const auto* problem = std::get_if<book::BookError>(&rows)) {
        return *problem;
    }
    std::vector<book::Customer> customers;
    QSet<QString> seen;
    for (const book::KeptQuotation& kept : std::get<std::vector<book::KeptQuotation>>(rows)) {
        const QString company = kept.customer.company.trimmed();
        // Customers are told apart by their trimmed company name; the first quotation met for a
        // company supplies the whole Customer, and blank companies are skipped.
        if (!company.isEmpty() && !seen.contains(company)) {
            seen.insert(company);
            customers.push_back(kept.customer);
        }
    }
    return customers;
}

QString BookDesk::Keep(const HeadlessForm& boxes, const PriceList& list, const QByteArray& sheet,
                       const QString& sheetName, QStringList* printed) {
    const QString notKept = QStringLiteral("报价没有存入报价记录：");
    // The quotation is priced again from the boxes' texts, and kept only when it gives every
    // figure the window shows: what is kept is what the customer was quoted.
    quoting::BoxTexts texts;
    for (const Box& box : Boxes()) {
        // Only boxes with an option are passed to QuoteBoard as inputs.
        if (!box.option.isEmpty()) {
            texts.append({box.control, boxes.text(box.control)});
        }
    }
    quoting::Quotation quotation = quoting::QuoteBoard(texts, list);
    if (!quotation.finished) {
        return notKept + quotation.state;
    }
    // A result adjusted by hand after the computation is kept as it was sent, and said so.
    QStringList adjusted;
    for (const Box& box : Boxes()) {
        // Boxes with a key are results; where the window's text differs from the computed one, the
        // window's wins, so a price of 118 changed by hand to 120 is saved as 120 and listed as
        // adjusted.
        if (!box.key.isEmpty() && quotation.form.text(box.control) != boxes.text(box.control)) {
            adjusted << QStringLiteral("%1 %2（计算所得 %3）")
                            .arg(box.label.isEmpty() ? box.key.toString() : box.label.toString(),
                                 boxes.text(box.control), quotation.form.text(box.control));
            quotation.form.setControlText(box.control, boxes.text(box.control));
        }
    }
    if (!adjusted.isEmpty()) {
        // The lines are built again from the adjusted form, so they match the figures saved.
        quotation.lines = QuoteLines(QuoteSnapshot::Read(quotation.form));
    }
    QString error;
    // The book is opened only after pricing finished, so an unfinished quotation never opens it.
    book::Book* book = Open(&error);
    if (!book) {
        return notKept + error;
    }
    // A repeat order is kept as one of the won quotation of the same board (as 价格明细 names
    // it); with none, it is kept as a plain quotation, and said so.
    QString repeatNote;
    bool asRepeat = true;
    const QString fileName = boxes.text(ctl::FileName);
    // Only a follow-up order looks for the won quotation; with no match number it is saved as a
    // plain quotation with a note, and other matches are named in the note.
    if (boxes.text(ctl::OrderType) == text::kFollowUp) {
        auto found = book->RepeatOf(book::BoardFields(boxes));
        if (const auto* problem = std::get_if<book::BookError>(&found)) {
            return notKept + problem->message;
        }
        const book::RepeatMatch& match = std::get<book::RepeatMatch>(found);
        if (match.number.isEmpty()) {
            asRepeat = false;
            repeatNote = QStringLiteral("（%1；存为普通报价，没有记为后续订购）")
                             .arg(book::RepeatText(match, fileName));
        } else if (!match.others.isEmpty()) {
            repeatNote = QStringLiteral("；同一块板另有已成交的报价 %1")
                             .arg(match.others.join(QStringLiteral("、")));
        }
    }
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &list;
    request.sheet = sheet;
    request.sheetName = sheetName;
    request.validDays = ValidDays();
    // The revision in progress, if any, and the chosen customer go into the request.
    request.reviseNumber = m_revising;
    request.customer = m_customer;
    request.asRepeat = asRepeat;
    auto saved = book->Save(request);
    if (const auto* problem = std::get_if<book::BookError>(&saved)) {
        return notKept + problem->message;
    }
    // Written into a file that went away meanwhile is not kept: said so, never "已存入".
    if (const auto moved = Moved()) {
        Close();
        return notKept + *moved;
    }
    const book::KeptQuotation& kept = std::get<book::KeptQuotation>(saved);
    // A successful save ends the revision, which emits revisionChanged.
    EndRevision();
    emit changed();
    if (printed) {
        *printed = QStringList{
            QStringLiteral("报价编号：%1").arg(kept.fullNumber()),
            QStringLiteral("报价日期：%1")
                .arg(QDateTime::fromString(kept.savedAt, Qt::ISODateWithMs)
                         .toLocalTime()
                         .date()
                         .toString(Qt::ISODate)),
            QStringLiteral("有效至：%1").arg(kept.lastValidDay().toString(Qt::ISODate))};
        if (!kept.customer.company.isEmpty()) {
            *printed << QStringLiteral("客户：%1").arg(kept.customer.company);
        }
    }
    QString line = QStringLiteral("已存入报价记录：%1，有效至 %2")
                       .arg(kept.fullNumber(), kept.lastValidDay().toString(Qt::ISODate));
    // The note follows the repeat line only when the book recorded a repeat; for a plain save it
    // explains why instead.
    if (!kept.repeatOf.isEmpty()) {
        line += QStringLiteral("（后续订购自 %1%2）").arg(kept.repeatOf, repeatNote);
    } else if (!asRepeat) {
        line += repeatNote;
    }
    if (!adjusted.isEmpty()) {
        line += QStringLiteral("；按窗口所示保存：") + adjusted.join(QStringLiteral("，"));
    }
    // Taking the started notice here means the new book is reported once, in this line.
    if (const QString started = TakeStartedNotice(); !started.isEmpty()) {
        line += QStringLiteral("（%1）").arg(started);
    }
    return line;
}

}  // namespace varnock
