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

// The save id of a retried save: the same for the same address and key, empty without a key.
QString SaveIdFor(std::string_view address, std::string_view idempotencyKey);

}  // namespace varnock::service
