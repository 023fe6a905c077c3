// Events, waits and handles: conformance with the target's results and
// last-error codes.
#include <atomic>

#include "sync_test.h"

namespace {

using namespace sync_test;

// Runs the event, wait and handle calls in two ways. Return codes are checked through RunTable,
// whose rows pair a call with its expected result and last error; kSentinel as the expected error
// means a successful call leaves the last error alone. Blocking behaviour is checked with Thread
// helpers: the test sleeps briefly on the virtual clock so that the helper is already waiting,
// then signals, pulses or closes, and Join hands back what the helper returned. Helpers capture
// locals by reference, so they must be joined before those locals go away.
class PlatformSyncEvents : public SyncTest {};

// Follows one named event through three handles, from its creation until its name disappears. The
// mutex exists only to occupy a name and to serve as a handle of the wrong type.
TEST_F(PlatformSyncEvents, CreateOpenCloseConformance) {
    HANDLE named = nullptr, again = nullptr, opened = nullptr, unnamed = nullptr;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"PlatformSyncEvents.mutex");
    // Primed with a sentinel because a successful create must itself write ERROR_SUCCESS; without
    // this, a zero left by an earlier call would pass the check.
    SetLastError(kSentinel);
    unnamed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(nullptr, unnamed);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    SetLastError(kSentinel);
    named = CreateEventW(nullptr, TRUE, FALSE, L"PlatformSyncEvents.a");
    EXPECT_NE(nullptr, named);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    SetLastError(kSentinel);
    // Asks for auto-reset and initially set, the opposite of the first create on both counts. Had
    // the TRUE initial state been applied, the zero wait below would succeed instead of timing
    // out.
    again = CreateEventW(nullptr, FALSE, TRUE, L"PlatformSyncEvents.a");
    EXPECT_NE(nullptr, again);
    EXPECT_NE(named, again);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    // The second create opened the first event: its own arguments were ignored.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(again, 0));
    opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"PlatformSyncEvents.a");
    ASSERT_NE(nullptr, opened);
    // Setting through one handle and waiting through another shows that both refer to the same
    // event.
    EXPECT_TRUE(SetEvent(opened));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(named, 0));

    wchar_t tooLong[300];
    for (wchar_t& c : tooLong) c = L'x';
    // The terminator sits in the last slot, so the name is 299 characters long, above the 260
    // limit but still a proper string.
    tooLong[299] = L'\0';
    // Row order matters at the end of the table: "close opened" must succeed first, since the rows
    // after it reuse that same handle value to show that it is now refused.
    RunTable({
        {"create on a mutex's name",
         [] { return U(CreateEventW(nullptr, FALSE, FALSE, L"PlatformSyncEvents.mutex")); }, 0,
         ERROR_INVALID_HANDLE},
        {"create with a name over 260 characters",
         [&] { return U(CreateEventW(nullptr, FALSE, FALSE, tooLong)); }, 0,
         ERROR_INVALID_PARAMETER},
        {"open absent", [] { return U(OpenEventW(EVENT_ALL_ACCESS, FALSE, L"PlatformSyncEvents.none")); },
         0, ERROR_FILE_NOT_FOUND},
        {"open a mutex's name",
         [] { return U(OpenEventW(EVENT_ALL_ACCESS, FALSE, L"PlatformSyncEvents.mutex")); }, 0,
         ERROR_INVALID_HANDLE},
        {"open without a name", [] { return U(OpenEventW(EVENT_ALL_ACCESS, FALSE, nullptr)); }, 0,
         ERROR_INVALID_PARAMETER},
        {"modify with an unknown function", [&] { return uintptr_t(EventModify(named, 7)); }, FALSE,
         ERROR_INVALID_PARAMETER},
        {"modify a mutex", [&] { return uintptr_t(SetEvent(mutex)); }, FALSE, ERROR_INVALID_HANDLE},
        {"modify NULL", [] { return uintptr_t(SetEvent(nullptr)); }, FALSE, ERROR_INVALID_HANDLE},
        {"close NULL", [] { return uintptr_t(CloseHandle(nullptr)); }, FALSE, ERROR_INVALID_HANDLE},
        {"close INVALID_HANDLE_VALUE", [] { return uintptr_t(CloseHandle(INVALID_HANDLE_VALUE)); },
         FALSE, ERROR_INVALID_HANDLE},
        {"close opened", [&] { return uintptr_t(CloseHandle(opened)); }, TRUE, kSentinel},
        {"close it again", [&] { return uintptr_t(CloseHandle(opened)); }, FALSE, ERROR_INVALID_HANDLE},
        {"wait on a closed handle", [&] { return uintptr_t(WaitForSingleObject(opened, 0)); },
         WAIT_FAILED, ERROR_INVALID_HANDLE},
        {"close the pseudo handle of the current thread",
         [] { return uintptr_t(CloseHandle(GetCurrentThread())); }, TRUE, kSentinel},
    });
    // The name lives while any handle does, then is gone.
    CloseHandle(named);
    // The handle from OpenEventW was already closed in the table, so this closes the last one and
    // the name goes with it.
    CloseHandle(again);
    SetLastError(kSentinel);
    EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, L"PlatformSyncEvents.a"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    CloseHandle(unnamed);
    CloseHandle(mutex);
}

TEST_F(PlatformSyncEvents, AutoAndManualResetStates) {
    struct Case {
        BOOL manual;
        BOOL initial;
        DWORD first;   // wait(0) results in a row
        DWORD second;
    } cases[] = {
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto-reset: a wait consumes it
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual: stays set
    };
    // Each case makes its two zero waits before anything else touches the event, so the second
    // result shows whether the first wait used up the signal.
    for (const Case& c : cases) {
        HANDLE event = CreateEventW(nullptr, c.manual, c.initial, nullptr);
        EXPECT_EQ(c.first, WaitForSingleObject(event, 0)) << c.manual << c.initial;
        EXPECT_EQ(c.second, WaitForSingleObject(event, 0)) << c.manual << c.initial;
        EXPECT_TRUE(SetEvent(event));
        // The manual, initially set event is still signalled here, so only the reset can make the
        // next wait time out.
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
        // A pulse with nobody waiting leaves it reset.
        EXPECT_TRUE(PulseEvent(event));
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
        CloseHandle(event);
    }
}

// Pulse releases the threads waiting at that moment: one for auto-reset, all
// for manual reset.
TEST_F(PlatformSyncEvents, PulseReleasesCurrentWaiters) {
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE event = CreateEventW(nullptr, manual, FALSE, nullptr);
        std::atomic<int> released{0};
        auto waiter = [&] {
            DWORD r = WaitForSingleObject(event, INFINITE);
            ++released;
            return r;
        };
        Thread a(waiter), b(waiter);
        Sleep(1);  // on the virtual clock this returns once both wait
        EXPECT_TRUE(PulseEvent(event));
        Sleep(1);
        // With both threads waiting, an auto-reset pulse gives a count of 1 and a manual one gives
        // 2.
        EXPECT_EQ(manual ? 2 : 1, released.load()) << "manual " << manual;
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
        // In the auto-reset case one thread is still in its INFINITE wait; without this set, one
        // of the joins below would never return.
        if (!manual) {
            EXPECT_TRUE(SetEvent(event));
        }
        EXPECT_EQ(WAIT_OBJECT_0, a.Join());
        EXPECT_EQ(WAIT_OBJECT_0, b.Join());
        CloseHandle(event);
    }
}

// Both events are manual-reset, so a successful wait leaves them set and their state carries from
// row to row. Reordering the rows would change the expected results.
TEST_F(PlatformSyncEvents, WaitForMultipleObjectsConformance) {
    HANDLE e0 = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE e1 = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, nullptr);
    HANDLE both[] = {e0, e1};
    HANDLE withBad[] = {e0, reinterpret_cast<HANDLE>(0x1234)};
    HANDLE withMapping[] = {e0, mapping};
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    // Every slot holds the same valid handle, leaving the count as the only reason to refuse the
    // call.
    for (HANDLE& h : many) h = e0;
    RunTable({
        {"none signalled", [&] { return uintptr_t(WaitForMultipleObjects(2, both, FALSE, 0)); },
         WAIT_TIMEOUT, kSentinel},
        {"second signalled",
         [&] {
             SetEvent(e1);
             return uintptr_t(WaitForMultipleObjects(2, both, FALSE, 0));
         },
         WAIT_OBJECT_0 + 1, kSentinel},
        {"both signalled: lowest index wins",
         [&] {
             // The previous row left e1 set, so both are now signalled and the answer is index 0.
             // From here on e0 stays set, which means the later bad-handle and mapping rows must
             // fail even though their first entry is ready.
             SetEvent(e0);
             return uintptr_t(WaitForMultipleObjects(2, both, FALSE, INFINITE));
         },
         WAIT_OBJECT_0, kSentinel},
        // Differs from desktop Windows: waiting for all is not offered, as on the target.
        {"wait all", [&] { return uintptr_t(WaitForMultipleObjects(2, both, TRUE, 0)); }, WAIT_FAILED,
         ERROR_INVALID_PARAMETER},
        {"count 0", [&] { return uintptr_t(WaitForMultipleObjects(0, both, FALSE, 0)); }, WAIT_FAILED,
         ERROR_INVALID_PARAMETER},
        {"count over the maximum",
         [&] { return uintptr_t(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0)); },
         WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"NULL array", [] { return uintptr_t(WaitForMultipleObjects(1, nullptr, FALSE, 0)); },
         WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"a bad handle", [&] { return uintptr_t(WaitForMultipleObjects(2, withBad, FALSE, 0)); },
         WAIT_FAILED, ERROR_INVALID_HANDLE},
        {"a mapping is not waitable",
         [&] { return uintptr_t(WaitForMultipleObjects(2, withMapping, FALSE, 0)); }, WAIT_FAILED,
         ERROR_INVALID_HANDLE},
        {"single wait on a mapping", [&] { return uintptr_t(WaitForSingleObject(mapping, 0)); },
         WAIT_FAILED, ERROR_INVALID_HANDLE},
    });
    CloseHandle(e0);
    CloseHandle(e1);
    CloseHandle(mapping);
}

// The result is WAIT_OBJECT_0 plus the position in the waiter's array, so setting e1 gives 1.
TEST_F(PlatformSyncEvents, WaiterWokenByAnotherThread) {
    HANDLE e0 = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE e1 = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Thread waiter([&] {
        HANDLE both[] = {e0, e1};
        return WaitForMultipleObjects(2, both, FALSE, INFINITE);
    });
    Sleep(5);
    EXPECT_TRUE(SetEvent(e1));
    EXPECT_EQ(WAIT_OBJECT_0 + 1, waiter.Join());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e1, 0)) << "the waiter consumed the auto-reset event";
    CloseHandle(e0);
    CloseHandle(e1);
}

// Closing a handle that another thread waits on does not disturb that wait.
TEST_F(PlatformSyncEvents, CloseWhileAnotherThreadWaits) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The finite timeout lets this wait end, as no handle is left to set the event after the
    // close. WAIT_TIMEOUT rather than WAIT_FAILED shows the wait ran its course.
    Thread waiter([&] { return WaitForSingleObject(event, 500); });
    Sleep(1);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_EQ(WAIT_TIMEOUT, waiter.Join());
}

TEST_F(PlatformSyncEvents, ThreadHandleSignalledWhenItEnds) {
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The exit code 7 is returned only if the wait on go succeeded, so the final Join also
    // confirms why the worker ended.
    Thread worker([&] { return WaitForSingleObject(go, INFINITE) == WAIT_OBJECT_0 ? 7u : 1u; });
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(worker.handle(), 10));
    SetEvent(go);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.handle(), INFINITE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.handle(), 0)) << "stays signalled";
    EXPECT_EQ(7u, worker.Join());
    CloseHandle(go);
}

}  // namespace

namespace {

// Of the seven changes attempted after the listener is installed, four are expected in the record:
// the unnamed event, the refused function and the set made after removal must leave no entry.
TEST_F(PlatformSyncEvents, NamedEventListenerSeesEveryChangeInOrder) {
    std::vector<std::pair<std::wstring, DWORD>> seen;
    host::SetNamedEventListener(
        [&](const std::wstring& name, DWORD function) { seen.emplace_back(name, function); });
    HANDLE named = CreateEventW(nullptr, FALSE, FALSE, L"PlatformSyncEvents.listened");
    HANDLE unnamed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(named, nullptr);
    SetEvent(named);
    SetEvent(named);  // auto-reset and nobody waits: still two sets seen
    SetEvent(unnamed);
    PulseEvent(named);
    ResetEvent(named);
    EXPECT_FALSE(EventModify(named, 99));  // refused: not reported
    // The listener holds a reference to the local vector, so it has to be removed before the test
    // returns. The set that follows checks that removal took effect.
    host::SetNamedEventListener(nullptr);
    SetEvent(named);
    const std::wstring name = L"PlatformSyncEvents.listened";
    const std::vector<std::pair<std::wstring, DWORD>> expected = {
        {name, EVENT_SET}, {name, EVENT_SET}, {name, EVENT_PULSE}, {name, EVENT_RESET}};
    // Comparing whole vectors checks order and count together, so a merged, missing or extra
    // notification fails.
    EXPECT_EQ(seen, expected);
    CloseHandle(unnamed);
    CloseHandle(named);
}

}  // namespace
