// Mutexes: owned by a thread, recursive, named (system-wide) or unnamed. A
// mutex whose owner ends (returns, ExitThread, TerminateThread, or its process
// dies) becomes abandoned: the next thread to take it gets WAIT_ABANDONED.
#include "sync_internal.h"

namespace host::detail {

const KindOps kMutexOps = {OwnerReady, MutexAcquire, nullptr};

}  // namespace host::detail

using namespace host::detail;

extern "C" HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    HOST_CALLER_SCOPE();
    // An existing mutex is opened without taking it.
    return CreateNamedObject(host::Service::CreateMutexW, 0, Kind::Mutex, name,
                             [&](int32_t object, int32_t record) {
                                 if (initialOwner) MutexAcquire(A().objects[object], record);
                                 return true;
                             });
}

extern "C" BOOL ReleaseMutex(HANDLE mutex) {
    ArenaLock hold;
    int32_t record = CurrentRecord();
    int32_t object = ResolveAs(mutex, Kind::Mutex);
    if (object == kNone) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!OwnedBy(LockedArena().objects[object], record)) {
        SetError(ERROR_NOT_OWNER);
        return FALSE;
    }
    DropOwnership(object);
    return TRUE;
}
