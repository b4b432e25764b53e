#pragma once
// Who asks to keep a quotation: the customer members of a save, checked, and the save's own id
// from the caller's address and Idempotency-Key.

#include <QJsonObject>
#include <QString>
#include <string_view>
#include <variant>

#include "book/book.h"
#include "service/handler.h"

namespace varnock::service {

// The customer of a save: "customer" (required), "contact", "phone", "email", "address",
// "note", each text; without a key (`keyed` false) a phone or an e-mail is required too. The
// refusal (400, invalid_field) otherwise.
std::variant<book::Customer, Answer> ReadCustomer(const QJsonObject& other, bool keyed);

// Who retries what: the same for the same caller (the key's clerk, or "web" without one), the
// same address and the same Idempotency-Key; empty without an Idempotency-Key.
QString RetryIdFor(std::string_view clerk, std::string_view address,
                   std::string_view idempotencyKey);

// The save id the book keeps for a retried save: the retry id and the body together, so that a
// key sent again with another board never finds the quotation of the first one.
QString SaveIdFor(const QString& retryId, std::string_view body);

// The body's digest, to tell a retry from another board sent under the same key.
QString BodyDigest(std::string_view body);

}  // namespace varnock::service
