/*
 * Finds the raw bytes of one member of a JSON object, and strips the white space between tokens,
 * by scanning text that has already passed a full JSON parser rather than building values.
 * SkipSpace, SkipString and SkipValue each take an index and return the index just past what they
 * skip. RawMemberValue walks key, colon, value and comma with them; CompactJson uses SkipString to
 * copy strings untouched. Because the input is already valid, the scanners only look for where
 * tokens end and do not check grammar.
 */
#include "jsonscan.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace varnock::quoting {

namespace {

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype SkipSpace(QByteArrayView text, qsizetype i) {
    while (i < text.size() && IsJsonSpace(text[i])) {
        ++i;
    }
    return i;
}

// `i` is at an opening quote; returns the index after the closing one.
qsizetype SkipString(QByteArrayView text, qsizetype i) {
    // A backslash also skips the character after it, so the escaped quote in "a\"b" does not end
    // the string.
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// `i` is at the first character of a value; returns the index after its last one.
qsizetype SkipValue(QByteArrayView text, qsizetype i) {
    // Brackets inside the value are counted, and a string is skipped whole, so braces inside a
    // string are never counted.
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = SkipString(text, i);
            if (depth == 0) {
                return i;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // Before any bracket was opened, a closing one belongs to the enclosing object: for
            // the last member of {"n":12} the scan stops at the '}' after 12.
            if (depth == 0) {
                return i;  // the end of the enclosing object
            }
            if (--depth == 0) {
                return i + 1;
            }
        } else if (depth == 0 && (c == ',' || IsJsonSpace(c))) {
            return i;
        }
        ++i;
    }
    return i;
}

bool KeyEquals(QByteArrayView quotedKey, QStringView key) {
    const QByteArrayView inner = quotedKey.sliced(1, quotedKey.size() - 2);
    if (!inner.contains('\\')) {
        return QString::fromUtf8(inner) == key;
    }
    // An escaped key: let Qt's parser decode it.
    const QByteArray array = "[" + quotedKey.toByteArray() + "]";
    // Qt's parser accepts only an object or an array at top level, so the key is wrapped as a
    // one-element array to be decoded.
    return QJsonDocument::fromJson(array).array().at(0).toString() == key;
}

}  // namespace

std::optional<QByteArrayView> RawMemberValue(QByteArrayView object, QStringView key) {
    std::optional<QByteArrayView> found;
    qsizetype i = SkipSpace(object, 0);
    if (i >= object.size() || object[i] != '{') {
        return found;
    }
    i = SkipSpace(object, i + 1);
    while (i < object.size() && object[i] == '"') {
        const qsizetype keyEnd = SkipString(object, i);
        const QByteArrayView quotedKey = object.sliced(i, keyEnd - i);
        i = SkipSpace(object, keyEnd);
        if (i >= object.size() || object[i] != ':') {
            break;
        }
        const qsizetype valueStart = SkipSpace(object, i + 1);
        const qsizetype valueEnd = SkipValue(object, valueStart);
        if (quotedKey.size() >= 2 && KeyEquals(quotedKey, key)) {
            // This is reassigned on every match, which is what makes the last duplicate count.
            found = object.sliced(valueStart, valueEnd - valueStart);
        }
        i = SkipSpace(object, valueEnd);
        if (i >= object.size() || object[i] != ',') {
            break;
        }
        i = SkipSpace(object, i + 1);
    }
    return found;
}

QByteArray CompactJson(QByteArrayView json) {
    QByteArray compact;
    compact.reserve(json.size());
    for (qsizetype i = 0; i < json.size();) {
        if (json[i] == '"') {
            const qsizetype end = SkipString(json, i);
            compact += json.sliced(i, end - i);
            i = end;
        } else {
            if (!IsJsonSpace(json[i])) {
                compact += json[i];
            }
            ++i;
        }
    }
    return compact;
}

}  // namespace varnock::quoting
