// runner.cpp - steps, each within its limits.
#include "run/runner.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host.h"
#include "text/number_text.h"

namespace touchsim {
namespace {

const wchar_t kTouchKey[] = L"HARDWARE\\DEVICEMAP\\TOUCH";
const unsigned kMasterVolume = 0x02;  // the codec register the audio driver writes

// A bus error as the run reports it.
BusFault FaultOf(const sim::BusError& e, int line) {
    BusFault f;
    f.line = line;
    f.write = e.access == sim::Access::Write;
    f.address = e.address;
    f.value = e.value;
    f.block = e.block;
    switch (e.kind) {
        case sim::BusErrorKind::Unclaimed: f.what = "no block claims the address"; break;
        case sim::BusErrorKind::Unimplemented: f.what = e.block + " has no such register"; break;
        case sim::BusErrorKind::Cached: f.what = "through a cached mapping of " + e.block; break;
    }
    return f;
}

std::string Times(unsigned n) { return n == 1 ? "once" : std::to_string(n) + " times"; }

// Why a fault fails the run: it showed unexpected, or not as expected.
std::string FaultMessage(const FaultCheck& c) {
    const std::string name = FaultName(c.fault);
    if (!c.expected)
        return std::to_string(c.count) + " " + FaultWords(c.fault, c.count != 1) + " (" + name + ")";
    const std::string expected =
        c.expectedCount ? name + " " + Times(*c.expectedCount) : name;
    return "expected " + expected + " (line " + std::to_string(c.expectLine) + "), but the run " +
           (c.count ? "showed it " + Times(c.count) : std::string("did not show it"));
}

std::string BusFaultText(const BusFault& f) {
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", f.address);
    return "a " + std::to_string(f.widthBits) + "-bit " + (f.write ? "write" : "read") + " of " +
           address + " (" + f.what + ")";
}

uint64_t MonotonicNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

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

// The host's report of what each thread waits on, one thread a line, as
// one clause: "thread id 3 waits on Sleep, 100 ms; ...".
std::string ThreadsWaiting(const std::string& threads) {
    std::string clause, line;
    for (char c : threads) {
        if (c != '\n') {
            line += c;
            continue;
        }
        clause += (clause.empty() ? "" : "; ") + line;
        line.clear();
    }
    return clause;
}

std::string DeadlockMessage(const std::string& threads) {
    return "the simulation deadlocked, every thread waits forever: " + ThreadsWaiting(threads);
}

// A step that keeps open the stroke of a gesture begun by `touch`: the
// gesture's own pen actions and waits, and what the rest of the system does
// meanwhile (the display, a suspend, settings, the audio driver, faults,
// exports called). Pen actions that touch the stylus themselves, the
// calibration screen, enabling, disabling and unloading end it.
bool KeepsGesture(Verb verb) {
    switch (verb) {
        case Verb::Touch:
        case Verb::Move:
        case Verb::Lift:
        case Verb::Wait:
        case Verb::Power:
        case Verb::DisplayPower:
        case Verb::SettingsChanged:
        case Verb::Watch:
        case Verb::Set:
        case Verb::Registry:
        case Verb::Audio:
        case Verb::Fault:
        case Verb::Ac97Fault:
        case Verb::Call:
        case Verb::SetCalibration:
        case Verb::Invariants:
        case Verb::KeepGoing:
        case Verb::PanelShift: return true;
        default: return false;
    }
}

bool AnyAc97Fault(const sim::Ac97Faults& f) {
    return f.codecNeverReady || f.claimStuck || f.commandDoneNever || f.statusDoneNever ||
           f.readError || f.linkOffNeverAcknowledged;
}

}  // namespace

Runner::Runner(const RunOptions& options, Recorder& recorder,
               std::function<void(const std::string& message)> onHang)
    : options_(options), recorder_(recorder), system_(recorder) {
    recorder_.AddSink(&checker_);
    host::SetDebugListener([this](const std::wstring& message) {
        Event event;
        event.kind = EventKind::Debug;
        event.stamp = recorder_.Now();
        event.text = host::ToUtf8(message);
        observer_.OnDebug(event.text);
        recorder_.Add(std::move(event));
    });
    host::SetKeyListener([this](const host::KeyEvent& key) {
        Event event;
        event.kind = EventKind::Key;
        event.stamp.timeUs = key.timeMicroseconds;
        event.stamp.sequence = recorder_.RunSequence(key.sequence);
        event.key.virtualKey = key.virtualKey;
        event.key.up = (key.flags & 2u) != 0;  // KEYEVENTF_KEYUP
        recorder_.Add(std::move(event));
    });
    host::SetDeadlockHandler(
        [onHang](const std::string& threads) { onHang(DeadlockMessage(threads)); });
    host::SetClockAlarmHandler([this, onHang](const std::string& threads) {
        onHang(bounds_.limit + " reached at " + TimeText(host::NowMicroseconds()) +
               ": the window manager's call into the driver never returned (" +
               ThreadsWaiting(threads) + ")");
    });
    recorder_.SetIdentity(IdentifyRun({}, options_.realTime));
    Start();
}

Runner::~Runner() {
    Teardown();
    recorder_.RemoveSink(&checker_);  // the record is closed after the runner, its checker gone
    host::SetDeadlockHandler(nullptr);
    host::SetClockAlarm(host::kNoClockAlarm);
    host::SetClockAlarmHandler(nullptr);
    host::SetDebugListener(nullptr);
    host::SetKeyListener(nullptr);
}

// --set NAME=VALUE in force from the start; the run's clocks start.
void Runner::Start() {
    if (!options_.settings.empty()) {
        std::string settings;
        for (const SettingOverride& s : options_.settings)
            settings += (settings.empty() ? "" : ", ") + s.name + " " + std::to_string(s.value);
        recorder_.Note("--set " + settings + ": over the scenario's registry and set lines");
        ApplySettingOptions();
    }
    runStartUs_ = host::NowMicroseconds();
    wallDeadlineNs_ = MonotonicNs() + options_.limits.WallMs() * 1000000u;
    recorder_.SetModule(Module());
}

void Runner::Teardown() {
    wm_.reset();  // unloads TOUCH.dll before the module goes
    audio_.reset();
    rig_.reset();
    module_.reset();
}

RunResult Runner::Run(const Scenario& scenario) {
    recorder_.SetIdentity(IdentifyRun(InputHashes(scenario), options_.realTime));
    for (const Step& step : scenario.steps)
        if (Execute(step).failed) break;
    return End();
}

void Runner::SetPacer(std::function<void(uint64_t)> pacer) {
    pacer_ = std::move(pacer);
    if (wm_) wm_->SetPacer(pacer_);
}

void Runner::EndStroke() {
    if (wm_) wm_->EndStroke();
}

RunResult Runner::End() {
    if (!ended_) {
        ended_ = true;
        if (wm_) wm_->EndStroke();
        // The driver's own accesses while it is unloaded count too.
        StepOutcome unload;
        unload.line = recorder_.Line();
        if (wm_) wm_->Recover();
        CheckBus(unload);
        if (unload.failed && !result_.failed) Fail(unload);
        Teardown();
        JudgeFaults();
        // The driver's end (disabled, unloaded) is held to the invariants too.
        const std::optional<Violation> violation = checker_.First();
        if (violation && !result_.failed) {
            result_.failed = true;
            result_.exitCode = kExitStepFailed;
            result_.failure.line = recorder_.Line();
            result_.failure.command = "the end of the run";
            result_.failure.failed = true;
            result_.failure.invariant = violation->invariant;
            result_.failure.message = violation->Message();
            recorder_.Note("the end of the run failed: " + violation->Message());
        }
    }
    return result_;
}

// New bus errors since the last look fail the step that made them.
void Runner::CheckBus(StepOutcome& outcome) {
    if (!module_) return;
    const sim::Bus& bus = module_->GetBus();
    const size_t count = bus.ErrorCount();
    if (count <= busErrorsSeen_) return;
    const std::vector<sim::BusError> errors = bus.Errors();
    for (size_t i = busErrorsSeen_; i < errors.size(); ++i) {
        const BusFault fault = FaultOf(errors[i], outcome.line);
        recorder_.Note("bus error: " + BusFaultText(fault));
        if (result_.busFaults.size() < kMaxBusFaults) result_.busFaults.push_back(fault);
    }
    const size_t fresh = count - busErrorsSeen_;
    result_.busFaultCount += fresh;
    const BusFault first = FaultOf(errors[std::min(busErrorsSeen_, errors.size() - 1)], outcome.line);
    busErrorsSeen_ = count;
    outcome.failed = true;
    outcome.busError = true;
    outcome.message = "bus error: the driver made " + BusFaultText(first) +
                      (fresh > 1 ? " and " + std::to_string(fresh - 1) + " more" : std::string());
}

// The faults of the driver's delivery the run showed, against what its
// expect steps said.
void Runner::JudgeFaults() {
    const std::array<FaultSeen, kFaults> seen = recorder_.Faults();
    for (size_t f = 0; f < kFaults; ++f) {
        FaultCheck check;
        check.fault = static_cast<touchsim::Fault>(f);
        check.count = seen[f].count;
        check.line = seen[f].line;
        for (const FaultCheck& e : expected_)
            if (e.fault == check.fault) {
                check.expected = true;
                check.expectLine = e.expectLine;
                check.expectedCount = e.expectedCount;
            }
        if (check.count == 0 && !check.expected) continue;
        result_.faults.push_back(check);
        if (result_.failed || check.Met()) continue;
        StepOutcome outcome;
        outcome.failed = true;
        outcome.line = check.count ? seen[f].line : check.expectLine;
        outcome.command = check.count ? seen[f].command : "expect";
        outcome.message = FaultMessage(check);
        Fail(outcome);
    }
}

void Runner::Expect(const Step& step) {
    FaultCheck expectation;
    expectation.fault = step.expected;
    expectation.expected = true;
    expectation.expectLine = step.line;
    if (step.hasCount) expectation.expectedCount = step.count;
    expected_.push_back(expectation);
}

StepOutcome Runner::Execute(const Step& step, StrokeRowSource* rows) {
    if (result_.failed || ended_) {
        StepOutcome refused = result_.failure;
        refused.failed = true;
        if (!result_.failed) refused.message = "the run has ended";
        return refused;
    }
    recorder_.SetStep(step.line, step.name);
    ++result_.stepsRun;
    StepOutcome outcome;
    outcome.line = step.line;
    outcome.command = step.name;
    // A step before that waited past its time line (a driver call or the
    // audio driver held up by the link) leaves the next one to start now.
    if (wm_) wm_->ResumeTimeLine();
    checker_.StepBegins(step, wm_ && wm_->GestureOpen() && KeepsGesture(step.verb),
                        rig_ && rig_->Touched(), host::NowMicroseconds());
    try {
        Begin(step);
        Do(step, rows);
    } catch (const StepFailure& failure) {
        outcome.failed = true;
        outcome.message = failure.message;
        outcome.limit = failure.limit;
    }
    NoticeDelayedReload();
    CheckAfter(outcome);
    if (outcome.invariant) {
        Fail(outcome);
        return outcome;
    }
    // A bus error is the driver's fault whatever the step was for.
    if (!outcome.limit) CheckBus(outcome);
    if (!outcome.busError && KeepGoing(outcome, step)) return outcome;
    const bool failureExpected = step.expectFailure || (step.mayFail && CanFail(step.verb));
    if (outcome.failed && failureExpected && !outcome.limit && !outcome.busError) {
        recorder_.Note("line " + std::to_string(step.line) + ": " + step.name +
                       " failed, as expected: " + outcome.message);
        result_.expectedFailures.push_back(outcome);
        outcome.failed = false;
        outcome.expected = true;
        return outcome;
    }
    if (!outcome.failed && step.expectFailure) {
        outcome.failed = true;
        outcome.message = "expected to fail (expect-fail), but it succeeded";
    }
    if (outcome.failed) Fail(outcome);
    return outcome;
}

void Runner::CheckAfter(StepOutcome& outcome) {
    if (wm_ && !outcome.limit) wm_->CollectCalls();
    checker_.StepEnded(host::NowMicroseconds());
    const std::optional<Violation> violation = checker_.First();
    if (!violation) return;
    outcome.failed = true;
    outcome.limit = false;
    outcome.invariant = violation->invariant;
    outcome.message = violation->Message();
}

bool Runner::KeepGoing(StepOutcome& outcome, const Step& step) {
    if (!keepGoing_ || !outcome.failed || outcome.limit || step.expectFailure) return false;
    recorder_.Note("line " + std::to_string(step.line) + ": " + step.name +
                   " failed, and the run goes on (keep-going): " + outcome.message);
    if (wm_) wm_->AfterFailure();
    outcome.failed = false;
    outcome.expected = true;
    result_.expectedFailures.push_back(outcome);
    return true;
}

// The step that ends the run: the window manager does what it would do.
void Runner::Fail(StepOutcome& outcome) {
    result_.failed = true;
    result_.failure = outcome;
    result_.exitCode = kExitStepFailed;
    recorder_.Note("line " + std::to_string(outcome.line) + ": " + outcome.command +
                   " failed: " + outcome.message);
    if (wm_) {
        wm_->EndStroke();
        wm_->Recover();
    }
}

// The module is assembled when the driver is first needed, after the
// processor, codec, display and panel commands.
WindowManager& Runner::Manager() {
    if (!wm_) BuildModule();
    return *wm_;
}

void Runner::BuildModule() {
    module_ = std::make_unique<sim::Module>(moduleConfig_);
    panel_.displayWidth = moduleConfig_.board.displayWidth;
    panel_.displayHeight = moduleConfig_.board.displayHeight;
    panel_.seed = options_.seed;
    module_->GetBus().SetErrorEcho(false);  // the run reports them
    rig_ = std::make_unique<sim::TouchRig>(*module_, panel_);
    rig_->GetPanel().SetConversionListener([this](sim::PanelChannel channel, uint32_t reading,
                                                  uint32_t fullScale, const sim::Stylus& stylus) {
        observer_.OnConversion(channel, reading, fullScale, stylus);
    });
    recorder_.SetDisplay(moduleConfig_.board.displayWidth, moduleConfig_.board.displayHeight);
    recorder_.SetModule(Module());
    recorder_.SetTouchButtons(TouchButtonsInRegistry());
    recorder_.Note("module: " + processorName_ + ", " + sim::CodecClassName(moduleConfig_.codec) +
                   " codec, pen on GPIO " + std::to_string(rig_->PenGpio()));
    checker_.SetModule(moduleConfig_.board.displayWidth, moduleConfig_.board.displayHeight, panel_);
    wm_ = std::make_unique<WindowManager>(recorder_, moduleConfig_.board.displayWidth,
                                          moduleConfig_.board.displayHeight,
                                          FullScaleOf(moduleConfig_.codec), *rig_, observer_,
                                          checker_);
    wm_->SetPacer(pacer_);
    wm_->BeginStep(bounds_);
}

void Runner::Settle() {
    if (wm_) wm_->Settle();
}

// The module as the scenario describes it, for the summary's provenance.
ModuleDescription Runner::Module() const {
    ModuleDescription module;
    module.built = true;
    module.processor = processorName_;
    module.codec = sim::CodecClassName(moduleConfig_.codec);
    for (char& c : module.codec) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    module.width = moduleConfig_.board.displayWidth;
    module.height = moduleConfig_.board.displayHeight;
    if (rig_) module.penGpio = rig_->PenGpio();
    module.panel = panel_;
    module.shiftX = panelShiftX_;
    module.shiftY = panelShiftY_;
    return module;
}

// The step's deadline: its own limit, or the run's when that comes first.
// Taken once whatever the last step woke is blocked again: the clock moves
// under busy-waits until then. Each step ends the stroke before it, but a
// pen gesture's own steps.
void Runner::Begin(const Step& step) {
    Settle();
    if (wm_ && !(KeepsGesture(step.verb) && wm_->GestureOpen())) wm_->EndStroke();
    const RunLimits& limits = options_.limits;
    const uint64_t now = host::NowMicroseconds();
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
    bounds.alarmUs = bounds.deadlineUs + limits.StepMs() * 1000u;
    bounds_ = bounds;
    if (now >= runDeadline) throw StepFailure{bounds.limit + " reached", true};
    if (wm_) wm_->BeginStep(bounds);
}

// --set NAME=VALUE: in force from the start and put back after every line
// that writes the registry, so it wins over the scenario's own settings.
void Runner::ApplySettingOptions() {
    for (const SettingOverride& setting : options_.settings) {
        host::RegSetDword(kTouchKey, host::FromUtf8(setting.name), setting.value);
        recorder_.SettingWritten(setting.name, SettingOrigin{SourceKind::Option, "", 0});
    }
}

void Runner::Do(const Step& step, StrokeRowSource* rows) {
    switch (step.verb) {
        case Verb::Processor:
        case Verb::Codec:
        case Verb::Display:
        case Verb::Panel: Setup(step); break;
        case Verb::Registry:
            Registry(step);
            ApplySettingOptions();
            break;
        case Verb::Set: Set(step); break;
        case Verb::Enable: Enable(); break;
        case Verb::Disable:
            ForgetPendingReload();
            Manager().Disable();
            break;
        case Verb::Unload:
            ForgetPendingReload();
            Manager().Unload();
            driverButtons_.clear();  // a library loaded again has none
            break;
        case Verb::Calibrate:
            if (rows) {
                Manager().Calibrate(*rows);
            } else if (!step.path.empty()) {
                StrokeRowsOfFile file(step.strokes);
                Manager().Calibrate(file);
            } else {
                Manager().Calibrate(step.ms, step.spoilPoint, step.spoil);
            }
            break;
        case Verb::SetCalibration: Manager().SetCalibration(step.pairs); break;
        case Verb::Call: Manager().Call(step.call, step.line); break;
        case Verb::Ac97Fault: Ac97Fault(step); break;
        case Verb::Invariants: checker_.Check(step.invariants); break;
        case Verb::KeepGoing: keepGoing_ = true; break;
        case Verb::Tap:
        case Verb::Hold:
        case Verb::Drag:
        case Verb::Play:
        case Verb::Wait:
        case Verb::Touch:
        case Verb::Move:
        case Verb::Lift: Pen(step, rows); break;
        case Verb::Power: Manager().Power(!step.on); break;
        case Verb::DisplayPower:
        case Verb::SettingsChanged:
        case Verb::Watch: System(step); break;
        case Verb::Audio: Audio(step); break;
        case Verb::Fault: Fault(step); break;
        case Verb::PanelShift: PanelShift(step); break;
        case Verb::Expect: Expect(step); break;
    }
}

void Runner::Setup(const Step& step) {
    if (module_)
        throw StepFailure{"'" + step.name + "' must come before the module is built", false};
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
    recorder_.SetModule(Module());
}

void Runner::Registry(const Step& step) {
    host::RegImportError error;
    std::vector<host::RegImportChange> changes;
    if (!host::RegImportText(step.text, step.path, &error, &changes))
        throw StepFailure{error.ToString(), false};
    recorder_.SettingsImported(changes, step.word, step.line);
    recorder_.Note("registry " + step.word + " imported");
}

void Runner::Set(const Step& step) {
    if (step.dword) host::RegSetDword(kTouchKey, host::FromUtf8(step.word), step.dwordValue);
    else host::RegSetString(kTouchKey, host::FromUtf8(step.word), host::FromUtf8(step.stringValue));
    recorder_.SettingWritten(step.word, SettingOrigin{SourceKind::Set, "", step.line});
    recorder_.Note("set " + step.word + " = " + step.stringValue);
    ApplySettingOptions();
}

// Whether the driver's open of its key, the `call`-th since faults were
// last cleared, succeeded: an injected fault fails it.
bool Runner::KeyOpened(unsigned call) const {
    return !keyOpenFailsEvery_ && call != keyOpenFailsAt_;
}

// The library's load reads what it needs of its key (the pen line, the
// codec's presence); an enabling reads the settings, the touch buttons and
// the priorities.
void Runner::Enable() {
    ForgetPendingReload();
    WindowManager& wm = Manager();
    const bool attaching = !wm.Loaded();
    try {
        wm.Enable();
        if (attaching) wm.SettingsRead(SettingLoad::Attach, !keyOpenFailsEvery_);
        wm.SettingsRead(SettingLoad::Enable, !keyOpenFailsEvery_);
        if (!keyOpenFailsEvery_) driverButtons_ = TouchButtonsInRegistry();  // loaded now
        recorder_.SetTouchButtons(driverButtons_);
        SettingsLoaded();
    } catch (StepFailure& failure) {
        if (attaching && wm.Loaded()) wm.SettingsRead(SettingLoad::Attach, !keyOpenFailsEvery_);
        if (!failure.limit && !faults_.empty()) {
            std::string faults;
            for (const std::string& f : faults_) faults += (faults.empty() ? "" : ", ") + f;
            failure.message += "; injected faults in force: " + faults;
        }
        throw;
    }
}

// The stylus, and waiting on the scenario's time line.
void Runner::Pen(const Step& step, StrokeRowSource* rows) {
    WindowManager& wm = Manager();
    switch (step.verb) {
        case Verb::Drag: wm.Drag(step.x1, step.y1, step.x2, step.y2, step.ms); break;
        case Verb::Play:
            if (rows) wm.Play(*rows);
            else wm.Play(step.strokes);
            break;
        case Verb::Wait: wm.Wait(step.ms); break;
        case Verb::Touch: wm.PenDown(step.x1, step.y1, step.ms); break;
        case Verb::Move: wm.PenMove(step.x1, step.y1, step.ms); break;
        case Verb::Lift: wm.PenUp(step.ms); break;
        default: wm.Hold(step.x1, step.y1, step.ms); break;  // tap, hold
    }
}

// The rest of the system: the display's power, a settings change, a named
// event watched.
void Runner::System(const Step& step) {
    if (step.verb == Verb::Watch) {
        if (!system_.Watch(host::FromUtf8(step.word)))
            throw StepFailure{"the event cannot be created or opened", false};
        return;
    }
    if (step.verb == Verb::SettingsChanged) {
        SettingsChanged();
        return;
    }
    checker_.DisplayPower(step.on);
    system_.SetDisplayPower(step.on);
    if (wm_) wm_->SetDisplayOff(!step.on);
    Settle();
    recorder_.Note(std::string("display ") + (step.on ? "on" : "off"));
}

// "TouchSettingsChanged" set: the driver's settings watcher, where one
// runs, reloads the settings, opening the driver's key to read them. That
// open is what shows the reload; its values are the registry's now (the
// defaults when the open failed).
void Runner::SettingsChanged() {
    const unsigned before = host::CallCount(host::Service::RegOpenKeyExW);
    system_.SignalSettingsChanged();
    Settle();
    const unsigned opens = host::CallCount(host::Service::RegOpenKeyExW) - before;
    if (!wm_ || opens == 0) {
        recorder_.Note("TouchSettingsChanged set; the driver did not reload its settings");
        // An enabled driver reloads once its watcher gets its turn: until a
        // step ends with that done, what it judges by is not known.
        if (wm_ && wm_->Enabled() && !reloadPendingFrom_) {
            reloadPendingFrom_ = before;
            checker_.SettingsPending(true);
        }
        return;
    }
    ForgetPendingReload();
    const bool opened = KeyOpened(before + opens);
    wm_->SettingsRead(SettingLoad::Reload, opened);
    if (wm_->Enabled()) SettingsLoaded();  // the checker judges by what the driver reloaded
    ++settingsReloads_;
    recorder_.Note(std::string("TouchSettingsChanged set; the driver reloaded its settings") +
                   (opened ? "" : " (its key could not be opened: the defaults)"));
}

// audio join | leave | traffic N: the system's audio driver on the link.
void Runner::Audio(const Step& step) {
    Manager();  // the module must exist: the peer reaches the codec over its bus
    if (!audio_) {
        audio_ = std::make_unique<sim::AudioPeer>(true);
        if (!audio_->Open()) {
            audio_.reset();
            throw StepFailure{"the audio driver could not open the AC97 link", false};
        }
    }
    if (step.audio == AudioAction::Traffic) {
        AudioTraffic(step);
        return;
    }
    if (step.audio == AudioAction::Hold || step.audio == AudioAction::DieHolding) {
        const bool hold = step.audio == AudioAction::Hold;
        const bool ok = hold ? audio_->Hold(static_cast<DWORD>(step.ms)) : audio_->DieHolding();
        // A hold queues behind one still running: the mutex is taken in turn.
        if (ok && hold) {
            audioHeldUntilUs_ = std::max(audioHeldUntilUs_, host::NowMicroseconds()) + step.ms * 1000u;
            checker_.AudioHolds(audioHeldUntilUs_);
        }
        if (ok && !hold) checker_.AudioDied();
        Settle();
        recorder_.Note(std::string("audio driver ") +
                       (hold ? "holds the link for " + std::to_string(step.ms) + " ms"
                             : "dies holding the link") +
                       (ok ? "" : ": its thread could not be made"));
        if (!ok) throw StepFailure{"the audio driver's thread could not be made", false};
        return;
    }
    const bool join = step.audio == AudioAction::Join;
    const bool ok = join ? audio_->Join() : audio_->Leave();
    Settle();
    if (wm_) wm_->ResumeTimeLine();
    recorder_.Note(std::string("audio driver ") + (join ? "join" : "leave") + (ok ? "" : " failed") +
                   ": " + std::to_string(audio_->Users()) + " link users");
    if (!ok)
        throw StepFailure{std::string("the audio driver could not ") + (join ? "join" : "leave") +
                              " the AC97 link",
                          false};
}

void Runner::AudioTraffic(const Step& step) {
    unsigned failed = 0;
    for (uint32_t i = 0; i < step.count; ++i)
        failed += !audio_->WriteRegister(kMasterVolume, static_cast<uint16_t>(i & 0x1F1F));
    Settle();
    if (wm_) wm_->ResumeTimeLine();
    recorder_.Note("audio driver wrote " + std::to_string(step.count) + " codec registers, " +
                   std::to_string(failed) + " failed");
    if (failed)
        throw StepFailure{std::to_string(failed) + " of " + std::to_string(step.count) +
                              " codec register writes failed",
                          false};
}

// fault SERVICE N | every | clear: injected host-service failures.
void Runner::Fault(const Step& step) {
    checker_.HostFaults(step.fault != FaultAction::Clear);
    if (step.fault == FaultAction::Clear) {
        host::ClearFaults();
        faults_.clear();
        keyOpenFailsEvery_ = false;
        keyOpenFailsAt_ = 0;
        recorder_.Note("faults cleared");
        return;
    }
    const std::string which =
        step.fault == FaultAction::Every ? std::string("every") : std::to_string(step.count);
    if (step.service == host::Service::RegOpenKeyExW) {
        if (step.fault == FaultAction::Every)
            keyOpenFailsEvery_ = true;
        else
            keyOpenFailsAt_ = host::CallCount(step.service) + step.count;
    }
    if (step.fault == FaultAction::Every) host::FailEveryCall(step.service);
    else host::FailNthCall(step.service, step.count);
    faults_.push_back(step.word + " " + (step.fault == FaultAction::Every ? "every call"
                                                                          : "call " + which));
    recorder_.Note("fault: " + step.word + " call " + which + " fails");
}

// ac97-fault FAULT | clear: the controller's fault switches, one more each time.
void Runner::Ac97Fault(const Step& step) {
    Manager();
    sim::Ac97Faults& f = ac97Faults_;
    switch (step.ac97) {
        case Ac97FaultKind::NotReady: f.codecNeverReady = true; break;
        case Ac97FaultKind::StatusTimeout: f.statusDoneNever = true; break;
        case Ac97FaultKind::CommandTimeout: f.commandDoneNever = true; break;
        case Ac97FaultKind::ReadError: f.readError = true; break;
        case Ac97FaultKind::ClaimStuck: f.claimStuck = true; break;
        case Ac97FaultKind::Clear: f = sim::Ac97Faults(); break;
    }
    module_->Ac97().SetFaults(f);
    checker_.Ac97Faults(AnyAc97Fault(f));
    recorder_.Note(step.ac97 == Ac97FaultKind::Clear ? std::string("AC97 faults cleared")
                                                     : "AC97 fault: " + step.word);
}

// The settings the driver loaded (at its enabling, or its watcher's reload).
// At a step's end: a reload that was pending has happened meanwhile (the
// driver's key was opened since): its settings as the registry has them now,
// which no step changed since (a step that writes the registry lets no time
// pass).
void Runner::NoticeDelayedReload() {
    if (!reloadPendingFrom_ || !wm_) return;
    const unsigned opens = host::CallCount(host::Service::RegOpenKeyExW) - *reloadPendingFrom_;
    if (opens == 0) return;
    const bool opened = KeyOpened(*reloadPendingFrom_ + opens);
    wm_->SettingsRead(SettingLoad::Reload, opened);
    SettingsLoaded();
    ++settingsReloads_;
    recorder_.Note("the driver reloaded its settings, later than its TouchSettingsChanged");
    ForgetPendingReload();
}

// An enabling reads everything a reload does; a disabling ends the watcher.
void Runner::ForgetPendingReload() {
    if (!reloadPendingFrom_) return;
    reloadPendingFrom_.reset();
    checker_.SettingsPending(false);
}

void Runner::SettingsLoaded() {
    const DriverSettings settings = wm_ ? wm_->DriverSettingsLoaded().Judging() : DriverSettings::FromRegistry();
    checker_.SettingsLoaded(settings.disabled != 0);
    checker_.SetSamplingIntervalMs(settings.samplingInterval);
}

void Runner::PanelShift(const Step& step) {
    Manager();
    rig_->GetPanel().Shift(step.x1, step.y1);
    panelShiftX_ += step.x1;
    panelShiftY_ += step.y1;
    recorder_.SetModule(Module());
    // Each shift adds to those before it: the note says both.
    recorder_.Note("panel shifted by (" + std::to_string(step.x1) + ", " + std::to_string(step.y1) +
                   ") px, (" + std::to_string(panelShiftX_) + ", " + std::to_string(panelShiftY_) +
                   ") px in all");
}

}  // namespace touchsim
