#pragma once
// The quotation on paper: its nine lines and the date on one A4 page, for a printer or a PDF.

#include <QDateTime>
#include <QStringList>

class QPagedPaintDevice;

namespace varnock {

// Lays the quotation out on one A4 page of `device` (a QPrinter or a QPdfWriter).
void RenderQuotation(QPagedPaintDevice& device, const QStringList& lines, const QDateTime& date);

}  // namespace varnock
