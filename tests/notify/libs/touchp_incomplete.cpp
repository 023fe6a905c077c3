// A secondary touch driver that lacks one of the three functions the
// hand-off looks up (built once per missing function: TOUCHP_WITHOUT_ENABLE,
// TOUCHP_WITHOUT_CALIBRATION, TOUCHP_WITHOUT_CAPS). The hand-off must load it
// and call nothing of it. Every call would show in the debug output.
#include "platform.h"
#include "touch_shared.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT BOOL DllMain(HANDLE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) NKDbgPrintfW(L"touchp attach\r\n");
    if (reason == DLL_PROCESS_DETACH) NKDbgPrintfW(L"touchp detach\r\n");
    return TRUE;
}

#ifndef TOUCHP_WITHOUT_ENABLE
EXPORT BOOL TouchPanelEnable(TouchCallbackFn) {
    NKDbgPrintfW(L"touchp enable\r\n");
    return TRUE;
}
#endif

#ifndef TOUCHP_WITHOUT_CALIBRATION
EXPORT BOOL TouchPanelSetCalibration(INT count, INT*, INT*, INT*, INT*) {
    NKDbgPrintfW(L"touchp calibration %d\r\n", count);
    return TRUE;
}
#endif

#ifndef TOUCHP_WITHOUT_CAPS
EXPORT BOOL TouchPanelGetDeviceCaps(INT capability, LPVOID) {
    NKDbgPrintfW(L"touchp caps %d\r\n", capability);
    return TRUE;
}
#endif
