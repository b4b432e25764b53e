#include "quotationprint.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRawFont>
#include <QTextDocument>
#include <vector>

#include "dialog/dialogtemplate.h"
#include "output/sheet.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kHeading = u"PCB 报价";
constexpr QStringView kDatePrefix = u"日期：";

// Fonts tried, after the window's own, for a page whose text must read back as written.
constexpr QStringView kFaithfulFamilies[]{u"WenQuanYi Micro Hei", u"Droid Sans Fallback",
                                          u"Noto Sans CJK SC"};

// Whether a PDF made with `font` gives back `text` as its text. A PDF's text map gives each
// glyph the lowest character that the font draws with it; fonts that draw a Kangxi radical
// (U+2F00…) with the glyph of the ideograph 日 would give ⽇ back for 日.
bool ReadsBackAsWritten(const QFont& font, const QString& text) {
    const QRawFont raw = QRawFont::fromFont(font);
    if (!raw.isValid()) {
        return false;
    }
    std::vector<QChar> all;
    all.reserve(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c) {
        all.push_back(c >= 0xD800 && c < 0xE000 ? QChar(u' ') : QChar(char16_t(c)));
    }
    std::vector<quint32> glyphs(all.size());
    int count = int(glyphs.size());
    if (!raw.glyphIndexesForChars(all.data(), int(all.size()), glyphs.data(), &count) ||
        count != int(all.size())) {
        return false;
    }
    // The glyphs of the text, each with the lowest character the font draws with it.
    QHash<quint32, char16_t> lowest;
    for (QChar c : text) {
        if (!c.isSurrogate() && glyphs[c.unicode()] != 0) {
            lowest.insert(glyphs[c.unicode()], 0xFFFF);
        }
    }
    // Control characters have no text of their own (a tab drawn as a blank is harmless).
    for (char32_t c = 0x20; c < 0x10000; ++c) {
        const auto it = lowest.find(glyphs[c]);
        if (it != lowest.end() && *it == 0xFFFF) {
            *it = char16_t(c);
        }
    }
    for (QChar c : text) {
        const quint32 glyph = c.isSurrogate() ? 0 : glyphs[c.unicode()];
        // A glyph of 0 is drawn by another font.
        if (glyph != 0 && lowest.value(glyph) != c.unicode()) {
            return false;
        }
    }
    return true;
}

// The window's font when its PDF text reads back as written, else the first installed font
// that does, else the window's font.
QFont PageFont(const QString& text) {
    QFont font = DialogFont();
    if (ReadsBackAsWritten(font, text)) {
        return font;
    }
    for (QStringView family : kFaithfulFamilies) {
        QFont candidate(family.toString());
        if (QFontInfo(candidate).family() == family && ReadsBackAsWritten(candidate, text)) {
            return candidate;
        }
    }
    return font;
}

}  // namespace

QStringList ShopLines(const ShopDetails& shop) {
    QStringList lines;
    if (!shop.name.trimmed().isEmpty()) {
        lines << shop.name.trimmed();
    }
    QStringList reach;
    if (!shop.address.trimmed().isEmpty()) {
        reach << Concat(u"地址：", shop.address.trimmed());
    }
    if (!shop.telephone.trimmed().isEmpty()) {
        reach << Concat(u"电话：", shop.telephone.trimmed());
    }
    if (!reach.isEmpty()) {
        lines << reach.join(u"　");
    }
    return lines;
}

void RenderQuotation(QPagedPaintDevice& device, const QStringList& lines, const QDateTime& date,
                     const QStringList& keptAs, const ShopDetails& shop) {
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
    // Who sends it, as the price list that priced it says; the page is as before without.
    const QStringList shopLines = ShopLines(shop);
    QString html;
    for (qsizetype i = 0; i < shopLines.size(); ++i) {
        const bool name = i == 0 && !shop.name.trimmed().isEmpty();
        html += name ? Concat(u"<h1>", shopLines[i].toHtmlEscaped(), u"</h1>")
                     : Concat(u"<p>", shopLines[i].toHtmlEscaped(), u"</p>");
    }
    html += Concat(u"<h2>", kHeading, u"</h2><p>", kDatePrefix, SheetDateText(date).toHtmlEscaped(),
                   u"</p>");
    for (const QString& line : keptAs) {
        html += Concat(u"<p>", line.toHtmlEscaped(), u"</p>");
    }
    html += u"<hr/>";
    for (const QString& line : lines) {
        html += Concat(u"<p style=\"white-space:pre-wrap\">", line.toHtmlEscaped(), u"</p>");
    }
    QPainter painter(&device);
    QTextDocument document;
    // Lay out at the device's resolution, so that point sizes are points on paper.
    document.documentLayout()->setPaintDevice(&device);
    QFont font = PageFont(Concat(kHeading, kDatePrefix, lines.join(QString()),
                                 keptAs.join(QString()), shopLines.join(QString())));
    font.setPointSize(11);
    // Shaped digits (Noto CJK substitutes some beside Latin letters) are glyphs without a
    // character of their own: in a PDF they would vanish from copied or searched text.
    font.setStyleStrategy(QFont::PreferNoShaping);
    document.setDefaultFont(font);
    const QRectF page = device.pageLayout().paintRectPixels(device.logicalDpiX());
    document.setPageSize(page.size());
    document.setHtml(html);
    document.drawContents(&painter, QRectF(QPointF(0, 0), page.size()));
}

}  // namespace varnock
