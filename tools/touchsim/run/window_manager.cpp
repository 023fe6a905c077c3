// window_manager.cpp - the window manager's role over TOUCH.dll.
#include "run/window_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "host.h"
#include "text/number_text.h"

namespace touchsim {
namespace {

WindowManager* gActive = nullptr;  // the callback has no context argument
Recorder* gRecorder = nullptr;

const wchar_t kDriverFile[] = L"TOUCH.dll";
// Driver messages quoted in a failure, the latest ones.
const size_t kQuotedMessages = 3;
// Real time the recovery after a failure may wait for the others to block.
const uint64_t kRecoveryWaitMs = 10000;
// Simulated time of busy-waits the recovery gives the driver's threads past
// the failed step's end: enough for the short ones of stopping them (the
// driver's own waits for them are deadlines, not busy-waits), short enough
// that a runaway busy-wait is held again soon.
const uint64_t kRecoveryGraceUs = 100000;
// How long an unloading waits for the calls from other threads still in the
// library to return, and how often it looks.
const uint64_t kUnloadWaitUs = 1000000;
const uint64_t kUnloadLookUs = 10000;
// How long a run that goes on after a failed calibration waits for the
// screen's aborted read to return, before it ends the read's thread.
const uint64_t kAbortedReadWaitUs = 5000000;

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

template <typename F>
bool Lookup(HMODULE module, const wchar_t* name, F* function) {
    // Through the generic function type: exports have signatures of their own.
    *function = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddressW(module, name)));
    return *function != nullptr;
}

uint64_t MonotonicNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A debug message as one clause: its line ends and trailing blanks gone.
std::string Clause(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

std::string InParentheses(const std::string& text) {
    return text.empty() ? text : " (" + text + ")";
}

std::string Point(int number, int count, int x, int y) {
    return "point " + std::to_string(number) + " of " + std::to_string(count) + " at (" +
           std::to_string(x) + ", " + std::to_string(y) + ")";
}

const wchar_t kTouchKey[] = L"HARDWARE\\DEVICEMAP\\TOUCH";
const int kMaxTouchButtons = 50;
// How far a spoiled calibration point's stylus moves during its hold.
const int kSpoilMovePx = 30;

}  // namespace

std::vector<TouchButtonRect> TouchButtonsInRegistry() {
    std::vector<TouchButtonRect> buttons;
    for (int i = 0; i < kMaxTouchButtons; ++i) {
        std::vector<uint8_t> bytes;
        if (!host::RegGetRaw(kTouchKey, L"TouchButton" + std::to_wstring(i), nullptr, &bytes))
            break;
        std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
        std::memcpy(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
        text = text.c_str();  // up to its terminator
        TouchButtonRect r{};
        if (std::sscanf(host::ToUtf8(text).c_str(), "%d,%d,%d,%d,%d", &r.left, &r.top, &r.width,
                        &r.height, &r.virtualKey) != 5)
            break;
        buttons.push_back(r);
    }
    return buttons;
}

WindowManager::WindowManager(Recorder& recorder, int displayWidth, int displayHeight,
                             uint32_t fullScale, sim::TouchRig& rig, Observer& observer,
                             InvariantChecker& checker)
    : recorder_(recorder),
      checker_(checker),
      width_(displayWidth),
      height_(displayHeight),
      fullScale_(fullScale),
      rig_(rig),
      observer_(observer) {
    gActive = this;
    gRecorder = &recorder;
}

WindowManager::~WindowManager() {
    Recover();
    gActive = nullptr;
    gRecorder = nullptr;
}

BOOL WindowManager::Callback(SampleFlags flags, INT x, INT y) {
    if (!gRecorder) return TRUE;
    Event event;
    event.kind = EventKind::Sample;
    event.stamp = gRecorder->Now();
    event.sample.flags = flags;
    event.sample.x = x;
    event.sample.y = y;
    // A pen-down sample was measured just now: which measurement, and where
    // the stylus was then.
    if ((flags & SampleDown) && gActive) {
        const Observer::Latest latest = gActive->observer_.LatestMeasurement();
        event.sample.measurement = latest.index;
        event.sample.stylus = latest.stylus;
    }
    gRecorder->Add(std::move(event));
    return TRUE;
}

void WindowManager::SetDisplayOff(bool off) {
    if (off && !displayOff_) recorder_.DisplayWentDark();
    displayOff_ = off;
}

void WindowManager::Fail(const std::string& message) const { throw StepFailure{message, false}; }

void WindowManager::LimitReached(const std::string& what) const {
    std::string message = bounds_.limit + " reached at " + TimeText(host::NowMicroseconds());
    if (!what.empty()) message += ": " + what;
    if (host::ThreadsHeldAtHorizon() > 0) message += "; a driver thread was still busy-waiting";
    const std::string settings = RunawaySettings(settings_.Judging());
    if (!settings.empty()) message += "; " + settings;
    throw StepFailure{message, true};
}

void WindowManager::BeginStep(const StepBounds& bounds) {
    bounds_ = bounds;
    if (host::GetClockMode() != host::ClockMode::Virtual) return;
    host::SetBusyWaitHorizon(bounds.deadlineUs);
    host::SetClockAlarm(bounds.alarmUs);
}

void WindowManager::Settle() {
    const uint64_t now = MonotonicNs();
    uint64_t waitMs = bounds_.wallDeadlineNs > now ? (bounds_.wallDeadlineNs - now) / 1000000u : 0;
    const bool realTime = host::GetClockMode() == host::ClockMode::Real;
    bool stepBound = false;  // the wait ends at the step's deadline, before the wall clock's
    if (realTime) {
        const uint64_t clock = host::NowMicroseconds();
        const uint64_t stepMs = bounds_.deadlineUs > clock ? (bounds_.deadlineUs - clock) / 1000u : 0;
        stepBound = stepMs <= waitMs;
        waitMs = std::min(waitMs, stepMs);
    }
    settled_ = host::WaitUntilOthersBlocked(waitMs);
    if (!settled_) {
        // The wait is in whole milliseconds: it may end a little before the
        // step's deadline, which still ended it.
        if (stepBound || (realTime && host::NowMicroseconds() >= bounds_.deadlineUs))
            LimitReached("a thread of the simulation did not wait");
        throw StepFailure{bounds_.wallLimit + " reached: a thread of the simulation never waited",
                          true};
    }
    if (recorder_.Dropped() > 0)
        throw StepFailure{"more than " + std::to_string(recorder_.MaxEvents()) +
                              " events (--max-events)",
                          true};
    if (host::ThreadsHeldAtHorizon() > 0 || host::NowMicroseconds() > bounds_.deadlineUs)
        LimitReached("");
}

uint64_t WindowManager::SamplingInterval() const {
    return std::max<uint64_t>(settings_.Judging().samplingInterval, 1);
}

std::string WindowManager::DriverMessagesSince(size_t mark) const {
    std::vector<std::string> messages;
    for (const std::string& text : observer_.DebugSince(mark)) {
        const std::string clause = Clause(text);
        if (!clause.empty()) messages.push_back(clause);
    }
    if (messages.empty()) return std::string();
    if (messages.size() > kQuotedMessages)
        messages.erase(messages.begin(), messages.end() - kQuotedMessages);
    std::string quoted;
    for (const std::string& m : messages) quoted += (quoted.empty() ? "" : "; ") + ("\"" + m + "\"");
    return "the driver wrote " + quoted;
}

void WindowManager::Load() {
    if (module_) return;
    const size_t mark = observer_.DebugMark();
    module_ = LoadLibraryW(kDriverFile);
    if (!module_) {
        const DWORD error = GetLastError();
        Unloaded();
        recorder_.Note("LoadLibraryW(TOUCH.dll) failed, error " + std::to_string(error));
        Fail("TOUCH.dll refused to load (LoadLibraryW error " + std::to_string(error) + ")" +
             InParentheses(DriverMessagesSince(mark)));
    }
    const bool found =
        Lookup(module_, L"TouchPanelEnable", &exports_.enable) &&
        Lookup(module_, L"TouchPanelDisable", &exports_.disable) &&
        Lookup(module_, L"TouchPanelGetDeviceCaps", &exports_.getDeviceCaps) &&
        Lookup(module_, L"TouchPanelSetMode", &exports_.setMode) &&
        Lookup(module_, L"TouchPanelPowerHandler", &exports_.powerHandler) &&
        Lookup(module_, L"TouchPanelReadCalibrationPoint", &exports_.readCalibrationPoint) &&
        Lookup(module_, L"TouchPanelReadCalibrationAbort", &exports_.readCalibrationAbort) &&
        Lookup(module_, L"TouchPanelSetCalibration", &exports_.setCalibration) &&
        Lookup(module_, L"TouchPanelCalibrateAPoint", &exports_.calibrateAPoint);
    checker_.Loaded();
    loadMessages_ = DriverMessagesSince(mark);
    recorder_.Note(std::string("TOUCH.dll loaded") + (found ? "" : ", but an export is missing"));
    if (!found) {
        FreeLibrary(module_);
        module_ = nullptr;
        exports_ = Exports();
        Fail("TOUCH.dll lacks an export of the touch driver interface");
    }
}

void WindowManager::RequireEnabled() const {
    if (!enabled_) Fail("the driver is not enabled");
}

// After a driver call that may have waited, once the threads it woke are
// blocked again (before, the clock could still be moving under their
// busy-waits): the time line resumes from now, half a millisecond on. The
// driver starts its own time-outs from this moment too, so a pen action does
// not fall on the very instant of one.
void WindowManager::CatchUpWithClock() {
    const uint64_t kOutOfStep = 500;
    schedule_ = std::max(schedule_, host::NowMicroseconds()) + kOutOfStep;
}

void WindowManager::ResumeTimeLine() {
    if (host::NowMicroseconds() > schedule_) CatchUpWithClock();
}

void WindowManager::SleepTo(uint64_t scheduleUs) {
    if (scheduleUs > bounds_.deadlineUs) {
        // Everything up to the limit still happens, the same way every time.
        if (pacer_) pacer_(bounds_.deadlineUs);
        host::SleepUntil(bounds_.deadlineUs);
        Settle();
        LimitReached("the step needs the clock at " + TimeText(scheduleUs));
    }
    if (pacer_) pacer_(scheduleUs);
    host::SleepUntil(scheduleUs);
    Settle();
}

void WindowManager::Pause(uint64_t ms) {
    schedule_ += ms * 1000u;
    SleepTo(schedule_);
}

void WindowManager::Enable() {
    Load();
    const size_t mark = observer_.DebugMark();
    const bool wasEnabled = enabled_;
    const uint64_t start = host::NowMicroseconds();
    enabled_ = exports_.enable(&WindowManager::Callback) != FALSE;
    Settle();
    checker_.ExportReturned("TouchPanelEnable", start, host::NowMicroseconds());
    checker_.Enabled(enabled_, wasEnabled, TouchButtonsInRegistry(),
                     DriverSettings::FromRegistry().disabled != 0, host::NowMicroseconds());
    CatchUpWithClock();
    recorder_.SetTransform(std::nullopt, true);  // enabling resets the calibration to pass-through
    recorder_.Note(std::string("TouchPanelEnable: ") + (enabled_ ? "1" : "0"));
    if (!enabled_) Fail("TouchPanelEnable returned 0" + InParentheses(DriverMessagesSince(mark)));
}

void WindowManager::Disable() {
    RequireEnabled();
    const uint64_t start = host::NowMicroseconds();
    const bool raced = checker_.LifecycleCallsUnder();
    exports_.disable();
    enabled_ = false;
    Settle();
    checker_.ExportReturned("TouchPanelDisable", start, host::NowMicroseconds());
    Disabled(raced);
    CatchUpWithClock();
    recorder_.Note("TouchPanelDisable");
}

void WindowManager::Disabled(bool raced) {
    CollectCalls();
    checker_.Disabled(host::NowMicroseconds(), raced);
}

void WindowManager::Unloaded() {
    CollectCalls();
    checker_.Unloaded(host::NowMicroseconds());
}

void WindowManager::Unload() {
    if (!module_) Fail("TOUCH.dll is not loaded");
    if (enabled_) Disable();
    calls_.CancelPending();  // its code is about to go
    WaitForCalls();
    FreeLibrary(module_);
    module_ = nullptr;
    exports_ = Exports();
    recorder_.SetDriverDisplay(0, 0);  // a library loaded again knows no display
    Settle();
    Unloaded();
    settings_.Forget();
    recorder_.Note("TOUCH.dll unloaded");
}

void WindowManager::SettingsRead(SettingLoad when, bool keyOpened) {
    settings_.Read(when, rig_.PenGpio(), keyOpened);
}

void WindowManager::Power(bool off) {
    if (!module_) Fail("TOUCH.dll is not loaded");
    const uint64_t start = host::NowMicroseconds();
    exports_.powerHandler(off ? TRUE : FALSE);
    Settle();
    checker_.ExportReturned("TouchPanelPowerHandler", start, host::NowMicroseconds());
    checker_.Power(off);
    CatchUpWithClock();
    recorder_.Note(std::string("TouchPanelPowerHandler(") + (off ? "off" : "on") + ")");
}

DWORD WindowManager::CalibrationPointThread(LPVOID context) {
    auto* request = static_cast<CaptureRequest*>(context);
    request->result = request->read(&request->x, &request->y);
    // Nothing else runs now: the sample thread that completed the capture
    // waits again without reading the clock.
    request->returnedUs = host::NowMicroseconds();
    return 0;
}

bool WindowManager::StartCapture() {
    capture_ = CaptureRequest();
    capture_.read = exports_.readCalibrationPoint;
    captureThread_ = CreateThread(nullptr, 0, &CalibrationPointThread, &capture_, 0, nullptr);
    return captureThread_ != nullptr;
}

bool WindowManager::CaptureEnded() const {
    return captureThread_ && WaitForSingleObject(captureThread_, 0) == WAIT_OBJECT_0;
}

BOOL WindowManager::FinishCapture(INT* x, INT* y) {
    CloseHandle(captureThread_);
    captureThread_ = nullptr;
    *x = capture_.x;
    *y = capture_.y;
    return capture_.result;
}

// The calibration screen gives up on the point: the driver ends the read.
void WindowManager::AbortCapture() {
    exports_.readCalibrationAbort();
    settled_ = host::WaitUntilOthersBlocked(kRecoveryWaitMs);
}

// holdMs < 0: the hold did not end (a limit was reached); the settings that
// make a step run away are then named by the limit's message already.
std::string WindowManager::WhyNotCaptured(int holdMs) const {
    StrokeContext context;
    context.holdMs = holdMs;
    context.hasDigitiser = rig_.Digitiser() != nullptr;
    context.displayOff = displayOff_;
    context.stillMeasuring = host::ThreadsHeldAtHorizon() > 0;
    const DriverSettings settings = settings_.Judging();
    const StrokeRecord stroke = observer_.Stroke(rig_.PenInterrupts());
    std::string why = ExplainNoCapture(stroke, settings, context);
    if (stroke.samples.empty() && stroke.penInterrupts > 0 && !context.stillMeasuring &&
        !loadMessages_.empty())
        why += "; at load " + loadMessages_;
    const std::string runaway = holdMs < 0 ? std::string() : RunawaySettings(settings);
    if (!runaway.empty()) why += "; " + runaway;
    return why;
}

void WindowManager::Calibrate(int holdMs, int spoilPoint, Spoil spoil) {
    RunCalibration(holdMs, nullptr, spoilPoint, spoil);
}

void WindowManager::Calibrate(StrokeRowSource& rows) { RunCalibration(-1, &rows); }

void WindowManager::RunCalibration(int holdMs, StrokeRowSource* rows, int spoilPoint, Spoil spoil) {
    RequireEnabled();
    rowsStarted_ = false;
    CalibrationCount count = {0, 0};
    exports_.getDeviceCaps(kCapabilityCalibrationCount, &count);
    if (spoil != Spoil::None && spoilPoint >= count.count)
        Fail("point " + std::to_string(spoilPoint) + " is not among the " +
             std::to_string(count.count) + " the driver asks for");
    Calibration account;
    account.line = recorder_.Line();
    account.pointsAsked = count.count;
    account.maxCalError = DriverSettings::FromRegistry().maxCalError;
    try {
        for (INT n = 0; n < count.count; ++n)
            CalibrateAt(n, count.count, account, holdMs, rows,
                        n == spoilPoint ? spoil : Spoil::None);
    } catch (StepFailure&) {
        recorder_.AddCalibration(account);
        throw;
    }
    const size_t mark = observer_.DebugMark();
    Fit(account);
    recorder_.AddCalibration(account);
    if (!account.fitted)
        Fail("TouchPanelSetCalibration returned 0" + InParentheses(DriverMessagesSince(mark)));
}

// One point of the calibration screen: the target shown, the stylus held on
// it while the read waits, the point captured or not.
void WindowManager::CalibrateAt(int n, int count, Calibration& account, int holdMs,
                                StrokeRowSource* rows, Spoil spoil) {
    CalibrationPoint point = {n, width_, height_, 0, 0};
    if (!exports_.getDeviceCaps(kCapabilityCalibrationPoint, &point))
        Fail("TouchPanelGetDeviceCaps gave no calibration point " + std::to_string(n));
    recorder_.SetDriverDisplay(width_, height_);  // the query tells the driver the display
    recorder_.AddTarget(point.x, point.y);
    Calibration::Point entry;
    entry.targetX = point.x;
    entry.targetY = point.y;
    const std::string where = Point(n, count, point.x, point.y);
    if (!StartCapture()) Fail("the calibration screen's thread could not be created");
    strokeRole_ = "calibration point " + std::to_string(n);
    HoldOnTarget(n, count, entry, where, account, holdMs, rows, spoil);
    strokeRole_.clear();
    CollectPoint(n, entry, where, account, holdMs, rows);
}

// The stylus on the target while the capture waits; a limit reached meanwhile
// ends the step with what became of the point.
void WindowManager::HoldOnTarget(int n, int count, Calibration::Point& entry,
                                 const std::string& where, Calibration& account, int holdMs,
                                 StrokeRowSource* rows, Spoil spoil) {
    bool touched = false;
    try {
        // Let the capture request reach its wait before the pen goes down.
        Pause(SamplingInterval());
        if (rows) {
            rows->Target(n, count, entry.targetX, entry.targetY);
            if (!rowsStarted_) {
                rowsStarted_ = true;
                rowsStartUs_ = schedule_;
                rows->Started(rowsStartUs_);
            }
            HoldFromRows(*rows, &touched);
        } else {
            touched = true;
            SpoiledHold(entry.targetX, entry.targetY, holdMs, spoil);
        }
    } catch (StepFailure& failure) {
        strokeRole_.clear();
        const bool captured = CaptureEnded() && capture_.result;
        if (!touched) failure.message += "; " + where + ": the stylus had not touched it yet";
        else if (captured) failure.message += "; " + where + " was captured, but its hold did not end";
        else failure.message += "; " + where + " not captured: " + WhyNotCaptured(-1);
        if (touched) {
            entry.holdMs = (host::NowMicroseconds() - touchedUs_) / 1000.0;
            entry.restarts = EndStroke(captured ? 1 : 0).restarts;
        }
        account.points.push_back(entry);
        throw;
    }
}

// A point's hold as a careless user makes it: the stylus moved halfway, or
// lifted after a quarter of the hold, or the screen gives up on the point
// after a quarter of it.
void WindowManager::SpoiledHold(int x, int y, int holdMs, Spoil spoil) {
    const uint64_t ms = static_cast<uint64_t>(std::max(holdMs, 1));
    switch (spoil) {
        case Spoil::None: Hold(x, y, holdMs); return;
        case Spoil::Moved:
            Touch(x, y);
            Pause(ms / 2);
            Touch(x + kSpoilMovePx, y);
            Pause(ms - ms / 2);
            break;
        case Spoil::Lifted:
            Touch(x, y);
            Pause(ms / 4);
            break;
        case Spoil::Aborted:
            Touch(x, y);
            Pause(ms / 4);
            exports_.readCalibrationAbort();
            Settle();
            Pause(ms - ms / 4);
            break;
    }
    LiftAndSettle();
}

// The pen is up: the point the read returned, or the read given up.
// A point's hold from the rows: until the point is captured and the pen is
// up, or the rows end.
void WindowManager::HoldFromRows(StrokeRowSource& rows, bool* touched) {
    StrokeRow row;
    while (!(CaptureEnded() && !rig_.Touched()) && rows.Next(&row)) {
        schedule_ = std::max(schedule_, rowsStartUs_ + row.atUs);
        SleepTo(schedule_);
        if (row.down) {
            *touched = true;
            Touch(row.x, row.y, row.pressure);
        } else if (rig_.Touched()) {
            Lift();
        }
    }
    if (rig_.Touched()) Lift();
    Pause(2 * SamplingInterval());
}

void WindowManager::CollectPoint(int n, Calibration::Point& entry, const std::string& where,
                                 Calibration& account, int holdMs, StrokeRowSource* rows) {
    INT x = 0, y = 0;
    BOOL captured = FALSE;
    std::string why;
    if (!CaptureEnded()) {
        // The pen is up and the driver waits for the next touch: the point
        // will never come. The calibration screen gives up on it.
        why = WhyNotCaptured(holdMs);
        AbortCapture();
    }
    if (CaptureEnded()) {
        captured = FinishCapture(&x, &y);
        entry.holdMs = (capture_.returnedUs - touchedUs_) / 1000.0;
    }
    recorder_.Note("calibration point " + std::to_string(n) + " at (" + std::to_string(entry.targetX) +
                   ", " + std::to_string(entry.targetY) + "): raw (" + std::to_string(x) + ", " +
                   std::to_string(y) + "), " + (captured ? "captured" : "not captured"));
    entry.captured = captured != FALSE;
    entry.rawX = x;
    entry.rawY = y;
    entry.restarts = EndStroke(captured ? 1 : 0).restarts;
    account.points.push_back(entry);
    if (rows) rows->Captured(n, captured != FALSE);
    if (!why.empty()) Fail(where + " not captured: " + why);
    if (!captured) Fail(where + ": TouchPanelReadCalibrationPoint returned 0");
}

// The fit of the captured points, and what the driver's transform makes of
// them: each point's residual and the "MaxCalError" check as the driver
// makes it (whole pixels, squared). The driver does not give its
// coefficients away; the fit of the same points, computed exactly, is
// checked against its transform at the points and over the converter's
// whole range.
void WindowManager::Fit(Calibration& account) {
    std::vector<INT> screenX, screenY, rawX, rawY;
    std::vector<CalibrationPair> pairs;
    for (const Calibration::Point& p : account.points) {
        screenX.push_back(p.targetX);
        screenY.push_back(p.targetY);
        rawX.push_back(p.rawX);
        rawY.push_back(p.rawY);
        pairs.push_back({p.targetX, p.targetY, p.rawX, p.rawY});
    }
    account.fitCalled = true;
    account.fitted = exports_.setCalibration(static_cast<INT>(screenX.size()), screenX.data(),
                                             screenY.data(), rawX.data(), rawY.data()) != FALSE;
    recorder_.Note(std::string("TouchPanelSetCalibration: ") + (account.fitted ? "1" : "0"));
    account.coefficients = FitCalibration(pairs);
    for (Calibration::Point& p : account.points) {
        INT x = 0, y = 0;
        exports_.calibrateAPoint(p.rawX, p.rawY, &x, &y);
        p.hasResidual = true;
        p.calX = x;
        p.calY = y;
        CompareWithDriver(account, p.rawX, p.rawY);
        const uint32_t dx = static_cast<uint32_t>(x / 4) - static_cast<uint32_t>(p.targetX);
        const uint32_t dy = static_cast<uint32_t>(y / 4) - static_cast<uint32_t>(p.targetY);
        account.worstSquared = std::max(account.worstSquared, dx * dx + dy * dy);
    }
    CompareOverRawRange(account);
    // A failed check still leaves the new fit in force.
    const Coefficients& k = account.coefficients;
    recorder_.SetTransform(k.inForce ? std::optional<Coefficients>(k) : std::nullopt,
                           account.matchesDriver);
}

// The driver's transform against the fit at one raw point; the first point
// where they differ is kept.
void WindowManager::CompareWithDriver(Calibration& account, INT u, INT v) {
    INT x = 0, y = 0;
    exports_.calibrateAPoint(u, v, &x, &y);
    int32_t fx = 0, fy = 0;
    ApplyCalibration(account.coefficients, u, v, &fx, &fy);
    if (fx == x && fy == y) return;
    if (account.matchesDriver) account.mismatch = Calibration::Mismatch{u, v, x, y, fx, fy};
    account.matchesDriver = false;
}

// Every raw reading the converter can give at the "BitDepth" in force, as
// a grid from 0 to the largest (its corners among it), and -1, the reading
// of an axis that failed, which a pen-up sample may carry.
void WindowManager::CompareOverRawRange(Calibration& account) {
    const int32_t largest = LargestRawReading(fullScale_, settings_.Judging().bitDepth);
    account.rawMax = largest;
    const int kSteps = 32;
    std::vector<INT> values = {-1};
    for (int i = 0; i <= kSteps; ++i)
        values.push_back(static_cast<INT>((int64_t(largest) * i + kSteps / 2) / kSteps));
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (INT u : values)
        for (INT v : values) CompareWithDriver(account, u, v);
}

void WindowManager::NoteTouch(double x, double y) {
    if (rig_.Touched()) {
        recorder_.MoveStylus({x, y});
        return;
    }
    // A calibration point touched again: the attempt before was not captured.
    EndStroke(strokeRole_.empty() ? -1 : 0);
    const sim::TouchDigitiser* digitiser = rig_.Digitiser();
    observer_.BeginStroke(rig_.PenInterrupts(), digitiser && digitiser->PenDetectArmed());
    touchedUs_ = host::NowMicroseconds();
    recorder_.BeginStroke({x, y}, strokeRole_, displayOff_);
}

void WindowManager::Touch(double x, double y, double pressure) {
    NoteTouch(x, y);
    rig_.Touch(x, y, pressure);
}

void WindowManager::Lift() {
    rig_.Lift();
    recorder_.LiftStylus();
}

Measurements WindowManager::EndStroke(int captured) {
    gestureOpen_ = false;
    if (!recorder_.StrokeOpen()) return Measurements();
    const DriverSettings settings = settings_.Judging();
    StrokeEnding ending;
    ending.captured = captured;
    ending.samplingIntervalUs = uint64_t(settings.samplingInterval) * 1000u;
    observer_.ReadStroke([&](const StrokeRecord& stroke) {
        ending.measured = JudgeStroke(stroke, settings, &ending.verdicts);
    });
    recorder_.EndStroke(ending);
    return ending.measured;
}

void WindowManager::EndStroke() { EndStroke(-1); }

// Lifts the stylus and waits two sampling intervals: the driver's next
// time-out finds the pen up and delivers the pen-up sample.
void WindowManager::LiftAndSettle() {
    Lift();
    Pause(2 * SamplingInterval());
}

void WindowManager::Hold(int x, int y, int ms) {
    RequireEnabled();
    Touch(x, y);
    Pause(static_cast<uint64_t>(std::max(ms, 1)));
    LiftAndSettle();
}

// Moves the stylus straight and evenly along the scenario's time line: each
// conversion reads where it is at that instant.
void WindowManager::Drag(int x1, int y1, int x2, int y2, int ms) {
    RequireEnabled();
    NoteTouch(x1, y1);
    // The stylus lands on its path in one step: the sample thread its touch
    // wakes never sees it resting at the start.
    const uint64_t duration = static_cast<uint64_t>(std::max(ms, 1));
    rig_.Move(x1, y1, x2, y2, schedule_, schedule_ + duration * 1000u);
    Pause(duration);
    recorder_.MoveStylus({double(x2), double(y2)});  // the path drawn: from the touch to here
    LiftAndSettle();
}

bool StrokeRowsOfFile::Next(StrokeRow* row) {
    if (next_ >= rows_.size()) return false;
    *row = rows_[next_++];
    return true;
}

void WindowManager::Play(const std::vector<StrokeRow>& rows) {
    StrokeRowsOfFile file(rows);
    Play(file);
}

void WindowManager::Play(StrokeRowSource& rows) {
    RequireEnabled();
    const uint64_t start = schedule_;
    rows.Started(start);
    StrokeRow row;
    while (rows.Next(&row)) {
        schedule_ = start + row.atUs;
        SleepTo(schedule_);
        if (row.down) Touch(row.x, row.y, row.pressure);
        else if (rig_.Touched()) Lift();
    }
    // The last row lifted the pen: the driver's next time-out takes the pen-up sample.
    Pause(2 * SamplingInterval());
}

void WindowManager::Wait(int ms) { Pause(static_cast<uint64_t>(ms)); }

void WindowManager::PenDown(int x, int y, int delayMs) {
    RequireEnabled();
    if (rig_.Touched()) Fail("the stylus is already down (lift it, or move it)");
    Pause(static_cast<uint64_t>(delayMs));
    Touch(x, y);
    gestureOpen_ = true;
}

void WindowManager::PenMove(int x, int y, int delayMs) {
    RequireEnabled();
    if (!rig_.Touched()) Fail("the stylus is not down (touch first)");
    Pause(static_cast<uint64_t>(delayMs));
    Touch(x, y);
}

void WindowManager::PenUp(int delayMs) {
    RequireEnabled();
    if (!rig_.Touched()) Fail("the stylus is not down");
    Pause(static_cast<uint64_t>(delayMs));
    Lift();
}

void WindowManager::Recover() {
    // A thread still busy (held at the horizon, or never waiting) may be in
    // the driver lock, which the abort would wait for.
    const bool busy = !settled_ || host::ThreadsHeldAtHorizon() > 0;
    // The driver's threads need their short busy-waits to stop; a runaway one
    // is held again soon.
    if (host::GetClockMode() == host::ClockMode::Virtual)
        host::SetBusyWaitHorizon(host::NowMicroseconds() + kRecoveryGraceUs);
    INT x = 0, y = 0;
    if (captureThread_ && !busy) AbortCapture();
    if (CaptureEnded()) {
        FinishCapture(&x, &y);
        recorder_.Note("calibration-point read aborted");
    }
    if (enabled_) {
        const bool raced = checker_.LifecycleCallsUnder();
        exports_.disable();
        enabled_ = false;
        settled_ = host::WaitUntilOthersBlocked(kRecoveryWaitMs);
        if (settled_) Disabled(raced);
        CatchUpWithClock();
        recorder_.Note("TouchPanelDisable");
    }
    if (captureThread_) {
        if (!CaptureEnded()) {
            // The read never returned, even with the driver disabled.
            TerminateThread(captureThread_, 0);
            recorder_.Note("the calibration-point read did not return; its thread was ended");
        }
        FinishCapture(&x, &y);
    }
    if (module_) {
        calls_.CancelPending();
        if (settled_) WaitForCalls();
        FreeLibrary(module_);
        module_ = nullptr;
        exports_ = Exports();
        recorder_.SetDriverDisplay(0, 0);
        settled_ = host::WaitUntilOthersBlocked(kRecoveryWaitMs);
        if (settled_) Unloaded();
        recorder_.Note("TOUCH.dll unloaded");
    }
    calls_.EndAll();
}

// Before its library is unloaded: the calls other threads are making into it
// return first, as the system would have them (a while at most).
void WindowManager::WaitForCalls() {
    const uint64_t until = host::NowMicroseconds() + kUnloadWaitUs;
    while (calls_.InCall() > 0 && host::NowMicroseconds() < until) {
        host::SleepUntil(host::NowMicroseconds() + kUnloadLookUs);
        if (!host::WaitUntilOthersBlocked(kRecoveryWaitMs)) return;
    }
    CatchUpWithClock();
}

void WindowManager::SetCalibration(const std::vector<CalibrationInput>& pairs) {
    if (!module_) Fail("TOUCH.dll is not loaded");
    Calibration account;
    account.line = recorder_.Line();
    account.pointsAsked = static_cast<int>(pairs.size());
    account.maxCalError = DriverSettings::FromRegistry().maxCalError;
    for (const CalibrationInput& pair : pairs) {
        Calibration::Point point;
        point.targetX = pair.screenX, point.targetY = pair.screenY;
        point.rawX = pair.rawX, point.rawY = pair.rawY;
        point.captured = true;  // handed over, as the screen would hand a captured one
        account.points.push_back(point);
    }
    const size_t mark = observer_.DebugMark();
    const uint64_t start = host::NowMicroseconds();
    Fit(account);
    Settle();
    checker_.ExportReturned("TouchPanelSetCalibration", start, host::NowMicroseconds());
    recorder_.AddCalibration(account);
    if (!account.fitted)
        Fail("TouchPanelSetCalibration returned 0" + InParentheses(DriverMessagesSince(mark)));
}

void WindowManager::Call(const DriverCall& call, int line) {
    if (!module_) Fail("TOUCH.dll is not loaded");
    const uint64_t at = std::max(schedule_, host::NowMicroseconds()) + call.delayUs;
    if (!calls_.Start(call, line, at, exports_, &WindowManager::Callback))
        Fail("the call's thread could not be created");
    recorder_.Note("call " + CallText(call) + " from a thread of its own at " + TimeText(at));
}

void WindowManager::CollectCalls() {
    std::vector<CallSeen> seen;
    for (const CallReport& r : calls_.Collect()) {
        CallSeen call;
        call.line = r.line;
        call.what = r.what;
        call.index = r.index;
        call.off = r.off;
        call.text = r.text;
        call.atUs = r.atUs;
        call.result = r.result;
        call.inCall = r.phase == CallReport::InCall;
        call.returned = r.phase == CallReport::Returned;
        call.cancelled = r.phase == CallReport::Cancelled;
        seen.push_back(call);
        if (!r.last) continue;
        if (call.cancelled) {
            recorder_.Note("call of line " + std::to_string(r.line) + ", " + r.text +
                           ": cancelled, TOUCH.dll was unloaded first");
            continue;
        }
        recorder_.Note("call of line " + std::to_string(r.line) + ", " + r.text + " at " +
                       TimeText(r.atUs) + ": returned " + std::to_string(r.result) + ", error " +
                       std::to_string(r.lastError) + ", (" + std::to_string(r.x) + ", " +
                       std::to_string(r.y) + ")");
    }
    checker_.Calls(seen, host::NowMicroseconds());
}

void WindowManager::AfterFailure() {
    strokeRole_.clear();
    if (!captureThread_) return;
    if (!CaptureEnded()) AbortCapture();
    // The aborted read may first have to wait for the driver's lock (the
    // sample thread waiting for the link the audio driver holds): a while.
    const uint64_t until = host::NowMicroseconds() + kAbortedReadWaitUs;
    while (!CaptureEnded() && settled_ && host::NowMicroseconds() < until) {
        host::SleepUntil(host::NowMicroseconds() + kUnloadLookUs);
        settled_ = host::WaitUntilOthersBlocked(kRecoveryWaitMs);
    }
    CatchUpWithClock();
    INT x = 0, y = 0;
    if (!CaptureEnded()) {
        // The read does not return even aborted: its thread cannot be left
        // to write into the next point's request.
        TerminateThread(captureThread_, 0);
        recorder_.Note("the calibration-point read did not return; its thread was ended");
    } else {
        recorder_.Note("calibration-point read aborted");
    }
    FinishCapture(&x, &y);
}

}  // namespace touchsim
