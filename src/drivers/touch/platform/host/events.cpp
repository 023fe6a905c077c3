// Events: auto- and manual-reset, named (system-wide) or unnamed.
#include "sync_internal.h"

namespace host::detail {
namespace {

bool EventReady(const Object& event, int32_t) { return event.signalled != 0; }

DWORD EventAcquire(Object& event, int32_t) {
    if (!event.manualReset) event.signalled = 0;
    return WAIT_OBJECT_0;
}

}  // namespace

const KindOps kEventOps = {EventReady, EventAcquire, nullptr};

}  // namespace host::detail

using namespace host::detail;

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                               LPCWSTR name) {
    if (host::detail::ShouldFail(host::Service::CreateEventW)) {
        SetError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    if (DWORD error = CheckName(name)) {
        SetError(error);
        return nullptr;
    }
    ArenaLock hold;
    CurrentRecord();
    bool existed = false;
    DWORD error = 0;
    int32_t object = CreateOrOpen(Kind::Event, name, &existed, &error);
    if (object == kNone) {
        SetError(error);
        return nullptr;
    }
    if (!existed) {
        A().objects[object].manualReset = manualReset ? 1 : 0;
        A().objects[object].signalled = initialState ? 1 : 0;
    }
    HANDLE handle = NewHandle(object);
    if (!handle) {
        Release(object);
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

extern "C" HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    if (!name || !*name || CheckName(name)) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ArenaLock hold;
    CurrentRecord();
    int32_t object = FindName(name);
    if (object == kNone) {
        SetError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (A().objects[object].kind != Kind::Event) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    AddRef(object);
    HANDLE handle = NewHandle(object);
    if (!handle) {
        Release(object);
        SetError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

extern "C" BOOL EventModify(HANDLE event, DWORD function) {
    ArenaLock hold;
    CurrentRecord();
    int32_t object = Resolve(event);
    if (object == kNone || A().objects[object].kind != Kind::Event) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Object& state = A().objects[object];
    switch (function) {
    case EVENT_SET:
        state.signalled = 1;
        GrantWaiters(object);
        return TRUE;
    case EVENT_RESET:
        state.signalled = 0;
        return TRUE;
    case EVENT_PULSE:
        // Releases the threads waiting now (one for auto-reset), then resets.
        state.signalled = 1;
        GrantWaiters(object);
        state.signalled = 0;
        return TRUE;
    default:
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}
