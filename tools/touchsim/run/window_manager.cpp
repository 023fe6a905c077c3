// window_manager.cpp - the window manager's role over TOUCH.dll.
#include "run/window_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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

std::string TimeText(uint64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", microseconds / 1e6);
    return text;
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

}  // namespace

WindowManager::WindowManager(Recorder& recorder, int displayWidth, int displayHeight,
                             uint32_t fullScale, sim::TouchRig& rig, Observer& observer)
    : recorder_(recorder),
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
    if (host::GetClockMode() == host::ClockMode::Virtual) host::SetBusyWaitHorizon(bounds.deadlineUs);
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
        recorder_.Note("LoadLibraryW(TOUCH.dll) failed, error " + std::to_string(error));
        Fail("TOUCH.dll refused to load (LoadLibraryW error " + std::to_string(error) + ")" +
             InParentheses(DriverMessagesSince(mark)));
    }
    const bool found =
        Lookup(module_, L"TouchPanelEnable", &exports_.enable) &&
        Lookup(module_, L"TouchPanelDisable", &exports_.disable) &&
        Lookup(module_, L"TouchPanelGetDeviceCaps", &exports_.getDeviceCaps) &&
        Lookup(module_, L"TouchPanelPowerHandler", &exports_.powerHandler) &&
        Lookup(module_, L"TouchPanelReadCalibrationPoint", &exports_.readCalibrationPoint) &&
        Lookup(module_, L"TouchPanelReadCalibrationAbort", &exports_.readCalibrationAbort) &&
        Lookup(module_, L"TouchPanelSetCalibration", &exports_.setCalibration) &&
        Lookup(module_, L"TouchPanelCalibrateAPoint", &exports_.calibrateAPoint);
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
    if (enabled_) Fail("the driver is already enabled");
    Load();
    const size_t mark = observer_.DebugMark();
    enabled_ = exports_.enable(&WindowManager::Callback) != FALSE;
    Settle();
    CatchUpWithClock();
    recorder_.SetTransform(std::nullopt, true);  // enabling resets the calibration to pass-through
    recorder_.Note(std::string("TouchPanelEnable: ") + (enabled_ ? "1" : "0"));
    if (!enabled_) Fail("TouchPanelEnable returned 0" + InParentheses(DriverMessagesSince(mark)));
}

void WindowManager::Disable() {
    RequireEnabled();
    exports_.disable();
    enabled_ = false;
    Settle();
    CatchUpWithClock();
    recorder_.Note("TouchPanelDisable");
}

void WindowManager::Unload() {
    if (!module_) Fail("TOUCH.dll is not loaded");
    if (enabled_) Disable();
    FreeLibrary(module_);
    module_ = nullptr;
    exports_ = Exports();
    recorder_.SetDriverDisplay(0, 0);  // a library loaded again knows no display
    settings_.Forget();
    recorder_.Note("TOUCH.dll unloaded");
}

void WindowManager::SettingsRead(SettingLoad when, bool keyOpened) {
    settings_.Read(when, rig_.PenGpio(), keyOpened);
}

void WindowManager::Power(bool off) {
    if (!module_) Fail("TOUCH.dll is not loaded");
    exports_.powerHandler(off ? TRUE : FALSE);
    Settle();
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

void WindowManager::Calibrate(int holdMs) { RunCalibration(holdMs, nullptr); }

void WindowManager::Calibrate(StrokeRowSource& rows) { RunCalibration(-1, &rows); }

void WindowManager::RunCalibration(int holdMs, StrokeRowSource* rows) {
    RequireEnabled();
    rowsStarted_ = false;
    CalibrationCount count = {0, 0};
    exports_.getDeviceCaps(kCapabilityCalibrationCount, &count);
    Calibration account;
    account.line = recorder_.Line();
    account.pointsAsked = count.count;
    account.maxCalError = DriverSettings::FromRegistry().maxCalError;
    try {
        for (INT n = 0; n < count.count; ++n) CalibrateAt(n, count.count, account, holdMs, rows);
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
                                StrokeRowSource* rows) {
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
    HoldOnTarget(n, count, entry, where, account, holdMs, rows);
    strokeRole_.clear();
    CollectPoint(n, entry, where, account, holdMs, rows);
}

// The stylus on the target while the capture waits; a limit reached meanwhile
// ends the step with what became of the point.
void WindowManager::HoldOnTarget(int n, int count, Calibration::Point& entry,
                                 const std::string& where, Calibration& account, int holdMs,
                                 StrokeRowSource* rows) {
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
            Hold(entry.targetX, entry.targetY, holdMs);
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
        exports_.disable();
        enabled_ = false;
        settled_ = host::WaitUntilOthersBlocked(kRecoveryWaitMs);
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
        FreeLibrary(module_);
        module_ = nullptr;
        exports_ = Exports();
        recorder_.SetDriverDisplay(0, 0);
        recorder_.Note("TOUCH.dll unloaded");
    }
}

}  // namespace touchsim
