// ac97_link.cpp - this process as a user of the shared AC97 link: the
// registration counted in "AC97_DEVS", and opening and closing the link.
#include "ac97/ac97_link_internal.h"

namespace {

const DWORD AC97_READY_POLL_LIMIT = 1000u;

}  // namespace

Ac97Link g_ac97Link;
Ac97Resources g_ac97Resources;

// Counts this process in the shared counter (interlocked, as every user of
// the counter does); the user that takes it from 0 brings the link up. A
// failed start leaves the process registered, for the close to undo.
BOOL Ac97LinkAddUser(void)
{
    if (g_ac97Resources.linkRegistered) {
        return TRUE;
    }
    if (g_ac97Resources.userCount == NULL) {
        return FALSE;   // the link is not open: nothing to count in
    }
    g_ac97Resources.linkRegistered = TRUE;
    const LONG previous = InterlockedIncrement(g_ac97Resources.userCount) - 1;
    if (previous == 0 && Ac97LinkStart(&g_ac97Link) != Ac97Ok) {
        return FALSE;
    }
    return TRUE;
}

// Takes this process out of the shared counter; the user that takes it to 0
// shuts the link down.
BOOL Ac97LinkRemoveUser(void)
{
    if (!g_ac97Resources.linkRegistered) {
        return TRUE;
    }
    g_ac97Resources.linkRegistered = FALSE;
    const LONG remaining = InterlockedDecrement(g_ac97Resources.userCount);
    if (remaining == 0 && Ac97LinkStop(&g_ac97Link) != Ac97Ok) {
        return FALSE;
    }
    return TRUE;
}

// Obtains the resources, describes the link and registers this process.
BOOL OpenAc97Link(void)
{
    if (!OpenAc97Resources()) {
        return FALSE;
    }
    g_ac97Link.ac97Registers = g_ac97Resources.ac97Registers;
    g_ac97Link.timerRegisters = g_ac97Resources.timerRegisters;
    g_ac97Link.intcRegisters = g_ac97Resources.intcRegisters;
    g_ac97Link.readyPollLimit = AC97_READY_POLL_LIMIT;
    g_ac97Link.waitForSecondary = FALSE;
    g_ac97Link.warmResetAfterColdReset = TRUE;
    return Ac97LinkAddUser();
}

// Deregisters, then releases the resources; the deregistration's result.
BOOL CloseAc97Link(void)
{
    const BOOL result = Ac97LinkRemoveUser();
    CloseAc97Resources();
    return result;
}
