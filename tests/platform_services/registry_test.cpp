// The registry as the driver sees it: RegOpenKeyExW / RegQueryValueExW /
// RegCloseKey with the target's results, over values set from the host side.
//
// Known differences from the target, stated here on purpose:
// - only HKEY_LOCAL_MACHINE exists; access rights are not enforced;
// - strings are stored as the host's WCHAR (4 bytes), so sizes in bytes are
//   twice the target's; a buffer of N WCHAR holds N-1 characters on both;
// - a short buffer gets ERROR_MORE_DATA and no data at all;
// - a key deleted while open reads as empty (ERROR_FILE_NOT_FOUND).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "host.h"

namespace {

const wchar_t* const kTouchKey = L"HARDWARE\\DEVICEMAP\\TOUCH";

class PlatformServicesRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        host::RegClear();
        host::ClearFaults();
        // Handles are counted for the whole process, so a test is measured against the count it
        // started with. TearDown compares the two, and a handle left open fails the test that
        // opened it.
        baseHandles_ = host::OpenHandleCount();
    }
    void TearDown() override {
        EXPECT_EQ(host::OpenHandleCount(), baseHandles_);  // every test closes what it opens
        host::ClearFaults();
    }
    HKEY Open(const wchar_t* path = kTouchKey) {
        HKEY key = nullptr;
        // A failed open is recorded and the null key returned, since a function with a result
        // cannot use a fatal assertion.
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, &key), ERROR_SUCCESS) << path;
        return key;
    }
    size_t baseHandles_ = 0;
};

TEST_F(PlatformServicesRegistry, OpenConformance) {
    host::RegSetDword(kTouchKey, L"SamplingInterval", 10);
    struct Row { const wchar_t* path; LONG expected; };
    // Setting one value created the whole path to it, so each parent can be opened too. TOUCHX
    // shows that a component has to match as a whole: TOUCH as a prefix is not enough.
    const Row rows[] = {
        {L"HARDWARE\\DEVICEMAP\\TOUCH", ERROR_SUCCESS},
        {L"hardware\\devicemap\\touch", ERROR_SUCCESS},  // case-insensitive
        {L"HARDWARE\\DEVICEMAP", ERROR_SUCCESS},         // parents exist
        {L"HARDWARE\\DEVICEMAP\\TOUCH\\", ERROR_SUCCESS}, // empty components ignored
        {L"", ERROR_SUCCESS},                            // the key itself
        {nullptr, ERROR_SUCCESS},
        {L"HARDWARE\\DEVICEMAP\\TOUCHX", ERROR_FILE_NOT_FOUND},
        {L"System\\GWE", ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows) {
        // A made-up handle goes in so that both outcomes show: success must replace it with a real
        // one, and failure must set it to null instead of leaving the caller with a stale handle.
        HKEY key = reinterpret_cast<HKEY>(0x1234);
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, row.path, 0, KEY_READ, &key), row.expected)
            << (row.path ? row.path : L"(null)");
        if (row.expected == ERROR_SUCCESS) {
            EXPECT_NE(key, nullptr);
            EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        } else {
            EXPECT_EQ(key, nullptr);
        }
    }
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTouchKey, 0, 0, nullptr), ERROR_INVALID_PARAMETER);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x99), L"", 0, 0, &key), ERROR_INVALID_HANDLE);
}

TEST_F(PlatformServicesRegistry, OpenBelowAnOpenKeyAndCountHandles) {
    host::RegSetDword(kTouchKey, L"IntGPIO", 5);
    size_t before = host::OpenHandleCount();
    HKEY parent = Open(L"HARDWARE");
    HKEY child = nullptr;
    // The path is relative to the open parent, so HARDWARE is not repeated, and the child has a
    // handle of its own: two more are open than before, and each needs its own close.
    EXPECT_EQ(RegOpenKeyExW(parent, L"DeviceMap\\Touch", 0, 0, &child), ERROR_SUCCESS);
    EXPECT_EQ(host::OpenHandleCount(), before + 2);
    DWORD value = 0, size = sizeof(value);
    EXPECT_EQ(RegQueryValueExW(child, L"intgpio", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);  // a closed handle stays invalid
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x77)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // predefined: nothing to close
    EXPECT_EQ(host::OpenHandleCount(), before);
}

TEST_F(PlatformServicesRegistry, QueryConformance) {
    host::RegSetDword(kTouchKey, L"Samples", 7);
    host::RegSetString(kTouchKey, L"TouchButton0", L"1,2,3,4,5");
    host::RegSetString(kTouchKey, L"", L"default");
    HKEY key = Open();

    struct Row {
        const wchar_t* name;
        DWORD bufferBytes;      // 0xFFFFFFFF: no data buffer
        LONG expected;
        DWORD expectedType;
        DWORD expectedSize;
    };
    // Marks a row that passes no data pointer. The call then reports type and size and returns
    // success, which is how a caller learns how much room it needs.
    const DWORD kNoBuffer = 0xFFFFFFFFu;
    // Nine characters and the terminator. The stored size includes the terminator, so a buffer one
    // byte smaller is already too short.
    const DWORD kString = 10 * sizeof(WCHAR);  // "1,2,3,4,5" and its terminator
    const Row rows[] = {
        {L"Samples", 4, ERROR_SUCCESS, REG_DWORD, 4},
        {L"SAMPLES", 8, ERROR_SUCCESS, REG_DWORD, 4},          // size out is the value's
        {L"Samples", 3, ERROR_MORE_DATA, REG_DWORD, 4},
        {L"Samples", kNoBuffer, ERROR_SUCCESS, REG_DWORD, 4},  // size query
        {L"TouchButton0", kString, ERROR_SUCCESS, REG_SZ, kString},
        {L"TouchButton0", kString - 1, ERROR_MORE_DATA, REG_SZ, kString},
        {L"TouchButton0", 255 * sizeof(WCHAR), ERROR_SUCCESS, REG_SZ, kString},
        {nullptr, 64 * sizeof(WCHAR), ERROR_SUCCESS, REG_SZ, 8 * sizeof(WCHAR)},  // default value
        {L"", 64 * sizeof(WCHAR), ERROR_SUCCESS, REG_SZ, 8 * sizeof(WCHAR)},
        {L"Missing", 4, ERROR_FILE_NOT_FOUND, 0xEEEE, 0xDDDD},
    };
    for (const Row& row : rows) {
        // Large enough for the biggest row, 255 WCHAR or 1020 bytes at 4 bytes each. The fill of
        // 0xAB makes any byte written by a refused query visible.
        std::vector<BYTE> buffer(1024, 0xAB);
        // Type and size start as values that no row expects from a successful query. The row for
        // the missing name expects both back unchanged, so not found must leave the outputs alone,
        // while a short buffer still reports the real type and the size needed.
        DWORD type = 0xEEEE;
        DWORD size = row.bufferBytes == kNoBuffer ? 0xDDDD : row.bufferBytes;
        if (row.expected == ERROR_FILE_NOT_FOUND) size = 0xDDDD;
        BYTE* data = row.bufferBytes == kNoBuffer ? nullptr : buffer.data();
        if (row.expected == ERROR_FILE_NOT_FOUND) data = buffer.data();
        EXPECT_EQ(RegQueryValueExW(key, row.name, nullptr, &type, data, &size), row.expected)
            << (row.name ? row.name : L"(null)") << " " << row.bufferBytes;
        EXPECT_EQ(type, row.expectedType);
        EXPECT_EQ(size, row.expectedSize);
        if (row.expected == ERROR_MORE_DATA) {
            EXPECT_EQ(buffer[0], 0xAB);  // nothing written
        }
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(PlatformServicesRegistry, DriverBufferOfNCharactersHoldsNMinusOne) {
    // With the terminator 254 characters take 255 WCHAR and fill the buffer exactly; 255
    // characters take 256 and miss by one.
    host::RegSetString(kTouchKey, L"Fits", std::wstring(254, L'x'));
    host::RegSetString(kTouchKey, L"TooLong", std::wstring(255, L'x'));
    HKEY key = Open();
    WCHAR buffer[255];  // the driver's 510 target bytes
    DWORD size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueExW(key, L"Fits", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wcslen(buffer), 254u);
    // The size is both input and output: the call before has replaced the buffer's size with the
    // value's, so it is set again before each query.
    size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueExW(key, L"TooLong", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 256 * sizeof(WCHAR));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(PlatformServicesRegistry, QueryArgumentErrors) {
    host::RegSetDword(kTouchKey, L"Samples", 7);
    HKEY key = Open();
    DWORD value = 0, size = 4, reserved = 0;
    BYTE* data = reinterpret_cast<BYTE*>(&value);
    // The third parameter is reserved and must be null. A data pointer without a size is refused
    // too, because the call could not know how much it may write; with both null the query only
    // asks whether the value exists.
    EXPECT_EQ(RegQueryValueExW(key, L"Samples", &reserved, nullptr, data, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, L"Samples", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, L"Samples", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(0x55), L"Samples", nullptr, nullptr, data, &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(PlatformServicesRegistry, HostSideTypesAndDeletion) {
    host::RegSetBinary(kTouchKey, L"Bin", {1, 2, 3});
    // Stored as ab, 0, c, 0, 0: six characters for two strings, the last 0 being the empty string
    // that ends the list.
    host::RegSetMultiString(kTouchKey, L"Multi", {L"ab", L"c"});
    host::RegSetRaw(kTouchKey, L"Odd", REG_DWORD, {9, 9});  // a number of the wrong size
    HKEY key = Open();
    BYTE buffer[64];
    DWORD type = 0, size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueExW(key, L"Bin", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 3u);
    size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueExW(key, L"Multi", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(size, 6 * sizeof(WCHAR));  // each string terminated, then an empty one
    EXPECT_EQ(std::wmemcmp(reinterpret_cast<WCHAR*>(buffer), L"ab\0c\0", 6), 0);
    size = sizeof(buffer);
    // RegSetRaw stores type and bytes as given, with no check that they fit together. A reader
    // sees REG_DWORD with a size of 2, so code that expects a number has to check the size as well
    // as the type.
    EXPECT_EQ(RegQueryValueExW(key, L"Odd", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);

    EXPECT_TRUE(host::RegDeleteValue(kTouchKey, L"BIN"));
    // The line above removed the same value under another spelling, so there is nothing left to
    // delete and the result is false.
    EXPECT_FALSE(host::RegDeleteValue(kTouchKey, L"Bin"));
    size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueExW(key, L"Bin", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);

    // key is still open on a subkey of what is deleted here. The handle itself stays valid:
    // queries through it find nothing, yet it has to be closed like any other, and closing it
    // succeeds. The parent HARDWARE is not touched.
    EXPECT_TRUE(host::RegDeleteKey(L"HARDWARE\\DEVICEMAP"));  // with its subkeys
    size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueExW(key, L"Multi", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTouchKey, 0, 0, &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE", 0, 0, &gone), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(gone), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_FALSE(host::RegDeleteKey(L"HARDWARE\\DEVICEMAP"));
}

TEST_F(PlatformServicesRegistry, InjectedOpenFailure) {
    host::RegSetDword(kTouchKey, L"Samples", 7);
    // The count starts from this point of the test, so the first and third opens pass and only the
    // second fails. The injected error is the ordinary not found, and the output handle is set to
    // null just as for a key that does not exist.
    host::FailNthCall(host::Service::RegOpenKeyExW, 2);
    HKEY first = nullptr, second = reinterpret_cast<HKEY>(0x1), third = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTouchKey, 0, 0, &first), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTouchKey, 0, 0, &second), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTouchKey, 0, 0, &third), ERROR_SUCCESS);
    EXPECT_EQ(host::CallCount(host::Service::RegOpenKeyExW), 3u);
    EXPECT_EQ(RegCloseKey(first), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(third), ERROR_SUCCESS);
}

// The host side reads without a handle and outside fault injection: the
// simulator's own reads never use up a fault meant for the driver.
TEST_F(PlatformServicesRegistry, HostSideReadIsNoCallOfTheDriversServices) {
    host::RegSetDword(kTouchKey, L"Samples", 7);
    // With each open set to fail, a host read that went through RegOpenKeyExW could not succeed.
    // The call count of 0 at the end confirms that no such call was made, not even for the lookups
    // that find nothing.
    host::FailEveryCall(host::Service::RegOpenKeyExW);
    DWORD type = REG_NONE;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(host::RegGetRaw(L"hardware\\devicemap\\touch\\", L"SAMPLES", &type, &bytes));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    // The number is stored low byte first, so 7 is 7, 0, 0, 0.
    EXPECT_EQ((std::vector<uint8_t>{7, 0, 0, 0}), bytes);
    EXPECT_FALSE(host::RegGetRaw(kTouchKey, L"Missing", &type, &bytes));
    // Both outputs may be null when the caller only wants to know whether the value is there.
    EXPECT_FALSE(host::RegGetRaw(L"HARDWARE\\NONE", L"Samples", nullptr, nullptr));
    EXPECT_EQ(0u, host::CallCount(host::Service::RegOpenKeyExW));
}

TEST_F(PlatformServicesRegistry, ConcurrentReadersAndWriters) {
    // Set before any thread starts, so a reader that runs ahead of the writer still finds the key
    // and the value.
    host::RegSetDword(kTouchKey, L"Counter", 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i) {
                // Thread 0 only writes, from 0 up to 299; the other three open, read and close
                // each time round. Which number a reader gets depends on timing, so only its range
                // is checked.
                if (t == 0) {
                    host::RegSetDword(kTouchKey, L"Counter", static_cast<uint32_t>(i));
                    continue;
                }
                HKEY key = nullptr;
                // In a thread a fatal assertion returns from the lambda only: this reader stops,
                // the others go on, and the failure still counts against the test.
                ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTouchKey, 0, 0, &key), ERROR_SUCCESS);
                DWORD value = 0, size = sizeof(value);
                EXPECT_EQ(RegQueryValueExW(key, L"Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                           &size), ERROR_SUCCESS);
                EXPECT_LT(value, 300u);
                EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
            }
        });
    for (std::thread& thread : threads) thread.join();
}

}  // namespace
