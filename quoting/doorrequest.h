#pragma once
// A customer's request at the door (the web service): one JSON object, read once, holding the
// board's boxes, its id and the members a route takes besides. The door takes only what the
// shop makes: a choice box holds an entry the price list offers or prices, a number box a plain
// number within the list's [door] limits. Each refusal names its field and says, in Chinese,
// what is allowed. (The window and varnock-quote keep their own reading of typed texts.)

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "pricing/boxes.h"
#include "pricing/pricelist.h"
#include "quoting/quotation.h"

namespace varnock::quoting {

// A request the door does not take: `field` is the JSON key at fault (empty when the body as a
// whole is), `code` "invalid_field" or "bad_request".
struct DoorRefusal {
    std::string code;
    QString field;
    QString message;

    bool operator==(const DoorRefusal&) const = default;
};

struct DoorRequest {
    BoxTexts texts;     // the board's boxes, as the engine reads them
    QByteArray rawId;   // the "id" member's JSON text as written (compact), or empty
    QJsonObject other;  // the members the route takes besides the boxes
};

// Reads `body`; `otherKeys` are the members besides "id" and the boxes that the route takes.
std::variant<DoorRequest, DoorRefusal> ReadDoorRequest(QByteArrayView body, const PriceList& list,
                                                       std::span<const std::string_view> otherKeys);

// The entries a choice box takes at the door: those the list offers, then those it prices
// besides (6 层 and 8 层). Empty for a box that is not a choice.
std::vector<QString> DoorEntries(const PriceList& list, int control);

// The number boxes the door limits, with their limit in `limits` and its unit.
struct DoorLimit {
    int control;
    std::string_view key;
    double DoorLimits::*limit;
    QStringView unit;
};
std::span<const DoorLimit> DoorNumberBoxes();

// The label of a box as the window shows it ("板面长/mm"); the key when it has none.
QStringView BoxLabel(const Box& box);

// A number a customer typed: digits with at most one decimal point, full-width digits and
// point read as their ASCII forms, blanks around it ignored. Its ASCII text, or nothing when it
// is anything else ("1,000", "100.5.5", "12abc", "-3", "1e3").
std::optional<QString> PlainNumber(QStringView text);

// The "quantities" of a quantity table: 1 to `limits.quantities` whole numbers from 1 to
// `limits.quantity`.
std::variant<std::vector<double>, DoorRefusal> ReadDoorQuantities(const QJsonValue& value,
                                                                  const DoorLimits& limits);
// The "upTo" of an exploration: a whole number from 1 to `limits.upTo`; `fallback` when not given.
std::variant<int, DoorRefusal> ReadDoorUpTo(const QJsonValue& value, const DoorLimits& limits,
                                            int fallback);

}  // namespace varnock::quoting
