// Handles: this process's table from handle values to kernel objects of the
// system, and CloseHandle. A handle holds one reference to its object, so an
// object lives while any handle, wait, view or interrupt binding uses it.
// The table is guarded by the arena lock.
#include <cstdint>

#include "sync_internal.h"

namespace host::detail {
namespace {

uint32_t gNextHandle = 0;
size_t gOpenHandles = 0;

}  // namespace

HandleEntry gHandles[kMaxObjects];

HANDLE NewHandle(int32_t object) {
    // Slots are handed out round-robin so a stale handle rarely names a new object.
    for (uint32_t step = 0; step < kMaxObjects; ++step) {
        uint32_t slot = (gNextHandle + step) % kMaxObjects;
        if (gHandles[slot].used) continue;
        gHandles[slot].used = 1;
        gHandles[slot].object = object;
        gHandles[slot].module = CallerModule();
        gNextHandle = slot + 1;
        ++gOpenHandles;
        return reinterpret_cast<HANDLE>(kHandleBase + slot * kHandleStep);
    }
    return nullptr;
}

int32_t ResolveCurrentThread() { return A().threads[CurrentRecord()].threadObject; }

bool CloseHandleLocked(HANDLE handle) {
    if (handle == PseudoCurrentThread()) return true;
    int32_t slot = SlotOf(handle);
    if (slot < 0) return false;
    gHandles[slot].used = 0;
    --gOpenHandles;
    Release(gHandles[slot].object);
    return true;
}

size_t HandleCountLocked() { return gOpenHandles; }

void CountHeldHandles(uint16_t module, HeldResources* held) {
    ArenaLock hold;
    for (const HandleEntry& handle : gHandles) {
        if (!handle.used || handle.module != module) continue;
        switch (A().objects[handle.object].kind) {
        case Kind::Event: ++held->events; break;
        case Kind::Mutex: ++held->mutexes; break;
        case Kind::Mapping: ++held->fileMappings; break;
        case Kind::Thread: ++held->threadHandles; break;
        default: break;
        }
    }
    for (const Object& object : A().objects) {
        if (object.module != module || object.localPid != gPid) continue;
        if (object.kind == Kind::Thread && !object.ended) ++held->liveThreads;
        if (object.kind == Kind::CriticalSection) ++held->criticalSections;
    }
}

size_t OpenKernelHandles() {
    ArenaLock hold;
    return gOpenHandles;
}

}  // namespace host::detail

using namespace host::detail;

extern "C" BOOL CloseHandle(HANDLE handle) {
    ArenaLock hold;
    CurrentRecord();
    if (!CloseHandleLocked(handle)) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
