// live_run.cpp - a live session's run: the host session, the recorder with
// the page's sink, the runner; and what the page is shown of them.
#include "live_run.h"

#include <algorithm>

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
    PageSink(const std::string& path,
             std::function<void(const std::string& line, const char* type)> onRecord)
        : file_(std::fopen(path.c_str(), "wb")), onRecord_(std::move(onRecord)) {}
    ~PageSink() override {
        if (file_) std::fclose(file_);
    }

    void OnEvent(const Event& event) override {
        line_.clear();
        AppendEventJson(line_, event);
        Emit(event.kind == EventKind::Sample ? "sample" : "event");
    }
    void OnStroke(const Stroke& stroke) override {
        line_.clear();
        AppendStrokeJson(line_, stroke);
        Emit("stroke");
    }
    void OnCalibration(const Calibration& calibration) override {
        line_.clear();
        AppendCalibrationJson(line_, calibration);
        Emit("calibration");
    }
    // Everything written so far is in the file.
    void Flush() {
        if (file_) std::fflush(file_);
    }

private:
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
};

namespace {

// A stroke's figures as the page shows them: a label, a unit and where its
// record has it.
struct StrokeRow {
    const char* label;
    const char* unit;
    std::vector<const char*> path;
};

const std::vector<StrokeRow>& StrokeRows() {
    static const std::vector<StrokeRow> kRows = {
        {"stroke", "", {"stroke"}},
        {"outcome", "", {"outcome"}},
        {"delivered", "", {"delivered"}},
        {"measured", "", {"measured"}},
        {"rejected", "", {"rejected"}},
        {"error_px.mean", "px", {"error_px", "mean"}},
        {"error_px.max", "px", {"error_px", "max"}},
        {"error_px.bias_x", "px", {"error_px", "bias_x"}},
        {"error_px.bias_y", "px", {"error_px", "bias_y"}},
        {"jitter_px", "px", {"jitter_px"}},
        {"latency_ms", "ms", {"latency_ms"}},
        {"samples_per_second", "/s", {"samples_per_second"}},
        {"restarts", "", {"restarts"}},
    };
    return kRows;
}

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
    if (scale <= 0) {
        *low = 0, *high = pixels;
        return;
    }
    double a = -offset / scale, b = (1 - offset) / scale;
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
    recorder_ = std::make_unique<Recorder>(std::vector<RecordSink*>{sink_.get()},
                                           options_.limits.maxEvents, scenario, options_.seed);
    runner_ = std::make_unique<Runner>(options_, *recorder_, std::move(onHang));
}

LiveRun::~LiveRun() {
    runner_->End();
    runner_.reset();
    recorder_.reset();
    sink_.reset();
    session_.reset();
}

void LiveRun::SetPacer(std::function<void(uint64_t)> pacer) {
    runner_->SetPacer(std::move(pacer));
}

bool LiveRun::Step(const touchsim::Step& step, StrokeRowSource* rows) {
    return !runner_->Execute(step, rows).failed;
}

bool LiveRun::Ended() const {
    return runner_->Result().failed;
}

std::string LiveRun::Failure() const {
    const RunResult& r = runner_->Result();
    if (!r.failed) return std::string();
    return "line " + std::to_string(r.failure.line) + ": " + r.failure.command + ": " +
           r.failure.message;
}

uint64_t LiveRun::Schedule() const {
    return runner_->Window() ? runner_->Window()->Schedule() : 0;
}

uint64_t LiveRun::StepLimitUs() const {
    return options_.limits.StepMs() * 1000u;
}

uint32_t LiveRun::SamplingIntervalMs() const {
    return std::max<uint32_t>(DriverSettings::FromRegistry().samplingInterval, 1);
}

ModuleView LiveRun::Module() const {
    ModuleView view;
    const ModuleDescription m = recorder_->SummarySoFar().provenance.module;
    view.built = runner_->Window() != nullptr;
    view.width = m.width;
    view.height = m.height;
    const sim::PanelConfig& p = m.panel;
    // With the axes swapped the X plate follows the display's Y.
    const bool swap = p.swapAxes;
    Reach(swap ? p.offsetY : p.offsetX, swap ? p.scaleY : p.scaleX, swap ? p.mirrorY : p.mirrorX,
          m.width, &view.panelLeft, &view.panelRight);
    Reach(swap ? p.offsetX : p.offsetY, swap ? p.scaleX : p.scaleY, swap ? p.mirrorX : p.mirrorY,
          m.height, &view.panelTop, &view.panelBottom);
    view.buttons = TouchButtonsInRegistry();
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

JsonRecord LiveRun::Summary() const {
    std::string line;
    AppendSummaryJson(line, recorder_->SummarySoFar());
    return Parsed(line);
}

// Every figure of the table that the summary has a value for, by its path.
JsonRecord LiveRun::SessionFigures(const JsonRecord&) const {
    const FigureValues values = ValuesOf(recorder_->SummarySoFar());
    JsonRecord rows = JsonRecord::array();
    for (const Figure& f : FigureTable()) {
        const std::optional<double>& value = Of(values, f.id);
        JsonRecord row;
        row["label"] = f.json;
        row["unit"] = f.unit;
        if (!value)
            row["value"] = nullptr;
        else if (f.kind == FigureKind::Flag)
            row["value"] = *value != 0;
        else if (f.kind == FigureKind::Number)
            row["value"] = Fixed(*value);
        else
            row["value"] = static_cast<int64_t>(*value);
        rows.push_back(row);
    }
    return rows;
}

JsonRecord LiveRun::StrokeFigures(const JsonRecord& stroke) const {
    JsonRecord rows = JsonRecord::array();
    for (const StrokeRow& row : StrokeRows()) {
        const JsonRecord* value = &stroke;
        for (const char* key : row.path) {
            if (!value->is_object() || !value->contains(key)) {
                value = nullptr;
                break;
            }
            value = &(*value)[key];
        }
        rows.push_back(
            {{"label", row.label}, {"unit", row.unit}, {"value", value ? *value : JsonRecord()}});
    }
    return rows;
}

std::vector<Rejection> LiveRun::NewRejections() {
    std::vector<Rejection> found;
    const DriverSettings settings = DriverSettings::FromRegistry();
    runner_->GetObserver().ReadStroke([&](const StrokeRecord& stroke) {
        if (stroke.serial != judgedStroke_) judgedStroke_ = stroke.serial, judged_ = 0;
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

unsigned LiveRun::KeyOpens() const {
    return host::CallCount(host::Service::RegOpenKeyExW);
}

void LiveRun::EndStroke() {
    runner_->EndStroke();
}

std::string LiveRun::JsonLines() {
    runner_->EndStroke();
    sink_->Flush();
    std::string lines;
    if (FILE* file = std::fopen(recordsPath_.c_str(), "rb")) {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            lines.append(buffer, n);
        std::fclose(file);
    }
    AppendSummaryJson(lines, recorder_->SummarySoFar());
    lines += '\n';
    AppendResultJson(lines, recorder_->ResultSoFar(runner_->Result()));
    lines += '\n';
    return lines;
}

}  // namespace touchsim::serve
