// The scheduler: a record per thread of the simulation, the wait core, the
// hand-over of signalled objects to waiters, and the virtual clock's advance.
//
// A signal hands the object to its blocked waiters at once, in the order they
// began to wait (an auto-reset event or a mutex to the first that can take
// it), and marks them granted. A granted thread counts as running, so the
// virtual clock cannot move between a signal and the waiter's wake-up.
//
// Virtual clock: when no counted thread runs, time jumps to the earliest
// deadline among the blocked ones and those waits time out; when none has a
// deadline, the state is a deadlock and the deadlock handler gets a report.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "sync_internal.h"

namespace host {
namespace {

using namespace detail;

std::mutex gHandlerLock;
std::function<void(const std::string&)>* gHandler = nullptr;       // guarded by gHandlerLock
std::function<void(const std::string&)>* gAlarmHandler = nullptr;  // guarded by gHandlerLock

// The clock alarm (SetClockAlarm), process-local and under the arena lock:
// the time past which the clock does not advance unannounced, and whether
// the pending report is the alarm's rather than a deadlock's.
uint64_t gAlarmNs = kNoDeadline;
bool gPendingIsAlarm = false;

// Serial scheduling, process-local and under the arena lock: whether it is
// asked for, the record whose turn it is to run (kNone: nobody's), and the
// order of grants that decides whose turn comes next.
bool gSerial = false;
int32_t gTurn = kNone;
uint32_t gTurnGen = 0;
uint64_t gGrants = 0;
std::string* gPendingReport = nullptr;                         // under the arena lock

// Ends the thread's life in the system when the thread ends (threads that
// CreateThread did not make); armed when the thread is bound.
struct BindingEnd {
    ~BindingEnd() {
        if (tBinding.record == kNone) return;
        Lock();
        EndCurrentThread(0);
        DeliverPendingReport();
        Unlock();
    }
};
thread_local BindingEnd tBindingEnd;

void Bind(int32_t record) {
    static_cast<void>(&tBindingEnd);  // its first use registers its destructor
    tBinding.record = record;
    tBinding.gen = A().threads[record].gen;
}

void DefaultDeadlockHandler(const std::string& report) {
    std::fprintf(stderr, "host platform: deadlock, every thread waits forever:\n%s", report.c_str());
    std::abort();
}

std::string DescribeWait(const ThreadRecord& record) {
    std::string text;
    char buffer[96];
    if (record.waitKind == WaitKind::Sleep) {
        text = "Sleep";
    } else if (record.waitKind == WaitKind::BusyWaitHorizon) {
        text = "the busy-wait horizon";
    } else if (record.waitKind == WaitKind::CriticalSection) {
        std::snprintf(buffer, sizeof(buffer), "critical section %#llx",
                      static_cast<unsigned long long>(record.handles[0]));
        text = buffer;
    } else {
        for (uint32_t i = 0; i < record.count; ++i) {
            int32_t object = record.objects[i];
            if (i) text += ", ";
            text += KindName(A().objects[object].kind);
            if (const wchar_t* name = ObjectName(object)) {
                text += " \"" + ToUtf8(name) + "\"";
            } else {
                std::snprintf(buffer, sizeof(buffer), " handle %#llx",
                              static_cast<unsigned long long>(record.handles[i]));
                text += buffer;
            }
        }
    }
    if (record.timeoutMs == INFINITE) {
        text += ", INFINITE";
    } else {
        std::snprintf(buffer, sizeof(buffer), ", %u ms", record.timeoutMs);
        text += buffer;
    }
    return text;
}

std::string BuildReport() {
    std::string report;
    Arena& arena = A();
    for (const ThreadRecord& record : arena.threads) {
        if (!record.used || record.state != RunState::Blocked) continue;
        char who[96];
        if (record.name[0])
            std::snprintf(who, sizeof(who), "thread \"%s\" (id %u)", record.name, record.threadId);
        else
            std::snprintf(who, sizeof(who), "thread id %u", record.threadId);
        report += std::string(who) + " waits on " + DescribeWait(record) + "\n";
    }
    return report;
}

// Tries to satisfy a wait on `objects` for `record`; lowest index wins.
// Mutexes and events, which nearly every wait is on, are taken inline.
[[gnu::always_inline]] inline bool TryTake(Object& object, int32_t record, DWORD* result) {
    switch (object.kind) {
    case Kind::Mutex:
        if (!OwnerReady(object, record)) return false;
        *result = MutexAcquire(object, record);
        return true;
    case Kind::Event:
        if (!EventReady(object, record)) return false;
        *result = EventAcquire(object, record);
        return true;
    default: {
        const KindOps& ops = OpsOf(object.kind);
        if (!ops.ready || !ops.ready(object, record)) return false;
        *result = ops.acquire(object, record);
        return true;
    }
    }
}

[[gnu::always_inline]] inline bool TrySatisfy(int32_t record, const int32_t* objects, uint32_t count,
                                              DWORD* result) {
    Arena& arena = LockedArena();
    for (uint32_t i = 0; i < count; ++i) {
        if (TryTake(arena.objects[objects[i]], record, result)) {
            *result += i;
            return true;
        }
    }
    return false;
}

// The record is about to block on its objects: each may now have a waiter.
void MarkWaited(const ThreadRecord& record) {
    for (uint32_t i = 0; i < record.count; ++i) A().objects[record.objects[i]].waited = 1;
}

bool WaitsOnForeignMutex(const ThreadRecord& record) {
    if (!A().shared) return false;
    for (uint32_t i = 0; i < record.count; ++i) {
        const Object& object = A().objects[record.objects[i]];
        if (object.kind == Kind::Mutex && object.owner != kNone && object.ownerPid != SelfPid())
            return true;
    }
    return false;
}

void FreeRecord(int32_t index) {
    ThreadRecord& record = A().threads[index];
    record.used = 0;
    record.state = RunState::Free;
    record.count = 0;
    ++record.gen;
    ++A().progress;
}

int32_t ClaimRecord(int32_t threadObject) {
    Arena& arena = A();
    for (uint32_t i = 0; i < kMaxThreads; ++i) {
        ThreadRecord& record = arena.threads[i];
        if (record.used) continue;
        uint32_t gen = record.gen + 1;
        std::memset(&record, 0, sizeof(record));
        record.used = 1;
        record.gen = gen;
        record.pid = SelfPid();
        record.threadId = ++arena.nextThreadId;
        record.threadObject = threadObject;
        record.state = RunState::Running;
        record.deadline = kNoDeadline;
        arena.recordBound = std::max(arena.recordBound, i + 1);
        ++arena.progress;
        Object& thread = arena.objects[threadObject];
        thread.record = static_cast<int32_t>(i);
        thread.recordGen = gen;
        thread.threadId = record.threadId;
        return static_cast<int32_t>(i);
    }
    return kNone;
}

// The references a wait in progress holds on its objects (taken by the
// waiting call, given back when it returns). A thread that never returns from
// its wait gives them back here, so a named object does not outlive its last
// handle. Called under the lock.
void DropWaitReferences(int32_t index) {
    ThreadRecord& record = A().threads[index];
    for (uint32_t i = 0; i < record.count; ++i) Release(record.objects[i]);
    record.count = 0;
}

// A terminated thread reached the layer: its record is freed and the thread
// never leaves. Called under the lock.
[[noreturn]] void ParkSelf(int32_t index) {
    PassTurn(index);
    FreeRecord(index);
    MaybeAdvanceClock();
    Broadcast();
    DeliverPendingReport();
    Unlock();
    ParkForever();
}

}  // namespace

namespace detail {

std::atomic<uint32_t> gTerminated[kMaxThreads];
__thread Binding tBinding __attribute__((tls_model("initial-exec"))) = {kNone, 0};

int32_t CurrentRecordIfAny() {
    int32_t index = tBinding.record;
    if (index == kNone) return kNone;
    const ThreadRecord& record = A().threads[index];
    if (!record.used || record.gen != tBinding.gen || record.pid != SelfPid()) return kNone;
    return index;
}

bool RecordTerminated(int32_t record) {
    return gTerminated[record].load(std::memory_order_acquire) == A().threads[record].gen + 1;
}

int32_t CurrentRecordSlowly() {
    int32_t index = CurrentRecordIfAny();
    if (index != kNone) {
        if (RecordTerminated(index)) ParkSelf(index);
        return index;
    }
    int32_t thread = AllocObject(Kind::Thread);
    if (thread == kNone) {
        std::fprintf(stderr, "host platform: kernel object table full\n");
        std::abort();
    }
    A().objects[thread].priority = 251;
    index = ClaimRecord(thread);
    if (index == kNone) {
        std::fprintf(stderr, "host platform: too many threads in the simulated system\n");
        std::abort();
    }
    Bind(index);
    if (SerialScheduling()) {
        ThreadRecord& record = A().threads[index];
        MarkGranted(record);
        TakeTurn(index);
        record.state = RunState::Running;
    }
    return index;
}

// A thread about to be created: under serial scheduling it waits for its
// turn at its start, as granted.
int32_t NewRecord(int32_t threadObject) {
    const int32_t index = ClaimRecord(threadObject);
    if (index != kNone && SerialScheduling()) MarkGranted(A().threads[index]);
    return index;
}

void BeginNewThread() {
    ArenaLock hold;
    const int32_t index = CurrentRecordIfAny();
    if (index == kNone || !SerialScheduling()) return;
    TakeTurn(index);
    if (RecordTerminated(index)) ParkSelf(index);
    A().threads[index].state = RunState::Running;
}

void BindCurrentThread(int32_t record) {
    ArenaLock hold;
    Bind(record);
}

void EndCurrentThread(DWORD exitCode) {
    int32_t index = CurrentRecordIfAny();
    tBinding.record = kNone;
    if (index == kNone) return;
    Arena& arena = A();
    AbandonMutexesOf(index);
    int32_t thread = arena.threads[index].threadObject;
    Object& object = arena.objects[thread];
    if (!object.ended) {
        object.ended = 1;
        object.exitCode = exitCode;
    }
    object.record = kNone;
    GrantWaiters(thread);
    Release(thread);
    PassTurn(index);
    FreeRecord(index);
    MaybeAdvanceClock();
    Broadcast();
}

void KeepOnlyForkingThread(int32_t parentPid) {
    Arena& arena = A();
    for (uint32_t i = 0; i < kMaxThreads; ++i) {
        ThreadRecord& record = arena.threads[i];
        if (!record.used || record.pid != parentPid) continue;
        if (static_cast<int32_t>(i) == tBinding.record && record.gen == tBinding.gen) {
            record.pid = SelfPid();
            record.state = RunState::Running;
            continue;
        }
        AbandonMutexesOf(static_cast<int32_t>(i));
        DropWaitReferences(static_cast<int32_t>(i));
        Object& thread = arena.objects[record.threadObject];
        if (!thread.ended) {
            thread.ended = 1;
            thread.exitCode = 0;
        }
        thread.record = kNone;
        FreeRecord(static_cast<int32_t>(i));
    }
}

void GrantWaitersSlowly(int32_t object) {
    Arena& arena = A();
    int32_t waiters[kMaxThreads];
    uint32_t found = 0;
    for (uint32_t i = 0; i < arena.recordBound; ++i) {
        const ThreadRecord& record = arena.threads[i];
        if (!record.used || record.state != RunState::Blocked) continue;
        if (std::find(record.objects, record.objects + record.count, object) !=
            record.objects + record.count)
            waiters[found++] = static_cast<int32_t>(i);
    }
    if (found == 0) {
        arena.objects[object].waited = 0;
        return;
    }
    std::sort(waiters, waiters + found, [&](int32_t a, int32_t b) {
        return arena.threads[a].waitSeq < arena.threads[b].waitSeq;
    });
    bool granted = false;
    for (uint32_t i = 0; i < found; ++i) {
        ThreadRecord& record = arena.threads[waiters[i]];
        DWORD result;
        if (TrySatisfy(waiters[i], record.objects, record.count, &result)) {
            MarkGranted(record);
            record.result = result;
            granted = true;
            WakeRecord(waiters[i]);
        }
    }
    if (granted) ++arena.progress;
}

void AbandonMutexesOf(int32_t record) {
    Arena& arena = A();
    // A thread that owns nothing (the common case at its end) needs no search.
    if (arena.threads[record].owned == 0) return;
    for (uint32_t i = 0; i < kMaxObjects; ++i) {
        Object& object = arena.objects[i];
        if (object.kind != Kind::Mutex || !OwnedBy(object, record)) continue;
        object.owner = kNone;
        object.recursion = 0;
        object.abandoned = 1;
        --arena.threads[record].owned;
        GrantWaiters(static_cast<int32_t>(i));
    }
}

void ParkRecord(int32_t index) {
    ThreadRecord& record = A().threads[index];
    gTerminated[index].store(record.gen + 1, std::memory_order_release);
    AbandonMutexesOf(index);
    DropWaitReferences(index);
    record.state = RunState::Parked;
    ++A().progress;
    Broadcast();
}

[[noreturn]] void ParkForever() {
    // The thread's record stays parked: it no longer counts for the clock
    // and never returns into driver code.
    for (;;) pause();
}

bool SerialScheduling() { return gSerial && VirtualClock() && !A().shared; }

void MarkGranted(ThreadRecord& record) {
    record.state = RunState::Granted;
    record.grantSeq = ++gGrants;
}

namespace {

bool TurnHolderGone() {
    if (gTurn == kNone) return true;
    const ThreadRecord& holder = A().threads[gTurn];
    return !holder.used || holder.gen != gTurnGen || holder.state == RunState::Parked;
}

// The counted thread of this process granted first, waiting for its turn.
int32_t FirstGranted() {
    const Arena& arena = A();
    int32_t first = kNone;
    for (uint32_t i = 0; i < arena.recordBound; ++i) {
        const ThreadRecord& record = arena.threads[i];
        if (!record.used || record.pid != gPid || record.excluded || record.state != RunState::Granted)
            continue;
        if (first == kNone || record.grantSeq < arena.threads[first].grantSeq) first = static_cast<int32_t>(i);
    }
    return first;
}

void GiveTurn(int32_t record) {
    gTurn = record;
    gTurnGen = record == kNone ? 0 : A().threads[record].gen;
    if (record != kNone) WakeRecord(record);
}

}  // namespace

void PassTurn(int32_t self) {
    if (!SerialScheduling()) return;
    const bool mine = gTurn == self && gTurnGen == A().threads[self].gen;
    if (!mine && !TurnHolderGone()) return;
    GiveTurn(FirstGranted());
}

void TakeTurn(int32_t self) {
    ThreadRecord& record = A().threads[self];
    while (SerialScheduling() && !record.excluded) {
        if (gTurn == self && gTurnGen == record.gen) return;
        if (TurnHolderGone()) {
            const int32_t first = FirstGranted();
            GiveTurn(first == kNone ? self : first);
            continue;
        }
        WaitChanged(self, 0);
        if (RecordTerminated(self)) ParkSelf(self);
    }
}

void ExpireDeadlines() {
    if (!VirtualClock()) return;
    Arena& arena = A();
    uint64_t now = __atomic_load_n(&arena.virtualNs, __ATOMIC_ACQUIRE);
    bool expired = false;
    for (uint32_t i = 0; i < arena.recordBound; ++i) {
        ThreadRecord& record = arena.threads[i];
        if (!record.used || record.state != RunState::Blocked || record.deadline > now) continue;
        MarkGranted(record);
        record.result = WAIT_TIMEOUT;
        expired = true;
        WakeRecord(static_cast<int32_t>(i));
    }
    if (expired) ++arena.progress;
}

void MaybeAdvanceClock() {
    NotifyQuietWaiters();
    if (!VirtualClock()) return;
    Arena& arena = A();
    bool blocked = false;
    uint64_t earliest = kNoDeadline;
    const int32_t self = SelfPid();
    for (uint32_t i = 0; i < arena.recordBound; ++i) {
        const ThreadRecord& record = arena.threads[i];
        if (!record.used || record.pid != self) continue;
        if (record.state == RunState::Blocked) {
            earliest = std::min(earliest, record.deadline);
            blocked = blocked || !record.excluded;
        } else if (!record.excluded &&
                   (record.state == RunState::Running || record.state == RunState::Granted)) {
            return;
        }
    }
    if (earliest != kNoDeadline && earliest > gAlarmNs && blocked && !gPendingReport) {
        // Every thread waits past the alarm: the clock stays, and the alarm,
        // given once, reports what each waits on.
        gAlarmNs = kNoDeadline;
        gPendingIsAlarm = true;
        gPendingReport = new std::string(BuildReport());
        return;
    }
    if (earliest != kNoDeadline) {
        AdvanceVirtualClockTo(earliest);
        ExpireDeadlines();
        return;
    }
    // One report per deadlock: nothing has moved since the last one.
    if (!blocked || gPendingReport || arena.progress == arena.reportedProgress) return;
    arena.reportedProgress = arena.progress;
    gPendingReport = new std::string(BuildReport());
}

void DeliverPendingReport() {
    if (!gPendingReport) return;
    std::string report = *gPendingReport;
    delete gPendingReport;
    gPendingReport = nullptr;
    const bool alarm = gPendingIsAlarm;
    gPendingIsAlarm = false;
    Unlock();
    {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard<std::mutex> hold(gHandlerLock);
            std::function<void(const std::string&)>* chosen = alarm ? gAlarmHandler : gHandler;
            if (chosen) handler = *chosen;
        }
        if (handler)
            handler(report);
        else if (!alarm)
            DefaultDeadlockHandler(report);
    }
    Lock();
}

DWORD WaitLocked(WaitKind kind, const int32_t* objects, const HANDLE* handles, uint32_t count,
                 DWORD milliseconds, uint64_t deadlineNs) {
    int32_t index = CurrentRecord();
    DWORD result;
    if (TrySatisfy(index, objects, count, &result)) return result;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    Arena& arena = A();
    ThreadRecord& record = arena.threads[index];
    record.waitKind = kind;
    record.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        record.objects[i] = objects[i];
        record.handles[i] = reinterpret_cast<uintptr_t>(handles[i]);
    }
    record.timeoutMs = milliseconds;
    bool virtualClock = VirtualClock();
    uint64_t wait = static_cast<uint64_t>(milliseconds) * 1000000u;
    uint64_t start = virtualClock ? __atomic_load_n(&arena.virtualNs, __ATOMIC_ACQUIRE)
                                  : MonotonicNs();
    record.deadline = deadlineNs != 0            ? deadlineNs
                      : milliseconds == INFINITE ? kNoDeadline
                                                 : start + wait;
    MarkWaited(record);
    record.state = RunState::Blocked;
    record.waitSeq = ++arena.waitSeq;
    PassTurn(index);
    MaybeAdvanceClock();
    for (;;) {
        if (RecordTerminated(index)) ParkSelf(index);
        if (record.state == RunState::Granted) break;
        if (gPendingReport) {
            // Running the handler, this thread counts as running; whatever the
            // handler signals is looked at again afterwards.
            record.state = RunState::Running;
            DeliverPendingReport();
            if (RecordTerminated(index)) ParkSelf(index);
            if (TrySatisfy(index, record.objects, record.count, &record.result)) {
                MarkGranted(record);
                break;
            }
            MarkWaited(record);
            record.state = RunState::Blocked;
            ExpireDeadlines();
            MaybeAdvanceClock();
            continue;
        }
        if (virtualClock) {
            WaitChanged(index, 0);
            continue;
        }
        uint64_t now = MonotonicNs();
        if (record.deadline != kNoDeadline && now >= record.deadline) {
            MarkGranted(record);
            record.result = WAIT_TIMEOUT;
            break;
        }
        // A mutex owned in another process may be abandoned by that process's
        // death, which nobody announces: look again now and then.
        bool foreign = WaitsOnForeignMutex(record);
        uint64_t until = record.deadline == kNoDeadline ? 0 : record.deadline;
        if (foreign) until = std::min(until ? until : UINT64_MAX, now + 20000000u);
        WaitChanged(index, until);
        if (foreign) ReapDeadProcesses();
    }
    TakeTurn(index);
    record.state = RunState::Running;
    record.count = 0;
    return record.result;
}

void EnterHostCall() {
    int32_t index = tBinding.record;
    if (index != kNone) {
        // Fast path without the lock: only TerminateThread sets the flag.
        if (gTerminated[index].load(std::memory_order_acquire) == tBinding.gen + 1)
            ParkForever();
        return;
    }
    Lock();
    CurrentRecord();
    Unlock();
}

}  // namespace detail

void SetDeadlockHandler(std::function<void(const std::string& report)> handler) {
    std::lock_guard<std::mutex> hold(gHandlerLock);
    delete gHandler;
    gHandler = handler ? new std::function<void(const std::string&)>(std::move(handler)) : nullptr;
}

void SetClockAlarmHandler(std::function<void(const std::string& report)> handler) {
    std::lock_guard<std::mutex> hold(gHandlerLock);
    delete gAlarmHandler;
    gAlarmHandler = handler ? new std::function<void(const std::string&)>(std::move(handler)) : nullptr;
}

void SetClockAlarm(uint64_t microseconds) {
    ArenaLock hold;
    gAlarmNs = microseconds >= kNoDeadline / 1000u ? kNoDeadline : microseconds * 1000u;
}

void SetThreadName(const std::string& name) {
    ArenaLock hold;
    ThreadRecord& record = A().threads[CurrentRecord()];
    std::snprintf(record.name, sizeof(record.name), "%s", name.c_str());
}

void SetSerialScheduling(bool on) {
    ArenaLock hold;
    const int32_t self = CurrentRecord();
    gSerial = on;
    if (on && VirtualClock() && !A().shared && gTurn == kNone) {
        gTurn = self;
        gTurnGen = A().threads[self].gen;
    }
    if (!on) {
        gTurn = kNone;
        Broadcast();
    }
}

void ExcludeThreadFromClock() {
    ArenaLock hold;
    const int32_t self = CurrentRecord();
    PassTurn(self);
    A().threads[self].excluded = 1;
    MaybeAdvanceClock();
    DeliverPendingReport();
}

}  // namespace host

using namespace host::detail;

extern "C" DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                        DWORD milliseconds) {
    if (!handles || count == 0 || count > MAXIMUM_WAIT_OBJECTS || waitAll) {
        SetError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    ArenaLock hold;
    const int32_t record = CurrentRecord();
    int32_t objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = Resolve(handles[i]);
        Kind kind = objects[i] == kNone ? Kind::Free : LockedArena().objects[objects[i]].kind;
        if (kind != Kind::Event && kind != Kind::Mutex && kind != Kind::Thread) {
            SetError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    // What can be taken at once is taken without holding references for a wait.
    DWORD result;
    if (host::TrySatisfy(record, objects, count, &result)) return result;
    for (DWORD i = 0; i < count; ++i) AddRef(objects[i]);
    result = WaitLocked(WaitKind::Objects, objects, handles, count, milliseconds);
    for (DWORD i = 0; i < count; ++i) Release(objects[i]);
    return result;
}

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

namespace host {

void SleepUntil(uint64_t microseconds) {
    detail::ArenaLock hold;
    const uint64_t target = microseconds * 1000u;
    const uint64_t now = detail::NowNs();
    if (target <= now) return;
    const uint64_t deadline = detail::VirtualClock() ? target : detail::MonotonicNs() + (target - now);
    const uint64_t ms = (target - now + 999999u) / 1000000u;  // for deadlock reports
    detail::WaitLocked(detail::WaitKind::Sleep, nullptr, nullptr, 0,
                       static_cast<DWORD>(std::min<uint64_t>(ms, INFINITE - 1)), deadline);
}

}  // namespace host

extern "C" void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        EnterHostCall();
        sched_yield();
        return;
    }
    ArenaLock hold;
    WaitLocked(WaitKind::Sleep, nullptr, nullptr, 0, milliseconds);
}
