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
// Every figure --best and --require take, for the help: "error: error
// (p95), lowest; ...; rate: samples per second, highest".
std::string MetricHelp();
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

// How a combination run at several seeds is judged (--judge): by the worst
// seed (the default), by a quantile over the seeds (pNN: the value that NN %
// of the seeds are as good as or better than; median is p50), or by the
// mean. Figures that are neither better lower nor higher (counts) take the
// median, or the mean.
struct Judge {
    bool mean = false;
    int percent = 100;  // the quantile when not the mean; 100: the worst seed
    std::string Name() const;  // "worst", "p90", "median", "mean"
    // "the worst of 10 seeds", "p90 over 10 seeds", "the mean of 10 seeds"
    std::string Text(size_t seeds) const;
};
bool ParseJudge(const std::string& text, Judge* judge, std::string* reason);

// One run of a combination, at one seed.
struct SeedRun {
    uint32_t seed = 1;
    int exitCode = -1;   // the run's; -1 when a signal ended it
    bool ok = false;     // every step did what it is for, and there is a summary
    std::string reason;  // why not ok
    bool hasSummary = false;
    JsonRecord summary;    // the run's summary record as it wrote it
    FigureValues figures;  // read from it by the figure table
};

// A figure over the seeds that have it (rounded as figures are).
struct Spread {
    size_t count = 0;
    double mean = 0, sd = 0, min = 0, max = 0;  // sd: the sample standard deviation
    std::optional<uint32_t> worstSeed;  // for a figure better lower or higher
};

struct SweepRow {
    Combination combination;
    std::vector<SeedRun> runs;  // one per seed, in the order of the seeds
    int exitCode = -1;   // the first failed run's (-1: a signal), 0 when none failed
    bool ok = false;     // every run ok
    std::string reason;  // why not: the first failed run's reason
    bool hasSummary = false;  // some run has a summary
    FigureValues figures;  // judged over the seeds (a single run's own figures)
    std::array<Spread, kFigures> spread;
    bool front = false;
    bool best = false;

    // The run's summary, when the sweep has one seed.
    const JsonRecord& Summary() const;
};

// A combination's finished run: its exit code (or the signal that ended it,
// then exitCode is ignored), the JSON lines it wrote and its standard error.
SeedRun ReadSeedRun(uint32_t seed, int exitCode, int signal, const std::string& jsonLines,
                    const std::string& errors);
// A combination's row from its runs, one per seed, judged so.
SweepRow CombineRuns(const Combination& combination, std::vector<SeedRun> runs, const Judge& judge);
// A row of one run, at seed 1.
SweepRow ReadRun(const Combination& combination, int exitCode, int signal,
                 const std::string& jsonLines, const std::string& errors);

// A run as a record of a campaign's cell ("exit_code", "ok", "reason",
// "summary"), and back; false with what is wrong.
JsonRecord SeedRunRecord(const SeedRun& run);
bool SeedRunFromRecord(const JsonRecord& record, SeedRun* run, std::string* reason);

// Marks the front: the rows that ran whole with an error, a rejection rate
// and a rate, and that no other such row matches on all three while beating
// on one (lower error, lower rejection rate, more samples per second).
void MarkFront(std::vector<SweepRow>* rows);

// Marks and returns the best row by the criterion (ties: lower error, lower
// rejection rate, higher rate, then the first combination); npos for none:
// no row ran whole with the figures asked for within the requirements.
constexpr size_t kNoRow = static_cast<size_t>(-1);
size_t SelectBest(std::vector<SweepRow>* rows, const Criterion& criterion);

// How sure the best is against the runner-up (the next by the criterion
// among the combinations whose figure differs from the best's at some seed):
// the ranges of the figure over the seeds, whether they overlap, and at how
// many seeds (the same noise for both) the best did better and worse.
struct Ranking {
    size_t runnerUp = kNoRow;
    bool overlap = true;
    size_t betterOn = 0, worseOn = 0, compared = 0;
    size_t sameAsBest = 0;  // qualifying combinations with the best's figure at every seed
};
Ranking RankingOf(const std::vector<SweepRow>& rows, const Criterion& criterion);

struct SweepDescription {
    std::string scenario;
    std::vector<uint32_t> seeds = {1};  // each combination runs at each
    Judge judge;
    RunIdentity identity;  // the simulator, its build, the clock, the inputs' hashes
    std::vector<SweepAxis> axes;
    std::vector<SettingOverride> fixed;
    Criterion criterion;
    bool SeveralSeeds() const { return seeds.size() > 1; }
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
// The seeds: "seed 1", "seeds 1..10", "seeds 1,4,9".
std::string SeedsText(const SweepDescription& sweep);
// Rows that ran whole with an error, a rejection rate and a rate.
bool Comparable(const SweepRow& row);

}  // namespace touchsim
