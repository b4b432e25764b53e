/*
 * Reads a web-service request body into the board's box texts and turns the first thing it cannot
 * take into a refusal that names the field. ReadDoorRequest strips a UTF-8 byte-order mark,
 * refuses raw control characters, parses with Qt, then walks the members. "id" keeps its compact
 * raw text, a key in `otherKeys` goes to `other` unread, and every other key must name a box with
 * an option. ReadBox reads each box in one of three ways: a choice must be an entry DoorEntries
 * lists, a number box in kDoorNumbers must be a plain number within its door limit, and any other
 * box is free text of bounded length. ReadDoorQuantities and ReadDoorUpTo check a route's extra
 * members with WholeNumber.
 */
#include "doorrequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "pricing/controls.h"
#include "pricing/numbers.h"
#include "pricing/texts.h"
#include "quoting/jsonscan.h"

namespace varnock::quoting {

namespace {

// The longest text a free-text box takes at the door (a file name, a file format).
constexpr qsizetype kMaxFreeText = 200;

// One row per number box the door limits: its control, its JSON key, the DoorLimits member that
// holds its largest value, and the unit a refusal shows after that value.
constexpr DoorLimit kDoorNumbers[]{
    {ctl::BoardLength, "length", &DoorLimits::length, u"mm"},
    {ctl::BoardWidth, "width", &DoorLimits::width, u"mm"},
    {ctl::CncLength, "cnc", &DoorLimits::cnc, u"mm"},
    {ctl::SlotLength, "slot", &DoorLimits::slot, u"mm"},
    {ctl::Quantity, "quantity", &DoorLimits::quantity, u"pcs"},
};

// A linear search of kDoorNumbers; null means the door sets no number limit on the control, so
// ReadBox reads the box as free text unless it is a choice.
const DoorLimit* FindDoorNumber(int control) {
    for (const DoorLimit& limit : kDoorNumbers) {
        if (limit.control == control) {
            return &limit;
        }
    }
    return nullptr;
}

DoorRefusal BadBody(const QString& message) {
    return {"bad_request", {}, message};
}

DoorRefusal BadField(const QString& key, const QString& message) {
    return {"invalid_field", key, message};
}

// "板面长/mm（length）"
QString Named(const Box& box) {
    return Concat(BoxLabel(box), u"（", box.key, u"）");
}

// The shortest text that reads back as the same double, as the batch gives a JSON number.
QString NumberText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// JSON allows no control character unescaped but the blanks between tokens; Qt's reader
// would take some inside a string.
std::optional<QString> RawControlCharacter(QByteArrayView text) {
    bool inString = false, escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool blank = byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
        if (byte < 0x20 && (inString || !blank)) {
            return QStringLiteral(
                       "请求正文不是有效的 JSON：第 %1 个字节是控制字符 U+%2，应写成转义形式")
                .arg(i + 1)
                .arg(byte, 4, 16, QLatin1Char('0'));
        }
        if (escaped) {
            escaped = false;
        } else if (inString && byte == '\\') {
            escaped = true;
        } else if (byte == '"') {
            inString = !inString;
        }
    }
    return std::nullopt;
}

// The names of the boxes the door takes, for a refusal of an unknown member.
QString DoorKeys() {
    QStringList keys;
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty()) {
            keys << box.key.toString();
        }
    }
    return keys.join(u"、");
}

// On success returns nothing and leaves in `text` what the engine reads for the box; otherwise
// returns the refusal. Choices are tested first, then number boxes, then free text.
std::optional<DoorRefusal> ReadBox(const Box& box, const QJsonValue& value, const PriceList& list,
                                   QString& text) {
    if (!value.isString() && !value.isDouble()) {
        return BadField(box.key.toString(), Concat(Named(box), u" 应是文字或数"));
    }
    if (!box.entries.empty()) {
        // A JSON number is compared as its shortest text, so 8 matches an entry written "8" but
        // not one written "8.0".
        text = value.isString() ? value.toString() : NumberText(value.toDouble());
        const std::vector<QString> entries = DoorEntries(list, box.control);
        if (std::find(entries.begin(), entries.end(), text) == entries.end()) {
            return BadField(box.key.toString(),
                            Concat(Named(box), u" 只能是以下之一：",
                                   QStringList(entries.begin(), entries.end()).join(u"、")));
        }
        return std::nullopt;
    }
    if (const DoorLimit* limit = FindDoorNumber(box.control)) {
        double number = 0;
        if (value.isString()) {
            const QString typed = value.toString();
            // A blank string is taken and leaves the box empty rather than being refused.
            if (typed.trimmed().isEmpty()) {
                text = QString();  // left empty, as in a fresh window's box
                return std::nullopt;
            }
            const auto plain = PlainNumber(typed);
            if (!plain) {
                return BadField(
                    box.key.toString(),
                    Concat(Named(box),
                           u" 应是一个数，只用数字和小数点（例如 100 或 12.5），不能是“", typed,
                           u"”"));
            }
            text = *plain;
            // A text PlainNumber accepted but ReadNumber cannot read becomes infinity, so the
            // limit test below refuses it.
            number = ReadNumber(text).value_or(HUGE_VAL);
        } else {
            number = value.toDouble();
            // Written as a negated comparison so that a NaN fails as well as a negative number.
            if (!(number >= 0)) {
                return BadField(box.key.toString(), Concat(Named(box), u" 不能是负数"));
            }
            text = NumberText(number);
        }
        // The pointer to member picks the limit from the list, so the quantity row reads
        // list.door.quantity.
        const double most = list.door.*limit->limit;
        // A string can never reach this as a negative, because PlainNumber takes no sign; infinity
        // and NaN fail this test.
        if (!(number <= most)) {
            return BadField(box.key.toString(), Concat(Named(box), u" 不能超过 ",
                                                       FormatNumber(most), u' ', limit->unit));
        }
        return std::nullopt;
    }
    // A free text (the file's name or format).
    if (!value.isString()) {
        return BadField(box.key.toString(), Concat(Named(box), u" 应是文字"));
    }
    text = value.toString();
    // The length is counted in UTF-16 code units, as QString::size gives it.
    if (text.size() > kMaxFreeText) {
        return BadField(box.key.toString(),
                        Concat(Named(box), u" 不能超过 ", QString::number(kMaxFreeText), u" 个字"));
    }
    return std::nullopt;
}

// `number` is written even when the test fails; a value that is not a number reads as -1 and
// isDouble refuses it anyway. With from 1 and to 1000, 3 passes, while 2.5, 0 and 1001 fail.
bool WholeNumber(const QJsonValue& value, double from, double to, double& number) {
    number = value.toDouble(-1);
    return value.isDouble() && number >= from && number <= to && std::floor(number) == number;
}

}  // namespace

// Uses the box's own label when it has one, then the shared texts for the five number boxes, then
// the key.
QStringView BoxLabel(const Box& box) {
    if (!box.label.isEmpty()) {
        return box.label;
    }
    switch (box.control) {
        case ctl::BoardLength:
            return text::kLabelLength;
        case ctl::BoardWidth:
            return text::kLabelWidth;
        case ctl::CncLength:
            return text::kLabelCnc;
        case ctl::SlotLength:
            return text::kLabelSlot;
        case ctl::Quantity:
            return text::kLabelQuantity;
        default:
            return box.key;
    }
}

std::span<const DoorLimit> DoorNumberBoxes() {
    return kDoorNumbers;
}

// Keeps the list's own order first; `add` appends only texts not yet present, so an entry both
// offered and priced appears once. Layers adds the layer rows, and any other control adds its
// surcharge rows when the list has some.
std::vector<QString> DoorEntries(const PriceList& list, int control) {
    const auto offered = list.Choices(control);
    std::vector<QString> entries(offered.begin(), offered.end());
    const auto add = [&](const QString& text) {
        if (std::find(entries.begin(), entries.end(), text) == entries.end()) {
            entries.push_back(text);
        }
    };
    if (control == ctl::Layers) {
        for (const LayerRates& row : list.layers) {
            add(row.text);
        }
    } else if (const auto* surcharges = list.Surcharges(control)) {
        for (const Surcharge& row : *surcharges) {
            add(row.text);
        }
    }
    return entries;
}

// First maps full-width digits and points to ASCII, so "１２．５" becomes "12.5". Then it counts
// digits, points and digits after the point, which `points` (0 or 1) adds. ".5" fails because a
// point comes before any digit, "12." fails with a point and no digit after it, "1.2.3" fails on
// its second point, and texts over 40 characters fail.
std::optional<QString> PlainNumber(QStringView text) {
    QString ascii;
    ascii.reserve(text.size());
    for (const QChar c : text.trimmed()) {
        const char16_t u = c.unicode();
        if (u >= u'０' && u <= u'９') {
            ascii += QChar(u - u'０' + u'0');
        } else if (u == u'．') {
            ascii += u'.';
        } else {
            ascii += c;
        }
    }
    // Blanks a full-width space left at either end.
    ascii = ascii.trimmed();
    qsizetype digits = 0, points = 0, afterPoint = 0;
    for (const QChar c : ascii) {
        if (c >= u'0' && c <= u'9') {
            ++digits;
            afterPoint += points;
        } else if (c == u'.') {
            if (++points > 1 || digits == 0) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || (points == 1 && afterPoint == 0) || ascii.size() > 40) {
        return std::nullopt;
    }
    return ascii;
}

// Members are read one at a time, and the first refusal is returned at once.
std::variant<DoorRequest, DoorRefusal> ReadDoorRequest(
    QByteArrayView body, const PriceList& list, std::span<const std::string_view> otherKeys) {
    if (body.startsWith("\xEF\xBB\xBF")) {
        body = body.sliced(3);
    }
    if (auto control = RawControlCharacter(body)) {
        return BadBody(*control);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) {
        return BadBody(Concat(u"请求正文不是有效的 JSON（", error.errorString(), u"）"));
    }
    if (!document.isObject()) {
        return BadBody(QStringLiteral("请求正文应是一个 JSON 对象 {…}"));
    }
    DoorRequest request;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (key == u"id") {
            // The id is found again in the raw body, so the answer repeats it as the customer
            // wrote it (compacted); when it is not found, `rawId` stays empty.
            if (const auto raw = RawMemberValue(body, u"id")) {
                request.rawId = CompactJson(*raw);
            }
            continue;
        }
        if (std::any_of(otherKeys.begin(), otherKeys.end(),
                        [&](std::string_view other) { return key == QLatin1StringView(other); })) {
            request.other.insert(key, it.value());
            continue;
        }
        const Box* box = FindBoxByKey(key);
        // A box with no option is refused just like a key that names no box.
        if (!box || box->option.isEmpty()) {
            return BadField(key, Concat(u"不认识的项“", key, u"”：可以填写的项是 ", DoorKeys()));
        }
        QString text;
        if (auto refusal = ReadBox(*box, it.value(), list, text)) {
            return *refusal;
        }
        request.texts.append({box->control, text});
    }
    return request;
}

// One refusal is built up front and returned for every failure. The size is compared as a double
// because the limit is one. With a limit of 5 quantities of at most 1000 each, [10, 20] passes,
// but [] , [0] and [2.5] fail.
std::variant<std::vector<double>, DoorRefusal> ReadDoorQuantities(const QJsonValue& value,
                                                                  const DoorLimits& limits) {
    const QString most = FormatNumber(limits.quantity);
    const DoorRefusal refusal =
        BadField(QStringLiteral("quantities"),
                 Concat(u"数量表（quantities）应是 1 到 ", FormatNumber(limits.quantities),
                        u" 个整数组成的数组，每个数量在 1 到 ", most, u" 之间"));
    const QJsonArray array = value.toArray();
    if (!value.isArray() || array.isEmpty() || double(array.size()) > limits.quantities) {
        return refusal;
    }
    std::vector<double> quantities;
    for (const QJsonValue& item : array) {
        double number = 0;
        if (!WholeNumber(item, 1, limits.quantity, number)) {
            return refusal;
        }
        quantities.push_back(number);
    }
    return quantities;
}

// The upper bound is capped at 1e9 so the cast to int stays in range. A missing value gives
// `fallback` lowered to that cap, so a fallback of 100 with upTo 50 gives 50; the fallback is not
// raised to 1.
std::variant<int, DoorRefusal> ReadDoorUpTo(const QJsonValue& value, const DoorLimits& limits,
                                            int fallback) {
    if (value.isUndefined()) {
        return std::min(fallback, int(std::min(limits.upTo, 1e9)));
    }
    double number = 0;
    if (!WholeNumber(value, 1, std::min(limits.upTo, 1e9), number)) {
        return BadField(QStringLiteral("upTo"), Concat(u"探索到的数量（upTo）应是 1 到 ",
                                                       FormatNumber(limits.upTo), u" 之间的整数"));
    }
    return int(number);
}

}  // namespace varnock::quoting
