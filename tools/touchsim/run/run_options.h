// run_options.h - what a run is given besides its steps: the seed, the
// clock, its limits, the settings that win over the scenario's, and its
// outputs (for a front end that writes them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/driver_settings.h"

namespace touchsim {

struct RunLimits {
    double stepSeconds = 30;    // simulated time of one step
    double runSeconds = 3600;   // simulated time of the whole run
    double wallSeconds = 600;   // real time of the whole run
    size_t maxEvents = 100000;  // events reported (samples, keys, debug messages, named events)
    size_t maxSteps = 10000;    // commands in a scenario

    uint64_t StepMs() const { return static_cast<uint64_t>(stepSeconds * 1000 + 0.5); }
    uint64_t RunMs() const { return static_cast<uint64_t>(runSeconds * 1000 + 0.5); }
    uint64_t WallMs() const { return static_cast<uint64_t>(wallSeconds * 1000 + 0.5); }
};

struct RunOptions {
    std::string scenario;
    std::string json;  // "" none, "-" standard output
    std::string svg;
    uint32_t seed = 1;
    bool realTime = false;
    bool quiet = false;
    RunLimits limits;
    // --set NAME=VALUE: over the scenario's registry and set lines.
    std::vector<SettingOverride> settings;

    // The text report goes to standard output unless it is off or the JSON goes there.
    bool TextReport() const { return !quiet && json != "-"; }
};

}  // namespace touchsim
