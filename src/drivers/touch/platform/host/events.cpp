// Events: auto- and manual-reset, named (system-wide) or unnamed.
#include <functional>
#include <mutex>
#include <string>

#include "sync_internal.h"

namespace host::detail {

const KindOps kEventOps = {EventReady, EventAcquire, nullptr};

}  // namespace host::detail

using namespace host::detail;

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                               LPCWSTR name) {
    HOST_CALLER_SCOPE();
    // An existing event is opened with its own reset mode and state.
    return CreateNamedObject(host::Service::CreateEventW, 0, Kind::Event, name,
                             [&](int32_t object, int32_t) {
                                 A().objects[object].manualReset = manualReset ? 1 : 0;
                                 A().objects[object].signalled = initialState ? 1 : 0;
                                 return true;
                             });
}

extern "C" HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    HOST_CALLER_SCOPE();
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

namespace {

std::mutex gListenerLock;
std::function<void(const std::wstring&, DWORD)> gNamedEventListener;

// The event change itself, under the arena lock; the event's name (empty when
// unnamed) is copied out for the listener when one is installed.
BOOL ModifyEventLocked(HANDLE event, DWORD function, bool wantName, std::wstring* name) {
    ArenaLock hold;
    CurrentRecord();
    int32_t object = ResolveAs(event, Kind::Event);
    if (object == kNone) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Object& state = A().objects[object];
    switch (function) {
    case EVENT_SET:
        state.signalled = 1;
        GrantWaiters(object);
        break;
    case EVENT_RESET:
        state.signalled = 0;
        break;
    case EVENT_PULSE:
        // Releases the threads waiting now (one for auto-reset), then resets.
        state.signalled = 1;
        GrantWaiters(object);
        state.signalled = 0;
        break;
    default:
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (wantName) {
        const wchar_t* text = ObjectName(object);
        if (text) *name = text;
    }
    return TRUE;
}

}  // namespace

namespace host {

void SetNamedEventListener(std::function<void(const std::wstring& name, DWORD function)> listener) {
    std::lock_guard<std::mutex> hold(gListenerLock);
    gNamedEventListener = std::move(listener);
}

}  // namespace host

extern "C" BOOL EventModify(HANDLE event, DWORD function) {
    std::function<void(const std::wstring&, DWORD)> listener;
    {
        std::lock_guard<std::mutex> hold(gListenerLock);
        listener = gNamedEventListener;
    }
    std::wstring name;
    const BOOL result = ModifyEventLocked(event, function, static_cast<bool>(listener), &name);
    // Outside the arena lock: the listener may call into the layer.
    if (result && listener && !name.empty()) listener(name, function);
    return result;
}
