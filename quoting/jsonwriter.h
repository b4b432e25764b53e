#pragma once
// Compact JSON written straight into a UTF-8 buffer: faster than building a QJsonObject for
// every board of a batch.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::quoting {

// A growing byte buffer that JSON is composed in. Every write makes its own room first, so no
// caller sizes anything; a text is encoded straight into the buffer, in one pass.
class JsonAppender {
public:
    void clear() { m_size = 0; }
    size_t size() const { return m_size; }
    const char* data() const { return m_bytes.data(); }
    std::string_view view() const { return {m_bytes.data(), m_size}; }

    void put(char c) {
        makeRoom(1);
        m_bytes[m_size++] = c;
    }
    void put(std::string_view bytes) {
        makeRoom(bytes.size());
        std::memcpy(m_bytes.data() + m_size, bytes.data(), bytes.size());
        m_size += bytes.size();
    }
    // `text` as the contents of a JSON string (no quotes). UTF-16 becomes UTF-8; a lone
    // surrogate becomes U+FFFD; '"', '\\' and control characters are escaped ("\n", "\r",
    // "\t" or "\u00XX").
    void putContent(QStringView text);
    // Takes back the last byte written (a closing brace, to add members before it).
    void unput() {
        if (m_size > 0) {
            --m_size;
        }
    }
    // Copies bytes already written (at `offset`, `length` long) to the end.
    void repeat(size_t offset, size_t length);

private:
    void makeRoom(size_t bytes) {
        if (m_bytes.size() - m_size < bytes) {
            grow(bytes);
        }
    }
    void grow(size_t bytes);

    std::vector<char> m_bytes;
    size_t m_size = 0;
};

// Appends `text` as a JSON string. UTF-16 becomes UTF-8; a lone surrogate becomes U+FFFD;
// '"', '\\' and control characters are escaped ("\n", "\r", "\t" or "\u00XX").
void AppendJsonString(std::string& out, QStringView text);

// Appends a JSON array of strings.
void AppendJsonStrings(std::string& out, const QStringList& texts);

// Appends {"line":N,"error":"…"}.
void AppendErrorJson(std::string& out, qsizetype line, QStringView error);
void AppendErrorJson(JsonAppender& out, qsizetype line, QStringView error);

}  // namespace varnock::quoting
