// shrink.h - a failing schedule reduced to a small one that fails the same
// way: the actions after the one that failed cut, then delta debugging over
// the actions, then over single lines (the prelude's too, but its
// `invariants` and `keep-going`), then over the numbers in each line (each made rounder and
// smaller while the failure stays). Candidates run in child processes,
// several at once; of the candidates of one round the first in order that
// fails is kept, so the result does not depend on how many ran at once.
#pragma once

#include <cstddef>
#include <functional>

#include "soak/schedule.h"
#include "soak/soak_run.h"

namespace touchsim {

struct ShrinkOptions {
    unsigned jobs = 1;          // candidates run at once
    unsigned maxRuns = 4000;    // candidate runs in all
    double maxSeconds = 1800;   // real time in all
    int firstLine = 1;          // the scenario line number of the schedule's first line
};

struct ShrinkResult {
    Schedule schedule;
    SoakVerdict verdict;  // of the shrunk schedule
    unsigned runs = 0;
    double wallSeconds = 0;
};

// `run` runs a schedule (no idle padding) and gives its verdict.
using ScheduleRun = std::function<SoakVerdict(const Schedule& schedule)>;

// `failingAction`: the index of the action the failure was found in (the
// schedule's size when it was found after the last).
ShrinkResult Shrink(const Schedule& failing, const SoakVerdict& failure, int failingAction,
                    const ScheduleRun& run, const ShrinkOptions& options);

// Where a scenario line number lies in a schedule whose first line is
// `firstLine`: the action it belongs to (-1 in the prelude, or past the end).
int ActionOfLine(const Schedule& schedule, int line, int firstLine);

}  // namespace touchsim
