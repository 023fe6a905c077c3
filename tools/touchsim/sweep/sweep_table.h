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

#include "record/figure_table.h"
#include "record/identity.h"
#include "settings/driver_settings.h"
#include "sweep/sweep_plan.h"
#include "text/json_writer.h"

namespace touchsim {

// What a combination is judged by: a figure of the figure table that has a
// metric name ("error" is the 95th percentile of the error against the
// stylus; latency the mean from pen down to the first delivered sample; rate
// the samples per second while the pen is down).
bool ParseMetric(const std::string& text, FigureId* metric, std::string* reason);
std::string MetricName(FigureId metric);
bool HigherIsBetter(FigureId metric);

// METRIC<=X or METRIC>=X; a rejection bound may end in % ("rejection<=5%").
struct Requirement {
    FigureId metric = FigureId::ErrorP95;
    bool atMost = true;
    double bound = 0;
};
bool ParseRequirement(const std::string& text, Requirement* requirement, std::string* reason);

struct Criterion {
    FigureId best = FigureId::ErrorP95;
    std::vector<Requirement> requirements;
    std::string Text() const;  // "the lowest error (p95) with rate >= 40"
};

struct SweepRow {
    Combination combination;
    int exitCode = -1;   // the run's; -1 when a signal ended it
    bool ok = false;     // every step did what it is for, and there is a summary
    std::string reason;  // why not ok
    bool hasSummary = false;
    JsonRecord summary;  // the run's summary record as it wrote it
    FigureValues figures;  // read from it by the figure table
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
    RunIdentity identity;  // the simulator, its build, the clock, the inputs' hashes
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
// the rejection rate as colour (sweep_plot.cpp).
std::string PlotSvg(const SweepDescription& sweep, const std::vector<SweepRow>& rows);

// For the sweep's outputs: outside input (paths, messages) in a line of its
// own, a bounded cut of it, XML text, a figure with the decimals given ("-"
// when absent), the combination's settings, the figures of a row in a sentence.
std::string OneLine(const std::string& text);
std::string Cut(const std::string& text, size_t bytes);
std::string Xml(const std::string& text);
std::string Cell(const std::optional<double>& value, int decimals, double scale = 1);
std::string SettingsText(const SweepDescription& sweep, const Combination& c, const char* between);
std::string FiguresText(const FigureValues& f);
// Rows that ran whole with an error, a rejection rate and a rate.
bool Comparable(const SweepRow& row);

}  // namespace touchsim
