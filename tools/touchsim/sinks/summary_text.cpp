// summary_text.cpp - the summary's lines.
#include "sinks/summary_text.h"

#include <algorithm>

#include "record/figure_table.h"

namespace touchsim {
namespace {

std::string CountsLine(const Summary& s, const FigureValues& v) {
    std::string text = "summary: " + Plural(s.strokes, "stroke", "strokes");
    std::string counts;
    for (size_t o = 0; o < kOutcomes; ++o) {
        if (s.outcomes[o] == 0) continue;
        counts += (counts.empty() ? "" : ", ") + std::to_string(s.outcomes[o]) + " " +
                  FigureOf(OutcomeCount(static_cast<Outcome>(o))).label;
    }
    if (!counts.empty()) text += " (" + counts + ")";
    text += ", " + Plural(s.samples, "sample", "samples") + " delivered with the pen down, " +
            FigureText(FigureId::Rejected, v) + " of " + FigureText(FigureId::Measured, v) +
            " measured rejected (" + FigureText(FigureId::RejectionRate, v) + ")";
    if (s.rejected.Total()) text += ": " + s.rejected.Text();
    return text;
}

std::string ErrorLine(const Summary& s, const FigureValues& v) {
    std::string text = "  error against the stylus: ";
    if (!s.error) return text + "none (no calibrated sample of a stylus on the display)";
    const auto f = [&](FigureId id) { return FigureText(id, v); };
    return text + "mean " + f(FigureId::ErrorMean) + ", p50 " + f(FigureId::ErrorP50) + ", p95 " +
           f(FigureId::ErrorP95) + ", max " + f(FigureId::ErrorMax) + " px over " +
           f(FigureId::ErrorSamples) + " samples; bias (" + f(FigureId::ErrorBiasX) + ", " +
           f(FigureId::ErrorBiasY) + ") px";
}

std::string SpeedLine(const Summary& s, const FigureValues& v) {
    const auto f = [&](FigureId id) { return FigureText(id, v); };
    std::string text = "  jitter " + (s.jitterPx ? f(FigureId::Jitter) + " px" : std::string("none"));
    text += "; latency " + (s.latencyMs ? "mean " + f(FigureId::LatencyMean) + ", max " +
                                              f(FigureId::LatencyMax) + " ms"
                                        : std::string("none"));
    text += "; " + (s.samplesPerSecond ? f(FigureId::Rate) : std::string("no")) +
            " samples/s with the pen down";
    return text;
}

std::string CalibrationLine(const Summary& s, const FigureValues& v) {
    if (!s.calibration) return "  calibration: none";
    const CalibrationSummary& c = *s.calibration;
    std::string text = "  calibration (line " + FigureText(FigureId::CalibrationLine, v) + "): " +
                       FigureText(FigureId::CalibrationPoints, v) + " points, " +
                       (c.fitted ? "fitted" : "not fitted") + ", \"MaxCalError\" " +
                       FigureText(FigureId::CalibrationMaxCalError, v);
    if (c.worstResidualPx)
        text += ", worst residual " + FigureText(FigureId::CalibrationWorstResidual, v) + " px";
    if (c.coefficients && !c.inForce) text += ", not in force";
    return text;
}

std::string Number(double value, bool integer) {
    return integer ? std::to_string(static_cast<long long>(value)) : FixedText(value);
}

// "offset 0.050 0.050 scale 0.900 0.900 noise 0.000 ... shift 0 0": each
// setting by its name, a flag only when set.
std::string PanelLine(const ModuleDescription& m) {
    std::string options;
    for (const PanelField& f : PanelFields(m)) {
        std::string word = f.key;
        std::replace(word.begin(), word.end(), '_', '-');
        if (f.kind == PanelField::Flag) {
            if (f.a != 0) options += " " + word;
            continue;
        }
        const bool integer = f.kind == PanelField::Count || f.kind == PanelField::IntegerPair;
        options += " " + word + " " + Number(f.a, integer);
        if (f.kind == PanelField::NumberPair || f.kind == PanelField::IntegerPair)
            options += " " + Number(f.b, integer);
    }
    return "  panel" + options;
}

std::string ScenarioLine(const Provenance& p) {
    std::string text = "  scenario " + p.scenario + ", seed " + std::to_string(p.seed);
    const ModuleDescription& m = p.module;
    if (!m.built) return text;
    text += "; " + m.processor + ", " + m.codec + " codec, " + std::to_string(m.width) + " x " +
            std::to_string(m.height) + " display";
    if (m.penGpio) text += ", pen on GPIO " + std::to_string(*m.penGpio);
    return text;
}

std::string ValueText(const SettingInForce& s) {
    return "\"" + s.name + "\" " + (s.isText ? "\"" + s.text + "\"" : std::to_string(s.number));
}

std::string WhereText(const SettingInForce& s) {
    std::string where = SourceName(s.origin);
    if (s.origin.line > 0)
        where = (s.origin.kind == SourceKind::Set ? "set on line " : where + ", imported on line ") +
                std::to_string(s.origin.line);
    if (s.unknown) where += ", not read by the driver";
    return where;
}

void SettingLines(const Provenance& p, std::vector<SummaryLine>& lines) {
    std::string set, defaults;
    for (const SettingInForce& setting : p.settings) {
        if (setting.origin.kind == SourceKind::Default) {
            defaults += (defaults.empty() ? "" : ", ") + ValueText(setting);
            continue;
        }
        set += (set.empty() ? "" : ", ") + ValueText(setting) + " (" + WhereText(setting) + ")";
    }
    lines.push_back({SummaryLine::Figures,
                     "  settings: " + (set.empty() ? std::string("none from the scenario") : set)});
    lines.push_back({SummaryLine::Defaults, "  defaults: " + defaults});
}

}  // namespace

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::vector<SummaryLine> SummaryLines(const Summary& s) {
    const FigureValues v = ValuesOf(s);
    std::vector<SummaryLine> lines = {{SummaryLine::Figures, CountsLine(s, v)},
                                      {SummaryLine::Figures, ErrorLine(s, v)},
                                      {SummaryLine::Figures, SpeedLine(s, v)},
                                      {SummaryLine::Figures, CalibrationLine(s, v)},
                                      {SummaryLine::Figures, ScenarioLine(s.provenance)}};
    if (s.provenance.module.built)
        lines.push_back({SummaryLine::Figures, PanelLine(s.provenance.module)});
    SettingLines(s.provenance, lines);
    return lines;
}

size_t SettingsAtDefault(const Summary& s) {
    return std::count_if(s.provenance.settings.begin(), s.provenance.settings.end(),
                         [](const SettingInForce& setting) {
                             return setting.origin.kind == SourceKind::Default;
                         });
}

}  // namespace touchsim
