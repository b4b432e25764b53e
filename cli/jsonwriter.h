#pragma once
// Compact JSON written straight into a UTF-8 buffer: faster than building a QJsonObject for
// every board of a batch.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <string>

namespace varnock::cli {

// Appends `text` as a JSON string. UTF-16 becomes UTF-8; a lone surrogate becomes U+FFFD;
// '"', '\\' and control characters are escaped ("\n", "\r", "\t" or "\u00XX").
void AppendJsonString(std::string& out, QStringView text);

// Appends a JSON array of strings.
void AppendJsonStrings(std::string& out, const QStringList& texts);

// Appends {"line":N,"error":"…"}.
void AppendErrorJson(std::string& out, qsizetype line, QStringView error);

}  // namespace varnock::cli
