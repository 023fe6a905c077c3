// CeSwscanf: the target's wide scanf: fields assigned, EOF at the end of
// input, 32-bit wrap, wide %s.
#include <gtest/gtest.h>

#include <cwchar>

#include "host.h"

namespace {

TEST(PlatformServicesWideScan, TouchButtonRecord) {
    int v[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(CeSwscanf(L"-10,20, 30,40,0x5B", L"%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]), 5);
    EXPECT_EQ(v[0], -10);
    EXPECT_EQ(v[2], 30);   // %d skips leading whitespace
    EXPECT_EQ(v[4], 0);    // %d reads the 0 of "0x5B" and stops
    EXPECT_EQ(CeSwscanf(L"1,2", L"%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]), 2);
}

TEST(PlatformServicesWideScan, ResultCounts) {
    struct Row { const wchar_t* input; const wchar_t* format; int expected; };
    const Row rows[] = {
        {L"", L"%d", -1},         // end of input before the first conversion
        {L"   ", L"%d", -1},
        {L"abc", L"%d", 0},       // matching failure
        {L"5", L"%d%d", 1},       // end of input after one field
        {L"5 x", L"%d %d", 1},
        {L"x5", L"x%d", 1},       // literal match
        {L"y5", L"x%d", 0},
        {L"", L"x%d", -1},
        {L"7 8", L"%*d %d", 1},   // suppressed fields are not counted
        {L"+", L"%d", 0},         // a sign without digits
    };
    for (const Row& row : rows) {
        int a = 0, b = 0;
        EXPECT_EQ(CeSwscanf(row.input, row.format, &a, &b), row.expected) << row.input << " / " << row.format;
    }
}

TEST(PlatformServicesWideScan, IntegerConversions) {
    int d = 0, i1 = 0, i2 = 0, i3 = 0;
    unsigned u = 0, x = 0;
    EXPECT_EQ(CeSwscanf(L"-12 0x1F 017 42 4294967295 ff", L"%d %i %i %i %u %x", &d, &i1, &i2, &i3, &u, &x), 6);
    EXPECT_EQ(d, -12);
    EXPECT_EQ(i1, 31);
    EXPECT_EQ(i2, 15);
    EXPECT_EQ(i3, 42);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(x, 0xFFu);
    unsigned hex = 0;
    EXPECT_EQ(CeSwscanf(L"0x7fffffff", L"%x", &hex), 1);
    EXPECT_EQ(hex, 0x7FFFFFFFu);
}

TEST(PlatformServicesWideScan, LongIs32BitAndShortIs16Bit) {
    LONG l = 0;
    ULONG ul = 0;
    short h = 0;
    int after = 0;
    EXPECT_EQ(CeSwscanf(L"-5 6 -7 8", L"%ld %lu %hd %d", &l, &ul, &h, &after), 4);
    EXPECT_EQ(l, -5);
    EXPECT_EQ(ul, 6u);
    EXPECT_EQ(h, -7);
    EXPECT_EQ(after, 8);  // %hd wrote 16 bits only: the next field is intact
}

TEST(PlatformServicesWideScan, OutOfRangeWrapsTo32Bits) {
    int v = 0;
    EXPECT_EQ(CeSwscanf(L"4294967297", L"%d", &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(CeSwscanf(L"2147483648", L"%d", &v), 1);
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_EQ(CeSwscanf(L"99999999999999999999999", L"%d", &v), 1);
    EXPECT_EQ(static_cast<uint32_t>(v), 0xF67FFFFFu);  // (10^23 - 1) mod 2^32
}

TEST(PlatformServicesWideScan, WidthsStringsCharactersAndCount) {
    int a = 0, b = 0, n = -1;
    EXPECT_EQ(CeSwscanf(L"12345", L"%2d%3d%n", &a, &b, &n), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 345);
    EXPECT_EQ(n, 5);

    WCHAR word[8], rest[8], c[3] = {0, 0, 0};
    EXPECT_EQ(CeSwscanf(L"  alpha beta", L"%s %3s", word, rest), 2);
    EXPECT_STREQ(word, L"alpha");
    EXPECT_STREQ(rest, L"bet");
    EXPECT_EQ(CeSwscanf(L" xy", L"%c%c", &c[0], &c[1]), 2);  // %c does not skip whitespace
    EXPECT_EQ(c[0], L' ');
    EXPECT_EQ(c[1], L'x');
    EXPECT_EQ(CeSwscanf(L"pq", L"%2c", c), 1);
    EXPECT_EQ(c[0], L'p');
    EXPECT_EQ(c[1], L'q');
    EXPECT_EQ(c[2], 0);  // %c writes no terminator
    EXPECT_EQ(CeSwscanf(L"50%", L"%d%%", &a), 1);
}

TEST(PlatformServicesWideScan, NullArgumentsAreEof) {
    int v = 0;
    EXPECT_EQ(CeSwscanf(nullptr, L"%d", &v), -1);
    EXPECT_EQ(CeSwscanf(L"1", nullptr), -1);
}

}  // namespace
