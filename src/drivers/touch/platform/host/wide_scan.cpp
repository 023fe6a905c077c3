// Wide scanf with the target's semantics (see wide_print.cpp for why it is our
// own): %s stores a WCHAR string, %d, %ld and %u store 32-bit values.
//
// Supported: %d %i %u %x %o %s %c %n %%, * suppression, widths, the h and l
// lengths (h stores 16 bits), literal characters and whitespace. Integers are
// accumulated modulo 2^32: a number outside the 32-bit range wraps to its low
// 32 bits (h: to its low 16 bits). Scanning stops at the first directive
// outside this set.
#include <cstdint>

#include "host_internal.h"
#include "wide_text.h"

namespace host::detail {
namespace {

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f';
}

int DigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return 99;
}

// The input cursor; `limit` is how many more characters the current field
// may take.
struct Cursor {
    const wchar_t* p;
    size_t limit = SIZE_MAX;
    bool AtEnd() const { return *p == 0 || limit == 0; }
    // The character `ahead` places on, or 0 past the input or the field.
    wchar_t Peek(size_t ahead = 0) const {
        if (ahead >= limit) return 0;
        for (size_t i = 0; i < ahead; ++i)
            if (p[i] == 0) return 0;
        return p[ahead];
    }
    void Take() {
        ++p;
        --limit;
    }
};

// Reads an integer of `base` (0: decimal, 0x hex or 0 octal). Returns false
// when no digit was found.
bool ScanInteger(Cursor& in, unsigned base, uint32_t& value) {
    bool negative = false;
    if (in.Peek() == L'+' || in.Peek() == L'-') {
        negative = in.Peek() == L'-';
        in.Take();
    }
    bool hexPrefix = in.Peek() == L'0' && (in.Peek(1) == L'x' || in.Peek(1) == L'X') &&
                     DigitValue(in.Peek(2)) < 16;
    if ((base == 16 || base == 0) && hexPrefix) {
        in.Take();
        in.Take();
        base = 16;
    } else if (base == 0) {
        base = in.Peek() == L'0' ? 8 : 10;
    }
    bool any = false;
    value = 0;
    while (!in.AtEnd() && DigitValue(in.Peek()) < static_cast<int>(base)) {
        value = value * base + static_cast<uint32_t>(DigitValue(in.Peek()));
        in.Take();
        any = true;
    }
    if (negative) value = 0u - value;
    return any;
}

void StoreInteger(va_list* args, wchar_t length, uint32_t value) {
    if (length == L'h') *va_arg(*args, uint16_t*) = static_cast<uint16_t>(value);
    else *va_arg(*args, uint32_t*) = value;
}

}  // namespace

int ScanWide(const wchar_t* input, const wchar_t* format, va_list* args) {
    Cursor in{input};
    int assigned = 0;
    bool converted = false;  // a conversion has completed: no longer EOF
    const wchar_t* start = input;
    auto inputFailure = [&] { return converted ? assigned : -1; };

    for (const wchar_t* f = format; *f != 0; ++f) {
        in.limit = SIZE_MAX;
        if (IsSpace(*f)) {
            while (IsSpace(*in.p)) ++in.p;
            continue;
        }
        if (*f != L'%' || f[1] == L'%') {
            if (*f == L'%') ++f;
            if (*in.p == 0) return inputFailure();
            if (*in.p != *f) return assigned;
            ++in.p;
            continue;
        }
        ++f;
        bool suppress = false;
        if (*f == L'*') {
            suppress = true;
            ++f;
        }
        size_t width = 0;
        while (*f >= L'0' && *f <= L'9') {
            if (width < 100000) width = width * 10 + static_cast<size_t>(*f - L'0');
            ++f;
        }
        wchar_t length = 0;
        if (*f == L'h' || *f == L'l' || *f == L'w') {
            length = *f == L'h' ? L'h' : L'l';
            ++f;
        }
        wchar_t conversion = *f;
        if (conversion == L'n') {
            if (!suppress) *va_arg(*args, int*) = static_cast<int>(in.p - start);
            continue;
        }
        if (conversion != L'c') {
            while (IsSpace(*in.p)) ++in.p;
        }
        if (*in.p == 0) return inputFailure();
        in.limit = width == 0 ? SIZE_MAX : width;

        switch (conversion) {
            case L'd': case L'i': case L'u': case L'x': case L'X': case L'o': {
                unsigned base = conversion == L'i' ? 0 : conversion == L'x' || conversion == L'X' ? 16
                              : conversion == L'o' ? 8 : 10;
                uint32_t value = 0;
                if (!ScanInteger(in, base, value)) return assigned;
                if (!suppress) StoreInteger(args, length, value);
                break;
            }
            case L's': {
                WCHAR* out = suppress ? nullptr : va_arg(*args, WCHAR*);
                while (!in.AtEnd() && !IsSpace(in.Peek())) {
                    if (out != nullptr) *out++ = in.Peek();
                    in.Take();
                }
                if (out != nullptr) *out = 0;
                break;
            }
            case L'c': {
                size_t count = width == 0 ? 1 : width;
                WCHAR* out = suppress ? nullptr : va_arg(*args, WCHAR*);
                for (size_t i = 0; i < count; ++i) {
                    if (*in.p == 0) return inputFailure();
                    if (out != nullptr) *out++ = *in.p;
                    ++in.p;
                }
                break;
            }
            default:
                return assigned;  // a directive this scanner lacks
        }
        converted = true;
        if (!suppress) ++assigned;
    }
    return assigned;
}

}  // namespace host::detail

extern "C" int CeSwscanf(LPCWSTR buffer, LPCWSTR format, ...) {
    if (buffer == nullptr || format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    int result = host::detail::ScanWide(buffer, format, &args);
    va_end(args);
    return result;
}
