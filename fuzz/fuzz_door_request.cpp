// A customer's request at the door, read once.
//
// Input: a request body, as it comes.
// - ReadDoorRequest never crashes and either takes the board or refuses it with a code, a
//   message, and a field only for "invalid_field".
// - What it takes, the door takes again: every box text is a plain number within its limit,
//   an entry the list makes, or a short free text; an id it keeps is valid compact JSON.
// - PlainNumber's text is ASCII digits with at most one point, and reads back as itself.

#include <QJsonDocument>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pricing/numbers.h"
#include "quoting/doorrequest.h"

using namespace varnock;

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView body(reinterpret_cast<const char*>(data), qsizetype(size));
    const PriceList& list = BuiltInPriceList();
    static constexpr std::string_view kOthers[]{"save", "quantities"};
    auto read = quoting::ReadDoorRequest(body, list, kOthers);
    if (const auto* refusal = std::get_if<quoting::DoorRefusal>(&read)) {
        Check(refusal->code == "bad_request" || refusal->code == "invalid_field");
        Check(!refusal->message.isEmpty());
        Check(refusal->code == "invalid_field" || refusal->field.isEmpty());
    } else {
        const quoting::DoorRequest& request = std::get<quoting::DoorRequest>(read);
        if (!request.rawId.isEmpty()) {
            Check(!QJsonDocument::fromJson("[" + request.rawId + "]").isNull());
        }
        for (const auto& [control, text] : request.texts) {
            const Box* box = FindBox(control);
            Check(box != nullptr && !box->option.isEmpty());
            if (!box->entries.empty()) {
                const auto entries = quoting::DoorEntries(list, control);
                Check(std::find(entries.begin(), entries.end(), text) != entries.end());
            }
            for (const quoting::DoorLimit& limit : quoting::DoorNumberBoxes()) {
                if (limit.control == control && !text.isEmpty()) {
                    const auto number = ReadNumber(text);
                    Check(number && *number >= 0 && *number <= list.door.*limit.limit);
                }
            }
        }
    }
    const QString typed = QString::fromUtf8(body.first(std::min<qsizetype>(body.size(), 64)));
    if (const auto plain = quoting::PlainNumber(typed)) {
        Check(quoting::PlainNumber(*plain) == plain);
        Check(std::all_of(plain->begin(), plain->end(),
                          [](QChar c) { return (c >= u'0' && c <= u'9') || c == u'.'; }));
        Check(plain->count(u'.') <= 1);
    }
    return 0;
}
