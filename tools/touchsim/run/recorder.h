// recorder.h - makes a run's record (record/run_record.h) as the run goes and
// hands each part to the sinks (record/sink.h): it stamps events with the
// step running and the pen stroke open, measures each sample against where
// the stylus was, keeps the open stroke until it ends, and sums what the
// summary needs. It keeps no event once the sinks have it, so its memory
// does not grow with the length of a run (the summary's error distances
// apart: one number per calibrated sample).
//
// Any thread may call it (the driver's sample thread delivers samples); one
// lock serialises the calls, and the sinks are called under it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "record/identity.h"
#include "record/sink.h"
#include "record/stroke_builder.h"
#include "record/summary.h"
#include "settings/driver_settings.h"

namespace touchsim {

class Recorder {
public:
    // Events but notes, strokes and calibrations beyond `maxEvents` are not
    // kept (Dropped counts them). `scenario` and `seed` are the run's, for
    // its provenance. Sequence numbers count from the recorder's making.
    Recorder(std::vector<RecordSink*> sinks, size_t maxEvents, std::string scenario,
             uint32_t seed);

    // One more sink, before anything is recorded (the runner's checker), and
    // that sink gone again (the runner's end: the record may be closed after it).
    void AddSink(RecordSink* sink);
    void RemoveSink(RecordSink* sink);

    // The time now and the run's next sequence number (the line is stamped
    // when the event is added).
    Stamp Now() const;
    // A sequence number the host layer gave (a key), as the run counts.
    uint64_t RunSequence(uint64_t hostSequence) const { return hostSequence - base_; }

    void Add(Event event);
    void Note(const std::string& text);
    // The step now running: its line and command are stamped on every event
    // and stroke from now on.
    void SetStep(int line, const std::string& command);
    int Line() const;
    // From now on nothing more is added: a run abandoned where it stood.
    void Freeze();
    size_t Dropped() const;
    // The driver has a calibration in force (its samples are not raw).
    bool Calibrated() const;
    size_t MaxEvents() const { return maxEvents_; }

    void SetDisplay(int width, int height);
    void AddTarget(int x, int y);
    // The touch buttons as the driver loaded them (and the picture draws).
    void SetTouchButtons(const std::vector<TouchButtonRect>& buttons);
    // The fit in force (none: raw readings pass through, and samples
    // delivered are raw readings, not display positions); `known` false when
    // it is not the driver's transform, so nothing is judged by it.
    void SetTransform(const std::optional<Coefficients>& transform, bool known);
    // The display as the driver knows it (0 x 0 until a calibration asks).
    void SetDriverDisplay(int width, int height);

    // Pen strokes: the stylus touches (a new stroke; `role` "" or
    // "calibration point 2"), moves, lifts; the stroke ends with what the
    // driver made of its measurements (stroke_builder.h).
    void BeginStroke(const PixelPoint& at, const std::string& role, bool displayOff);
    void MoveStylus(const PixelPoint& to);
    void DisplayWentDark();  // the display went dark (the stroke open, if any, is told)
    void LiftStylus();
    bool StrokeOpen() const;
    void EndStroke(const StrokeEnding& ending);

    void AddCalibration(Calibration calibration);

    // Provenance: the module as the scenario built it, and where each
    // setting came from.
    void SetModule(const ModuleDescription& module);
    void SettingWritten(const std::string& name, const SettingOrigin& origin);
    void SettingsImported(const std::vector<host::RegImportChange>& changes,
                          const std::string& file, int line);
    // The simulator, its build, its clock and the run's inputs.
    void SetIdentity(const RunIdentity& identity);

    // The faults of the driver's delivery the run has shown so far.
    std::array<FaultSeen, kFaults> Faults() const;

    EventCounts Counts() const;
    // The summary as Close would make it now, and `result` with the counts
    // so far, for a front end that shows or saves a run that goes on (the
    // live bench); the record is not closed.
    Summary SummarySoFar() const;
    RunResult ResultSoFar(RunResult result) const;
    // The end of the record: the summary, made now (the settings as the
    // registry holds them), then `result` with the counts, to every sink.
    // Once; nothing is added after it.
    void Close(RunResult result);

private:
    void Keep(Event& event);  // the lock held
    void Measure(Sample& sample) const;
    void Count(EventKind kind);
    void FrameChanged();
    Stamp StampLocked();
    Summary SummaryLocked() const;  // the lock held
    std::vector<SettingInForce> SettingsNow() const;
    void NoteSettings();  // the lock held

    mutable std::mutex lock_;
    std::vector<RecordSink*> sinks_;
    size_t maxEvents_;
    unsigned penUpsOutsideStrokes_ = 0;
    uint64_t base_;  // the host's sequence number when the record began
    size_t counted_ = 0;  // events kept that count against the limit
    EventCounts counts_;
    int line_ = 0;
    std::string command_;
    bool frozen_ = false;
    Frame frame_;
    DriverView view_;
    int strokes_ = 0;
    bool stylusWasDown_ = false;
    uint64_t liftedUs_ = 0;  // when the stylus last lifted
    std::optional<StrokeBuilder> stroke_;  // the one open
    SummaryBuilder summary_;
    Provenance provenance_;
    SettingSources sources_;
    SettingHistory history_;
    bool settingsWritten_ = false;  // since the history last noted them
};

}  // namespace touchsim
