#pragma once
// The quotation a customer opens through its link (/q/TOKEN): a printable page in the public
// shape, with the shop's name, address and telephone, the number, date and validity, and a
// button that confirms it.

#include <QString>
#include <string>
#include <string_view>

#include "book/book.h"
#include "pricing/pricelist.h"

namespace varnock::service {

// Whether a link's token is of the form the book gives (base64url, 16 to 128 characters);
// anything else is not looked up.
bool IsLinkToken(std::string_view token);

// The page of a kept quotation; `token` is its link's.
std::string LinkPageHtml(const book::KeptQuotation& kept, const ShopDetails& shop,
                         const QString& token);

// The page's style sheet, for the screen and for print.
std::string LinkPageStyle();

}  // namespace varnock::service
