// ac97_resources.cpp - what a process holds of the AC97 link: three register
// mappings, the link mutex and the shared user counter.
#include "ac97/ac97_link_internal.h"

#include "ac97/ac97_regs.h"
#include "ac97/intc_regs.h"
#include "ac97/ostimer_regs.h"
#include "ac97/soc_services.h"

namespace {

const DWORD AC97_BLOCK_MAP_BYTES = 1024u;
const DWORD AC97_USER_COUNT_BYTES = sizeof(LONG);

// Maps a register block, uncached; NULL on failure.
volatile ULONG* Ac97MapBlock(DWORD physicalBase)
{
    PHYSICAL_ADDRESS address;
    address.LowPart = physicalBase;
    address.HighPart = 0;
    return static_cast<volatile ULONG*>(MmMapIoSpace(address, AC97_BLOCK_MAP_BYTES, FALSE));
}

// Releases a block mapping when held and empties it.
void Ac97UnmapBlock(volatile ULONG*& block)
{
    if (block != NULL) {
        VirtualFree(const_cast<ULONG*>(block), 0, MEM_RELEASE);
        block = NULL;
    }
}

// Creates or opens "AC97_DEVS" and maps its counter. A counter that is new
// (no other user of the link exists yet) starts at 0; an existing one keeps
// the count of the other users.
void Ac97OpenUserCount(Ac97Resources& r)
{
    BOOL existed = FALSE;
    if (r.userCountMapping == NULL) {
        r.userCountMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                                AC97_USER_COUNT_BYTES, L"AC97_DEVS");
        existed = GetLastError() == ERROR_ALREADY_EXISTS;
    }
    if (r.userCountMapping == NULL) {
        return;
    }
    r.userCount = static_cast<LONG*>(
        MapViewOfFile(r.userCountMapping, FILE_MAP_ALL_ACCESS, 0, 0, AC97_USER_COUNT_BYTES));
    if (r.userCount != NULL && !existed) {
        InterlockedExchange(r.userCount, 0);
    }
}

// TRUE when every resource is held.
BOOL Ac97ResourcesComplete(const Ac97Resources& r)
{
    return r.intcRegisters != NULL && r.ac97Registers != NULL && r.timerRegisters != NULL &&
           r.codecMutex != NULL && r.userCountMapping != NULL && r.userCount != NULL;
}

}  // namespace

// Obtains whatever of the link's resources is not yet held, so a second call
// obtains nothing twice. On any failure everything is released again.
BOOL OpenAc97Resources(void)
{
    Ac97Resources& r = g_ac97Resources;
    if (r.intcRegisters == NULL) {
        r.intcRegisters = Ac97MapBlock(INTC_PHYSICAL_BASE);
    }
    if (r.ac97Registers == NULL) {
        r.ac97Registers = Ac97MapBlock(AC97_PHYSICAL_BASE);
    }
    ClockInit();
    GpioInit();
    if (r.timerRegisters == NULL) {
        r.timerRegisters = Ac97MapBlock(OST_PHYSICAL_BASE);
    }
    if (r.codecMutex == NULL) {
        r.codecMutex = CreateMutexW(NULL, FALSE, L"ACLINK_CONTROL");
    }
    if (r.userCount == NULL) {
        Ac97OpenUserCount(r);
    }
    if (Ac97ResourcesComplete(r)) {
        return TRUE;
    }
    CloseAc97Resources();
    return FALSE;
}

// Releases every held resource and empties it. The registration and the
// shared counter are left alone.
BOOL CloseAc97Resources(void)
{
    Ac97Resources& r = g_ac97Resources;
    Ac97UnmapBlock(r.ac97Registers);
    Ac97UnmapBlock(r.intcRegisters);
    ClockRelease();
    GpioRelease();
    Ac97UnmapBlock(r.timerRegisters);
    if (r.codecMutex != NULL) {
        CloseHandle(r.codecMutex);
        r.codecMutex = NULL;
    }
    if (r.userCount != NULL) {
        UnmapViewOfFile(r.userCount);
        r.userCount = NULL;
    }
    if (r.userCountMapping != NULL) {
        CloseHandle(r.userCountMapping);
        r.userCountMapping = NULL;
    }
    return TRUE;
}
