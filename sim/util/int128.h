// int128.h - 128-bit integers for exact reference arithmetic on the host side
// (the calibration tests' reference, the simulator's own fit of the
// calibration).
//
// The compiler's __int128 where it has one (64-bit hosts); on 32-bit targets
// (the ARM build run under emulation) a small portable stand-in with the same
// semantics: unsigned arithmetic modulo 2^128, signed two's complement with
// arithmetic right shifts and truncating division.
#pragma once

#include <cstdint>

#if defined(__SIZEOF_INT128__) && !defined(SIM_PORTABLE_INT128)

namespace sim {
using i128 = __int128;
using u128 = unsigned __int128;
}  // namespace sim

#else

namespace sim {

// The value is hi_ * 2^64 + lo_. Each operator builds a new value from the two words, so a carry,
// borrow or shifted-out bit has to be moved between them by hand, and whatever passes bit 127 is
// dropped.
class u128 {
public:
    constexpr u128() : hi_(0), lo_(0) {}
    constexpr u128(unsigned long long v) : hi_(0), lo_(v) {}
    constexpr u128(unsigned long v) : hi_(0), lo_(v) {}
    constexpr u128(unsigned v) : hi_(0), lo_(v) {}
    // signed values sign-extend, as a conversion to unsigned __int128 does
    constexpr u128(long long v) : hi_(v < 0 ? ~0ull : 0), lo_(uint64_t(v)) {}
    constexpr u128(long v) : u128((long long)v) {}
    constexpr u128(int v) : u128((long long)v) {}
    // Takes the raw words, high one first. The bool's value is ignored; it only marks this form.
    constexpr u128(uint64_t hi, uint64_t lo, bool) : hi_(hi), lo_(lo) {}

    constexpr uint64_t High() const { return hi_; }
    constexpr uint64_t Low() const { return lo_; }
    constexpr explicit operator unsigned long long() const { return lo_; }
    constexpr explicit operator unsigned long() const { return (unsigned long)lo_; }
    constexpr explicit operator unsigned() const { return unsigned(lo_); }
    // Both words count: 2^64 has a zero low word and is still true.
    constexpr explicit operator bool() const { return (hi_ | lo_) != 0; }
    // The factor is 2^64, the weight of the high word. The result is rounded where long double has
    // too few mantissa bits.
    explicit operator long double() const { return (long double)hi_ * 18446744073709551616.0L + lo_; }

    friend constexpr u128 operator+(u128 a, u128 b)
    {
        // An unsigned sum that wrapped is smaller than either operand, which gives the carry: low
        // words ~0 and 1 add to 0, 0 < ~0, so 1 goes into the high word.
        return u128(a.hi_ + b.hi_ + (a.lo_ + b.lo_ < a.lo_ ? 1 : 0), a.lo_ + b.lo_, true);
    }
    friend constexpr u128 operator-(u128 a, u128 b)
    {
        // A low word smaller than the one subtracted borrows 1 from the high word: 0 - 1 leaves
        // both words all ones, that is 2^128 - 1.
        return u128(a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0), a.lo_ - b.lo_, true);
    }
    friend constexpr u128 operator~(u128 a) { return u128(~a.hi_, ~a.lo_, true); }
    friend constexpr u128 operator-(u128 a) { return u128(0) - a; }
    friend constexpr u128 operator&(u128 a, u128 b) { return u128(a.hi_ & b.hi_, a.lo_ & b.lo_, true); }
    friend constexpr u128 operator|(u128 a, u128 b) { return u128(a.hi_ | b.hi_, a.lo_ | b.lo_, true); }
    friend constexpr u128 operator<<(u128 a, unsigned n)
    {
        // A count of 0 is taken first because the last branch would then shift a 64-bit word by
        // 64, which is undefined. From 64 on only the low word survives, moved up: n = 68 puts lo_
        // << 4 into the high word.
        return n == 0 ? a
               : n >= 128 ? u128()
               : n >= 64  ? u128(a.lo_ << (n - 64), 0, true)
                          : u128((a.hi_ << n) | (a.lo_ >> (64 - n)), a.lo_ << n, true);
    }
    friend constexpr u128 operator>>(u128 a, unsigned n)
    {
        // Same cases as the left shift, mirrored. Zeros enter from the top; i128 builds its
        // arithmetic shift on this.
        return n == 0 ? a
               : n >= 128 ? u128()
               : n >= 64  ? u128(0, a.hi_ >> (n - 64), true)
                          : u128(a.hi_ >> n, (a.lo_ >> n) | (a.hi_ << (64 - n)), true);
    }
    // The product of the two high words is left out: its weight is 2^128, so it vanishes modulo
    // 2^128.
    friend constexpr u128 operator*(u128 a, u128 b)
    {
        // low 64 x 64 from 32-bit halves, cross terms only into the high word
        return u128(Mul64High(a.lo_, b.lo_) + a.hi_ * b.lo_ + a.lo_ * b.hi_, a.lo_ * b.lo_, true);
    }
    friend u128 operator/(u128 a, u128 b) { return DivMod(a, b, nullptr); }
    friend u128 operator%(u128 a, u128 b)
    {
        u128 rem;
        DivMod(a, b, &rem);
        return rem;
    }
    friend constexpr bool operator==(u128 a, u128 b) { return a.hi_ == b.hi_ && a.lo_ == b.lo_; }
    friend constexpr bool operator!=(u128 a, u128 b) { return !(a == b); }
    friend constexpr bool operator<(u128 a, u128 b)
    {
        return a.hi_ != b.hi_ ? a.hi_ < b.hi_ : a.lo_ < b.lo_;
    }
    friend constexpr bool operator>(u128 a, u128 b) { return b < a; }
    friend constexpr bool operator<=(u128 a, u128 b) { return !(b < a); }
    friend constexpr bool operator>=(u128 a, u128 b) { return !(a < b); }

    u128& operator+=(u128 b) { return *this = *this + b; }
    u128& operator|=(u128 b) { return *this = *this | b; }
    u128& operator>>=(unsigned n) { return *this = *this >> n; }

private:
    // Upper 64 bits of the full 128-bit product of a and b.
    static constexpr uint64_t Mul64High(uint64_t a, uint64_t b)
    {
        const uint64_t a0 = uint32_t(a), a1 = a >> 32, b0 = uint32_t(b), b1 = b >> 32;
        // Sums the parts of weight 2^32. Each of the three is below 2^32, so the sum cannot
        // overflow, and its upper half is the carry into the result. With a and b both 2^64 - 1,
        // mid is 0xFFFFFFFE + 1 + 1 = 2^32, a carry of 1.
        const uint64_t mid = (a0 * b0 >> 32) + uint32_t(a1 * b0) + uint32_t(a0 * b1);
        return a1 * b1 + (a1 * b0 >> 32) + (a0 * b1 >> 32) + (mid >> 32);
    }
    // Bit-by-bit long division; b must not be 0.
    static u128 DivMod(u128 a, u128 b, u128* remainder)
    {
        u128 quotient, rem;
        for (int bit = 127; bit >= 0; --bit) {
            // Brings down the next dividend bit. No bit is lost in the shift: rem is the remainder
            // of at most 127 dividend bits, so it is still below 2^127.
            rem = (rem << 1) | ((a >> unsigned(bit)) & u128(1u));
            // rem was below b before the shift, so one subtraction is enough. For 7 / 2 the last
            // three steps leave rem at 1, 1, 1 and set quotient bits 1 and 0, giving 3 remainder
            // 1.
            if (rem >= b) {
                rem = rem - b;
                quotient = quotient | (u128(1u) << unsigned(bit));
            }
        }
        if (remainder != nullptr) *remainder = rem;
        return quotient;
    }

    uint64_t hi_, lo_;
};

// Keeps two's complement bits in a u128. Sums, products, left shifts and equality are the same for
// both readings of the bits and pass straight through; right shift, division, remainder, ordering
// and the long double conversion have to look at the sign.
class i128 {
public:
    constexpr i128() {}
    constexpr i128(long long v) : bits_(v) {}
    constexpr i128(long v) : bits_((long long)v) {}
    constexpr i128(int v) : bits_((long long)v) {}
    constexpr i128(unsigned v) : bits_(v) {}
    constexpr i128(unsigned long v) : bits_(v) {}
    constexpr i128(unsigned long long v) : bits_(v) {}
    // the same bits read as two's complement
    constexpr explicit i128(u128 bits) : bits_(bits) {}
    constexpr explicit operator u128() const { return bits_; }
    constexpr explicit operator long long() const { return (long long)bits_.Low(); }
    constexpr explicit operator long() const { return (long)bits_.Low(); }
    constexpr explicit operator int() const { return (int)bits_.Low(); }
    explicit operator long double() const
    {
        // Converts the magnitude and then negates, since the bits of -1 read as unsigned would
        // give 2^128 - 1.
        return Negative() ? -(long double)(-bits_) : (long double)bits_;
    }

    friend constexpr i128 operator+(i128 a, i128 b) { return i128(a.bits_ + b.bits_); }
    friend constexpr i128 operator-(i128 a, i128 b) { return i128(a.bits_ - b.bits_); }
    friend constexpr i128 operator-(i128 a) { return i128(-a.bits_); }
    friend constexpr i128 operator*(i128 a, i128 b) { return i128(a.bits_ * b.bits_); }
    friend constexpr i128 operator|(i128 a, i128 b) { return i128(a.bits_ | b.bits_); }
    friend constexpr i128 operator<<(i128 a, unsigned n) { return i128(a.bits_ << n); }
    // For a negative value the complement is shifted, so the zeros entering it become ones: -5 >>
    // 1 goes through 4 and 2 to -3, rounding down where division would give -2.
    friend constexpr i128 operator>>(i128 a, unsigned n)
    {
        // arithmetic: the sign fills from the top
        return a.Negative() ? i128(~(~a.bits_ >> n)) : i128(a.bits_ >> n);
    }
    friend i128 operator/(i128 a, i128 b)
    {
        // Dividing magnitudes truncates toward zero: -7 / 2 gives 3, then -3.
        const u128 q = Abs(a) / Abs(b);
        return a.Negative() != b.Negative() ? -i128(q) : i128(q);
    }
    friend i128 operator%(i128 a, i128 b)
    {
        const u128 r = Abs(a) % Abs(b);
        // The remainder takes the dividend's sign, so that a / b * b + a % b gives a again: -7 % 2
        // is -1, and -3 * 2 - 1 = -7.
        return a.Negative() ? -i128(r) : i128(r);
    }
    friend constexpr bool operator==(i128 a, i128 b) { return a.bits_ == b.bits_; }
    friend constexpr bool operator!=(i128 a, i128 b) { return !(a == b); }
    friend constexpr bool operator<(i128 a, i128 b)
    {
        // With different signs the negative one is smaller. With equal signs the unsigned order of
        // the bits is already right: -2 ends in ...FE, -1 in ...FF.
        return a.Negative() != b.Negative() ? a.Negative() : a.bits_ < b.bits_;
    }
    friend constexpr bool operator>(i128 a, i128 b) { return b < a; }
    friend constexpr bool operator<=(i128 a, i128 b) { return !(b < a); }
    friend constexpr bool operator>=(i128 a, i128 b) { return !(a < b); }

    i128& operator+=(i128 b) { return *this = *this + b; }

private:
    constexpr bool Negative() const { return (bits_.High() >> 63) != 0; }
    // Returns u128 because the magnitude of the lowest value, 2^127, does not fit in i128.
    static constexpr u128 Abs(i128 v) { return v.Negative() ? -v.bits_ : v.bits_; }

    u128 bits_;
};

}  // namespace sim

#endif
