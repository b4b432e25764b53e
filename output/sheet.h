#pragma once
// The quotation sheet: its text, its GBK bytes, the atomic write, and "生成报价单" as a whole.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "pricing/record.h"

namespace varnock {

// The refusal when no finished quotation exists.
inline constexpr QStringView kNotComputed = u"请先[计算报价]，再[生成报价单]   ";

// The date line's text, "%Y-%m-%d   %H:%M:%S" of the given local time.
QString SheetDateText(const QDateTime& time);

// The sheet text: CR LF, then each of the 21 sheet lines followed by CR LF CR LF.
QString ComposeSheet(const QStringList& quoteLines, const QString& dateText);

// GBK (code page 936) bytes of a text, or the first character GBK cannot hold.
struct GbkText {
    QByteArray bytes;
    std::optional<QString> unencodable;
};
GbkText EncodeGbk(const QString& text);

// Replaces the file at `path` by `bytes` atomically: either the whole new content is in place
// or the earlier file is untouched. Returns the system's reason when it could not be written.
std::optional<QString> WriteSheetFile(const QString& path, const QByteArray& bytes);

// What the sheet generator asks of its surroundings.
struct SheetServices {
    // The current local time.
    std::function<QDateTime()> now;
    // The path to save to, given the initial file name; nothing when the user cancels.
    std::function<std::optional<QString>(const QString& initialName)> chooseSavePath;
    // Writes the sheet's bytes; returns the reason when they could not be written.
    std::function<std::optional<QString>(const QString& path, const QByteArray& bytes)> write =
        WriteSheetFile;
};

enum class SheetOutcome {
    Refused,    // no finished quotation
    Kept,       // a box or a character stopped it; the quotation can still be written
    Cancelled,  // the user cancelled the save dialog
    Failed,     // the file could not be written
    Written,
};

// "生成报价单": writes the finished quotation that the form shows as a sheet file, once per
// computation.
SheetOutcome GenerateSheet(QuoteRecord& record, FormView& form, MessageSink& sink,
                           const SheetServices& services);

}  // namespace varnock
