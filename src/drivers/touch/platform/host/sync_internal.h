// sync_internal.h - the simulated system shared by the synchronisation parts
// of the host layer: the arena that holds every kernel object's state, the
// scheduler records of the threads, the process-local handle table and the
// wait core. Not for the driver, the simulator or the tests.
//
// Everything in the arena is plain data addressed by index (the arena may be
// mapped at different addresses in different processes). One lock guards the
// whole arena. Each thread record has a condition variable of its own: a grant
// or a time-out wakes only the thread it concerns, any other change wakes
// every blocked thread, and every waiter re-checks its own record.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "host_internal.h"

#pragma GCC visibility push(hidden)

namespace host::detail {

constexpr uint32_t kMaxObjects = 4096;
constexpr uint32_t kMaxNames = 512;
constexpr uint32_t kMaxThreads = 256;
constexpr uint32_t kMaxProcesses = 64;
constexpr uint32_t kNameChars = 260;  // the target's longest object name
constexpr int32_t kNone = -1;
constexpr uint64_t kNoDeadline = UINT64_MAX;
constexpr uint64_t kMaxMappingBytes = 64u << 20;

enum class Kind : uint32_t { Free = 0, Event, Mutex, Mapping, Thread, CriticalSection, Count };

// One kernel object. Fields are grouped by kind; unused ones stay zero.
struct Object {
    Kind kind;
    uint32_t gen;       // bumped at every reuse of the slot
    uint32_t refs;      // handles, running thread, waits in progress, views, bindings
    int32_t name;       // index into Arena::names or kNone
    int32_t localPid;   // unnamed objects belong to the creating process
    // Event
    uint32_t manualReset;
    uint32_t signalled;
    // Mutex and critical section: owner is a thread record
    int32_t owner;
    uint32_t ownerGen;
    int32_t ownerPid;
    uint32_t recursion;
    uint32_t abandoned;
    // Thread
    uint32_t ended;
    uint32_t exitCode;
    int32_t priority;
    uint32_t kernelMode;
    int32_t record;     // its scheduler record while it runs, else kNone
    uint32_t recordGen;
    uint32_t threadId;
    // Mapping
    uint64_t size;
    uint32_t sharedStorage;  // 1: named shared memory of the system, 0: this process's memfd
    // Any kind: a wait blocked on it since GrantWaiters last found no waiter
    // on it (so a signal or release with no waiter looks at no thread).
    uint32_t waited;
    // Any kind: the module of this process whose code made it (callers.cpp),
    // for the process-local kinds a module is asked about (threads, sections).
    uint32_t module;
};

struct NameEntry {
    uint32_t used;
    int32_t object;
    wchar_t text[kNameChars + 1];
};

enum class RunState : uint32_t { Free = 0, Running, Blocked, Granted, Parked };
enum class WaitKind : uint32_t { Objects = 0, Sleep, CriticalSection, BusyWaitHorizon };

// The scheduler's record of one thread of the simulation.
struct ThreadRecord {
    uint32_t used;
    uint32_t gen;
    int32_t pid;
    uint32_t threadId;
    int32_t threadObject;  // its Thread object
    uint32_t excluded;     // ExcludeThreadFromClock
    RunState state;
    WaitKind waitKind;
    uint64_t deadline;     // virtual ns, kNoDeadline for INFINITE
    uint32_t timeoutMs;
    uint64_t waitSeq;      // FIFO order among waiters
    uint32_t count;
    int32_t objects[MAXIMUM_WAIT_OBJECTS];
    uint64_t handles[MAXIMUM_WAIT_OBJECTS];
    uint32_t result;
    uint32_t owned;        // mutexes and critical sections it was made owner of and still may own
    uint64_t grantSeq;     // serial scheduling: the order it was granted (or started) in
    char name[48];
};

struct ProcessEntry {
    int32_t pid;
    uint32_t used;
};

struct Arena {
    uint32_t magic;
    uint32_t ready;              // set last when a shared arena is initialised
    uint32_t shared;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    pthread_cond_t wake[kMaxThreads];  // one per thread record, kept across its reuse
    uint64_t virtualNs;          // the virtual clock (atomic loads outside the lock)
    uint64_t waitSeq;
    uint64_t progress;           // bumped by every grant and registration change
    uint64_t reportedProgress;   // progress value of the last deadlock report
    uint32_t nextThreadId;
    uint32_t recordBound;        // every record in use lies below it (never lowered)
    ProcessEntry processes[kMaxProcesses];
    ThreadRecord threads[kMaxThreads];
    NameEntry names[kMaxNames];
    Object objects[kMaxObjects];
};

// ---- the arena and its lock (system.cpp) ------------------------------------
extern std::atomic<Arena*> gPublished;  // set once attached
extern int32_t gPid;                     // this process's id, once attached
Arena& AttachOnce();
inline Arena& A() {                      // attaches on first use
    Arena* arena = gPublished.load(std::memory_order_acquire);
    return __builtin_expect(arena != nullptr, 1) ? *arena : AttachOnce();
}
// The arena as a thread that holds its lock sees it: the thread found the
// arena (A()) to take the lock, and the pointer never changes once published,
// so a plain read suffices, and the compiler may keep it in a register.
extern Arena* gArena;
inline Arena& LockedArena() { return *gArena; }
bool SharedSystem();
const std::string& SystemName();  // empty for a private system
// The arena lock; reaps dead owners on EOWNERDEAD. Exported: the cross-process
// tests' peer takes it to die holding it.
__attribute__((visibility("default"))) void Lock();
__attribute__((visibility("default"))) void Unlock();
// What Lock does when taking the lock did not simply succeed.
void LockTaken(int result);
inline void JoinRunSteps();  // below: the thread's pending busy-wait steps join the clock
inline void LockInline() {
    JoinRunSteps();
    const int result = pthread_mutex_lock(&A().lock);
    if (__builtin_expect(result != 0, 0)) LockTaken(result);
}
inline void UnlockInline() { pthread_mutex_unlock(&LockedArena().lock); }
void Broadcast();                 // wakes every waiting thread
void WakeRecord(int32_t record);  // wakes the thread of `record` only
// The thread of `record` waits to be woken; absolute CLOCK_MONOTONIC ns or 0.
void WaitChanged(int32_t record, uint64_t absoluteMonotonicNs);
uint64_t MonotonicNs();
bool ProcessAlive(int32_t pid);
inline int32_t SelfPid() {
    A();
    return gPid;
}
void ReapDeadProcesses();         // under the lock

// RAII for the arena lock (host code only; never across ExitThread).
struct ArenaLock {
    ArenaLock() { LockInline(); }
    ~ArenaLock() { UnlockInline(); }
    ArenaLock(const ArenaLock&) = delete;
    ArenaLock& operator=(const ArenaLock&) = delete;
};

// ---- objects (system.cpp) -----------------------------------------------
int32_t AllocObject(Kind kind);   // refs = 1; kNone when the table is full
void AddRef(int32_t object);
void Release(int32_t object);     // destroys at 0
int32_t FindName(const wchar_t* name);  // object index or kNone
bool AttachName(int32_t object, const wchar_t* name);
const wchar_t* ObjectName(int32_t object);  // nullptr when unnamed
const char* KindName(Kind kind);
// Validates a name argument: 0 ok (empty or null means unnamed), else a last error.
DWORD CheckName(const wchar_t* name);
// Opens the named object of `kind` (existed = true) or allocates a new one,
// named when `name` is non-empty. kNone with *error set on failure.
int32_t CreateOrOpen(Kind kind, const wchar_t* name, bool* existed, DWORD* error);
// The body of a Create call for an object that may be named: the injected
// fault of `service` (ERROR_OUTOFMEMORY), the caller's own argument check
// (`argumentError`, 0 when they are valid), the name, then under the arena
// lock CreateOrOpen, `initialise` on a new object only (false: the object is
// released and the call fails with ERROR_NOT_ENOUGH_MEMORY) and a handle. On
// success the last error is ERROR_ALREADY_EXISTS when the name was taken,
// else ERROR_SUCCESS.
HANDLE CreateNamedObject(host::Service service, DWORD argumentError, Kind kind,
                         const wchar_t* name,
                         const std::function<bool(int32_t object, int32_t record)>& initialise);
std::string MappingStorageName(int32_t object);  // shm name of a shared mapping's bytes

// ---- kinds: what a wait does with an object -----------------------------
struct KindOps {
    // Can `record` take the object now?
    bool (*ready)(const Object& object, int32_t record);
    // Takes it; returns WAIT_OBJECT_0 or WAIT_ABANDONED (offset added by the caller).
    DWORD (*acquire)(Object& object, int32_t record);
    // Last reference gone. `owningProcessGone`: the object's process died and
    // its process-local resources are not reachable from here.
    void (*destroy)(int32_t object, bool owningProcessGone);
};
const KindOps& OpsOf(Kind kind);
extern const KindOps kEventOps;
extern const KindOps kMutexOps;
extern const KindOps kThreadOps;
extern const KindOps kMappingOps;
extern const KindOps kCriticalSectionOps;

// ---- handles (handles.cpp) ------------------------------------------------
HANDLE NewHandle(int32_t object);  // takes over one reference; nullptr when full
struct HandleEntry {
    int32_t object;
    uint32_t used;
    uint16_t module;  // whose code opened it (callers.cpp)
};
constexpr uintptr_t kHandleBase = 0x10000;
constexpr uintptr_t kHandleStep = 4;
extern HandleEntry gHandles[kMaxObjects];  // this process's table, under the lock
inline HANDLE PseudoCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(-2)); }
// Slot of a handle value, or -1.
inline int32_t SlotOf(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value < kHandleBase || (value - kHandleBase) % kHandleStep != 0) return -1;
    const uintptr_t slot = (value - kHandleBase) / kHandleStep;
    if (slot >= kMaxObjects || !gHandles[slot].used) return -1;
    return static_cast<int32_t>(slot);
}
int32_t ResolveCurrentThread();
// Object of a handle (pseudo current-thread handle included), or kNone.
inline int32_t Resolve(HANDLE handle) {
    if (handle == PseudoCurrentThread()) return ResolveCurrentThread();
    const int32_t slot = SlotOf(handle);
    return slot < 0 ? kNone : gHandles[slot].object;
}
// Object of a handle when it is of `kind`, else kNone.
inline int32_t ResolveAs(HANDLE handle, Kind kind) {
    const int32_t object = Resolve(handle);
    return object == kNone || LockedArena().objects[object].kind != kind ? kNone : object;
}
bool CloseHandleLocked(HANDLE handle);
size_t HandleCountLocked();

// ---- scheduler (scheduler.cpp) -------------------------------------------
// The calling thread's record and its generation. Plain initial-exec words,
// as every host call looks at them.
struct Binding {
    int32_t record;
    uint32_t gen;
};
extern __thread Binding tBinding __attribute__((tls_model("initial-exec")));
// Process-local: set (to gen + 1) when TerminateThread has ended the thread
// of a record, so the thread parks at its next host call.
extern std::atomic<uint32_t> gTerminated[kMaxThreads];
int32_t CurrentRecordSlowly();     // registers the calling thread, or parks it when terminated
// The calling thread's record; registers the thread. Under the lock.
inline int32_t CurrentRecord() {
    const int32_t index = tBinding.record;
    if (__builtin_expect(index != kNone, 1)) {
        const ThreadRecord& record = LockedArena().threads[index];
        if (__builtin_expect(record.used && record.gen == tBinding.gen && record.pid == gPid &&
                                 gTerminated[index].load(std::memory_order_acquire) != record.gen + 1,
                             1))
            return index;
    }
    return CurrentRecordSlowly();
}
int32_t CurrentRecordIfAny();      // kNone when unregistered
// A fresh record for a thread about to be created (counts as running at once).
int32_t NewRecord(int32_t threadObject);
void BindCurrentThread(int32_t record);  // the new thread adopts its record
void BeginNewThread();                   // ... and, under serial scheduling, waits for its turn
void EndCurrentThread(DWORD exitCode);   // under the lock; the thread is over
// Offers the object to its blocked waiters in FIFO order.
void GrantWaitersSlowly(int32_t object);
inline void GrantWaiters(int32_t object) {
    if (LockedArena().objects[object].waited) GrantWaitersSlowly(object);
}
// Makes every mutex owned by `record` abandoned and offers it to waiters.
void AbandonMutexesOf(int32_t record);
// Marks a blocked or new record granted: it is about to run (and, under
// serial scheduling, queues for its turn in the order of its grant).
void MarkGranted(ThreadRecord& record);
// Serial scheduling (host::SetSerialScheduling), under the lock: the calling
// thread's turn to run given to the thread granted first, and the calling
// thread waiting for its own turn. Both do nothing when it is off.
void PassTurn(int32_t self);
void TakeTurn(int32_t self);
bool SerialScheduling();
// Terminates the thread of `record` (another thread): parked at its next host call.
void ParkRecord(int32_t record);
// The wait core. Objects are arena indices the caller holds references to.
// deadlineNs, when not 0, is the deadline on the clock's own scale (virtual
// time, or CLOCK_MONOTONIC) instead of `milliseconds` from now.
DWORD WaitLocked(WaitKind kind, const int32_t* objects, const HANDLE* handles, uint32_t count,
                 DWORD milliseconds, uint64_t deadlineNs = 0);
bool RecordTerminated(int32_t record);
void MaybeAdvanceClock();          // under the lock
// In the child of a fork of a private system: every record but the calling
// thread's is gone (their threads do not exist there).
void KeepOnlyForkingThread(int32_t parentPid);
// Hands a pending deadlock report to the handler: unlocks around the call.
void DeliverPendingReport();
void ExpireDeadlines();            // under the lock
[[noreturn]] void ParkForever();

// ---- ownership of a mutex or critical section, the same for both kinds ----
// Does `record` own it?
inline bool OwnedBy(const Object& object, int32_t record) {
    return record != kNone && object.owner == record &&
           object.ownerGen == LockedArena().threads[record].gen;
}
// Can `record` take it now: free, or already its own?
inline bool OwnerReady(const Object& object, int32_t record) {
    return object.owner == kNone || OwnedBy(object, record);
}
// Takes it for `record`: one level deeper when already its own (false), else
// owned at depth 1 (true).
inline bool TakeOwnership(Object& object, int32_t record) {
    if (OwnedBy(object, record)) {
        ++object.recursion;
        return false;
    }
    ThreadRecord& owner = LockedArena().threads[record];
    object.owner = record;
    object.ownerGen = owner.gen;
    object.ownerPid = owner.pid;
    object.recursion = 1;
    ++owner.owned;
    return true;
}
// One level less for its owner; at 0 it is free and offered to its waiters.
inline void DropOwnership(int32_t object) {
    Object& state = LockedArena().objects[object];
    if (--state.recursion == 0) {
        --LockedArena().threads[state.owner].owned;
        state.owner = kNone;
        GrantWaiters(object);
    }
}
// A mutex: only a new owner learns that the previous one ended holding it.
inline DWORD MutexAcquire(Object& mutex, int32_t record) {
    if (TakeOwnership(mutex, record) && mutex.abandoned) {
        mutex.abandoned = 0;
        return WAIT_ABANDONED;
    }
    return WAIT_OBJECT_0;
}
// An event: signalled; an auto-reset event is taken by the one wait it ends.
inline bool EventReady(const Object& event, int32_t) { return event.signalled != 0; }
inline DWORD EventAcquire(Object& event, int32_t) {
    if (!event.manualReset) event.signalled = 0;
    return WAIT_OBJECT_0;
}

// ---- run control (run_control.cpp) ------------------------------------------
// Wakes the WaitUntilOthersBlocked callers (only they) to look again; under
// the lock, at every change of a thread's state that MaybeAdvanceClock sees.
void NotifyQuietWaiters();
// The horizon in virtual ns, UINT64_MAX when none is set; set under the lock,
// read without it by every timer read.
extern std::atomic<uint64_t> gHorizonNs;
// A timer read by `stepNanoseconds` from `nowNanoseconds` that would carry the
// virtual clock past the horizon (and is not the horizon owner's): true, and
// the clock is not moved; the thread waits at its next register access. Not
// under the lock; only asked once a step would cross the horizon.
bool ReachesBusyWaitHorizon(uint64_t nowNanoseconds, uint64_t stepNanoseconds);
// Set when a timer read of this thread reached the horizon: the step that read
// wanted. Initial-exec, as every register access looks at it.
extern __thread uint64_t tHeldStepNs __attribute__((tls_model("initial-exec")));
void WaitAtBusyWaitHorizon();
// Where a thread whose timer read reached the horizon waits, until the horizon
// moves past; at every register access, before the bus. Not under the lock.
inline void HoldAtBusyWaitHorizon() {
    if (__builtin_expect(tHeldStepNs != 0, 0)) WaitAtBusyWaitHorizon();
}

// ---- bus (bus.cpp) ---------------------------------------------------------
extern std::atomic<Bus*> gInstalledBus;  // null: the plain-memory bus answers
Bus& PlainMemoryBus();
// The bus a register access goes to, once the thread may go on (it waits
// here while held at the busy-wait horizon).
inline Bus& BusOfAccess() {
    HoldAtBusyWaitHorizon();
    Bus* bus = gInstalledBus.load(std::memory_order_acquire);
    return __builtin_expect(bus != nullptr, 1) ? *bus : PlainMemoryBus();
}

// ---- register accesses (memory.cpp, clock.cpp) -----------------------------
// A mapped page's translation as a thread remembers it: the page's read and
// write functions with their context - the bus's page functions, or the bus
// itself behind a function that calls it; a page whose bus gives one of the
// two functions only refuses the other - so an access makes one call
// whatever the page is. A read gives the value or Bus::kReadRefused, a write
// true or false (refused); a refused access goes to `bus`. Only `page` is
// written by other threads: a change of the pages sets it to kNoPage in every
// thread's entries. One cache line each.
constexpr uintptr_t kNoPage = 4;  // no address matches it (see memory.cpp)
// A page may have one register the accessors read in line (`inlineAddress`,
// its mapped address, else kNoInlineRegister): a counter (`inlineRegister`
// points to its TimerCounter) or a kept register (its KeptRegister, with
// kKeptRegisterTag added).
constexpr uintptr_t kNoInlineRegister = 1;  // no aligned address is it
constexpr uintptr_t kKeptRegisterTag = 1;
struct alignas(64) Translation {
    std::atomic<uintptr_t> page;
    uintptr_t inlineAddress;
    uintptr_t inlineRegister;
    uint64_t (*read)(void* context, uint32_t physicalAddress);
    bool (*write)(void* context, uint32_t physicalAddress, uint32_t value);
    void* context;
    Bus* bus;
    uint32_t physical;
};
static_assert(sizeof(Translation) == 64, "one cache line each");
// The page's register read in line most lately, as the thread remembers it
// apart from its page (`address` else kNoInlineRegister; `inlineRegister`
// as a translation has it): the accessors compare it before they look for
// a page, and it is cleared with the translations. A driver may map one
// register twice: the mapping read last is the one remembered.
struct LastInlineRegister {
    std::atomic<uintptr_t> address;
    uintptr_t inlineRegister;
};
constexpr size_t kRecentPages = 16;
// The run of timer reads the calling thread is in: its register accesses
// since the run's last read (that read's own access included), the clock word
// as that read left it, the time the run's reads have moved the clock, and
// the part of that not yet added to the clock word (pendingNs: a run's reads
// after its first step the thread's own view of the clock, word + pending,
// and the steps join the word at the thread's next time query, arena lock or
// read outside the run).
struct TimerRun {
    uint64_t accessesSinceRead;
    uint64_t clockNs;
    uint64_t coveredNs;
    uint64_t pendingNs;
    uint64_t reads;      // the run's reads so far
    uint64_t joinAtExit; // the thread joins its pending steps when it ends (set up once)
};
// A simulated counter's tick the thread last worked out, so that a busy-wait
// reading it tick by tick needs no division: the tick's number, its phase
// (the number modulo the rate's ticks), its start and its end (ns), for the
// rate (key: ticks << 32 | nanoseconds).
struct TickCache {
    uint64_t rate;  // 0: nothing worked out
    uint64_t tick, phase, startNs, endNs;
};
// What every register access of a thread looks at, in one initial-exec block:
// a general TLS lookup would cost more than the access itself. `listed`: 0
// until the thread's entries are in the list a change of the pages clears, 1
// while they are, 2 once the thread is ending (it remembers nothing more).
struct RegisterAccessState {
    Translation recent[kRecentPages];
    TimerRun run;
    TickCache tick;
    LastInlineRegister counter, kept;
    uint32_t listed;
};
extern __thread RegisterAccessState tAccess __attribute__((tls_model("initial-exec")));

// Adds the calling thread's pending run steps to the clock word (clock.cpp).
void JoinRunStepsNow();
// The virtual clock's word while the clock is virtual and its mode known,
// else null: a timer read looks at nothing else to find it.
extern std::atomic<uint64_t*> gVirtualClock;
constexpr uint64_t kRunShare = 8;          // a timer read moves the clock by at most this part of its run
constexpr uint64_t kTicksLaterInARun = 3;  // a counter read after a run's second: at least 3 ticks on
inline void JoinRunSteps() {
    if (__builtin_expect(tAccess.run.pendingNs != 0, 0)) JoinRunStepsNow();
}

// ---- clock (clock.cpp) ----------------------------------------------------
bool VirtualClock();
uint64_t NowNs();                  // on the current clock
// Moves the virtual clock forward to `nanoseconds` (never back), atomically
// with the steps of concurrent OS-timer reads.
void AdvanceVirtualClockTo(uint64_t nanoseconds);

// ---- last error (last_error.cpp) ------------------------------------------
void SetError(DWORD code);

}  // namespace host::detail

namespace host {

// The usual read of a busy-wait, without a call: in the thread's run, its
// view of the clock in its cached tick, the tick deciding the step and the
// horizon far. Anything else the general way (ReadGenerally), which gives
// the same. For a thread whose tick cache follows the counter's tabled rate
// (TickedInLine). `accesses`: the thread's register accesses since its last
// timer read, this one included, of which the thread's count
// (TimerRun::accessesSinceRead) holds all but this one: a read in the run
// (accesses 1) leaves the count at 0 as it found it, one that starts a run
// sets it to 0, and the general way counts this one first. The register
// accessors (READ_REGISTER_ULONG) and ReadAt use it; every way out but the
// usual one is a call in tail position, so the usual one saves no register.
[[gnu::always_inline]] inline uint32_t TimerCounter::ReadInline(uint64_t accesses) {
    uint64_t* clock = detail::gVirtualClock.load(std::memory_order_acquire);
    detail::TimerRun& run = detail::tAccess.run;
    detail::TickCache& cache = detail::tAccess.tick;
    // (A cached tick means the thread joins its steps when it ends: WorkOutTick.)
    if (__builtin_expect(clock == nullptr, 0)) return ReadGenerallyCounting(accesses);
    const uint64_t word = __atomic_load_n(clock, __ATOMIC_ACQUIRE);
    const uint64_t now = word + run.pendingNs;
    // (The thread's view never lies before the cached tick's start: the
    // cache is worked out at the view, which only grows, while the word is
    // where the thread's last read left it.)
    const uint64_t end = cache.endNs;
    if (__builtin_expect(word != run.clockNs || now >= end, 0))
        return ReadGenerallyCounting(accesses);
    const uint64_t readNs = readNs_.load(std::memory_order_relaxed);
    if (accesses != 1) {
        // A read that starts a run, in the tick where the last one left the thread.
        const uint64_t then = now + readNs;
        if (__builtin_expect(then >= end || then > detail::gHorizonNs.load(std::memory_order_acquire), 0))
            return ReadGenerallyCounting(accesses);
        run.accessesSinceRead = 0;
        run.reads = 1;
        run.pendingNs += readNs;
        run.coveredNs = readNs;
        return static_cast<uint32_t>(cache.tick) + offset_.load(std::memory_order_relaxed);
    }
    // In the run, while the tick decides the step: its second read to the
    // next tick (the cached tick's end), every later one to the third tick
    // on, when that is at least the run's least step - the read's own time,
    // or an eighth of the run (its cap, 16 us or eight reads' times, lies
    // beyond any such step: a step it would cap is never taken here). A
    // longer least step is a long busy-wait's, ReadLongStep's.
    const uint64_t least = std::max(readNs, run.coveredNs / detail::kRunShare);
    const Phase& phase = rate_.phases[cache.phase];
    const bool later = run.reads >= 2;
    const uint64_t target = end + (later ? phase.toThird : 0);
    const uint64_t step = target - now;
    if (__builtin_expect(step < least, 0)) return ReadLongStep(now, step);
    if (__builtin_expect(target > detail::gHorizonNs.load(std::memory_order_acquire), 0))
        return ReadGenerallyCounting(accesses);
    ++run.reads;
    run.pendingNs += step;
    run.coveredNs += step;
    const uint64_t tick = cache.tick + (later ? detail::kTicksLaterInARun : 1);
    cache.tick = tick;
    cache.phase = later ? phase.third : phase.next;
    cache.startNs = target;
    cache.endNs = target + (later ? phase.thirdLength : phase.nextLength);
    return static_cast<uint32_t>(tick) + offset_.load(std::memory_order_relaxed);
}

[[gnu::always_inline]] inline uint32_t TimerCounter::ReadGenerallyCounting(uint64_t accesses) {
    detail::tAccess.run.accessesSinceRead = accesses;
    return ReadGenerally();
}

[[gnu::always_inline]] inline bool TimerCounter::TickedInLine() const {
    return detail::tAccess.tick.rate == rate_.tabledKey;
}

// The count first (a holder's changes are not seen before it), then what was
// kept, then the count again: unchanged, and the one the value was kept at
// plus one (nobody has held the lock since); and `nowNanoseconds`, the
// calling thread's view of the clock, before the kept time.
[[gnu::always_inline]] inline uint64_t KeptRegister::ReadAt(uint64_t nowNanoseconds) const {
    const std::atomic<uint64_t>* sequence = sequence_.load(std::memory_order_acquire);
    const uint64_t count = sequence->load(std::memory_order_acquire);
    const uint32_t value = value_.load(std::memory_order_relaxed);
    const uint64_t until = until_.load(std::memory_order_relaxed);
    const uint64_t keptAt = count_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence->load(std::memory_order_relaxed) != count || keptAt + 1 != count || nowNanoseconds >= until)
        return Bus::kReadRefused;
    return value;
}

}  // namespace host

#pragma GCC visibility pop
