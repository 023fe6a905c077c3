// Shared helpers of the platform_sync tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host.h"

namespace sync_test {

// Written to the last error before each call, so a call that leaves it alone shows.
constexpr DWORD kSentinel = 0xDEADBEEFu;

// One row of a conformance table: a call, its result and the last error after it.
struct Row {
    const char* what;
    std::function<uintptr_t()> call;
    uintptr_t result;
    DWORD lastError;  // kSentinel: the call leaves the last error alone
};

inline void RunTable(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SetLastError(kSentinel);
        uintptr_t result = row.call();
        DWORD error = GetLastError();
        EXPECT_EQ(row.result, result) << row.what;
        EXPECT_EQ(row.lastError, error) << row.what;
    }
}

inline uintptr_t U(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// Checks that a test gives back every handle and view it opened.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::ClearFaults();
        handles_ = host::OpenHandleCount();
        mappings_ = host::OpenMappingCount();
    }
    void TearDown() override {
        EXPECT_EQ(handles_, host::OpenHandleCount()) << "handles leaked";
        EXPECT_EQ(mappings_, host::OpenMappingCount()) << "views leaked";
        host::ClearFaults();
    }

private:
    size_t handles_ = 0;
    size_t mappings_ = 0;
};

// A thread running a std::function (CreateThread takes a plain routine).
inline DWORD RunFunction(LPVOID parameter) {
    auto* body = static_cast<std::function<DWORD()>*>(parameter);
    DWORD code = (*body)();
    return code;
}

class Thread {
public:
    explicit Thread(std::function<DWORD()> body) : body_(std::move(body)) {
        handle_ = CreateThread(nullptr, 0, RunFunction, &body_, 0, nullptr);
    }
    ~Thread() {
        if (handle_) CloseHandle(handle_);
    }
    HANDLE handle() const { return handle_; }
    DWORD Join() {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handle_, INFINITE));
        DWORD code = 0;
        GetExitCodeThread(handle_, &code);
        return code;
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

private:
    std::function<DWORD()> body_;
    HANDLE handle_ = nullptr;
};

}  // namespace sync_test
