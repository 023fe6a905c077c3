// runner.h - one run of a scenario: the module it describes, the window
// manager and the rest of the system, its steps one by one within their
// limits, and what became of them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "observer.h"
#include "options.h"
#include "report.h"
#include "scenario.h"
#include "sim/doubles/audio_peer/audio_peer.h"
#include "sim/module.h"
#include "sim/touch_rig.h"
#include "system_events.h"
#include "window_manager.h"

namespace touchsim {

struct StepOutcome {
    int line = 0;
    std::string command;
    std::string message;  // "point 2 of 5 at (128, 384) not captured: ..."
    bool limit = false;
};

struct RunResult {
    int exitCode = kExitSuccess;
    int stepsRun = 0;
    bool failed = false;
    StepOutcome failure;                    // the step that ended the run
    std::vector<StepOutcome> expectedFailures;
};

// The JSON record that closes the report: the outcome and the counts.
JsonRecord ResultRecord(const RunResult& result, const Report& report);

class Runner {
public:
    // `onHang` receives a message when the host layer finds every thread of
    // the simulation waiting forever; it must end the process.
    Runner(const Scenario& scenario, const RunOptions& options, Report& report,
           std::function<void(const std::string& message)> onHang);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    RunResult Run();

private:
    void Begin();
    void Execute(const Step& step);
    WindowManager& Manager();
    void Settle();
    JsonRecord ModuleRecord() const;
    void Setup(const Step& step);
    void Registry(const Step& step);
    void ApplySettingOptions();
    void Enable();
    void Audio(const Step& step);
    void Fault(const Step& step);
    void Teardown();

    const Scenario& scenario_;
    const RunOptions& options_;
    Report& report_;
    std::string processorName_ = "pxa270";
    sim::ModuleConfig moduleConfig_;
    sim::PanelConfig panel_;
    int panelShiftX_ = 0, panelShiftY_ = 0;  // pixels, panel-shift
    std::vector<std::string> faults_;  // injected faults in force, for messages
    uint64_t runStartUs_ = 0;
    uint64_t wallDeadlineNs_ = 0;
    StepBounds bounds_;  // of the step running
    Observer observer_;
    std::unique_ptr<sim::Module> module_;
    std::unique_ptr<sim::TouchRig> rig_;
    std::unique_ptr<WindowManager> wm_;
    std::unique_ptr<sim::AudioPeer> audio_;
    SystemEvents system_;
};

}  // namespace touchsim
