// Handles: this process's table from handle values to kernel objects of the
// system, and CloseHandle. A handle holds one reference to its object, so an
// object lives while any handle, wait, view or interrupt binding uses it.
// The table is guarded by the arena lock.
#include <cstdint>

#include "sync_internal.h"

namespace host::detail {
namespace {

constexpr uintptr_t kHandleBase = 0x10000;
constexpr uintptr_t kHandleStep = 4;

struct HandleEntry {
    int32_t object;
    uint32_t used;
};

HandleEntry gHandles[kMaxObjects];
uint32_t gNextHandle = 0;
size_t gOpenHandles = 0;

// Slot of a handle value, or -1.
int32_t SlotOf(HANDLE handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value < kHandleBase || (value - kHandleBase) % kHandleStep != 0) return -1;
    uintptr_t slot = (value - kHandleBase) / kHandleStep;
    if (slot >= kMaxObjects || !gHandles[slot].used) return -1;
    return static_cast<int32_t>(slot);
}

}  // namespace

HANDLE NewHandle(int32_t object) {
    // Slots are handed out round-robin so a stale handle rarely names a new object.
    for (uint32_t step = 0; step < kMaxObjects; ++step) {
        uint32_t slot = (gNextHandle + step) % kMaxObjects;
        if (gHandles[slot].used) continue;
        gHandles[slot].used = 1;
        gHandles[slot].object = object;
        gNextHandle = slot + 1;
        ++gOpenHandles;
        return reinterpret_cast<HANDLE>(kHandleBase + slot * kHandleStep);
    }
    return nullptr;
}

HANDLE PseudoCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(-2)); }

int32_t Resolve(HANDLE handle) {
    if (handle == PseudoCurrentThread()) return A().threads[CurrentRecord()].threadObject;
    int32_t slot = SlotOf(handle);
    return slot < 0 ? kNone : gHandles[slot].object;
}

int32_t ResolveAs(HANDLE handle, Kind kind) {
    int32_t object = Resolve(handle);
    return object == kNone || A().objects[object].kind != kind ? kNone : object;
}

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
