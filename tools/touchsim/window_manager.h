// window_manager.h - the window manager's side of the touch driver interface:
// loads TOUCH.dll through the host loader, enables it with a callback, runs
// the calibration screen and records every delivered sample.
//
// Pen input: the stylus of the scenario (display pixels) touches the
// simulated resistive panel; the codec's digitiser raises its pen interrupt
// and the driver measures the panel as it would on the module.
#pragma once

#include <string>

#include "report.h"
#include "sim/touch_rig.h"
#include "touch_exports.h"

namespace touchsim {

class WindowManager {
public:
    WindowManager(Report& report, int displayWidth, int displayHeight, sim::TouchRig& rig);
    ~WindowManager();

    bool Load();
    void Unload();
    bool Enable();
    void Disable();
    void Power(bool off);
    // The calibration screen: every point the driver asks for, held for
    // holdMs; then the fit. Returns TouchPanelSetCalibration's result.
    bool Calibrate(int holdMs);

    // Pen input, in display pixels; each returns once the pen is lifted and
    // the driver has had time to take the pen-up sample.
    void Hold(int x, int y, int ms);
    void Drag(int x1, int y1, int x2, int y2, int ms);
    void Wait(int ms);

    bool Loaded() const { return module_ != nullptr; }

private:
    struct Exports {
        decltype(&TouchPanelEnable) enable = nullptr;
        decltype(&TouchPanelDisable) disable = nullptr;
        decltype(&TouchPanelGetDeviceCaps) getDeviceCaps = nullptr;
        decltype(&TouchPanelPowerHandler) powerHandler = nullptr;
        decltype(&TouchPanelReadCalibrationPoint) readCalibrationPoint = nullptr;
        decltype(&TouchPanelSetCalibration) setCalibration = nullptr;
    };

    static BOOL Callback(SampleFlags flags, INT x, INT y);
    static DWORD CalibrationPointThread(LPVOID context);
    void LiftAndSettle();
    void Pause(int ms);
    void CatchUpWithClock();
    int SamplingInterval() const;

    Report& report_;
    int width_;
    int height_;
    sim::TouchRig& rig_;
    // The scenario's own time line in virtual microseconds. Pen actions sleep
    // to absolute points on it, so their schedule does not depend on how far
    // the driver's busy-waits had moved the clock when they were made.
    uint64_t schedule_ = 0;
    HMODULE module_ = nullptr;
    Exports exports_;
    bool enabled_ = false;
};

}  // namespace touchsim
