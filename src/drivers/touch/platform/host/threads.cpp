// Threads: CreateThread runs the routine on a detached POSIX thread through a
// trampoline. ExitThread returns to the trampoline with longjmp, so no C++
// unwinding runs through driver frames (they hold only plain data).
// TerminateThread cannot kill a POSIX thread safely: the thread is parked at
// its next host call (or at once when it waits in one) and never runs driver
// code again; its handle is signalled with the given code at once.
#include <pthread.h>
#include <setjmp.h>

#include <cstdint>

#include "sync_internal.h"

namespace host::detail {
namespace {

// Runs each created thread through Trampoline, which binds it to its scheduler record, calls the
// routine and reports the exit code. A thread object carries the lasting state (priority, exit
// code, kernel mode), while the record belongs to the running thread. CreateThread therefore takes
// two references, one for the handle and one for the running thread, so the exit code can outlive
// the thread. Changes to either are made under the arena lock, which must be free when a thread
// starts or jumps out.
constexpr int kDefaultPriority = 251;
// Lies outside the valid range of 0 to 255, so it cannot be mistaken for a priority.
constexpr int kPriorityErrorReturn = 0x7FFFFFFF;

// Allocated by CreateThread and deleted by Trampoline, or by CreateThread itself when
// pthread_create fails.
struct StartBlock {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    int32_t record;
};

// Non-null only while a routine runs under Trampoline; it points into that frame, so it is cleared
// before the frame ends.
thread_local jmp_buf* tExitJump = nullptr;
thread_local DWORD tExitCode = 0;

void FinishCurrentThread(DWORD exitCode) {
    Lock();
    EndCurrentThread(exitCode);
    DeliverPendingReport();
    Unlock();
}

void* Trampoline(void* argument) {
    StartBlock start = *static_cast<StartBlock*>(argument);
    delete static_cast<StartBlock*>(argument);
    BindCurrentThread(start.record);
    EnterHostCall();  // parks at once when terminated before it ran
    BeginNewThread();
    jmp_buf exitJump;
    volatile DWORD exitCode = 0;
    tExitJump = &exitJump;
    // setjmp returns 0 at first and the routine runs; ExitThread's longjmp comes back here with 1,
    // having left its code in tExitCode.
    if (setjmp(exitJump) == 0)
        exitCode = start.routine(start.parameter);
    else
        exitCode = tExitCode;
    tExitJump = nullptr;
    FinishCurrentThread(exitCode);
    return nullptr;
}

// Gives back the scheduler record of a thread that never started.
void DiscardRecord(int32_t record) {
    A().threads[record].used = 0;
    A().threads[record].state = RunState::Free;
    ++A().threads[record].gen;
}

// An ended thread stays signalled: ThreadAcquire changes nothing, so any number of waits on it
// succeed.
bool ThreadReady(const Object& thread, int32_t) { return thread.ended != 0; }

DWORD ThreadAcquire(Object&, int32_t) { return WAIT_OBJECT_0; }

}  // namespace

const KindOps kThreadOps = {ThreadReady, ThreadAcquire, nullptr};

}  // namespace host::detail

namespace host {

bool KernelMode(HANDLE thread) {
    using namespace detail;
    ArenaLock hold;
    CurrentRecord();
    int32_t object = ResolveAs(thread, Kind::Thread);
    return object != kNone && A().objects[object].kernelMode != 0;
}

HANDLE DuplicateThreadHandle(HANDLE thread) {
    using namespace detail;
    ArenaLock hold;
    CurrentRecord();
    int32_t object = ResolveAs(thread, Kind::Thread);
    if (object == kNone) return nullptr;
    // The new handle needs its own reference, which is given back if no handle can be made.
    AddRef(object);
    HANDLE handle = NewHandle(object);
    if (!handle) Release(object);
    return handle;
}

}  // namespace host

using namespace host::detail;

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD stackSize,
                               LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                               DWORD creationFlags, LPDWORD threadId) {
    HOST_CALLER_SCOPE();
    if (host::detail::ShouldFail(host::Service::CreateThread)) {
        SetError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    // Suspended creation is not offered by this layer.
    if (!startAddress || creationFlags != 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = nullptr;
    StartBlock* start = nullptr;
    DWORD id = 0;
    int32_t object = kNone;
    {
        ArenaLock hold;
        CurrentRecord();
        object = AllocObject(Kind::Thread);
        if (object == kNone) {
            SetError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        A().objects[object].priority = kDefaultPriority;
        int32_t record = NewRecord(object);
        handle = record == kNone ? nullptr : NewHandle(object);
        if (!handle) {
            if (record != kNone) DiscardRecord(record);
            Release(object);
            SetError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        AddRef(object);  // held by the running thread
        // Copied under the lock, because once started the thread may end and its record be reused
        // before the id is stored for the caller.
        id = A().threads[record].threadId;
        start = new StartBlock{startAddress, parameter, record};
    }
    // The lock is released by now: the new thread needs it to finish, and pthread_create can take
    // a while.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    size_t defaultStack = 0;
    pthread_attr_getstacksize(&attributes, &defaultStack);
    // The size can raise the stack but not lower it: with a default of 8 MiB, a request for 64 KiB
    // is ignored.
    if (stackSize > defaultStack) pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, Trampoline, start);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        ArenaLock hold;
        // Read before the block is deleted. The thread never ran, so its record and its reference
        // are given back here, and closing the handle deals with the other one.
        int32_t record = start->record;
        delete start;
        DiscardRecord(record);
        A().objects[object].record = kNone;
        Release(object);
        CloseHandleLocked(handle);
        MaybeAdvanceClock();
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = id;
    return handle;
}

extern "C" BOOL CeSetThreadPriority(HANDLE thread, int priority) {
    ArenaLock hold;
    CurrentRecord();
    int32_t object = ResolveAs(thread, Kind::Thread);
    if (object == kNone) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (priority < 0 || priority > 255) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    A().objects[object].priority = priority;
    return TRUE;
}

extern "C" int CeGetThreadPriority(HANDLE thread) {
    ArenaLock hold;
    CurrentRecord();
    int32_t object = ResolveAs(thread, Kind::Thread);
    if (object == kNone) {
        SetError(ERROR_INVALID_HANDLE);
        return kPriorityErrorReturn;
    }
    return A().objects[object].priority;
}

extern "C" void ExitThread(DWORD exitCode) {
    // A thread that has been terminated parks here, before it can jump out and report a second
    // exit code.
    EnterHostCall();
    if (tExitJump) {
        tExitCode = exitCode;
        longjmp(*tExitJump, 1);
    }
    // A thread the layer did not create: ends through the C library.
    FinishCurrentThread(exitCode);
    pthread_exit(nullptr);
}

extern "C" BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
    Lock();
    int32_t self = CurrentRecord();
    int32_t object = ResolveAs(thread, Kind::Thread);
    if (object == kNone) {
        Unlock();
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Object& state = A().objects[object];
    if (state.ended) {  // already over: its exit code stays
        Unlock();
        return TRUE;
    }
    int32_t record = state.record;
    // Ending oneself cannot go through parking a record from outside. The lock is dropped first
    // because ExitThread leads to FinishCurrentThread, which takes it again and would deadlock.
    if (record == self) {
        Unlock();
        if (tExitJump) ExitThread(exitCode);
        Lock();
        EndCurrentThread(exitCode);
        Unlock();
        ParkForever();
    }
    // Set before GrantWaiters, since ThreadReady looks at this flag to decide whether a wait on
    // the thread is satisfied.
    state.ended = 1;
    state.exitCode = exitCode;
    state.record = kNone;
    if (record != kNone) ParkRecord(record);
    GrantWaiters(object);
    Release(object);  // the running thread's reference
    MaybeAdvanceClock();
    DeliverPendingReport();
    Unlock();
    return TRUE;
}

extern "C" BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    ArenaLock hold;
    CurrentRecord();
    int32_t object = ResolveAs(thread, Kind::Thread);
    if (object == kNone) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!exitCode) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A running thread yields STILL_ACTIVE, which is 259, so a thread that ended with code 259
    // looks the same to the caller.
    const Object& state = A().objects[object];
    *exitCode = state.ended ? state.exitCode : STILL_ACTIVE;
    return TRUE;
}

extern "C" HANDLE GetCurrentThread(void) {
    EnterHostCall();
    return PseudoCurrentThread();
}

extern "C" DWORD GetCurrentThreadId(void) {
    ArenaLock hold;
    return A().threads[CurrentRecord()].threadId;
}

extern "C" BOOL SetKMode(BOOL kernelMode) {
    ArenaLock hold;
    // The flag sits on the thread object and not on the record, so KernelMode can read it through
    // a handle. The old value is returned so the caller can restore it.
    Object& thread = A().objects[A().threads[CurrentRecord()].threadObject];
    BOOL previous = thread.kernelMode ? TRUE : FALSE;
    thread.kernelMode = kernelMode ? 1 : 0;
    return previous;
}
