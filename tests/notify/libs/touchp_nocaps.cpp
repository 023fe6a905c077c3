// A secondary touch driver without "TouchPanelGetDeviceCaps": the hand-off
// must load it and call nothing of it. Every call would show in the debug
// output.
#include "platform.h"
#include "touch_shared.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT BOOL DllMain(HANDLE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) NKDbgPrintfW(L"touchp attach\r\n");
    if (reason == DLL_PROCESS_DETACH) NKDbgPrintfW(L"touchp detach\r\n");
    return TRUE;
}

EXPORT BOOL TouchPanelEnable(TouchCallbackFn) {
    NKDbgPrintfW(L"touchp enable\r\n");
    return TRUE;
}

EXPORT BOOL TouchPanelSetCalibration(INT count, INT*, INT*, INT*, INT*) {
    NKDbgPrintfW(L"touchp calibration %d\r\n", count);
    return TRUE;
}
