// What one module of the process holds: every resource counts for the
// module whose code asked for it, so a library's share is seen apart from
// the program's that loaded it.
#include <gtest/gtest.h>

#include "host.h"

namespace {

TEST(PlatformServicesHeldResources, CountedForTheLibraryThatTookThem) {
    host::RegSetDword(L"Holder", L"Value", 1);
    HANDLE own = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // the test's, not the library's
    HMODULE library = LoadLibraryW(L"svc_holder.dll");
    ASSERT_NE(library, nullptr);
    auto take = reinterpret_cast<BOOL (*)()>(GetProcAddressW(library, L"HolderTake"));
    auto give = reinterpret_cast<void (*)()>(GetProcAddressW(library, L"HolderGive"));
    ASSERT_TRUE(take && give);
    ASSERT_TRUE(take());

    host::HeldResources expected;
    expected.events = 2;  // its event and the thread's stop event
    expected.fileMappings = 1;
    expected.threadHandles = 1;
    expected.liveThreads = 1;
    expected.registryKeys = 1;
    expected.views = 1;
    expected.memoryMappings = 1;
    expected.memoryBytes = 8192;
    expected.criticalSections = 1;
    const host::HeldResources held = host::ResourcesHeldBy("svc_holder.dll");
    EXPECT_EQ(held, expected) << held.ToString();
    EXPECT_EQ(held.ToString(),
              "2 event handles, 1 file-mapping handles, 1 thread handles, 1 live threads, "
              "1 registry keys, 1 views, 1 memory mappings, 8192 bytes mapped, 1 critical sections");

    give();
    EXPECT_EQ(host::ResourcesHeldBy("svc_holder.dll"), host::HeldResources());
    EXPECT_EQ(host::ResourcesHeldBy("svc_holder.dll").ToString(), "nothing");
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_EQ(host::ResourcesHeldBy("no-such.dll"), host::HeldResources());
    CloseHandle(own);
    host::RegDeleteKey(L"Holder");
}

}  // namespace
