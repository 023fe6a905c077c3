/*
 * ac97_link_internal.h - the AC97 link area's own state and its unguarded
 * operations, shared by the area's files (and its register-level tests).
 */
#ifndef TOUCH_AC97_AC97_LINK_INTERNAL_H
#define TOUCH_AC97_AC97_LINK_INTERNAL_H

#include "ac97/ac97_link.h"

/* Results of the unguarded operations. */
enum Ac97Result {
    Ac97Ok = 0,
    Ac97AccessFailed = 1,    /* command / status done not seen in time, or read error */
    Ac97CodecNotReady = 2,   /* codec ready not seen after cold reset */
    Ac97LinkOffTimeout = 3,  /* link shut-off not acknowledged */
    Ac97LinkBusy = 5         /* the controller's claim bit was not obtained */
};

/* Poll budget (1 us polls) of the guarded accesses' status waits. */
const DWORD CODEC_STATUS_POLLS = 5000u;

/* What the link start, stop and cold reset work on; filled by OpenAc97Link. */
struct Ac97Link {
    volatile ULONG* ac97Registers;
    volatile ULONG* timerRegisters;   /* passed to MicroDelay */
    volatile ULONG* intcRegisters;    /* for the AC97 interrupt mask */
    DWORD readyPollLimit;             /* codec ready: at most limit + 1 polls, 1 us apart */
    BOOL waitForSecondary;            /* cold reset also needs the secondary codec ready */
    BOOL warmResetAfterColdReset;     /* warm reset right after the cold-reset release */
};

/* What this process holds of the link; each member empty until obtained. */
struct Ac97Resources {
    volatile ULONG* ac97Registers;    /* mapping of the AC97 controller */
    volatile ULONG* intcRegisters;    /* mapping of the interrupt controller */
    volatile ULONG* timerRegisters;   /* mapping of the OS timer */
    HANDLE codecMutex;                /* "ACLINK_CONTROL" */
    HANDLE userCountMapping;          /* "AC97_DEVS" */
    LONG* userCount;                  /* its view: the drivers using the link, system-wide;
                                         only ever changed by interlocked operations */
    BOOL linkRegistered;              /* this process is counted in *userCount */
};

extern Ac97Link g_ac97Link;
extern Ac97Resources g_ac97Resources;

/* Resources (ac97_resources.cpp). Open: TRUE when all are held. */
BOOL OpenAc97Resources(void);
BOOL CloseAc97Resources(void);

/* The link mutex (codec_access.cpp). */
BOOL AcquireCodecMutex(void);
void ReleaseCodecMutex(void);

/*
 * Unguarded codec accesses (codec_raw.cpp). timeout is the status waits'
 * poll budget; secondary selects the secondary codec's window. A register
 * number above 0x7F fails with Ac97AccessFailed before any register is
 * touched. CodecReadRawRepeat reads the register `count` times within one
 * claim into values[0 .. count-1]; with count 0 it stores nothing.
 */
Ac97Result CodecReadRaw(DWORD reg, WORD* value, volatile ULONG* ac97Registers,
                        volatile ULONG* timerRegisters, DWORD timeout, BOOL secondary);
Ac97Result CodecReadRawRepeat(DWORD reg, WORD* values, DWORD count, volatile ULONG* ac97Registers,
                              volatile ULONG* timerRegisters, DWORD timeout, BOOL secondary);
Ac97Result CodecWriteRaw(DWORD reg, WORD value, volatile ULONG* ac97Registers,
                         volatile ULONG* timerRegisters, DWORD timeout, BOOL secondary);

/* Link control (ac97_control.cpp). */
Ac97Result Ac97ColdReset(const Ac97Link* link);
Ac97Result Ac97LinkOff(volatile ULONG* ac97Registers, volatile ULONG* timerRegisters);
Ac97Result Ac97LinkStart(const Ac97Link* link);
Ac97Result Ac97LinkStop(const Ac97Link* link);

/* The word of a register in a mapped block. */
inline volatile ULONG* Ac97RegisterAt(volatile ULONG* block, DWORD offset)
{
    return block + offset / sizeof(ULONG);
}

#endif /* TOUCH_AC97_AC97_LINK_INTERNAL_H */
