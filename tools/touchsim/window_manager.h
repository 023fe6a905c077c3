// window_manager.h - the window manager's side of the touch driver interface:
// loads TOUCH.dll through the host loader, enables it with a callback, runs
// the calibration screen and records every delivered sample.
//
// Pen input: the stylus positions of the scenario (display pixels) become raw
// readings through a panel map and are played to the digitiser behind
// TOUCH.dll, one sample per sampling interval.
#pragma once

#include <random>
#include <string>

#include "report.h"
#include "touch_exports.h"

namespace touchsim {

// Raw reading at each display edge per axis; swap exchanges the axes (a panel
// mounted a quarter turn round); noise adds up to +-noise to each reading.
struct PanelMap {
    int left = 80, right = 960, top = 940, bottom = 90;
    bool swap = false;
    int noise = 0;
};

class WindowManager {
public:
    WindowManager(Report& report, int displayWidth, int displayHeight, const PanelMap& panel,
                  unsigned seed);
    ~WindowManager();

    bool Load();
    void Unload();
    bool Enable();
    void Disable();
    void Power(bool off);
    // The calibration screen: every point the driver asks for, held for
    // holdMs; then the fit. Returns TouchPanelSetCalibration's result.
    bool Calibrate(int holdMs);

    // Pen input, in display pixels; each returns when the digitiser has taken
    // every sample.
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
    void RawAt(int x, int y, int* rawX, int* rawY);
    void PlayStroke(int x1, int y1, int x2, int y2, int samples);
    void WaitUntilTaken();
    int SamplingInterval() const;

    Report& report_;
    int width_;
    int height_;
    PanelMap panel_;
    std::mt19937 random_;
    HMODULE module_ = nullptr;
    Exports exports_;
    bool enabled_ = false;
};

}  // namespace touchsim
