// window_manager.h - the window manager's side of the touch driver interface:
// loads TOUCH.dll through the host loader, enables it with a callback, runs
// the calibration screen and records every delivered sample.
//
// Pen input: the stylus of the scenario (display pixels) touches the
// simulated resistive panel; the codec's digitiser raises its pen interrupt
// and the driver measures the panel as it would on the module.
//
// Every stimulus (a touch, a lift, a driver call) is given only once every
// other thread of the simulation is blocked (host::WaitUntilOthersBlocked):
// whatever the previous stimulus woke has run, so the order of events is the
// same in every run. A step has a deadline; a busy-wait of a driver thread
// stops there (the host's busy-wait horizon), and a step that reaches it
// ends with a StepFailure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/checker.h"
#include "run/driver_calls.h"
#include "run/observer.h"
#include "run/recorder.h"
#include "scenario/stroke_file.h"
#include "settings/driver_settings.h"
#include "sim/touch_rig.h"
#include "touch_exports.h"

namespace touchsim {

// A step that cannot do what it is for. `limit`: a limit of the run ended it,
// which no expect-fail excuses.
struct StepFailure {
    std::string message;
    bool limit = false;
};

// The bounds of one step: its deadline on the current clock, the limit that
// sets it (for messages), and the real time the whole run must end by.
struct StepBounds {
    uint64_t deadlineUs = UINT64_MAX;
    // Past this the step has run away (virtual clock): every thread waits
    // beyond it, so the window manager is held in a call that never returns.
    // A step limit past the deadline, for what a failed step does after it.
    uint64_t alarmUs = UINT64_MAX;
    std::string limit;            // "step limit of 60 s" or "run limit of 3600 s"
    uint64_t wallDeadlineNs = 0;  // CLOCK_MONOTONIC
    std::string wallLimit;        // "wall-clock limit of 600 s (--wall-limit)"
};

// Touch buttons as the driver loads them from the registry ("TouchButton0"
// ...): up to the first value missing or not five numbers.
std::vector<TouchButtonRect> TouchButtonsInRegistry();

// Recorded strokes, row by row: from a file, where every row is known, or
// from a live pointer, where the next row may not exist yet (Next waits for
// it). The window manager asks for the next row only once the simulation
// has reached the last one, so a source never tells the stylus's path past
// what it knows.
class StrokeRowSource {
public:
    virtual ~StrokeRowSource() = default;
    // The step's time line starts now (the first row is played at
    // `scheduleUs`, every other at its distance from the first).
    virtual void Started(uint64_t scheduleUs) { (void)scheduleUs; }
    // The next row; false when there is none.
    virtual bool Next(StrokeRow* row) = 0;
    // The calibration screen shows the target of point `n` of `count` and
    // waits for its hold; then the point was captured or not.
    virtual void Target(int n, int count, int x, int y) { (void)n, (void)count, (void)x, (void)y; }
    virtual void Captured(int n, bool captured) { (void)n, (void)captured; }
};

// The rows of a stroke file.
class StrokeRowsOfFile : public StrokeRowSource {
public:
    explicit StrokeRowsOfFile(const std::vector<StrokeRow>& rows) : rows_(rows) {}
    bool Next(StrokeRow* row) override;

private:
    const std::vector<StrokeRow>& rows_;
    size_t next_ = 0;
};

class WindowManager {
public:
    // `fullScale`: of the codec's converter (1023 or 4095). `checker` is
    // told of the driver's life as it happens.
    WindowManager(Recorder& recorder, int displayWidth, int displayHeight, uint32_t fullScale,
                  sim::TouchRig& rig, Observer& observer, InvariantChecker& checker);
    ~WindowManager();

    void BeginStep(const StepBounds& bounds);
    // Waits until every other thread of the simulation is blocked; fails the
    // step when a limit was reached meanwhile.
    void Settle();
    // The display's state, for accounts of suppressed touches.
    // The display's power as the run switches it; a stroke open when it goes
    // dark is told (the driver suppresses the rest of it).
    void SetDisplayOff(bool off);
    // A step of the rest of the system ran past the time line (the audio
    // driver waited for the link): the time line resumes from now, so that
    // the next pen action lasts as long as it says.
    void ResumeTimeLine();

    // Each fails the step with a StepFailure when it does not do what it is for.
    // An enabling of an enabled driver enables it anew (the driver disables
    // itself first).
    void Enable();
    void Disable();
    void Unload();
    void Power(bool off);
    // The calibration screen: every point the driver asks for, held for
    // holdMs; then the fit.
    void Calibrate(int holdMs, int spoilPoint = -1, Spoil spoil = Spoil::None);
    // TouchPanelSetCalibration with these pairs, on this thread; fails the
    // step when it returns 0. The pairs and the fit become a calibration record.
    void SetCalibration(const std::vector<CalibrationInput>& pairs);
    // An export from a thread of its own, `call.delayUs` after the last pen
    // action on the time line (`line`: the step's).
    void Call(const DriverCall& call, int line);
    // What the calls from other threads did since the last look: noted in
    // the record and told to the checker. Once every other thread is blocked.
    void CollectCalls();
    // After a step that failed in a run that goes on: a calibration-point
    // read of the screen still waiting is aborted and collected.
    void AfterFailure();
    // The same screen with the stylus of recorded strokes: each point takes
    // rows until it is captured and the pen is up (or the rows end, and it
    // is not captured). The rows' time line starts where the first point's
    // hold may begin; a row before where the screen stands is played there.
    void Calibrate(StrokeRowSource& rows);
    // Pen input, in display pixels; each returns once the pen is lifted and
    // the driver has had time to take the pen-up sample.
    void Hold(int x, int y, int ms);
    void Drag(int x1, int y1, int x2, int y2, int ms);
    // Recorded strokes, each row at its time from the step's start.
    void Play(const std::vector<StrokeRow>& rows);
    void Play(StrokeRowSource& rows);
    void Wait(int ms);
    // A pen gesture a step at a time, each action `delayMs` after the last
    // one on the scenario's time line: the stylus touches, moves (it jumps
    // there), lifts. Its stroke stays open across such steps and waits until
    // the next touch or another kind of step ends it, so the driver's pen-up
    // sample comes within it.
    void PenDown(int x, int y, int delayMs);
    void PenMove(int x, int y, int delayMs);
    void PenUp(int delayMs);
    // A stroke that PenDown began is open.
    bool GestureOpen() const { return gestureOpen_; }
    // Ends the pen stroke in progress, if any: what the driver made of its
    // samples goes into the report. Each step's start ends the last one.
    void EndStroke();

    // After a failed step, what a window manager does: abort a
    // calibration-point read still waiting, disable and unload the driver.
    // Never fails.
    void Recover();

    bool Loaded() const { return module_ != nullptr; }
    bool Enabled() const { return enabled_; }
    // What the driver has loaded of its settings, by which the simulator
    // judges what it did (a value written to the registry counts once the
    // driver has read it). The driver read the values `when` names now
    // (Runner: at its load, its enabling, a settings reload it was seen to
    // make); `keyOpened` false: it could not open its key.
    const LoadedSettings& DriverSettingsLoaded() const { return settings_; }
    void SettingsRead(SettingLoad when, bool keyOpened);
    // Where the scenario's time line stands, in microseconds of the clock.
    uint64_t Schedule() const { return schedule_; }
    // Called before the window manager sleeps to a point of the time line
    // (a live bench holds it there until the real clock has caught up).
    void SetPacer(std::function<void(uint64_t scheduleUs)> pacer) { pacer_ = std::move(pacer); }

private:
    using Exports = DriverExports;
    struct CaptureRequest {
        decltype(&TouchPanelReadCalibrationPoint) read = nullptr;
        INT x = 0, y = 0;
        BOOL result = FALSE;
        uint64_t returnedUs = 0;  // when the read returned
    };

    static BOOL Callback(SampleFlags flags, INT x, INT y);
    static DWORD CalibrationPointThread(LPVOID context);
    void Load();
    void RequireEnabled() const;
    [[noreturn]] void Fail(const std::string& message) const;
    [[noreturn]] void LimitReached(const std::string& what) const;
    // The stylus: a touch when it is up begins a stroke, one while it is
    // down moves it.
    void Touch(double x, double y, double pressure = sim::kDefaultPressure);
    // The report's and the observer's side of a touch at (x, y): a new stroke
    // when the stylus is up, a move of it when it is down. The stylus itself
    // is put down by the caller, after this.
    void NoteTouch(double x, double y);
    void Lift();
    // `captured`: -1 for a stroke that is no calibration point.
    Measurements EndStroke(int captured);
    void LiftAndSettle();
    void Pause(uint64_t ms);
    void SleepTo(uint64_t scheduleUs);
    void CatchUpWithClock();
    uint64_t SamplingInterval() const;
    std::string DriverMessagesSince(size_t mark) const;
    // The calibration-point read on its own thread, as the calibration screen does.
    bool StartCapture();
    bool CaptureEnded() const;
    BOOL FinishCapture(INT* x, INT* y);
    void AbortCapture();
    std::string WhyNotCaptured(int holdMs) const;
    // `rows` null: each target held for holdMs (point `spoilPoint` spoiled
    // so); else the rows' stylus (holdMs < 0 then: the hold is as long as the
    // rows make it).
    void RunCalibration(int holdMs, StrokeRowSource* rows, int spoilPoint = -1,
                        Spoil spoil = Spoil::None);
    void CalibrateAt(int n, int count, Calibration& account, int holdMs, StrokeRowSource* rows,
                     Spoil spoil);
    void HoldOnTarget(int n, int count, Calibration::Point& entry, const std::string& where,
                      Calibration& account, int holdMs, StrokeRowSource* rows, Spoil spoil);
    void HoldFromRows(StrokeRowSource& rows, bool* touched);
    void SpoiledHold(int x, int y, int holdMs, Spoil spoil);
    // The driver's life, told to the checker: the library unloaded, and the
    // end of a disabling (the calls from other threads seen first).
    void Unloaded();
    void Disabled(bool raced);
    void WaitForCalls();
    void CollectPoint(int n, Calibration::Point& entry, const std::string& where,
                      Calibration& account, int holdMs, StrokeRowSource* rows);
    void Fit(Calibration& account);
    void CompareWithDriver(Calibration& account, INT u, INT v);
    void CompareOverRawRange(Calibration& account);

    Recorder& recorder_;
    InvariantChecker& checker_;
    int width_;
    int height_;
    uint32_t fullScale_;
    sim::TouchRig& rig_;
    Observer& observer_;
    // The scenario's own time line in microseconds. Pen actions sleep to
    // absolute points on it, so their schedule does not depend on how far the
    // driver's busy-waits had moved the clock when they were made.
    uint64_t schedule_ = 0;
    StepBounds bounds_;
    bool settled_ = true;  // the last Settle found every other thread blocked
    bool displayOff_ = false;
    bool gestureOpen_ = false;  // a stroke PenDown began is open
    std::string strokeRole_;  // of the strokes begun now: "" or "calibration point 2"
    uint64_t touchedUs_ = 0;  // when the stylus last touched
    std::string loadMessages_;  // what the driver wrote while it loaded, quoted
    LoadedSettings settings_;
    HMODULE module_ = nullptr;
    Exports exports_;
    bool enabled_ = false;
    CaptureRequest capture_;
    HANDLE captureThread_ = nullptr;
    DriverCalls calls_;
    std::function<void(uint64_t)> pacer_;
    bool rowsStarted_ = false;  // a calibration's rows: their time line has begun
    uint64_t rowsStartUs_ = 0;
};

}  // namespace touchsim
