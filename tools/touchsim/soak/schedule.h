// schedule.h - a soak's schedule: what a seed makes happen, as scenario
// lines. A prelude (the invariants, the module, the settings, the first
// enabling and calibration) and a list of actions, each one or more lines
// that leave the system as they found it (the display lit, the stylus up,
// the driver enabled), so that any of them can be left out. A schedule is
// a scenario: its text is what `touchsim` replays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace touchsim {

struct Action {
    std::string kind;                // the mix weight it came from ("tap", "display-mid-stroke")
    std::vector<std::string> lines;  // its scenario lines
};

struct Schedule {
    uint32_t seed = 1;
    double hours = 1;
    std::vector<std::string> prelude;
    std::vector<Action> actions;
    std::vector<std::string> strokeFiles;  // the stroke files `play` lines name (file names)
};

// One line with its place: a prelude line (action -1) or a line of an action.
struct ScheduleLine {
    int action = -1;
    size_t index = 0;  // within the prelude or the action
    std::string text;
};

// Every line in order, as the scenario has them.
std::vector<ScheduleLine> Lines(const Schedule& schedule);

// The scenario's text: a header naming the seed, then the lines.
std::string ScenarioText(const Schedule& schedule, const std::string& header);

// The stroke files the lines play (file names, each once, in order).
std::vector<std::string> PlayedFiles(const Schedule& schedule);

}  // namespace touchsim
