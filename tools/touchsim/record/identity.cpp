// identity.cpp - a run's version, build, clock and inputs.
#include "record/identity.h"

namespace touchsim {

const char* SimulatorVersion() { return "touchsim 1.3"; }

std::string VersionLine() {
    return std::string(SimulatorVersion()) + " (build " + BuildDescription() + ")";
}

RunIdentity IdentifyRun(const Scenario& scenario, bool realTime) {
    RunIdentity identity;
    identity.version = SimulatorVersion();
    identity.build = BuildDescription();
    identity.clock = realTime ? "real" : "virtual";
    identity.inputs = InputHashes(scenario);
    return identity;
}

}  // namespace touchsim
