// ac97_control.cpp - bringing the AC97 link up (pins, unit clock, codec
// cold reset) and shutting it down again.
#include "ac97/ac97_link_internal.h"

#include "ac97/ac97_regs.h"
#include "ac97/intc_regs.h"
#include "ac97/soc_services.h"

namespace {

const DWORD AC97_COLD_RESET_HOLD_MICROSECONDS = 100u;
const DWORD AC97_LINK_OFF_READS = 500u;

// Sets `bits` in a register by read-modify-write.
void Ac97SetBits(volatile ULONG* reg, DWORD bits)
{
    WRITE_REGISTER_ULONG(reg, READ_REGISTER_ULONG(reg) | bits);
}

// Masks the AC97 controller's interrupt: the link is polled, never
// interrupt-driven. ICMR is shared with every driver; only bit 14 changes.
void Ac97MaskInterrupt(const Ac97Link* link)
{
    volatile ULONG* icmr = Ac97RegisterAt(link->intcRegisters, INTC_ICMR);
    WRITE_REGISTER_ULONG(icmr, READ_REGISTER_ULONG(icmr) & ~INTC_ICMR_AC97);
}

// Polls GSR 1 us apart until the codecs the link waits for are ready, at
// most readyPollLimit + 1 times. A ready bit once seen stays seen.
Ac97Result Ac97WaitCodecReady(const Ac97Link* link)
{
    volatile ULONG* gsr = Ac97RegisterAt(link->ac97Registers, AC97_GSR);
    BOOL primarySeen = FALSE;
    BOOL secondarySeen = !link->waitForSecondary;
    DWORD budget = link->readyPollLimit;
    for (;;) {
        MicroDelay(link->timerRegisters, 1);
        const DWORD status = READ_REGISTER_ULONG(gsr);
        primarySeen = primarySeen || (status & AC97_GSR_PRIMARY_READY) != 0;
        secondarySeen = secondarySeen || (status & AC97_GSR_SECONDARY_READY) != 0;
        if (budget == 0) {
            break;
        }
        --budget;
        if (primarySeen && secondarySeen) {
            break;
        }
    }
    return (primarySeen && secondarySeen) ? Ac97Ok : Ac97CodecNotReady;
}

}  // namespace

// Holds the codecs in cold reset for 100 us, releases them (with a warm
// reset when the link asks for one) and waits for codec ready.
Ac97Result Ac97ColdReset(const Ac97Link* link)
{
    volatile ULONG* gcr = Ac97RegisterAt(link->ac97Registers, AC97_GCR);
    WRITE_REGISTER_ULONG(gcr, 0);
    MicroDelay(link->timerRegisters, AC97_COLD_RESET_HOLD_MICROSECONDS);
    Ac97SetBits(gcr, AC97_GCR_COLD_RESET_RELEASE);
    if (link->warmResetAfterColdReset) {
        Ac97SetBits(gcr, AC97_GCR_WARM_RESET);
    }
    return Ac97WaitCodecReady(link);
}

// Shuts the link off and waits for the controller to acknowledge it: at
// most 500 reads of GSR, 1 us apart.
Ac97Result Ac97LinkOff(volatile ULONG* ac97Registers, volatile ULONG* timerRegisters)
{
    volatile ULONG* gsr = Ac97RegisterAt(ac97Registers, AC97_GSR);
    Ac97SetBits(Ac97RegisterAt(ac97Registers, AC97_GCR), AC97_GCR_LINK_OFF);
    for (DWORD reads = 1;; ++reads) {
        if ((READ_REGISTER_ULONG(gsr) & AC97_GSR_LINK_OFF_DONE) != 0) {
            return Ac97Ok;
        }
        if (reads == AC97_LINK_OFF_READS) {
            return Ac97LinkOffTimeout;
        }
        MicroDelay(timerRegisters, 1);
    }
}

// Brings the link up: pins, the controller's interrupt masked, its unit
// clock on, then the codec cold reset. A processor without an AC97 pin
// assignment has no link to bring up: nothing is touched and the codec
// counts as not ready.
Ac97Result Ac97LinkStart(const Ac97Link* link)
{
    if (!GpioConfigureAc97Pins()) {
        return Ac97CodecNotReady;
    }
    Ac97MaskInterrupt(link);
    ClockEnable(CLOCK_UNIT_AC97, TRUE);
    return Ac97ColdReset(link);
}

// Shuts the link down. The interrupt stays masked and the unit clock goes
// off even when the shut-off is not acknowledged; the pins stay as they are.
Ac97Result Ac97LinkStop(const Ac97Link* link)
{
    const Ac97Result result = Ac97LinkOff(link->ac97Registers, link->timerRegisters);
    Ac97MaskInterrupt(link);
    ClockEnable(CLOCK_UNIT_AC97, FALSE);
    return result;
}
