// live_run.cpp - a live session's run: the runner, its report and what the
// page is shown of them.
#include "live_run.h"

#include <algorithm>

#include "host.h"
#include "observer.h"
#include "runner.h"

namespace touchsim::serve {
namespace {

// The figures the page shows: a label, a unit and where the record has it.
// (The session's and a stroke's figures come from their records, so the
// page shows what the text report and the JSON lines say.)
struct FigureRow {
    const char* label;
    const char* unit;
    std::vector<const char*> path;
};

const std::vector<FigureRow>& SessionRows() {
    static const std::vector<FigureRow> kRows = {
        {"strokes", "", {"strokes"}},
        {"samples delivered", "", {"samples"}},
        {"measured", "", {"measured"}},
        {"rejected", "", {"rejected"}},
        {"rejection rate", "", {"rejection_rate"}},
        {"rejected: X spread", "", {"rejected_by", "spread_x"}},
        {"rejected: Y spread", "", {"rejected_by", "spread_y"}},
        {"rejected: pressure spread", "", {"rejected_by", "spread_pressure"}},
        {"rejected: low pressure", "", {"rejected_by", "pressure"}},
        {"rejected: failed conversion", "", {"rejected_by", "conversion"}},
        {"error mean", "px", {"error_px", "mean"}},
        {"error p50", "px", {"error_px", "p50"}},
        {"error p95", "px", {"error_px", "p95"}},
        {"error max", "px", {"error_px", "max"}},
        {"bias x", "px", {"error_px", "bias_x"}},
        {"bias y", "px", {"error_px", "bias_y"}},
        {"jitter", "px", {"jitter_px"}},
        {"latency mean", "ms", {"latency_ms", "mean"}},
        {"latency max", "ms", {"latency_ms", "max"}},
        {"rate", "samples/s", {"samples_per_second"}},
        {"calibration worst residual", "px", {"calibration", "worst_residual_px"}},
    };
    return kRows;
}

const std::vector<FigureRow>& StrokeRows() {
    static const std::vector<FigureRow> kRows = {
        {"stroke", "", {"stroke"}},
        {"outcome", "", {"outcome"}},
        {"delivered", "", {"delivered"}},
        {"measured", "", {"measured"}},
        {"rejected", "", {"rejected"}},
        {"error mean", "px", {"error_px", "mean"}},
        {"error max", "px", {"error_px", "max"}},
        {"bias x", "px", {"error_px", "bias_x"}},
        {"bias y", "px", {"error_px", "bias_y"}},
        {"jitter", "px", {"jitter_px"}},
        {"latency", "ms", {"latency_ms"}},
        {"rate", "samples/s", {"samples_per_second"}},
        {"hold restarts", "", {"restarts"}},
    };
    return kRows;
}

JsonRecord Rows(const std::vector<FigureRow>& rows, const JsonRecord& record) {
    JsonRecord out = JsonRecord::array();
    for (const FigureRow& row : rows) {
        const JsonRecord* value = &record;
        for (const char* key : row.path) {
            if (!value->is_object() || !value->contains(key)) {
                value = nullptr;
                break;
            }
            value = &(*value)[key];
        }
        JsonRecord item;
        item["label"] = row.label;
        item["unit"] = row.unit;
        item["value"] = value ? *value : JsonRecord();
        out.push_back(item);
    }
    return out;
}

const char* ReasonName(Verdict verdict) {
    switch (verdict) {
        case Verdict::SpreadX: return "spread_x";
        case Verdict::SpreadY: return "spread_y";
        case Verdict::SpreadPressure: return "spread_pressure";
        case Verdict::LowPressure: return "pressure";
        case Verdict::NoReading: return "conversion";
        case Verdict::Accepted: break;
    }
    return "";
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

LiveRun::LiveRun(const std::string& scenarioPath, const RunOptions& options,
                 std::function<void(const JsonRecord&)> onRecord,
                 std::function<void(const std::string&)> onHang)
    : options_(options) {
    scenario_.path = scenarioPath;
    report_ = std::make_unique<Report>(false, false, options_.limits.maxEvents, false);
    report_->SetListener(std::move(onRecord));
    runner_ = std::make_unique<Runner>(scenario_, options_, *report_, std::move(onHang));
    runner_->Start();
}

LiveRun::~LiveRun() {
    if (runner_) runner_->Finish();
    runner_.reset();
    report_->SetListener(nullptr);
}

void LiveRun::SetPacer(std::function<void(uint64_t)> pacer) { runner_->SetPacer(std::move(pacer)); }

bool LiveRun::Step(const touchsim::Step& step, StrokeRowSource* rows) {
    return runner_->RunStep(step, rows);
}

bool LiveRun::Ended() const { return runner_->Ended(); }

std::string LiveRun::Failure() const {
    const RunResult& r = runner_->Result();
    if (!r.failed) return std::string();
    return "line " + std::to_string(r.failure.line) + ": " + r.failure.command + ": " +
           r.failure.message;
}

uint64_t LiveRun::Schedule() const {
    return runner_->Window() ? runner_->Window()->Schedule() : 0;
}

uint64_t LiveRun::StepLimitUs() const { return options_.limits.StepMs() * 1000u; }

uint32_t LiveRun::SamplingIntervalMs() const {
    return std::max<uint32_t>(DriverSettings::FromRegistry().samplingInterval, 1);
}

ModuleView LiveRun::Module() const {
    ModuleView view;
    const JsonRecord summary = Summary();
    view.module = summary["provenance"]["module"];
    view.built = runner_->Window() != nullptr;
    const JsonRecord& m = view.module;
    if (!m.contains("display") || !m.contains("panel")) return view;
    view.width = m["display"]["width"].get<int>();
    view.height = m["display"]["height"].get<int>();
    const JsonRecord& p = m["panel"];
    const bool swap = p["swap"].get<bool>();
    // With the axes swapped the X plate follows the display's Y.
    const int ax = swap ? 1 : 0, ay = swap ? 0 : 1;
    const bool mirror[2] = {p["mirror_x"].get<bool>(), p["mirror_y"].get<bool>()};
    Reach(p["offset"][ax].get<double>(), p["scale"][ax].get<double>(), mirror[ax], view.width,
          &view.panelLeft, &view.panelRight);
    Reach(p["offset"][ay].get<double>(), p["scale"][ay].get<double>(), mirror[ay], view.height,
          &view.panelTop, &view.panelBottom);
    view.buttons = TouchButtonsInRegistry();
    return view;
}

JsonRecord LiveRun::Summary() const { return report_->SummaryRecord(scenario_.path, options_.seed); }

JsonRecord LiveRun::Settings() const { return Summary()["provenance"]["settings"]; }

JsonRecord LiveRun::SessionFigures(const JsonRecord& summary) const {
    return Rows(SessionRows(), summary);
}

JsonRecord LiveRun::StrokeFigures(const JsonRecord& stroke) const {
    return Rows(StrokeRows(), stroke);
}

std::vector<Rejection> LiveRun::NewRejections() {
    std::vector<Rejection> found;
    const DriverSettings settings = DriverSettings::FromRegistry();
    runner_->GetObserver().ReadStroke([&](const StrokeRecord& stroke) {
        if (stroke.serial != judgedStroke_) judgedStroke_ = stroke.serial, judged_ = 0;
        for (; judged_ < stroke.samples.size(); ++judged_) {
            const MeasuredSample& sample = stroke.samples[judged_];
            const Judged judged = JudgeSample(sample, settings);
            if (judged.verdict == Verdict::Accepted) continue;
            Rejection r;
            r.x = sample.stylus.x + 0.5;
            r.y = sample.stylus.y + 0.5;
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

void LiveRun::EndStroke() { runner_->EndStroke(); }

unsigned LiveRun::KeyOpens() const { return host::CallCount(host::Service::RegOpenKeyExW); }

std::string LiveRun::JsonLines() {
    runner_->EndStroke();
    const JsonRecord summary = Summary();
    return report_->JsonLines({summary, ResultRecord(runner_->Result(), *report_)});
}

}  // namespace touchsim::serve
