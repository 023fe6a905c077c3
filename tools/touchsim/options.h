// options.h - the options of a simulator run, and the command-line options
// that set them (CLI11), so every command that runs scenarios shares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings.h"

namespace CLI {
class App;
}

namespace touchsim {

// Exit codes: every step did what it is for; the scenario ran but a step
// failed (or a limit was reached); bad usage or bad input, nothing ran.
constexpr int kExitSuccess = 0;
constexpr int kExitStepFailed = 1;
constexpr int kExitBadInput = 2;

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

// Adds the SCENARIO argument and the run's options to `app`.
void AddRunOptions(CLI::App& app, RunOptions& options);
// The parts of them that a sweep shares: --set (repeatable; a setting given
// twice is refused) and the limits.
void AddSettingOption(CLI::App& app, std::vector<SettingOverride>& settings, const std::string& help);
void AddLimitOptions(CLI::App& app, RunLimits& limits);

// What the help says after the options: exit codes, limits, output rules.
std::string HelpFooter();
const char* Version();

// "60 s", "2.5 s", "0.001 s".
std::string SecondsText(uint64_t milliseconds);

}  // namespace touchsim
