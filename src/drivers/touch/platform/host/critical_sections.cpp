// Critical sections: re-entrant locks of one process, built on the scheduler
// so that a thread blocked entering one counts as blocked for the virtual
// clock and shows in deadlock reports. CRITICAL_SECTION::Impl holds the index
// of its object + 1, Reserved[0] the object's generation.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sync_internal.h"

namespace host::detail {
namespace {

DWORD SectionAcquire(Object& section, int32_t record) {
    TakeOwnership(section, record);
    return WAIT_OBJECT_0;
}

// The object of an initialised section, or kNone.
int32_t SectionOf(const CRITICAL_SECTION* section) {
    if (!section || !section->Impl) return kNone;
    uintptr_t index = reinterpret_cast<uintptr_t>(section->Impl) - 1;
    if (index >= kMaxObjects) return kNone;
    const Object& object = A().objects[index];
    if (object.kind != Kind::CriticalSection || object.gen != section->Reserved[0]) return kNone;
    return static_cast<int32_t>(index);
}

[[noreturn]] void Misuse(const char* call, const CRITICAL_SECTION* section) {
    std::fprintf(stderr, "host platform: %s on a critical section that is not initialised (%p)\n",
                 call, static_cast<const void*>(section));
    std::abort();
}

}  // namespace

const KindOps kCriticalSectionOps = {OwnerReady, SectionAcquire, nullptr};

}  // namespace host::detail

using namespace host::detail;

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    HOST_CALLER_SCOPE();
    if (!section) return;
    ArenaLock hold;
    CurrentRecord();
    int32_t object = AllocObject(Kind::CriticalSection);
    if (object == kNone) {
        std::fprintf(stderr, "host platform: kernel object table full\n");
        std::abort();
    }
    section->Impl = reinterpret_cast<void*>(static_cast<uintptr_t>(object) + 1);
    section->Reserved[0] = A().objects[object].gen;
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION section) {
    ArenaLock hold;
    CurrentRecord();
    int32_t object = SectionOf(section);
    if (object == kNone) Misuse("EnterCriticalSection", section);
    HANDLE tag = section;
    AddRef(object);
    WaitLocked(WaitKind::CriticalSection, &object, &tag, 1, INFINITE);
    Release(object);
}

// Takes the section when it is free or already the caller's; never waits.
extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    ArenaLock hold;
    const int32_t record = CurrentRecord();
    const int32_t object = SectionOf(section);
    if (object == kNone) Misuse("TryEnterCriticalSection", section);
    Object& state = A().objects[object];
    if (!OwnerReady(state, record)) return FALSE;
    TakeOwnership(state, record);
    return TRUE;
}

extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    ArenaLock hold;
    int32_t record = CurrentRecord();
    int32_t object = SectionOf(section);
    if (object == kNone) Misuse("LeaveCriticalSection", section);
    if (!OwnedBy(A().objects[object], record)) {
        // Leaving a section the thread does not hold: refused, nothing changes.
        std::fprintf(stderr, "host platform: LeaveCriticalSection by a thread that does not own %p\n",
                     static_cast<void*>(section));
        return;
    }
    DropOwnership(object);
}

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    if (!section || !section->Impl) return;  // deleting twice is harmless
    ArenaLock hold;
    CurrentRecord();
    int32_t object = SectionOf(section);
    section->Impl = nullptr;
    if (object != kNone) Release(object);
}
