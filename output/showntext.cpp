/*
 * Escapes the control characters of a text, one UTF-16 unit at a time, leaving every other
 * character as it is.
 */
#include "output/showntext.h"

namespace varnock {

QString Shown(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
            constexpr char kHex[] = "0123456789ABCDEF";
            shown += QLatin1StringView("\\x");
            // Two hex digits are enough, since every escaped unit is below 0xA0: a tab (0x09)
            // becomes \x09.
            shown += QLatin1Char(kHex[(u >> 4) & 0xF]);
            shown += QLatin1Char(kHex[u & 0xF]);
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace varnock
