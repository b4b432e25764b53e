/*
 * Validates the customer members of a save request and derives the hashed ids that let a retried
 * save be recognised. ReadCustomer walks a fixed table of JSON key, Customer member, display name
 * and length cap, and returns the first refusal it meets. RetryIdFor, BodyDigest and SaveIdFor
 * each give a SHA-256 digest as lowercase hex, and SaveIdFor combines the retry id with the body
 * digest.
 */
#include "customer.h"

#include <QCryptographicHash>
#include <tuple>

#include "pricing/texts.h"

namespace varnock::service {

namespace {

// As long as the book keeps them.
constexpr qsizetype kMaxCustomerText = book::kLongestCustomerText;
constexpr qsizetype kMaxNote = book::kLongestCustomerNote;

}  // namespace

std::variant<book::Customer, Answer> ReadCustomer(const QJsonObject& other, bool keyed) {
    book::Customer customer;
    // Each row holds the JSON key, a pointer to the Customer member it fills, the name shown in
    // refusals, and the longest text allowed. Rows are checked in this order, so the first bad
    // member is the one reported.
    const std::tuple<const char*, QString book::Customer::*, const char16_t*, qsizetype> members[] =
        {{"customer", &book::Customer::company, u"客户名称", kMaxCustomerText},
         {"contact", &book::Customer::contact, u"联系人", kMaxCustomerText},
         {"phone", &book::Customer::phone, u"电话", kMaxCustomerText},
         {"email", &book::Customer::email, u"电子邮件", kMaxCustomerText},
         {"address", &book::Customer::address, u"地址", kMaxCustomerText},
         {"note", &book::Customer::note, u"备注", kMaxNote}};
    for (const auto& [key, member, name, most] : members) {
        const QJsonValue value = other.value(QLatin1StringView(key));
        const QString named = Concat(QStringView(name), u"（", QString::fromLatin1(key), u"）");
        // An absent member is allowed and becomes empty text. A member that is present but not a
        // string, including null, a number or an object, is refused.
        if (!value.isUndefined() && !value.isString()) {
            return ErrorAnswer(400, "invalid_field", Concat(named, u" 应是文字").toStdString(),
                               key);
        }
        // Length is measured after trimming, so surrounding spaces do not count toward the cap.
        customer.*member = value.toString().trimmed();
        if ((customer.*member).size() > most) {
            return ErrorAnswer(
                400, "invalid_field",
                Concat(named, u" 不能超过 ", QString::number(most), u" 个字").toStdString(), key);
        }
    }
    if (customer.company.isEmpty()) {
        return ErrorAnswer(400, "invalid_field", "保存报价要填写客户名称（customer）", "customer");
    }
    // A keyed caller may save with only the company name filled.
    if (!keyed && customer.phone.isEmpty() && customer.email.isEmpty()) {
        return ErrorAnswer(400, "invalid_field",
                           "保存报价要填写电话（phone）或电子邮件（email），以便本店联系您",
                           "phone");
    }
    if (!customer.email.isEmpty()) {
        // The e-mail check tests shape only: exactly one '@', not the first character, at least
        // one character after it, and no space. "a@b" passes; "@b", "a@", "a@@b" and "a b@c" are
        // refused.
        const qsizetype at = customer.email.indexOf(u'@');
        if (at <= 0 || at != customer.email.lastIndexOf(u'@') || at + 1 >= customer.email.size() ||
            customer.email.contains(u' ')) {
            return ErrorAnswer(400, "invalid_field",
                               "电子邮件（email）应写成 名字@域名 的样子，例如 li@example.com",
                               "email");
        }
    }
    return customer;
}

QString RetryIdFor(std::string_view clerk, std::string_view address,
                   std::string_view idempotencyKey) {
    if (idempotencyKey.empty()) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A newline follows each part before hashing, so ("ab","c") and ("a","bc") give different ids
    // unless a part itself contains a newline.
    for (const std::string_view part : {clerk, address, idempotencyKey}) {
        hash.addData(QByteArrayView(part.data(), qsizetype(part.size())));
        hash.addData("\n");
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString BodyDigest(std::string_view body) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(body.data(), qsizetype(body.size())),
                                 QCryptographicHash::Sha256)
            .toHex());
}

QString SaveIdFor(const QString& retryId, std::string_view body) {
    if (retryId.isEmpty()) {
        return {};
    }
    // An empty retry id gives an empty save id; any other carries the "web-" prefix, whoever the
    // clerk is.
    const QByteArray both = (retryId + u'\n' + BodyDigest(body)).toLatin1();
    return Concat(u"web-", QString::fromLatin1(
                               QCryptographicHash::hash(both, QCryptographicHash::Sha256).toHex()));
}

}  // namespace varnock::service
