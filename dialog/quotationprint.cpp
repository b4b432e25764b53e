#include "quotationprint.h"

#include <QAbstractTextDocumentLayout>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextDocument>

#include "dialog/dialogtemplate.h"
#include "output/sheet.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kHeading = u"PCB 报价";
constexpr QStringView kDatePrefix = u"日期：";

}  // namespace

void RenderQuotation(QPagedPaintDevice& device, const QStringList& lines, const QDateTime& date) {
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
    QString html = Concat(u"<h2>", kHeading, u"</h2><p>", kDatePrefix,
                          SheetDateText(date).toHtmlEscaped(), u"</p><hr/>");
    for (const QString& line : lines) {
        html += Concat(u"<p style=\"white-space:pre-wrap\">", line.toHtmlEscaped(), u"</p>");
    }
    QPainter painter(&device);
    QTextDocument document;
    // Lay out at the device's resolution, so that point sizes are points on paper.
    document.documentLayout()->setPaintDevice(&device);
    QFont font = DialogFont();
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
