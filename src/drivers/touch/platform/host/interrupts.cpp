// Interrupts: logical interrupts (SysIntr) stand for IRQ lines (recorded by
// the board with MapSysIntr). InterruptInitialize binds one to an event. A
// raised line whose SysIntr is bound and unmasked sets the event once and
// masks the SysIntr until InterruptDone; lines are level-triggered, so a line
// still raised at InterruptDone (or at binding) fires again. SetInterruptEvent
// sets a bound SysIntr's event as an interrupt would, but leaves its mask as
// it is. The tables are this process's and are guarded by the arena lock.
#include <map>

#include "sync_internal.h"

namespace host {
namespace {

using namespace detail;

struct SysIntrState {
    bool mapped = false;
    DWORD irq = 0;
    bool bound = false;
    bool masked = true;
    int32_t event = kNone;
};

std::map<DWORD, SysIntrState>& SysIntrs() {
    static auto* table = new std::map<DWORD, SysIntrState>();
    return *table;
}

std::map<DWORD, bool>& Lines() {
    static auto* lines = new std::map<DWORD, bool>();
    return *lines;
}

bool LineRaised(DWORD irq) {
    auto line = Lines().find(irq);
    return line != Lines().end() && line->second;
}

// Delivers the interrupt when the line is up and the SysIntr may take it.
void FireIfPending(SysIntrState& state) {
    if (!state.mapped || !state.bound || state.masked || !LineRaised(state.irq)) return;
    state.masked = true;
    A().objects[state.event].signalled = 1;
    GrantWaiters(state.event);
}

}  // namespace

void MapSysIntr(DWORD sysIntr, DWORD irq) {
    ArenaLock hold;
    CurrentRecord();
    SysIntrState& state = SysIntrs()[sysIntr];
    state.mapped = true;
    state.irq = irq;
    FireIfPending(state);
}

void RaiseIrq(DWORD irq) {
    ArenaLock hold;
    CurrentRecord();
    Lines()[irq] = true;
    for (auto& entry : SysIntrs())
        if (entry.second.irq == irq) FireIfPending(entry.second);
}

void LowerIrq(DWORD irq) {
    ArenaLock hold;
    CurrentRecord();
    Lines()[irq] = false;
}

bool IsSysIntrBound(DWORD sysIntr) {
    ArenaLock hold;
    auto found = SysIntrs().find(sysIntr);
    return found != SysIntrs().end() && found->second.bound;
}

bool IsSysIntrMasked(DWORD sysIntr) {
    ArenaLock hold;
    auto found = SysIntrs().find(sysIntr);
    return found == SysIntrs().end() || found->second.masked;
}

size_t BoundSysIntrCount() {
    ArenaLock hold;
    size_t bound = 0;
    for (const auto& sysIntr : SysIntrs()) bound += sysIntr.second.bound;
    return bound;
}

}  // namespace host

using namespace host::detail;

extern "C" BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID, DWORD) {
    if (host::detail::ShouldFail(host::Service::InterruptInitialize)) {
        SetError(ERROR_OUTOFMEMORY);
        return FALSE;
    }
    if (sysIntr == SYSINTR_UNDEFINED) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ArenaLock hold;
    CurrentRecord();
    int32_t object = ResolveAs(event, Kind::Event);
    if (object == kNone) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    host::SysIntrState& state = host::SysIntrs()[sysIntr];
    if (state.bound) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    AddRef(object);  // the binding keeps the event alive
    state.bound = true;
    state.masked = false;
    state.event = object;
    host::FireIfPending(state);
    return TRUE;
}

extern "C" void InterruptDone(DWORD sysIntr) {
    ArenaLock hold;
    CurrentRecord();
    auto found = host::SysIntrs().find(sysIntr);
    if (found == host::SysIntrs().end() || !found->second.bound) return;
    found->second.masked = false;
    host::FireIfPending(found->second);
}

extern "C" void InterruptDisable(DWORD sysIntr) {
    ArenaLock hold;
    CurrentRecord();
    auto found = host::SysIntrs().find(sysIntr);
    if (found == host::SysIntrs().end() || !found->second.bound) return;
    found->second.bound = false;
    found->second.masked = true;
    Release(found->second.event);
    found->second.event = kNone;
}

extern "C" BOOL SetInterruptEvent(DWORD sysIntr) {
    ArenaLock hold;
    CurrentRecord();
    auto found = host::SysIntrs().find(sysIntr);
    if (found == host::SysIntrs().end() || !found->second.bound) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    A().objects[found->second.event].signalled = 1;
    GrantWaiters(found->second.event);
    return TRUE;
}
