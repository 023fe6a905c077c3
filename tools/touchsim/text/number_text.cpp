// number_text.cpp - printf's number formats, mostly from integer digits,
// through std::to_chars where rounding needs the exact value.
#include "text/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace touchsim {
namespace {

constexpr int kMaxFastWidth = 24;  // wider fields are padded by the string itself
constexpr int kMaxFastPrecision = 9;

// Room for a number written from its last digit, and its padding.
struct Digits {
    char text[48];
    char* first = text + sizeof text;

    void Put(char c) { *--first = c; }
    // The integer's decimal digits, at least one more than `decimals`, with a
    // point before the last `decimals` (none when 0).
    void Unsigned(unsigned long long value, int decimals) {
        for (int i = 0; i <= decimals || value != 0; ++i) {
            if (i == decimals && decimals > 0) Put('.');
            Put(static_cast<char>('0' + value % 10));
            value /= 10;
        }
    }
    void AppendTo(std::string& out, int width) {
        const int length = static_cast<int>(text + sizeof text - first);
        if (width <= kMaxFastWidth)
            for (int pad = width - length; pad > 0; --pad) Put(' ');
        else if (width > length)
            out.append(width - length, ' ');
        out.append(first, text + sizeof text - first);
    }
};

// Most values are far from a rounding tie: scaled by 10^precision in one
// double multiplication (an error of at most half its last bit), their
// nearest integer is then the one printf rounds to, and only its digits
// remain to be written. False for the others (ties, huge, not finite).
bool FixedFromInteger(double value, int precision, Digits* digits) {
    static const double kPowers[kMaxFastPrecision + 1] = {1,   10,  100, 1e3, 1e4,
                                                          1e5, 1e6, 1e7, 1e8, 1e9};
    if (precision < 0 || precision > kMaxFastPrecision || !std::isfinite(value)) return false;
    const double scaled = std::fabs(value) * kPowers[precision];
    if (!(scaled < 1e15)) return false;
    // Below 2^52 adding a half is exact, so this is the integer nearest but for ties.
    const auto nearest = static_cast<unsigned long long>(scaled + 0.5);
    const double fromHalf = std::fabs(std::fabs(scaled - static_cast<double>(nearest)) - 0.5);
    if (fromHalf <= scaled * 0x1p-50 + 1e-300) return false;
    digits->Unsigned(nearest, precision);
    if (std::signbit(value)) digits->Put('-');
    return true;
}

}  // namespace

void AppendFixed(std::string& out, double value, int precision, int width) {
    Digits digits;
    if (FixedFromInteger(value, precision, &digits)) {
        digits.AppendTo(out, width);
        return;
    }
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
    const size_t length = result.ptr - text;
    if (width > 0 && length < static_cast<size_t>(width)) out.append(width - length, ' ');
    out.append(text, length);
}

void AppendInt(std::string& out, long long value, int width) {
    Digits digits;
    // The magnitude as unsigned: the most negative value has no positive twin.
    const unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    digits.Unsigned(magnitude, 0);
    if (value < 0) digits.Put('-');
    digits.AppendTo(out, width);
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

std::string SecondsText(uint64_t milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    if (const uint64_t rest = milliseconds % 1000) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(rest));
        std::string digits = fraction;
        while (digits.back() == '0') digits.pop_back();
        text += digits;
    }
    return text + " s";
}

std::string TimeText(uint64_t microseconds) {
    std::string text;
    AppendFixed(text, microseconds / 1e6, 3);
    return text + " s";
}

}  // namespace touchsim
