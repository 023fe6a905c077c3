// options.h - the options of a simulator run, and the command-line options
// that set them (CLI11), so every command that runs scenarios shares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/run_options.h"

namespace CLI {
class App;
class Option;
}

namespace touchsim {

// Adds the SCENARIO argument and the run's options to `app`.
void AddRunOptions(CLI::App& app, RunOptions& options);
// The parts of them that a sweep shares: --set (repeatable; a setting given
// twice is refused) and the limits.
void AddSettingOption(CLI::App& app, std::vector<SettingOverride>& settings, const std::string& help);
void AddLimitOptions(CLI::App& app, RunLimits& limits);
// An output option refuses an empty name, and a prefix (--out) one that
// names a folder ("dir/": it would make hidden files "dir/.txt"). Returns
// the option.
CLI::Option* NamesAFile(CLI::Option* option, bool prefix = false);

// What the help says after the options: exit codes, limits, output rules.
std::string HelpFooter();

}  // namespace touchsim
