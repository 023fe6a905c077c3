// identity.h - what identifies a run, or a sweep of runs, in its record: the
// simulator's version and build, the clock it ran on, and the content hash
// of every input it read (the scenario, each .reg and stroke file). One
// function gives all of it, for a run's summary and a sweep's closing record
// alike:
//
//   const RunIdentity identity = IdentifyRun(InputHashes(scenario), options.realTime);
#pragma once

#include <string>
#include <vector>

#include "files/content_hash.h"

namespace touchsim {

struct RunIdentity {
    std::string version;  // "touchsim 1.3"
    std::string build;    // git describe when the build was configured ("unknown" without git)
    std::string clock;    // "virtual" or "real"
    std::vector<InputHash> inputs;  // the scenario first, then the files its lines read
};

// `inputs`: the scenario first, then the files its lines read
// (InputHashes, scenario/scenario.h).
RunIdentity IdentifyRun(std::vector<InputHash> inputs, bool realTime);

// The simulator's version, and its build (build_info.cpp, made by CMake).
const char* SimulatorVersion();
const char* BuildDescription();
// "touchsim 1.3 (build 788d902-dirty)": what --version prints.
std::string VersionLine();

}  // namespace touchsim
