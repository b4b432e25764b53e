/*
 * Carries out the reading commands of varnock-book: list, show, sheet and customers, with
 * CheckList vetting --limit. Depending on run.json(), each command writes either one JSON object
 * per line or text passed through Shown to run.output. A failed write ends the command with
 * kStreamFailed. ListLine and ShowText build the text forms of one quotation. list streams its
 * rows straight from the book, while show and sheet work on the one quotation FindNamed returns.
 */
#include "cli/bookrun.h"

#include <limits>
#include <string>

#include "book/bookexchange.h"
#include "output/sheet.h"
#include "pricing/controls.h"
#include "quoting/jsonwriter.h"

namespace varnock::cli::bookcli {

using namespace quoting;

namespace {

// One line of `list`: the columns of the 报价记录 window, tab-separated.
QString ListLine(const KeptQuotation& kept, const QDateTime& now) {
    // The cells follow a fixed order. Size is written as length*width, for example 100*80, and
    // every cell goes through Shown before the tab join.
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

// Builds one label：value line for each field and customer field. Optional lines appear only when
// their data is there. Then comes a blank line, followed by the kept quotation lines.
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
    // The effective text of the price list is added in parentheses only when it is not empty.
    row(u"价目表", kept.priceListEffective.isEmpty()
                       ? kept.priceListName
                       : Concat(kept.priceListName, u"（", kept.priceListEffective, u"）"));
    if (!kept.repeatOf.isEmpty()) {
        row(u"后续订购自", kept.repeatOf);
    }
    // The sheet itself is not printed, only its name and byte size, or a note that none was saved.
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

}  // namespace

int ListCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    book::ListQuery query;
    query.search = run.parser.value(QStringLiteral("search"));
    query.status = run.status;
    query.from = run.from;
    query.to = run.to;
    // Without --limit the query gets the largest int as its limit, so no smaller cap applies.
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
    // Output failure is tested before the book's problem, so a broken output always reads as
    // kStreamFailed.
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
    // toInt rejects anything that is not a number, and the trim and plus tests reject forms such
    // as " 5" and "+5" whatever toInt makes of them. For example, "0" parses but fails limit < 1.
    if (!ok || limit < 1 || text.trimmed() != text || text.startsWith(u'+')) {
        return QStringLiteral("选项 --limit 要从 1 起的整数，不是 %1").arg(Shown(text));
    }
    // The checked value is kept in run.limit, and ListCommand reads it from there.
    run.limit = limit;
    return std::nullopt;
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
    // A quotation saved without a sheet is refused instead of writing an empty file.
    if (kept.sheet.isEmpty()) {
        return run.refused(QStringLiteral("报价 %1 没有保存报价单").arg(kept.fullNumber()));
    }
    if (const auto problem = WriteSheetFile(run.positional[1], kept.sheet)) {
        return run.refused(
            QStringLiteral("报价单没有写入 %1：%2").arg(run.positional[1], *problem));
    }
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
            // Fields are written in kCustomerFields order. json.size() > 1 means something already
            // follows the opening brace, so a comma comes before every field except the first.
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

}  // namespace varnock::cli::bookcli
