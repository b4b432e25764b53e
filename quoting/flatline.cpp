/*
 * Reads one batch line, a JSON object of box keys and values, into box texts and the raw text of
 * its id, in one of two ways. ReadFlatLine walks the bytes once and takes only a flat object of
 * plain strings and numbers. It returns false with no reason on anything else: escapes, control
 * bytes, malformed UTF-8, nested values, literals, an unknown key, or a repeated box or id.
 * ReadGeneralLine parses the line with Qt and says in English why it refuses a line. NumberBoxText
 * writes numbers the way the general reader does, so both readers give the same box text.
 */
#include "flatline.h"

#include <cstring>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "pricing/boxes.h"
#include "pricing/texts.h"
#include "quoting/jsonscan.h"

namespace varnock::quoting {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void SkipSpace(const char*& p, const char* end) {
    while (p < end && IsSpace(*p)) {
        ++p;
    }
}

// The length of a well-formed UTF-8 sequence (no overlong forms, no surrogates, at most
// U+10FFFF) starting at p, or 0.
int Utf8Length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    const auto continuation = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continuation(1) || !continuation(2)) {
            return 0;
        }
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)) {
            return 0;
        }
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

// A string without escapes or control characters, of well-formed UTF-8; `p` is at its opening
// quote and ends after the closing one. Returns false for anything else.
bool ReadPlainString(const char*& p, const char* end, QByteArrayView& content) {
    const char* start = ++p;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            content = QByteArrayView(start, p - start);
            ++p;
            return true;
        }
        if (c == '\\' || c < 0x20) {
            return false;
        }
        if (c < 0x80) {
            ++p;
            continue;
        }
        const int length = Utf8Length(reinterpret_cast<const unsigned char*>(p),
                                      reinterpret_cast<const unsigned char*>(end));
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return false;
}

// A JSON number; `p` ends after it. Returns false for anything that is not one.
bool ReadNumberToken(const char*& p, const char* end, QByteArrayView& token, bool& integral) {
    const char* start = p;
    if (p < end && *p == '-') {
        ++p;
    }
    const auto digits = [&] {
        const char* first = p;
        while (p < end && *p >= '0' && *p <= '9') {
            ++p;
        }
        return p - first;
    };
    if (p >= end) {
        return false;
    }
    if (*p == '0') {
        ++p;
    } else if (digits() == 0) {
        return false;
    }
    integral = true;
    if (p < end && *p == '.') {
        ++p;
        integral = false;
        if (digits() == 0) {
            return false;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        integral = false;
        if (p < end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (digits() == 0) {
            return false;
        }
    }
    token = QByteArrayView(start, p - start);
    return true;
}

// The box text of a JSON number, as the general reader gives it: the shortest text that reads
// back as the same double. Qt keeps an integer that fits 64 bits as an integer, so "-0" is 0.
bool NumberBoxText(QByteArrayView token, bool integral, QString& text) {
    double value = 0;
    if (integral) {
        std::int64_t whole = 0;
        const auto result = std::from_chars(token.data(), token.data() + token.size(), whole);
        if (result.ec == std::errc() && result.ptr == token.data() + token.size()) {
            value = double(whole);
        } else if (!(result.ec == std::errc::result_out_of_range)) {
            return false;
        } else {
            integral = false;
        }
    }
    if (!integral) {
        const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
        if (result.ec != std::errc() || result.ptr != token.data() + token.size()) {
            return false;  // out of range: the general reader decides
        }
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text = QString::fromLatin1(buffer, result.ptr - buffer);
    return true;
}

// The table is built on first use and searched linearly by raw bytes, so a key written with
// escapes never reaches it.
const Box* FindKey(QByteArrayView key) {
    // The keys in UTF-8 (they are ASCII), made once.
    static const std::vector<std::pair<QByteArray, const Box*>> keys = [] {
        std::vector<std::pair<QByteArray, const Box*>> made;
        for (const Box& box : Boxes()) {
            if (!box.key.isEmpty()) {
                made.emplace_back(box.key.toUtf8(), &box);
            }
        }
        return made;
    }();
    for (const auto& [name, box] : keys) {
        if (name.size() == key.size() &&
            std::memcmp(name.data(), key.data(), size_t(key.size())) == 0) {
            return box;
        }
    }
    return nullptr;
}

// Whether a number token may lie beyond a double: only with an exponent, or with more digits
// than the largest double has before its point.
bool MayOverflow(QByteArrayView token) {
    return token.size() > 300 || token.contains('e') || token.contains('E');
}

QString NumberText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

}  // namespace

// Appends to `texts` without clearing it, so on failure it may already hold earlier members.
// Strings are kept as written, and numbers become their shortest text, so 12.50 becomes "12.5".
std::optional<QString> ReadGeneralLine(QByteArrayView line, BoxTexts& texts, QByteArray& rawId) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return Concat(u"not JSON: ", parseError.errorString());
    }
    if (!document.isObject()) {
        return QStringLiteral("not a JSON object");
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == u"id") {
            if (const auto raw = RawMemberValue(line, u"id")) {
                rawId = CompactJson(*raw);
            }
            continue;
        }
        const Box* field = FindBoxByKey(it.key());
        if (!field) {
            return Concat(u"unknown field \"", it.key(), u"\"");
        }
        if (it.value().isString()) {
            texts.append({field->control, it.value().toString()});
        } else if (it.value().isDouble()) {
            texts.append({field->control, NumberText(it.value().toDouble())});
        } else {
            return Concat(u"field \"", it.key(), u"\" must be a string or a number");
        }
    }
    return std::nullopt;
}

// `texts` and `rawId` may already be filled when this returns false part way through.
bool ReadFlatLine(QByteArrayView line, BoxTexts& texts, QByteArray& rawId) {
    const char* p = line.data();
    const char* const end = p + line.size();
    SkipSpace(p, end);
    if (p >= end || *p != '{') {
        return false;
    }
    ++p;
    SkipSpace(p, end);
    // One bit per row of Boxes(): a box at row 3 sets bit 8, so a repeated key is refused.
    std::uint64_t seen = 0;  // boxes already given, by table row
    bool idSeen = false;
    if (p < end && *p == '}') {
        ++p;
    } else {
        for (;;) {
            QByteArrayView key;
            if (p >= end || *p != '"' || !ReadPlainString(p, end, key)) {
                return false;
            }
            SkipSpace(p, end);
            if (p >= end || *p != ':') {
                return false;
            }
            ++p;
            SkipSpace(p, end);
            if (p >= end) {
                return false;
            }
            const char* valueStart = p;
            QByteArrayView content;
            bool isString = false;
            bool integral = false;
            if (*p == '"') {
                if (!ReadPlainString(p, end, content)) {
                    return false;
                }
                isString = true;
            } else if (!ReadNumberToken(p, end, content, integral)) {
                return false;
            }
            // The id may be a string or a number, and is kept byte for byte as written; a second
            // id refuses the line.
            if (key == "id") {
                // A numeric id beyond a double is left to the general reader, which refuses it.
                QString unused;
                if (idSeen || (!isString && MayOverflow(content) &&
                               !NumberBoxText(content, integral, unused))) {
                    return false;
                }
                idSeen = true;
                // The line outlives the answer: the id is not copied.
                rawId = QByteArray::fromRawData(valueStart, p - valueStart);
            } else {
                const Box* box = FindKey(key);
                if (!box) {
                    return false;
                }
                const std::uint64_t bit = std::uint64_t(1) << (box - Boxes().data());
                if (seen & bit) {
                    return false;
                }
                seen |= bit;
                QString text;
                // String bytes were already checked as UTF-8, and a number becomes its shortest
                // text, so 100.0 gives "100".
                if (isString) {
                    text = QString::fromUtf8(content);
                } else if (!NumberBoxText(content, integral, text)) {
                    return false;
                }
                texts.append({box->control, text});
            }
            SkipSpace(p, end);
            // After a comma only a key may follow, so a trailing comma before "}" refuses the
            // line.
            if (p < end && *p == ',') {
                ++p;
                SkipSpace(p, end);
                continue;
            }
            if (p < end && *p == '}') {
                ++p;
                break;
            }
            return false;
        }
    }
    // Only blanks may follow the closing brace; any other byte refuses the line.
    SkipSpace(p, end);
    return p == end;
}

}  // namespace varnock::quoting
