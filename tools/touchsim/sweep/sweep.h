// sweep.h - `touchsim sweep`: one scenario run once for every combination of
// the settings given to vary, each run a child process of its own (its own
// simulated system), several at once; the table of their summaries, the
// front, the best combination as a .reg fragment and a plot.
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

struct SweepOptions {
    RunOptions run;  // scenario, seed, limits, and --set for every combination
    std::vector<std::string> vary;
    std::vector<std::string> require;
    std::string best = "error";
    unsigned jobs = 0;  // 0: one per processor this process may run on
    std::string out;    // PREFIX: PREFIX.txt, .csv, .json, .reg, .svg
    std::string table, csv, json, reg, plot;
};

void AddSweepOptions(CLI::App& sweep, SweepOptions& options);
std::string SweepHelpFooter();

// Runs one combination in the child process: the scenario as loaded, the
// run's options with the combination's settings; returns its exit code.
using CombinationRun = std::function<int(const Scenario& scenario, const RunOptions& options)>;

// The whole sweep; its exit code.
int RunSweep(const SweepOptions& options, const CombinationRun& run);

}  // namespace touchsim
