// sweep_table.cpp - rows of a sweep, its front, its best, and their outputs.
#include "sweep_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <tuple>

#include "line_text.h"

namespace touchsim {
namespace {

// Turns the JSON lines of finished runs into rows, compares the rows and writes them as text, CSV,
// JSON, a .reg fragment and an SVG plot. ReadRun builds a row and its Figures; MarkFront and
// SelectBest then set the front and best flags. The writers only read those flags, so both must
// run before them. A figure missing from a report stays an empty optional, which keeps it apart
// from a real 0 in comparisons and output. kMetrics holds the name, wording and direction of the
// metrics that can be chosen or required.
struct MetricInfo {
    Metric metric;
    const char* name;
    const char* description;  // for sentences and the table
    bool higherIsBetter;
};

// The second column is what ParseMetric accepts and what the error message lists, in this order. A
// new metric needs an entry here and a case in Figures::Of.
const MetricInfo kMetrics[] = {
    {Metric::Error, "error", "error (p95)", false},
    {Metric::MeanError, "mean-error", "mean error", false},
    {Metric::MaxError, "max-error", "largest error", false},
    {Metric::Jitter, "jitter", "jitter", false},
    {Metric::Latency, "latency", "latency (mean)", false},
    {Metric::Rejection, "rejection", "rejection rate", false},
    {Metric::Rate, "rate", "samples per second", true},
};

const MetricInfo& InfoOf(Metric metric) {
    for (const MetricInfo& info : kMetrics)
        if (info.metric == metric) return info;
    // A metric without an entry is treated as the first one, error, so the returned reference is
    // valid in any case.
    return kMetrics[0];
}

std::string MetricNames() {
    std::string names;
    for (const MetricInfo& info : kMetrics) names += (names.empty() ? "" : ", ") + std::string(info.name);
    return names;
}

// A missing key, a null and a value of another type all give an empty result, so callers need no
// checks of their own.
std::optional<double> NumberAt(const JsonRecord& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    const auto found = record.find(key);
    if (found == record.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// Reads one level down, as in error_px then p95. If the outer value is not an object, the other
// overload returns empty.
std::optional<double> NumberAt(const JsonRecord& record, const char* key, const char* inner) {
    if (!record.is_object()) return std::nullopt;
    const auto found = record.find(key);
    if (found == record.end()) return std::nullopt;
    return NumberAt(*found, inner);
}

// A missing count becomes 0 and can't be told from a real 0 afterwards, so the writers look at
// hasSummary before they print counts.
long long CountAt(const JsonRecord& record, const char* key) {
    const std::optional<double> value = NumberAt(record, key);
    return value ? static_cast<long long>(*value) : 0;
}

// The scale is applied before rounding: a rate of 0.125 with scale 100 and one decimal prints as
// 12.5. A missing value prints as a dash.
std::string Fixed(const std::optional<double>& value, int decimals, double scale = 1) {
    if (!value) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value * scale);
    return text;
}

// A number as the JSON writer gives it: exact and the same on every run.
std::string Exact(const std::optional<double>& value) {
    // A missing value gives an empty text, which leaves an empty CSV field rather than a false 0.
    return value ? JsonRecord(*value).dump() : std::string();
}

// Outside input (paths, messages) in a line of its own: no line breaks or
// other control characters.
std::string OneLine(const std::string& text) {
    // Each control character becomes one space. The cast matters where char is signed: bytes from
    // 0x80 up would be negative, fall below 0x20 and be blanked, which would destroy UTF-8 text.
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return line;
}

// A .reg comment: plain ASCII.
std::string AsciiLine(const std::string& text) {
    // Works on bytes, not characters, so a letter of two UTF-8 bytes turns into two question
    // marks.
    std::string line = OneLine(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return line;
}

// Control characters go first, because XML 1.0 forbids most of them even when escaped. Text to be
// shortened has to pass through Cut before this, or an entity such as &amp; could be split.
std::string Xml(const std::string& text) {
    std::string out;
    for (char c : OneLine(text)) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// At most `bytes` bytes of `text`, cut at a character boundary.
std::string Cut(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // Leaves room for the three dots, then steps back while the first dropped byte is a UTF-8
    // continuation byte. With a limit of 60 the cut starts at 57. The limit must be at least 3, or
    // the subtraction wraps.
    size_t cut = bytes - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

std::string CsvField(const std::string& text) {
    // Text without commas, quotes or line breaks is written as it is. Otherwise it is quoted and
    // its inner quotes are doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string ValuesText(const std::vector<uint32_t>& values) {
    // Keeps a long range from filling the heading: 1..10 shows 1 to 8, then ",... (10 values)".
    const size_t kShown = 8;
    std::string text;
    for (size_t i = 0; i < values.size() && i < kShown; ++i)
        text += (i ? "," : "") + std::to_string(values[i]);
    if (values.size() > kShown)
        text += ",... (" + std::to_string(values.size()) + " values)";
    return text;
}

// Pairs axis a with value a, so the combination must have been planned from these same axes.
std::string SettingsText(const SweepDescription& sweep, const Combination& c, const char* between) {
    std::string text;
    for (size_t a = 0; a < sweep.axes.size(); ++a)
        text += (a ? ", " : "") + sweep.axes[a].Label() + between + std::to_string(c.values[a]);
    return text;
}

// The rejection rate is held as a fraction and shown in percent. Missing figures appear as dashes,
// so this works for a row without a complete summary too.
std::string FiguresText(const Figures& f) {
    return "error p95 " + Fixed(f.errorP95, 2) + " px (mean " + Fixed(f.errorMean, 2) +
           ", largest " + Fixed(f.errorMax, 2) + "), " + Fixed(f.rejectionRate, 1, 100) +
           " % rejected, " + Fixed(f.rate, 1) + " samples/s";
}

std::string SweepLine(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::string axes;
    for (const SweepAxis& axis : sweep.axes)
        axes += (axes.empty() ? "" : " x ") + axis.Label() + " (" + ValuesText(axis.values) + ")";
    // Whatever is not ok counts as failed, including a run that exited with 0 but left an
    // unreadable report or none.
    const size_t failed =
        std::count_if(rows.begin(), rows.end(), [](const SweepRow& r) { return !r.ok; });
    return "sweep of " + OneLine(sweep.scenario) + ", seed " + std::to_string(sweep.seed) + ": " +
           std::to_string(rows.size()) + " combinations of " + axes + "; " +
           std::to_string(failed) + " failed";
}

std::string FixedLine(const SweepDescription& sweep) {
    std::string fixed;
    for (const SettingOverride& s : sweep.fixed)
        fixed += (fixed.empty() ? "" : ", ") + s.name + " " + std::to_string(s.value);
    return fixed;
}

// Relies on the flag set by SelectBest, which leaves at most one row marked. Null means that no
// row qualified.
const SweepRow* BestOf(const std::vector<SweepRow>& rows) {
    for (const SweepRow& row : rows)
        if (row.best) return &row;
    return nullptr;
}

std::string BestLine(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    const SweepRow* best = BestOf(rows);
    if (!best) return "best by " + sweep.criterion.Text() + ": none qualifies";
    return "best by " + sweep.criterion.Text() + ": #" + std::to_string(best->combination.index) +
           " " + SettingsText(sweep, best->combination, " ") + ": " + FiguresText(best->figures);
}

// Dominates in words, printed below the text table; the two have to change together.
const char kFrontRule[] =
    "front (*): no other combination is as good on error (p95), rejection rate and samples per "
    "second and better on one of them";

// Reads the three optionals without checking them, so both sides must have passed Comparable. At
// equal error and rejection, 100 samples per second dominates 90. Rows with identical figures
// don't dominate each other, so both can stay on the front.
bool Dominates(const Figures& a, const Figures& b) {
    const bool asGood = *a.errorP95 <= *b.errorP95 && *a.rejectionRate <= *b.rejectionRate &&
                        *a.rate >= *b.rate;
    const bool better = *a.errorP95 < *b.errorP95 || *a.rejectionRate < *b.rejectionRate ||
                        *a.rate > *b.rate;
    return asGood && better;
}

// Tests that the figures are present, not that they are nonzero: a rejection rate of 0 still
// counts.
bool Comparable(const SweepRow& row) {
    return row.ok && row.figures.errorP95 && row.figures.rejectionRate && row.figures.rate;
}

// A missing figure fails a requirement in either direction, and a value equal to the bound passes.
bool Meets(const Figures& f, const Requirement& r) {
    const std::optional<double> value = f.Of(r.metric);
    return value && (r.atMost ? *value <= r.bound : *value >= r.bound);
}

std::string ReasonOfFailure(const JsonRecord& result) {
    const auto failure = result.find("failure");
    if (failure == result.end() || !failure->is_object()) return std::string();
    std::string reason;
    if (const std::optional<double> line = NumberAt(*failure, "line"))
        reason = "line " + std::to_string(static_cast<long long>(*line)) + ": ";
    const auto command = failure->find("command");
    if (command != failure->end() && command->is_string())
        reason += command->get<std::string>() + ": ";
    const auto message = failure->find("message");
    if (message != failure->end() && message->is_string()) reason += message->get<std::string>();
    return OneLine(reason);
}

std::string FirstLine(const std::string& text) {
    // Leading line breaks are skipped so that the reason isn't blank. If no further break follows,
    // the length comes out larger than the rest, and substr stops at the end of the text.
    const size_t start = text.find_first_not_of("\r\n");
    if (start == std::string::npos) return std::string();
    return OneLine(text.substr(start, text.find_first_of("\r\n", start) - start));
}

// Nice tick steps (1, 2 or 5 times a power of ten) for about `count` ticks.
double TickStep(double span, int count) {
    if (span <= 0) return 1;
    // The step is rounded up, which keeps the number of ticks near or below the count. A span of
    // 70 for 6 ticks gives 11.67, a power of 10, and so a step of 20.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    // Reached when the raw step is more than 5 times its power of ten: 8 becomes 10.
    return 10 * power;
}

// One decimal is enough for the ticks: PlotSvg asks for spans of at least 0.5 in 6 parts, and
// 0.083 rounds up to a step of 0.1.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Green for no rejections to red at the highest rate in the sweep.
std::string RejectionColour(double rate, double highest) {
    // Without any rejections the highest rate is 0, and the test avoids dividing by it. Halfway,
    // at 0.5, the three channels come to 124, 96 and 62, so the colour is #7c603e.
    const double f = highest > 0 ? std::min(1.0, rate / highest) : 0;
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", static_cast<int>(0x22 + f * (0xd6 - 0x22)),
                  static_cast<int>(0x99 - f * (0x99 - 0x27)), static_cast<int>(0x55 - f * (0x55 - 0x28)));
    return colour;
}

}  // namespace

bool ParseMetric(const std::string& text, Metric* metric, std::string* reason) {
    for (const MetricInfo& info : kMetrics) {
        if (text != info.name) continue;
        *metric = info.metric;
        return true;
    }
    *reason = Quote(text) + " is not a figure of a combination (" + MetricNames() + ")";
    return false;
}

std::string MetricName(Metric metric) { return InfoOf(metric).name; }

bool HigherIsBetter(Metric metric) { return InfoOf(metric).higherIsBetter; }

bool ParseRequirement(const std::string& text, Requirement* requirement, std::string* reason) {
    // Cuts at the first < or >, which an = must follow: in rate>=100 the metric is rate and the
    // bound is 100. A bare < or > is refused.
    const size_t at = text.find_first_of("<>");
    if (at == std::string::npos || at + 1 >= text.size() || text[at + 1] != '=') {
        *reason = Quote(text) + " is not METRIC<=X or METRIC>=X";
        return false;
    }
    if (!ParseMetric(text.substr(0, at), &requirement->metric, reason)) return false;
    requirement->atMost = text[at] == '<';
    std::string bound = text.substr(at + 2);
    const bool percent = !bound.empty() && bound.back() == '%';
    if (percent) bound.pop_back();
    char* end = nullptr;
    const double value = std::strtod(bound.c_str(), &end);
    // strtod alone would also take leading spaces, hex, exponents, inf and nan, so the characters
    // are restricted first. The test of end then catches leftovers such as 1.2.3, and isfinite
    // catches digits too many for a double.
    const bool plain = !bound.empty() && bound.find_first_not_of("+-.0123456789") == std::string::npos;
    if (!plain || *end != '\0' || !std::isfinite(value)) {
        *reason = Quote(text.substr(at + 2)) + " is not a number";
        return false;
    }
    // The rejection rate is the one metric stored as a fraction; for the others a percentage would
    // have nothing to refer to.
    if (percent && requirement->metric != Metric::Rejection) {
        *reason = "only a rejection rate is given in % (" + Quote(text) + ")";
        return false;
    }
    // Stored in the unit of the figure it is compared with: rejection<=5% and rejection<=0.05 give
    // the same bound.
    requirement->bound = percent ? value / 100 : value;
    return true;
}

// Gives a phrase such as "the lowest error (p95) with rejection <= 5% and rate >= 100". It is used
// in the table, the .reg comment and the plot legend.
std::string Criterion::Text() const {
    std::string text = std::string(HigherIsBetter(best) ? "the most " : "the lowest ") +
                       InfoOf(best).description;
    for (size_t i = 0; i < requirements.size(); ++i) {
        const Requirement& r = requirements[i];
        char bound[32];
        // Turns the stored fraction back into a percentage, so a bound of 0.05 reads 5%.
        if (r.metric == Metric::Rejection) std::snprintf(bound, sizeof bound, "%g%%", r.bound * 100);
        else std::snprintf(bound, sizeof bound, "%g", r.bound);
        text += (i ? " and " : " with ") + MetricName(r.metric) + (r.atMost ? " <= " : " >= ") + bound;
    }
    return text;
}

// Ties the metrics to the fields, for requirements and for the choice of the best. The plain error
// is the 95th percentile, not the mean.
std::optional<double> Figures::Of(Metric metric) const {
    switch (metric) {
        case Metric::Error: return errorP95;
        case Metric::MeanError: return errorMean;
        case Metric::MaxError: return errorMax;
        case Metric::Jitter: return jitter;
        case Metric::Latency: return latencyMean;
        case Metric::Rejection: return rejectionRate;
        case Metric::Rate: return rate;
    }
    return std::nullopt;
}

// Expects an object, which ReadRun makes sure of. Missing or oddly typed members leave their
// figure empty, so an incomplete summary still gives the figures it has.
Figures FiguresOf(const JsonRecord& s) {
    Figures f;
    f.strokes = CountAt(s, "strokes");
    f.samples = CountAt(s, "samples");
    f.rejected = CountAt(s, "rejected");
    f.rejectionRate = NumberAt(s, "rejection_rate");
    f.errorMean = NumberAt(s, "error_px", "mean");
    f.errorP50 = NumberAt(s, "error_px", "p50");
    f.errorP95 = NumberAt(s, "error_px", "p95");
    f.errorMax = NumberAt(s, "error_px", "max");
    f.jitter = NumberAt(s, "jitter_px");
    f.latencyMean = NumberAt(s, "latency_ms", "mean");
    f.latencyMax = NumberAt(s, "latency_ms", "max");
    f.rate = NumberAt(s, "samples_per_second");
    f.worstResidual = NumberAt(s, "calibration", "worst_residual_px");
    // Stays empty unless the report holds a real boolean, which keeps "not fitted" apart from "not
    // reported"; the CSV shows 1, 0 or nothing.
    const auto calibration = s.find("calibration");
    if (calibration != s.end() && calibration->is_object()) {
        const auto fitted = calibration->find("fitted");
        if (fitted != calibration->end() && fitted->is_boolean()) f.fitted = fitted->get<bool>();
    }
    return f;
}

// Reads the whole report first and judges the run afterwards. Figures are filled even for a failed
// run, so they show in the tables, but without ok the row can be neither on the front nor best.
SweepRow ReadRun(const Combination& combination, int exitCode, int signal,
                 const std::string& jsonLines, const std::string& errors) {
    SweepRow row;
    row.combination = combination;
    // -1 marks a run that has no exit code because a signal ended it. The CSV writes it as an
    // empty field and the JSON as null.
    row.exitCode = signal ? -1 : exitCode;
    JsonRecord result;
    std::istringstream lines(jsonLines);
    int number = 0;
    std::string unreadable;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // With exceptions switched off, a broken line comes back as a discarded value, so one
        // cut-off line doesn't end the sweep.
        JsonRecord record = JsonRecord::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object()) {
            // Only the first bad line is kept for the reason, and an empty line counts as bad.
            // Reading goes on because a later record may still hold the summary or the cause of a
            // failure.
            if (unreadable.empty()) unreadable = "its report is not whole: line " +
                                                 std::to_string(number) + " is not JSON";
            continue;
        }
        const auto type = record.find("type");
        if (type == record.end() || !type->is_string()) continue;
        // Records of other types are ignored. If a type occurs twice, the last record wins.
        if (*type == "summary") {
            row.summary = record;
            row.hasSummary = true;
        } else if (*type == "result") {
            result = record;
        }
    }
    if (row.hasSummary) row.figures = FiguresOf(row.summary);
    // The order decides which cause is named. A signal or a failing exit code often leaves a
    // broken report behind, so those come before the complaints about the report itself.
    if (signal) {
        const char* name = strsignal(signal);
        row.reason = "ended by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
    } else if (exitCode != 0) {
        // Goes from the most specific source to the least: the result record, the first line of
        // the error text, then the bare exit code. A failed row therefore has a reason to show.
        row.reason = result.is_object() ? ReasonOfFailure(result) : std::string();
        if (row.reason.empty()) row.reason = FirstLine(errors);
        if (row.reason.empty()) row.reason = "exit code " + std::to_string(exitCode);
    } else if (!unreadable.empty()) {
        row.reason = unreadable;
    } else if (!row.hasSummary) {
        row.reason = "its report has no summary record";
    } else {
        row.ok = true;
    }
    return row;
}

// Compares pairs of rows, so the work can grow with the square of their number. The inner test
// uses Comparable and not the front flag of the other row, which makes the result independent of
// the order of the rows.
void MarkFront(std::vector<SweepRow>* rows) {
    for (SweepRow& row : *rows) {
        row.front = Comparable(row);
        if (!row.front) continue;
        for (const SweepRow& other : *rows) {
            if (&other == &row || !Comparable(other) || !Dominates(other.figures, row.figures))
                continue;
            row.front = false;
            break;
        }
    }
}

size_t SelectBest(std::vector<SweepRow>* rows, const Criterion& criterion) {
    size_t best = kNoRow;
    // Smaller keys are better. Ties on the chosen figure go to the lower p95 error, then to the
    // lower rejection rate, the higher sample rate and finally the lower index, so the choice is
    // the same every time.
    const auto key = [&](const SweepRow& row) {
        const Figures& f = row.figures;
        // Negating turns "higher is better" into "smaller is better": 120 samples per second
        // becomes -120 and sorts before -100.
        const double sign = HigherIsBetter(criterion.best) ? -1 : 1;
        const double inf = HUGE_VAL;
        // The chosen figure is read unchecked, so the key may be built only after the test for it
        // in the loop. Missing tie-breakers count as infinity and lose; for the rate the two minus
        // signs give plus infinity.
        return std::make_tuple(sign * *f.Of(criterion.best), f.errorP95.value_or(inf),
                               f.rejectionRate.value_or(inf), -f.rate.value_or(-inf),
                               row.combination.index);
    };
    for (size_t i = 0; i < rows->size(); ++i) {
        SweepRow& row = (*rows)[i];
        // Clearing the old mark lets the function run again with another criterion and still leave
        // at most one best row.
        row.best = false;
        if (!row.ok || !row.figures.Of(criterion.best)) continue;
        bool meets = true;
        for (const Requirement& r : criterion.requirements) meets = meets && Meets(row.figures, r);
        if (!meets) continue;
        // Strictly smaller, so an earlier row is replaced only by one that is really better in the
        // order of the key.
        if (best == kNoRow || key(row) < key((*rows)[best])) best = i;
    }
    if (best != kNoRow) (*rows)[best].best = true;
    return best;
}

// Collects all cells first, since a column's width is known only after its longest cell, and then
// pads and joins them. Failed runs keep their line, with the reason as the outcome.
std::string TextTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::vector<std::string> header = {"#"};
    for (const SweepAxis& axis : sweep.axes) header.push_back(axis.Label());
    const std::vector<std::string> figures = {"strokes",  "samples",  "rejected %", "error mean",
                                              "p50",      "p95",      "max",        "jitter",
                                              "latency ms", "samples/s", "front"};
    header.insert(header.end(), figures.begin(), figures.end());
    header.push_back("outcome");
    std::vector<std::vector<std::string>> cells = {header};
    for (const SweepRow& row : rows) {
        std::vector<std::string> line = {std::to_string(row.combination.index)};
        for (uint32_t value : row.combination.values) line.push_back(std::to_string(value));
        const Figures& f = row.figures;
        if (row.hasSummary) {
            // These ten cells must follow the order of the figure headings; the eleventh heading,
            // front, is filled separately below.
            for (const std::string& cell :
                 {std::to_string(f.strokes), std::to_string(f.samples), Fixed(f.rejectionRate, 1, 100),
                  Fixed(f.errorMean, 2), Fixed(f.errorP50, 2), Fixed(f.errorP95, 2),
                  Fixed(f.errorMax, 2), Fixed(f.jitter, 2), Fixed(f.latencyMean, 1), Fixed(f.rate, 1)})
                line.push_back(cell);
        } else {
            // One dash for each figure heading except front, ten in all, which keeps the later
            // columns in place.
            line.insert(line.end(), figures.size() - 1, "-");
        }
        line.push_back(row.front ? "*" : "");
        line.push_back(row.ok ? (row.best ? "ok, best" : "ok") : row.reason);
        cells.push_back(line);
    }
    // The last column is neither measured nor padded, so a long failure reason doesn't stretch the
    // table.
    std::vector<size_t> widths(header.size(), 0);
    for (const auto& line : cells)
        for (size_t i = 0; i + 1 < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
    std::string text = SweepLine(sweep, rows) + "\n";
    if (!sweep.fixed.empty()) text += "set in every combination: " + FixedLine(sweep) + "\n";
    text += "\n";
    for (const auto& line : cells) {
        std::string out;
        for (size_t i = 0; i + 1 < line.size(); ++i)
            out += std::string(widths[i] - line[i].size(), ' ') + line[i] + "  ";
        out += line.back();
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + "\n";
    }
    return text + "\n" + kFrontRule + "\n" + BestLine(sweep, rows) + "\n";
}

// The fields of a row must follow the order of the heading. The varied settings form one column
// per axis, so names joined by '+' share a column.
std::string CsvTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::string csv = "index";
    for (const SweepAxis& axis : sweep.axes) csv += "," + CsvField(axis.Label());
    csv += ",ok,exit_code,strokes,samples,rejected,rejection_rate,error_mean_px,error_p50_px,"
           "error_p95_px,error_max_px,jitter_px,latency_mean_ms,latency_max_ms,"
           "samples_per_second,calibration_fitted,worst_residual_px,front,best,reason\r\n";
    for (const SweepRow& row : rows) {
        const Figures& f = row.figures;
        csv += std::to_string(row.combination.index);
        for (uint32_t value : row.combination.values) csv += "," + std::to_string(value);
        csv += std::string(",") + (row.ok ? "1" : "0") + "," +
               (row.exitCode < 0 ? std::string() : std::to_string(row.exitCode));
        if (row.hasSummary) {
            csv += "," + std::to_string(f.strokes) + "," + std::to_string(f.samples) + "," +
                   std::to_string(f.rejected);
            // Written with full precision, not rounded as in the text table, and the rejection
            // rate stays a fraction.
            for (const auto& value : {f.rejectionRate, f.errorMean, f.errorP50, f.errorP95, f.errorMax,
                                      f.jitter, f.latencyMean, f.latencyMax, f.rate})
                csv += "," + Exact(value);
            csv += "," + std::string(f.fitted ? (*f.fitted ? "1" : "0") : "") + "," +
                   Exact(f.worstResidual);
        } else {
            // Stands for 3 counts, 9 figures and 2 calibration fields. A new column in the branch
            // above needs one more comma here, or the flags and the reason shift.
            csv += std::string(14, ',');
        }
        csv += std::string(",") + (row.front ? "1" : "0") + "," + (row.best ? "1" : "0") + "," +
               CsvField(row.reason) + "\r\n";
    }
    return csv;
}

// Gives one record per combination and a closing record that describes the sweep. The loop also
// gathers the front and the best index for that closing record.
std::string JsonTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::string lines;
    JsonRecord front = JsonRecord::array();
    // Starts as null and is written so when no combination qualified.
    JsonRecord best;
    for (const SweepRow& row : rows) {
        JsonRecord record;
        record["type"] = "combination";
        record["index"] = row.combination.index;
        JsonRecord settings = JsonRecord::object();
        // Unlike the CSV, names joined by '+' get a key each, all with the same value.
        for (size_t a = 0; a < sweep.axes.size(); ++a)
            for (const std::string& name : sweep.axes[a].names)
                settings[name] = row.combination.values[a];
        record["settings"] = settings;
        record["ok"] = row.ok;
        record["exit_code"] = row.exitCode < 0 ? JsonRecord() : JsonRecord(row.exitCode);
        record["reason"] = row.ok ? JsonRecord() : JsonRecord(row.reason);
        record["front"] = row.front;
        record["best"] = row.best;
        // The run's own summary is passed on whole, including members that Figures has no field
        // for.
        record["summary"] = row.hasSummary ? row.summary : JsonRecord();
        lines += JsonLine(record);
        if (row.front) front.push_back(row.combination.index);
        if (row.best) best = row.combination.index;
    }
    JsonRecord closing;
    closing["type"] = "sweep";
    closing["scenario"] = sweep.scenario;
    closing["seed"] = sweep.seed;
    JsonRecord axes = JsonRecord::array();
    for (const SweepAxis& axis : sweep.axes) {
        JsonRecord record;
        record["settings"] = axis.names;
        record["values"] = axis.values;
        axes.push_back(record);
    }
    closing["varied"] = axes;
    JsonRecord fixed = JsonRecord::object();
    for (const SettingOverride& s : sweep.fixed) fixed[s.name] = s.value;
    closing["set"] = fixed;
    closing["combinations"] = rows.size();
    closing["failed"] = std::count_if(rows.begin(), rows.end(), [](const SweepRow& r) { return !r.ok; });
    closing["front"] = front;
    JsonRecord criterion;
    criterion["best"] = MetricName(sweep.criterion.best);
    JsonRecord requirements = JsonRecord::array();
    // Bounds are exact and in stored units: a requirement typed as rejection<=5% appears as
    // rejection<=0.05.
    for (const Requirement& r : sweep.criterion.requirements)
        requirements.push_back(MetricName(r.metric) + (r.atMost ? "<=" : ">=") + Exact(r.bound));
    criterion["require"] = requirements;
    closing["criterion"] = criterion;
    closing["best"] = best;
    return lines + JsonLine(closing);
}

// The caller must already have a best row, since the function takes a reference and has no case
// for none.
std::string RegFragment(const SweepDescription& sweep, const std::vector<SweepRow>& rows,
                        const SweepRow& best) {
    // This heading marks the older, non-Unicode .reg format, which is why the comment lines are
    // reduced to ASCII.
    std::string reg = "REGEDIT4\r\n\r\n";
    reg += "; The best of a sweep of " + AsciiLine(sweep.scenario) + " (seed " +
           std::to_string(sweep.seed) + ") by " + AsciiLine(sweep.criterion.Text()) + ":\r\n";
    reg += "; combination " + std::to_string(best.combination.index) + " of " +
           std::to_string(rows.size()) + ", " + AsciiLine(FiguresText(best.figures)) + ".\r\n";
    reg += "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\r\n";
    char line[160];
    // Writes the fixed settings as well as the varied ones, because the figures were reached with
    // both together.
    for (const SettingOverride& s : CombinationSettings(sweep.axes, sweep.fixed, best.combination)) {
        // The values are hexadecimal with eight digits, so 50 becomes dword:00000032. The text
        // around a name takes 19 bytes, so names of up to 140 bytes fit in the buffer.
        std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\r\n", s.name.c_str(), s.value);
        reg += line;
    }
    return reg;
}

// Merges comparable rows into points, fits the axes to them, then draws the grid, the points and
// the legend. Nothing is drawn before the points are complete, because the scales and colours
// depend on their extremes.
std::string PlotSvg(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    const double kWidth = 1000, kHeight = 540;
    // SVG's y grows downwards, so bottom is the larger number and an error of 0 lies there.
    const double left = 70, right = 620, top = 70, bottom = 470;  // the plot area
    // Combinations with the same figures are one point.
    struct Point {
        std::vector<const SweepRow*> rows;
        bool front = false, best = false;
        const Figures& F() const { return rows.front()->figures; }
    };
    std::vector<Point> points;
    size_t drawnRows = 0;
    double highestRejection = 0;
    for (const SweepRow& row : rows) {
        if (!Comparable(row)) continue;
        ++drawnRows;
        highestRejection = std::max(highestRejection, *row.figures.rejectionRate);
        // The comparison is exact: rows that differ in a later decimal stay separate points even
        // if they land on the same spot.
        const auto same = std::find_if(points.begin(), points.end(), [&](const Point& p) {
            return *p.F().rate == *row.figures.rate && *p.F().errorP95 == *row.figures.errorP95 &&
                   *p.F().rejectionRate == *row.figures.rejectionRate;
        });
        // Adding a point may move the others in memory, so this reference is used only until the
        // end of the current round.
        Point& point = same != points.end() ? *same : (points.emplace_back(), points.back());
        point.rows.push_back(&row);
        // Rows with equal figures share their front status, but only one of them can be best, so
        // the flag has to be gathered over the rows.
        point.front = point.front || row.front;
        point.best = point.best || row.best;
    }
    const auto label = [](const Point& p) {
        std::string text = "#" + std::to_string(p.rows.front()->combination.index);
        // Three rows that start with combination 4 read "#4 +2".
        if (p.rows.size() > 1) text += " +" + std::to_string(p.rows.size() - 1);
        return text;
    };
    std::ostringstream svg;
    std::string axes;
    for (const SweepAxis& axis : sweep.axes) axes += (axes.empty() ? "" : " x ") + axis.Label();
    const size_t failed = std::count_if(rows.begin(), rows.end(), [](const SweepRow& r) { return !r.ok; });
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << left << "\" y=\"24\" font-size=\"16\">Error (p95) against samples per "
           "second</text>\n<text x=\"" << left << "\" y=\"42\" fill=\"#555\">"
        << Xml(Cut(sweep.scenario, 60)) << ", seed " << sweep.seed << ": " << rows.size()
        << " combinations, " << failed << " failed</text>\n<text x=\"" << left
        << "\" y=\"58\" fill=\"#555\">" << Xml(Cut(axes, 120)) << "</text>\n";
    // With no point to draw, these defaults still give valid axes and an empty frame.
    double xMin = 0, xMax = 1, yMax = 1;
    if (!points.empty()) {
        xMin = xMax = *points.front().F().rate;
        yMax = 0;
        for (const Point& p : points) {
            xMin = std::min(xMin, *p.F().rate);
            xMax = std::max(xMax, *p.F().rate);
            yMax = std::max(yMax, *p.F().errorP95);
        }
    }
    // Treating the span as at least 1 gives a usable step when all rates are equal. Rates from 92
    // to 118 give a step of 5 and an axis from 90 to 120.
    const double xStep = TickStep(std::max(xMax - xMin, 1.0), 6);
    xMin = std::floor(xMin / xStep) * xStep;
    // At least one step wide, because px divides by the width of the axis; a single rate that lies
    // on a tick would otherwise give 0.
    xMax = std::max(xMin + xStep, std::ceil(xMax / xStep) * xStep);
    const double yStep = TickStep(std::max(yMax, 0.5), 6);
    // The 5 % keeps the highest point off the upper edge: an error of 3.9 has a step of 1 and
    // becomes 4.095, so the axis ends at 5 and not at 4.
    yMax = std::max(yStep, std::ceil(yMax * 1.05 / yStep) * yStep);
    // Linear from the axis range to the plot area: on an axis from 90 to 120, a rate of 105 falls
    // at 70 + 0.5 * 550 = 345.
    const auto px = [&](double rate) { return left + (rate - xMin) / (xMax - xMin) * (right - left); };
    const auto py = [&](double error) { return bottom - error / yMax * (bottom - top); };
    svg << "<g stroke=\"#ddd\">\n";
    // Repeated addition of the step gathers rounding errors; the extra half step makes sure that
    // the last line is still drawn. The loops for the labels use the same limits, so lines and
    // labels match.
    for (double x = xMin; x <= xMax + xStep / 2; x += xStep)
        svg << "<line x1=\"" << px(x) << "\" y1=\"" << top << "\" x2=\"" << px(x) << "\" y2=\""
            << bottom << "\"/>\n";
    for (double y = 0; y <= yMax + yStep / 2; y += yStep)
        svg << "<line x1=\"" << left << "\" y1=\"" << py(y) << "\" x2=\"" << right << "\" y2=\""
            << py(y) << "\"/>\n";
    svg << "</g>\n<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << right - left
        << "\" height=\"" << bottom - top << "\" fill=\"none\" stroke=\"black\"/>\n";
    svg << "<g text-anchor=\"middle\">\n";
    for (double x = xMin; x <= xMax + xStep / 2; x += xStep)
        svg << "<text x=\"" << px(x) << "\" y=\"" << bottom + 16 << "\">" << Number(x) << "</text>\n";
    svg << "<text x=\"" << (left + right) / 2 << "\" y=\"" << bottom + 36
        << "\">samples per second while the pen is down</text>\n</g>\n<g text-anchor=\"end\">\n";
    for (double y = 0; y <= yMax + yStep / 2; y += yStep)
        svg << "<text x=\"" << left - 6 << "\" y=\"" << py(y) + 4 << "\">" << Number(y) << "</text>\n";
    svg << "</g>\n<text transform=\"translate(22 " << (top + bottom) / 2
        << ") rotate(-90)\" text-anchor=\"middle\">error against the stylus, p95 (px)</text>\n";
    for (const Point& p : points) {
        const double x = px(*p.F().rate), y = py(*p.F().errorP95);
        svg << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"4.5\" fill=\""
            << RejectionColour(*p.F().rejectionRate, highestRejection) << "\""
            << (p.front ? " stroke=\"black\" stroke-width=\"1.5\"" : "") << "><title>";
        // The tooltip names every combination behind the point. The line break &#10; is written
        // outside Xml, which would escape its ampersand.
        for (size_t i = 0; i < p.rows.size(); ++i)
            svg << (i ? "&#10;" : "") << '#' << p.rows[i]->combination.index << ' '
                << Xml(SettingsText(sweep, p.rows[i]->combination, " "));
        svg << "&#10;" << Xml(FiguresText(p.F())) << "</title></circle>\n";
        if (p.front)
            svg << "<text x=\"" << x + 7 << "\" y=\"" << y - 6 << "\" font-size=\"10\">"
                << label(p) << "</text>\n";
        if (p.best)
            svg << "<circle cx=\"" << x << "\" cy=\"" << y
                << "\" r=\"9\" fill=\"none\" stroke=\"#15c\" stroke-width=\"2\"/>\n";
    }
    // The legend: colours, rings, and the front, the lowest error first.
    const double lx = right + 24;
    // The baseline of the current legend line. It is moved on before each entry is drawn, so a new
    // entry shifts those after it.
    double ly = top + 4;
    svg << "<g font-size=\"11\">\n<text x=\"" << lx << "\" y=\"" << ly
        << "\" font-weight=\"bold\">colour: samples rejected</text>\n";
    // Shows none, half and the highest rejection rate: with a highest rate of 0.3 the labels are
    // 0.0, 15.0 and 30.0 %.
    for (double f : {0.0, 0.5, 1.0}) {
        ly += 16;
        svg << "<circle cx=\"" << lx + 5 << "\" cy=\"" << ly - 4 << "\" r=\"4.5\" fill=\""
            << RejectionColour(f * highestRejection, highestRejection) << "\"/><text x=\"" << lx + 16
            << "\" y=\"" << ly << "\">" << Fixed(f * highestRejection, 1, 100) << " %</text>\n";
    }
    ly += 22;
    svg << "<circle cx=\"" << lx + 5 << "\" cy=\"" << ly - 4
        << "\" r=\"4.5\" fill=\"white\" stroke=\"black\" stroke-width=\"1.5\"/><text x=\"" << lx + 16
        << "\" y=\"" << ly << "\">on the front: no other is as good on error, rejection and rate</text>\n";
    ly += 18;
    svg << "<circle cx=\"" << lx + 5 << "\" cy=\"" << ly - 4
        << "\" r=\"8\" fill=\"none\" stroke=\"#15c\" stroke-width=\"2\"/><text x=\"" << lx + 16
        << "\" y=\"" << ly << "\">best by " << Xml(Cut(sweep.criterion.Text(), 60)) << "</text>\n";
    ly += 18;
    svg << "<text x=\"" << lx + 16 << "\" y=\"" << ly << "\">#N +M: combination N and M more with the same figures</text>\n";
    // Points into the vector of points, which must not grow from here on.
    std::vector<const Point*> front;
    for (const Point& p : points)
        if (p.front) front.push_back(&p);
    // Lowest error first, then the higher rate, then the lower index, so points that tie on both
    // figures keep a fixed order.
    std::sort(front.begin(), front.end(), [](const Point* a, const Point* b) {
        return std::make_tuple(*a->F().errorP95, -*a->F().rate, a->rows.front()->combination.index) <
               std::make_tuple(*b->F().errorP95, -*b->F().rate, b->rows.front()->combination.index);
    });
    ly += 26;
    svg << "<text x=\"" << lx << "\" y=\"" << ly << "\" font-weight=\"bold\">the front</text>\n"
        << "<g font-family=\"monospace\" font-size=\"10\">\n";
    std::string names;
    for (const SweepAxis& axis : sweep.axes) names += (names.empty() ? "" : " / ") + axis.Label();
    ly += 15;
    svg << "<text x=\"" << lx << "\" y=\"" << ly << "\">" << Xml(Cut(names, 56)) << "</text>\n";
    // Limits the list to the height of the picture: the column heading is at y 221, the sixteenth
    // line at 445 and the line for the remainder at 459, above the plot's lower edge at 470.
    const size_t kListed = 16;
    for (size_t i = 0; i < front.size() && i < kListed; ++i) {
        const Point& p = *front[i];
        std::string values;
        for (uint32_t v : p.rows.front()->combination.values)
            values += (values.empty() ? "" : " / ") + std::to_string(v);
        char line[160];
        // The padding lines up the columns in the monospace font, but only together with
        // xml:space="preserve" below; otherwise the spaces would collapse. Cut keeps a long list
        // of values within its 16 characters.
        std::snprintf(line, sizeof line, "%-8s %-16s %5s px %6s/s %5s %%", label(p).c_str(),
                      Cut(values, 16).c_str(), Fixed(p.F().errorP95, 2).c_str(),
                      Fixed(p.F().rate, 1).c_str(), Fixed(p.F().rejectionRate, 1, 100).c_str());
        ly += 14;
        svg << "<text x=\"" << lx << "\" y=\"" << ly << "\" xml:space=\"preserve\""
            << (p.best ? " fill=\"#15c\"" : "") << ">" << Xml(line) << "</text>\n";
    }
    if (front.size() > kListed) {
        ly += 14;
        svg << "<text x=\"" << lx << "\" y=\"" << ly << "\">and " << front.size() - kListed
            << " more (see the table)</text>\n";
    }
    svg << "</g>\n</g>\n<text x=\"" << left << "\" y=\"" << kHeight - 14 << "\" fill=\"#555\">"
        << drawnRows << " combinations drawn";
    // Counts rows and not points, so combinations merged into one circle aren't reported as left
    // out.
    if (rows.size() > drawnRows)
        svg << "; " << rows.size() - drawnRows
            << " not drawn (failed, or without an error or a rate: see the table)";
    svg << "</text>\n</svg>\n";
    return svg.str();
}

}  // namespace touchsim
