// CeSwprintf: the target's wide printf. Each row is a format with its
// arguments and the exact text the target produces.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "host.h"

namespace {

// Formats into a generous buffer and checks the returned count against it.
template <typename... Args>
std::wstring Format(const wchar_t* format, Args... args) {
    WCHAR buffer[512];
    std::wmemset(buffer, L'#', 512);
    int n = CeSwprintf(buffer, format, args...);
    EXPECT_EQ(n, static_cast<int>(std::wcslen(buffer)));
    return buffer;
}

TEST(PlatformServicesWidePrint, Integers) {
    EXPECT_EQ(Format(L"%d|%i|%u", -42, 7, 4294967295u), L"-42|7|4294967295");
    EXPECT_EQ(Format(L"%x|%X|%o", 0xBEEFu, 0xBEEFu, 8u), L"beef|BEEF|10");
    EXPECT_EQ(Format(L"%ld|%lu|%lx", static_cast<LONG>(-1), static_cast<ULONG>(-1), static_cast<ULONG>(-1)),
              L"-1|4294967295|ffffffff");
    EXPECT_EQ(Format(L"%hd|%hu|%hx", 70000, 70000, 0x12345), L"4464|4464|2345");
    EXPECT_EQ(Format(L"%d", static_cast<int>(0x80000000u)), L"-2147483648");
}

TEST(PlatformServicesWidePrint, FlagsWidthPrecision) {
    struct Row { const wchar_t* format; int value; const wchar_t* expected; };
    const Row rows[] = {
        {L"[%5d]", 42, L"[   42]"},   {L"[%-5d]", 42, L"[42   ]"}, {L"[%05d]", -42, L"[-0042]"},
        {L"[%+d]", 42, L"[+42]"},     {L"[% d]", 42, L"[ 42]"},    {L"[%.3d]", 7, L"[007]"},
        {L"[%6.3d]", -7, L"[  -007]"}, {L"[%.0d]", 0, L"[]"},       {L"[%#x]", 255, L"[0xff]"},
        {L"[%#X]", 255, L"[0XFF]"},   {L"[%#x]", 0, L"[0]"},       {L"[%#o]", 8, L"[010]"},
        {L"[%#08x]", 255, L"[0x0000ff]"}, {L"[%-05d]", 3, L"[3    ]"}, {L"[%05.2d]", 3, L"[   03]"},
    };
    for (const Row& row : rows) EXPECT_EQ(Format(row.format, row.value), row.expected) << row.format;
    EXPECT_EQ(Format(L"[%*d]", 4, 9), L"[   9]");
    EXPECT_EQ(Format(L"[%*d]", -4, 9), L"[9   ]");  // a negative * width left-adjusts
    EXPECT_EQ(Format(L"[%.*d]", 3, 9), L"[009]");
    EXPECT_EQ(Format(L"[%.*d]", -1, 9), L"[9]");     // a negative * precision is none
}

TEST(PlatformServicesWidePrint, StringsAndCharacters) {
    // %s takes a WCHAR string on the target (the C library's wide printf
    // would expect a narrow one); %S takes a narrow one.
    EXPECT_EQ(Format(L"%s%d", L"TouchButton", 3), L"TouchButton3");
    EXPECT_EQ(Format(L"<%S>", "narrow"), L"<narrow>");
    EXPECT_EQ(Format(L"<%hs|%ls>", "n", L"w"), L"<n|w>");
    EXPECT_EQ(Format(L"<%s|%S>", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
              L"<(null)|(null)>");
    EXPECT_EQ(Format(L"[%6s|%-6s|%.2s]", L"ab", L"ab", L"abcdef"), L"[    ab|ab    |ab]");
    EXPECT_EQ(Format(L"%c%c%C", L'\x263A', L'x', 'y'), L"\x263Axy");
    EXPECT_EQ(Format(L"[%3c]", L'z'), L"[  z]");
    EXPECT_EQ(Format(L"100%%"), L"100%");
}

TEST(PlatformServicesWidePrint, PrecisionBoundsAnUnterminatedString) {
    const wchar_t unterminated[3] = {L'a', L'b', L'c'};
    EXPECT_EQ(Format(L"%.3s", unterminated), L"abc");
}

TEST(PlatformServicesWidePrint, PointerIsUpperHexAtPointerWidth) {
    // Known difference: the target prints 8 digits; a 64-bit host prints 16.
    std::wstring text = Format(L"%p", reinterpret_cast<void*>(0xABCDu));
    EXPECT_EQ(text.size(), sizeof(void*) * 2);
    EXPECT_EQ(text.substr(text.size() - 4), L"ABCD");
}

TEST(PlatformServicesWidePrint, UnsupportedDirectivesAreCopiedAndConsumeNothing) {
    EXPECT_EQ(Format(L"%f|%d", 5), L"%f|5");
    EXPECT_EQ(Format(L"%n|%d", 6), L"%n|6");  // no %n: nothing is written through an argument
    EXPECT_EQ(Format(L"end%"), L"end%");
}

TEST(PlatformServicesWidePrint, KeepsLineEndsAndReturnsLength) {
    WCHAR buffer[64];
    EXPECT_EQ(CeSwprintf(buffer, L"Done\r\n"), 6);
    EXPECT_STREQ(buffer, L"Done\r\n");
    EXPECT_EQ(CeSwprintf(buffer, L""), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(CeSwprintf(nullptr, L"x"), -1);
    EXPECT_EQ(CeSwprintf(buffer, nullptr), -1);
}

TEST(PlatformServicesWidePrint, LeavesTheCLibraryAlone) {
    // The host's own swprintf keeps its C semantics for the rest of the process.
    wchar_t buffer[32];
    ASSERT_GT(std::swprintf(buffer, 32, L"%s", "narrow"), 0);
    EXPECT_STREQ(buffer, L"narrow");
}

}  // namespace
