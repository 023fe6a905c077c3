// wide_int_reference.h - 128-bit reference arithmetic for WideInt tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include "calibration/wide_int.h"
#include "sim/util/int128.h"

namespace calibration_test {

using sim::i128;
using sim::u128;

constexpr u128 kMask96 = (u128(1) << 96) - 1;

// A WideInt with the given sign word and the low 96 bits of magnitude.
inline WideInt Wide(uint32_t sign, u128 magnitude)
{
    WideInt w;
    w.Sign = sign;
    w.Magnitude[0] = uint32_t(magnitude);
    w.Magnitude[1] = uint32_t(magnitude >> 32);
    w.Magnitude[2] = uint32_t(magnitude >> 64);
    return w;
}

// A signed value of magnitude below 2^96 in sign-magnitude form.
inline WideInt WideOf(i128 value)
{
    return value < 0 ? Wide(1, u128(-value)) : Wide(0, u128(value));
}

inline u128 MagnitudeOf(const WideInt& w)
{
    return u128(w.Magnitude[0]) | (u128(w.Magnitude[1]) << 32) | (u128(w.Magnitude[2]) << 64);
}

// The signed value of a sign-magnitude WideInt (any non-zero sign word is negative).
inline i128 ValueOf(const WideInt& w)
{
    return w.Sign != 0 ? -i128(MagnitudeOf(w)) : i128(MagnitudeOf(w));
}

// The three magnitude words read as one 96-bit two's complement number.
inline i128 TwosValueOf(const WideInt& w)
{
    u128 bits = MagnitudeOf(w);
    return (bits >> 95) != 0 ? i128(bits) - (i128(1) << 96) : i128(bits);
}

inline std::string Hex(u128 value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[unsigned(value & 15)]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

inline std::string Describe(const WideInt& w)
{
    return "{Sign " + std::to_string(w.Sign) + ", " + Hex(MagnitudeOf(w)) + "}";
}

inline bool SameWide(const WideInt& a, const WideInt& b)
{
    return a.Sign == b.Sign && MagnitudeOf(a) == MagnitudeOf(b);
}

// Random operands that reach every word width and the awkward word values.
class WideGenerator {
public:
    explicit WideGenerator(uint64_t seed) : random_(seed) {}

    uint32_t Word()
    {
        switch (random_() % 6) {
            case 0: return 0;
            case 1: return 0xFFFFFFFFu;
            case 2: return uint32_t(1) << (random_() % 32);
            case 3: return uint32_t(random_() % 8);
            default: return uint32_t(random_());
        }
    }

    // A magnitude of 0 to 3 significant words.
    u128 Magnitude()
    {
        unsigned words = unsigned(random_() % 4);
        u128 value = 0;
        for (unsigned k = 0; k < words; ++k) value |= u128(Word()) << (32 * k);
        return value;
    }

    // A sign word: mostly 0 or 1, sometimes another non-zero word.
    uint32_t Sign()
    {
        switch (random_() % 8) {
            case 0: return 0x80000000u;
            case 1: return 2;
            default: return uint32_t(random_() % 2);
        }
    }

    WideInt Operand() { return Wide(Sign(), Magnitude()); }
    uint64_t Next() { return random_(); }

private:
    std::mt19937_64 random_;
};

}  // namespace calibration_test
