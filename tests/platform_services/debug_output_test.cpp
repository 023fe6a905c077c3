// NKDbgPrintfW: the buffer keeps each message exactly, the listener sees it,
// echo goes to stderr unless switched off.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host.h"

namespace {

// Checks that text printed with NKDbgPrintfW is formatted, buffered in order, handed to a listener
// and echoed to stderr on request. Buffer, listener and echo switch outlive a single test, so the
// buffer is emptied before each one, and the listener and echo are turned off afterwards.
class PlatformServicesDebugOutput : public ::testing::Test {
protected:
    void SetUp() override { host::ClearDebugOutput(); }
    void TearDown() override {
        host::SetDebugListener(nullptr);
        host::SetDebugEcho(false);
    }
};

TEST_F(PlatformServicesDebugOutput, KeepsMessagesExactlyInOrder) {
    NKDbgPrintfW(L"Loading TouchDriver...");
    NKDbgPrintfW(L"Load TouchButton: PosX %d,PosY %d,width %d,height %d,vkKey %d \n\r", -8, 0, 40, 30, 0x5B);
    NKDbgPrintfW(L"%s\r\n", L"Done");
    // The buffer adds no line ends or separators of its own, so the first two messages run
    // together.
    EXPECT_EQ(host::DebugOutput(),
              L"Loading TouchDriver..."
              L"Load TouchButton: PosX -8,PosY 0,width 40,height 30,vkKey 91 \n\r"
              L"Done\r\n");
    host::ClearDebugOutput();
    EXPECT_EQ(host::DebugOutput(), L"");
}

TEST_F(PlatformServicesDebugOutput, Utf8ViewAndListener) {
    std::vector<std::wstring> heard;
    host::SetDebugListener([&](const std::wstring& message) {
        heard.push_back(message);
        EXPECT_NE(host::DebugOutput().find(message), std::wstring::npos);  // already buffered
    });
    NKDbgPrintfW(L"caf\x00E9 %u\n", 1u);
    // The listener holds a reference to the local vector, so it is removed before that goes out of
    // scope. Later messages are still buffered.
    host::SetDebugListener(nullptr);
    NKDbgPrintfW(L"unheard");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], L"caf\x00E9 1\n");
    EXPECT_EQ(host::DebugOutputUtf8(), "caf\xC3\xA9 1\nunheard");
}

TEST_F(PlatformServicesDebugOutput, EchoesToStderrWhenAsked) {
    ::testing::internal::CaptureStderr();
    host::SetDebugEcho(true);
    NKDbgPrintfW(L"echoed %s\r\n", L"\x00E9");
    host::SetDebugEcho(false);
    NKDbgPrintfW(L"silent");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "echoed \xC3\xA9\r\n");
}

TEST_F(PlatformServicesDebugOutput, ConcurrentMessagesStayWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) NKDbgPrintfW(L"<%d:%03d>", t, i);
        });
    for (std::thread& thread : threads) thread.join();
    std::wstring all = host::DebugOutput();
    // Each message has 7 characters, such as "<2:037>", so 800 of them make 5600.
    EXPECT_EQ(all.size(), 4u * 200u * 7u);
    // Whole messages put a bracket pair at offsets 0 and 6 of each group of 7; interleaved text
    // would shift them. The order between threads is left open.
    for (size_t i = 0; i < all.size(); i += 7) {
        EXPECT_EQ(all[i], L'<');
        EXPECT_EQ(all[i + 6], L'>');
    }
}

TEST_F(PlatformServicesDebugOutput, NullFormatPrintsNothing) {
    NKDbgPrintfW(nullptr);
    EXPECT_EQ(host::DebugOutput(), L"");
}

}  // namespace
