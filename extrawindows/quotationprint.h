#pragma once
// The quotation on paper: the shop, its nine lines and the date on one A4 page, for a printer or
// a PDF.

#include <QDateTime>
#include <QStringList>

#include "pricing/pricelist.h"

class QPagedPaintDevice;

namespace varnock {

// The shop's lines at the head of the page, from the price list's [shop] table: its name, then
// "地址：…　电话：…" with what it gives; nothing when it gives nothing.
QStringList ShopLines(const ShopDetails& shop);

// Lays the quotation out on one A4 page of `device` (a QPrinter or a QPdfWriter): the shop of
// the price list that priced it at the head; `keptAs`, the book's number, date, validity and
// customer of it, under the date.
void RenderQuotation(QPagedPaintDevice& device, const QStringList& lines, const QDateTime& date,
                     const QStringList& keptAs = {}, const ShopDetails& shop = {});

}  // namespace varnock
