// Threads: creation, priorities, exit codes, ExitThread, TerminateThread,
// kernel mode and the per-thread last error.
#include <atomic>

#include "sync_test.h"

namespace {

using namespace sync_test;

class PlatformSyncThreads : public SyncTest {};

DWORD ReturnParameter(LPVOID parameter) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

constexpr int kErrorReturn = 0x7FFFFFFF;  // CeGetThreadPriority's failure value

TEST_F(PlatformSyncThreads, CreateAndPriorityConformance) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(42), 0, &id);
    ASSERT_NE(nullptr, thread);
    EXPECT_NE(0u, id);
    RunTable({
        {"new threads start at 251", [&] { return uintptr_t(CeGetThreadPriority(thread)); }, 251,
         kSentinel},
        {"priority 0", [&] { return uintptr_t(CeSetThreadPriority(thread, 0)); }, TRUE, kSentinel},
        {"priority 255", [&] { return uintptr_t(CeSetThreadPriority(thread, 255)); }, TRUE, kSentinel},
        {"read back", [&] { return uintptr_t(CeGetThreadPriority(thread)); }, 255, kSentinel},
        {"priority -1", [&] { return uintptr_t(CeSetThreadPriority(thread, -1)); }, FALSE,
         ERROR_INVALID_PARAMETER},
        {"priority 256", [&] { return uintptr_t(CeSetThreadPriority(thread, 256)); }, FALSE,
         ERROR_INVALID_PARAMETER},
        {"set on a bad handle", [] { return uintptr_t(CeSetThreadPriority(nullptr, 100)); }, FALSE,
         ERROR_INVALID_HANDLE},
        {"get on a bad handle", [] { return uintptr_t(CeGetThreadPriority(nullptr)); },
         uintptr_t(kErrorReturn), ERROR_INVALID_HANDLE},
        {"this thread, by pseudo handle", [] { return uintptr_t(CeGetThreadPriority(GetCurrentThread())); },
         251, kSentinel},
        {"no routine", [] { return U(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr)); }, 0,
         ERROR_INVALID_PARAMETER},
        // Differs from the target: suspended creation is not offered.
        {"CREATE_SUSPENDED",
         [] { return U(CreateThread(nullptr, 0, ReturnParameter, nullptr, 4, nullptr)); }, 0,
         ERROR_INVALID_PARAMETER},
        {"exit code of a bad handle",
         [] {
             DWORD code;
             return uintptr_t(GetExitCodeThread(nullptr, &code));
         },
         FALSE, ERROR_INVALID_HANDLE},
        {"exit code to NULL", [&] { return uintptr_t(GetExitCodeThread(thread, nullptr)); }, FALSE,
         ERROR_INVALID_PARAMETER},
        {"terminate a bad handle", [] { return uintptr_t(TerminateThread(nullptr, 1)); }, FALSE,
         ERROR_INVALID_HANDLE},
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(42u, code);
    EXPECT_TRUE(TerminateThread(thread, 9)) << "an ended thread: accepted, nothing changes";
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(42u, code);
    CloseHandle(thread);
}

// The tests' second handle to a thread: the thread object, its end and exit
// code outlive the first handle; a handle of another kind gives none.
TEST_F(PlatformSyncThreads, DuplicatedThreadHandleOutlivesTheFirst) {
    HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(5), 0, nullptr);
    HANDLE second = host::DuplicateThreadHandle(thread);
    ASSERT_NE(nullptr, second);
    CloseHandle(thread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, INFINITE));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(second, &code));
    EXPECT_EQ(5u, code);
    CloseHandle(second);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(nullptr, host::DuplicateThreadHandle(event));
    CloseHandle(event);
}

TEST_F(PlatformSyncThreads, StillActiveWhileRunning) {
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD seen = 0;
    Thread worker([&] {
        seen = GetCurrentThreadId();
        WaitForSingleObject(go, INFINITE);
        return 3u;
    });
    DWORD code = 0;
    Sleep(1);
    EXPECT_TRUE(GetExitCodeThread(worker.handle(), &code));
    EXPECT_EQ(STILL_ACTIVE, code);
    EXPECT_NE(GetCurrentThreadId(), seen);
    SetEvent(go);
    EXPECT_EQ(3u, worker.Join());
    CloseHandle(go);
}

void ExitFromDeepInside(int depth) {
    if (depth <= 0) {
        ExitThread(77);
        return;
    }
    ExitFromDeepInside(depth - 1);
}

TEST_F(PlatformSyncThreads, ExitThreadEndsWithItsCode) {
    std::atomic<bool> after{false};
    Thread worker([&] {
        ExitFromDeepInside(5);
        after = true;
        return 1u;
    });
    EXPECT_EQ(77u, worker.Join());
    EXPECT_FALSE(after.load());
}

// Terminated while blocked in a wait: signalled with the code at once, and the
// thread never comes back to its caller, even when the wait is satisfied later.
TEST_F(PlatformSyncThreads, TerminateWhileWaiting) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> returned{false};
    Thread worker([&] {
        WaitForSingleObject(event, INFINITE);
        returned = true;
        return 0u;
    });
    Sleep(1);
    EXPECT_TRUE(TerminateThread(worker.handle(), 0x55));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.handle(), 0));
    DWORD code = 0;
    GetExitCodeThread(worker.handle(), &code);
    EXPECT_EQ(0x55u, code);
    SetEvent(event);
    Sleep(10);
    EXPECT_FALSE(returned.load());
    CloseHandle(event);
}

// A terminated thread's wait holds nothing: once the last handle of a named
// event it waited on is closed, the name is free, and the next CreateEventW
// makes a new event with its own state instead of opening the old one.
TEST_F(PlatformSyncThreads, TerminatedWaiterKeepsNoNamedEventAlive) {
    const wchar_t* names[] = {L"PlatformSyncThreads.first", L"PlatformSyncThreads.second"};
    HANDLE events[] = {CreateEventW(nullptr, TRUE, FALSE, names[0]),
                       CreateEventW(nullptr, TRUE, FALSE, names[1])};
    Thread worker([&] { return WaitForMultipleObjects(2, events, FALSE, INFINITE); });
    Sleep(1);
    ASSERT_TRUE(TerminateThread(worker.handle(), 0x55));
    SetEvent(events[0]);  // the state a stale object would keep
    for (HANDLE event : events) CloseHandle(event);
    for (const wchar_t* name : names) {
        SCOPED_TRACE(host::ToUtf8(name));
        SetLastError(kSentinel);
        EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, name));
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
        HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, name);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(fresh, 0));
        CloseHandle(fresh);
    }
}

// Terminated while running outside the layer: parked at its next host call.
// The thread may still run for a moment after the test, so what it touches
// lives for the whole process.
struct Spinner {
    HANDLE started;
    HANDLE reached;
    std::atomic<bool> spin{true};
};

DWORD Spin(LPVOID parameter) {
    Spinner* spinner = static_cast<Spinner*>(parameter);
    SetEvent(spinner->started);
    while (spinner->spin.load()) {
    }
    SetEvent(spinner->reached);  // parked here
    return 0;
}

TEST_F(PlatformSyncThreads, TerminateWhileRunningParksAtNextCall) {
    static Spinner spinner;
    spinner.spin = true;  // a run before this one in the same process left it false
    spinner.started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    spinner.reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE worker = CreateThread(nullptr, 0, Spin, &spinner, 0, nullptr);
    WaitForSingleObject(spinner.started, INFINITE);
    EXPECT_TRUE(TerminateThread(worker, 1));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 0));
    spinner.spin = false;
    Sleep(20);  // the parked thread no longer holds the virtual clock back
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(spinner.reached, 0));
    CloseHandle(worker);
    CloseHandle(spinner.started);
    CloseHandle(spinner.reached);
}

TEST_F(PlatformSyncThreads, KernelModeAndLastErrorArePerThread) {
    BOOL previous = SetKMode(TRUE);
    EXPECT_TRUE(host::KernelMode(GetCurrentThread()));
    SetLastError(5);
    Thread worker([&] {
        if (host::KernelMode(GetCurrentThread())) return 1u;
        if (SetKMode(TRUE) != FALSE || SetKMode(FALSE) != TRUE) return 2u;
        if (GetLastError() != ERROR_SUCCESS) return 3u;
        SetLastError(7);
        return GetLastError() == 7 ? 0u : 4u;
    });
    EXPECT_EQ(0u, worker.Join());
    EXPECT_EQ(5u, GetLastError());
    EXPECT_FALSE(host::KernelMode(worker.handle()));
    EXPECT_TRUE(SetKMode(previous));
    EXPECT_FALSE(host::KernelMode(nullptr));
}

TEST_F(PlatformSyncThreads, HandleCountsAndThreadIdsAreUnique) {
    size_t before = host::OpenHandleCount();
    DWORD a = 0, b = 0;
    HANDLE first = CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, &a);
    HANDLE second = CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, &b);
    EXPECT_EQ(before + 2, host::OpenHandleCount());
    EXPECT_NE(a, b);
    WaitForSingleObject(first, INFINITE);
    WaitForSingleObject(second, INFINITE);
    CloseHandle(first);
    CloseHandle(second);
}

}  // namespace
