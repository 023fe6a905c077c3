// runner.cpp - a scenario's steps, each within its limits.
#include "runner.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host.h"

namespace touchsim {
namespace {

// Runs the steps of a scenario one after another against a simulated module and turns the results
// into report notes and JSON records. Run calls Start, then RunStep for the steps in order, then
// Finish; Start comes first because it sets the times the deadlines count from. RunStep lets Begin
// settle the previous step and set the bounds, then Execute dispatches on the verb. Manager builds
// the module, rig and window manager together at the first step that needs them, and later steps
// share them. A step reports trouble by throwing StepFailure, which RunStep turns into an outcome.
const wchar_t kTouchKey[] = L"HARDWARE\\DEVICEMAP\\TOUCH";
// Bounds the registry scan to the names TouchButton0 to TouchButton49.
const int kMaxTouchButtons = 50;
const unsigned kMasterVolume = 0x02;  // the codec register the audio driver writes

// Real time for the wall-clock limit, from a clock that cannot be set back. Step and run limits
// use host::NowMicroseconds instead, so the two kinds of time must not be mixed.
uint64_t MonotonicNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Later panel lines add to earlier ones: a flag once set stays set, and a number is replaced only
// if the line gave it. "panel noise 0.01" followed by "panel swap" leaves both in force.
void ApplyPanel(const PanelOptions& o, sim::PanelConfig* p) {
    p->swapAxes = p->swapAxes || o.swapAxes;
    p->mirrorX = p->mirrorX || o.mirrorX;
    p->mirrorY = p->mirrorY || o.mirrorY;
    if (o.hasOffset) p->offsetX = o.offsetX, p->offsetY = o.offsetY;
    if (o.hasScale) p->scaleX = o.scaleX, p->scaleY = o.scaleY;
    if (o.hasNoise) p->noise = o.noise;
    if (o.hasOutliers) p->outlierRate = o.outlierRate;
    if (o.hasSettling) p->settlingConversions = o.settling;
}

JsonRecord PanelRecord(const sim::PanelConfig& p) {
    JsonRecord panel;
    panel["swap"] = p.swapAxes;
    panel["mirror_x"] = p.mirrorX;
    panel["mirror_y"] = p.mirrorY;
    panel["offset"] = {p.offsetX, p.offsetY};
    panel["scale"] = {p.scaleX, p.scaleY};
    panel["noise"] = p.noise;
    panel["outliers"] = p.outlierRate;
    panel["outlier_size"] = p.outlierSize;
    panel["settling"] = p.settlingConversions;
    panel["settling_error"] = p.settlingError;
    return panel;
}

JsonRecord OutcomeRecord(const StepOutcome& outcome) {
    JsonRecord record;
    record["line"] = outcome.line;
    record["command"] = outcome.command;
    record["message"] = outcome.message;
    record["limit"] = outcome.limit;
    return record;
}

}  // namespace

std::vector<Rect> TouchButtonsInRegistry() {
    std::vector<Rect> buttons;
    // The buttons must be numbered without gaps: the first missing name ends the scan, while a
    // value that does not parse is skipped and the scan goes on.
    for (int i = 0; i < kMaxTouchButtons; ++i) {
        std::vector<uint8_t> bytes;
        if (!host::RegGetRaw(kTouchKey, L"TouchButton" + std::to_wstring(i), nullptr, &bytes))
            break;
        // The division drops a trailing partial character, so the copy below cannot write past the
        // string.
        std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
        std::memcpy(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
        text = text.c_str();  // up to its terminator
        Rect r{};
        // All five numbers are required. "10,20,30,40,114" gives left 10, top 20, width 30, height
        // 40 and key 114; with four numbers sscanf returns 4 and the value is left out.
        if (std::sscanf(host::ToUtf8(text).c_str(), "%d,%d,%d,%d,%d", &r.left, &r.top, &r.width,
                        &r.height, &r.virtualKey) == 5)
            buttons.push_back(r);
    }
    return buttons;
}

JsonRecord ResultRecord(const RunResult& result, const Report& report) {
    JsonRecord record;
    record["type"] = "result";
    record["exit_code"] = result.exitCode;
    record["steps_run"] = result.stepsRun;
    record["failure"] = result.failed ? OutcomeRecord(result.failure) : JsonRecord();
    // Starts as an array so that a run without expected failures still records an empty list.
    JsonRecord expected = JsonRecord::array();
    for (const StepOutcome& outcome : result.expectedFailures)
        expected.push_back(OutcomeRecord(outcome));
    record["expected_failures"] = expected;
    record["counts"] = report.Counts();
    return record;
}

Runner::Runner(const Scenario& scenario, const RunOptions& options, Report& report,
               std::function<void(const std::string& message)> onHang)
    : scenario_(scenario), options_(options), report_(report), system_(report) {
    // The listeners capture this and write to the report, so the destructor has to remove them and
    // the report must outlive the runner.
    host::SetDebugListener([this](const std::wstring& message) {
        Event event;
        event.kind = EventKind::Debug;
        event.timeMicroseconds = host::NowMicroseconds();
        event.sequence = host::NextSequence();
        event.text = host::ToUtf8(message);
        // The observer reads the text before the event is moved into the report; after the move it
        // could be gone.
        observer_.OnDebug(event.text);
        report_.Add(std::move(event));
    });
    host::SetKeyListener([this](const host::KeyEvent& key) {
        Event event;
        event.kind = EventKind::Key;
        // A key event brings the time and sequence it was given when it happened, whereas the
        // debug listener above takes both at the moment it is called.
        event.timeMicroseconds = key.timeMicroseconds;
        event.sequence = key.sequence;
        event.flags = key.flags;
        event.virtualKey = key.virtualKey;
        report_.Add(std::move(event));
    });
    // Joins the thread lines into one message: "a\nb\n" becomes "... waits forever: a; b". A line
    // is added when its newline is reached, and the last semicolon is removed.
    host::SetDeadlockHandler([onHang](const std::string& threads) {
        std::string message = "the simulation deadlocked, every thread waits forever:";
        std::string line;
        for (char c : threads) {
            if (c != '\n') {
                line += c;
                continue;
            }
            message += " " + line + ";";
            line.clear();
        }
        if (!message.empty() && message.back() == ';') message.pop_back();
        onHang(message);
    });
}

// Teardown runs while the listeners are still set, so debug text and keys produced during the
// unload still reach the report.
Runner::~Runner() {
    Teardown();
    host::SetDeadlockHandler(nullptr);
    host::SetDebugListener(nullptr);
    host::SetKeyListener(nullptr);
}

// Goes from user to used: the window manager refers to the rig, and the rig to the module.
// Resetting an empty pointer does nothing, so Finish and the destructor can both call this.
void Runner::Teardown() {
    wm_.reset();  // unloads TOUCH.dll before the module goes
    audio_.reset();
    rig_.reset();
    module_.reset();
}

// The module is assembled when the driver is first needed, after the
// processor, codec, display and panel commands.
WindowManager& Runner::Manager() {
    if (!wm_) {
        module_ = std::make_unique<sim::Module>(moduleConfig_);
        // The panel takes its size from the board here, since display lines change only the
        // module's configuration. The seed comes from the run's options.
        panel_.displayWidth = moduleConfig_.board.displayWidth;
        panel_.displayHeight = moduleConfig_.board.displayHeight;
        panel_.seed = options_.seed;
        rig_ = std::make_unique<sim::TouchRig>(*module_, panel_);
        rig_->GetPanel().SetConversionListener(
            [this](sim::PanelChannel channel, uint32_t reading, uint32_t fullScale,
                   const sim::Stylus& stylus) {
                observer_.OnConversion(channel, reading, fullScale, stylus);
            });
        report_.SetDisplay(moduleConfig_.board.displayWidth, moduleConfig_.board.displayHeight);
        // Recorded again now that the rig exists, because ModuleRecord leaves out the pen GPIO
        // until then.
        report_.SetModule(ModuleRecord());
        report_.SetTouchButtons(TouchButtonsInRegistry());
        report_.Note("module: " + processorName_ + ", " + sim::CodecClassName(moduleConfig_.codec) +
                     " codec, pen on GPIO " + std::to_string(rig_->PenGpio()));
        wm_ = std::make_unique<WindowManager>(report_, moduleConfig_.board.displayWidth,
                                              moduleConfig_.board.displayHeight, *rig_, observer_);
        wm_->SetPacer(pacer_);
        // Begin has already run for the step that causes the build, but had no window manager to
        // give the bounds to, so the stored ones are passed on here.
        wm_->BeginStep(bounds_);
    }
    return *wm_;
}

void Runner::Settle() {
    if (wm_) wm_->Settle();
}

// The module as the scenario describes it, for the summary's provenance.
JsonRecord Runner::ModuleRecord() const {
    JsonRecord module;
    module["processor"] = processorName_;
    std::string codec = sim::CodecClassName(moduleConfig_.codec);
    for (char& c : codec) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    module["codec"] = codec;
    module["display"] = {{"width", moduleConfig_.board.displayWidth},
                         {"height", moduleConfig_.board.displayHeight}};
    // The pen's GPIO is known only once the rig is built; records made earlier go without it.
    if (rig_) module["pen_gpio"] = rig_->PenGpio();
    module["panel"] = PanelRecord(panel_);
    // The shift is kept apart from the panel's configured offset: it is the sum of the panel-shift
    // steps so far, in pixels.
    module["panel"]["shift"] = {panelShiftX_, panelShiftY_};
    return module;
}

// The step's deadline: its own limit, or the run's when that comes first.
// Taken once whatever the last step woke is blocked again: the clock moves
// under busy-waits until then.
void Runner::Begin() {
    Settle();
    if (wm_) wm_->EndStroke();
    const RunLimits& limits = options_.limits;
    const uint64_t now = host::NowMicroseconds();
    // Both deadlines are in host microseconds. With a run started at 1 s, a run limit of 60 s and
    // a step limit of 5 s, a step beginning at 58 s would end at 63 s by its own limit, so the
    // run's 61 s applies.
    const uint64_t stepDeadline = now + limits.StepMs() * 1000u;
    const uint64_t runDeadline = runStartUs_ + limits.RunMs() * 1000u;
    StepBounds bounds;
    bounds.wallDeadlineNs = wallDeadlineNs_;
    bounds.wallLimit = "wall-clock limit of " + SecondsText(limits.WallMs()) + " (--wall-limit)";
    if (stepDeadline <= runDeadline) {
        bounds.deadlineUs = stepDeadline;
        bounds.limit = "step limit of " + SecondsText(limits.StepMs()) + " (--step-limit)";
    } else {
        bounds.deadlineUs = runDeadline;
        bounds.limit = "run limit of " + SecondsText(limits.RunMs()) + " (--run-limit)";
    }
    // Stored before the check below and before any window manager may exist, so that Manager can
    // hand it over if this step builds one.
    bounds_ = bounds;
    // Thrown as a limit failure, so expect-fail cannot excuse a run that is out of time.
    if (now >= runDeadline) throw StepFailure{bounds.limit + " reached", true};
    if (wm_) wm_->BeginStep(bounds);
}

// --set NAME=VALUE: in force from the start and put back after every line
// that writes the registry, so it wins over the scenario's own settings.
void Runner::ApplySettingOptions() {
    for (const SettingOverride& setting : options_.settings) {
        host::RegSetDword(kTouchKey, host::FromUtf8(setting.name), setting.value);
        report_.SettingWritten(setting.name, "option", 0);
    }
}

// Finish also runs after a failed step, so the driver is unloaded and the result returned either
// way.
RunResult Runner::Run() {
    Start();
    for (const Step& step : scenario_.steps)
        if (!RunStep(step)) break;
    return Finish();
}

void Runner::Start() {
    if (!options_.settings.empty()) {
        std::string settings;
        for (const SettingOverride& s : options_.settings)
            settings += (settings.empty() ? "" : ", ") + s.name + " " + std::to_string(s.value);
        report_.Note("--set " + settings + ": over the scenario's registry and set lines");
        // Written before the clocks below are read, so the run limit does not count this work.
        ApplySettingOptions();
    }
    runStartUs_ = host::NowMicroseconds();
    // Milliseconds to nanoseconds: a limit of 2000 ms puts the deadline 2,000,000,000 ns after
    // now. It is fixed once for the whole run.
    wallDeadlineNs_ = MonotonicNs() + options_.limits.WallMs() * 1000000u;
    report_.SetModule(ModuleRecord());
}

// Returns whether the run may go on. Given rows replace the step's own stroke file for play and
// calibrate; with null the step's parsed rows are used. Once a step has ended the run, further
// calls return false and change nothing.
bool Runner::RunStep(const Step& step, StrokeRowSource* rows) {
    if (ended_) return false;
    RunResult& result = result_;
    report_.SetStep(step.line, step.name);
    // Counted before the step executes, so a step that fails is included.
    ++result.stepsRun;
    StepOutcome outcome;
    outcome.line = step.line;
    outcome.command = step.name;
    bool failed = false;
    try {
        Begin();
        Execute(step, rows);
    } catch (const StepFailure& failure) {
        failed = true;
        outcome.message = failure.message;
        outcome.limit = failure.limit;
    }
    // Only an ordinary failure satisfies expect-fail; one caused by a limit still ends the run.
    if (failed && step.expectFailure && !outcome.limit) {
        report_.Note("line " + std::to_string(step.line) + ": " + step.name +
                     " failed, as expected: " + outcome.message);
        result.expectedFailures.push_back(outcome);
        return true;
    }
    // A step that was meant to fail but succeeded is turned into a failure and takes the same path
    // below.
    if (!failed && step.expectFailure) {
        failed = true;
        outcome.message = "expected to fail (expect-fail), but it succeeded";
    }
    if (!failed) return true;
    result.failed = true;
    result.failure = outcome;
    result.exitCode = kExitStepFailed;
    report_.Note("line " + std::to_string(step.line) + ": " + step.name +
                 " failed: " + outcome.message);
    // Done while the window manager still exists, so that the unload in Finish does not start in
    // the middle of a stroke.
    if (wm_) {
        wm_->EndStroke();
        wm_->Recover();
    }
    ended_ = true;
    return false;
}

RunResult Runner::Finish() {
    if (wm_) wm_->EndStroke();
    Teardown();
    return result_;
}

void Runner::EndStroke() {
    if (wm_) wm_->EndStroke();
}

void Runner::SetPacer(std::function<void(uint64_t)> pacer) {
    // Kept as well as passed on, because the window manager may not be built yet; Manager hands it
    // over later.
    pacer_ = std::move(pacer);
    if (wm_) wm_->SetPacer(pacer_);
}

void Runner::Execute(const Step& step, StrokeRowSource* rows) {
    switch (step.verb) {
        case Verb::Processor:
        case Verb::Codec:
        case Verb::Display:
        case Verb::Panel: Setup(step); break;
        case Verb::Registry:
            Registry(step);
            // The import may have overwritten values given with --set, so they are written again
            // before the next step can read them.
            ApplySettingOptions();
            break;
        case Verb::Set:
            if (step.dword) host::RegSetDword(kTouchKey, host::FromUtf8(step.word), step.dwordValue);
            else host::RegSetString(kTouchKey, host::FromUtf8(step.word), host::FromUtf8(step.stringValue));
            report_.SettingWritten(step.word, "set", step.line);
            report_.Note("set " + step.word + " = " + step.stringValue);
            ApplySettingOptions();
            break;
        case Verb::Enable: Enable(); break;
        case Verb::Disable: Manager().Disable(); break;
        case Verb::Unload: Manager().Unload(); break;
        // Three sources, in this order: rows from the caller, the rows of the step's file, or a
        // plain hold of step.ms at each point. A non-empty path is what marks the file form.
        case Verb::Calibrate:
            if (rows) {
                Manager().Calibrate(*rows);
            } else if (!step.path.empty()) {
                StrokeRowsOfFile file(step.strokes);
                Manager().Calibrate(file);
            } else {
                Manager().Calibrate(step.ms);
            }
            break;
        case Verb::Tap:
        // A tap is a hold; the parser has already filled in its default duration.
        case Verb::Hold: Manager().Hold(step.x1, step.y1, step.ms); break;
        case Verb::Drag: Manager().Drag(step.x1, step.y1, step.x2, step.y2, step.ms); break;
        case Verb::Play:
            if (rows) {
                Manager().Play(*rows);
            } else {
                StrokeRowsOfFile file(step.strokes);
                Manager().Play(file);
            }
            break;
        case Verb::Wait: Manager().Wait(step.ms); break;
        case Verb::Power: Manager().Power(!step.on); break;
        case Verb::DisplayPower:
            system_.SetDisplayPower(step.on);
            // Turning the display on or off does not build the module, so without a window manager
            // only the system side is changed.
            if (wm_) wm_->SetDisplayOff(!step.on);
            Settle();
            report_.Note(std::string("display ") + (step.on ? "on" : "off"));
            break;
        case Verb::SettingsChanged:
            system_.SignalSettingsChanged();
            Settle();
            report_.Note("TouchSettingsChanged set");
            break;
        case Verb::Watch:
            if (!system_.Watch(host::FromUtf8(step.word)))
                throw StepFailure{"the event cannot be created or opened", false};
            break;
        case Verb::Audio: Audio(step); break;
        case Verb::Fault: Fault(step); break;
        case Verb::PanelShift:
            // Called for its side effect: rig_ is null until the module is built.
            Manager();
            rig_->GetPanel().Shift(step.x1, step.y1);
            // Shifts add up: (5, 0) followed by (-2, 3) is recorded as (3, 3).
            panelShiftX_ += step.x1;
            panelShiftY_ += step.y1;
            report_.SetModule(ModuleRecord());
            report_.Note("panel shifted by (" + std::to_string(step.x1) + ", " +
                         std::to_string(step.y1) + ") px");
            break;
    }
}

void Runner::Setup(const Step& step) {
    switch (step.verb) {
        case Verb::Processor:
            moduleConfig_.processor = step.processor;
            processorName_ = step.word;
            break;
        case Verb::Codec: moduleConfig_.codec = step.codec; break;
        case Verb::Display:
            moduleConfig_.board.displayWidth = step.width;
            moduleConfig_.board.displayHeight = step.height;
            break;
        default: ApplyPanel(step.panel, &panel_); break;
    }
    // Refreshes the report's module after each setup line, so a run that never builds the module
    // is still described.
    report_.SetModule(ModuleRecord());
}

void Runner::Registry(const Step& step) {
    host::RegImportError error;
    std::vector<host::RegImportChange> changes;
    if (!host::RegImportText(step.text, step.path, &error, &changes))
        throw StepFailure{error.ToString(), false};
    report_.SettingsImported(changes, step.word, step.line);
    report_.Note("registry " + step.word + " imported");
}

void Runner::Enable() {
    try {
        Manager().Enable();
    } catch (StepFailure& failure) {
        // Names the injected faults, since one of them may explain the failure. The exception is
        // caught by reference, so the bare throw below carries the longer message on.
        if (!failure.limit && !faults_.empty()) {
            std::string faults;
            for (const std::string& f : faults_) faults += (faults.empty() ? "" : ", ") + f;
            failure.message += "; injected faults in force: " + faults;
        }
        throw;
    }
}

// audio join | leave | traffic N: the system's audio driver on the link.
void Runner::Audio(const Step& step) {
    Manager();  // the module must exist: the peer reaches the codec over its bus
    // Opened by the first audio step, even a leave, and kept for later ones. If opening fails, the
    // peer is dropped so that a later audio step tries again.
    if (!audio_) {
        audio_ = std::make_unique<sim::AudioPeer>(true);
        if (!audio_->Open()) {
            audio_.reset();
            throw StepFailure{"the audio driver could not open the AC97 link", false};
        }
    }
    if (step.audio != AudioAction::Traffic) {
        const bool join = step.audio == AudioAction::Join;
        const bool ok = join ? audio_->Join() : audio_->Leave();
        // Lets threads woken by the join or leave come to rest before the user count is read.
        Settle();
        report_.Note(std::string("audio driver ") + (join ? "join" : "leave") +
                     (ok ? "" : " failed") + ": " + std::to_string(audio_->Users()) + " link users");
        if (!ok)
            throw StepFailure{std::string("the audio driver could not ") +
                                  (join ? "join" : "leave") + " the AC97 link",
                              false};
        return;
    }
    unsigned failed = 0;
    // Goes on after a failed write so that the message can give the full count. The mask keeps
    // five bits in each byte: i = 300 is 0x012C and is written as 0x010C.
    for (uint32_t i = 0; i < step.count; ++i)
        failed += !audio_->WriteRegister(kMasterVolume, static_cast<uint16_t>(i & 0x1F1F));
    Settle();
    report_.Note("audio driver wrote " + std::to_string(step.count) + " codec registers, " +
                 std::to_string(failed) + " failed");
    if (failed)
        throw StepFailure{std::to_string(failed) + " of " + std::to_string(step.count) +
                              " codec register writes failed",
                          false};
}

// fault SERVICE N | every | clear: injected host-service failures.
void Runner::Fault(const Step& step) {
    if (step.fault == FaultAction::Clear) {
        host::ClearFaults();
        faults_.clear();
        report_.Note("faults cleared");
        return;
    }
    const std::string which =
        step.fault == FaultAction::Every ? std::string("every") : std::to_string(step.count);
    if (step.fault == FaultAction::Every) host::FailEveryCall(step.service);
    else host::FailNthCall(step.service, step.count);
    // Kept for Enable's message until a clear, so a fault on a numbered call is still listed after
    // that call has passed.
    faults_.push_back(step.word + " " + (step.fault == FaultAction::Every ? "every call"
                                                                          : "call " + which));
    report_.Note("fault: " + step.word + " call " + which + " fails");
}

}  // namespace touchsim
