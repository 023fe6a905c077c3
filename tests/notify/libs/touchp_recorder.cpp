// A secondary touch driver for the hand-off tests: reports every call through
// the debug output. Its calibration point count comes from the registry
// (key kKey: "Points", default 5; "CountRefused" nonzero refuses the count
// query), and point n lies at (100 (n + 1) + 1, 100 (n + 1) + 2).
#include "platform.h"
#include "touch_shared.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const wchar_t kKey[] = L"Software\\NotifyTests\\touchp";
TouchCallbackFn storedCallback = nullptr;

DWORD ReadSetting(const wchar_t* name, DWORD fallback) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, 0, &key) != ERROR_SUCCESS) return fallback;
    DWORD value = fallback;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) !=
        ERROR_SUCCESS)
        value = fallback;
    RegCloseKey(key);
    return value;
}

}  // namespace

EXPORT BOOL DllMain(HANDLE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) NKDbgPrintfW(L"touchp attach\r\n");
    return TRUE;
}

EXPORT BOOL TouchPanelEnable(TouchCallbackFn callback) {
    storedCallback = callback;
    NKDbgPrintfW(L"touchp enable\r\n");
    return TRUE;
}

EXPORT BOOL TouchPanelGetDeviceCaps(INT capability, LPVOID record) {
    if (capability == TouchCapsCalibrationPointCount) {
        NKDbgPrintfW(L"touchp count\r\n");
        if (ReadSetting(L"CountRefused", 0) != 0) return FALSE;
        auto* count = static_cast<CalibrationPointCountCaps*>(record);
        count->Flags = 0;
        count->Count = static_cast<INT>(ReadSetting(L"Points", 5));
        return TRUE;
    }
    if (capability == TouchCapsCalibrationPoint) {
        auto* point = static_cast<CalibrationPointCaps*>(record);
        NKDbgPrintfW(L"touchp point %d %dx%d\r\n", point->PointNumber, point->DisplayWidth,
                     point->DisplayHeight);
        point->X = 100 * (point->PointNumber + 1) + 1;
        point->Y = 100 * (point->PointNumber + 1) + 2;
        return TRUE;
    }
    NKDbgPrintfW(L"touchp caps %d\r\n", capability);
    return FALSE;
}

EXPORT BOOL TouchPanelSetCalibration(INT count, INT* screenX, INT* screenY, INT* rawX, INT* rawY) {
    NKDbgPrintfW(L"touchp calibration %d:", count);
    for (INT i = 0; i < count; ++i)
        NKDbgPrintfW(L" (%d,%d)/(%d,%d)", screenX[i], screenY[i], rawX[i], rawY[i]);
    NKDbgPrintfW(L"\r\n");
    return TRUE;
}

// For the tests: the callback this driver was last enabled with.
EXPORT TouchCallbackFn TouchpCallback(void) { return storedCallback; }
