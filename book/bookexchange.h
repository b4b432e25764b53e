#pragma once
// A book's quotations as text: one JSON object per line (export, import, show --json), a CSV
// table for spreadsheets, and the texts a kept quotation is quoted again from.

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "book/book.h"
#include "quoting/quotation.h"

namespace varnock::book {

// Receives exported bytes; returns false when they could not be written (export stops).
using ExportSink = std::function<bool(QByteArrayView bytes)>;

// A kept quotation as one compact JSON object, without a line break. The sheet is in base64.
// `now`, when given, adds the status as shown then (an export leaves it out: it changes from
// day to day, and the history is kept).
QByteArray KeptQuotationJson(const KeptQuotation& kept, const std::optional<QDateTime>& now);

// Writes every quotation as JSON Lines, oldest first, read in one snapshot of the book. Each
// price list is written once, as a {"priceList":…} line before the first quotation it priced;
// each quotation carries its place in the book's chain ("chain": its seq and link, and its
// changes'), and a last line {"chainHead":{"seq":…,"link":…,"quotations":…}} the chain's head.
// Returns the failure, if any; `written` counts the quotations.
std::optional<BookError> ExportJsonLines(Book& book, const ExportSink& sink, qint64* written);

// The same as CSV (UTF-8 with a byte-order mark, CR LF lines), one row per quotation.
std::optional<BookError> ExportCsv(Book& book, const ExportSink& sink, qint64* written);

// A price list as export writes it, once before the first quotation it priced.
struct ExportedPriceList {
    QString digest;
    QString name;
    QString effective;
    QString body;
};
// The last line of an export: the chain's head and how many quotations it holds.
struct ExportedHead {
    ChainHead head;
    qint64 quotations = 0;
};
// One line that ExportJsonLines wrote, read back: a quotation, a price list or the head, or the
// reason it is none of them.
std::variant<KeptQuotation, ExportedPriceList, QString, ExportedHead> ReadExportLine(
    QByteArrayView line);

// Reads what ExportJsonLines wrote and adds its quotations, all or none: the first unusable
// line is named, and then nothing is added. An export that carries the chain is checked
// against it: every quotation and change must give the link it carries, one after the other
// from the first to the head. An export written before the chain has none to check, so
// deletions and edits in it cannot be found: it is refused unless `unchained` accepts it.
struct ImportOptions {
    bool unchained = false;  // an export without the chain is taken as it is
    bool backup = false;     // the file is a backup being restored (and said so)
};
BookResult<ImportCount> ImportJsonLines(Book& book, QIODevice& in,
                                        const ImportOptions& options = {});

// The box texts a kept quotation was quoted from (the input boxes), to quote it again.
quoting::BoxTexts InputTexts(const KeptQuotation& kept);

}  // namespace varnock::book

namespace varnock::book {

// The members a quotation's JSON answer gains from the book, each after a comma: "number" and
// "validUntil" when it was kept, "repeatOf" for a repeat order.
std::string BookMembers(const KeptQuotation* kept, const std::optional<QString>& repeatOf);

}  // namespace varnock::book
