// number_text.cpp - printf's number formats through std::to_chars.
#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace touchsim {
namespace {

void AppendRightAligned(std::string& out, const char* text, size_t length, int width) {
    if (width > 0 && length < static_cast<size_t>(width)) out.append(width - length, ' ');
    out.append(text, length);
}

}  // namespace

void AppendFixed(std::string& out, double value, int precision, int width) {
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
