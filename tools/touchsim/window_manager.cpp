// window_manager.cpp - the window manager's role over TOUCH.dll.
#include "window_manager.h"

#include <algorithm>

#include "host.h"
#include "scripted_digitiser.h"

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
                             const PanelMap& panel, unsigned seed)
    : report_(report), width_(displayWidth), height_(displayHeight), panel_(panel), random_(seed) {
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
    scripted::Config config;
    config.samplingInterval = static_cast<DWORD>(SamplingInterval());
    scripted::Reset(config);
    // Strokes are scripted samples: load the TOUCH.dll built over the
    // scripted digitiser (build/bin/scripted), not the one over the codec.
    static const std::string scriptedDriverDirectory = host::LibraryDirectory() + "/scripted";
    host::SetLibraryDirectory(scriptedDriverDirectory);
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

bool WindowManager::Enable() {
    if (!Load()) return false;
    enabled_ = exports_.enable(&WindowManager::Callback) != FALSE;
    report_.SetCalibrated(false);  // enabling resets the calibration to pass-through
    report_.Note(std::string("TouchPanelEnable: ") + (enabled_ ? "1" : "0"));
    return enabled_;
}

void WindowManager::Disable() {
    if (!module_) return;
    exports_.disable();
    enabled_ = false;
    report_.Note("TouchPanelDisable");
}

void WindowManager::Power(bool off) {
    if (!module_) return;
    exports_.powerHandler(off ? TRUE : FALSE);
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
        // Let the capture request reach its wait before the pen goes down,
        // half an interval out of step with the sample thread's time-outs.
        Sleep(static_cast<DWORD>(SamplingInterval() * 3 / 2 + 1));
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

void WindowManager::RawAt(int x, int y, int* rawX, int* rawY) {
    std::uniform_int_distribution<int> noise(-panel_.noise, panel_.noise);
    const double u = static_cast<double>(x) / width_;
    const double v = static_cast<double>(y) / height_;
    int a = static_cast<int>(panel_.left + (panel_.right - panel_.left) * u) + noise(random_);
    int b = static_cast<int>(panel_.top + (panel_.bottom - panel_.top) * v) + noise(random_);
    if (panel_.swap) std::swap(a, b);
    *rawX = a;
    *rawY = b;
}

void WindowManager::PlayStroke(int x1, int y1, int x2, int y2, int samples) {
    std::vector<scripted::Sample> script;
    for (int i = 0; i < samples; ++i) {
        const double f = samples > 1 ? static_cast<double>(i) / (samples - 1) : 0.0;
        int rawX = 0, rawY = 0;
        RawAt(static_cast<int>(x1 + (x2 - x1) * f), static_cast<int>(y1 + (y2 - y1) * f), &rawX,
              &rawY);
        script.push_back(scripted::Down(rawX, rawY));
    }
    script.push_back(scripted::Up());
    scripted::Play(script);
    WaitUntilTaken();
}

// Polls half an interval out of step with the sample thread's wake-ups, so
// the two never share a deadline on the virtual clock and the run is the same
// every time.
void WindowManager::WaitUntilTaken() {
    const DWORD interval = static_cast<DWORD>(SamplingInterval());
    Sleep(std::max<DWORD>(interval / 2, 1));
    while (scripted::PendingSamples() > 0) Sleep(interval);
    Sleep(interval);  // the pen-up sample is delivered after it is taken
}

void WindowManager::Hold(int x, int y, int ms) {
    PlayStroke(x, y, x, y, std::max(1, ms / SamplingInterval()));
}

void WindowManager::Drag(int x1, int y1, int x2, int y2, int ms) {
    PlayStroke(x1, y1, x2, y2, std::max(2, ms / SamplingInterval()));
}

void WindowManager::Wait(int ms) { Sleep(static_cast<DWORD>(std::max(ms, 0))); }

}  // namespace touchsim
