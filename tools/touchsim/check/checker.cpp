// checker.cpp - the invariants, checked as the run goes.
#include "check/checker.h"

#include <algorithm>
#include <cmath>

#include "text/number_text.h"

namespace touchsim {
namespace {

const char kDriverFile[] = "TOUCH.dll";

// How long an export may take: the driver's own waits (a sample thread
// stopped in four waits of 100 ms, the display watch in 300 ms, a capture
// caller given 100 ms to collect) and its codec accesses, with room to spare.
// While a fault is in force every codec access may run out its poll budget,
// and the audio driver may hold the link: only a call that never returns is
// caught then.
const uint64_t kLifecycleBoundUs = 2000000;
const uint64_t kCallBoundUs = 200000;
const uint64_t kFaultedBoundUs = 30000000;
// A waiting caller that called at least this long before a release had
// reached its wait: the release must let it go, within the grace (a caller
// that tries the driver's lock now and then leaves at its next try).
const uint64_t kReachedWaitUs = 50000;
const uint64_t kReleaseGraceUs = 100000;
// A stroke this far inside the display's edges and outside every button's
// is inside, whatever the calibration's rounding.
const double kMarginPx = 3;
// Error of a still stylus on a clean panel: the calibration's rounding and
// the fit; the panel's noise adds its own, and a moving stylus the way it
// goes while one sample is measured.
const double kBaseErrorPx = 1.5;
const double kMeasureMs = 8;
const double kCalibrationHalfSpan = 0.3;  // of each axis: the points at 20 % and 80 %

std::string PointText(const PixelPoint& p) {
    std::string text = "(";
    AppendFixed(text, p.first, 0);
    text += ", ";
    AppendFixed(text, p.second, 0);
    return text + ")";
}

std::string StrokeText(const Stroke& s) {
    return "stroke " + std::to_string(s.index) + " (line " + std::to_string(s.line) + ", " +
           s.command + (s.path.empty() ? std::string() : " at " + PointText(s.path.front())) + ")";
}

bool WaitingCall(Export what) { return what == Export::ReadCalibrationPoint; }

// Calls that change what a stroke in progress becomes (and, with an abort, a
// calibration screen's point).
bool Disrupts(Export what, bool calibration = false) {
    return what == Export::Enable || what == Export::Disable || what == Export::PowerHandler ||
           what == Export::SetCalibration || what == Export::ReadCalibrationPoint ||
           (calibration && what == Export::ReadCalibrationAbort);
}

bool PenStep(Verb verb) {
    return verb == Verb::Touch || verb == Verb::Move || verb == Verb::Lift || verb == Verb::Wait;
}

}  // namespace

std::string Violation::Message() const {
    return std::string("invariant ") + InvariantName(invariant) + " violated at " +
           TimeText(timeUs) + ": " + detail;
}

void InvariantChecker::Check(const std::vector<Invariant>& invariants) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Invariant i : invariants) checked_[static_cast<size_t>(i)] = true;
}

bool InvariantChecker::Active() const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(checked_.begin(), checked_.end(), true) != checked_.end();
}

std::optional<Violation> InvariantChecker::First() const {
    std::lock_guard<std::mutex> hold(lock_);
    return first_;
}

uint64_t InvariantChecker::Checks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return checks_;
}

bool InvariantChecker::Checked(Invariant invariant) const {
    return checked_[static_cast<size_t>(invariant)];
}

void InvariantChecker::Found(Invariant invariant, uint64_t timeUs, const std::string& detail) {
    if (!Checked(invariant) || first_) return;
    first_ = Violation{invariant, timeUs, detail};
}

void InvariantChecker::SetModule(int width, int height, const sim::PanelConfig& panel) {
    std::lock_guard<std::mutex> hold(lock_);
    width_ = width, height_ = height;
    panel_ = panel;
}

host::HeldResources InvariantChecker::Held() const { return host::ResourcesHeldBy(kDriverFile); }

// ---------------------------------------------------------------- lifecycle

void InvariantChecker::Loaded() {
    std::lock_guard<std::mutex> hold(lock_);
    loaded_ = true;
    // What the library reads at its load (the codec it looks for, its pen
    // interrupt's pin) it keeps until it is unloaded: read under a failing
    // service, it may be its defaults, and no stroke need reach it.
    loadFaulted_ = hostFaults_;
    loadHeld_ = Held();
    afterDisable_.reset();
}

void InvariantChecker::Unloaded(uint64_t nowUs) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stroke_) stroke_->disrupted = true;
    loaded_ = enabled_ = loadFaulted_ = false;
    displayKnown_ = false;  // the library's state went with it
    ReleaseWaiters(nowUs, "the unload of TOUCH.dll", true);
    heldCheckAtUs_.reset();  // the unload's own check below is the stricter
    CheckReleased(nowUs, true);
    loadHeld_.reset();
    afterDisable_.reset();
    for (const CallSeen& call : calls_)
        if (call.inCall)
            Found(Invariant::CallerReleased, nowUs,
                  call.text + " (line " + std::to_string(call.line) + ", at " +
                      TimeText(call.atUs) + ") is still inside TOUCH.dll after its unload");
    const host::HeldResources held = Held();
    checks_ += 2;
    if (held != host::HeldResources())
        Found(Invariant::Resources, nowUs, "after the unload TOUCH.dll still holds " + held.ToString());
    if (host::BoundSysIntrCount() != 0)
        Found(Invariant::Resources, nowUs, "after the unload a logical interrupt is still bound");
}

void InvariantChecker::Enabled(bool ok, bool wasEnabled, const std::vector<TouchButtonRect>& buttons,
                               bool disabledSetting, uint64_t nowUs) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stroke_) stroke_->disrupted = true;
    if (wasEnabled) ReleaseWaiters(nowUs, "a new enabling");
    heldCheckAtUs_.reset();  // what a disabling left is the enabling's now
    enabled_ = ok;
    buttons_ = buttons;
    disabledSetting_ = disabledSetting;
    calibration_ = CalibrationQuality::None;  // enabling resets it to pass-through
}

bool InvariantChecker::LifecycleCallsUnder() const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const CallSeen& call : calls_)
        if ((call.what == Export::Enable || call.what == Export::Disable) && !call.returned &&
            !call.cancelled)
            return true;
    return false;
}

void InvariantChecker::Disabled(uint64_t nowUs, bool raced) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stroke_) stroke_->disrupted = true;
    enabled_ = false;
    ReleaseWaiters(nowUs, "TouchPanelDisable", true);
    // Checked once the callers it released have left (a caller holds what
    // the driver opened for it until then). An enabling or disabling from
    // another thread that ran beside this one may have come last: what the
    // driver holds then is either's.
    if (!raced) heldCheckAtUs_ = nowUs;
    CheckReleased(nowUs, false);
}

// After a disabling the driver holds no more than it held once loaded, and
// after every later one exactly what it held after the first: nothing of an
// enabling stays behind, and nothing grows from one cycle to the next.
void InvariantChecker::CheckHeld(uint64_t nowUs, const char* when) {
    if (!loadHeld_) return;
    ++checks_;
    // The driver's own locks stay from its first enabling until it unloads
    // (one lost with a terminated thread stays too): the unload's check
    // counts them, this one does not.
    host::HeldResources held = Held();
    held.criticalSections = 0;
    if (host::BoundSysIntrCount() != 0) {
        Found(Invariant::Resources, nowUs,
              std::string("after ") + when + " the pen's logical interrupt is still bound");
        return;
    }
    if (held.liveThreads != 0) {
        Found(Invariant::Resources, nowUs,
              std::string("after ") + when + " a thread of TOUCH.dll still runs (" + held.ToString() + ")");
        return;
    }
    if (afterDisable_ && held != *afterDisable_) {
        Found(Invariant::Resources, nowUs,
              std::string("after ") + when + " TOUCH.dll holds " + held.ToString() +
                  "; after its first disabling it held " + afterDisable_->ToString());
        return;
    }
    if (!afterDisable_ && !held.Within(*loadHeld_)) {
        Found(Invariant::Resources, nowUs,
              std::string("after ") + when + " TOUCH.dll holds " + held.ToString() +
                  "; once loaded it held " + loadHeld_->ToString());
        return;
    }
    afterDisable_ = held;
}

void InvariantChecker::ExportReturned(const std::string& name, uint64_t startUs, uint64_t endUs) {
    std::lock_guard<std::mutex> hold(lock_);
    ++checks_;
    const bool lifecycle = name == "TouchPanelEnable" || name == "TouchPanelDisable";
    const uint64_t bound =
        Faulted(startUs) ? kFaultedBoundUs : lifecycle ? kLifecycleBoundUs : kCallBoundUs;
    if (endUs - startUs > bound)
        Found(Invariant::ExportReturns, endUs,
              name + " took " + TimeText(endUs - startUs) + " (bound " + TimeText(bound) + ")");
}

// ------------------------------------------------------------------ system

bool InvariantChecker::Faulted(uint64_t nowUs) const {
    return hostFaults_ || ac97Faults_ || nowUs < audioHoldUntilUs_;
}

void InvariantChecker::HostFaults(bool inForce) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stroke_) stroke_->faulted = true;
    if (hostFaults_ && !inForce) {
        recoveryPending_ = true;
        faultEndedUs_ = host::NowMicroseconds();
    }
    hostFaults_ = inForce;
}

void InvariantChecker::Ac97Faults(bool inForce) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stroke_) stroke_->faulted = true;
    if (ac97Faults_ && !inForce) {
        recoveryPending_ = true;
        faultEndedUs_ = host::NowMicroseconds();
    }
    ac97Faults_ = inForce;
}

void InvariantChecker::SettingsPending(bool pending) {
    std::lock_guard<std::mutex> hold(lock_);
    // A reload seen while a stroke is open came somewhere within it.
    if (stroke_ && (pending || settingsPending_)) stroke_->settingsUnknown = true;
    settingsPending_ = pending;
}

void InvariantChecker::AudioHolds(uint64_t untilUs) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stroke_) stroke_->faulted = true;
    audioHoldUntilUs_ = std::max(audioHoldUntilUs_, untilUs);
    recoveryPending_ = true;
}

void InvariantChecker::AudioDied() {
    std::lock_guard<std::mutex> hold(lock_);
    if (stroke_) stroke_->faulted = true;
    faultEndedUs_ = host::NowMicroseconds();  // the link is given up with the dead driver
    recoveryPending_ = true;
}

// Everything but the stroke's own position that keeps a stroke beginning now
// from having to be delivered; "" when nothing does.
std::string InvariantChecker::WhyNotCleanNow(uint64_t nowUs, bool calibration) const {
    if (!loaded_ || !enabled_) return "the driver is not enabled";
    if (loadFaulted_) return "TOUCH.dll was loaded while a host service failed, and keeps what it read then";
    if (!lit_) return "the display is off";
    if (suspended_) return "the system is suspended";
    if (disabledSetting_) return "\"Disabled\" is set";
    if (Faulted(nowUs)) return "a fault is in force";
    // A call still to come may come at any moment: its time may have passed
    // under busy-waits, and it runs once every other thread is blocked.
    for (const CallSeen& call : calls_)
        if (Disrupts(call.what, calibration) && !call.returned && !call.cancelled)
            return call.text + " is in the driver, or about to be";
    return std::string();
}

void InvariantChecker::StepBegins(const Step& step, bool gestureOpen, bool stylusDown,
                                  uint64_t nowUs) {
    std::lock_guard<std::mutex> hold(lock_);
    gestureOpen_ = gestureOpen;
    if (stroke_ && gestureOpen && step.verb == Verb::DisplayPower && !step.on) stroke_->darkened = true;
    else if (stroke_ && gestureOpen && !PenStep(step.verb)) stroke_->disrupted = true;
    calibrationStep_ = CalibrationStep();
    if (step.verb == Verb::Calibrate) {
        // The screen asks for every point with the display's size at once.
        if (loaded_ && enabled_) displayKnown_ = true;
        calibrationStep_.active = true;
        calibrationStep_.spoiled = step.spoil != Spoil::None;
        // The stylus up long enough before for the driver to see it lifted:
        // else the first point's touch goes on as the last stroke, and a
        // capture waits for a new pen-down.
        const bool liftSeen = nowUs >= liftedUs_ + 2 * uint64_t{samplingMs_} * 1000;
        calibrationStep_.clean = !calibrationStep_.spoiled && step.ms >= 1600 && !stylusDown &&
                                 liftSeen && WhyNotCleanNow(nowUs, true).empty();
        calibrationStep_.line = step.line;
    }
    if (step.verb == Verb::SetCalibration) calibrationStep_.handed = true;
}

void InvariantChecker::StepEnded(uint64_t nowUs) {
    std::lock_guard<std::mutex> hold(lock_);
    CheckReleased(nowUs, false);
    for (const CallSeen& call : calls_) {
        if (!call.inCall || WaitingCall(call.what) || nowUs < call.atUs) continue;
        ++checks_;
        const bool lifecycle = call.what == Export::Enable || call.what == Export::Disable;
        const uint64_t bound =
            Faulted(call.atUs) ? kFaultedBoundUs : lifecycle ? kLifecycleBoundUs : kCallBoundUs;
        if (nowUs - call.atUs > bound)
            Found(Invariant::ExportReturns, nowUs,
                  call.text + " (line " + std::to_string(call.line) + ", at " +
                      TimeText(call.atUs) + ") has not returned after " +
                      TimeText(nowUs - call.atUs) + " (bound " + TimeText(bound) + ")");
    }
}

// A release (an abort, a disable, an unload, a new enabling): callers that
// waited before it must be let go. A disabling lets go every caller: once it
// returned, nothing is left in the driver that may still wait.
void InvariantChecker::ReleaseWaiters(uint64_t nowUs, const char* by, bool everyCaller,
                                      uint64_t startedUs) {
    const uint64_t start = startedUs ? startedUs : nowUs;
    for (const CallSeen& call : calls_) {
        if (!call.inCall || call.atUs + kReachedWaitUs > start) continue;
        if (WaitingCall(call.what) || everyCaller) releases_.push_back(Release{call.line, by, nowUs});
    }
}

// Releases whose grace is over (all of them: `now`), then the check of what
// the driver holds after a disabling, once no release is pending.
void InvariantChecker::CheckReleased(uint64_t nowUs, bool now) {
    std::vector<Release> pending;
    for (const Release& release : releases_) {
        // A caller may still wait for the link a fault holds (or for a new
        // enabling that waits for it): it returns once the fault is over.
        const uint64_t from = std::max(release.atUs, audioHoldUntilUs_);
        if (!now && (nowUs < from + kReleaseGraceUs || hostFaults_ || ac97Faults_)) {
            pending.push_back(release);
            continue;
        }
        ++checks_;
        for (const CallSeen& call : calls_) {
            if (call.line != release.line || !call.inCall) continue;
            Found(Invariant::CallerReleased, nowUs,
                  call.text + " (line " + std::to_string(call.line) + ", called at " +
                      TimeText(call.atUs) + ") is still in the driver " +
                      TimeText(nowUs - release.atUs) + " after " + release.by + " at " +
                      TimeText(release.atUs));
        }
    }
    releases_ = pending;
    if (heldCheckAtUs_ && releases_.empty() && (now || nowUs >= *heldCheckAtUs_ + kReleaseGraceUs)) {
        heldCheckAtUs_.reset();
        if (!enabled_) CheckHeld(nowUs, "TouchPanelDisable");
    }
}

void InvariantChecker::Calls(const std::vector<CallSeen>& calls, uint64_t nowUs) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const CallSeen& call : calls) {
        auto known = std::find_if(calls_.begin(), calls_.end(),
                                  [&](const CallSeen& c) { return c.line == call.line && c.atUs == call.atUs; });
        const bool returnedNow = call.returned && (known == calls_.end() || !known->returned);
        if (known == calls_.end()) calls_.push_back(call);
        else *known = call;
        if (stroke_ && Disrupts(call.what) && call.atUs <= nowUs) stroke_->disrupted = true;
        if (!returnedNow) continue;
        // An abort returns at once: it released who waited when it was made.
        if (call.what == Export::ReadCalibrationAbort)
            ReleaseWaiters(nowUs, "TouchPanelReadCalibrationAbort", false, call.atUs);
        if (call.what == Export::SetCalibration) calibration_ = CalibrationQuality::Bad;
        if (call.what == Export::GetDeviceCaps && call.index == 2 && loaded_) displayKnown_ = true;
        if (call.what == Export::PowerHandler) suspended_ = call.off;
        if (call.what == Export::Enable) {
            if (enabled_) ReleaseWaiters(nowUs, "a new enabling (from another thread)");
            enabled_ = call.result != FALSE;
            calibration_ = CalibrationQuality::None;
        }
        if (call.what == Export::Disable) {
            enabled_ = false;
            ReleaseWaiters(nowUs, "TouchPanelDisable (from another thread)", true, call.atUs);
            heldCheckAtUs_ = nowUs;
        }
    }
    // Calls over are forgotten once seen so.
    calls_.erase(std::remove_if(calls_.begin(), calls_.end(),
                                [](const CallSeen& c) { return c.returned || c.cancelled; }),
                 calls_.end());
}

// ----------------------------------------------------------------- strokes

void InvariantChecker::OnFrame(const Frame& frame) {
    std::lock_guard<std::mutex> hold(lock_);
    width_ = frame.width, height_ = frame.height;
}

bool InvariantChecker::InsideWithMargin(const PixelPoint& at) const {
    return at.first >= kMarginPx && at.second >= kMarginPx && at.first < width_ - kMarginPx &&
           at.second < height_ - kMarginPx;
}

bool InvariantChecker::OnButton(const PixelPoint& at) const {
    for (const TouchButtonRect& b : buttons_)
        if (at.first >= b.left - kMarginPx && at.first <= b.left + b.width + kMarginPx &&
            at.second >= b.top - kMarginPx && at.second <= b.top + b.height + kMarginPx)
            return true;
    return false;
}

std::string InvariantChecker::WhyNotClean(const StrokeStart& start) const {
    if (!start.role.empty()) return "a calibration point";
    const std::string now = WhyNotCleanNow(start.downUs);
    if (!now.empty()) return now;
    if (calibration_ == CalibrationQuality::None) return "no calibration is in force";
    if (calibration_ == CalibrationQuality::Bad) return "the calibration in force is spoiled";
    if (!displayKnown_) return "the driver does not know the display's size";
    if (!InsideWithMargin(start.at)) return "it begins outside the display";
    if (OnButton(start.at)) return "it begins on a touch button";
    return std::string();
}

void InvariantChecker::OnStrokeBegin(const StrokeStart& start) {
    std::lock_guard<std::mutex> hold(lock_);
    StrokeState state;
    state.notClean = WhyNotClean(start);
    state.clean = state.notClean.empty();
    state.lit = lit_;
    state.enabled = loaded_ && enabled_ && !suspended_;
    state.disabledSetting = disabledSetting_;
    state.faulted = Faulted(start.downUs) || loadFaulted_;
    state.onButton = OnButton(start.at);
    // Without a good calibration the driver may place the stroke anywhere.
    state.outside = !InsideWithMargin(start.at) || !displayKnown_ ||
                    calibration_ != CalibrationQuality::Good;
    state.downUs = start.downUs;
    // The stroke before was open under a fault that ended too short a time
    // before this touch for the driver to measure the stylus up: its lift
    // fell where every read failed, and this stroke goes on as that one.
    const uint64_t measurableUs = std::max(faultEndedUs_, audioHoldUntilUs_) + 2 * uint64_t{samplingMs_} * 1000;
    state.liftUnseen = previousFaulted_ && start.downUs < measurableUs;
    state.settingsUnknown = settingsPending_;
    // A calibration-point read in the driver, or about to be, takes the stroke.
    for (const CallSeen& call : calls_) {
        const bool pending = !call.returned && !call.cancelled;
        state.capture = state.capture || (WaitingCall(call.what) && pending);
        state.disrupted = state.disrupted || (Disrupts(call.what) && pending);
    }
    stroke_ = state;
}

void InvariantChecker::OnStroke(const Stroke& stroke) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!stroke_) return;
    StrokeState state = *stroke_;
    stroke_.reset();
    liftedUs_ = stroke.upUs;
    previousFaulted_ = state.faulted || Faulted(stroke.stamp.timeUs);
    for (const CallSeen& call : calls_)
        if (Disrupts(call.what) && call.atUs >= stroke.downUs && call.atUs <= stroke.stamp.timeUs)
            state.disrupted = true;
    state.faulted = state.faulted || Faulted(stroke.stamp.timeUs);
    if (state.disrupted || state.darkened || state.faulted) state.clean = false;
    checks_ += 8;  // the record's five, delivery, account and error
    JudgeIntegrity(stroke, state);
    if (!stroke.role.empty()) return;  // calibration points: the calibration's record
    JudgeDelivery(stroke, state);
    JudgeAccount(stroke, state);
    JudgeError(stroke, state);
}

// What the record finds wrong with the stroke's delivery as a whole. The
// record judges a stroke by what held when it began; one the run disturbed
// (a lifecycle or power call, a calibration-point read, a suspend, a fault)
// may rightly end otherwise: its pen-up comes after the resume, a capture
// takes its first samples, a fault splits it. Such a stroke is not judged
// here; the next one is (no continuation, delivered once the fault is over).
// A display going dark is no disturbance: the record knows the rest of the
// stroke is withheld, and its pen-up is still due.
void InvariantChecker::JudgeIntegrity(const Stroke& stroke, const StrokeState& state) {
    if (state.disrupted || state.faulted || !state.enabled) return;
    const uint64_t at = stroke.stamp.timeUs;
    const IntegrityFaults& f = stroke.integrity;
    if (f.noPenUp) Found(Invariant::PenUp, at, StrokeText(stroke) + ": its delivered samples never end in a pen-up");
    if (f.continuation && !state.liftUnseen)
        Found(Invariant::Continuation, at,
              StrokeText(stroke) + " was delivered as the continuation of the stroke before");
    if (f.keyStillDown)
        Found(Invariant::KeyReleased, at, StrokeText(stroke) + ": its touch-button key is still down");
    if (f.unheldOffDisplay)
        Found(Invariant::HeldAtEdge, at,
              StrokeText(stroke) + ": " + std::to_string(f.unheldOffDisplay) +
                  " samples off the display not held at its edge");
    const RuleAgreement& a = stroke.agreement;
    if (a.Disagreements() && !state.settingsUnknown)
        Found(Invariant::Rule, at,
              StrokeText(stroke) + ": " + std::to_string(a.deliveredRejected) +
                  " measurements delivered that the rule rejects, " +
                  std::to_string(a.droppedAccepted) + " dropped that it accepts");
    if (f.misrouted)
        Found(Invariant::Rule, at,
              StrokeText(stroke) + " was sent elsewhere than the driver's transform and touch buttons put it");
}

void InvariantChecker::JudgeDelivery(const Stroke& stroke, const StrokeState& state) {
    if (!state.clean) return;
    // Too short for the driver to measure it at all.
    if (stroke.downSeconds * 1000 < 2.0 * samplingMs_) return;
    if (stroke.outcome == Outcome::Delivered || stroke.outcome == Outcome::Rejected) {
        recoveryPending_ = false;
        return;
    }
    const Invariant invariant = recoveryPending_ ? Invariant::Recovery : Invariant::Delivered;
    Found(invariant, stroke.stamp.timeUs,
          StrokeText(stroke) + " on an enabled, lit, calibrated display, outside the buttons, " +
              (recoveryPending_ ? "the first after a fault ended, " : "with no fault in force, ") +
              "was " + OutcomeName(stroke.outcome));
}

// A swallowed stroke: its outcome must have a reason in what held.
void InvariantChecker::JudgeAccount(const Stroke& stroke, const StrokeState& state) {
    // A driver not enabled, or a system suspended, serves no stroke.
    if (state.clean || state.disrupted || !state.enabled) return;
    const bool shortStroke = stroke.downSeconds * 1000 < 2.0 * samplingMs_;
    // The driver routes a stroke by its first sample its rule accepts, which
    // a fault, a wait for the link or rejected samples may put anywhere on
    // its path.
    bool leaves = state.outside, button = state.onButton;
    for (const PixelPoint& at : stroke.path) {
        leaves = leaves || !InsideWithMargin(at);
        button = button || OnButton(at);
    }
    bool accounted = true;
    switch (stroke.outcome) {
        // Under a fault the record's measurements are the codec's, not what
        // the driver read: a failed read leaves it anywhere.
        case Outcome::TouchButton: accounted = button || leaves || state.faulted; break;
        case Outcome::OutsideDisplay:
            accounted = leaves || button || state.capture || state.faulted;
            break;
        case Outcome::DisplayOff: accounted = !state.lit || state.darkened; break;
        case Outcome::Disabled: accounted = state.disabledSetting; break;
        case Outcome::NoSamples:
            accounted = !state.enabled || state.faulted || shortStroke || state.capture;
            break;
        default: return;  // delivered, or the rule rejected it
    }
    if (accounted) return;
    Found(Invariant::Accounted, stroke.stamp.timeUs,
          StrokeText(stroke) + " was " + OutcomeName(stroke.outcome) +
              ", for no reason that held (" + state.notClean + ")");
}

// The noise's share of the error on one axis at `reach` (the distance from
// the display's centre over the calibration points' half-span, which lie at
// a fifth and four fifths of the axis): the sample's own noise, and the fit
// the calibration made from noisy points, whose offset is off by up to the
// noise and whose slope by up to the noise over the half-span.
double AxisNoisePx(double noisePx, double reach) { return noisePx * (2 + reach); }

double InvariantChecker::ErrorBoundPx(const Stroke& stroke) const {
    const double noiseX = panel_.noise * width_ / std::max(panel_.scaleX, 0.01);
    const double noiseY = panel_.noise * height_ / std::max(panel_.scaleY, 0.01);
    double length = 0, reachX = 0, reachY = 0;
    for (size_t i = 0; i < stroke.path.size(); ++i) {
        reachX = std::max(reachX, std::abs(stroke.path[i].first - width_ / 2.0) / (kCalibrationHalfSpan * width_));
        reachY = std::max(reachY, std::abs(stroke.path[i].second - height_ / 2.0) / (kCalibrationHalfSpan * height_));
        if (i > 0)
            length += std::hypot(stroke.path[i].first - stroke.path[i - 1].first,
                                 stroke.path[i].second - stroke.path[i - 1].second);
    }
    const double downMs = std::max(stroke.downSeconds * 1000, 1.0);
    return kBaseErrorPx + std::hypot(AxisNoisePx(noiseX, reachX), AxisNoisePx(noiseY, reachY)) +
           length / downMs * kMeasureMs;
}

void InvariantChecker::JudgeError(const Stroke& stroke, const StrokeState& state) {
    if (stroke.outcome != Outcome::Delivered || state.disrupted || stroke.errors.count == 0) return;
    if (calibration_ != CalibrationQuality::Good) return;
    // A panel whose outliers or settling the driver's rule may let through has no bound.
    if (panel_.outlierRate > 0 || panel_.settlingConversions > 0) return;
    const double bound = ErrorBoundPx(stroke);
    if (stroke.errors.max <= bound) return;
    std::string detail = StrokeText(stroke) + ": error up to ";
    AppendFixed(detail, stroke.errors.max, 3);
    detail += " px against the stylus (bound ";
    AppendFixed(detail, bound, 3);
    Found(Invariant::ErrorBound, stroke.stamp.timeUs, detail + " px)");
}

// A calibration's fit: in force from now on, good only when every point was
// held still and the fit came out within its check. A screen with nothing in
// its way must capture every point.
void InvariantChecker::OnCalibration(const Calibration& c) {
    std::lock_guard<std::mutex> hold(lock_);
    const CalibrationStep& step = calibrationStep_;
    ++checks_;
    const bool whole = c.Captured() == static_cast<unsigned>(c.pointsAsked) && c.pointsAsked > 0;
    if (!c.matchesDriver)
        Found(Invariant::Rule, c.stamp.timeUs,
              "the calibration of line " + std::to_string(c.line) +
                  " was fitted otherwise than the driver's transform computes");
    if (c.fitCalled) {
        const bool good = step.active && !step.spoiled && !step.handed && whole && c.fitted &&
                          c.matchesDriver;
        calibration_ = good ? CalibrationQuality::Good : CalibrationQuality::Bad;
    }
    if (!step.active || !step.clean) return;
    if (whole && c.fitted) {
        recoveryPending_ = false;
        return;
    }
    const Invariant invariant = recoveryPending_ ? Invariant::Recovery : Invariant::Delivered;
    Found(invariant, c.stamp.timeUs,
          "the calibration of line " + std::to_string(step.line) +
              ", every point held still on an enabled, lit display with no fault in force, " +
              (whole ? "was not fitted" : "captured " + std::to_string(c.Captured()) + " of " +
                                              std::to_string(c.pointsAsked) + " points"));
}

}  // namespace touchsim
