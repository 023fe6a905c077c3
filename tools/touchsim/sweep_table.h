// sweep_table.h - the outcome of a sweep: one row per combination of
// settings (what its run's summary said, or why it has none), the
// combinations no other beats (the front), the best one by the user's
// criterion, and the table written as text, CSV, JSON lines, the best
// combination as a .reg fragment and a plot of error against samples per
// second.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json_lines.h"
#include "settings.h"
#include "sweep_plan.h"

namespace touchsim {

// What a combination is judged by. `error` is the 95th percentile of the
// error against the stylus; latency is the mean from pen down to the first
// delivered sample; rate is samples per second while the pen is down.
enum class Metric { Error, MeanError, MaxError, Jitter, Latency, Rejection, Rate };

// "error", "mean-error", "max-error", "jitter", "latency", "rejection", "rate".
bool ParseMetric(const std::string& text, Metric* metric, std::string* reason);
std::string MetricName(Metric metric);
bool HigherIsBetter(Metric metric);

// METRIC<=X or METRIC>=X; a rejection bound may end in % ("rejection<=5%").
struct Requirement {
    Metric metric = Metric::Error;
    bool atMost = true;
    double bound = 0;
};
bool ParseRequirement(const std::string& text, Requirement* requirement, std::string* reason);

struct Criterion {
    Metric best = Metric::Error;
    std::vector<Requirement> requirements;
    std::string Text() const;  // "the lowest error (p95) with rate >= 40"
};

// The figures of a run's summary record; absent where the record has null.
struct Figures {
    long long strokes = 0, samples = 0, rejected = 0;
    std::optional<double> rejectionRate, errorMean, errorP50, errorP95, errorMax, jitter,
        latencyMean, latencyMax, rate, worstResidual;
    std::optional<bool> fitted;

    std::optional<double> Of(Metric metric) const;
};
Figures FiguresOf(const JsonRecord& summary);

struct SweepRow {
    Combination combination;
    int exitCode = -1;   // the run's; -1 when a signal ended it
    bool ok = false;     // every step did what it is for, and there is a summary
    std::string reason;  // why not ok
    bool hasSummary = false;
    JsonRecord summary;  // the run's summary record as it wrote it
    Figures figures;
    bool front = false;
    bool best = false;
};

// A combination's finished run: its exit code (or the signal that ended it,
// then exitCode is ignored), the JSON lines it wrote and its standard error.
SweepRow ReadRun(const Combination& combination, int exitCode, int signal,
                 const std::string& jsonLines, const std::string& errors);

// Marks the front: the rows that ran whole with an error, a rejection rate
// and a rate, and that no other such row matches on all three while beating
// on one (lower error, lower rejection rate, more samples per second).
void MarkFront(std::vector<SweepRow>* rows);

// Marks and returns the best row by the criterion (ties: lower error, lower
// rejection rate, higher rate, then the first combination); npos for none:
// no row ran whole with the figures asked for within the requirements.
constexpr size_t kNoRow = static_cast<size_t>(-1);
size_t SelectBest(std::vector<SweepRow>* rows, const Criterion& criterion);

struct SweepDescription {
    std::string scenario;
    uint32_t seed = 1;
    std::vector<SweepAxis> axes;
    std::vector<SettingOverride> fixed;
    Criterion criterion;
};

std::string TextTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows);
std::string CsvTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows);
// A "combination" record per row, then one "sweep" record.
std::string JsonTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows);
// REGEDIT4: the fixed and varied settings of `best` under the driver's key.
std::string RegFragment(const SweepDescription& sweep, const std::vector<SweepRow>& rows,
                        const SweepRow& best);
// Error (p95) against samples per second, the front joined, the best ringed,
// the rejection rate as colour.
std::string PlotSvg(const SweepDescription& sweep, const std::vector<SweepRow>& rows);

}  // namespace touchsim
