// summary_text.cpp - the summary's lines.
#include "sinks/summary_text.h"

#include <algorithm>

#include "record/figure_table.h"

namespace touchsim {
namespace {

// Builds the first summary line from raw counts of the summary and preformatted figures in `v`.
// `v` must come from `ValuesOf` on this same summary, or the line would mix two runs.
std::string CountsLine(const Summary& s, const FigureValues& v) {
    std::string text = "summary: " + Plural(s.strokes, "stroke", "strokes");
    std::string counts;
    // The index is cast straight to `Outcome`, so the enumerators must run from 0 without gaps in
    // the order of `s.outcomes`. Outcomes that did not occur are skipped, and when none did the
    // parentheses go too.
    for (size_t o = 0; o < kOutcomes; ++o) {
        if (s.outcomes[o] == 0) continue;
        counts += (counts.empty() ? "" : ", ") + std::to_string(s.outcomes[o]) + " " +
                  FigureOf(OutcomeCount(static_cast<Outcome>(o))).label;
    }
    if (!counts.empty()) text += " (" + counts + ")";
    text += ", " + Plural(s.samples, "sample", "samples") + " delivered with the pen down, " +
            FigureText(FigureId::Rejected, v) + " of " + FigureText(FigureId::Measured, v) +
            " measured rejected (" + FigureText(FigureId::RejectionRate, v) + ")";
    // The reasons follow a colon only if something was rejected, so the line does not end in a
    // bare ": ".
    if (s.rejected.Total()) text += ": " + s.rejected.Text();
    return text;
}

// The user's strokes apart from the calibration's holds.
std::string UserLine(const Summary& s, const FigureValues& v) {
    std::string text = "  the user's strokes (calibration holds apart): " +
                       FigureText(FigureId::UserRejected, v) + " of " +
                       FigureText(FigureId::UserMeasured, v) + " measured rejected (" +
                       FigureText(FigureId::UserRejectionRate, v) + ")";
    if (s.userRejected.Total()) text += ": " + s.userRejected.Text();
    return text;
}

// Every measurement delivered or dropped, against the driver's rule.
std::string AgreementLine(const Summary& s) {
    const RuleAgreement& a = s.agreement;
    std::string text = "  the driver against its rule: " +
                       Plural(a.Delivered(), "measurement", "measurements") + " delivered, " +
                       std::to_string(a.Dropped()) + " dropped (" + std::to_string(a.droppedRejected) +
                       " the rule rejects, " + std::to_string(a.withheld) + " withheld by design); ";
    // Everything below words a disagreement, so the plain case leaves here.
    if (a.Disagreements() == 0) return text + "no disagreement";
    std::vector<std::string> parts;
    // The total comes from `RuleAgreement` but the parts come from the fault records. Code that
    // fills the summary has to keep both in step, or the parts would not add up to the total
    // shown.
    for (Fault f : {Fault::DeliveredRejected, Fault::DroppedAccepted}) {
        const FaultSeen& seen = s.Seen(f);
        if (seen.count)
            parts.push_back(std::to_string(seen.count) + " " + FaultWords(f, seen.count != 1) +
                            " (first on line " + std::to_string(seen.line) + ")");
    }
    text += Plural(a.Disagreements(), "disagreement", "disagreements") + ": ";
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
}

// The faults of the strokes' delivery as a whole.
std::string IntegrityLine(const Summary& s) {
    std::string faults;
    for (size_t i = 0; i < kIntegrityFaults; ++i) {
        // Relies on the integrity faults being one contiguous block of `Fault`, `kIntegrityFaults`
        // long from `kFirstIntegrityFault`. A new enumerator inside or before the block must move
        // these constants with it.
        const Fault f = static_cast<Fault>(kFirstIntegrityFault + i);
        const FaultSeen& seen = s.Seen(f);
        if (!seen.count) continue;
        faults += (faults.empty() ? "" : ", ") + std::to_string(seen.count) + " " +
                  FaultWords(f, seen.count != 1) + " (first on line " + std::to_string(seen.line) +
                  ")";
    }
    std::string text = "  integrity: " + (faults.empty() ? std::string("no fault") : faults);
    // Stray pen-ups are added after the verdict and are not counted as a fault, so "no fault; 1
    // pen-up sample outside any stroke" is a possible line.
    if (s.penUpsOutsideStrokes)
        text += "; " + std::to_string(s.penUpsOutsideStrokes) + " pen-up sample" +
                (s.penUpsOutsideStrokes == 1 ? "" : "s") +
                " outside any stroke (a wake of the driver's sample thread that found the pen "
                "up again, as its last one at TouchPanelDisable does)";
    return text;
}

// Without an error summary the line ends early, before any error figure is asked for. The figures
// that follow are thus printed only when there were samples to measure.
std::string ErrorLine(const Summary& s, const FigureValues& v) {
    std::string text = "  error against the stylus: ";
    if (!s.error) return text + "none (no calibrated sample of a stylus on the display)";
    const auto f = [&](FigureId id) { return FigureText(id, v); };
    return text + "mean " + f(FigureId::ErrorMean) + ", p50 " + f(FigureId::ErrorP50) + ", p95 " +
           f(FigureId::ErrorP95) + ", max " + f(FigureId::ErrorMax) + " px over " +
           f(FigureId::ErrorSamples) + " samples; bias (" + f(FigureId::ErrorBiasX) + ", " +
           f(FigureId::ErrorBiasY) + ") px";
}

// Jitter, latency and rate are tested separately, since a run can have one without the others. A
// missing one reads "none", or "no samples/s" for the rate, rather than a misleading zero.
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
    // Being out of force is mentioned only for a calibration that has coefficients; without them
    // there is no transform that could be in force.
    if (c.coefficients && !c.inForce) text += ", not in force";
    // The line number given for a mismatch is that of the run's first `FitMismatch`, not this
    // calibration's own line, which stands at the head of the text. The two can differ when a run
    // calibrates more than once.
    if (c.coefficients)
        text += c.matchesDriver ? "; the fit is the driver's transform"
                                : "; a fit differs from the driver's transform (first on line " +
                                      std::to_string(s.Seen(Fault::FitMismatch).line) + ")";
    return text;
}

// The cast drops any fraction toward zero, so 2.9 would print as 2. Pass `integer` only for values
// that are whole by their kind and fit a `long long`.
std::string Number(double value, bool integer) {
    return integer ? std::to_string(static_cast<long long>(value)) : FixedText(value);
}

// "offset 0.050 0.050 scale 0.900 0.900 noise 0.000 ... shift 0 0": each
// setting by its name, a flag only when set.
std::string PanelLine(const ModuleDescription& m) {
    // Each option brings its own leading space, so the pieces join directly onto "  panel" with no
    // separator logic.
    std::string options;
    for (const PanelField& f : PanelFields(m)) {
        std::string word = f.key;
        std::replace(word.begin(), word.end(), '_', '-');
        // A flag keeps its state in `a` and prints as its bare name, with no number after it.
        if (f.kind == PanelField::Flag) {
            if (f.a != 0) options += " " + word;
            continue;
        }
        // A field kind added to `PanelField` prints as one fixed-point number unless it is listed
        // here as whole or below as a pair. An `IntegerPair` named shift with 0 and 0 gives "
        // shift 0 0".
        const bool integer = f.kind == PanelField::Count || f.kind == PanelField::IntegerPair;
        options += " " + word + " " + Number(f.a, integer);
        if (f.kind == PanelField::NumberPair || f.kind == PanelField::IntegerPair)
            options += " " + Number(f.b, integer);
    }
    return "  panel" + options;
}

// Stops after the seed when no module was built, because the processor, codec and display would
// have nothing to describe. `SummaryLines` leaves out the panel line on the same flag.
std::string ScenarioLine(const Provenance& p) {
    std::string text = "  scenario " + p.scenario + ", seed " + std::to_string(p.seed);
    const ModuleDescription& m = p.module;
    if (!m.built) return text;
    text += "; " + m.processor + ", " + m.codec + " codec, " + std::to_string(m.width) + " x " +
            std::to_string(m.height) + " display";
    if (m.penGpio) text += ", pen on GPIO " + std::to_string(*m.penGpio);
    return text;
}

// The simulator, its build and clock, and the inputs by their content.
std::string IdentityLine(const Provenance& p) {
    std::string text = "  " + p.version + ", build " + p.build + ", " + p.clock + " clock";
    for (size_t i = 0; i < p.inputs.size(); ++i)
        text += (i ? ", " : "; inputs ") + p.inputs[i].path + " " + p.inputs[i].hash;
    return text;
}

// The quotes tell a text setting from a numeric one: "1" is text, 1 is a number. Quotes within the
// text are not escaped.
std::string Value(const SettingValue& v) {
    return v.isText ? "\"" + v.text + "\"" : std::to_string(v.number);
}

std::string ValueText(const SettingInForce& s) { return "\"" + s.name + "\" " + Value(s); }

std::string SourceText(const SettingOrigin& origin) {
    std::string where = SourceName(origin);
    if (origin.line > 0)
        where = (origin.kind == SourceKind::Set ? "set on line " : where + ", imported on line ") +
                std::to_string(origin.line);
    return where;
}

std::string WhereText(const SettingInForce& s) {
    std::string where = SourceText(s.origin);
    if (!s.note.empty()) where += "; " + s.note;
    if (s.unknown) where += ", not read by the driver";
    if (s.earlier.empty()) return where;
    where += "; before:";
    for (size_t i = 0; i < s.earlier.size(); ++i)
        where += (i ? ", then " : " ") + Value(s.earlier[i]) + " (" + SourceText(s.earlier[i].origin) + ")";
    return where;
}

// Sorts the settings into two lists in one pass and appends a line for each, even if a list is
// empty, so the result has exactly one `Defaults` line.
void SettingLines(const Provenance& p, std::vector<SummaryLine>& lines) {
    std::string set, defaults;
    for (const SettingInForce& setting : p.settings) {
        // A setting back at its default still counts as set if it has a note or earlier values,
        // since its history would otherwise be lost. `SettingsAtDefault` repeats this test; change
        // both together or its count will not match the list.
        if (setting.origin.kind == SourceKind::Default && setting.note.empty() &&
            setting.earlier.empty()) {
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

// Only exactly 1 takes the singular, so zero reads "0 samples".
std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The figures are computed once and shared by the lines that need them. The order here is the
// order shown, with the settings last.
std::vector<SummaryLine> SummaryLines(const Summary& s) {
    const FigureValues v = ValuesOf(s);
    std::vector<SummaryLine> lines = {{SummaryLine::Figures, CountsLine(s, v)},
                                      {SummaryLine::Figures, UserLine(s, v)},
                                      {SummaryLine::Figures, AgreementLine(s)},
                                      {SummaryLine::Figures, IntegrityLine(s)},
                                      {SummaryLine::Figures, ErrorLine(s, v)},
                                      {SummaryLine::Figures, SpeedLine(s, v)},
                                      {SummaryLine::Figures, CalibrationLine(s, v)},
                                      {SummaryLine::Figures, ScenarioLine(s.provenance)},
                                      {SummaryLine::Figures, IdentityLine(s.provenance)}};
    if (s.provenance.module.built)
        lines.push_back({SummaryLine::Figures, PanelLine(s.provenance.module)});
    SettingLines(s.provenance, lines);
    return lines;
}

// Counts with the same three conditions that put a setting on the `Defaults` line in
// `SettingLines`.
size_t SettingsAtDefault(const Summary& s) {
    return std::count_if(s.provenance.settings.begin(), s.provenance.settings.end(),
                         [](const SettingInForce& setting) {
                             return setting.origin.kind == SourceKind::Default &&
                                    setting.note.empty() && setting.earlier.empty();
                         });
}

// Lists faults in the order of the `Fault` enumerators, not in the order they happened. The values
// must run from 0 to `kFaults` - 1 for the cast to reach each of them.
std::string StrokeFaultsText(const Stroke& stroke) {
    std::string text;
    for (size_t i = 0; i < kFaults; ++i) {
        const Fault f = static_cast<Fault>(i);
        const unsigned n = stroke.FaultCount(f);
        if (n) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + FaultWords(f, n != 1);
    }
    return text;
}

}  // namespace touchsim
