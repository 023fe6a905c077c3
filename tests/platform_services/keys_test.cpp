// keybd_event: recorded in order with the clock's time and the shared
// sequence; the listener sees each key.
#include <gtest/gtest.h>

#include "host.h"

namespace {

TEST(PlatformServicesKeys, RecordedWithTimeAndSequence) {
    host::ClearKeys();
    std::vector<host::KeyEvent> heard;
    host::SetKeyListener([&](const host::KeyEvent& key) { heard.push_back(key); });
    uint64_t before = host::NextSequence();
    keybd_event(0x5B, 0, 0, 0);
    Sleep(20);  // virtual clock: no wall time
    keybd_event(0x5B, 0, KEYEVENTF_KEYUP, 0);
    host::SetKeyListener(nullptr);
    keybd_event(0x0D, 7, 0, 0);

    std::vector<host::KeyEvent> keys = host::Keys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].virtualKey, 0x5B);
    EXPECT_EQ(keys[0].flags, 0u);
    EXPECT_EQ(keys[1].flags, KEYEVENTF_KEYUP);
    EXPECT_EQ(keys[2].scanCode, 7);
    EXPECT_GT(keys[0].sequence, before);
    EXPECT_GT(keys[1].sequence, keys[0].sequence);
    EXPECT_EQ(keys[1].timeMicroseconds - keys[0].timeMicroseconds, 20000u);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].sequence, keys[1].sequence);
    host::ClearKeys();
    EXPECT_TRUE(host::Keys().empty());
}

}  // namespace
