#pragma once
// Numbers and text as the picture's SVG writes them: millimetres to 0.01 without trailing
// zeros, integers, text escaped for XML, and path elements.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnock::fab::svg {

// A number in mm to 0.01, without trailing zeros.
void Num(std::string& out, double v);
std::string Num(double v);

// Text for XML: markup characters escaped, control characters and bytes that are not UTF-8
// replaced.
std::string Escape(std::string_view text);

void Int(std::string& out, std::int64_t value);

// A <path> with `d` and `attributes` (and `id` when not empty); nothing for an empty `d`.
void PathElement(std::string& out, std::string_view id, const std::string& d,
                 std::string_view attributes);

}  // namespace varnock::fab::svg
