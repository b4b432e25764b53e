// The number reader and formatter against the C library in the "C" locale.
//
// Input: one byte of precision, eight bytes of a double, then the text to read.
// - FormatNumber(value, precision) must equal snprintf("%.*g") for every finite value.
// - ReadNumber(text) must agree with strtod on the first 399 characters, except where the rules
//   differ on purpose: "inf", "nan" and hexadecimal forms are not numbers, a value too large
//   for a double is not a number, and one too small may read as 0.

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pricing/numbers.h"

namespace {

bool SameDouble(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void CheckFormat(double value, int precision) {
    if (!std::isfinite(value)) {
        return;
    }
    char expected[512];
    std::snprintf(expected, sizeof expected, "%.*g", precision, value);
    const QString actual = varnock::FormatNumber(value, precision);
    if (actual.toStdString() != expected) {
        std::fprintf(stderr, "FormatNumber(%.17g, %d) = %s, printf gives %s\n", value, precision,
                     actual.toStdString().c_str(), expected);
        std::abort();
    }
}

// Whether strtod read a form that the box rules do not take as a number.
bool SpecialForm(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    if (*p == '+' || *p == '-') {
        ++p;
    }
    return *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N' ||
           (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'));
}

void CheckRead(const std::string& text) {
    // ASCII only: strtod reads bytes, the box reads UTF-16 units.
    const std::string cut = text.substr(0, 399);
    char* end = nullptr;
    errno = 0;
    const double expected = std::strtod(cut.c_str(), &end);
    const bool rangeError = errno == ERANGE;
    const auto actual = varnock::ReadNumber(QString::fromLatin1(cut.data(), qsizetype(cut.size())));

    if (end == cut.c_str()) {
        if (actual) {
            std::fprintf(stderr, "ReadNumber read %.17g where strtod reads nothing: \"%s\"\n",
                         *actual, cut.c_str());
            std::abort();
        }
        return;
    }
    if (SpecialForm(cut.c_str())) {
        return;
    }
    bool agree;
    if (rangeError && std::fabs(expected) > 1.0) {
        agree = !actual;  // too large
    } else if (rangeError) {
        agree = actual && (*actual == 0 || SameDouble(*actual, expected));  // too small
    } else {
        agree = actual && SameDouble(*actual, expected);
    }
    if (!agree) {
        std::fprintf(stderr, "ReadNumber(\"%s\") = %s%.17g, strtod gives %.17g%s\n", cut.c_str(),
                     actual ? "" : "nothing ", actual ? *actual : 0.0, expected,
                     rangeError ? " (out of range)" : "");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) {
        return 0;
    }
    const int precision = 1 + data[0] % 17;
    double value;
    std::memcpy(&value, data + 1, sizeof value);
    CheckFormat(value, precision);
    CheckFormat(value, varnock::kDoubleDigits);
    CheckFormat(value, varnock::kFloatDigits);

    std::string text;
    for (size_t i = 9; i < size; ++i) {
        text += data[i] < 0x80 && data[i] != 0 ? char(data[i]) : '?';
    }
    CheckRead(text);
    return 0;
}
