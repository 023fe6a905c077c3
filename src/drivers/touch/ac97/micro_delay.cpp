// micro_delay.cpp - busy-waits on the OS timer's free-running counter.
#include "ac97/soc_services.h"

#include "ac97/ostimer_regs.h"

namespace {

// Longest wait done in one pass. Its tick count stays below 2^31, so the
// elapsed count taken modulo 2^32 can never skip past the end of the wait;
// longer waits (and those whose tick count would not fit 32 bits) run as
// several passes.
const DWORD MICRO_DELAY_PASS_MICROSECONDS = 0x20000000u;

// Reads OSCR0 until it has advanced by more than `ticks` since the first read.
void OstWaitTicks(volatile ULONG* counter, DWORD ticks)
{
    const DWORD start = READ_REGISTER_ULONG(counter);
    // Unsigned subtraction counts across the wrap from 0xFFFFFFFF to 0.
    while (static_cast<DWORD>(READ_REGISTER_ULONG(counter) - start) <= ticks) {
    }
}

}  // namespace

// Busy-waits at least `microseconds` on the OS timer; neither sleeps nor yields.
void MicroDelay(volatile ULONG* timerRegisters, DWORD microseconds)
{
    if (timerRegisters == NULL) {
        return;
    }
    volatile ULONG* counter = timerRegisters + OST_OSCR0 / sizeof(ULONG);
    while (microseconds > MICRO_DELAY_PASS_MICROSECONDS) {
        OstWaitTicks(counter, MICRO_DELAY_PASS_MICROSECONDS * OST_TICKS_PER_MICROSECOND);
        microseconds -= MICRO_DELAY_PASS_MICROSECONDS;
    }
    OstWaitTicks(counter, microseconds * OST_TICKS_PER_MICROSECOND);
}
