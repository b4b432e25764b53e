#pragma once
// The quotation book: every kept quotation, numbered, with its customer, its figures, the
// price list that priced it, its sheet's bytes and its status history. One schema over Qt SQL,
// kept in an SQLite file on one seat or in a PostgreSQL database shared by several.
// Qt Core and Qt SQL only.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "book/booklocation.h"
#include "pricing/pricelist.h"
#include "quoting/quotation.h"

namespace varnock::book {

class KeptStatements;
class ReplyDeadline;
struct RepeatMatch;

// The schema this program writes. A book of a later schema is refused and left as it is.
inline constexpr int kSchemaVersion = 5;
// Days a quotation stays valid unless the shop sets otherwise.
inline constexpr int kDefaultValidDays = 30;

// A failure, with the text a user is shown.
struct BookError {
    QString message;
};

template <class T>
using BookResult = std::variant<T, BookError>;

// Statuses a user gives a quotation, as they are shown.
inline constexpr QStringView kDraft = u"草稿";
inline constexpr QStringView kSent = u"已发送";
inline constexpr QStringView kWon = u"已成交";
inline constexpr QStringView kLost = u"未成交";
// A customer confirmed the quotation through its link (clerk "web"). It is not 已成交: the
// shop decides that.
inline constexpr QStringView kConfirmed = u"客户已确认";
// The clerk a change made through the web service is kept under.
inline constexpr QStringView kWebClerk = u"web";
// ---- The chain, customers, void and erasure (book-chain) ----------------------------------
// Set with a reason (kept in the history); a voided quotation takes no other status.
inline constexpr QStringView kVoided = u"已作废";
// Not a status: the history's entry for a quotation whose customer's personal fields were
// erased. The status it had stays.
inline constexpr QStringView kErased = u"已抹去个人信息";
// The PostgreSQL role the tools run as (varnock-book init URL --roles): no table's owner.
inline constexpr QStringView kToolsRole = u"varnock_clerk";
// ---- end of the chain block ---------------------------------------------------------------
// Worked out when shown: a draft or sent quotation past its last valid day.
inline constexpr QStringView kExpired = u"已过期";
// The statuses a user sets, by their command-line names.
inline constexpr std::array<std::pair<QStringView, QStringView>, 4> kStatusNames{
    {{u"draft", kDraft}, {u"sent", kSent}, {u"won", kWon}, {u"lost", kLost}}};
std::optional<QString> StatusByName(QStringView name);
// Whether a status is one the book keeps: those a user sets, 客户已确认 and 已作废 (and the
// erasure, which the history keeps among them).
bool IsKeptStatus(QStringView status);

struct Customer {
    QString company;
    QString contact;
    QString phone;
    QString address;
    QString note;
    QString email;
    QString taxId;
    bool operator==(const Customer&) const = default;
};

// A customer's fields, written once: the JSON key, the command-line option, the label shown
// and the member.
struct CustomerField {
    QStringView key;
    QStringView option;
    QStringView label;
    QString Customer::*member;
};
inline const std::array<CustomerField, 7> kCustomerFields{{
    {u"company", u"customer", u"客户", &Customer::company},
    {u"contact", u"contact", u"联系人", &Customer::contact},
    {u"phone", u"phone", u"电话", &Customer::phone},
    {u"email", u"email", u"邮箱", &Customer::email},
    {u"address", u"address", u"地址", &Customer::address},
    {u"taxId", u"tax-id", u"税号", &Customer::taxId},
    {u"note", u"note", u"备注", &Customer::note},
}};

// The longest a customer's field is kept (a note may say more); a longer one is refused.
inline constexpr qsizetype kLongestCustomerText = 200;
inline constexpr qsizetype kLongestCustomerNote = 2000;
inline qsizetype LongestCustomerText(const CustomerField& field) {
    return field.member == &Customer::note ? kLongestCustomerNote : kLongestCustomerText;
}
// Why `customer` cannot be kept (a field too long), or empty.
QString CustomerProblem(const Customer& customer);

// A key a shop gives a program of its own (the web service's callers): only its SHA-256 is
// kept.
struct ShopKey {
    QString name;
    QString createdAt;  // UTC, ISO 8601 with milliseconds
    QString revokedAt;  // empty while it is live
    bool operator==(const ShopKey&) const = default;
};

struct StatusChange {
    QString status;
    QString at;  // UTC, ISO 8601 with milliseconds
    QString clerk;
    QString reason;  // why it was voided or erased; empty for the other statuses
    bool operator==(const StatusChange&) const = default;
};

// A kept quotation as the book holds it.
struct KeptQuotation {
    QString saveId;  // the save's own id: a save retried is kept once
    QString number;  // Q2026-000123
    int revision = 1;
    QString savedAt;  // UTC, ISO 8601 with milliseconds
    QString clerk;
    Customer customer;
    int validDays = kDefaultValidDays;
    QString state;
    bool finished = false;
    QList<std::pair<QString, QString>> fields;  // every reported box by its JSON key
    QStringList messages;
    QStringList lines;
    QString priceListDigest;
    QString priceListName;
    QString priceListEffective;  // YYYY-MM-DD or empty
    QByteArray sheet;            // the sheet's bytes, when one was written
    QString sheetName;           // the file name it was written under
    QString repeatOf;            // the won quotation a repeat order repeats, or empty
    QList<StatusChange> statuses;
    // The customer's personal fields enter the book's chain only through this digest (SHA-256
    // over the salt and the fields), so that they can be erased without breaking it. The salt
    // is erased with them.
    QString personalSalt;
    QString personalDigest;

    QString field(QStringView key) const;
    // Q2026-000123, or Q2026-000123-r2 from the second revision on: how it is shown.
    QString fullNumber() const;
    // Q2026-000123-r1, Q2026-000123-r2: the revision itself, whichever it is (Find and Mark
    // given the bare number take the newest).
    QString exactNumber() const;
    // Whether the customer's personal fields were erased.
    bool erased() const;
    // The status set last (an erasure is not one), or 草稿.
    QString status() const;
    // The last day it is valid, in local time.
    QDate lastValidDay() const;
    // The status as shown at `now`: 已过期 for a draft or sent quotation after its last day.
    QString shownStatus(const QDateTime& now) const;
    bool operator==(const KeptQuotation&) const = default;
};

// What a save is asked to keep.
struct SaveRequest {
    const quoting::Quotation* quotation = nullptr;  // finished
    const PriceList* list = nullptr;
    Customer customer;
    QByteArray sheet;  // empty when no sheet was written
    QString sheetName;
    QString clerk;  // empty: the login name
    int validDays = kDefaultValidDays;
    QString saveId;                // empty: a new one
    std::optional<QDateTime> now;  // the time kept (default: now)
    QString reviseNumber;          // given: a new revision of this number
    // A repeat order (订制批次 后续订购) records the newest won quotation of the same board as
    // the one it repeats, matched as it is kept. False keeps it as a plain quotation with
    // nothing recorded as a repeat: the caller found none that it repeats, and said so.
    bool asRepeat = true;
};

// ---- Customers, the chain (book-chain) -----------------------------------------------------
// A customer as the book keeps it: quotations refer to it.
struct CustomerRecord {
    qint64 id = 0;
    Customer customer;
    bool operator==(const CustomerRecord&) const = default;
};

// What Verify found: how many quotations and changes it checked, the first that does not hold
// (its number, or its number and change) and why, and the chain's last link.
struct VerifyReport {
    qint64 quotations = 0;
    qint64 changes = 0;
    QString firstBroken;
    QString reason;
    QString head;
};

// A quotation's place in the book's chain, and each of its status changes' (in the order of
// KeptQuotation::statuses). Not part of what a quotation says: another book keeps the same
// quotation at another place.
struct ChainPlace {
    qint64 seq = 0;
    QString link;
};
struct QuotationPlaces {
    ChainPlace quotation;
    QList<ChainPlace> changes;
};
// The book's chain head: how many links it has and the last.
struct ChainHead {
    qint64 seq = 0;
    QString link;
    bool operator==(const ChainHead&) const = default;
};
// ---- end of the chain block ---------------------------------------------------------------

struct ListQuery {
    QString search;                 // in number, customer, file name and note
    QString status;                 // a status, 已过期, or empty for all
    std::optional<QDate> from, to;  // local dates, inclusive
    int limit = 200;
    int offset = 0;
    // Given: only the quotations after this one in the list's order (its number as the list
    // shows it: Q2026-000123 is the first revision), to page on from the last one shown.
    QString after;
};

// One quotation an import adds: as export wrote it, with its price list's text and the line
// it was read from.
struct StoredQuotation;
struct ImportItem {
    KeptQuotation quotation;
    QString priceListBody;
    qint64 line = 0;
    // Its columns as the book stores them, when reading it took them already (for its chain).
    std::shared_ptr<const StoredQuotation> stored;
    // ImportProblem found nothing already, when reading it checked it.
    bool checked = false;
};
using ImportNext = std::function<std::variant<std::optional<ImportItem>, BookError>()>;
struct ImportCount {
    qint64 added = 0;
    qint64 present = 0;  // already in the book (same save id): left as they were
    // Of those, the ones whose file carries status changes the book lacks (not imported), and
    // the first of them.
    qint64 newerStatuses = 0;
    QString firstNewer;
};

// Why a quotation cannot be kept as it is (an import's, checked as a save would be): its
// statuses, times, revision, valid days, texts, and its figures priced again under its own
// price list, whose text must have its digest. Empty when it can.
QString ImportProblem(const KeptQuotation& kept, const QString& priceListBody,
                      const PriceList& list);
// Why a quotation's texts cannot be kept (a NUL, or a text too long), or empty. Every text
// field of a save, a mark or an import is checked.
QString TextProblem(const KeptQuotation& kept);
// The highest sequence a year's numbers take (Q2026-000001 … Q2026-999999, then seven digits
// and more).
inline constexpr qint64 kLastSequence = 999999999;

// One line of a price comparison: the kept total and the total under another list.
struct Repricing {
    QString number;
    QString keptTotal;
    QString newTotal;  // empty when the board no longer finishes
    QString state;     // the new computation's state
};

class Book : public QObject {
    Q_OBJECT
public:
    // Opens (and on first use creates) the book. Never changes a file that is not a book, or
    // a book of a later schema.
    static BookResult<std::unique_ptr<Book>> Open(const BookLocation& location);
    ~Book() override;

    const BookLocation& location() const { return m_location; }
    bool readOnly() const { return m_readOnly; }

    // Keeps a finished quotation; returns it as kept (with its number).
    BookResult<KeptQuotation> Save(const SaveRequest& request);
    // The quotation with this number and revision ("Q2026-000123-r1" is the first revision,
    // "Q2026-000123-r2" the second), or with the bare number its newest revision.
    BookResult<KeptQuotation> Find(const QString& number);
    // Quotations, newest first, without their sheets, messages and lines, and with the
    // status they have now only (not its history).
    BookResult<std::vector<KeptQuotation>> List(
        const ListQuery& query, const QDateTime& now = QDateTime::currentDateTime());
    BookResult<KeptQuotation> Mark(const QString& number, const QString& status,
                                   const QString& clerk = {});

    // ---- Customers, void, erasure and the chain (book-chain) --------------------------------
    // Sets 已作废 with its reason (an empty reason is refused).
    BookResult<KeptQuotation> Void(const QString& number, const QString& reason,
                                   const QString& clerk = {});
    // The customers kept, by company; those whose company, contact, phone or e-mail contains
    // `search` when it is given. Erased customers are left out.
    BookResult<std::vector<CustomerRecord>> Customers(const QString& search = {});
    // Erases the personal fields of a quotation (every revision of its number) or of every
    // quotation of a customer, and the customer's record; the figures stay, and the history
    // keeps the erasure. Returns how many quotations were erased.
    BookResult<qint64> Redact(const QString& number, const QString& clerk = {});
    BookResult<qint64> RedactCustomer(const QString& company, const QString& clerk = {});
    // Checks the chain of every quotation and change and the file's integrity.
    BookResult<VerifyReport> Verify();
    // The chain's head as it is now.
    BookResult<ChainHead> Head();
    // PostgreSQL: makes (or grants again) the role the tools run as, kToolsRole, granted only
    // what they need; the connection must be the tables' owner. Returns the role's name.
    BookResult<QString> GrantToolsRole();
    // As ForEach, with each quotation's place in the chain.
    std::optional<BookError> ForEachPlaced(
        const std::function<bool(const KeptQuotation&, const QuotationPlaces&)>& each,
        std::optional<QDate> since = std::nullopt);
    // ---- end of the chain block -------------------------------------------------------------
    // Shop keys: a new key for NAME (shown once; only its SHA-256 is kept), every key made,
    // revoking the live key of NAME (false: there is none), and the name of a live key.
    BookResult<QString> AddKey(const QString& name);
    BookResult<std::vector<ShopKey>> Keys();
    BookResult<bool> RevokeKey(const QString& name);
    BookResult<std::optional<QString>> KeyOwner(const QString& key);

    // A customer's link to one revision: a token of 192 random bits in base64url, the same
    // on every call for that revision.
    BookResult<QString> LinkFor(const QString& number);
    BookResult<KeptQuotation> FindByLink(const QString& token);
    // Adds 客户已确认 by clerk "web" once; a second call changes nothing.
    BookResult<KeptQuotation> ConfirmByLink(const QString& token);

    // What a repeat order of `board` (the boxes' texts by JSON key) repeats, matched as a save
    // matches it (MatchRepeat, book/repeatorder.h): the newest won quotation of the same board.
    BookResult<RepeatMatch> RepeatOf(const QList<std::pair<QString, QString>>& board);
    // The full text of a kept price list.
    BookResult<QString> PriceListBody(const QString& digest);
    // Every kept price list's full text, by digest.
    BookResult<QHash<QString, QString>> PriceListBodies();
    // Every quotation, oldest first, as export writes them; `each` is called one at a time
    // and must not use the book (the rows are still arriving).
    std::optional<BookError> ForEach(const std::function<bool(const KeptQuotation&)>& each,
                                     std::optional<QDate> since = std::nullopt);
    // Adds the quotations export wrote, with their numbers and statuses as they were, all in
    // one transaction: every one, or none. Each is checked as a save checks what it keeps;
    // one already in the book (by its save id) is left as it is. `next` gives the next
    // quotation, nothing at the end, or why reading stopped.
    BookResult<ImportCount> Import(const ImportNext& next);
    // Whether another process wrote to the book since the last call.
    bool ChangedElsewhere();
    // The database check: empty when it passes.
    BookResult<QString> IntegrityCheck();

    // ---- book-scale: reading at scale and backups ----
    // The quotations List gives, handed to `each` one at a time as they are read (forward
    // only, in bounded memory), until `each` returns false. `each` must not use the book.
    std::optional<BookError> Stream(const ListQuery& query,
                                    const std::function<bool(const KeptQuotation&)>& each,
                                    const QDateTime& now = QDateTime::currentDateTime());
    // Runs `work` (reads of this book only) inside one snapshot of the book: every read sees
    // the book as it stood when the first began, while other seats go on writing. Its
    // statements are not cut short by the per-statement deadline (a backup reads long).
    std::optional<BookError> Snapshot(const std::function<std::optional<BookError>()>& work);
    // ---- end book-scale ----

    // The login name of this process's user.
    static QString LoginName();

signals:
    // Another seat kept or marked a quotation (PostgreSQL notifications).
    void changed();

private:
    explicit Book(BookLocation location);
    // The connection (bookconnection.cpp): made, made again when lost, and the database.
    std::optional<BookError> Connect();
    // The one reconnect guard: a seat whose connection was lost connects again first.
    std::optional<BookError> Reconnect();
    // A failed statement: the failure, and on PostgreSQL the connection taken as lost.
    BookError Lost(const QString& doing, const QSqlError& error);
    QSqlDatabase Database() const;
    std::optional<BookError> Prepare();
    std::optional<BookError> Settle();
    // Why this seat may not write: a read-only book, or (SQLite, checked once before the first
    // write) a damaged one.
    std::optional<BookError> Unwritable(const QString& doing);
    BookError Failure(const QString& doing, const QString& reason) const;
    BookResult<KeptQuotation> MarkOnce(const QString& number, const QString& status,
                                       const QString& clerk, bool once, const QString& reason = {});
    // Erases the personal fields of the quotations a WHERE clause picks, and with `company`
    // given every record of that company (bookcustomers.cpp).
    BookResult<qint64> Erase(const QString& doing, const QString& where, const QVariantList& values,
                             const QString& clerk, const QString& company = {});

    BookLocation m_location;
    QString m_connection;
    bool m_readOnly = false;
    bool m_broken = false;        // the connection failed; reopened before the next operation
    bool m_checkedWhole = false;  // the file's structure was found whole before writing
    qint64 m_dataVersion = -1;
    // ---- book-scale ----
    // The book's own deadline on a PostgreSQL server's answers (bookdeadline.h).
    std::unique_ptr<ReplyDeadline> m_deadline;
    // The save's statements, kept prepared on the connection (bookdb.h).
    std::unique_ptr<KeptStatements> m_kept;
    // A read that may run long (a list of the whole book, an export) on PostgreSQL: inside a
    // read-only transaction whose statements the server does not cut short (the book's own
    // deadline still watches every row). `began` says whether it began one (not inside a
    // snapshot already).
    std::optional<BookError> BeginLongRead(bool* began);
    void EndLongRead(bool began);
    // Verify's walk of the chain over every row, and of the statuses against their history.
    BookResult<VerifyReport> WalkChain(bool sqlite);
    bool m_inSnapshot = false;
    // ---- end book-scale ----
};

}  // namespace varnock::book
