/*
 * Builds the page a customer opens through a quotation link, as one HTML string, along with its
 * style sheet, and checks a link token's shape before it is looked up. LinkPageHtml writes the
 * head, the shop header, a facts table, the numbered lines and a table of customer-facing box
 * values. It ends with either a confirmed notice or a form that posts to /q/TOKEN/confirm. Row
 * drops empty values, so missing facts leave no blank rows, and every text taken from the
 * quotation or the shop is HTML-escaped before it enters the markup.
 */
#include "linkpage.h"

#include "pricing/boxes.h"
#include "pricing/texts.h"
#include "quoting/doorrequest.h"
#include "quoting/quotation.h"

namespace varnock::service {

namespace {

QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// Labels are fixed literals and go in as they are; only the value is escaped.
void Row(QString& html, QStringView label, const QString& value) {
    if (value.isEmpty()) {
        return;
    }
    html += Concat(u"<tr><th scope=\"row\">", label, u"</th><td>", Escaped(value), u"</td></tr>\n");
}

}  // namespace

bool IsLinkToken(std::string_view token) {
    // Length is checked before any scan. A 12-character token fails at once, and a 16-character
    // one made of letters, digits, '-' and '_' passes. Any other byte fails, including '=' padding
    // or a byte of a multi-byte UTF-8 character.
    if (token.size() < 16 || token.size() > 128) {
        return false;
    }
    for (const char c : token) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string LinkPageHtml(const book::KeptQuotation& kept, const ShopDetails& shop,
                         const QString& token) {
    const QString number = kept.fullNumber();
    // An empty shop name falls back to a fixed heading, so the title and h1 are never empty.
    const QString shopName = shop.name.isEmpty() ? QStringLiteral("报价单") : shop.name;
    QString html;
    html +=
        u"<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    html += Concat(u"<title>", Escaped(shopName), u" 报价单 ", Escaped(number), u"</title>\n");
    html += u"<link rel=\"stylesheet\" href=\"/q.css\">\n</head>\n<body>\n<main>\n<header>\n";
    html += Concat(u"<h1>", Escaped(shopName), u"</h1>\n");
    if (!shop.address.isEmpty() || !shop.telephone.isEmpty()) {
        html += u"<p class=\"shop\">";
        if (!shop.address.isEmpty()) {
            html += Concat(u"地址：", Escaped(shop.address));
        }
        if (!shop.telephone.isEmpty()) {
            // The full-width space separates the telephone from the address only when an address
            // was written before it.
            html +=
                Concat(shop.address.isEmpty() ? u"" : u"　", u"电话：", Escaped(shop.telephone));
        }
        html += u"</p>\n";
    }
    html += u"</header>\n";
    html += Concat(u"<h2>报价单 ", Escaped(number), u"</h2>\n<table class=\"facts\">\n");
    // A savedAt that does not parse as an ISO date with milliseconds gives an invalid QDateTime,
    // and the date row is then left out. A valid one is shown as its local calendar date.
    const QDateTime saved = QDateTime::fromString(kept.savedAt, Qt::ISODateWithMs);
    Row(html, u"报价编号", number);
    Row(html, u"报价日期",
        saved.isValid() ? saved.toLocalTime().date().toString(Qt::ISODate) : QString());
    Row(html, u"有效期至", kept.lastValidDay().toString(Qt::ISODate));
    Row(html, u"客户", kept.customer.company);
    Row(html, u"状态", kept.status());
    Row(html, u"价目表", kept.priceListName);
    html += u"</table>\n<h3>报价内容</h3>\n<ol class=\"lines\">\n";
    for (const QString& line : kept.lines) {
        html += Concat(u"<li>", Escaped(line), u"</li>\n");
    }
    html += u"</ol>\n<h3>板子参数</h3>\n<table class=\"fields\">\n";
    // Boxes with an empty option are skipped as well, and Row drops any box the quotation kept no
    // value for.
    for (const Box& box : Boxes()) {
        // The boxes a customer fills, never the shop's cost or margin.
        if (box.option.isEmpty() || quoting::IsShopOnly(box.control)) {
            continue;
        }
        Row(html, quoting::BoxLabel(box), kept.field(box.key));
    }
    html += u"</table>\n";
    // Once the status is confirmed, the page shows a notice instead of the form, so the confirm
    // button is offered only while the status is anything else.
    if (kept.status() == book::kConfirmed) {
        html +=
            u"<p class=\"confirmed\" role=\"status\">您已确认这份报价，本店会尽快与您联系。</p>\n";
    } else {
        // The form posts to this page's own token path with /confirm appended; the token is
        // escaped like every other inserted text.
        html += Concat(u"<form method=\"post\" action=\"/q/", Escaped(token),
                       u"/confirm\">\n<button type=\"submit\">确认这份报价</button>\n"
                       u"<p class=\"hint\">确认后本店会与您联系安排生产；确认不等于付款。</p>\n"
                       u"</form>\n");
    }
    html += u"</main>\n</body>\n</html>\n";
    return html.toStdString();
}

// The print rules hide the confirm form and its hint, so a printout carries only the quotation
// itself.
std::string LinkPageStyle() {
    return "body{font-family:system-ui,\"Noto Sans CJK SC\",sans-serif;margin:0;color:#111;"
           "background:#fff}\n"
           "main{max-width:48rem;margin:0 auto;padding:1rem}\n"
           "h1{font-size:1.5rem;margin:.5rem 0}h2{font-size:1.25rem}h3{font-size:1.05rem}\n"
           ".shop{margin:0;color:#333}\n"
           "table{border-collapse:collapse;width:100%;margin:.5rem 0}\n"
           "th,td{text-align:left;padding:.25rem .5rem;border-bottom:1px solid #ccc}\n"
           "th{width:10rem;font-weight:600}\n"
           "ol.lines li{margin:.2rem 0}\n"
           "button{font-size:1rem;padding:.5rem 1.25rem;background:#0b5394;color:#fff;"
           "border:0;border-radius:.25rem;cursor:pointer}\n"
           "button:focus-visible{outline:3px solid #f1c232;outline-offset:2px}\n"
           ".hint{color:#444;font-size:.9rem}.confirmed{font-weight:600;color:#0b5e1c}\n"
           "@media print{form,.hint{display:none}main{max-width:none;padding:0}"
           "body{font-size:11pt}th,td{border-color:#999}}\n";
}

}  // namespace varnock::service
