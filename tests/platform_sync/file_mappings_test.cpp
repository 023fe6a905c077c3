// Memory-backed file mappings, views and the interlocked operations.
#include <climits>

#include "sync_test.h"

namespace {

using namespace sync_test;

class PlatformSyncMappings : public SyncTest {};

// INVALID_HANDLE_VALUE asks for memory instead of a file, and the size goes in the low half with
// the high half 0. The result is null on failure, and the last error tells a new mapping from an
// existing one of the same name.
HANDLE NewMapping(const wchar_t* name, DWORD size = 4) {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
}

TEST_F(PlatformSyncMappings, CreateAndMapConformance) {
    // Rows of the table fill these through reference captures and later rows use them, so the
    // order of the rows matters.
    HANDLE first = nullptr, second = nullptr;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"PlatformSyncMappings.event");
    LONG* view = nullptr;
    RunTable({
        {"new named mapping", [&] { return uintptr_t((first = NewMapping(L"AC97_DEVS")) != nullptr); },
         1, ERROR_SUCCESS},
        {"same name again", [&] { return uintptr_t((second = NewMapping(L"AC97_DEVS")) != nullptr); },
         1, ERROR_ALREADY_EXISTS},
        {"new mapping is zero-filled",
         [&] {
             // A failed map yields -1, which cannot be mistaken for the expected zero content.
             view = static_cast<LONG*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 4));
             return uintptr_t(view ? *view : -1);
         },
         0, kSentinel},
        {"an event's name", [] { return U(NewMapping(L"PlatformSyncMappings.event")); }, 0,
         ERROR_INVALID_HANDLE},
        {"file-backed (not offered by the host layer)",
         [&] { return U(CreateFileMappingW(event, nullptr, PAGE_READWRITE, 0, 4, nullptr)); }, 0,
         ERROR_INVALID_PARAMETER},
        {"size 0", [] { return U(NewMapping(nullptr, 0)); }, 0, ERROR_INVALID_PARAMETER},
        {"size over 4 GiB",
         [] {
             // The size is split in two halves: high 1 and low 0 make 2^32 bytes, one more than
             // the low half alone can express.
             return U(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 1, 0, nullptr));
         },
         0, ERROR_INVALID_PARAMETER},
        {"read-only protection",
         [] {
             return U(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4, nullptr));
         },
         0, ERROR_INVALID_PARAMETER},
        {"map an event", [&] { return U(MapViewOfFile(event, FILE_MAP_ALL_ACCESS, 0, 0, 4)); }, 0,
         ERROR_INVALID_HANDLE},
        {"map NULL", [] { return U(MapViewOfFile(nullptr, FILE_MAP_ALL_ACCESS, 0, 0, 4)); }, 0,
         ERROR_INVALID_HANDLE},
        {"map past the end", [&] { return U(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 8)); }, 0,
         ERROR_INVALID_PARAMETER},
        {"map at an unaligned offset",
         [&] { return U(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 2, 2)); }, 0,
         ERROR_INVALID_PARAMETER},
        {"map without access", [&] { return U(MapViewOfFile(first, 0, 0, 0, 4)); }, 0,
         ERROR_INVALID_PARAMETER},
        {"unmap a non-view", [&] { return uintptr_t(UnmapViewOfFile(&first)); }, FALSE,
         ERROR_INVALID_ADDRESS},
    });
    // The code below dereferences the view, so the test has to stop here if mapping failed.
    ASSERT_NE(nullptr, view);
    // Both handles name the same bytes.
    LONG* other = static_cast<LONG*>(MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(nullptr, other);
    // The mapping started at zero, so the increment gives 1, and the same 1 must be readable
    // through the view made from the second handle.
    EXPECT_EQ(1, InterlockedIncrement(view));
    EXPECT_EQ(1, *other);
    // A view keeps the mapping (and its name) alive after the handles close.
    CloseHandle(first);
    CloseHandle(second);
    SetLastError(kSentinel);
    // Both earlier handles are closed by now, so ERROR_ALREADY_EXISTS can only come from the views
    // still holding the named mapping.
    HANDLE reopened = NewMapping(L"AC97_DEVS");
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_TRUE(UnmapViewOfFile(view));
    SetLastError(kSentinel);
    // The first unmap ended this view, so its address is no longer valid to unmap, although the
    // mapping itself lives on through `other` and `reopened`.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_ADDRESS), GetLastError());
    EXPECT_EQ(1, *other);
    EXPECT_TRUE(UnmapViewOfFile(other));
    // The last view and the last handle must both be gone before the name is created again; with
    // either left, `fresh` would open the old mapping and read 1.
    CloseHandle(reopened);
    // Everything gone: a new mapping of that name starts from zero.
    HANDLE fresh = NewMapping(L"AC97_DEVS");
    LONG* zero = static_cast<LONG*>(MapViewOfFile(fresh, FILE_MAP_ALL_ACCESS, 0, 0, 4));
    EXPECT_EQ(0, *zero);
    UnmapViewOfFile(zero);
    CloseHandle(fresh);
    CloseHandle(event);
}

TEST_F(PlatformSyncMappings, ViewsCountAsMappings) {
    size_t before = host::OpenMappingCount();
    // 0x20000 bytes leave room for a second view at offset 0x10000, a multiple of the 64 KiB
    // granularity that view offsets must keep to.
    HANDLE mapping = NewMapping(nullptr, 0x20000);
    void* low = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    void* high = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0x10000, 0x10000);
    // One handle and two views raise the count by two. The starting count is subtracted so that
    // mappings already open do not matter.
    EXPECT_EQ(before + 2, host::OpenMappingCount());
    // `low` covers the whole mapping and `high` starts 0x10000 bytes in, so byte 0x10000 of one is
    // byte 0 of the other.
    static_cast<char*>(low)[0x10000] = 'x';
    EXPECT_EQ('x', static_cast<char*>(high)[0]);
    UnmapViewOfFile(low);
    UnmapViewOfFile(high);
    CloseHandle(mapping);
}

TEST_F(PlatformSyncMappings, InterlockedConformance) {
    // The cases share this variable and run in order, each starting from what the one before left:
    // 5, 6, 5, 9, 5, 1, 1, then INT_MIN. Inserting or moving a case changes the expected numbers
    // of those after it.
    LONG value = 5;
    struct Case {
        const char* what;
        std::function<LONG()> call;
        LONG result;
        LONG after;
    } cases[] = {
        {"increment returns the new value", [&] { return InterlockedIncrement(&value); }, 6, 6},
        {"decrement returns the new value", [&] { return InterlockedDecrement(&value); }, 5, 5},
        {"exchange returns the old value", [&] { return InterlockedExchange(&value, 9); }, 5, 9},
        {"exchange-add returns the old value", [&] { return InterlockedExchangeAdd(&value, -4); }, 9, 5},
        {"compare-exchange, match", [&] { return InterlockedCompareExchange(&value, 1, 5); }, 5, 1},
        {"compare-exchange, no match", [&] { return InterlockedCompareExchange(&value, 7, 5); }, 1, 1},
        {"increment wraps at 2^31", [&] {
             // Setting the largest LONG first makes the single increment step over the top, from
             // 2147483647 to -2147483648.
             value = INT_MAX;
             return InterlockedIncrement(&value);
         }, INT_MIN, INT_MIN},
    };
    for (const Case& c : cases) {
        // The call must come before the check of `value` below, since it is what changes it.
        EXPECT_EQ(c.result, c.call()) << c.what;
        EXPECT_EQ(c.after, value) << c.what;
    }
}

TEST_F(PlatformSyncMappings, InterlockedIncrementsFromThreadsAddUp) {
    HANDLE mapping = NewMapping(nullptr);
    LONG* counter = static_cast<LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 4));
    constexpr int kThreads = 4, kEach = 20000;
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.push_back(std::make_unique<Thread>([&] {
            // Were the read, add and write not one atomic step, two threads could both store the
            // same new value and the total would fall short of 4 * 20000 = 80000.
            for (int n = 0; n < kEach; ++n) InterlockedIncrement(counter);
            return 0u;
        }));
    // The threads use `counter` by reference, so all of them must end before the total is read and
    // the view unmapped.
    for (auto& thread : threads) thread->Join();
    EXPECT_EQ(kThreads * kEach, *counter);
    UnmapViewOfFile(counter);
    CloseHandle(mapping);
}

}  // namespace
