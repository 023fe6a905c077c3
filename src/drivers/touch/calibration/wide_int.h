/*
 * wide_int.h - signed integers with a 96-bit magnitude, for the calibration
 * fit.
 *
 * The fit forms exact sums of products and 3 x 3 determinants of them, which
 * reach about 2^70 with five points of 12-bit readings. A WideInt is a sign
 * word over a 96-bit magnitude; sums and products wrap modulo 2^96 without a
 * report. The operations work on caller-owned values, keep no state and never
 * fail. They run only while a calibration is set, never per sample.
 *
 * Results that an operation writes go to dst, which it also returns; the
 * operations that allow dst to be one of the operands say so.
 */
#ifndef TOUCH_WIDE_INT_H
#define TOUCH_WIDE_INT_H

#include "platform.h"

enum {
    WideIntWords = 3 /* magnitude words, least significant first */
};

/* Fill word of a negative value in two's complement form. */
#define WIDE_INT_ALL_ONES 0xFFFFFFFFu

struct WideInt {
    DWORD Sign;                    /* 0: zero or positive; non-zero: negative */
    DWORD Magnitude[WideIntWords]; /* |value| = M[0] + M[1]*2^32 + M[2]*2^64 */
};

/* dst := value (a 32-bit signed number). */
WideInt* WideIntSet(WideInt* dst, LONG value);
/* 1 if any magnitude word is non-zero; the sign is not looked at. */
BOOL WideIntIsNonZero(const WideInt* x);
/* 1 if the sign word is non-zero; the magnitude is not looked at. */
BOOL WideIntIsNegative(const WideInt* x);
/* 1 if |a| > |b| strictly. */
BOOL WideIntMagnitudeGreater(const WideInt* a, const WideInt* b);

/* Magnitude-only building blocks: they never write the sign. */
/* |x| := (|x| + 1) mod 2^96, in place. */
WideInt* WideIntIncrementMagnitude(WideInt* x);
/* |dst| := (|a| + |b|) mod 2^96; dst may be a or b. */
WideInt* WideIntAddMagnitudes(const WideInt* a, const WideInt* b, WideInt* dst);
/* |dst| := (|a| - |b|) mod 2^96; dst may be a or b; callers ensure |a| >= |b|. */
WideInt* WideIntSubtractMagnitudes(const WideInt* a, const WideInt* b, WideInt* dst);

/* dst := a + b; dst may be a or b. */
WideInt* WideIntAdd(const WideInt* a, const WideInt* b, WideInt* dst);
/* dst := a - b; dst may be a or b. */
WideInt* WideIntSubtract(const WideInt* a, const WideInt* b, WideInt* dst);
/* dst := the exact 64-bit product of two unsigned words, non-negative. */
WideInt* WideIntMultiplyWords(DWORD a, DWORD b, WideInt* dst);
/* dst := a * b, magnitude modulo 2^96; dst may be a or b. */
WideInt* WideIntMultiply(const WideInt* a, const WideInt* b, WideInt* dst);

/*
 * Two's complement form: the magnitude words hold the value's 96-bit two's
 * complement and the sign word keeps its old value. Exact for magnitudes below
 * 2^95; such a value is not an operand for the other operations.
 */
/* Converts x in place; returns the fill word (0, or all ones when negative). */
DWORD WideIntToTwosComplement(WideInt* x);
/* x := floor(x / 2^bits) in two's complement form, in place; returns the fill word. */
DWORD WideIntShiftRight(WideInt* x, DWORD bits);

/*
 * dst := x / divisor with |divisor| at most 65536; returns the remainder.
 * A negative x rounds its quotient's magnitude up, so 0 <= remainder <= |divisor|
 * (-4 / 2 gives -3, remainder 2). Division by 0 gives the all-ones magnitude,
 * leaves dst's sign and returns all ones. dst may be x.
 */
DWORD WideIntDivideSmall(const WideInt* x, LONG divisor, WideInt* dst);
/* Number of significant bits of |x|, 0 to 96. */
DWORD WideIntBitLength(const WideInt* x);

#endif /* TOUCH_WIDE_INT_H */
