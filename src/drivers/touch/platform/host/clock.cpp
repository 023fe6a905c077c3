// The one clock: real (CLOCK_MONOTONIC from the layer's first use) or virtual
// (kept in the arena in nanoseconds, moved by the scheduler when every thread
// is blocked and by each read of the simulated OS timer).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

#include "sync_internal.h"

namespace host {
namespace {

using namespace detail;

std::atomic<int> gMode{-1};  // -1 until first use, else a ClockMode
std::atomic<uint64_t> gRealBase{0};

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

std::atomic<uint64_t*> gVirtualClock{nullptr};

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
    if (VirtualClock()) {
        JoinRunSteps();
        return __atomic_load_n(&A().virtualNs, __ATOMIC_ACQUIRE);
    }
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
// run repeats exactly. Every change of the virtual clock is atomic
// (AdvanceVirtualClockTo, the steps below), so no step is lost.
//
// A run of timer reads - the calling thread's reads with no other register
// access of it between them, a busy-wait on the counter - moves the clock
// further at each read than a single read would: by an eighth of the time it
// has covered, at least the step asked for and at most kMostRunNs (or eight
// steps, when the step is longer). A busy-wait of W then ends at most
// min(W / 8, 16 us) past its end, and needs about 50 reads for 300 us. A
// simulated counter's reads (TimerCounter) also move the clock tick by tick:
// the run's second read to the counter's next tick, every later one at least
// three ticks on. A counter read as 3 ticks a microsecond by a wait of 1 us
// (more than 3 ticks) is read three times: the wait ends at its 4th tick,
// 1.23 us at 3.25 MHz, as on the part.
//
// The steps of a thread's reads made through the register accessors are the
// thread's own until it does anything else: its view of the clock is the word
// plus its pending steps, and they join the word - one atomic addition - at
// its next time query (a block working out its state, a host call that reads
// the time), at the arena lock (every wait), at a read that starts a new run
// near the busy-wait horizon, and when the thread ends. No other thread is
// looking meanwhile (another thread's access would have moved the word and
// ended the run), and a busy-wait costs no atomic operation a read. Reads
// from outside the accessors (a test calling the bus) step the word at once.
// The step is taken only if it stays within the busy-wait horizon, decided
// on the value the thread's view reaches; past it, the thread's steps join
// the word and the step is made the careful way, one compare-and-swap.

namespace {

constexpr uint64_t kMostSteps = 8;       // and by at most this many of the steps asked for
constexpr uint64_t kMostRunNs = 16000;   // or by this, whichever is larger
constexpr uint64_t kPeriodsCounted = 8;  // periods a cached tick is followed forward before working it out

using Rate = TimerCounter::Rate;

// ---- the counter's ticks ----------------------------------------------------

// The start of tick `tick` (the first whole ns at which the counter shows it).
uint64_t TickStart(const Rate& rate, uint64_t tick) {
    return tick / rate.ticks * rate.nanoseconds + (tick % rate.ticks * rate.nanoseconds + rate.ticks - 1) / rate.ticks;
}

// The length of a tick of phase `phase` (below the rate's ticks).
uint64_t TickLength(const Rate& rate, uint64_t phase) {
    if (rate.phases != nullptr) return rate.phases[phase].length;
    return TickStart(rate, phase + 1) - TickStart(rate, phase);
}

uint64_t NextPhase(const Rate& rate, uint64_t phase) { return phase + 1 == rate.ticks ? 0 : phase + 1; }

// Works the tick of `t` out afresh.
void JoinStepsAtThreadEnd();

[[gnu::noinline]] void WorkOutTick(TickCache& cache, const Rate& rate, uint64_t t) {
    if (!tAccess.run.joinAtExit) JoinStepsAtThreadEnd();  // the fast read takes that for granted
    // The counter the accessors remember is one whose rate the cache follows
    // (TimerCounter::ReadInline): forgotten when the cache takes another.
    if (cache.rate != rate.key)
        tAccess.counter.address.store(kNoInlineRegister, std::memory_order_relaxed);
    cache.rate = rate.key;
    cache.tick = t / rate.nanoseconds * rate.ticks + t % rate.nanoseconds * rate.ticks / rate.nanoseconds;
    cache.phase = cache.tick % rate.ticks;
    cache.startNs = TickStart(rate, cache.tick);
    cache.endNs = cache.startNs + TickLength(rate, cache.phase);
}

// The cache one tick on.
[[gnu::always_inline]] inline void NextTick(TickCache& cache, const Rate& rate) {
    ++cache.tick;
    cache.phase = NextPhase(rate, cache.phase);
    cache.startNs = cache.endNs;
    cache.endNs = cache.startNs + TickLength(rate, cache.phase);
}

// The cache at the tick of `t`: followed forward from where it is when that
// is near - by whole periods (a tick a period on has the same phase and
// starts a period later), then tick by tick - and worked out afresh (by
// division) otherwise.
[[gnu::always_inline]] inline void LocateTick(TickCache& cache, const Rate& rate, uint64_t t) {
    if (__builtin_expect(cache.rate == rate.key &&
                             t >= cache.startNs,
                         1)) {
        if (t < cache.endNs) return;
        if (t - cache.startNs < kPeriodsCounted * rate.nanoseconds) {
            while (t - cache.startNs >= rate.nanoseconds) {
                cache.tick += rate.ticks;
                cache.startNs += rate.nanoseconds;
                cache.endNs += rate.nanoseconds;
            }
            while (t >= cache.endNs) NextTick(cache, rate);
            return;
        }
    }
    WorkOutTick(cache, rate, t);
}

// ---- the steps ----------------------------------------------------------------

// A run's least step after its first read: growing with the time it covered.
[[gnu::always_inline]] inline uint64_t RunStep(const TimerRun& run, uint64_t stepNanoseconds) {
    const uint64_t most = std::max(stepNanoseconds * kMostSteps, kMostRunNs);
    return std::max(stepNanoseconds, std::min(run.coveredNs / kRunShare, most));
}

// The step of a counter read in a run from `now`: at least `least`, and to
// the tick the run's read count asks for (leaving the cache there when that
// decides it): the next tick's start (the cached tick's end), or for a later
// read the third tick's on, the next two ticks' lengths further.
[[gnu::always_inline]] inline uint64_t CounterStep(const Rate& rate, uint64_t now, uint64_t least, uint64_t reads) {
    TickCache& cache = tAccess.tick;
    LocateTick(cache, rate, now);
    uint64_t target = cache.endNs;
    uint64_t phase = NextPhase(rate, cache.phase);
    uint64_t ticks = 1;
    if (reads > 2) {
        for (; ticks < kTicksLaterInARun; ++ticks) {
            target += TickLength(rate, phase);
            phase = NextPhase(rate, phase);
        }
    }
    if (target - now < least) return least;
    cache.tick += ticks;
    cache.phase = phase;
    cache.startNs = target;
    cache.endNs = target + TickLength(rate, phase);
    return target - now;
}

[[gnu::always_inline]] inline uint64_t StepOf(const Rate* rate, uint64_t now, uint64_t least, bool inRun,
                                               uint64_t reads) {
    return rate != nullptr && inRun ? CounterStep(*rate, now, least, reads) : least;
}

void JoinAtThreadEnd(void*) { JoinRunStepsNow(); }

pthread_key_t gJoinKey;
pthread_once_t gJoinKeyOnce = PTHREAD_ONCE_INIT;
void MakeJoinKey() { pthread_key_create(&gJoinKey, JoinAtThreadEnd); }

// Once per thread: the steps it has pending when it ends join the clock.
[[gnu::noinline]] void JoinStepsAtThreadEnd() {
    pthread_once(&gJoinKeyOnce, MakeJoinKey);
    pthread_setspecific(gJoinKey, &tAccess);
    tAccess.run.joinAtExit = 1;
}

// The careful way, one compare-and-swap a step, for reads near the busy-wait
// horizon (which may hold the thread) and off the fast path. The thread's
// steps have joined the word.
[[gnu::noinline]] uint64_t StepCarefully(uint64_t* clock, uint64_t least, bool inRun, const Rate* rate) {
    TimerRun& run = tAccess.run;
    uint64_t now = __atomic_load_n(clock, __ATOMIC_ACQUIRE);
    for (;;) {
        const uint64_t step = StepOf(rate, now, least, inRun, run.reads);
        if (ReachesBusyWaitHorizon(now, step)) return now;
        if (__atomic_compare_exchange_n(clock, &now, now + step, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            run.coveredNs += step;
            run.clockNs = now + step;
            return now + step;
        }
    }
}

// The real clock, or a virtual one whose word is not published yet.
[[gnu::noinline]] uint64_t ReadOffTheFastPath(uint64_t stepNanoseconds, const Rate* rate) {
    if (!VirtualClock()) return NowNs();
    JoinRunSteps();
    uint64_t* clock = &A().virtualNs;
    if (stepNanoseconds == 0) return __atomic_load_n(clock, __ATOMIC_ACQUIRE);
    TimerRun& run = tAccess.run;
    run.accessesSinceRead = 0;
    run.coveredNs = 0;
    run.reads = 1;
    return StepCarefully(clock, stepNanoseconds, false, rate);
}

// The thread's own step: its view of the clock moves, the word stays.
[[gnu::always_inline]] inline uint64_t StepOwn(uint64_t* clock, uint64_t word, uint64_t step, uint64_t least,
                                               bool inRun, const Rate* rate) {
    TimerRun& run = tAccess.run;
    const uint64_t now = word + run.pendingNs;
    if (__builtin_expect(now + step > gHorizonNs.load(std::memory_order_acquire), 0)) {
        JoinRunStepsNow();
        return StepCarefully(clock, least, inRun, rate);
    }
    if (__builtin_expect(!run.joinAtExit, 0)) JoinStepsAtThreadEnd();
    run.pendingNs += step;
    run.coveredNs += step;
    run.clockNs = word;
    return now + step;
}

// A read that goes on its thread's run.
[[gnu::always_inline]] inline uint64_t ReadInRun(uint64_t* clock, uint64_t word, uint64_t stepNanoseconds,
                                                 const Rate* rate) {
    TimerRun& run = tAccess.run;
    ++run.reads;
    const uint64_t least = RunStep(run, stepNanoseconds);
    const uint64_t step = StepOf(rate, word + run.pendingNs, least, true, run.reads);
    return StepOwn(clock, word, step, least, true, rate);
}

// A read that starts a run: through the accessors the thread's own step; from
// outside them (nothing counted the access) the word's at once, with whatever
// the thread had pending.
[[gnu::always_inline]] inline uint64_t ReadStartingARun(uint64_t* clock, uint64_t word, uint64_t stepNanoseconds,
                                                        bool ownStep, const Rate* rate) {
    TimerRun& run = tAccess.run;
    run.coveredNs = 0;
    run.reads = 1;
    if (__builtin_expect(ownStep, 1)) return StepOwn(clock, word, stepNanoseconds, stepNanoseconds, false, rate);
    JoinRunStepsNow();
    return StepCarefully(clock, stepNanoseconds, false, rate);
}

// A run goes on while nothing but its own reads happened since its last one:
// no other access of the thread, and the clock word where that read left it
// (no other thread moved the clock meanwhile).
[[gnu::always_inline]] inline uint64_t ClockRead(uint64_t stepNanoseconds, const Rate* rate) {
    uint64_t* clock = gVirtualClock.load(std::memory_order_acquire);
    if (__builtin_expect(clock == nullptr, 0)) return ReadOffTheFastPath(stepNanoseconds, rate);
    if (stepNanoseconds == 0) {
        JoinRunSteps();
        return __atomic_load_n(clock, __ATOMIC_ACQUIRE);
    }
    const uint64_t word = __atomic_load_n(clock, __ATOMIC_ACQUIRE);
    TimerRun& run = tAccess.run;
    const uint64_t accesses = run.accessesSinceRead;
    run.accessesSinceRead = 0;
    if (__builtin_expect(accesses == 1 && word == run.clockNs, 1)) return ReadInRun(clock, word, stepNanoseconds, rate);
    if (__builtin_expect(word != run.clockNs, 0)) JoinRunSteps();  // another thread moved the clock
    return ReadStartingARun(clock, __atomic_load_n(clock, __ATOMIC_ACQUIRE), stepNanoseconds, accesses != 0, rate);
}

}  // namespace

namespace detail {

void JoinRunStepsNow() {
    TimerRun& run = tAccess.run;
    const uint64_t pending = run.pendingNs;
    if (pending == 0) return;
    run.pendingNs = 0;
    // The run goes on from the word its own steps moved (when no other
    // thread's moved it too: the sum is then not where this run left it).
    const uint64_t expected = run.clockNs + pending;
    const uint64_t word = __atomic_add_fetch(&A().virtualNs, pending, __ATOMIC_ACQ_REL);
    run.clockNs = word == expected ? word : ~uint64_t{0};
}

}  // namespace detail

uint64_t OnTimerRegisterRead(uint64_t stepNanoseconds) { return ClockRead(stepNanoseconds, nullptr); }

uint64_t ThisThreadsNowNanoseconds() {
    uint64_t* clock = gVirtualClock.load(std::memory_order_acquire);
    if (__builtin_expect(clock == nullptr, 0)) return ReadOffTheFastPath(0, nullptr);
    return __atomic_load_n(clock, __ATOMIC_ACQUIRE) + tAccess.run.pendingNs;
}

// ---- TimerCounter -----------------------------------------------------------------

namespace {

// The phases' table of a rate with few ticks a period (worked out from the
// ticks' starts).
const TimerCounter::Phase* TablePhases(std::array<TimerCounter::Phase, TimerCounter::kTabledTicks>& phases,
                                       uint64_t ticks, uint64_t nanoseconds) {
    if (ticks > TimerCounter::kTabledTicks) return nullptr;
    const Rate plain{ticks, nanoseconds, ticks << 32 | nanoseconds, 1, nullptr};
    for (uint64_t phase = 0; phase < ticks; ++phase) {
        const uint64_t next = NextPhase(plain, phase);
        const uint64_t third = (phase + kTicksLaterInARun) % ticks;
        phases[phase].length = TickLength(plain, phase);
        phases[phase].toThird = TickLength(plain, next) + TickLength(plain, NextPhase(plain, next));
        phases[phase].next = static_cast<uint32_t>(next);
        phases[phase].third = static_cast<uint32_t>(third);
        phases[phase].nextLength = TickLength(plain, next);
        phases[phase].thirdLength = TickLength(plain, third);
    }
    return phases.data();
}

}  // namespace

TimerCounter::TimerCounter(uint32_t physicalAddress, uint32_t ticks, uint32_t nanoseconds,
                           uint64_t readNanoseconds)
    : address_(physicalAddress),
      rate_{ticks,
            nanoseconds,
            uint64_t(ticks) << 32 | nanoseconds,
            ticks <= kTabledTicks ? uint64_t(ticks) << 32 | nanoseconds : 1,
            TablePhases(phases_, ticks, nanoseconds)} {
    SetReadNanoseconds(readNanoseconds);
}

// The thread's cache of the tick serves the real clock too.
inline uint64_t TimerCounter::TicksAt(uint64_t nanoseconds) const {
    TickCache& cache = tAccess.tick;
    LocateTick(cache, rate_, nanoseconds);
    return cache.tick;
}

uint32_t TimerCounter::Read() { return static_cast<uint32_t>(ReadAt(this, address_)); }

uint32_t TimerCounter::Value() const {
    return static_cast<uint32_t>(TicksAt(OnTimerRegisterRead(0))) + offset_.load(std::memory_order_relaxed);
}

void TimerCounter::Load(uint32_t value) {
    offset_.store(value - static_cast<uint32_t>(TicksAt(OnTimerRegisterRead(0))), std::memory_order_relaxed);
}

void TimerCounter::SetReadNanoseconds(uint64_t nanoseconds) {
    readNs_.store(nanoseconds, std::memory_order_relaxed);
}

uint64_t TimerCounter::ReadNanoseconds() const { return readNs_.load(std::memory_order_relaxed); }

uint32_t TimerCounter::ReadGenerally() {
    const uint64_t now = ClockRead(readNs_.load(std::memory_order_relaxed), &rate_);
    return static_cast<uint32_t>(TicksAt(now) + offset_.load(std::memory_order_relaxed));
}

// A read in the run (ReadInline's, the count at 0) whose step to the tick
// the run asks for, `tickStepNanoseconds` from the thread's view `now`, is
// shorter than an eighth of the run: a long busy-wait's. What the general
// way (ReadGenerally: ClockRead, ReadInRun, CounterStep, StepOwn) makes of
// it, without its checks: the run's least step, the counter at the tick it
// reaches, followed forward from the cached tick. The general way when the
// least step is not longer (a cap below the tick's step), would pass the
// horizon, or is none (a read that takes no time).
uint32_t TimerCounter::ReadLongStep(uint64_t now, uint64_t tickStep) {
    TimerRun& run = tAccess.run;
    const uint64_t readNs = readNs_.load(std::memory_order_relaxed);
    const uint64_t least = RunStep(run, readNs);
    if (readNs == 0 || tickStep >= least ||
        now + least > gHorizonNs.load(std::memory_order_acquire))
        return ReadGenerallyCounting(1);
    ++run.reads;
    run.pendingNs += least;
    run.coveredNs += least;
    return static_cast<uint32_t>(TicksAt(now + least) + offset_.load(std::memory_order_relaxed));
}

uint64_t TimerCounter::ReadAt(void* counter, uint32_t physicalAddress) {
    TimerCounter& self = *static_cast<TimerCounter*>(counter);
    if (physicalAddress != self.address_) return Bus::kReadRefused;
    // Counted by the accessor that came here (none from outside them): the
    // in-line read counts it itself.
    const uint64_t accesses = tAccess.run.accessesSinceRead;
    if (accesses == 0 || !self.TickedInLine()) return self.ReadGenerally();
    tAccess.run.accessesSinceRead = accesses - 1;
    return self.ReadInline(accesses);
}

// ---- KeptRegister ------------------------------------------------------------------

// Before anything is kept: a count of 0, never one past the count a value was
// kept at.
const std::atomic<uint64_t> KeptRegister::kNeverKept{0};

bool KeptRegister::Current(uint32_t* value) const {
    const uint64_t kept = ReadAt(ThisThreadsNowNanoseconds());
    if (kept == Bus::kReadRefused) return false;
    *value = static_cast<uint32_t>(kept);
    return true;
}

void SetVirtualTime(uint64_t microseconds) {
    ArenaLock hold;  // joins the caller's pending steps first: the time set stands
    __atomic_store_n(&A().virtualNs, microseconds * 1000u, __ATOMIC_RELEASE);
    ExpireDeadlines();
}

}  // namespace host

extern "C" DWORD GetTickCount(void) {
    host::detail::EnterHostCall();
    return static_cast<DWORD>(host::detail::NowNs() / 1000000u);
}
