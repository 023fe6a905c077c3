// Critical sections: re-entry by the owner, blocking that counts for the
// virtual clock, trying without waiting, harmless repeated delete, misuse
// stopped loudly.
#include "sync_test.h"

namespace {

using namespace sync_test;

class PlatformSyncCriticalSections : public SyncTest {};

TEST_F(PlatformSyncCriticalSections, OwnerReentersOthersWait) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // re-entrant, as on the target
    uint64_t entered = 0;
    Thread other([&] {
        EnterCriticalSection(&section);
        entered = host::NowMicroseconds();
        LeaveCriticalSection(&section);
        return 0u;
    });
    uint64_t start = host::NowMicroseconds();
    Sleep(50);
    LeaveCriticalSection(&section);
    Sleep(50);  // still held once: the other thread keeps waiting
    LeaveCriticalSection(&section);
    other.Join();
    EXPECT_EQ(start + 100000, entered);
    DeleteCriticalSection(&section);
    DeleteCriticalSection(&section);  // a second delete is harmless
}

// A thread blocked entering a section counts as blocked: virtual time moves
// to the holder's deadline.
TEST_F(PlatformSyncCriticalSections, BlockedEnterLetsTheClockMove) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    Thread holder([&] {
        EnterCriticalSection(&section);
        Sleep(100);
        LeaveCriticalSection(&section);
        return 0u;
    });
    uint64_t start = host::NowMicroseconds();
    Sleep(1);
    EnterCriticalSection(&section);
    EXPECT_EQ(start + 100000, host::NowMicroseconds());
    LeaveCriticalSection(&section);
    holder.Join();
    DeleteCriticalSection(&section);
}

// TryEnterCriticalSection takes a free section or one the caller holds,
// never waits for another owner, and a section it took is left as usual.
TEST_F(PlatformSyncCriticalSections, TryEnterTakesOnlyWhatIsFreeOrOwn) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_TRUE(TryEnterCriticalSection(&section));  // the owner again
    BOOL taken = TRUE;
    uint64_t returned = 0;
    const uint64_t start = host::NowMicroseconds();
    Thread other([&] {
        taken = TryEnterCriticalSection(&section);
        returned = host::NowMicroseconds();
        return 0u;
    });
    other.Join();
    EXPECT_FALSE(taken);
    EXPECT_EQ(returned, start) << "it waited";
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    Thread again([&] {
        taken = TryEnterCriticalSection(&section);
        if (taken) LeaveCriticalSection(&section);
        return 0u;
    });
    again.Join();
    EXPECT_TRUE(taken);
    DeleteCriticalSection(&section);
}

TEST_F(PlatformSyncCriticalSections, LeaveByNonOwnerChangesNothing) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    LeaveCriticalSection(&section);  // refused with a message on stderr
    EnterCriticalSection(&section);
    Thread other([&] {
        LeaveCriticalSection(&section);  // not the owner: refused
        return 0u;
    });
    other.Join();
    bool entered = false;
    Thread waiter([&] {
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
        return 0u;
    });
    Sleep(10);
    EXPECT_FALSE(entered) << "still held by this thread";
    LeaveCriticalSection(&section);
    waiter.Join();
    EXPECT_TRUE(entered);
    DeleteCriticalSection(&section);
}

// The child is forked without exec, so the test also runs under user-mode
// emulation (which cannot re-execute the test program). No other thread runs
// here, and a fork keeps only the forking thread of the simulation.
TEST(PlatformSyncCriticalSectionsDeathTest, EnterUninitialisedStops) {
    GTEST_FLAG_SET(death_test_style, "fast");
    CRITICAL_SECTION section = {};
    EXPECT_DEATH(EnterCriticalSection(&section), "not initialised");
    CRITICAL_SECTION deleted;
    InitializeCriticalSection(&deleted);
    DeleteCriticalSection(&deleted);
    EXPECT_DEATH(EnterCriticalSection(&deleted), "not initialised");
}

}  // namespace
