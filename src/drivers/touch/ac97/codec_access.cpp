// codec_access.cpp - the guarded codec accesses: one register access under
// the system-wide link mutex "ACLINK_CONTROL".
#include "ac97/ac97_link_internal.h"

#include "ac97/ac97_regs.h"

namespace {

const DWORD CODEC_MUTEX_TIMEOUT_MS = 3000u;

// Gives back the controller's claim bit by read-modify-write.
void CodecGiveBackClaim(void)
{
    volatile ULONG* car = Ac97RegisterAt(g_ac97Resources.ac97Registers, AC97_CAR);
    WRITE_REGISTER_ULONG(car, READ_REGISTER_ULONG(car) & ~AC97_CAR_ACCESS_IN_PROGRESS);
}

}  // namespace

// Takes "ACLINK_CONTROL", waiting at most 3000 ms. A mutex abandoned by an
// owner that ended inside its access is taken over: the wait has made this
// thread its owner, and that owner's access was one self-contained register
// access. Only the claim bit it may have left set is given back first.
BOOL AcquireCodecMutex(void)
{
    if (g_ac97Resources.codecMutex == NULL) {
        return FALSE;
    }
    const DWORD wait = WaitForSingleObject(g_ac97Resources.codecMutex, CODEC_MUTEX_TIMEOUT_MS);
    if (wait == WAIT_ABANDONED) {
        if (g_ac97Resources.ac97Registers != NULL) {
            CodecGiveBackClaim();
        }
        return TRUE;
    }
    return wait == WAIT_OBJECT_0;
}

// Gives back the claim bit (whether or not the access obtained it), then
// the mutex.
void ReleaseCodecMutex(void)
{
    if (g_ac97Resources.ac97Registers != NULL) {
        CodecGiveBackClaim();
    }
    ReleaseMutex(g_ac97Resources.codecMutex);
}

namespace {

enum CodecDirection { CodecDirectionRead, CodecDirectionWrite };

// One access of the primary codec under the link mutex: a read into *value,
// or a write of *value. The claim bit and the mutex are given back whatever
// the access's outcome.
BOOL CodecGuardedAccess(CodecDirection direction, DWORD reg, WORD* value)
{
    if (!AcquireCodecMutex()) {
        return FALSE;
    }
    const Ac97Result result =
        direction == CodecDirectionRead
            ? CodecReadRaw(reg, value, g_ac97Resources.ac97Registers,
                           g_ac97Resources.timerRegisters, CODEC_STATUS_POLLS, FALSE)
            : CodecWriteRaw(reg, *value, g_ac97Resources.ac97Registers,
                            g_ac97Resources.timerRegisters, CODEC_STATUS_POLLS, FALSE);
    ReleaseCodecMutex();
    return result == Ac97Ok;
}

}  // namespace

// Reads one register of the primary codec under the link mutex.
BOOL CodecRead(DWORD reg, WORD* value)
{
    if (value == NULL) {
        return FALSE;
    }
    return CodecGuardedAccess(CodecDirectionRead, reg, value);
}

// Writes one register of the primary codec under the link mutex.
BOOL CodecWrite(DWORD reg, WORD value)
{
    return CodecGuardedAccess(CodecDirectionWrite, reg, &value);
}
