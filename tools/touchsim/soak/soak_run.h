// soak_run.h - one run of a soak's schedule: its lines as scenario steps
// through the runner, held to every invariant, in a child process of its own
// (a run may crash the process, or hang it), and what it came to.
//
// The child tells its parent, over a pipe, each step as it begins ("step
// LINE TIME_US"), and at the end its verdict (one JSON line); a child that
// dies says nothing more, and the step it was in is its last "step".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "record/kinds.h"
#include "run/run_options.h"

namespace touchsim {

struct SoakRunInput {
    std::vector<std::string> lines;  // scenario lines, in order
    int firstLine = 1;               // the line number of lines[0] in its scenario file
    std::string directory = ".";     // where `play` finds its stroke files
    uint32_t seed = 1;
    double padHours = 0;  // idle time after the last line until the clock reads this many hours
    double wallSeconds = 600;  // real time the run may take before it is stopped
};

// What a run came to, and its figures.
struct SoakVerdict {
    bool passed = true;
    bool refused = false;  // a line the scenario language refuses: nothing ran past it
    Invariant invariant = Invariant::Crash;  // the one violated, when not passed
    std::string message;
    int line = 0;          // of the step it was found in
    uint64_t timeUs = 0;   // on the virtual clock, when found
    int signal = 0;        // the signal that ended a crashed run
    // Figures.
    uint64_t virtualUs = 0;   // how far the clock went
    double wallSeconds = 0;
    unsigned steps = 0;       // steps begun
    unsigned strokes = 0;
    unsigned faults = 0;      // faults injected: host services, the AC97 link, the audio
                              // driver holding or dying, spoiled and bad calibrations
    uint64_t checks = 0;      // invariant checks made
    // The steps begun last, oldest first: their scenario lines and times.
    std::vector<std::pair<int, uint64_t>> recent;
    // The same failure: the same invariant, found in the same words (its
    // numbers aside: times, lines, positions, counts).
    bool SameFailure(const SoakVerdict& other) const;
};

// Runs the lines in a child process and waits for its verdict.
SoakVerdict RunInChild(const SoakRunInput& input);

// The run itself, in this process (the child's side): `reportFd` receives
// the steps and the verdict. Returns the verdict too.
SoakVerdict RunHere(const SoakRunInput& input, int reportFd);

}  // namespace touchsim
