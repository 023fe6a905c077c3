// Fuzz target: the .reg import (REGEDIT4 text and the registry compiler's
// form, as module builders write them).
// The input is the file's text. Whatever it holds, the import either loads
// values or reports a line and a reason; it never crashes, hangs or leaks.
// The driver's key is then read back the way the driver reads it.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

namespace {

const wchar_t kTouchKey[] = L"HARDWARE\\DEVICEMAP\\TOUCH";
const wchar_t* const kValueNames[] = {L"SamplingInterval", L"TouchButton0", L"MaxCalError", L""};

void ReadBack() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTouchKey, 0, 0, &key) != ERROR_SUCCESS) return;
    for (const wchar_t* name : kValueNames) {
        BYTE buffer[64];
        DWORD type = 0;
        DWORD size = sizeof(buffer);
        RegQueryValueExW(key, name, nullptr, &type, buffer, &size);
    }
    RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBeginInput();
    FuzzImportRegistry(data, size);
    ReadBack();
    FuzzEndInput();
    return 0;
}
