// number_text.cpp - printf's number formats through std::to_chars.
#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace touchsim {
namespace {

void AppendRightAligned(std::string& out, const char* text, size_t length, int width) {
    if (width > 0 && length < static_cast<size_t>(width)) out.append(width - length, ' ');
    out.append(text, length);
}

// Most values are far from a rounding tie: scaled by 10^precision in one
// double multiplication (an error of at most half its last bit), their
// nearest integer is then the one printf rounds to, and only its digits
// remain to be written. False for the others (ties, huge, not finite).
bool AppendFixedByInteger(std::string& out, double value, int precision, int width) {
    static const double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (precision < 0 || precision > 9 || !std::isfinite(value)) return false;
    const double scaled = std::fabs(value) * kPowers[precision];
    if (!(scaled < 1e15)) return false;
    const double nearest = std::round(scaled);
    const double fromHalf = std::fabs(std::fabs(scaled - nearest) - 0.5);
    if (fromHalf <= scaled * 0x1p-50 + 1e-300) return false;
    // The digits from the last: `precision` decimals, the point, at least one more.
    auto digits = static_cast<unsigned long long>(nearest);
    char text[40];
    char* at = text + sizeof text;
    for (int i = 0; i <= precision || digits != 0; ++i) {
        if (i == precision && precision > 0) *--at = '.';
        *--at = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    if (std::signbit(value)) *--at = '-';
    AppendRightAligned(out, at, text + sizeof text - at, width);
    return true;
}

}  // namespace

void AppendFixed(std::string& out, double value, int precision, int width) {
    if (AppendFixedByInteger(out, value, precision, width)) return;
    char text[64];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) {
        // Beyond the buffer (|value| near 1e60 and up): printf itself.
        char wide[512];
        const int length = std::snprintf(wide, sizeof wide, "%*.*f", width, precision, value);
        out.append(wide, length > 0 ? std::min<size_t>(length, sizeof wide - 1) : 0);
        return;
    }
    AppendRightAligned(out, text, result.ptr - text, width);
}

void AppendInt(std::string& out, long long value, int width) {
    char text[24];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    AppendRightAligned(out, text, result.ptr - text, width);
}

void AppendHex2(std::string& out, unsigned value) {
    char text[12];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value, 16);
    if (result.ptr - text < 2) out += '0';
    out.append(text, result.ptr - text);
}

void PadTo(std::string& out, size_t start, size_t width) {
    const size_t length = out.size() - start;
    if (length < width) out.append(width - length, ' ');
}

}  // namespace touchsim
