/*
 * wide_int.cpp - signed 96-bit integer arithmetic of the calibration fit.
 *
 * Only 32-bit unsigned arithmetic is used: the target's compilers have no
 * 64-bit type in the language subset the driver keeps to.
 */
#include "wide_int.h"

enum {
    WideIntWordBits = 32,
    WideIntHalfBits = 16,
    WideIntLimbs = 2 * WideIntWords /* 16-bit limbs of a magnitude */
};

#define WIDE_INT_HALF_MASK 0x0000FFFFu

/* The single-bit masks WideIntBitLength tests: entry n is 1 shifted left by n. */
static const DWORD WideIntBitMasks[WideIntWordBits] = {
    1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 6,  1u << 7,
    1u << 8,  1u << 9,  1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15,
    1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 23,
    1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 28, 1u << 29, 1u << 30, 1u << 31};

/* dst := value; the most negative value gives the magnitude 2^31. */
WideInt* WideIntSet(WideInt* dst, LONG value)
{
    if (value < 0) {
        dst->Sign = 1;
        dst->Magnitude[0] = 0u - (DWORD)value;
    } else {
        dst->Sign = 0;
        dst->Magnitude[0] = (DWORD)value;
    }
    dst->Magnitude[1] = 0;
    dst->Magnitude[2] = 0;
    return dst;
}

/* 1 if any magnitude word is non-zero. */
BOOL WideIntIsNonZero(const WideInt* x)
{
    return (x->Magnitude[0] | x->Magnitude[1] | x->Magnitude[2]) != 0 ? TRUE : FALSE;
}

/* 1 if the sign word is non-zero. */
BOOL WideIntIsNegative(const WideInt* x)
{
    return x->Sign != 0 ? TRUE : FALSE;
}

/* Compares the magnitudes from the most significant word down. */
BOOL WideIntMagnitudeGreater(const WideInt* a, const WideInt* b)
{
    int k;

    for (k = WideIntWords - 1; k >= 0; --k) {
        if (a->Magnitude[k] != b->Magnitude[k]) {
            return a->Magnitude[k] > b->Magnitude[k] ? TRUE : FALSE;
        }
    }
    return FALSE;
}

/* Adds 1 to the magnitude; the carry runs on only through words that wrapped. */
WideInt* WideIntIncrementMagnitude(WideInt* x)
{
    int k;

    for (k = 0; k < WideIntWords; ++k) {
        x->Magnitude[k] += 1;
        if (x->Magnitude[k] != 0) {
            break;
        }
    }
    return x;
}

/*
 * The carry loop shared by addition and subtraction: dst := a + (b XOR invert)
 * + carryIn over three words, the carry out of the top word dropped. Each word
 * of both operands is read before that word of dst is written.
 */
static WideInt* WideIntCarryLoop(const WideInt* a, const WideInt* b, WideInt* dst, DWORD invert,
                                 DWORD carry)
{
    int k;

    for (k = 0; k < WideIntWords; ++k) {
        DWORD left = a->Magnitude[k];
        DWORD sum = left + (b->Magnitude[k] ^ invert) + carry;
        carry = carry != 0 ? (sum <= left ? 1u : 0u) : (sum < left ? 1u : 0u);
        dst->Magnitude[k] = sum;
    }
    return dst;
}

/* |dst| := (|a| + |b|) mod 2^96. */
WideInt* WideIntAddMagnitudes(const WideInt* a, const WideInt* b, WideInt* dst)
{
    return WideIntCarryLoop(a, b, dst, 0u, 0u);
}

/* |dst| := (|a| - |b|) mod 2^96, as |a| + NOT |b| + 1 (a carry means no borrow). */
WideInt* WideIntSubtractMagnitudes(const WideInt* a, const WideInt* b, WideInt* dst)
{
    return WideIntCarryLoop(a, b, dst, WIDE_INT_ALL_ONES, 1u);
}

/*
 * dst := a + b, where bNegative is b's sign as it counts (flipped for a
 * subtraction). Both signs are read before dst is written; a zero result gets
 * the sign 0.
 */
static WideInt* WideIntAddSigned(const WideInt* a, const WideInt* b, BOOL bNegative, WideInt* dst)
{
    BOOL aNegative = WideIntIsNegative(a);
    BOOL negative;

    if (aNegative == bNegative) {
        WideIntAddMagnitudes(a, b, dst);
        negative = aNegative;
    } else if (WideIntMagnitudeGreater(a, b)) {
        WideIntSubtractMagnitudes(a, b, dst);
        negative = aNegative;
    } else {
        WideIntSubtractMagnitudes(b, a, dst);
        negative = !aNegative;
    }
    dst->Sign = (negative && WideIntIsNonZero(dst)) ? 1u : 0u;
    return dst;
}

/* dst := a + b. */
WideInt* WideIntAdd(const WideInt* a, const WideInt* b, WideInt* dst)
{
    return WideIntAddSigned(a, b, WideIntIsNegative(b), dst);
}

/* dst := a - b. */
WideInt* WideIntSubtract(const WideInt* a, const WideInt* b, WideInt* dst)
{
    return WideIntAddSigned(a, b, !WideIntIsNegative(b), dst);
}

/*
 * The exact 64-bit product built from 16-bit halves: four partial products of
 * at most 32 bits each, the two cross terms meeting at bit 16.
 */
WideInt* WideIntMultiplyWords(DWORD a, DWORD b, WideInt* dst)
{
    DWORD aLow = a & WIDE_INT_HALF_MASK, aHigh = a >> WideIntHalfBits;
    DWORD bLow = b & WIDE_INT_HALF_MASK, bHigh = b >> WideIntHalfBits;
    DWORD low = aLow * bLow;
    DWORD crossA = aLow * bHigh;
    DWORD cross = crossA + aHigh * bLow;
    DWORD crossCarry = cross < crossA ? 1u : 0u; /* worth 2^48 */
    DWORD lowWord = low + (cross << WideIntHalfBits);
    DWORD high = aHigh * bHigh + (cross >> WideIntHalfBits) + (crossCarry << WideIntHalfBits);

    high += lowWord < low ? 1u : 0u;
    dst->Sign = 0;
    dst->Magnitude[0] = lowWord;
    dst->Magnitude[1] = high;
    dst->Magnitude[2] = 0;
    return dst;
}

/*
 * Schoolbook multiplication, one result word per column; columns above the
 * third are not formed, so the magnitude is |a|*|b| mod 2^96. The operands are
 * copied first, so dst may be either of them.
 */
WideInt* WideIntMultiply(const WideInt* a, const WideInt* b, WideInt* dst)
{
    WideInt left = *a;
    WideInt right = *b;
    WideInt carry, sum, product;
    int column, i;

    WideIntSet(&carry, 0);
    for (column = 0; column < WideIntWords; ++column) {
        sum = carry;
        for (i = 0; i <= column; ++i) {
            WideIntMultiplyWords(left.Magnitude[i], right.Magnitude[column - i], &product);
            WideIntAddMagnitudes(&sum, &product, &sum);
        }
        dst->Magnitude[column] = sum.Magnitude[0];
        carry.Magnitude[0] = sum.Magnitude[1];
        carry.Magnitude[1] = sum.Magnitude[2];
        carry.Magnitude[2] = 0;
    }
    dst->Sign = (WideIntIsNonZero(dst) && WideIntIsNegative(&left) != WideIntIsNegative(&right))
                    ? 1u
                    : 0u;
    return dst;
}

/* Negative values become NOT magnitude + 1 over 96 bits; the sign word stays. */
DWORD WideIntToTwosComplement(WideInt* x)
{
    int k;

    if (!WideIntIsNegative(x)) {
        return 0;
    }
    for (k = 0; k < WideIntWords; ++k) {
        x->Magnitude[k] = ~x->Magnitude[k];
    }
    WideIntIncrementMagnitude(x);
    return WIDE_INT_ALL_ONES;
}

/*
 * Arithmetic shift of the two's complement form, the fill word standing above
 * the top word, so the result rounds towards minus infinity (-5 >> 1 is -3).
 * A count of 0 only converts; 96 or more leaves only the fill word.
 */
DWORD WideIntShiftRight(WideInt* x, DWORD bits)
{
    DWORD fill = WideIntToTwosComplement(x);
    DWORD words = bits / WideIntWordBits;
    DWORD rest = bits % WideIntWordBits;
    DWORD old[WideIntWords + 1];
    DWORD k;

    for (k = 0; k < WideIntWords; ++k) {
        old[k] = x->Magnitude[k];
    }
    old[WideIntWords] = fill;
    for (k = 0; k < WideIntWords; ++k) {
        DWORD word = fill;
        if (words < WideIntWords && k + words < WideIntWords) {
            /* a shift by the full word width would be undefined: rest 0 takes no upper bits */
            word = old[k + words] >> rest;
            if (rest != 0) {
                word |= old[k + words + 1] << (WideIntWordBits - rest);
            }
        }
        x->Magnitude[k] = word;
    }
    return fill;
}

/* Splits |x| into six 16-bit limbs, least significant first. */
static void WideIntSplitLimbs(const WideInt* x, DWORD* limbs)
{
    int k;

    for (k = 0; k < WideIntWords; ++k) {
        limbs[2 * k] = x->Magnitude[k] & WIDE_INT_HALF_MASK;
        limbs[2 * k + 1] = x->Magnitude[k] >> WideIntHalfBits;
    }
}

/*
 * Long division by m <= 65536, limb by limb from the top: rem < m keeps
 * rem * 65536 + limb within 32 bits. Writes the quotient limbs back into limbs
 * and returns the remainder.
 */
static DWORD WideIntDivideLimbs(DWORD* limbs, DWORD m)
{
    DWORD rem = 0;
    int k;

    for (k = WideIntLimbs - 1; k >= 0; --k) {
        DWORD current = (rem << WideIntHalfBits) + limbs[k];
        DWORD quotient = current / m;
        rem = current - quotient * m;
        limbs[k] = quotient;
    }
    return rem;
}

/*
 * Signed division by a small divisor. For a negative x the quotient's
 * magnitude is floor(|x| / m) + 1 and the remainder m - (|x| mod m), also when
 * the division is exact; the calibration's half-divisor term relies on it.
 */
DWORD WideIntDivideSmall(const WideInt* x, LONG divisor, WideInt* dst)
{
    BOOL xNegative = WideIntIsNegative(x);
    DWORD m = divisor < 0 ? 0u - (DWORD)divisor : (DWORD)divisor;
    DWORD limbs[WideIntLimbs];
    DWORD rem;
    int k;

    WideIntSplitLimbs(x, limbs);
    if (divisor == 0) {
        for (k = 0; k < WideIntWords; ++k) {
            dst->Magnitude[k] = WIDE_INT_ALL_ONES;
        }
        return WIDE_INT_ALL_ONES;
    }
    rem = WideIntDivideLimbs(limbs, m);
    for (k = 0; k < WideIntWords; ++k) {
        dst->Magnitude[k] = limbs[2 * k] | (limbs[2 * k + 1] << WideIntHalfBits);
    }
    if (xNegative) {
        WideIntIncrementMagnitude(dst);
        rem = m - rem;
        dst->Sign = (divisor > 0 && WideIntIsNonZero(dst)) ? 1u : 0u;
    } else {
        dst->Sign = (divisor < 0 && WideIntIsNonZero(dst)) ? 1u : 0u;
    }
    return rem;
}

/* Finds the top non-zero word, then its highest set bit through the mask table. */
DWORD WideIntBitLength(const WideInt* x)
{
    int k, bit;

    for (k = WideIntWords - 1; k >= 0; --k) {
        DWORD word = x->Magnitude[k];
        if (word == 0) {
            continue;
        }
        for (bit = WideIntWordBits - 1; bit >= 0; --bit) {
            if ((word & WideIntBitMasks[bit]) != 0) {
                return (DWORD)(WideIntWordBits * k + bit + 1);
            }
        }
    }
    return 0;
}
