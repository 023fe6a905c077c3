// recorder.cpp - the run's record as it happens.
#include "run/recorder.h"

#include <algorithm>
#include <utility>

#include "host.h"
#include "touch_shared.h"

namespace touchsim {

// Sinks are held as plain pointers and not deleted here, so each must stay alive until it is
// removed or the recorder is done with it. `base_` makes this run's sequence numbers independent
// of what the process counted before.
Recorder::Recorder(std::vector<RecordSink*> sinks, size_t maxEvents, std::string scenario,
                   uint32_t seed)
    : sinks_(std::move(sinks)), maxEvents_(maxEvents), base_(host::NextSequence()) {
    provenance_.scenario = std::move(scenario);
    provenance_.seed = seed;
}

// A sink added late is told only what comes after; earlier events and the present frame are not
// sent again.
void Recorder::AddSink(RecordSink* sink) {
    std::lock_guard<std::mutex> hold(lock_);
    sinks_.push_back(sink);
}

void Recorder::RemoveSink(RecordSink* sink) {
    std::lock_guard<std::mutex> hold(lock_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

// Takes no lock, so it serves both Note, before `lock_` is taken, and StampLocked, while it is
// held.
Stamp Recorder::Now() const {
    Stamp stamp;
    stamp.timeUs = host::NowMicroseconds();
    stamp.sequence = host::NextSequence() - base_;
    return stamp;
}

Stamp Recorder::StampLocked() {
    Stamp stamp = Now();
    stamp.line = line_;
    return stamp;
}

// Notes are exempt from the limit and do not use it up. With a limit of 2, a sample and a key are
// kept, a second sample only raises `dropped`, and a note after it still reaches the sinks.
void Recorder::Add(Event event) {
    std::lock_guard<std::mutex> hold(lock_);
    if (frozen_) return;
    if (event.kind != EventKind::Note) {
        if (counted_ >= maxEvents_) {
            ++counts_.dropped;
            return;
        }
        ++counted_;
    }
    Keep(event);
}

// The caller holds `lock_`. Everything is filled in before the stroke and then the sinks see the
// event, so both get the same finished version. Add comes through here after its checks, and
// EndStroke calls it directly.
void Recorder::Keep(Event& event) {
    event.stamp.line = line_;
    if (stroke_) event.stroke = stroke_->Index();
    if (event.kind == EventKind::Sample) {
        // Without a calibration there are no pixel coordinates to compare, and Measure skips
        // samples marked raw.
        event.sample.raw = !view_.transform;
        // A sample without the pen down is tied to the measurement delivered last, which is asked
        // for before this event is added to the stroke.
        if (stroke_ && !(event.sample.flags & SampleDown))
            event.sample.measurement = stroke_->LastDeliveredMeasurement();
        Measure(event.sample);
    }
    Count(event.kind);
    // A valid sample with neither the down nor the previous-down flag, arriving while no stroke is
    // open. The total goes into the summary.
    if (event.kind == EventKind::Sample && !stroke_ && (event.sample.flags & SampleValid) &&
        !(event.sample.flags & (SampleDown | SamplePreviousDown)))
        ++penUpsOutsideStrokes_;
    if (stroke_) stroke_->Add(event);
    for (RecordSink* sink : sinks_) sink->OnEvent(event);
}

void Recorder::Count(EventKind kind) {
    switch (kind) {
        case EventKind::Sample: ++counts_.samples; break;
        case EventKind::Key: ++counts_.keys; break;
        case EventKind::Debug: ++counts_.debugMessages; break;
        case EventKind::Named: ++counts_.namedEvents; break;
        case EventKind::Note: break;
    }
}

// A calibrated pen-down sample against the stylus; a stylus off the display
// (the display spans 0 to W pixels, the stylus on pixel X lies at X + 0.5)
// gives a sample the driver holds at the display's edge, which has no error.
void Recorder::Measure(Sample& s) const {
    if (!(s.flags & SampleDown) || !s.stylus.touched || s.raw) return;
    const double x = Centre(s.stylus.x), y = Centre(s.stylus.y);
    // On a display 240 wide, pixel 239 lies at 239.5 and is measured, while pixel 240 lies at
    // 240.5 and counts as held.
    s.held = x < 0 || y < 0 || x >= frame_.width || y >= frame_.height;
    if (s.held) return;
    // Sample coordinates are quarter pixels. A stylus on pixel 100 lies at 100.5; a sample x of
    // 404 is 101.0, an error of +0.5.
    s.error = ErrorVector{s.x / 4.0 - Centre(s.stylus.x), s.y / 4.0 - Centre(s.stylus.y)};
}

// Add takes `lock_`, so this must not be called by code that already holds it.
void Recorder::Note(const std::string& text) {
    Event event;
    event.kind = EventKind::Note;
    event.stamp = Now();
    event.text = text;
    Add(std::move(event));
}

void Recorder::SetStep(int line, const std::string& command) {
    std::lock_guard<std::mutex> hold(lock_);
    // Comes before the new step is set, so that what the finished step left in the settings is
    // noted at its end.
    NoteSettings();
    line_ = line;
    command_ = command;
}

int Recorder::Line() const {
    std::lock_guard<std::mutex> hold(lock_);
    return line_;
}

// From here on new events, strokes and calibrations are ignored, and an open stroke can no longer
// be ended. Close still writes the summary and the result.
void Recorder::Freeze() {
    std::lock_guard<std::mutex> hold(lock_);
    frozen_ = true;
}

size_t Recorder::Dropped() const {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_.dropped;
}

bool Recorder::Calibrated() const {
    std::lock_guard<std::mutex> hold(lock_);
    return view_.transform.has_value();
}

// The caller holds `lock_`, as for the other sink calls in the recorder. A sink that called a
// locking method of the recorder from its handler would deadlock.
void Recorder::FrameChanged() {
    for (RecordSink* sink : sinks_) sink->OnFrame(frame_);
}

void Recorder::SetDisplay(int width, int height) {
    std::lock_guard<std::mutex> hold(lock_);
    frame_.width = width;
    frame_.height = height;
    FrameChanged();
}

void Recorder::AddTarget(int x, int y) {
    std::lock_guard<std::mutex> hold(lock_);
    frame_.targets.emplace_back(x, y);
    FrameChanged();
}

void Recorder::SetTouchButtons(const std::vector<TouchButtonRect>& buttons) {
    std::lock_guard<std::mutex> hold(lock_);
    // The view later strokes are given is updated even when the buttons are unchanged; only the
    // sinks are spared a repeated frame.
    view_.buttons = buttons;
    if (frame_.buttons == buttons) return;
    frame_.buttons = buttons;
    FrameChanged();
}

void Recorder::SetTransform(const std::optional<Coefficients>& transform, bool known) {
    std::lock_guard<std::mutex> hold(lock_);
    view_.transform = transform;
    view_.known = known;
}

void Recorder::SetDriverDisplay(int width, int height) {
    std::lock_guard<std::mutex> hold(lock_);
    view_.width = width;
    view_.height = height;
}

void Recorder::BeginStroke(const PixelPoint& at, const std::string& role, bool displayOff) {
    std::lock_guard<std::mutex> hold(lock_);
    // A second touch while a stroke is open is ignored, so strokes never nest.
    if (frozen_ || stroke_) return;
    StrokeStart start;
    start.index = strokes_++;
    start.line = line_;
    start.downUs = host::NowMicroseconds();
    start.command = command_;
    start.role = role;
    start.at = at;
    // The settings the run's strokes are made with, from the first on.
    if (!history_.Started()) history_.Start(SettingsNow());
    // How long the stylus had been up: lifted at 2000000 us and down at 2500000 us gives 500000.
    // The run's first stroke has no earlier lift and gets the largest value instead.
    const uint64_t upBefore = stylusWasDown_ ? start.downUs - liftedUs_ : UINT64_MAX;
    stylusWasDown_ = true;
    stroke_.emplace(start, displayOff, view_, upBefore);
    for (RecordSink* sink : sinks_) sink->OnStrokeBegin(start);
}

void Recorder::DisplayWentDark() {
    std::lock_guard<std::mutex> hold(lock_);
    if (stroke_) stroke_->DisplayWentDark();
}

void Recorder::MoveStylus(const PixelPoint& to) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stroke_) stroke_->Move(to);
}

void Recorder::LiftStylus() {
    std::lock_guard<std::mutex> hold(lock_);
    // Kept even when no stroke is open, because the next BeginStroke measures from it.
    liftedUs_ = host::NowMicroseconds();
    if (stroke_) stroke_->Lift(liftedUs_);
}

bool Recorder::StrokeOpen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stroke_.has_value();
}

void Recorder::EndStroke(const StrokeEnding& ending) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!stroke_ || frozen_) return;
    // The dropped count never goes back, so once the limit has been passed each later stroke is
    // cut as well.
    if (counts_.dropped > 0) {
        // Past --max-events its samples and keys were not kept: judged, the
        // measurements the driver delivered would count as dropped.
        for (RecordSink* sink : sinks_) sink->OnStrokeCut(stroke_->Cut());
        const unsigned index = stroke_->Index();
        // Closed before the note is kept, so the note does not become part of the stroke it speaks
        // of. The index is read first for the same reason.
        stroke_.reset();
        Event note;
        note.kind = EventKind::Note;
        note.stamp = StampLocked();
        note.text = "stroke " + std::to_string(index) +
                    " not judged: the run stopped keeping its events (--max-events)";
        Keep(note);
        return;
    }
    const Stroke stroke = stroke_->End(ending, StampLocked());
    // The errors and latency come from the open stroke, so it is reset only after the summary has
    // them.
    summary_.Add(stroke, stroke_->Errors(), stroke_->LatencyMs());
    stroke_.reset();
    for (RecordSink* sink : sinks_) sink->OnStroke(stroke);
}

void Recorder::AddCalibration(Calibration c) {
    std::lock_guard<std::mutex> hold(lock_);
    if (frozen_) return;
    // Stays empty when no point has a residual, and the calibration's worst residual is then left
    // as it came. Distances of 0.8, 1.5 and 1.1 give 1.5.
    std::optional<double> worst;
    for (const Calibration::Point& p : c.points)
        if (p.hasResidual && (!worst || p.Residual().Distance() > *worst))
            worst = p.Residual().Distance();
    if (worst) c.worstResidualPx = Fixed(*worst);
    c.stamp = StampLocked();
    summary_.SetCalibration(c);
    for (RecordSink* sink : sinks_) sink->OnCalibration(c);
}

void Recorder::SetModule(const ModuleDescription& module) {
    std::lock_guard<std::mutex> hold(lock_);
    provenance_.module = module;
}

void Recorder::SettingWritten(const std::string& name, const SettingOrigin& origin) {
    std::lock_guard<std::mutex> hold(lock_);
    sources_.Wrote(name, origin);
    // Only marks the change. NoteSettings reads the settings at the next step or at Close, so
    // several writes within one step make a single note.
    settingsWritten_ = true;
}

void Recorder::SettingsImported(const std::vector<host::RegImportChange>& changes,
                                const std::string& file, int line) {
    std::lock_guard<std::mutex> hold(lock_);
    sources_.Imported(changes, file, line);
    settingsWritten_ = true;
}

std::vector<SettingInForce> Recorder::SettingsNow() const {
    return SettingsInForce(sources_, provenance_.module.penGpio.value_or(0));
}

// What the steps since the last note left in force: a value --set puts back
// at once never held.
void Recorder::NoteSettings() {
    // Before the first stroke nothing is noted, as BeginStroke starts the history with whatever is
    // in force then.
    if (!settingsWritten_ || !history_.Started()) return;
    settingsWritten_ = false;
    history_.Note(SettingsNow());
}

void Recorder::SetIdentity(const RunIdentity& identity) {
    std::lock_guard<std::mutex> hold(lock_);
    provenance_.version = identity.version;
    provenance_.build = identity.build;
    provenance_.clock = identity.clock;
    provenance_.inputs = identity.inputs;
}

std::array<FaultSeen, kFaults> Recorder::Faults() const {
    std::lock_guard<std::mutex> hold(lock_);
    return summary_.Faults();
}

EventCounts Recorder::Counts() const {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_;
}

// The caller holds `lock_`. It works on a copy of the provenance, so it can be asked for in
// mid-run and again at Close without settings piling up.
Summary Recorder::SummaryLocked() const {
    Provenance provenance = provenance_;
    provenance.settings = SettingsNow();
    history_.AddEarlier(&provenance.settings);
    Summary summary = summary_.Build(std::move(provenance));
    summary.penUpsOutsideStrokes = penUpsOutsideStrokes_;
    return summary;
}

Summary Recorder::SummarySoFar() const {
    std::lock_guard<std::mutex> hold(lock_);
    return SummaryLocked();
}

RunResult Recorder::ResultSoFar(RunResult result) const {
    std::lock_guard<std::mutex> hold(lock_);
    result.counts = counts_;
    return result;
}

// The order matters: freezing stops new events, an open stroke is handed over as cut rather than
// judged, and the last step's settings are noted before the summary is built from them. The sinks
// get the summary first and the result last.
void Recorder::Close(RunResult result) {
    std::lock_guard<std::mutex> hold(lock_);
    frozen_ = true;
    if (stroke_)
        for (RecordSink* sink : sinks_) sink->OnStrokeCut(stroke_->Cut());
    NoteSettings();
    const Summary summary = SummaryLocked();
    for (RecordSink* sink : sinks_) sink->OnSummary(summary);
    result.counts = counts_;
    for (RecordSink* sink : sinks_) sink->OnResult(result);
}

}  // namespace touchsim
