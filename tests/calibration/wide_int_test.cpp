// WideInt operations: a table of edge cases per operation, then each
// operation against the compiler's 128-bit integers over random operands.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "wide_int_reference.h"

using namespace calibration_test;

namespace {

// Iterations of each randomised test. Every such test seeds its own WideGenerator with a fixed
// number, so a failing case comes up again on the next run, and changing the order of draws inside
// a loop changes all later operands.
constexpr int kRandomCases = 40000;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Words are given least significant first, so Expect(0, 0, 1) is 2^32. The sign word is stored as
// given, which lets the tables build a negative zero or a sign word such as 5, forms that WideOf
// does not produce.
WideInt Expect(uint32_t sign, uint32_t m0, uint32_t m1 = 0, uint32_t m2 = 0)
{
    WideInt w;
    w.Sign = sign;
    w.Magnitude[0] = m0;
    w.Magnitude[1] = m1;
    w.Magnitude[2] = m2;
    return w;
}

// Both arguments are evaluated again when the failure text is built, so they must be free of side
// effects. The comparison takes the sign word literally: 2 and 1 both mean negative, yet they do
// not match here.
#define EXPECT_WIDE(expected, actual) \
    EXPECT_TRUE(SameWide(expected, actual)) << Describe(actual) << " != " << Describe(expected)

// ------------------------------------------------------------ edge tables ----

TEST(CalibrationWideIntTable, SetStoresSignAndMagnitude)
{
    // The INT_MIN row has magnitude 2^31, which has no positive LONG counterpart, so the magnitude
    // has to be formed in unsigned arithmetic.
    const struct {
        LONG value;
        WideInt expected;
    } cases[] = {
        {0, Expect(0, 0)},
        {1, Expect(0, 1)},
        {-1, Expect(1, 1)},
        {INT_MAX, Expect(0, 0x7FFFFFFFu)},
        {INT_MIN, Expect(1, 0x80000000u)},
    };
    for (const auto& c : cases) {
        // Every field starts out wrong, with sign 7 and all magnitude bits set, so a word that
        // WideIntSet left unwritten would show.
        WideInt w = Wide(7, kMask96);
        EXPECT_EQ(&w, WideIntSet(&w, c.value));
        EXPECT_WIDE(c.expected, w);
    }
}

TEST(CalibrationWideIntTable, PredicatesLookAtOneFieldOnly)
{
    const struct {
        WideInt x;
        BOOL nonZero, negative;
    } cases[] = {
        {Expect(0, 0), 0, 0},
        {Expect(1, 0), 0, 1},  // a negative zero: the sign word alone decides
        {Expect(0, 0, 0, 1), 1, 0},
        {Expect(0x80000000u, 0, 1), 1, 1},
    };
    // The expected values are compared as integers, so the predicates must return exactly 1 for
    // true. A non-zero word such as the sign word 0x80000000 handed back unchanged would fail the
    // last row.
    for (const auto& c : cases) {
        EXPECT_EQ(c.nonZero, WideIntIsNonZero(&c.x)) << Describe(c.x);
        EXPECT_EQ(c.negative, WideIntIsNegative(&c.x)) << Describe(c.x);
    }
}

TEST(CalibrationWideIntTable, MagnitudeGreaterIsStrictAndIgnoresSign)
{
    // The multi-word rows sit on word boundaries. 2^32 against 2^32 - 1 must be decided by the
    // middle word although the low word is smaller, and 2^64 - 1 against 2^64 by the top word
    // alone.
    const struct {
        WideInt a, b;
        BOOL greater;
    } cases[] = {
        {Expect(0, 5), Expect(0, 5), 0},
        {Expect(1, 6), Expect(0, 5), 1},
        {Expect(0, 0, 1), Expect(0, kAllOnes), 1},
        {Expect(0, kAllOnes, kAllOnes), Expect(1, 0, 0, 1), 0},
        {Expect(0, 0, 0, 2), Expect(0, kAllOnes, kAllOnes, 1), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.greater, WideIntMagnitudeGreater(&c.a, &c.b))
            << Describe(c.a) << " vs " << Describe(c.b);
    }
}

TEST(CalibrationWideIntTable, IncrementCarriesAndWraps)
{
    const struct {
        WideInt x, expected;
    } cases[] = {
        {Expect(1, 0), Expect(1, 1)},
        {Expect(0, kAllOnes), Expect(0, 0, 1)},
        {Expect(1, kAllOnes, kAllOnes), Expect(1, 0, 0, 1)},
        {Expect(0, kAllOnes, kAllOnes, kAllOnes), Expect(0, 0, 0, 0)},
    };
    // Each row is copied because the increment works in place and the table is const.
    for (auto c : cases) {
        EXPECT_EQ(&c.x, WideIntIncrementMagnitude(&c.x));
        EXPECT_WIDE(c.expected, c.x);
    }
}

TEST(CalibrationWideIntTable, MagnitudeAddAndSubtractCarryAndKeepDstSign)
{
    // The borrow rows mirror the carry rows: 2^64 - 1 has to borrow through two zero words and
    // leaves both all ones, while 0 - 1 runs off the top and gives 2^96 - 1.
    const struct {
        bool subtract;
        WideInt a, b, expected;  // expected sign: dst's preset sign 5, untouched
    } cases[] = {
        {false, Expect(0, kAllOnes), Expect(0, 1), Expect(5, 0, 1)},
        {false, Expect(1, kAllOnes, kAllOnes, kAllOnes), Expect(0, 1), Expect(5, 0)},
        {false, Expect(0, kAllOnes, kAllOnes), Expect(1, 1, 0, 0), Expect(5, 0, 0, 1)},
        {true, Expect(0, 0, 1), Expect(0, 1), Expect(5, kAllOnes)},
        {true, Expect(0, 0, 0, 1), Expect(1, 1), Expect(5, kAllOnes, kAllOnes)},
        {true, Expect(0, 5), Expect(0, 5), Expect(5, 0)},
        {true, Expect(0, 0), Expect(0, 1), Expect(5, kAllOnes, kAllOnes, kAllOnes)},  // wrap
    };
    for (const auto& c : cases) {
        // Sign 5 occurs in no operand, so copying either operand's sign into dst is caught. The
        // low word 0x1234 likewise exposes a sum that is added to dst instead of stored.
        WideInt dst = Expect(5, 0x1234);
        WideInt* result = c.subtract ? WideIntSubtractMagnitudes(&c.a, &c.b, &dst)
                                     : WideIntAddMagnitudes(&c.a, &c.b, &dst);
        EXPECT_EQ(&dst, result);
        EXPECT_WIDE(c.expected, dst);
    }
}

TEST(CalibrationWideIntTable, SignedAddAndSubtract)
{
    // Equal magnitudes that cancel must give sign 0, since WideOf(0) has sign 0 and the comparison
    // would reject a negative zero. The last row adds 1 to -(2^64), so the smaller magnitude is
    // subtracted from the larger and the borrow crosses two words.
    const struct {
        bool subtract;
        i128 a, b, expected;
    } cases[] = {
        {false, 5, -5, 0},  {true, -5, -5, 0}, {false, -3, 5, 2},      {false, 3, -5, -2},
        {true, -3, 5, -8},  {true, 3, 5, -2},  {true, 5, 3, 2},        {false, -3, -5, -8},
        {true, 0, 0, 0},    {true, -7, 7, -14}, {false, -(i128(1) << 64), 1, -((i128(1) << 64) - 1)},
    };
    for (const auto& c : cases) {
        WideInt a = WideOf(c.a), b = WideOf(c.b), dst;
        EXPECT_EQ(&dst, c.subtract ? WideIntSubtract(&a, &b, &dst) : WideIntAdd(&a, &b, &dst));
        EXPECT_WIDE(WideOf(c.expected), dst);
    }
}

TEST(CalibrationWideIntTable, MultiplyWordsIsExact)
{
    // The last row aims at a multiply built from 16-bit halves: its cross products 0x40000000 and
    // 0xFFFE0001 add up to 0x13FFE0001, and losing that carry past 32 bits would corrupt the high
    // word.
    const struct {
        uint32_t a, b;
        WideInt expected;
    } cases[] = {
        {kAllOnes, kAllOnes, Expect(0, 0x00000001u, 0xFFFFFFFEu)},
        {0, kAllOnes, Expect(0, 0)},
        {0x10000u, 0x10000u, Expect(0, 0, 1)},
        {0xFFFF0000u, 0x0000FFFFu, Expect(0, 0x00010000u, 0x0000FFFEu)},
        {0x8000FFFFu, 0xFFFF8000u, Expect(0, 0x80008000u, 0x8000BFFEu)},
    };
    for (const auto& c : cases) {
        // The product of two words fills at most two magnitude words, so the preset sign 1 and top
        // word 9 check that the operation clears both.
        WideInt dst = Expect(1, 9, 9, 9);
        EXPECT_EQ(&dst, WideIntMultiplyWords(c.a, c.b, &dst));
        EXPECT_WIDE(c.expected, dst);
    }
}

TEST(CalibrationWideIntTable, MultiplySignsZeroAndWrap)
{
    // Signs follow the reduced product. (2^96 - 1) * 2 is 2^97 - 2, whose low 96 bits are 2^96 -
    // 2. In the last row (2^64 + 3) * (2^64 + 5) is 2^128 + 8 * 2^64 + 15; the 2^128 drops out and
    // the minus sign stays because the rest is not zero.
    const i128 two64 = i128(1) << 64;
    const struct {
        WideInt a, b, expected;
    } cases[] = {
        {WideOf(-3), WideOf(4), WideOf(-12)},
        {WideOf(-3), WideOf(0), WideOf(0)},
        {WideOf(-3), WideOf(-4), WideOf(12)},
        {WideOf(-two64), WideOf(two64), Expect(0, 0)},  // 2^128 keeps its low 96 bits: 0
        {Wide(1, kMask96), WideOf(-2), Wide(0, kMask96 - 1)},
        {WideOf(two64 + 3), WideOf(-(two64 + 5)), Wide(1, (u128(8) << 64) + 15)},
    };
    for (const auto& c : cases) {
        WideInt dst;
        EXPECT_EQ(&dst, WideIntMultiply(&c.a, &c.b, &dst));
        EXPECT_WIDE(c.expected, dst);
    }
}

TEST(CalibrationWideIntTable, MultiplyIntoAnOperandMatchesSeparateDst)
{
    // All three words of the wide operand are non-zero and distinct, so a result word stored
    // before the operand word beneath it has been fully used changes the product.
    const WideInt wide = Wide(1, (u128(0x12345678u) << 64) | (u128(0x9ABCDEF0u) << 32) | 0x0FEDCBA9u);
    const WideInt small = WideOf(-0x7654321);
    WideInt separate, intoSecond = small, intoFirst = wide;
    WideIntMultiply(&wide, &small, &separate);
    EXPECT_EQ(&intoSecond, WideIntMultiply(&wide, &intoSecond, &intoSecond));
    EXPECT_EQ(&intoFirst, WideIntMultiply(&intoFirst, &small, &intoFirst));
    EXPECT_WIDE(separate, intoSecond);
    EXPECT_WIDE(separate, intoFirst);
}

TEST(CalibrationWideIntTable, TwosComplementAndShift)
{
    // After a shift the words hold two's complement while Sign keeps its old value, so negative
    // results are written as raw words. For -5 >> 1 the low word goes from 0xFFFFFFFB to
    // 0xFFFFFFFD, which is -3, the floor of -2.5. The returned fill word is all ones for a
    // negative value and 0 otherwise, and counts of 96 or more leave nothing but fill.
    const struct {
        i128 value;
        DWORD bits;
        WideInt expected;
        DWORD fill;
    } cases[] = {
        {-5, 1, Expect(1, 0xFFFFFFFDu, kAllOnes, kAllOnes), kAllOnes},
        {5, 1, Expect(0, 2), 0},
        {-5, 0, Expect(1, 0xFFFFFFFBu, kAllOnes, kAllOnes), kAllOnes},
        {(i128(3) << 64) | (i128(2) << 32) | 1, 32, Expect(0, 2, 3, 0), 0},
        {-((i128(3) << 64) | (i128(2) << 32)), 32, Expect(1, 0xFFFFFFFEu, 0xFFFFFFFCu, kAllOnes), kAllOnes},
        {-(i128(1) << 40), 96, Expect(1, kAllOnes, kAllOnes, kAllOnes), kAllOnes},
        {i128(1) << 94, 200, Expect(0, 0, 0, 0), 0},
        {-1, 63, Expect(1, kAllOnes, kAllOnes, kAllOnes), kAllOnes},
        {-1, 95, Expect(1, kAllOnes, kAllOnes, kAllOnes), kAllOnes},
        {-(i128(1) << 94), 94, Expect(1, kAllOnes, kAllOnes, kAllOnes), kAllOnes},
        {-3, 1u << 31, Expect(1, kAllOnes, kAllOnes, kAllOnes), kAllOnes},
    };
    for (const auto& c : cases) {
        WideInt w = WideOf(c.value);
        EXPECT_EQ(c.fill, WideIntShiftRight(&w, c.bits)) << Hex(u128(c.value)) << " >> " << c.bits;
        EXPECT_WIDE(c.expected, w) << " for >> " << c.bits;
    }
    // For a positive value the conversion changes nothing and returns 0. For -1 the magnitude 1
    // becomes all ones in all three words.
    WideInt positive = WideOf(77), negative = WideOf(-1);
    EXPECT_EQ(0u, WideIntToTwosComplement(&positive));
    EXPECT_WIDE(WideOf(77), positive);
    EXPECT_EQ(kAllOnes, WideIntToTwosComplement(&negative));
    EXPECT_WIDE(Expect(1, kAllOnes, kAllOnes, kAllOnes), negative);
}

TEST(CalibrationWideIntTable, DivideSmallRoundsNegativeDividendsUp)
{
    // For a negative dividend the quotient magnitude is |x| / |d| + 1 and the remainder is |d| -
    // |x| % |d|, even when the division is exact. So -5 / 2 gives -3 remainder 1, and -4 / 2 gives
    // -3 remainder 2, a remainder equal to the divisor. Both satisfy x = quotient * d + remainder.
    const struct {
        i128 x;
        LONG d;
        i128 quotient;
        DWORD remainder;
    } cases[] = {
        {5, 2, 2, 1},   {-5, 2, -3, 1}, {-4, 2, -3, 2},  {4, -2, -2, 0}, {-4, -2, 3, 2},
        {-5, -2, 3, 1}, {0, -3, 0, 0},  {-1, 65536, -1, 65535}, {i128(kMask96), 65536, i128(kMask96 >> 16), 65535},
        {-6, 3, -3, 3},
    };
    for (const auto& c : cases) {
        WideInt x = WideOf(c.x), dst = Expect(1, 9);
        EXPECT_EQ(c.remainder, WideIntDivideSmall(&x, c.d, &dst)) << Hex(u128(c.x)) << " / " << c.d;
        EXPECT_WIDE(WideOf(c.quotient), dst) << " for / " << c.d;
    }
    // A zero divisor yields an all-ones magnitude and an all-ones remainder. The dividend is
    // negative in both passes, so the pass with dst sign 0 shows that its sign is not copied.
    for (uint32_t sign : {0u, 1u}) {
        WideInt x = Wide(1, 12345), dst = Expect(sign, 1);
        EXPECT_EQ(kAllOnes, WideIntDivideSmall(&x, 0, &dst));
        EXPECT_WIDE(Wide(sign, kMask96), dst);  // the sign is left as it was
    }
    WideInt inPlace = WideOf(-4);
    EXPECT_EQ(2u, WideIntDivideSmall(&inPlace, 2, &inPlace));
    EXPECT_WIDE(WideOf(-3), inPlace);
}

TEST(CalibrationWideIntTable, BitLength)
{
    // The length is that of the magnitude alone, so -1 has 1 bit rather than 96. A power of two
    // 2^n needs n + 1 bits, hence 33 for 2^32.
    const struct {
        WideInt x;
        DWORD bits;
    } cases[] = {
        {WideOf(0), 0},       {WideOf(1), 1},         {WideOf(i128(1) << 32), 33},
        {Wide(0, u128(1) << 95), 96}, {WideOf(-1), 1}, {Wide(1, kMask96), 96},
        {WideOf(0x80000000), 32}, {WideOf(i128(1) << 64), 65},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bits, WideIntBitLength(&c.x)) << Describe(c.x);
}

// ---------------------------------------------- against 128-bit integers ----

// The expected sign-magnitude result of an exact signed value taken modulo 2^96.
WideInt Reduced(i128 exact)
{
    // The absolute value is taken before masking, because masking a negative number would keep its
    // two's complement bits. A result that reduces to zero gets sign 0: an exact -(2^96) becomes
    // plain 0.
    u128 magnitude = (exact < 0 ? u128(-exact) : u128(exact)) & kMask96;
    return Wide(exact < 0 && magnitude != 0 ? 1 : 0, magnitude);
}

// Matches ValueOf: the generator also supplies sign words 2 and 0x80000000, so comparing with 1
// would misjudge those operands.
bool Negative(const WideInt& w) { return w.Sign != 0; }

TEST(CalibrationWideIntProperty, SetPredicatesAndCompare)
{
    WideGenerator gen(1);
    for (int i = 0; i < kRandomCases; ++i) {
        LONG value = LONG(uint32_t(gen.Next()));
        WideInt w;
        WideIntSet(&w, value);
        ASSERT_EQ(i128(value), ValueOf(w));
        ASSERT_EQ(value < 0 ? 1u : 0u, w.Sign);

        WideInt a = gen.Operand(), b = gen.Operand();
        ASSERT_EQ(MagnitudeOf(a) > MagnitudeOf(b), bool(WideIntMagnitudeGreater(&a, &b)))
            << Describe(a) << " vs " << Describe(b);
        ASSERT_EQ(MagnitudeOf(a) != 0, bool(WideIntIsNonZero(&a)));
        ASSERT_EQ(Negative(a), bool(WideIntIsNegative(&a)));
        WideInt incremented = a;
        WideIntIncrementMagnitude(&incremented);
        // The carry out of the top word is dropped and the sign word stays as it was, even when
        // the magnitude wraps to 0.
        ASSERT_TRUE(SameWide(Wide(a.Sign, (MagnitudeOf(a) + 1) & kMask96), incremented));
    }
}

using BinaryOperation = WideInt* (*)(const WideInt*, const WideInt*, WideInt*);

// An operation gives `expected` into a separate dst, into a and into b. The
// magnitude-only operations must leave each dst's own sign instead.
testing::AssertionResult GivesWithEveryDst(BinaryOperation operation, const char* name,
                                           const WideInt& a, const WideInt& b,
                                           const WideInt& expected, bool keepsDstSign)
{
    // WideGenerator does not produce sign word 3, so a separate dst that keeps it cannot be
    // confused with one that took an operand's sign. The operands are copied because the aliased
    // runs overwrite them.
    WideInt separate = Wide(3, 0), intoA = a, intoB = b;
    const struct {
        WideInt* dst;
        const WideInt* left;
        const WideInt* right;
        uint32_t signBefore;
    } runs[] = {{&separate, &a, &b, 3}, {&intoA, &intoA, &b, a.Sign}, {&intoB, &a, &intoB, b.Sign}};
    for (const auto& run : runs) {
        if (operation(run.left, run.right, run.dst) != run.dst) {
            return testing::AssertionFailure() << name << " did not return its dst";
        }
        // In a run that writes into a or b, the sign to keep is that operand's own, recorded
        // before the call.
        const WideInt want = Wide(keepsDstSign ? run.signBefore : expected.Sign, MagnitudeOf(expected));
        if (!SameWide(want, *run.dst)) {
            return testing::AssertionFailure() << name << "(" << Describe(a) << ", " << Describe(b)
                                               << ") = " << Describe(*run.dst) << ", expected "
                                               << Describe(want);
        }
    }
    return testing::AssertionSuccess();
}

TEST(CalibrationWideIntProperty, MagnitudeSumsAndDifferencesModulo96Bits)
{
    WideGenerator gen(2);
    for (int i = 0; i < kRandomCases; ++i) {
        const WideInt a = gen.Operand(), b = gen.Operand();
        // The sign given here is a placeholder, since keepsDstSign makes the helper use dst's own.
        // For the difference, u128 wraps modulo 2^128 and the mask reduces that to 2^96, so 0 - 1
        // becomes 2^96 - 1.
        const WideInt sum = Wide(0, (MagnitudeOf(a) + MagnitudeOf(b)) & kMask96);
        const WideInt difference = Wide(0, (MagnitudeOf(a) - MagnitudeOf(b)) & kMask96);
        ASSERT_TRUE(GivesWithEveryDst(WideIntAddMagnitudes, "AddMagnitudes", a, b, sum, true));
        ASSERT_TRUE(
            GivesWithEveryDst(WideIntSubtractMagnitudes, "SubtractMagnitudes", a, b, difference, true));
    }
}

TEST(CalibrationWideIntProperty, SignedSumsAndDifferences)
{
    WideGenerator gen(3);
    for (int i = 0; i < kRandomCases; ++i) {
        const WideInt a = gen.Operand(), b = gen.Operand();
        // Two 96-bit magnitudes add up to less than 2^97, so the i128 sum is exact before Reduced
        // cuts it. The result sign must be 0 or 1 even if an operand's sign word was 2.
        ASSERT_TRUE(GivesWithEveryDst(WideIntAdd, "Add", a, b, Reduced(ValueOf(a) + ValueOf(b)), false));
        ASSERT_TRUE(
            GivesWithEveryDst(WideIntSubtract, "Subtract", a, b, Reduced(ValueOf(a) - ValueOf(b)), false));
    }
}

TEST(CalibrationWideIntProperty, ProductsModulo96Bits)
{
    WideGenerator gen(4);
    for (int i = 0; i < kRandomCases; ++i) {
        const uint32_t x = gen.Word(), y = gen.Word();
        WideInt words = Wide(1, kMask96);
        WideIntMultiplyWords(x, y, &words);
        ASSERT_TRUE(SameWide(Wide(0, u128(uint64_t(x) * y)), words)) << x << " * " << y;

        const WideInt a = gen.Operand(), b = gen.Operand();
        // u128 products wrap modulo 2^128, of which 2^96 is a divisor.
        const u128 magnitude = (MagnitudeOf(a) * MagnitudeOf(b)) & kMask96;
        // The sign depends on the 96 bits that remain: a product whose low 96 bits are all zero
        // must be a positive zero, although the exact product may be negative.
        const WideInt expected = Wide(magnitude != 0 && Negative(a) != Negative(b) ? 1 : 0, magnitude);
        ASSERT_TRUE(GivesWithEveryDst(WideIntMultiply, "Multiply", a, b, expected, false));
    }
}

// The 96-bit pattern of x's two's complement form with the fill word above,
// as one 128-bit two's complement number.
i128 FilledPattern(const WideInt& x)
{
    // A negative zero keeps 96 zero bits but still gets ones above them, so as a 128-bit number it
    // reads as -(2^96). Shifts then bring ones into its words.
    u128 bits = Negative(x) ? (u128(0) - MagnitudeOf(x)) & kMask96 : MagnitudeOf(x);
    if (Negative(x)) bits |= ~kMask96;
    return i128(bits);
}

i128 FloorDivide(i128 value, i128 divisor)
{
    // C++ division truncates towards zero, so an inexact quotient of operands with different signs
    // is one too high: -5 / 2 gives -2 with remainder -1 and is corrected to -3.
    i128 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

TEST(CalibrationWideIntProperty, ShiftsFloorInTwosComplement)
{
    WideGenerator gen(5);
    for (int i = 0; i < kRandomCases; ++i) {
        const WideInt x = gen.Operand();
        // Counts run from 0 to 97, which covers shifting out all 96 bits and one more.
        const DWORD bits = DWORD(gen.Next() % 98);
        const uint32_t fill = Negative(x) ? kAllOnes : 0;
        WideInt converted = x;
        ASSERT_EQ(fill, WideIntToTwosComplement(&converted));
        ASSERT_TRUE(SameWide(Wide(x.Sign, u128(FilledPattern(x)) & kMask96), converted));

        WideInt shifted = x;
        ASSERT_EQ(fill, WideIntShiftRight(&shifted, bits));
        // Shifting the signed 128-bit pattern repeats its top bit, which plays the part of the
        // fill word. The cap keeps the count below the type's width, where a shift would be
        // undefined.
        const i128 expected = FilledPattern(x) >> (bits < 127 ? bits : 127);
        ASSERT_TRUE(SameWide(Wide(x.Sign, u128(expected) & kMask96), shifted))
            << Describe(x) << " >> " << bits << " = " << Describe(shifted);
        // A magnitude of 2^95 or more does not fit a signed 96-bit number in general, and a
        // negative zero shifts ones in, so neither can be read back as a plain quotient.
        if (MagnitudeOf(x) < (u128(1) << 95) && (MagnitudeOf(x) != 0 || !Negative(x))) {
            // within the exact range the words read back as floor(x / 2^bits)
            ASSERT_EQ(FloorDivide(ValueOf(x), i128(1) << bits), TwosValueOf(shifted));
        }
    }
}

TEST(CalibrationWideIntProperty, DivisionBySmallDivisors)
{
    WideGenerator gen(6);
    const LONG divisors[] = {1, -1, 2, -2, 3, -3, 7, -65535, 65536, -65536};
    for (int i = 0; i < kRandomCases; ++i) {
        const WideInt x = gen.Operand();
        const LONG d = divisors[gen.Next() % (sizeof(divisors) / sizeof(divisors[0]))];
        const u128 m = u128(d < 0 ? -i128(d) : i128(d));
        // The dst starts with random contents, so agreement with the in-place result also shows
        // that nothing of the old dst survives.
        WideInt dst = Wide(gen.Sign(), gen.Magnitude()), inPlace = x;
        const DWORD rem = WideIntDivideSmall(&x, d, &dst);
        ASSERT_EQ(rem, WideIntDivideSmall(&inPlace, d, &inPlace));
        ASSERT_TRUE(SameWide(dst, inPlace));
        // The bound is inclusive because an exact division of a negative dividend returns the
        // divisor's magnitude itself.
        ASSERT_LE(u128(rem), m);
        if (Negative(x)) {
            ASSERT_EQ(m - MagnitudeOf(x) % m, u128(rem)) << Describe(x) << " / " << d;
            // The mask matters for a magnitude of 2^96 - 1 divided by 1 or -1, where rounding up
            // wraps the quotient to 0. A negative zero follows the same rule: divided by 2 it
            // gives -1 remainder 2.
            ASSERT_EQ((MagnitudeOf(x) / m + 1) & kMask96, MagnitudeOf(dst));
        } else {
            ASSERT_EQ(MagnitudeOf(x) % m, u128(rem)) << Describe(x) << " / " << d;
            ASSERT_EQ(MagnitudeOf(x) / m, MagnitudeOf(dst));
        }
        // A quotient of zero is never negative, which includes one that wrapped to zero.
        const bool quotientNegative = MagnitudeOf(dst) != 0 && Negative(x) != (d < 0);
        ASSERT_EQ(quotientNegative ? 1u : 0u, dst.Sign) << Describe(x) << " / " << d;
        if (MagnitudeOf(x) < kMask96) {  // no wrap of the rounded-up quotient
            // The remainder is added as a non-negative number whatever the signs: -5 / -2 gives 3
            // remainder 1, and 3 * -2 + 1 is -5.
            ASSERT_EQ(ValueOf(x), ValueOf(dst) * d + i128(rem)) << Describe(x) << " / " << d;
        }
        WideInt byZero = Wide(gen.Sign(), 0);
        const uint32_t signBefore = byZero.Sign;
        ASSERT_EQ(kAllOnes, WideIntDivideSmall(&x, 0, &byZero));
        ASSERT_TRUE(SameWide(Wide(signBefore, kMask96), byZero));
    }
}

TEST(CalibrationWideIntProperty, BitLengths)
{
    WideGenerator gen(7);
    for (int i = 0; i < kRandomCases; ++i) {
        const WideInt x = gen.Operand();
        DWORD expected = 0;
        // Counts the shifts needed to empty the magnitude, so zero has length 0 and the sign plays
        // no part.
        for (u128 m = MagnitudeOf(x); m != 0; m >>= 1) ++expected;
        ASSERT_EQ(expected, WideIntBitLength(&x)) << Describe(x);
    }
}

}  // namespace
