// The loader: real dynamic loading of a file of that name, load counts, the
// entry point called only by the loader, exports by wide name.
//
// Known differences from the target, stated here on purpose:
// - file names are case-sensitive (the host's file system);
// - no thread attach or detach calls are ever made;
// - a file dlopen cannot load is ERROR_MOD_NOT_FOUND, as a missing one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "host.h"

namespace {

constexpr DWORD kSentinel = 0xDEADBEEFu;

class PlatformServicesLoader : public ::testing::Test {
protected:
    void SetUp() override {
        host::ClearFaults();
        host::ClearDebugOutput();
    }
    void TearDown() override { host::ClearFaults(); }
};

TEST_F(PlatformServicesLoader, LoadCountsAndEntryPointCalls) {
    SetLastError(kSentinel);
    HMODULE first = LoadLibraryW(L"svc_recorder.dll");
    ASSERT_NE(first, nullptr) << "from " << host::LibraryDirectory();
    EXPECT_EQ(GetLastError(), kSentinel);
    EXPECT_EQ(host::DebugOutputUtf8(), "recorder attach 1\r\n");  // DisableThreadLibraryCalls: TRUE
    HMODULE second = LoadLibraryW(L"svc_recorder.dll");
    EXPECT_EQ(second, first);
    EXPECT_EQ(host::LibraryLoadCount(L"svc_recorder.dll"), 2u);
    EXPECT_EQ(host::DebugOutputUtf8(), "recorder attach 1\r\n");  // attach only once

    auto call = reinterpret_cast<LONG (*)()>(GetProcAddressW(first, L"RecorderCall"));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(), 1);
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(host::DebugOutputUtf8(), "recorder attach 1\r\n");
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(host::DebugOutputUtf8(), "recorder attach 1\r\nrecorder reason 0\r\n");  // detach
    EXPECT_EQ(host::LibraryLoadCount(L"svc_recorder.dll"), 0u);
    SetLastError(kSentinel);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HMODULE again = LoadLibraryW(L"svc_recorder.dll");  // really unloaded: fresh state
    call = reinterpret_cast<LONG (*)()>(GetProcAddressW(again, L"RecorderCall"));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(), 1);
    EXPECT_TRUE(FreeLibrary(again));
}

TEST_F(PlatformServicesLoader, LoadConformance) {
    struct Row { const wchar_t* name; DWORD error; };
    const Row rows[] = {
        {L"svc_missing.dll", ERROR_MOD_NOT_FOUND},
        {L"SVC_RECORDER.DLL", ERROR_MOD_NOT_FOUND},  // host: case-sensitive names
        {L"svc_refusing.dll", ERROR_DLL_INIT_FAILED},
        {L"", ERROR_INVALID_PARAMETER},
        {nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SetLastError(kSentinel);
        EXPECT_EQ(LoadLibraryW(row.name), nullptr) << (row.name ? row.name : L"(null)");
        EXPECT_EQ(GetLastError(), row.error);
    }
    // The refused attach was the only call: unloaded without a detach.
    EXPECT_EQ(host::DebugOutputUtf8(), "refusing reason 1\r\n");
    EXPECT_EQ(host::LibraryLoadCount(L"svc_refusing.dll"), 0u);
}

TEST_F(PlatformServicesLoader, GetProcAddressConformance) {
    HMODULE module = LoadLibraryW(L"svc_noentry.dll");  // no entry point: loads anyway
    ASSERT_NE(module, nullptr);
    auto answer = reinterpret_cast<LONG (*)()>(GetProcAddressW(module, L"NoEntryAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    struct Row { HMODULE module; LPCWSTR name; DWORD error; };
    int local = 0;
    const Row rows[] = {
        {module, L"Missing", ERROR_PROC_NOT_FOUND},
        {module, L"noentryanswer", ERROR_PROC_NOT_FOUND},  // export names are exact
        {module, nullptr, ERROR_PROC_NOT_FOUND},
        {module, reinterpret_cast<LPCWSTR>(uintptr_t{3}), ERROR_PROC_NOT_FOUND},  // no ordinals
        {reinterpret_cast<HMODULE>(&local), L"NoEntryAnswer", ERROR_INVALID_HANDLE},
    };
    for (const Row& row : rows) {
        SetLastError(kSentinel);
        EXPECT_EQ(GetProcAddressW(row.module, row.name), nullptr);
        EXPECT_EQ(GetLastError(), row.error);
    }
    SetLastError(kSentinel);
    EXPECT_FALSE(DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(&local)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(DisableThreadLibraryCalls(module));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(PlatformServicesLoader, DirectoryAbsolutePathsAndBadFiles) {
    std::string original = host::LibraryDirectory();
    char temp[] = "/tmp/platform-services-loader-XXXXXX";
    ASSERT_NE(mkdtemp(temp), nullptr);
    std::string dir = temp;
    std::ofstream(dir + "/svc_bad.dll") << "not a library";

    host::SetLibraryDirectory(dir);
    EXPECT_EQ(host::LibraryDirectory(), dir);
    SetLastError(kSentinel);
    EXPECT_EQ(LoadLibraryW(L"svc_recorder.dll"), nullptr);  // not in this directory
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(kSentinel);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LoadLibraryW(L"svc_bad.dll"), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("LoadLibraryW: "), std::string::npos);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    std::wstring absolute = host::FromUtf8(original + "/svc_noentry.dll");
    HMODULE module = LoadLibraryW(absolute.c_str());  // taken as it is
    EXPECT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    host::SetLibraryDirectory(original);
    unlink((dir + "/svc_bad.dll").c_str());
    rmdir(temp);
}

TEST_F(PlatformServicesLoader, InjectedFault) {
    host::FailNthCall(host::Service::LoadLibraryW, 1);
    SetLastError(kSentinel);
    EXPECT_EQ(LoadLibraryW(L"svc_recorder.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(host::DebugOutputUtf8(), "");  // never attached
    HMODULE module = LoadLibraryW(L"svc_recorder.dll");
    EXPECT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
