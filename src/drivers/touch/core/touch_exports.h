/*
 * touch_exports.h - the library entry point and the nine exports of TOUCH.dll,
 * the touch driver interface the window manager drives.
 */
#ifndef TOUCH_EXPORTS_H
#define TOUCH_EXPORTS_H

#include "touch_shared.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library entry point: reason DLL_PROCESS_ATTACH / DETACH / THREAD_*. */
BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID reserved);

BOOL TouchPanelEnable(TouchCallbackFn callback);
void TouchPanelDisable(void);
BOOL TouchPanelGetDeviceCaps(INT capability, LPVOID output);
BOOL TouchPanelSetMode(INT mode, LPVOID input);
void TouchPanelPowerHandler(BOOL powerOff);
BOOL TouchPanelReadCalibrationPoint(INT* rawX, INT* rawY);
void TouchPanelReadCalibrationAbort(void);
BOOL TouchPanelSetCalibration(INT count, INT* screenX, INT* screenY, INT* rawX, INT* rawY);
void TouchPanelCalibrateAPoint(INT rawX, INT rawY, INT* calX, INT* calY);

#ifdef __cplusplus
}
#endif

#endif /* TOUCH_EXPORTS_H */
