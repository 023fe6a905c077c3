// checker.h - holds a run to its invariants (record/kinds.h) while it goes:
// a sink of the run's record for what became of each stroke, and a model of
// the system the runner keeps up to date (is the driver loaded, enabled, the
// display lit, the calibration good, a fault in force) for what each stroke
// should have become, which exports are in the driver and who waits there,
// and what the driver holds of the host's resources.
//
// The first violation found is kept; the runner asks for it after every
// step and fails the run with it. Everything the checker is told comes from
// the window manager's thread once every other thread is blocked, or from
// the record under the recorder's lock, so what it finds is the same in
// every run.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "record/sink.h"
#include "scenario/scenario.h"
#include "sim/panel.h"

namespace touchsim {

struct Violation {
    Invariant invariant = Invariant::Delivered;
    uint64_t timeUs = 0;  // when it was found, on the run's clock
    std::string detail;   // what was seen
    std::string Message() const;  // "invariant caller-released violated: ..."
};

// The calibration in force, as the checker judges it.
enum class CalibrationQuality {
    None,  // pass-through: samples are raw readings
    Good,  // from a calibration screen whose points were all held still
    Bad,   // from spoiled points or data handed to TouchPanelSetCalibration
};

// A driver call from a thread of its own, as the window manager collected it.
struct CallSeen {
    int line = 0;
    Export what = Export::GetDeviceCaps;
    std::string text;
    int32_t index = 0;     // caps: the capability index
    bool off = false;      // power: suspend
    uint64_t atUs = 0;
    BOOL result = FALSE;   // once returned
    bool inCall = false;   // inside the driver now
    bool returned = false;
    bool cancelled = false;
};

class InvariantChecker : public RecordSink {
public:
    // From now on these are checked (`invariants`); the others stay quiet.
    void Check(const std::vector<Invariant>& invariants);
    bool Active() const;
    // The first violation found, if any.
    std::optional<Violation> First() const;
    // How many times an invariant was put to the test so far.
    uint64_t Checks() const;

    // The module: the display and the panel, whose model bounds the error.
    void SetModule(int width, int height, const sim::PanelConfig& panel);
    void SetSamplingIntervalMs(uint32_t ms) { samplingMs_ = ms; }

    // The driver's life as the window manager lives it, each at the moment
    // it happens (the others blocked). Resources are compared here.
    void Loaded();                  // LoadLibraryW gave the library
    void Unloaded(uint64_t nowUs);  // after FreeLibrary returned, or a refused load
    void Enabled(bool ok, bool wasEnabled, const std::vector<TouchButtonRect>& buttons,
                 bool disabledSetting, uint64_t nowUs);
    // After TouchPanelDisable returned. `raced`: an enabling or disabling
    // called from another thread was still to return as it began
    // (LifecycleCallsUnder, asked before).
    void Disabled(uint64_t nowUs, bool raced);
    bool LifecycleCallsUnder() const;
    // An export the window manager called returned: startUs to endUs.
    void ExportReturned(const std::string& name, uint64_t startUs, uint64_t endUs);

    // The rest of the system.
    void DisplayPower(bool on) { lit_ = on; }
    void Power(bool off) { suspended_ = off; }
    void SettingsLoaded(bool disabledSetting) { disabledSetting_ = disabledSetting; }
    // A settings reload asked for and not yet seen (true), or seen or moot
    // (false): meanwhile the record cannot know which settings the driver
    // judges its samples by, and no stroke is held to that rule.
    void SettingsPending(bool pending);
    // A host-service or AC97 fault switched on (or all of a kind cleared).
    void HostFaults(bool inForce);
    void Ac97Faults(bool inForce);
    // The audio driver holds the link until `untilUs`, or died holding it.
    void AudioHolds(uint64_t untilUs);
    void AudioDied();
    // A step is about to run (`gestureOpen`: a stroke of touch/move/lift is
    // open across it) and has run; the checks of time (calls that do not
    // return, callers not released) are made at its end.
    // `stylusDown`: the stylus is on the panel as the step begins (a gesture
    // not lifted).
    void StepBegins(const Step& step, bool gestureOpen, bool stylusDown, uint64_t nowUs);
    void StepEnded(uint64_t nowUs);
    // The driver calls from other threads, collected after a step.
    void Calls(const std::vector<CallSeen>& calls, uint64_t nowUs);

    // The record.
    void OnFrame(const Frame& frame) override;
    void OnStrokeBegin(const StrokeStart& stroke) override;
    void OnStroke(const Stroke& stroke) override;
    void OnCalibration(const Calibration& calibration) override;

private:
    // A calibration screen's step: whether its points were all to be
    // captured (held still on an enabled, lit display with no fault).
    struct CalibrationStep {
        bool active = false;
        bool clean = false;
        bool spoiled = false;
        bool handed = false;  // set-calibration: data handed over, not captured
        int line = 0;
    };

    // What held when a stroke began, and what happened while it was open.
    struct StrokeState {
        bool clean = false;    // it should be delivered
        // While it was open: a step other than the pen's (or the display's)
        // ran, a call that changes what the driver does with it was in the
        // driver, or the driver was enabled, disabled or unloaded.
        bool disrupted = false;
        bool darkened = false;  // the display went dark while it was open
        std::string notClean;  // why not, for messages
        bool lit = true, enabled = false, disabledSetting = false, faulted = false;
        bool onButton = false, outside = false, capture = false;
        bool liftUnseen = false;  // the stroke before lifted where the driver could not measure
        bool settingsUnknown = false;  // a settings reload was pending while it was open
        uint64_t downUs = 0;
    };

    void Found(Invariant invariant, uint64_t timeUs, const std::string& detail);
    bool Checked(Invariant invariant) const;
    bool Faulted(uint64_t nowUs) const;
    std::string WhyNotClean(const StrokeStart& start) const;
    bool OnButton(const PixelPoint& at) const;
    bool InsideWithMargin(const PixelPoint& at) const;
    void JudgeIntegrity(const Stroke& stroke, const StrokeState& state);
    void JudgeDelivery(const Stroke& stroke, const StrokeState& state);
    void JudgeAccount(const Stroke& stroke, const StrokeState& state);
    void JudgeError(const Stroke& stroke, const StrokeState& state);
    double ErrorBoundPx(const Stroke& stroke) const;
    void CheckHeld(uint64_t nowUs, const char* when);
    std::string WhyNotCleanNow(uint64_t nowUs, bool calibration = false) const;
    // Callers in the driver since before `startedUs` (0: `nowUs`) are to be
    // let go by the release made at `nowUs`.
    void ReleaseWaiters(uint64_t nowUs, const char* by, bool everyCaller = false,
                        uint64_t startedUs = 0);
    void CheckReleased(uint64_t nowUs, bool now);
    uint64_t ExportBoundUs(Export what) const;
    host::HeldResources Held() const;

    mutable std::mutex lock_;  // the record's calls come from driver threads
    std::vector<bool> checked_ = std::vector<bool>(kInvariants, false);
    std::optional<Violation> first_;
    uint64_t checks_ = 0;

    // The module.
    int width_ = 0, height_ = 0;
    sim::PanelConfig panel_;
    uint32_t samplingMs_ = 10;
    std::vector<TouchButtonRect> buttons_;
    // The system as the checker models it.
    bool loaded_ = false, enabled_ = false, lit_ = true, suspended_ = false;
    bool disabledSetting_ = false, displayKnown_ = false;
    bool settingsPending_ = false;
    bool loadFaulted_ = false;  // loaded while a host service failed: its load's reads may be defaults
    CalibrationQuality calibration_ = CalibrationQuality::None;
    uint64_t liftedUs_ = 0;  // when the last stroke's stylus lifted
    bool previousFaulted_ = false;  // a fault was in force while the last stroke was open
    uint64_t faultEndedUs_ = 0;     // when the last host or AC97 fault was cleared, or the audio driver died
    bool hostFaults_ = false, ac97Faults_ = false;
    uint64_t audioHoldUntilUs_ = 0;
    bool recoveryPending_ = false;  // a fault ended; the next clean stroke shows recovery
    // Resources: what the driver held once loaded, and after its first
    // disabling since (each later one must leave the same).
    std::optional<host::HeldResources> loadHeld_, afterDisable_;
    std::optional<uint64_t> heldCheckAtUs_;  // a disabling whose holdings are still to be checked
    // Calls from other threads: the latest report of each, and the waiting
    // callers a release must let go (the time of the release).
    std::vector<CallSeen> calls_;
    struct Release {
        int line = 0;
        std::string by;
        uint64_t atUs = 0;
    };
    std::vector<Release> releases_;  // of waiters still in the driver, checked at a step's end
    // The stroke open now, the calibration step running.
    std::optional<StrokeState> stroke_;
    CalibrationStep calibrationStep_;
    bool gestureOpen_ = false;
};

}  // namespace touchsim
