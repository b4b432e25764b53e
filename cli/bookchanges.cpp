/*
 * Carries out the varnock-book commands that change kept quotations: mark, revise, reprice, void
 * and redact. Each has Check functions that turn wrong arguments into a message. Commands that
 * name one quotation get it from FindNamed, which answers either the KeptQuotation or an int
 * status to return at once; the others open the book through run.open(). Revise and reprice both
 * price again through QuoteBoard. Revise saves a finished result as a revision, while reprice only
 * writes the kept and new totals side by side and saves nothing.
 */
#include "cli/bookrun.h"

#include <string>

#include "book/bookexchange.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "quoting/jsonwriter.h"

namespace varnock::cli::bookcli {

using namespace quoting;

// The status word must be one that book::StatusByName knows. MarkCommand depends on this check,
// because it dereferences the same lookup without testing it.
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
    // The mark is made on the found quotation's exactNumber, not on the text the user typed.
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
    // The revision starts from the kept input texts. Each box that has an option, when that option
    // was given, adds its text after the kept ones.
    BoxTexts texts = book::InputTexts(kept);
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty() && run.parser.isSet(box.option.toString())) {
            texts.append({box.control, run.parser.value(box.option.toString())});
        }
    }
    // Customer fields start from the kept customer, and each option given replaces one field
    // through the member pointer of its field.
    book::Customer customer = kept.customer;
    for (const book::CustomerField& field : book::kCustomerFields) {
        if (run.parser.isSet(field.option.toString())) {
            customer.*field.member = run.parser.value(field.option.toString());
        }
    }
    // The other price list is used when one was loaded, otherwise the built-in one. The same list
    // is then passed in the save request.
    const PriceList& list = run.otherList ? *run.otherList : BuiltInPriceList();
    const Quotation quotation = QuoteBoard(texts, list);
    // An unfinished quotation is never saved. Its messages go to err, and the command is refused
    // with its state.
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
    // reviseNumber passes the kept number to Save together with the new pricing and the customer.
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

// With a NUMBER only that one quotation is repriced, so --since, which narrows the whole-book run,
// is turned away.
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
        // run.otherList is dereferenced here without a test, so another price list must already be
        // loaded when this runs.
        const Quotation again = QuoteBoard(book::InputTexts(kept), *run.otherList, {}, false);
        // A total is read only from a finished quotation. For an unfinished one the state takes
        // the total's place, as null plus the state in JSON, or in the third tab column of text.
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
    // Without a NUMBER, ForEach reprices the quotations it yields for run.since. With one, only
    // that quotation is repriced, and the lambda's result is ignored, so a failed write shows only
    // through run.output.failed below.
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

std::optional<QString> CheckVoid(BookRun& run) {
    // A reason made only of spaces is trimmed to nothing and counts as empty.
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
    // The two ways of naming are exclusive. For example, no NUMBER and no --customer gives true ==
    // true, and both given gives false == false, so either one is refused.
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
    // A number is looked up first so that an unknown one is refused with Find's message. A
    // customer name is not looked up; instead, an erase count of zero for it is refused below.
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
    // A count of zero is refused only for --customer. For a number, the message reports the count
    // as it is.
    if (count == 0 && !byNumber) {
        return run.refused(QStringLiteral("报价簿 %1 里没有客户 %2 未抹去的个人信息")
                               .arg(run.book->location().display(), Shown(named)));
    }
    run.err.write(QStringLiteral("varnock-book: 抹去了 %1 份报价的客户个人信息，报价的数字都保留\n")
                      .arg(count)
                      .toUtf8());
    return kFinished;
}

}  // namespace varnock::cli::bookcli
