// run_command.h - `touchsim SCENARIO`: one run of a checked scenario, from
// its outputs' check to its exit code. The process is the run's (the host
// layer is one per process): the text report on standard output, JSON lines
// to a file written as the run goes or to standard output, the picture at
// the end, each output whole or not at all.
#pragma once

#include "run/run_options.h"
#include "scenario/scenario.h"

namespace touchsim {

// The run of a scenario already loaded; its exit code.
int RunLoadedScenario(const Scenario& scenario, const RunOptions& options);
// Loads and checks the scenario first (exit 2 when it is refused).
int RunScenario(const RunOptions& options);

}  // namespace touchsim
