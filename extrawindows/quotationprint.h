#pragma once
// The quotation on paper: its nine lines and the date on one A4 page, for a printer or a PDF.

#include <QDateTime>
#include <QStringList>

class QPagedPaintDevice;

namespace varnock {

// Lays the quotation out on one A4 page of `device` (a QPrinter or a QPdfWriter); `keptAs`, the
// book's number, date, validity and customer of it, goes under the date.
void RenderQuotation(QPagedPaintDevice& device, const QStringList& lines, const QDateTime& date,
                     const QStringList& keptAs = {});

}  // namespace varnock
