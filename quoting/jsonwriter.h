#pragma once
// Compact JSON written straight into a UTF-8 buffer: faster than building a QJsonObject for
// every board of a batch.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <string>

namespace varnock::quoting {

// The most bytes one UTF-16 unit of text takes in JSON ("\u00XX").
inline constexpr size_t kJsonBytesPerUnit = 6;

// Writes `text` as the contents of a JSON string (no quotes) at `w`, which has room for
// kJsonBytesPerUnit bytes per unit; returns the end of what was written.
char* WriteJsonContent(char* w, QStringView text);

// Appends `text` as a JSON string. UTF-16 becomes UTF-8; a lone surrogate becomes U+FFFD;
// '"', '\\' and control characters are escaped ("\n", "\r", "\t" or "\u00XX").
void AppendJsonString(std::string& out, QStringView text);

// Appends a JSON array of strings.
void AppendJsonStrings(std::string& out, const QStringList& texts);

// Appends {"line":N,"error":"…"}.
void AppendErrorJson(std::string& out, qsizetype line, QStringView error);

}  // namespace varnock::quoting
