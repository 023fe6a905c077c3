// The one clock: real (CLOCK_MONOTONIC from the layer's first use) or virtual
// (kept in the arena in nanoseconds, moved by the scheduler when every thread
// is blocked and by each read of the simulated OS timer).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "sync_internal.h"

namespace host {
namespace {

using namespace detail;

std::atomic<int> gMode{-1};  // -1 until first use, else a ClockMode
std::atomic<uint64_t> gRealBase{0};
// The virtual clock's word while the clock is virtual and its mode known,
// else null: a timer read looks at nothing else to find it.
std::atomic<uint64_t*> gVirtualClock{nullptr};

void PublishMode(ClockMode mode) {
    gVirtualClock.store(mode == ClockMode::Virtual ? &A().virtualNs : nullptr,
                        std::memory_order_release);
}

ClockMode InitialMode() {
    const char* clock = std::getenv("CE_CLOCK");
    if ((clock && std::strcmp(clock, "real") == 0) || SharedSystem()) return ClockMode::Real;
    return ClockMode::Virtual;
}

ClockMode Mode() {
    int mode = gMode.load(std::memory_order_acquire);
    if (mode < 0) {
        int fresh = static_cast<int>(InitialMode());
        if (gMode.compare_exchange_strong(mode, fresh)) PublishMode(static_cast<ClockMode>(fresh));
        mode = gMode.load(std::memory_order_acquire);
    }
    return static_cast<ClockMode>(mode);
}

uint64_t RealBase() {
    uint64_t base = gRealBase.load(std::memory_order_acquire);
    if (base == 0) {
        uint64_t fresh = MonotonicNs();
        gRealBase.compare_exchange_strong(base, fresh);
        base = gRealBase.load(std::memory_order_acquire);
    }
    return base;
}

}  // namespace

namespace detail {

bool VirtualClock() { return Mode() == ClockMode::Virtual; }

void AdvanceVirtualClockTo(uint64_t nanoseconds) {
    uint64_t* clock = &A().virtualNs;
    uint64_t now = __atomic_load_n(clock, __ATOMIC_ACQUIRE);
    while (now < nanoseconds &&
           !__atomic_compare_exchange_n(clock, &now, nanoseconds, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
    }
}

uint64_t NowNs() {
    if (VirtualClock()) return __atomic_load_n(&A().virtualNs, __ATOMIC_ACQUIRE);
    // The base first: on the first call it is taken now, and a time read
    // before it would lie below it.
    const uint64_t base = RealBase();
    return MonotonicNs() - base;
}

}  // namespace detail

void SetClockMode(ClockMode mode) {
    // A shared system spans processes that start at different moments: it
    // always runs on the real clock.
    if (mode == ClockMode::Virtual && SharedSystem()) mode = ClockMode::Real;
    RealBase();
    gMode.store(static_cast<int>(mode), std::memory_order_release);
    PublishMode(mode);
    ArenaLock hold;
    Broadcast();
}

ClockMode GetClockMode() { return Mode(); }

uint64_t NowMicroseconds() { return NowNs() / 1000u; }

// A busy-wait moves the clock on, but the deadlines it passes expire only
// when every thread is blocked again (MaybeAdvanceClock): a timed-out waiter
// never starts running in the middle of another thread's busy-wait, so the
// order of events does not depend on how the host schedules the threads and a
// run repeats exactly. The step is one atomic operation, without the arena
// lock: every other change of the virtual clock is atomic too
// (AdvanceVirtualClockTo), so no step is lost, and a busy-wait costs next to
// nothing.
//
// The step is taken only if it stays within the busy-wait horizon, decided on
// the very value it adds to; with no horizon near that is one compare, and
// the common path makes no call.
//
// A run of timer reads - the calling thread's reads with no other register
// access of it between them, a busy-wait on the counter - moves the clock
// further at each read the longer it has lasted: by an eighth of the time it
// has covered, at least the step asked for and at most eight of them. A
// busy-wait of W then ends at most min(W / 8, 8 steps) past its end, and needs
// about 30 reads for 300 us where it needed 150 at 2 us a step. Waits up to
// eight steps long (16 us at 2 us a step), and polls between other register
// accesses, are read as before.

namespace {

constexpr uint64_t kRunShare = 8;  // a read moves the clock by at most this part of its run
constexpr uint64_t kMostSteps = 8;  // and by at most this many of the steps asked for

// The step of a read at `now`: a run goes on while nothing but its own reads
// happened since its last one (no other access of the thread, and the clock
// where that read left it).
[[gnu::always_inline]] inline uint64_t StepInRun(uint64_t now, uint64_t stepNanoseconds) {
    TimerRun& run = tAccess.run;
    const bool goesOn = run.accessesSinceRead == 1 && now == run.clockNs;
    run.accessesSinceRead = 0;
    if (__builtin_expect(!goesOn, 0)) {
        run.coveredNs = 0;
        return stepNanoseconds;
    }
    return std::max(stepNanoseconds, std::min(run.coveredNs / kRunShare, stepNanoseconds * kMostSteps));
}

[[gnu::always_inline]] inline uint64_t StepTaken(uint64_t now, uint64_t stepNanoseconds) {
    tAccess.run.coveredNs += stepNanoseconds;
    tAccess.run.clockNs = now + stepNanoseconds;
    return now + stepNanoseconds;
}

[[gnu::noinline]] uint64_t StepNearTheHorizon(uint64_t* clock, uint64_t now, uint64_t stepNanoseconds) {
    do {
        if (ReachesBusyWaitHorizon(now, stepNanoseconds)) return now;
    } while (!__atomic_compare_exchange_n(clock, &now, now + stepNanoseconds, false,
                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return StepTaken(now, stepNanoseconds);
}

// The real clock, or a virtual one whose word is not published yet.
[[gnu::noinline]] uint64_t TimerReadOffTheFastPath(uint64_t stepNanoseconds) {
    if (!VirtualClock()) return NowNs();
    uint64_t* clock = &A().virtualNs;
    const uint64_t now = __atomic_load_n(clock, __ATOMIC_ACQUIRE);
    return stepNanoseconds == 0 ? now : StepNearTheHorizon(clock, now, StepInRun(now, stepNanoseconds));
}

}  // namespace

uint64_t OnTimerRegisterRead(uint64_t stepNanoseconds) {
    uint64_t* clock = gVirtualClock.load(std::memory_order_acquire);
    if (__builtin_expect(clock == nullptr, 0)) return TimerReadOffTheFastPath(stepNanoseconds);
    uint64_t now = __atomic_load_n(clock, __ATOMIC_ACQUIRE);
    if (stepNanoseconds == 0) return now;
    const uint64_t step = StepInRun(now, stepNanoseconds);
    for (;;) {
        if (__builtin_expect(now + step > gHorizonNs.load(std::memory_order_acquire), 0))
            return StepNearTheHorizon(clock, now, step);
        if (__atomic_compare_exchange_n(clock, &now, now + step, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return StepTaken(now, step);
    }
}

void SetVirtualTime(uint64_t microseconds) {
    ArenaLock hold;
    __atomic_store_n(&A().virtualNs, microseconds * 1000u, __ATOMIC_RELEASE);
    ExpireDeadlines();
}

}  // namespace host

extern "C" DWORD GetTickCount(void) {
    host::detail::EnterHostCall();
    return static_cast<DWORD>(host::detail::NowNs() / 1000000u);
}
