// Wide printf with the target's semantics, written here rather than borrowed
// from the C library: on the target %s takes a WCHAR string and %S a narrow
// one, the opposite of the C library's wide functions, and LONG is 32-bit.
//
// Supported: %d %i %u %x %X %o %c %C %s %S %p %%, flags - 0 + space #, width
// and precision (also *), length h and l (w as l). A directive outside this
// set (floating point, %n, ll, ...) is copied to the output as it stands; it
// consumes no argument beyond a * width or precision. Narrow strings and characters are taken byte for byte
// (Latin-1). %p prints the pointer in upper-case hex, zero-padded to the
// host's pointer width (8 digits on the target, 16 on a 64-bit host).
#include <cstdint>
#include <cwchar>

#include "host_internal.h"
#include "wide_text.h"

namespace host::detail {
namespace {

struct Directive {
    bool left = false;   // '-'
    bool zero = false;   // '0'
    bool plus = false;   // '+'
    bool space = false;  // ' '
    bool alt = false;    // '#'
    int width = 0;
    int precision = -1;  // -1: none
    wchar_t length = 0;  // 0, 'h' or 'l'
    wchar_t conversion = 0;
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads a decimal field of the format, saturating far above any sane width.
int ReadCount(const wchar_t*& p) {
    int value = 0;
    while (IsDigit(*p)) {
        if (value < 100000) value = value * 10 + (*p - L'0');
        ++p;
    }
    return value;
}

void Pad(std::wstring& out, int count, wchar_t fill) {
    if (count > 0) out.append(static_cast<size_t>(count), fill);
}

// Places `body` (already with its prefix) in a field of the directive's width.
void EmitField(std::wstring& out, const Directive& d, const std::wstring& body) {
    int padding = d.width - static_cast<int>(body.size());
    if (!d.left) Pad(out, padding, L' ');
    out += body;
    if (d.left) Pad(out, padding, L' ');
}

std::wstring Digits(uint32_t value, unsigned base, bool upper) {
    const wchar_t* symbols = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring digits;
    do {
        digits.insert(digits.begin(), symbols[value % base]);
        value /= base;
    } while (value != 0);
    return digits;
}

void EmitInteger(std::wstring& out, const Directive& d, va_list* args) {
    bool isSigned = d.conversion == L'd' || d.conversion == L'i';
    uint32_t magnitude = 0;
    std::wstring prefix;
    if (isSigned) {
        int32_t value = va_arg(*args, int);
        if (d.length == L'h') value = static_cast<int16_t>(value);
        magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        if (value < 0) prefix = L"-";
        else if (d.plus) prefix = L"+";
        else if (d.space) prefix = L" ";
    } else {
        magnitude = va_arg(*args, unsigned int);
        if (d.length == L'h') magnitude = static_cast<uint16_t>(magnitude);
    }
    unsigned base = 10;
    if (d.conversion == L'x' || d.conversion == L'X') base = 16;
    if (d.conversion == L'o') base = 8;

    std::wstring digits;
    if (!(d.precision == 0 && magnitude == 0)) digits = Digits(magnitude, base, d.conversion == L'X');
    if (d.precision > static_cast<int>(digits.size()))
        digits.insert(0, static_cast<size_t>(d.precision) - digits.size(), L'0');
    if (d.alt && base == 16 && magnitude != 0) prefix = d.conversion == L'X' ? L"0X" : L"0x";
    if (d.alt && base == 8 && (digits.empty() || digits[0] != L'0')) digits.insert(0, 1, L'0');

    // The 0 flag pads between the sign or prefix and the digits, unless a
    // precision or left adjustment is given.
    if (d.zero && !d.left && d.precision < 0) {
        int padding = d.width - static_cast<int>(prefix.size() + digits.size());
        if (padding > 0) digits.insert(0, static_cast<size_t>(padding), L'0');
    }
    EmitField(out, d, prefix + digits);
}

void EmitPointer(std::wstring& out, const Directive& d, va_list* args) {
    uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
    std::wstring digits;
    for (int shift = static_cast<int>(sizeof(value) * 8) - 4; shift >= 0; shift -= 4)
        digits += L"0123456789ABCDEF"[(value >> shift) & 0xF];
    EmitField(out, d, digits);
}

// Wide unless the directive asks for a narrow argument: %S, %C, or the h length.
bool IsNarrow(const Directive& d) {
    bool upper = d.conversion == L'S' || d.conversion == L'C';
    if (d.length == L'h') return true;
    if (d.length == L'l') return false;
    return upper;
}

void EmitCharacter(std::wstring& out, const Directive& d, va_list* args) {
    int value = va_arg(*args, int);
    wchar_t c = IsNarrow(d) ? static_cast<wchar_t>(static_cast<unsigned char>(value))
                            : static_cast<wchar_t>(value);
    EmitField(out, d, std::wstring(1, c));
}

void EmitString(std::wstring& out, const Directive& d, va_list* args) {
    std::wstring text;
    size_t limit = d.precision < 0 ? SIZE_MAX : static_cast<size_t>(d.precision);
    if (IsNarrow(d)) {
        const unsigned char* s = va_arg(*args, const unsigned char*);
        if (s == nullptr) s = reinterpret_cast<const unsigned char*>("(null)");
        for (size_t i = 0; i < limit && s[i] != 0; ++i) text += static_cast<wchar_t>(s[i]);
    } else {
        const wchar_t* s = va_arg(*args, const wchar_t*);
        if (s == nullptr) s = L"(null)";
        for (size_t i = 0; i < limit && s[i] != 0; ++i) text += s[i];
    }
    EmitField(out, d, text);
}

// Parses flags, width, precision and length after the '%'. `p` ends on the
// conversion character. Returns false for a directive this formatter lacks.
bool ParseDirective(const wchar_t*& p, Directive& d, va_list* args) {
    for (;; ++p) {
        if (*p == L'-') d.left = true;
        else if (*p == L'0') d.zero = true;
        else if (*p == L'+') d.plus = true;
        else if (*p == L' ') d.space = true;
        else if (*p == L'#') d.alt = true;
        else break;
    }
    if (*p == L'*') {
        d.width = va_arg(*args, int);
        if (d.width < 0) {
            d.left = true;
            d.width = d.width == INT32_MIN ? 0 : -d.width;
        }
        ++p;
    } else {
        d.width = ReadCount(p);
    }
    if (*p == L'.') {
        ++p;
        if (*p == L'*') {
            d.precision = va_arg(*args, int);
            if (d.precision < 0) d.precision = -1;
            ++p;
        } else {
            d.precision = ReadCount(p);
        }
    }
    if (*p == L'h' || *p == L'l' || *p == L'w') {
        d.length = *p == L'h' ? L'h' : L'l';
        ++p;
    }
    d.conversion = *p;
    switch (d.conversion) {
        case L'd': case L'i': case L'u': case L'x': case L'X': case L'o':
        case L'c': case L'C': case L's': case L'S': case L'p':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::wstring FormatWide(const wchar_t* format, va_list* args) {
    std::wstring out;
    for (const wchar_t* p = format; *p != 0; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        if (p[1] == L'%') {
            out += L'%';
            ++p;
            continue;
        }
        const wchar_t* start = p;
        ++p;
        Directive d;
        if (!ParseDirective(p, d, args)) {
            // Unknown directive: copied literally up to (not past) the end.
            const wchar_t* end = *p == 0 ? p : p + 1;
            out.append(start, end);
            p = end - 1;
            continue;
        }
        switch (d.conversion) {
            case L'c': case L'C': EmitCharacter(out, d, args); break;
            case L's': case L'S': EmitString(out, d, args); break;
            case L'p': EmitPointer(out, d, args); break;
            default: EmitInteger(out, d, args); break;
        }
    }
    return out;
}

}  // namespace host::detail

// The caller's buffer must hold the result and its terminator (the target's
// swprintf takes no size). Returns the number of characters written.
extern "C" int CeSwprintf(WCHAR* buffer, LPCWSTR format, ...) {
    if (buffer == nullptr || format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    std::wstring text = host::detail::FormatWide(format, &args);
    va_end(args);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}
