// report.h - what the window manager and the rest of the system saw: events
// kept in order, shown as text lines while they happen, and written at the
// end as JSON lines and an SVG picture of the display; with them, where the
// stylus really was, each pen stroke's figures, the calibration, and a
// summary of the run (figures.h says how the figures are measured).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "figures.h"
#include "json_lines.h"
#include "settings.h"
#include "sim/panel.h"

namespace touchsim {

enum class EventKind { Sample, Key, Debug, Note, Named, Stroke, Calibration };

struct Event {
    EventKind kind = EventKind::Note;
    uint64_t timeMicroseconds = 0;
    uint64_t sequence = 0;
    uint32_t flags = 0;  // sample flags, or key flags
    int x = 0;           // sample position (quarter pixels once calibrated)
    int y = 0;
    int virtualKey = 0;
    std::string text;    // debug message, note, the name of a named event; a stroke's or
                         // calibration's text lines
    int line = 0;        // the scenario line whose step was running (0: none yet)
    int stroke = -1;     // the pen stroke it came in (-1: none)
    // Samples: where the stylus was when the driver measured it (not touched
    // for a pen-up sample), whether it came before any fit (raw readings),
    // and its error against the stylus when it has one.
    sim::Stylus stylus;
    bool raw = false;
    bool held = false;  // the stylus was off the display: the driver holds such samples inside it
    bool hasError = false;
    ErrorVector error;
    JsonRecord record;  // Stroke, Calibration: the figures
};

struct Rect {
    int left, top, width, height;
    int virtualKey;
};

// One calibration screen's work: the points it asked for, and the fit.
struct CalibrationAccount {
    struct Point {
        int targetX = 0, targetY = 0;  // display pixels
        bool captured = false;
        int rawX = 0, rawY = 0;
        double holdMs = 0;     // from the touch to the capture (or to the end of the read)
        unsigned restarts = 0;
        bool hasResidual = false;
        int calX = 0, calY = 0;  // the driver's transform of the raw point, quarter pixels
    };
    int line = 0;
    int pointsAsked = 0;
    std::vector<Point> points;
    bool fitCalled = false;
    bool fitted = false;          // TouchPanelSetCalibration's result
    uint32_t maxCalError = 5;     // pixels
    uint32_t worstSquared = 0;    // the driver's check: squared whole pixels
    Coefficients coefficients;    // the fit of the captured pairs
    bool matchesDriver = true;    // the coefficients give what the driver's transform gives
};

class Report {
public:
    // Lines go to standard output as they happen: text lines when
    // `textToStdout`, JSON lines when `jsonToStdout`. Events but notes,
    // strokes and calibrations beyond `maxEvents` are not kept; Dropped
    // counts them. Each write carries whole lines only, so a run killed
    // midway never leaves a line cut off: each line at once when
    // `lineByLine` (a run on the real clock, a terminal); else sample lines
    // gather into batches of up to what a pipe takes in one write, which go
    // out at the latest with the next line of any other event.
    Report(bool textToStdout, bool jsonToStdout, size_t maxEvents, bool lineByLine);

    void Add(Event event);
    // Receives every event kept, as its JSON line's record, in order, as it
    // happens (in the thread that adds it, under the report's lock: it must
    // not call back).
    void SetListener(std::function<void(const JsonRecord& record)> listener);
    void Note(const std::string& text);
    // The step now running: its line and command are stamped on every event
    // and stroke from now on.
    void SetStep(int line, const std::string& command);
    int Line() const;
    // From now on nothing more is added: a run abandoned where it stood.
    void Freeze();
    size_t Dropped() const;
    size_t MaxEvents() const { return maxEvents_; }

    void SetDisplay(int width, int height);
    void AddTarget(int x, int y);
    void SetTouchButtons(const std::vector<Rect>& buttons);
    // Whether a fit is in force: samples delivered without one are raw
    // readings, not display positions.
    void SetCalibrated(bool calibrated);

    // Pen strokes. The stylus touches (a new stroke: `role` says what it is
    // for, "" or "calibration point 2"), moves, lifts; the stroke ends with
    // what the driver made of its measured samples, and its figures become
    // an event. `captured`: -1 not a calibration point, else whether it was
    // captured.
    void BeginStroke(double x, double y, const std::string& role, bool displayOff);
    void MoveStylus(double x, double y);
    void LiftStylus();
    bool StrokeOpen() const;
    void EndStroke(const StrokeMeasurements& measured, int captured);

    void AddCalibration(const CalibrationAccount& calibration);

    // Provenance: the module as the scenario built it, and where each
    // setting came from.
    void SetModule(const JsonRecord& module);
    void SettingWritten(const std::string& name, const std::string& source, int line);
    void SettingsImported(const std::vector<host::RegImportChange>& changes,
                          const std::string& source, int line);

    std::vector<Event> Events() const;

    // The run's figures as the JSON summary record.
    JsonRecord SummaryRecord(const std::string& scenario, uint32_t seed) const;
    // Every event as a JSON line, then each of `closing` (the summary and
    // the result records).
    std::string JsonLines(const std::vector<JsonRecord>& closing) const;
    // Written to standard output at the end when the JSON lines go there.
    void EmitClosing(const std::vector<JsonRecord>& closing);
    // Writes the lines not yet written; false when a write of the report
    // to standard output failed.
    bool Flush();
    // The picture (picture.h), its legend from `summary`.
    std::string Svg(const JsonRecord& summary) const;
    // One line: samples, keys, named events, debug messages.
    std::string Summary() const;
    // The same counts, for the result record.
    JsonRecord Counts() const;

private:
    struct PenStroke {
        int index = 0;
        int line = 0;
        std::string command, role;
        bool displayOff = false;
        uint64_t downUs = 0, upUs = 0;
        bool lifted = false;
        std::vector<std::pair<double, double>> path;  // stylus positions, display pixels
        std::vector<size_t> events;  // its samples and keys, indexes into events_
        bool ended = false;
        // Filled when it ends, for the summary.
        std::string outcome;
        StrokeMeasurements measured;
        unsigned delivered = 0;  // samples delivered with the pen down
        std::vector<ErrorVector> errors;
        Jitter jitter;
        bool hasLatency = false;
        double latencyMs = 0;
        double downSeconds = 0;
    };

    void Emit(const Event& event);
    void WritePending();  // the lock held
    void AddKept(Event event);  // events that are always kept, the lock held
    void Measure(Event& event) const;
    std::string Outcome(const PenStroke& stroke, int captured, unsigned keys) const;
    Event StrokeEvent(PenStroke& stroke, int captured);

    mutable std::mutex lock_;
    bool text_;
    bool json_;
    bool lineByLine_;
    size_t maxEvents_;
    size_t counted_ = 0;  // events kept that count against the limit
    size_t dropped_ = 0;
    int line_ = 0;
    std::string command_;
    bool frozen_ = false;
    int displayWidth_ = 0;
    int displayHeight_ = 0;
    std::vector<Event> events_;
    std::vector<std::pair<int, int>> targets_;
    std::vector<Rect> buttons_;
    bool calibrated_ = false;
    std::vector<PenStroke> strokes_;
    bool strokeOpen_ = false;
    std::vector<CalibrationAccount> calibrations_;
    JsonRecord module_;
    SettingSources sources_;
    std::string output_;   // the event's lines being made, the room kept from event to event
    std::string pending_;  // whole lines not yet written
    bool writeFailed_ = false;
    std::function<void(const JsonRecord&)> listener_;
};

std::string FlagNames(uint32_t flags);

// The summary record's figures as text lines for the end of the report.
std::string SummaryText(const JsonRecord& summary);

}  // namespace touchsim
