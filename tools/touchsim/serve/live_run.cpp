// live_run.cpp - a live session's run: the host session, the recorder with
// the page's sink, the runner; and what the page is shown of them.
#include "live_run.h"

#include <algorithm>
#include <mutex>

#include "host.h"
#include "record/figure_table.h"
#include "run/host_session.h"
#include "run/observer.h"
#include "run/recorder.h"
#include "run/runner.h"
#include "sinks/json_sink.h"

namespace touchsim::serve {

// The page's sink: every record as its JSON line (as the JSON sink writes
// it), to the page and to the session's file of records, as it comes.
class LiveRun::PageSink : public RecordSink {
public:
    // If the file can't be opened, file_ stays null and records still go to the page.
    PageSink(const std::string& path,
             std::function<void(const std::string& line, const char* type)> onRecord)
        : file_(std::fopen(path.c_str(), "wb")), onRecord_(std::move(onRecord)) {}
    ~PageSink() override {
        if (file_) std::fclose(file_);
    }

    // line_ is one buffer reused by the record handlers and not covered by the lock, so records
    // must come one at a time.
    void OnEvent(const Event& event) override {
        line_.clear();
        AppendEventJson(line_, event);
        Emit(event.kind == EventKind::Sample ? "sample" : "event");
    }
    void OnStroke(const Stroke& stroke) override {
        {
            // The lock covers only the copy that LastStroke reads. It is released before Emit, so
            // a callback may call LastStroke without deadlock, and a reader doesn't wait for the
            // file.
            std::lock_guard<std::mutex> hold(lock_);
            strokeValues_ = StrokeValues(stroke);
            strokeIndex_ = stroke.index;
            strokeFaults_ = JsonRecord::array();
            for (size_t f = 0; f < kFaults; ++f) {
                const Fault fault = static_cast<Fault>(f);
                const unsigned count = stroke.FaultCount(fault);
                // Only faults that occurred are listed; the last argument of FaultWords tells one
                // from several.
                if (count)
                    strokeFaults_.push_back({{"fault", FaultName(fault)},
                                             {"count", count},
                                             {"words", FaultWords(fault, count != 1)}});
            }
            strokeOutcome_ = stroke.outcome;
        }
        line_.clear();
        AppendStrokeJson(line_, stroke);
        Emit("stroke");
    }
    // The last stroke that ended: its index (-1 for none), figures, the
    // driver's faults it showed, its outcome.
    int LastStroke(FigureValues* values, JsonRecord* faults, Outcome* outcome) const {
        // All four values are copied under one lock, so they belong to the same stroke.
        std::lock_guard<std::mutex> hold(lock_);
        *values = strokeValues_;
        *faults = strokeFaults_;
        *outcome = strokeOutcome_;
        return strokeIndex_;
    }
    void OnCalibration(const Calibration& calibration) override {
        line_.clear();
        AppendCalibrationJson(line_, calibration);
        Emit("calibration");
    }
    // Everything written so far is in the file.
    void Flush() {
        // JsonLines reads the file through a handle of its own, which can't see what is still in
        // this one's buffer.
        if (file_) std::fflush(file_);
    }

private:
    // The file gets a newline after each record, the callback the bare line. The file is written
    // first, so a callback that flushes finds its own record there.
    void Emit(const char* type) {
        if (file_) {
            std::fwrite(line_.data(), 1, line_.size(), file_);
            std::fputc('\n', file_);
        }
        if (onRecord_) onRecord_(line_, type);
    }

    FILE* file_;
    std::function<void(const std::string&, const char*)> onRecord_;
    std::string line_;
    mutable std::mutex lock_;
    FigureValues strokeValues_;
    int strokeIndex_ = -1;
    JsonRecord strokeFaults_ = JsonRecord::array();
    Outcome strokeOutcome_ = Outcome::NoSamples;
};

namespace {

// The false turns exceptions off: text that doesn't parse gives a discarded value instead of a
// throw.
JsonRecord Parsed(const std::string& line) {
    return JsonRecord::parse(line, nullptr, false);
}

const char* ReasonName(Verdict verdict) {
    return verdict == Verdict::Accepted ? "" : ReasonKey(ReasonIndex(verdict));
}

// The display pixels the panel's plate spans along one display axis: its
// reading runs from 0 to full scale where the display's fraction u has
// offset + scale * u (mirrored: of 1 - u) from 0 to 1. In the report's
// frame, the stylus at pixel p is at p + 0.5.
void Reach(double offset, double scale, bool mirror, int pixels, double* low, double* high) {
    // Without a positive scale there is nothing to divide by, so the plate is taken to span just
    // the display.
    if (scale <= 0) {
        *low = 0, *high = pixels;
        return;
    }
    // Solves offset + scale * u for 0 and for 1. With offset 0.1, scale 0.8 and 800 pixels, u runs
    // from -0.125 to 1.125, which gives -99.5 to 900.5: the plate reaches 100 pixels past each
    // edge.
    double a = -offset / scale, b = (1 - offset) / scale;
    // Mirroring swaps which end is the lower, hence the min and max below.
    if (mirror) a = 1 - a, b = 1 - b;
    *low = std::min(a, b) * pixels + 0.5;
    *high = std::max(a, b) * pixels + 0.5;
}

}  // namespace

LiveRun::LiveRun(const std::string& scenario, const std::string& recordsPath,
                 const RunOptions& options,
                 std::function<void(const std::string&, const char*)> onRecord,
                 std::function<void(const std::string&)> onHang)
    : options_(options), recordsPath_(recordsPath) {
    session_ = std::make_unique<HostSession>(false);
    sink_ = std::make_unique<PageSink>(recordsPath, std::move(onRecord));
    // The recorder gets a bare pointer to the sink and the runner a reference to the recorder, so
    // each must be built before its user and outlive it. sink_ remains the owner.
    recorder_ = std::make_unique<Recorder>(std::vector<RecordSink*>{sink_.get()},
                                           options_.limits.maxEvents, scenario, options_.seed);
    runner_ = std::make_unique<Runner>(options_, *recorder_, std::move(onHang));
}

LiveRun::~LiveRun() {
    // The run is ended while recorder and sink still exist. Then the parts go in the reverse order
    // of their making, the runner first, and the records file is closed with the sink.
    runner_->End();
    runner_.reset();
    recorder_.reset();
    sink_.reset();
    session_.reset();
}

void LiveRun::SetPacer(std::function<void(uint64_t)> pacer) {
    runner_->SetPacer(std::move(pacer));
}

// The type is written touchsim::Step because inside the class Step alone names this method.
StepOutcome LiveRun::Step(const touchsim::Step& step, StrokeRowSource* rows) {
    return runner_->Execute(step, rows);
}

bool LiveRun::Ended() const {
    return runner_->Result().failed;
}

std::string LiveRun::Failure() const {
    const RunResult& r = runner_->Result();
    // An empty string means that the run hasn't failed.
    if (!r.failed) return std::string();
    return "line " + std::to_string(r.failure.line) + ": " + r.failure.command + ": " +
           r.failure.message;
}

uint64_t LiveRun::Schedule() const {
    // Before there is a window manager the time line stands at 0.
    return runner_->Window() ? runner_->Window()->Schedule() : 0;
}

uint64_t LiveRun::StepLimitUs() const {
    return options_.limits.StepMs() * 1000u;
}

// The settings as the driver has loaded them (the registry's before it has).
DriverSettings LiveRun::DriverHas() const {
    const WindowManager* wm = runner_->Window();
    return wm ? wm->DriverSettingsLoaded().Judging() : DriverSettings::FromRegistry();
}

uint32_t LiveRun::SamplingIntervalMs() const {
    // A setting of 0 is given as 1, so callers never get an interval of zero.
    return std::max<uint32_t>(DriverHas().samplingInterval, 1);
}

ModuleView LiveRun::Module() const {
    ModuleView view;
    const ModuleDescription m = recorder_->SummarySoFar().provenance.module;
    // Until there is a window manager, the view is filled from the summary's description of the
    // module but marked as not built.
    view.built = runner_->Window() != nullptr;
    view.width = m.width;
    view.height = m.height;
    const sim::PanelConfig& p = m.panel;
    // With the axes swapped the X plate follows the display's Y.
    const bool swap = p.swapAxes;
    // Offset, scale and mirroring must change axes together, while the pixel count stays that of
    // the display's own width.
    Reach(swap ? p.offsetY : p.offsetX, swap ? p.scaleY : p.scaleX, swap ? p.mirrorY : p.mirrorX,
          m.width, &view.panelLeft, &view.panelRight);
    Reach(swap ? p.offsetX : p.offsetY, swap ? p.scaleX : p.scaleY, swap ? p.mirrorX : p.mirrorY,
          m.height, &view.panelTop, &view.panelBottom);
    view.buttons = runner_->DriverButtons();  // what the driver routes by, not the registry's
    view.module = {{"processor", m.processor},
                   {"codec", m.codec},
                   {"display", {{"width", m.width}, {"height", m.height}}},
                   {"pen_gpio", m.penGpio ? JsonRecord(*m.penGpio) : JsonRecord()},
                   {"panel",
                    {{"swap", p.swapAxes},
                     {"mirror_x", p.mirrorX},
                     {"mirror_y", p.mirrorY},
                     {"offset", {p.offsetX, p.offsetY}},
                     {"scale", {p.scaleX, p.scaleY}},
                     {"noise", p.noise},
                     {"outliers", p.outlierRate},
                     {"settling", p.settlingConversions},
                     {"shift", {m.shiftX, m.shiftY}}}}};
    return view;
}

// The summary's settings, each with when the driver reads it and the value
// it has loaded (null before it has read it).
JsonRecord LiveRun::Settings() const {
    // Starts from the summary's own list, so names, order and values agree with the saved record,
    // and adds keys to each entry.
    JsonRecord list = Summary()["provenance"]["settings"];
    const WindowManager* wm = runner_->Window();
    for (JsonRecord& s : list) {
        const std::string name = s["name"].get<std::string>();
        SettingLoad load;
        // A setting with no known load time stays in the list, without the "load", "unit" and
        // "driver" keys.
        if (!LoadOfSetting(name, &load)) continue;
        s["load"] = SettingLoadName(load);
        const SettingInfo* info = FindSetting(name);
        s["unit"] = info ? info->unit : "";
        uint32_t number = 0;
        std::string text;
        // Settings read at calibration have no loaded value to show, even when the driver is
        // running.
        if (!wm || load == SettingLoad::Calibration)
            s["driver"] = nullptr;
        else if (IsTouchButtonName(name))
            s["driver"] =
                wm->DriverSettingsLoaded().Text(name, &text) ? JsonRecord(text) : JsonRecord();
        else
            s["driver"] = wm->DriverSettingsLoaded().Number(name, &number) ? JsonRecord(number)
                                                                           : JsonRecord();
    }
    return list;
}

bool LiveRun::Enabled() const {
    return runner_->Window() && runner_->Window()->Enabled();
}

JsonRecord LiveRun::Summary() const {
    // Goes through the text of the summary line and back, so the page sees the same keys and
    // rounding as the saved record.
    std::string line;
    AppendSummaryJson(line, recorder_->SummarySoFar());
    return Parsed(line);
}

namespace {

// Values in the table's order, as the summary record writes them (null
// where absent).
JsonRecord ValuesJson(const FigureValues& values) {
    // Each figure gets an entry, null when it is absent, because a value is matched to its figure
    // by position alone. Leaving one out would shift those after it.
    JsonRecord list = JsonRecord::array();
    for (const Figure& f : FigureTable()) {
        // Flags become true or false, numbers go through Fixed, and the other kinds are cut to
        // whole numbers: 3.0 is written as 3.
        const std::optional<double>& value = Of(values, f.id);
        if (!value)
            list.push_back(nullptr);
        else if (f.kind == FigureKind::Flag)
            list.push_back(*value != 0);
        else if (f.kind == FigureKind::Number)
            list.push_back(Fixed(*value));
        else
            list.push_back(static_cast<int64_t>(*value));
    }
    return list;
}

}  // namespace

// Rows follow FigureTable, as ValuesJson does, so entry i here describes entry i of SessionFigures
// and of a stroke's "values".
JsonRecord LiveRun::FigureTableJson() {
    JsonRecord rows = JsonRecord::array();
    for (const Figure& f : FigureTable())
        rows.push_back({{"key", f.json},
                        {"label", f.label},
                        {"group", f.group},
                        {"unit", f.unit},
                        {"kind", f.kind == FigureKind::Flag      ? "flag"
                                 : f.kind == FigureKind::Number  ? "number"
                                 : f.kind == FigureKind::Integer ? "integer"
                                                                 : "count"},
                        {"decimals", f.decimals},
                        {"percent", f.percent},
                        {"better", f.better == Better::Lower    ? "lower"
                                   : f.better == Better::Higher ? "higher"
                                                                : "neither"},
                        {"fault", f.fault.has_value()},
                        {"listed", f.listed},
                        {"quiet_at_zero", f.quietAtZero}});
    return rows;
}

JsonRecord LiveRun::SessionFigures() const {
    return ValuesJson(ValuesOf(recorder_->SummarySoFar()));
}

JsonRecord LiveRun::LastStroke() const {
    FigureValues values;
    JsonRecord faults;
    Outcome outcome;
    const int index = sink_->LastStroke(&values, &faults, &outcome);
    // The index is -1 until a stroke has ended; the other three are then only initial values and
    // aren't shown.
    if (index < 0) return JsonRecord();
    return {{"index", index},
            {"values", ValuesJson(values)},
            {"faults", faults},
            {"outcome", OutcomeName(outcome)},
            {"off_display", outcome == Outcome::OutsideDisplay}};
}

bool LiveRun::Calibrated() const {
    return recorder_->Calibrated();
}

// judgedStroke_ and judged_ remember between calls how far the judging has come. If five samples
// were judged last time and the stroke now has eight, only samples 5, 6 and 7 are looked at.
std::vector<Rejection> LiveRun::NewRejections() {
    std::vector<Rejection> found;
    // Taken once, so the samples of one call are judged by the same settings: those the driver has
    // loaded, not those in the registry.
    const DriverSettings settings = DriverHas();
    runner_->GetObserver().ReadStroke([&](const StrokeRecord& stroke) {
        // A new serial means another stroke, whose samples count from 0 again.
        if (stroke.serial != judgedStroke_) judgedStroke_ = stroke.serial, judged_ = 0;
        // The counter is the member itself and also moves past samples skipped by continue, so
        // untouched and accepted ones aren't judged again.
        for (; judged_ < stroke.samples.size(); ++judged_) {
            const MeasuredSample& sample = stroke.samples[judged_];
            if (!sample.stylus.touched) continue;
            const Judged judged = JudgeSample(sample, settings);
            if (judged.verdict == Verdict::Accepted) continue;
            Rejection r;
            r.x = Centre(sample.stylus.x);
            r.y = Centre(sample.stylus.y);
            r.reason = ReasonName(judged.verdict);
            r.spreadX = judged.spreadX;
            r.spreadY = judged.spreadY;
            r.spreadPressure = judged.spreadPressure;
            r.pressure = judged.pressure;
            found.push_back(r);
        }
    });
    return found;
}

unsigned LiveRun::SettingsReloads() const {
    return runner_->SettingsReloads();
}

void LiveRun::EndStroke() {
    runner_->EndStroke();
}

std::string LiveRun::JsonLines() {
    // The order matters: ending the stroke lets its record reach the sink, the flush brings it
    // into the file, and only then is the file read back.
    runner_->EndStroke();
    sink_->Flush();
    std::string lines;
    // If the file can't be opened, the result holds just the summary and result records.
    if (FILE* file = std::fopen(recordsPath_.c_str(), "rb")) {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            lines.append(buffer, n);
        std::fclose(file);
    }
    // Appended after the records already in `lines`; the writer adds no newline itself, so each
    // record is ended here. Neither record goes into the file, so a later call doesn't find them
    // twice.
    AppendSummaryJson(lines, recorder_->SummarySoFar());
    lines += '\n';
    AppendResultJson(lines, recorder_->ResultSoFar(runner_->Result()));
    lines += '\n';
    return lines;
}

}  // namespace touchsim::serve
