// What an imported quotation must hold before the book keeps it: the same as a save keeps.

#include <QCryptographicHash>
#include <QDateTime>
#include <charconv>
#include <cmath>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookexchange.h"
#include "book/bookimport.h"
#include "book/quotationnumber.h"
#include "output/summary.h"
#include "pricing/boxes.h"

namespace varnock::book {

namespace {

// Each text that TextProblem gathers may hold at most this many UTF-16 code units, as counted by
// QString::size.
constexpr int kLongestText = 100000;

// A time as the book writes it: UTC, ISO 8601 with milliseconds, ending in Z.
bool IsBookTime(const QString& text) {
    // The time must read back to exactly the same text, so forms that the parser accepts but the
    // book never writes are refused. A time with an offset fails the UTC test. A text without
    // milliseconds comes back with ".000" added and so no longer matches.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() && time.timeSpec() == Qt::UTC &&
           time.toString(Qt::ISODateWithMs) == text && time.date().year() >= 2000;
}

}  // namespace

// A finite whole value below 1e17 is written in fixed notation with no decimals, so 1e16 gives
// "10000000000000000" rather than "1e+16". Any other value gets the shortest form that reads back
// to the same value, for example 2.5 gives "2.5". The result is empty if to_chars fails.
QString NumberText(double value) {
    char buffer[64];
    const bool whole =
        std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e17;
    const auto [end, error] =
        whole ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0)
              : std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString();
}

// The result is empty only for a whole number from 1 to kLastRevision. NaN fails every comparison
// and so is reported; 2.5 gives a message naming "2.5".
QString RevisionProblem(double value) {
    if (value >= 1 && value <= kLastRevision && value == std::floor(value)) {
        return {};
    }
    return QStringLiteral("修订号 %1 不在 1 到 %2 之间").arg(NumberText(value)).arg(kLastRevision);
}

// The result is empty only for a whole number from 0 to kMostValidDays. A negative, fractional or
// NaN value is reported in NumberText's form.
QString ValidDaysProblem(double value) {
    if (value >= 0 && value <= kMostValidDays && value == std::floor(value)) {
        return {};
    }
    return QStringLiteral("有效天数 %1 不在 0 到 %2 之间")
        .arg(NumberText(value))
        .arg(kMostValidDays);
}

// The body is hashed as UTF-8 into a lowercase hexadecimal SHA-256 and compared with the digest
// that the quotation itself records.
QString ImportProblem(const KeptQuotation& kept, const QString& priceListBody,
                      const PriceList& list) {
    return ImportProblemHashed(
        kept,
        QString::fromLatin1(
            QCryptographicHash::hash(priceListBody.toUtf8(), QCryptographicHash::Sha256).toHex()),
        list);
}

// The checks run in a fixed order and the first failure is returned as its message; an empty
// result means every check passed. The cheap checks on fields come first and the full repricing
// comes last.
QString ImportProblemHashed(const KeptQuotation& kept, const QString& priceListSha256,
                            const PriceList& list) {
    const auto number = ReadKeptNumber(kept.number);
    if (!number || number->sequence < 1) {
        return QStringLiteral("编号 %1 不对").arg(kept.number);
    }
    if (const QString problem = RevisionProblem(kept.revision); !problem.isEmpty()) {
        return problem;
    }
    if (const QString problem = ValidDaysProblem(kept.validDays); !problem.isEmpty()) {
        return problem;
    }
    // A save id or clerk made only of spaces counts as missing.
    if (kept.saveId.trimmed().isEmpty() || kept.clerk.trimmed().isEmpty()) {
        return QStringLiteral("缺少保存编号或业务员");
    }
    if (!kept.finished) {
        return QStringLiteral("只导入算完的报价");
    }
    if (const QString problem = TextProblem(kept); !problem.isEmpty()) {
        return problem;
    }
    if (!IsBookTime(kept.savedAt)) {
        return QStringLiteral("保存时间 %1 不是报价簿的时间（UTC，例如 2026-03-05T02:00:00.000Z）")
            .arg(kept.savedAt);
    }
    for (const StatusChange& change : kept.statuses) {
        if (!IsKeptStatus(change.status)) {
            return QStringLiteral("状态 %1 不是报价簿的状态")
                .arg(change.status.isEmpty() ? QStringLiteral("（空）") : change.status);
        }
        // Both times passed IsBookTime, so they share one fixed format and comparing the strings
        // orders them as times. For example, "2026-03-05T02:00:00.000Z" sorts before
        // "2026-03-05T10:00:00.000Z".
        if (!IsBookTime(change.at) || change.at < kept.savedAt) {
            return QStringLiteral("状态变更时间 %1 不对").arg(change.at);
        }
        if (change.clerk.trimmed().isEmpty()) {
            return QStringLiteral("状态变更缺少业务员");
        }
        // The two sides must agree: a voided or erased change must carry a reason, and every other
        // status must carry none.
        if ((change.status == kVoided || change.status == kErased) !=
            !change.reason.trimmed().isEmpty()) {
            return QStringLiteral("状态 %1 的原因不对（作废和抹去须有原因，其他状态没有）")
                .arg(change.status);
        }
    }
    // The personal fields are those their digest was taken of; an erased quotation has none,
    // and its erasure is in its history.
    if (!kept.personalSalt.isEmpty() &&
        PersonalDigest(kept.customer, kept.personalSalt) != kept.personalDigest) {
        return QStringLiteral("客户信息与它的摘要不符");
    }
    // A digest without its salt means the personal fields were erased. The history must then hold
    // an erasure, and the customer must be entirely empty.
    if (kept.personalSalt.isEmpty() && !kept.personalDigest.isEmpty() &&
        (!kept.erased() || kept.customer != Customer{})) {
        return QStringLiteral("客户信息已抹去，但历史里没有这次抹去，或仍有客户信息");
    }
    // This is an exact string comparison, so a recorded digest in uppercase hex would not match
    // the lowercase digest that ImportProblem computes.
    if (priceListSha256 != kept.priceListDigest) {
        return QStringLiteral("价目表的内容与它的 SHA-256 %1 不符").arg(kept.priceListDigest);
    }
    // The date is compared in ISO form, such as "2026-03-01", or as empty when the price list has
    // no valid date.
    const QString effective =
        list.effective.isValid() ? list.effective.toString(Qt::ISODate) : QString();
    if (list.name != kept.priceListName || effective != kept.priceListEffective) {
        return QStringLiteral("价目表的名称或生效日期与它的内容不符");
    }
    // The figures are what its boxes give under its own price list, to the last digit.
    const quoting::Quotation again = quoting::QuoteBoard(InputTexts(kept), list);
    if (!again.finished) {
        return QStringLiteral("在它的价目表下算不完（%1）").arg(again.state);
    }
    // A field whose key names no known box is not compared.
    for (const auto& [key, text] : kept.fields) {
        const Box* box = FindBoxByKey(key);
        if (box && again.form.text(box->control) != text) {
            return QStringLiteral("栏目 %1 是 %2，它的价目表算出 %3")
                .arg(key, text, again.form.text(box->control));
        }
    }
    // When the repricing gives no lines, they are built from a snapshot of its form, so that both
    // sides are compared line for line.
    const QStringList lines =
        again.lines.isEmpty() ? QuoteLines(QuoteSnapshot::Read(again.form)) : again.lines;
    if (kept.lines != lines) {
        return QStringLiteral("报价明细与它的栏目不符");
    }
    return {};
}

// Every text the quotation carries is collected, and the first one holding a NUL or longer than
// kLongestText is reported.
QString TextProblem(const KeptQuotation& kept) {
    QStringList texts{
        kept.saveId,    kept.number,          kept.savedAt,       kept.clerk,
        kept.state,     kept.priceListDigest, kept.priceListName, kept.priceListEffective,
        kept.sheetName, kept.repeatOf,        kept.personalSalt,  kept.personalDigest};
    // Each customer field is reached through its member pointer, so this follows kCustomerFields.
    for (const CustomerField& field : kCustomerFields) {
        texts.append(kept.customer.*field.member);
    }
    for (const auto& [key, text] : kept.fields) {
        texts.append(text);
    }
    texts += kept.messages;
    texts += kept.lines;
    for (const StatusChange& change : kept.statuses) {
        texts << change.status << change.at << change.clerk << change.reason;
    }
    for (const QString& text : texts) {
        if (text.contains(QChar(0))) {
            return QStringLiteral("文字里有 NUL 字符（\\x00）");
        }
        if (text.size() > kLongestText) {
            return QStringLiteral("文字超过 %1 个字").arg(kLongestText);
        }
    }
    return {};
}

}  // namespace varnock::book
