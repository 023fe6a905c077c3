// host_session.cpp - one run's hold on the host layer.
#include "run/host_session.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host.h"

namespace touchsim {
namespace {

std::atomic<bool> gInUse{false};

}  // namespace

HostSession::HostSession(bool realTime) {
    if (gInUse.exchange(true)) {
        std::fprintf(stderr, "touchsim: a second run in a process while one runs\n");
        std::abort();
    }
    host::SetClockMode(realTime ? host::ClockMode::Real : host::ClockMode::Virtual);
    if (host::GetClockMode() == host::ClockMode::Virtual) host::SetVirtualTime(0);
    host::SetBusyWaitHorizon(host::kNoBusyWaitHorizon);
    // Threads meet only at host calls, in one order: a run repeats exactly
    // even when exports are called from several threads at once.
    host::SetSerialScheduling(true);
    host::SetThreadName("window-manager");
    host::SetDebugEcho(false);
    host::RegClear();
    host::ClearFaults();
    host::ClearDebugOutput();
    host::ClearKeys();
}

HostSession::~HostSession() {
    host::SetSerialScheduling(false);
    host::ClearFaults();
    host::SetBusyWaitHorizon(host::kNoBusyWaitHorizon);
    gInUse.store(false);
}

}  // namespace touchsim
