// Run control for a program that drives the simulation step by step: waiting
// until every other thread of the simulation is blocked, and a horizon that
// busy-waits do not carry the virtual clock past.
//
// Why: two threads that become runnable at one virtual instant (the sample
// thread's time-out and a stimulus of the driving program, or a watcher woken
// by an event the program just set) run in whatever order the host schedules
// them. A program that acts only once the others are blocked makes that order
// its own, so a run repeats exactly.
#include <atomic>

#include "sync_internal.h"

namespace host {
namespace {

using namespace detail;

constexpr uint64_t kNoHorizonNs = UINT64_MAX;

// Process-local: the horizon belongs to this process's simulation. The
// records waiting in WaitUntilOthersBlocked (set and read under the lock),
// and how many there are (read without it).
std::atomic<unsigned> gQuietWaiters{0};
bool gQuietWaiting[kMaxThreads];
int32_t gHorizonOwner = kNone;       // the record that set it, and its generation
uint32_t gHorizonOwnerGen = 0;

// Every other counted thread of this process is blocked in a host wait, parked,
// or gone. Granted threads have been handed an object and are about to run.
bool OthersBlocked(int32_t self) {
    const Arena& arena = A();
    for (uint32_t i = 0; i < arena.recordBound; ++i) {
        const ThreadRecord& record = arena.threads[i];
        if (!record.used || record.pid != SelfPid() || record.excluded) continue;
        if (static_cast<int32_t>(i) == self) continue;
        if (record.state == RunState::Running || record.state == RunState::Granted) return false;
    }
    return true;
}

bool HeldAtHorizon(const ThreadRecord& record) {
    return record.used && record.pid == SelfPid() && record.state == RunState::Blocked &&
           record.waitKind == WaitKind::BusyWaitHorizon;
}

// Lets every thread held at the horizon look again.
void ReleaseHeldThreads() {
    Arena& arena = A();
    bool released = false;
    for (uint32_t i = 0; i < arena.recordBound; ++i) {
        ThreadRecord& record = arena.threads[i];
        if (!HeldAtHorizon(record)) continue;
        MarkGranted(record);
        record.result = WAIT_OBJECT_0;
        released = true;
    }
    if (released) {
        ++arena.progress;
        Broadcast();
    }
}

bool IsHorizonOwner(int32_t record) {
    return record == gHorizonOwner && A().threads[record].gen == gHorizonOwnerGen;
}

}  // namespace

namespace detail {

std::atomic<uint64_t> gHorizonNs{kNoHorizonNs};
// The thread waits at its next register access, where it holds none of the
// simulated bus's own locks.
__thread uint64_t tHeldStepNs __attribute__((tls_model("initial-exec"))) = 0;

void NotifyQuietWaiters() {
    if (gQuietWaiters.load(std::memory_order_acquire) == 0) return;
    const Arena& arena = A();
    for (uint32_t i = 0; i < arena.recordBound; ++i)
        if (gQuietWaiting[i]) WakeRecord(static_cast<int32_t>(i));
}

bool ReachesBusyWaitHorizon(uint64_t nowNanoseconds, uint64_t stepNanoseconds) {
    const uint64_t horizon = gHorizonNs.load(std::memory_order_acquire);
    if (horizon == kNoHorizonNs || stepNanoseconds == 0) return false;
    if (nowNanoseconds + stepNanoseconds <= horizon) return false;
    ArenaLock hold;  // rare: only a read that would cross the horizon
    if (IsHorizonOwner(CurrentRecord())) return false;
    tHeldStepNs = stepNanoseconds;
    ForgetThisThreadsPages();  // so its next access takes the path that holds it
    return true;
}

void WaitAtBusyWaitHorizon() {
    ArenaLock hold;
    for (;;) {
        const uint64_t horizon = gHorizonNs.load(std::memory_order_acquire);
        if (horizon == kNoHorizonNs ||
            __atomic_load_n(&A().virtualNs, __ATOMIC_ACQUIRE) + tHeldStepNs <= horizon)
            break;
        WaitLocked(WaitKind::BusyWaitHorizon, nullptr, nullptr, 0, INFINITE);
    }
    tHeldStepNs = 0;
}

}  // namespace detail

bool WaitUntilOthersBlocked(uint64_t realTimeoutMs) {
    ArenaLock hold;
    const int32_t self = CurrentRecord();
    const uint64_t end = MonotonicNs() + realTimeoutMs * 1000000u;
    gQuietWaiting[self] = true;
    gQuietWaiters.fetch_add(1, std::memory_order_acq_rel);
    PassTurn(self);  // the others run, one at a time, while this one waits
    bool quiet = false;
    for (;;) {
        quiet = OthersBlocked(self);
        if (quiet || MonotonicNs() >= end) break;
        WaitChanged(self, end);
    }
    gQuietWaiters.fetch_sub(1, std::memory_order_acq_rel);
    gQuietWaiting[self] = false;
    if (quiet) TakeTurn(self);
    return quiet;
}

void SetBusyWaitHorizon(uint64_t microseconds) {
    ArenaLock hold;
    const int32_t self = CurrentRecord();
    gHorizonOwner = self;
    gHorizonOwnerGen = A().threads[self].gen;
    gHorizonNs.store(microseconds >= kNoHorizonNs / 1000u ? kNoHorizonNs : microseconds * 1000u,
                     std::memory_order_release);
    ReleaseHeldThreads();
}

unsigned ThreadsHeldAtHorizon() {
    ArenaLock hold;
    const Arena& arena = A();
    unsigned held = 0;
    for (uint32_t i = 0; i < arena.recordBound; ++i) held += HeldAtHorizon(arena.threads[i]);
    return held;
}

}  // namespace host
