// identity.cpp - a run's version, build, clock and inputs.
#include "record/identity.h"

#include <utility>

namespace touchsim {

// Puts together what identifies a run; VersionLine() and IdentifyRun() read the same version and
// build, so the two cannot differ, and the inputs keep the caller's order.
const char* SimulatorVersion() { return "touchsim 1.3"; }

std::string VersionLine() {
    return std::string(SimulatorVersion()) + " (build " + BuildDescription() + ")";
}

RunIdentity IdentifyRun(std::vector<InputHash> inputs, bool realTime) {
    RunIdentity identity;
    identity.version = SimulatorVersion();
    identity.build = BuildDescription();
    identity.clock = realTime ? "real" : "virtual";
    identity.inputs = std::move(inputs);
    return identity;
}

}  // namespace touchsim
