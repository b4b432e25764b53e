// Numbers and text as SVG writes them.

#include "fabrication/svgtext.h"

#include <charconv>
#include <cmath>

namespace varnock::fab::svg {

// A number in mm to 0.01, without trailing zeros.
void Num(std::string& out, double v) {
    // The value is rounded to hundredths first. A result like -0.004 becomes -0, which compares
    // equal to 0 and is replaced by positive zero.
    double rounded = std::round(v * 100) / 100;
    if (rounded == 0) {
        rounded = 0;  // no "-0"
    }
    char text[32];
    // Fixed format with two decimals always includes a point, so the trimming below only removes
    // decimals: 10.00 becomes 10, and 1.50 becomes 1.5.
    const auto end = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed, 2);
    std::string_view s(text, size_t(end.ptr - text));
    while (s.ends_with('0')) {
        s.remove_suffix(1);
    }
    if (s.ends_with('.')) {
        s.remove_suffix(1);
    }
    out += s;
}

std::string Num(double v) {
    std::string out;
    Num(out, v);
    return out;
}

// Text for XML: markup characters escaped, control characters and bytes that are not UTF-8
// replaced.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // k moves forward by one for ASCII and for each bad byte, or by the full length of a valid
    // sequence.
    for (size_t k = 0; k < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                default:
                    // Control characters other than line feed, including tab and carriage return,
                    // are replaced by the same three bytes used for invalid input.
                    if (c >= 0x20 || c == '\n') {
                        out += char(c);
                    } else {
                        out += "\xEF\xBF\xBD";
                    }
            }
            ++k;
            continue;
        }
        // The lead byte sets the expected length: F0 to F4 give four, E0 to EF give three, and C2
        // to DF give two. Continuation bytes, C0 and C1 get 0, and F5 and above fail the c < 0xF5
        // test.
        const size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // A sequence cut off by the end of the text is invalid, and every following byte must have
        // the form 10xxxxxx.
        bool valid = length > 0 && c < 0xF5 && k + length <= text.size();
        for (size_t j = 1; valid && j < length; ++j) {
            valid = (static_cast<unsigned char>(text[k + j]) & 0xC0) == 0x80;
        }
        if (valid) {
            out.append(text.substr(k, length));
            k += length;
        } else {
            // Only the bad lead byte is replaced, and scanning resumes at the next byte, so any
            // stray continuation bytes after it are each replaced in turn.
            out += "\xEF\xBF\xBD";
            ++k;
        }
    }
    return out;
}

void Int(std::string& out, std::int64_t value) {
    char text[24];
    // 24 characters hold any int64 in decimal, which needs at most 20 including the sign.
    const auto end = std::to_chars(text, text + sizeof text, value);
    out.append(text, size_t(end.ptr - text));
}

void PathElement(std::string& out, std::string_view id, const std::string& d,
                 std::string_view attributes) {
    // Empty path data writes no element at all.
    if (d.empty()) {
        return;
    }
    out += "<path";
    if (!id.empty()) {
        out += " id=\"";
        out += id;
        out += '"';
    }
    out += ' ';
    out += attributes;
    out += " d=\"";
    out += d;
    out += "\"/>\n";
}

}  // namespace varnock::fab::svg
