/*
 * Encodes UTF-16 text as JSON string contents straight into UTF-8 bytes, and builds JSON answers
 * from it, either in a JsonAppender or in a std::string. WriteJsonContent is the single encoder:
 * putContent reserves its worst case first, and the string helpers run it through a per-thread
 * appender and copy the result out. AppendJsonStrings also keeps a per-thread cache of encodings
 * for texts over constant data.
 */
#include "jsonwriter.h"

#include <QChar>
#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace varnock::quoting {

namespace {

// The most bytes one UTF-16 unit of text takes in JSON ("\u00XX").
constexpr size_t kBytesPerUnit = 6;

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
            // The two units of a pair are combined and consumed together: U+1F600 comes out as the
            // bytes F0 9F 98 80.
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

}  // namespace

void JsonAppender::grow(size_t bytes) {
    // The buffer grows to at least the need, otherwise to double its size, with 4096 bytes as the
    // floor: a full buffer of 5000 bytes asked for 10 more becomes 10000 bytes.
    m_bytes.resize(std::max({m_size + bytes, 2 * m_bytes.size(), size_t(4096)}));
}

void JsonAppender::putContent(QStringView text) {
    const size_t most = kBytesPerUnit * size_t(text.size());
    makeRoom(most);
    char* const start = m_bytes.data() + m_size;
    const size_t written = size_t(WriteJsonContent(start, text) - start);
    if (written > most) {
        std::abort();  // the encoder broke its own bound: stop before anything else is harmed
    }
    m_size += written;
}

void JsonAppender::repeat(size_t offset, size_t length) {
    // The offset is checked first, so m_size - offset cannot wrap around. Offsets are used rather
    // than pointers because makeRoom may move the buffer.
    if (offset > m_size || length > m_size - offset) {
        std::abort();
    }
    makeRoom(length);
    std::memcpy(m_bytes.data() + m_size, m_bytes.data() + offset, length);
    m_size += length;
}

void AppendJsonString(std::string& out, QStringView text) {
    thread_local JsonAppender json;
    // The appender is reused within a thread, so its capacity carries over from call to call.
    json.clear();
    json.put('"');
    json.putContent(text);
    json.put('"');
    out += json.view();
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
        // The cache is keyed only by the data pointer, so it is used just for non-empty texts
        // whose data is not mutable.
        if (text.isEmpty() || text.data_ptr().isMutable()) {
            AppendJsonString(out, text);
            continue;
        }
        std::string& encoded = encodedConstants[text.constData()];
        // A stored encoding always holds at least its two quotes, so an empty entry means the text
        // has not been encoded yet.
        if (encoded.empty()) {
            AppendJsonString(encoded, text);
        }
        out += encoded;
    }
    out += ']';
}

void AppendErrorJson(JsonAppender& out, qsizetype line, QStringView error) {
    out.put("{\"line\":");
    out.put(std::to_string(line));
    out.put(",\"error\":\"");
    out.putContent(error);
    out.put("\"}");
}

// Writes the same bytes as the appender overload.
void AppendErrorJson(std::string& out, qsizetype line, QStringView error) {
    out += "{\"line\":";
    out += std::to_string(line);
    out += ",\"error\":";
    AppendJsonString(out, error);
    out += '}';
}

}  // namespace varnock::quoting
