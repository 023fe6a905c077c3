// live_run.h - the one seam between a live bench session and the run
// machinery (host session, recorder, runner): the session runs its steps,
// sees what happened and saves the run only through this class. The page
// is one more sink of the run's record: each record reaches it as its JSON
// line, as it happens, and the same lines go to the session's own file.
//
//   LiveRun run("session.scn", "session/records.jsonl", options, onRecord, onHang);
//   run.Step(step);                  // a scenario step, as a batch run takes it
//   run.Step(playStep, &liveRows);   // a play step whose rows come as they happen
//   std::string lines = run.JsonLines();  // the record so far, its summary, a result
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record/run_record.h"
#include "record/sink.h"
#include "run/run_options.h"
#include "run/window_manager.h"
#include "scenario/scenario.h"
#include "text/json_writer.h"

namespace touchsim {
class HostSession;
class Recorder;
class Runner;
}  // namespace touchsim

namespace touchsim::serve {

// What the page draws the module with.
struct ModuleView {
    bool built = false;
    int width = 0, height = 0;
    // How far the panel reaches around the display, in display pixels of the
    // report's frame (pixel X spans X to X + 1).
    double panelLeft = 0, panelTop = 0, panelRight = 0, panelBottom = 0;
    std::vector<TouchButtonRect> buttons;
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
    // `scenario` names the run in its provenance; its records go, as JSON
    // lines, to `recordsPath` and to `onRecord` (in order, from whichever
    // thread made them); `onHang` gets a message when the simulation can
    // never go on (it must end the process).
    LiveRun(const std::string& scenario, const std::string& recordsPath, const RunOptions& options,
            std::function<void(const std::string& line, const char* type)> onRecord,
            std::function<void(const std::string& message)> onHang);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    // Called before every sleep of the window manager to a point of the
    // scenario's time line (microseconds).
    void SetPacer(std::function<void(uint64_t scheduleUs)> pacer);
    // One step, and what became of it (failed: the run has ended, by this
    // step or an earlier one; expected: it failed as expected or allowed).
    // `rows` move the stylus of a play or calibrate step.
    StepOutcome Step(const Step& step, StrokeRowSource* rows = nullptr);
    bool Ended() const;
    // The failure that ended the run ("line 12: calibrate: ...").
    std::string Failure() const;

    // The scenario's time line now, and the step limit, in microseconds.
    uint64_t Schedule() const;
    uint64_t StepLimitUs() const;
    uint32_t SamplingIntervalMs() const;
    ModuleView Module() const;
    // The summary record of the run so far, as its JSON line would carry it.
    JsonRecord Summary() const;
    // The settings as the summary lists them, each with "load" (when the
    // driver reads it: reload, enable, load, calibration) and "driver" (the
    // value it has loaded; null before it read it, and for "MaxCalError",
    // read at each fit).
    JsonRecord Settings() const;
    // The driver is enabled.
    bool Enabled() const;
    // The figure table as the page lists figures by it: each row's key (its
    // path in the summary record), label, group, unit, kind, decimals,
    // whether a fraction is shown in %, which way is better, whether it
    // counts a driver's fault, whether it is listed, and whether a 0 is.
    static JsonRecord FigureTableJson();
    // Values in the table's order: the session's so far.
    JsonRecord SessionFigures() const;
    // The last stroke that ended (null before any): its "index", "values"
    // in the table's order, the driver's "faults" it showed ({"fault",
    // "count", "words"}), its "outcome", and whether it was swallowed off
    // the display ("off_display").
    JsonRecord LastStroke() const;
    // A calibration is in force (samples are not raw).
    bool Calibrated() const;
    // Measurements made since the last call that the driver's rule rejects.
    std::vector<Rejection> NewRejections();
    // How many settings reloads the driver was seen to make.
    unsigned SettingsReloads() const;
    // Ends the pen stroke in progress, as the next step would.
    void EndStroke();
    // The run's records as JSON lines, with the summary and a result record
    // of the run so far; the stroke in progress is ended first.
    std::string JsonLines();

private:
    class PageSink;
    DriverSettings DriverHas() const;

    RunOptions options_;
    std::string recordsPath_;
    std::unique_ptr<HostSession> session_;
    std::unique_ptr<PageSink> sink_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<Runner> runner_;
    unsigned judgedStroke_ = 0;
    size_t judged_ = 0;  // measurements of the observer's stroke already judged
};

}  // namespace touchsim::serve
