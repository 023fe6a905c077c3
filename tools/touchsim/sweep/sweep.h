// sweep.h - `touchsim sweep`: one scenario run for every combination of the
// settings given to vary, at each seed given, each run a child process of
// its own (its own simulated system), several at once; the table of their
// summaries judged over the seeds, the front, the best combination as a .reg
// fragment and a plot. `--shard K/N` runs one of N slices of the runs and
// writes a partial result; `touchsim sweep merge` makes the outputs of the
// whole from the N parts, the same bytes as one unsharded sweep.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "scenario/scenario.h"

namespace CLI {
class App;
}

namespace touchsim {

// The outputs a sweep or a merge writes.
struct SweepOutputOptions {
    std::string out;  // PREFIX: PREFIX.txt, .csv, .json, .reg, .svg
    std::string table, csv, json, reg, plot;
};

struct SweepOptions {
    RunOptions run;  // scenario, seed, limits, and --set for every combination
    std::vector<std::string> vary;
    std::vector<std::string> require;
    std::string best = "error";
    std::string seeds;  // --seeds: "" for the one --seed
    std::string judge = "worst";
    std::string shard;  // --shard K/N: "" for all
    unsigned jobs = 0;  // 0: one per processor this process may run on
    SweepOutputOptions outputs;
};

struct MergeOptions {
    std::vector<std::string> parts;
    SweepOutputOptions outputs;
};

// The options of `sweep` and of its `merge`, which the caller adds as a
// subcommand of it.
void AddSweepOptions(CLI::App& sweep, SweepOptions& options);
void AddMergeOptions(CLI::App& merge, MergeOptions& options);
std::string SweepHelpFooter();
std::string MergeHelpFooter();

// Runs one combination at one seed in the child process: the scenario as
// loaded, the run's options with the combination's settings and the seed;
// returns its exit code.
using CombinationRun = std::function<int(const Scenario& scenario, const RunOptions& options)>;

// The whole sweep, or one shard of it; its exit code.
int RunSweep(const SweepOptions& options, const CombinationRun& run);
// The merge of a sharded sweep's parts; its exit code.
int RunMerge(const MergeOptions& options);

}  // namespace touchsim
