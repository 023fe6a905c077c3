// live_run.h - the one seam between a live bench session and the run
// machinery: the session runs its steps, sees what happened and saves the
// run only through this class, so the rest of the session does not depend
// on how a run is put together.
//
//   LiveRun run("session/session.scn", options, onRecord, onHang);
//   run.Step(step);                  // a scenario step, as a batch run takes it
//   run.Step(playStep, &liveRows);   // a play step whose rows come as they happen
//   JsonRecord summary = run.Summary();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json_lines.h"
#include "options.h"
#include "report.h"
#include "scenario.h"
#include "window_manager.h"

namespace touchsim {
class Runner;
}

namespace touchsim::serve {

// What the page draws the module with.
struct ModuleView {
    bool built = false;
    int width = 0, height = 0;
    // How far the panel reaches around the display, in display pixels of the
    // report's frame (pixel X spans X to X + 1).
    double panelLeft = 0, panelTop = 0, panelRight = 0, panelBottom = 0;
    std::vector<Rect> buttons;
    JsonRecord module;  // processor, codec, display, pen GPIO, panel
};

// A measurement the driver's rule rejects, where the stylus was.
struct Rejection {
    double x = 0, y = 0;  // the report's frame
    std::string reason;   // "spread_x", "spread_y", "spread_pressure", "pressure", "conversion"
    uint32_t spreadX = 0, spreadY = 0, spreadPressure = 0, pressure = 0;
};

class LiveRun {
public:
    // `onRecord` receives every record of the run as its JSON line would
    // carry it, in order, from whichever thread made it; `onHang` a message
    // when the simulation can never go on (it must end the process).
    LiveRun(const std::string& scenarioPath, const RunOptions& options,
            std::function<void(const JsonRecord& record)> onRecord,
            std::function<void(const std::string& message)> onHang);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    // Called before every sleep of the window manager to a point of the
    // scenario's time line (microseconds).
    void SetPacer(std::function<void(uint64_t scheduleUs)> pacer);
    // One step; false once the run has ended (this step or an earlier one
    // failed). `rows` move the stylus of a play or calibrate step.
    bool Step(const Step& step, StrokeRowSource* rows = nullptr);
    bool Ended() const;
    // The failure that ended the run ("line 12: calibrate: ...").
    std::string Failure() const;

    // The scenario's time line now, and the step limit, in microseconds.
    uint64_t Schedule() const;
    uint64_t StepLimitUs() const;
    uint32_t SamplingIntervalMs() const;
    ModuleView Module() const;
    // The summary record of the run so far, and the settings in force
    // (its provenance's list).
    JsonRecord Summary() const;
    JsonRecord Settings() const;
    // Rows of figures for the page: [{"label","unit","value"}] of the
    // session (from the summary) and of a stroke's record.
    JsonRecord SessionFigures(const JsonRecord& summary) const;
    JsonRecord StrokeFigures(const JsonRecord& stroke) const;
    // Measurements made since the last call that the driver's rule rejects.
    std::vector<Rejection> NewRejections();
    // Ends the pen stroke in progress, as the next step would.
    void EndStroke();
    // How often the driver has opened its registry key (it does at each
    // settings reload).
    unsigned KeyOpens() const;
    // The run's records as JSON lines, with the summary and a result record
    // of the run so far: the stroke in progress is ended first, as the next
    // step would end it.
    std::string JsonLines();

private:
    RunOptions options_;
    Scenario scenario_;  // the runner's: its path names the run
    std::unique_ptr<Report> report_;
    std::unique_ptr<Runner> runner_;
    size_t judged_ = 0;  // measurements of the observer's stroke already judged
    uint64_t judgedStroke_ = 0;
};

}  // namespace touchsim::serve
