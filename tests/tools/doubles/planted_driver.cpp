// planted_driver.cpp - a stand-in TOUCH.dll with one fault planted, for the
// soak's tests: each makes one of the invariants the driver's life is held
// to fire through the real window manager and checker. The fault is chosen
// by the environment variable TOUCH_PLANT when the library loads:
//
//   crash-at-enable   TouchPanelEnable dies (the run crashes)
//   spin-at-enable    TouchPanelEnable never returns, sleeping on (runaway)
//   slow-caps         TouchPanelGetDeviceCaps takes a second (export-returns)
//   stranded-reader   TouchPanelReadCalibrationPoint waits for an event that
//                     nothing sets, whatever disabling does (caller-released)
//   leak-at-enable    each enabling creates an event no disabling closes
//                     (resources)
//   leak-at-attach    the load creates an event the unload does not close
//                     (resources)
//
// Anything else (or nothing) is a driver that delivers nothing and holds
// nothing, which no invariant minds.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "touch_exports.h"

namespace {

enum class Plant { None, CrashAtEnable, SpinAtEnable, SlowCaps, StrandedReader, LeakAtEnable, LeakAtAttach };

Plant gPlant = Plant::None;
HANDLE gNeverSet = nullptr;  // the stranded reader's wait, set only at unload
bool gUnloading = false;

Plant PlantFromEnvironment() {
    const char* text = std::getenv("TOUCH_PLANT");
    if (text == nullptr) return Plant::None;
    const struct {
        const char* name;
        Plant plant;
    } plants[] = {{"crash-at-enable", Plant::CrashAtEnable},
                  {"spin-at-enable", Plant::SpinAtEnable},
                  {"slow-caps", Plant::SlowCaps},
                  {"stranded-reader", Plant::StrandedReader},
                  {"leak-at-enable", Plant::LeakAtEnable},
                  {"leak-at-attach", Plant::LeakAtAttach}};
    for (const auto& p : plants)
        if (std::strcmp(text, p.name) == 0) return p.plant;
    return Plant::None;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HANDLE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        gPlant = PlantFromEnvironment();
        gNeverSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (gPlant == Plant::LeakAtAttach) CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (reason == DLL_PROCESS_DETACH) {
        gUnloading = true;
        SetEvent(gNeverSet);  // the stranded reader leaves before the code goes
        Sleep(10);
        CloseHandle(gNeverSet);
    }
    return TRUE;
}

BOOL TouchPanelEnable(TouchCallbackFn) {
    if (gPlant == Plant::CrashAtEnable) std::raise(SIGSEGV);
    if (gPlant == Plant::SpinAtEnable)
        for (;;) Sleep(100);
    if (gPlant == Plant::LeakAtEnable) CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return TRUE;
}

void TouchPanelDisable(void) {}

BOOL TouchPanelGetDeviceCaps(INT capability, LPVOID output) {
    if (gPlant == Plant::SlowCaps) Sleep(1000);
    if (output == nullptr) return FALSE;
    if (capability == 1) {  // the calibration point count: none
        INT* count = static_cast<INT*>(output);
        count[0] = 0;
        count[1] = 0;
    }
    return capability >= 0 && capability <= 2;
}

BOOL TouchPanelSetMode(INT, LPVOID) { return TRUE; }

void TouchPanelPowerHandler(BOOL) {}

BOOL TouchPanelReadCalibrationPoint(INT* rawX, INT* rawY) {
    if (gPlant == Plant::StrandedReader && !gUnloading) WaitForSingleObject(gNeverSet, INFINITE);
    if (rawX) *rawX = 0;
    if (rawY) *rawY = 0;
    return FALSE;
}

void TouchPanelReadCalibrationAbort(void) {}

BOOL TouchPanelSetCalibration(INT, INT*, INT*, INT*, INT*) { return TRUE; }

void TouchPanelCalibrateAPoint(INT rawX, INT rawY, INT* calX, INT* calY) {
    if (calX) *calX = rawX;
    if (calY) *calY = rawY;
}

}  // extern "C"
