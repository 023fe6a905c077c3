// window_manager.cpp - the window manager's role over TOUCH.dll.
#include "window_manager.h"

#include <algorithm>

#include "host.h"

namespace touchsim {
namespace {

WindowManager* gActive = nullptr;  // the callback has no context argument
Report* gReport = nullptr;

const wchar_t kDriverFile[] = L"TOUCH.dll";
const wchar_t kTouchKey[] = L"HARDWARE\\DEVICEMAP\\TOUCH";
const DWORD kDefaultSamplingInterval = 100;

// Capability records of the touch driver interface.
const INT kCapabilityCalibrationCount = 1;
const INT kCapabilityCalibrationPoint = 2;
struct CalibrationCount {
    INT flags;
    INT count;
};
struct CalibrationPoint {
    INT number, width, height, x, y;
};

// A capture requested on its own thread, as the calibration screen does.
struct CaptureRequest {
    decltype(&TouchPanelReadCalibrationPoint) read;
    INT x = 0, y = 0;
    BOOL result = FALSE;
};

template <typename F>
bool Lookup(HMODULE module, const wchar_t* name, F* function) {
    // Through the generic function type: exports have signatures of their own.
    *function = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddressW(module, name)));
    return *function != nullptr;
}

}  // namespace

WindowManager::WindowManager(Report& report, int displayWidth, int displayHeight,
                             sim::TouchRig& rig)
    : report_(report), width_(displayWidth), height_(displayHeight), rig_(rig) {
    gActive = this;
    gReport = &report;
}

WindowManager::~WindowManager() {
    Unload();
    gActive = nullptr;
    gReport = nullptr;
}

BOOL WindowManager::Callback(SampleFlags flags, INT x, INT y) {
    Event event;
    event.kind = EventKind::Sample;
    event.timeMicroseconds = host::NowMicroseconds();
    event.sequence = host::NextSequence();
    event.flags = flags;
    event.x = x;
    event.y = y;
    if (gReport) gReport->Add(event);
    return TRUE;
}

int WindowManager::SamplingInterval() const {
    DWORD interval = kDefaultSamplingInterval;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTouchKey, 0, 0, &key) == ERROR_SUCCESS) {
        DWORD size = sizeof interval;
        if (RegQueryValueExW(key, L"SamplingInterval", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&interval), &size) != ERROR_SUCCESS)
            interval = kDefaultSamplingInterval;
        RegCloseKey(key);
    }
    return static_cast<int>(std::max<DWORD>(interval, 1));
}

bool WindowManager::Load() {
    if (module_) return true;
    module_ = LoadLibraryW(kDriverFile);
    if (!module_) {
        report_.Note("LoadLibraryW(TOUCH.dll) failed, error " + std::to_string(GetLastError()));
        return false;
    }
    const bool found =
        Lookup(module_, L"TouchPanelEnable", &exports_.enable) &&
        Lookup(module_, L"TouchPanelDisable", &exports_.disable) &&
        Lookup(module_, L"TouchPanelGetDeviceCaps", &exports_.getDeviceCaps) &&
        Lookup(module_, L"TouchPanelPowerHandler", &exports_.powerHandler) &&
        Lookup(module_, L"TouchPanelReadCalibrationPoint", &exports_.readCalibrationPoint) &&
        Lookup(module_, L"TouchPanelSetCalibration", &exports_.setCalibration);
    report_.Note(std::string("TOUCH.dll loaded") + (found ? "" : ", but an export is missing"));
    if (!found) Unload();
    return found;
}

void WindowManager::Unload() {
    if (!module_) return;
    if (enabled_) Disable();
    FreeLibrary(module_);
    module_ = nullptr;
    exports_ = Exports();
    report_.Note("TOUCH.dll unloaded");
}

// After a driver call that may have waited: the time line resumes from now,
// half a millisecond on. The driver starts its own time-outs from this moment
// too; a pen action falling on the very instant of a time-out would race the
// sample thread.
void WindowManager::CatchUpWithClock() {
    const uint64_t kOutOfStep = 500;
    schedule_ = std::max(schedule_, host::NowMicroseconds()) + kOutOfStep;
}

void WindowManager::Pause(int ms) {
    schedule_ += static_cast<uint64_t>(std::max(ms, 0)) * 1000u;
    host::SleepUntil(schedule_);
}

bool WindowManager::Enable() {
    if (!Load()) return false;
    enabled_ = exports_.enable(&WindowManager::Callback) != FALSE;
    CatchUpWithClock();
    report_.SetCalibrated(false);  // enabling resets the calibration to pass-through
    report_.Note(std::string("TouchPanelEnable: ") + (enabled_ ? "1" : "0"));
    return enabled_;
}

void WindowManager::Disable() {
    if (!module_) return;
    exports_.disable();
    enabled_ = false;
    CatchUpWithClock();
    report_.Note("TouchPanelDisable");
}

void WindowManager::Power(bool off) {
    if (!module_) return;
    exports_.powerHandler(off ? TRUE : FALSE);
    CatchUpWithClock();
    report_.Note(std::string("TouchPanelPowerHandler(") + (off ? "off" : "on") + ")");
}

DWORD WindowManager::CalibrationPointThread(LPVOID context) {
    auto* request = static_cast<CaptureRequest*>(context);
    request->result = request->read(&request->x, &request->y);
    return 0;
}

bool WindowManager::Calibrate(int holdMs) {
    if (!enabled_) {
        report_.Note("calibrate: the driver is not enabled");
        return false;
    }
    CalibrationCount count = {0, 0};
    exports_.getDeviceCaps(kCapabilityCalibrationCount, &count);
    std::vector<INT> screenX, screenY, rawX, rawY;
    for (INT n = 0; n < count.count; ++n) {
        CalibrationPoint point = {n, width_, height_, 0, 0};
        if (!exports_.getDeviceCaps(kCapabilityCalibrationPoint, &point)) break;
        report_.AddTarget(point.x, point.y);
        CaptureRequest request;
        request.read = exports_.readCalibrationPoint;
        HANDLE thread = CreateThread(nullptr, 0, &CalibrationPointThread, &request, 0, nullptr);
        if (!thread) break;
        // Let the capture request reach its wait before the pen goes down.
        Pause(SamplingInterval());
        Hold(point.x, point.y, holdMs);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        report_.Note("calibration point " + std::to_string(n) + " at (" +
                     std::to_string(point.x) + ", " + std::to_string(point.y) + "): raw (" +
                     std::to_string(request.x) + ", " + std::to_string(request.y) + "), " +
                     (request.result ? "captured" : "not captured"));
        if (!request.result) return false;
        screenX.push_back(point.x);
        screenY.push_back(point.y);
        rawX.push_back(request.x);
        rawY.push_back(request.y);
    }
    const BOOL fitted = exports_.setCalibration(static_cast<INT>(screenX.size()), screenX.data(),
                                                screenY.data(), rawX.data(), rawY.data());
    report_.Note(std::string("TouchPanelSetCalibration: ") + (fitted ? "1" : "0"));
    report_.SetCalibrated(true);  // a failed check still leaves the new fit in force
    return fitted != FALSE;
}

// Lifts the stylus and waits two sampling intervals: the driver's next
// time-out finds the pen up and delivers the pen-up sample.
void WindowManager::LiftAndSettle() {
    rig_.Lift();
    Pause(2 * SamplingInterval());
}

void WindowManager::Hold(int x, int y, int ms) {
    rig_.Touch(x, y);
    Pause(std::max(ms, 1));
    LiftAndSettle();
}

// Moves the stylus in steps of a quarter sampling interval, so every sample
// of the stroke sees a new position.
void WindowManager::Drag(int x1, int y1, int x2, int y2, int ms) {
    const int step = std::max(1, SamplingInterval() / 4);
    const int steps = std::max(1, ms / step);
    for (int i = 0; i <= steps; ++i) {
        const double f = static_cast<double>(i) / steps;
        rig_.Touch(x1 + (x2 - x1) * f, y1 + (y2 - y1) * f);
        if (i < steps) Pause(step);
    }
    LiftAndSettle();
}

void WindowManager::Wait(int ms) { Pause(ms); }

}  // namespace touchsim
