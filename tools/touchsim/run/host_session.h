// host_session.h - the process's host layer given to one run.
//
// The host platform layer is one instance per process: one clock, one
// registry, one set of injected faults, one debug buffer, one key record, one
// listener of each kind. A run takes it whole for its lifetime, so runs in
// one process follow one another, never overlap: a second session while one
// is alive stops the process. Each session starts the layer as a fresh
// process has it, so a run in a process that ran others gives the same
// record as a run in a process of its own:
//   - the clock in the run's mode, the virtual clock back at 0, no busy-wait
//     horizon, one thread of the simulation running at a time (serial
//     scheduling, on the virtual clock);
//   - an empty registry, no injected faults, an empty debug buffer and key
//     record;
//   - the calling thread named "window-manager", debug output off stderr.
// The run's sequence numbers count from its recorder's making (recorder.h),
// since the layer's own count goes on. What the session cannot reset:
// named objects still open elsewhere in the process and threads that are not
// the run's; a process that runs several must leave none between them.
#pragma once

namespace touchsim {

class HostSession {
public:
    explicit HostSession(bool realTime);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;
};

}  // namespace touchsim
