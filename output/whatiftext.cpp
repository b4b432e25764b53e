/*
 * Turns what-if pricing results into text: sentences for findings, a short label per cell, a
 * padded plain-text table and CSV bytes. The table and the CSV both read the cell vector as groups
 * of consecutive cells, one per order type in the order OrderTypes returns. Each row's quantity
 * comes from the first cell of its group. A stopped cell's text is its last message, taken through
 * Reason. The table turns repeated reasons into shared numbered notes, while the CSV writes the
 * reason where the total would go.
 */
#include "whatiftext.h"

#include <algorithm>

#include "pricing/numbers.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kYuan = u" ￥";
constexpr QStringView kPcs = u" pcs";
constexpr QStringView kCheapestMark = u" *";
constexpr QStringView kQuantityHeading = u"数量/pcs";
constexpr QStringView kTotalHeading = u" 总额/￥";
constexpr QStringView kUnitHeading = u" 单价/￥";
constexpr QStringView kNotePrefix = u"注";
constexpr QStringView kCrLf = u"\r\n";
constexpr QStringView kCheapestColumn = u"最便宜的订制批次";
constexpr QStringView kCheapestNote = u"* 该数量下最便宜的订制批次";

QString Money(double value) {
    return Concat(FormatNumber(value), kYuan);
}

QString Quantity(double value) {
    return Concat(FormatNumber(value), kPcs);
}

// Pads a column to `width` display columns (CJK characters count two).
QString Pad(const QString& text, int width) {
    // Counts code points at or above 0x1100 as two columns. For "数量/pcs", 数 and 量 give 4 and
    // "/pcs" gives 4, so shown is 8. At width 10 that adds two blanks.
    int shown = 0;
    for (QChar c : text) {
        shown += c.unicode() >= 0x1100 ? 2 : 1;
    }
    // At least one blank, so that a figure wider than its column stays apart from the next.
    return text + QString(std::max(1, width - shown), u' ');
}

QString Reason(const WhatIfCell& cell) {
    // A cell with no messages gives an empty reason. Otherwise only the last message counts, with
    // newlines flattened so it fits on one table line or CSV field.
    QString reason = cell.messages.isEmpty() ? QString() : cell.messages.back();
    return reason.replace(u'\n', u' ').trimmed();
}

}  // namespace

// The range in plateau and cheaper-type sentences is a bare start number followed by the end
// quantity with its unit. In a cliff, otherTotal belongs to `from` and total belongs to `to`.
QString FindingText(const Finding& f, QStringView ownType) {
    switch (f.kind) {
        case Finding::Kind::Plateau:
            return Concat(f.orderType, u"：", FormatNumber(f.from), u"–", Quantity(f.to),
                          u" 总额相同，均为 ", Money(f.total));
        case Finding::Kind::Cliff:
            return Concat(f.orderType, u"：", Quantity(f.from), u" 总额 ", Money(f.otherTotal),
                          u"，", Quantity(f.to), u" 反而只要 ", Money(f.total));
        case Finding::Kind::CheaperType:
            return Concat(f.orderType, u"：", FormatNumber(f.from), u"–", Quantity(f.to), u" 比",
                          ownType, u"便宜（", Quantity(f.from), u"：", Money(f.total), u"，",
                          ownType, u" ", Money(f.otherTotal), u"）");
    }
    // Reached only for a kind the switch does not list; such a finding yields an empty string.
    return {};
}

QString CellText(const WhatIfCell& cell) {
    // A stopped cell shows only its reason, with no price or cheapest mark.
    if (!cell.finished) {
        return Reason(cell);
    }
    return Concat(Money(cell.total), u" (", FormatNumber(cell.unitPrice), u" ￥/pcs)",
                  cell.cheapest ? kCheapestMark : QStringView());
}

namespace {

// Quotes a field only when it holds a comma, quote or line break, doubling inner quotes. For
// example, a"b becomes "a""b" and plain text passes unchanged.
QString CsvField(QString text) {
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') ||
        text.contains(u'\r')) {
        text.replace(u"\""_qs, u"\"\""_qs);
        return Concat(u'"', text, u'"');
    }
    return text;
}

}  // namespace

QByteArray QuantityCsv(const std::vector<WhatIfCell>& cells) {
    const auto types = OrderTypes();
    QStringList header{kQuantityHeading.toString()};
    for (QStringView type : types) {
        header << Concat(type, kTotalHeading) << Concat(type, kUnitHeading);
    }
    header << kCheapestColumn.toString();
    QString csv = Concat(header.join(u','), kCrLf);
    // Steps one group of types.size() cells at a time. A trailing group with fewer cells than
    // there are types is left out.
    for (size_t row = 0; row + types.size() <= cells.size(); row += types.size()) {
        QStringList fields{FormatNumber(cells[row].quantity)};
        QStringList cheapest;
        for (size_t t = 0; t < types.size(); ++t) {
            const WhatIfCell& cell = cells[row + t];
            if (cell.finished) {
                fields << FormatNumber(cell.total) << FormatNumber(cell.unitPrice);
            } else {
                // The reason takes the total's column and the unit-price column stays empty, so
                // every row keeps the same number of fields as the header.
                fields << Reason(cell) << QString();
            }
            if (cell.cheapest) {
                cheapest << cell.orderType.toString();
            }
        }
        // Several types can be marked cheapest in one row; they are joined by '/', and the field
        // is empty when none is marked.
        fields << cheapest.join(u'/');
        for (QString& field : fields) {
            field = CsvField(field);
        }
        csv += Concat(fields.join(u','), kCrLf);
    }
    // Prepends the byte-order mark that the header promises to the UTF-8 text.
    return "\xEF\xBB\xBF" + csv.toUtf8();
}

QStringList QuantityTable(const std::vector<WhatIfCell>& cells) {
    constexpr int kQuantityWidth = 10;
    constexpr int kTotalWidth = 20;
    constexpr int kUnitWidth = 18;
    const auto types = OrderTypes();
    QString heading = Pad(kQuantityHeading.toString(), kQuantityWidth);
    for (QStringView type : types) {
        heading += Pad(Concat(type, kTotalHeading), kTotalWidth) +
                   Pad(Concat(type, kUnitHeading), kUnitWidth);
    }
    QStringList lines{heading.trimmed()};
    QStringList notes;
    for (size_t row = 0; row + types.size() <= cells.size(); row += types.size()) {
        QString line = Pad(FormatNumber(cells[row].quantity), kQuantityWidth);
        for (size_t t = 0; t < types.size(); ++t) {
            const WhatIfCell& cell = cells[row + t];
            if (cell.finished) {
                line += Pad(Concat(FormatNumber(cell.total),
                                   cell.cheapest ? kCheapestMark : QStringView()),
                            kTotalWidth) +
                        Pad(FormatNumber(cell.unitPrice), kUnitWidth);
            } else {
                const QString reason = Reason(cell);
                // Identical reasons share one note, so notes holds each reason once, numbered from
                // 1 in the order first met.
                qsizetype note = notes.indexOf(reason);
                if (note < 0) {
                    notes << reason;
                    note = notes.size() - 1;
                }
                // A stopped cell spans both of its type's columns, 20 + 18 = 38, so the following
                // types stay aligned.
                line +=
                    Pad(Concat(kNotePrefix, QString::number(note + 1)), kTotalWidth + kUnitWidth);
            }
        }
        // Trimming drops the padding after the last column, and the heading is trimmed the same
        // way.
        lines << line.trimmed();
    }
    // The cheapest-mark note is always added, even when no row carries a mark.
    lines << kCheapestNote.toString();
    for (qsizetype i = 0; i < notes.size(); ++i) {
        lines << Concat(kNotePrefix, QString::number(i + 1), u"：", notes[i]);
    }
    return lines;
}

}  // namespace varnock
