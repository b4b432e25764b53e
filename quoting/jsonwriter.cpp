#include "jsonwriter.h"

#include <QChar>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace varnock::quoting {

char* WriteJsonContent(char* w, QStringView text) {
    static const char kHex[] = "0123456789abcdef";
    const char16_t* p = text.utf16();
    const char16_t* end = p + text.size();
    for (; p < end; ++p) {
        const char32_t u = *p;
        if (u < 0x80) {
            if (u >= 0x20 && u != u'"' && u != u'\\') {
                *w++ = char(u);
                continue;
            }
            *w++ = '\\';
            switch (u) {
                case u'"':
                case u'\\':
                    *w++ = char(u);
                    break;
                case u'\n':
                    *w++ = 'n';
                    break;
                case u'\r':
                    *w++ = 'r';
                    break;
                case u'\t':
                    *w++ = 't';
                    break;
                default:
                    *w++ = 'u';
                    *w++ = '0';
                    *w++ = '0';
                    *w++ = kHex[u >> 4];
                    *w++ = kHex[u & 0xF];
            }
        } else if (u < 0x800) {
            *w++ = char(0xC0 | (u >> 6));
            *w++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
            const char32_t c = QChar::surrogateToUcs4(char16_t(u), p[1]);
            ++p;
            *w++ = char(0xF0 | (c >> 18));
            *w++ = char(0x80 | ((c >> 12) & 0x3F));
            *w++ = char(0x80 | ((c >> 6) & 0x3F));
            *w++ = char(0x80 | (c & 0x3F));
        } else {
            const char32_t c = QChar::isSurrogate(u) ? 0xFFFD : u;  // a lone surrogate
            *w++ = char(0xE0 | (c >> 12));
            *w++ = char(0x80 | ((c >> 6) & 0x3F));
            *w++ = char(0x80 | (c & 0x3F));
        }
    }
    return w;
}

// Writes through a pointer into a scratch buffer with room for the worst case, then appends
// what was written: growing the string itself to the worst case would clear bytes that are
// then overwritten or dropped.
void AppendJsonString(std::string& out, QStringView text) {
    thread_local std::vector<char> scratch;
    const size_t room = kJsonBytesPerUnit * size_t(text.size()) + 2;
    if (scratch.size() < room) {
        scratch.resize(std::max(room, size_t(4096)));
    }
    char* const start = scratch.data();
    char* w = start;
    *w++ = '"';
    w = WriteJsonContent(w, text);
    *w++ = '"';
    out.append(start, size_t(w - start));
}

void AppendJsonStrings(std::string& out, const QStringList& texts) {
    // Texts over constant data (QString::fromRawData) recur in every answer: each is encoded
    // once per thread.
    thread_local std::unordered_map<const QChar*, std::string> encodedConstants;
    out += '[';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i) {
            out += ',';
        }
        const QString& text = texts[i];
        if (text.isEmpty() || text.data_ptr().isMutable()) {
            AppendJsonString(out, text);
            continue;
        }
        std::string& encoded = encodedConstants[text.constData()];
        if (encoded.empty()) {
            AppendJsonString(encoded, text);
        }
        out += encoded;
    }
    out += ']';
}

void AppendErrorJson(std::string& out, qsizetype line, QStringView error) {
    out += "{\"line\":";
    out += std::to_string(line);
    out += ",\"error\":";
    AppendJsonString(out, error);
    out += '}';
}

}  // namespace varnock::quoting
