#pragma once
// Raw JSON text of one member of a batch line, so that a value can be echoed exactly as it was
// written: a parsed double cannot tell 9007199254740993 from 9007199254740992, nor -0 from 0.

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <optional>

namespace varnock::quoting {

// The raw text of the value of member `key` of the JSON object `object`, which must already
// have been found to be valid JSON. Of several members with that name the last one counts, as
// in QJsonObject. Nothing when the object has no such member.
std::optional<QByteArrayView> RawMemberValue(QByteArrayView object, QStringView key);

// A valid JSON text without the white space between its tokens (strings are kept as written).
QByteArray CompactJson(QByteArrayView json);

}  // namespace varnock::quoting
