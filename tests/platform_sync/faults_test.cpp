// Fault injection into the synchronisation services: the n-th or every call
// fails as the target reports it, with ERROR_OUTOFMEMORY.
#include "sync_test.h"

namespace {

using namespace sync_test;

class PlatformSyncFaults : public SyncTest {};

DWORD Nothing(LPVOID) { return 0; }

struct Injectable {
    // `call` has to reach this service exactly once per invocation, because the test expects a
    // count of 3 after three calls.
    host::Service service;
    std::function<bool()> call;  // true when the call succeeded; cleans up after itself
};

std::vector<Injectable> Services() {
    auto closeIf = [](HANDLE handle) {
        // A failed create skips CloseHandle, so no cleanup runs that could replace the last error
        // before the test reads it.
        if (!handle) return false;
        CloseHandle(handle);
        return true;
    };
    return {
        {host::Service::CreateEventW,
         [=] { return closeIf(CreateEventW(nullptr, FALSE, FALSE, nullptr)); }},
        {host::Service::CreateMutexW, [=] { return closeIf(CreateMutexW(nullptr, FALSE, nullptr)); }},
        {host::Service::CreateThread,
         [=] {
             HANDLE thread = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
             // Waiting for the end before closing leaves no thread running into the next call.
             if (thread) WaitForSingleObject(thread, INFINITE);
             return closeIf(thread);
         }},
        {host::Service::CreateFileMappingW,
         [=] {
             return closeIf(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4,
                                               nullptr));
         }},
        {host::Service::MapViewOfFile,
         [] {
             // Made once, on the first call, and kept, so later calls exercise only mapping and
             // unmapping.
             static HANDLE mapping =
                 CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, nullptr);
             void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 4);
             if (view) UnmapViewOfFile(view);
             return view != nullptr;
         }},
        {host::Service::InterruptInitialize,
         [] {
             static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
             if (!InterruptInitialize(30, event, nullptr, 0)) return false;
             // A SysIntr that is still bound refuses a second InterruptInitialize, so without this
             // the next call would fail with no fault injected.
             InterruptDisable(30);
             return true;
         }},
    };
}

TEST(PlatformSyncFaults, NthAndEveryCallFail) {
    for (const Injectable& s : Services()) {
        const char* name = host::ServiceName(s.service);
        host::ClearFaults();
        // With n = 2 the first call passes, the second fails and the third passes; the failed call
        // is counted as well, which gives 3.
        host::FailNthCall(s.service, 2);
        EXPECT_TRUE(s.call()) << name;
        // The sentinel shows that ERROR_OUTOFMEMORY was set by the failing call and is not left
        // over from an earlier one.
        SetLastError(kSentinel);
        EXPECT_FALSE(s.call()) << name;
        EXPECT_EQ(static_cast<DWORD>(ERROR_OUTOFMEMORY), GetLastError()) << name;
        EXPECT_TRUE(s.call()) << name;
        EXPECT_EQ(3u, host::CallCount(s.service)) << name;
        host::FailEveryCall(s.service);
        EXPECT_FALSE(s.call()) << name;
        EXPECT_FALSE(s.call()) << name;
        host::ClearFaults();
        EXPECT_TRUE(s.call()) << name;
    }
}

}  // namespace
