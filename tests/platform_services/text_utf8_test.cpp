// host::ToUtf8 / FromUtf8: round trips and what invalid text becomes.
#include <gtest/gtest.h>

#include "host.h"

namespace {

TEST(PlatformServicesUtf8, RoundTripsEveryLength) {
    const std::wstring text = L"A\x00E9\x20AC\x1F600";  // 1-, 2-, 3- and 4-byte sequences
    EXPECT_EQ(host::ToUtf8(text), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(host::FromUtf8(host::ToUtf8(text)), text);
}

TEST(PlatformServicesUtf8, InvalidTextBecomesReplacementCharacters) {
    EXPECT_EQ(host::FromUtf8("a\xFF" "b"), L"a\xFFFD" L"b");
    EXPECT_EQ(host::FromUtf8("\xC3"), L"\xFFFD");                 // truncated
    EXPECT_EQ(host::FromUtf8("\xC0\xAF"), L"\xFFFD\xFFFD");       // overlong
    EXPECT_EQ(host::FromUtf8("\xED\xA0\x80"), L"\xFFFD");         // encoded surrogate
    EXPECT_EQ(host::ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
