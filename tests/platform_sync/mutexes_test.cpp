// Mutexes: ownership, recursion, names, and abandonment by every way an owner
// can end.
#include "sync_test.h"

namespace {

using namespace sync_test;

class PlatformSyncMutexes : public SyncTest {};

TEST_F(PlatformSyncMutexes, OwnershipConformance) {
    // Filled by rows of the table and used by later ones, so the rows depend on their order and on
    // the ownership left by those before.
    HANDLE owned = nullptr, shared = nullptr, opened = nullptr;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"PlatformSyncMutexes.event");
    RunTable({
        {"create owned, unnamed",
         [&] { return uintptr_t((owned = CreateMutexW(nullptr, TRUE, nullptr)) != nullptr); }, 1,
         ERROR_SUCCESS},
        {"release by the owner", [&] { return uintptr_t(ReleaseMutex(owned)); }, TRUE, kSentinel},
        {"release once more", [&] { return uintptr_t(ReleaseMutex(owned)); }, FALSE, ERROR_NOT_OWNER},
        {"take twice (recursive)",
         [&] {
             // WAIT_OBJECT_0 is 0, so the sum is 0 only when both waits succeed. The owner now
             // holds the mutex twice, which is why two releases succeed below and the third fails.
             return uintptr_t(WaitForSingleObject(owned, 0) + WaitForSingleObject(owned, 0));
         },
         WAIT_OBJECT_0, kSentinel},
        {"first release", [&] { return uintptr_t(ReleaseMutex(owned)); }, TRUE, kSentinel},
        {"second release", [&] { return uintptr_t(ReleaseMutex(owned)); }, TRUE, kSentinel},
        {"third release", [&] { return uintptr_t(ReleaseMutex(owned)); }, FALSE, ERROR_NOT_OWNER},
        {"create named, owned",
         [&] {
             return uintptr_t((shared = CreateMutexW(nullptr, TRUE, L"PlatformSyncMutexes.m")) !=
                              nullptr);
         },
         1, ERROR_SUCCESS},
        {"create the same name: opened, not taken",
         [&] {
             // Asking for initial ownership has no effect when the name exists: had it added a
             // second hold, the release through `shared` two rows later would succeed.
             return uintptr_t((opened = CreateMutexW(nullptr, TRUE, L"PlatformSyncMutexes.m")) !=
                              nullptr);
         },
         1, ERROR_ALREADY_EXISTS},
        {"release through the second handle", [&] { return uintptr_t(ReleaseMutex(opened)); }, TRUE,
         kSentinel},
        {"released: taken count was one", [&] { return uintptr_t(ReleaseMutex(shared)); }, FALSE,
         ERROR_NOT_OWNER},
        {"create on an event's name",
         [] { return U(CreateMutexW(nullptr, FALSE, L"PlatformSyncMutexes.event")); }, 0,
         ERROR_INVALID_HANDLE},
        {"release an event", [&] { return uintptr_t(ReleaseMutex(event)); }, FALSE,
         ERROR_INVALID_HANDLE},
        {"release NULL", [] { return uintptr_t(ReleaseMutex(nullptr)); }, FALSE, ERROR_INVALID_HANDLE},
    });
    CloseHandle(owned);
    CloseHandle(shared);
    CloseHandle(opened);
    CloseHandle(event);
}

TEST_F(PlatformSyncMutexes, OtherThreadWaitsAndCannotRelease) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    // The exit code, 1 to 4, names the step that went wrong, and 0 means all of them passed.
    Thread other([&] {
        SetLastError(kSentinel);
        if (ReleaseMutex(mutex) || GetLastError() != ERROR_NOT_OWNER) return 1u;
        // The main thread keeps the mutex for 200 ms, so an attempt limited to 100 ms has to time
        // out; the endless wait after it is then satisfied by the main thread's release.
        if (WaitForSingleObject(mutex, 100) != WAIT_TIMEOUT) return 2u;
        if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 3u;
        return ReleaseMutex(mutex) ? 0u : 4u;
    });
    Sleep(200);  // the other thread's 100 ms attempt timed out meanwhile
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(0u, other.Join());
    CloseHandle(mutex);
}

// Takes the free mutex without waiting and returns without releasing it, so the calling thread
// goes on as owner. The wait result is passed back to serve as the thread's exit code.
DWORD ReturnWhileOwning(HANDLE mutex) { return WaitForSingleObject(mutex, 0); }

// Every way an owner can end makes the mutex abandoned: the next waiter gets
// WAIT_ABANDONED (with its index) and owns it.
TEST_F(PlatformSyncMutexes, AbandonedWhenOwnerEnds) {
    enum End { Returns, Exits, Terminated };
    for (End end : {Returns, Exits, Terminated}) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
        HANDLE taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // Stays unset throughout. It parks the thread that is to be terminated, and it fills index
        // 0 of the wait below so that the mutex sits at index 1.
        HANDLE never = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        Thread owner([&] {
            DWORD r = ReturnWhileOwning(mutex);
            SetEvent(taken);
            // ExitThread does not return, so the three cases part here: one leaves through this
            // call, one blocks on the next line until terminated, and one falls through to the
            // plain return.
            if (end == Exits) ExitThread(r);
            if (end == Terminated) WaitForSingleObject(never, INFINITE);
            return r;
        });
        // The owner must hold the mutex before the test goes on, or the mutex would be merely free
        // instead of abandoned.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken, INFINITE));
        if (end == Terminated) {
            // Lets the owner get from SetEvent to its wait on `never`, so that it is terminated
            // while blocked.
            Sleep(1);
            EXPECT_TRUE(TerminateThread(owner.handle(), 5));
        }
        // A thread handle is signalled however the thread ended, so this one wait serves all three
        // cases and comes before the mutex is examined.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(owner.handle(), INFINITE));
        HANDLE pair[] = {never, mutex};
        // Index 1 is added to the code, giving 0x80 + 1 = 0x81. The timeout of 0 means the mutex
        // must be available already.
        EXPECT_EQ(WAIT_ABANDONED + 1, WaitForMultipleObjects(2, pair, FALSE, 0)) << end;
        EXPECT_TRUE(ReleaseMutex(mutex)) << "the waiter owns it";
        // The wait above took the mutex and cleared the abandoned state, so after a release the
        // next wait reports an ordinary success.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "abandoned only once";
        EXPECT_TRUE(ReleaseMutex(mutex));
        CloseHandle(mutex);
        CloseHandle(taken);
        CloseHandle(never);
    }
}

TEST_F(PlatformSyncMutexes, ReleaseHandsOverInWaitingOrder) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    std::vector<int> order;
    auto taker = [&](int id) {
        // `id` is captured by value because the parameter is gone once `taker` returns; the mutex
        // and `order` outlive the threads and are captured by reference.
        return [&, id] {
            WaitForSingleObject(mutex, INFINITE);
            // Done while owning the mutex, which keeps the two threads from changing the vector at
            // once.
            order.push_back(id);
            ReleaseMutex(mutex);
            return 0u;
        };
    };
    Thread first(taker(1));
    // Lets the first thread start waiting before the second is created; without the pause the two
    // could queue in either order and {1, 2} would not be certain.
    Sleep(1);
    Thread second(taker(2));
    Sleep(1);
    ReleaseMutex(mutex);
    // Both threads must have ended before `order` is read, since the main thread reads it without
    // holding the mutex.
    first.Join();
    second.Join();
    EXPECT_EQ((std::vector<int>{1, 2}), order);
    CloseHandle(mutex);
}

}  // namespace
