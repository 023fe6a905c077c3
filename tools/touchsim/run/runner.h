// runner.h - a run of steps over the simulated module: the module the steps
// describe, the window manager and the rest of the system, each step within
// its limits, and what became of it. Front ends drive it:
//
//   HostSession session(options.realTime);        // the process's host layer
//   TextSink text(out);                            // sinks of the record
//   Recorder recorder({&text}, options.limits.maxEvents, options.scenario, options.seed);
//   Runner runner(options, recorder, onHang);
//   for (const Step& step : steps)                 // a scenario's, or one at a time
//       if (runner.Execute(step).failed) break;    //   from a live page or a soak
//   RunResult result = runner.End();               // faults of the delivery judged
//   recorder.Close(result);                        // the summary and the result
//
// Steps come from a scenario file (LoadScenario) or one line at a time
// (ParseStepLine); Run does the loop above for a whole scenario. The record
// reaches the sinks as each part happens, from the thread it happens in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/checker.h"
#include "run/observer.h"
#include "run/recorder.h"
#include "run/run_options.h"
#include "run/system_events.h"
#include "run/window_manager.h"
#include "scenario/scenario.h"
#include "sim/doubles/audio_peer/audio_peer.h"
#include "sim/module.h"
#include "sim/touch_rig.h"

namespace touchsim {

class Runner {
public:
    // `onHang` receives a message when the host layer finds every thread of
    // the simulation waiting forever; it must end the run where it stands
    // (the command line ends the process). The session (host_session.h)
    // must be alive for the runner's lifetime.
    Runner(const RunOptions& options, Recorder& recorder,
           std::function<void(const std::string& message)> onHang);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // One step within its limits. A step that fails (and was not expected
    // to) ends the run: the window manager recovers the driver, and every
    // later step is refused with that failure; End the run then.
    // `rows`, when given, move the stylus of a play or calibrate-play step
    // in place of its file's rows (a live page's pointer, as it comes).
    StepOutcome Execute(const Step& step, StrokeRowSource* rows = nullptr);
    // After the last step: the open stroke ended, the driver and the module
    // gone, the faults of the driver's delivery the run showed held against
    // what its `expect` steps said (an unexpected one, or an expected one
    // that did not show, fails a run no step failed). The result (steps
    // run, failures, faults); idempotent.
    RunResult End();
    const RunResult& Result() const { return result_; }
    // The invariants' checker (`invariants`), for a front end's figures.
    const InvariantChecker& Checker() const { return checker_; }

    // Every step of the scenario until one fails, then End.
    RunResult Run(const Scenario& scenario);

    // For a front end between steps. Before each of the window manager's
    // sleeps (WindowManager::SetPacer).
    void SetPacer(std::function<void(uint64_t scheduleUs)> pacer);
    // The window manager once the module is built (null before).
    const WindowManager* Window() const { return wm_.get(); }
    const Observer& GetObserver() const { return observer_; }
    // Ends the pen stroke in progress: its record is made now, as the next
    // step's start would make it.
    void EndStroke();
    // How many settings reloads the driver was seen to make (settings-changed).
    unsigned SettingsReloads() const { return settingsReloads_; }
    // The touch buttons the driver loaded at its last enabling (none before).
    const std::vector<TouchButtonRect>& DriverButtons() const { return driverButtons_; }

private:
    void Start();
    void Begin(const Step& step);
    void Expect(const Step& step);
    void CheckBus(StepOutcome& outcome);
    void JudgeFaults();
    void Do(const Step& step, StrokeRowSource* rows);
    void Fail(StepOutcome& outcome);
    WindowManager& Manager();
    void BuildModule();
    void Settle();
    ModuleDescription Module() const;
    void Setup(const Step& step);
    void Registry(const Step& step);
    void Set(const Step& step);
    void ApplySettingOptions();
    void Enable();
    bool KeyOpened(unsigned call) const;
    void SettingsChanged();
    void Pen(const Step& step, StrokeRowSource* rows);
    void System(const Step& step);
    void Audio(const Step& step);
    void AudioTraffic(const Step& step);
    void Fault(const Step& step);
    void Ac97Fault(const Step& step);
    void PanelShift(const Step& step);
    void Teardown();
    // After a step: what the calls from other threads did, the checks of
    // time, and a violation found meanwhile, which fails the step.
    void CheckAfter(StepOutcome& outcome);
    // A failed step in a run that goes on (keep-going): a note, and the
    // window manager puts the calibration screen away.
    bool KeepGoing(StepOutcome& outcome, const Step& step);
    void SettingsLoaded();
    void NoticeDelayedReload();
    void ForgetPendingReload();

    const RunOptions& options_;
    Recorder& recorder_;
    RunResult result_;
    bool ended_ = false;
    std::string processorName_ = "pxa270";
    sim::ModuleConfig moduleConfig_;
    sim::PanelConfig panel_;
    int panelShiftX_ = 0, panelShiftY_ = 0;  // pixels, panel-shift
    std::vector<std::string> faults_;  // injected faults in force, for messages
    // An injected fault of the driver's key opens: every one, or this call.
    bool keyOpenFailsEvery_ = false;
    unsigned keyOpenFailsAt_ = 0;
    unsigned settingsReloads_ = 0;
    // "TouchSettingsChanged" set while the driver could not reload at once
    // (its watcher waits behind the link): the RegOpenKeyExW count then, until
    // a step ends with the reload done.
    std::optional<unsigned> reloadPendingFrom_;
    std::vector<TouchButtonRect> driverButtons_;
    std::vector<FaultCheck> expected_;  // the expect steps run
    size_t busErrorsSeen_ = 0;
    uint64_t runStartUs_ = 0;
    uint64_t wallDeadlineNs_ = 0;
    StepBounds bounds_;  // of the step running
    Observer observer_;
    std::unique_ptr<sim::Module> module_;
    std::unique_ptr<sim::TouchRig> rig_;
    std::unique_ptr<WindowManager> wm_;
    std::unique_ptr<sim::AudioPeer> audio_;
    SystemEvents system_;
    InvariantChecker checker_;
    bool keepGoing_ = false;  // keep-going: failed steps are notes
    sim::Ac97Faults ac97Faults_;
    uint64_t audioHeldUntilUs_ = 0;  // when the audio driver's holds of the link end
    std::function<void(uint64_t)> pacer_;
};

}  // namespace touchsim
