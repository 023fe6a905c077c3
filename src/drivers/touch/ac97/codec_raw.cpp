// codec_raw.cpp - one codec register access through the AC97 controller,
// without the link mutex: claim, command or status handshake, bounded polls.
#include "ac97/ac97_link_internal.h"

#include "ac97/ac97_regs.h"
#include "ac97/soc_services.h"

namespace {

const DWORD CODEC_CLAIM_READS = 301u;
const DWORD CODEC_READ_STATUS_CLEAR = AC97_GSR_STATUS_DONE | AC97_GSR_READ_ERROR;

// Reads CAR until one read finds the claim bit clear (that read claims the
// controller); 1 us apart, at most CODEC_CLAIM_READS reads.
BOOL CodecClaim(volatile ULONG* ac97Registers, volatile ULONG* timerRegisters)
{
    volatile ULONG* car = Ac97RegisterAt(ac97Registers, AC97_CAR);
    for (DWORD i = 0; i < CODEC_CLAIM_READS; ++i) {
        if ((READ_REGISTER_ULONG(car) & AC97_CAR_ACCESS_IN_PROGRESS) == 0) {
            return TRUE;
        }
        MicroDelay(timerRegisters, 1);
    }
    return FALSE;
}

// Waits for a GSR bit: 1 us before each read, at most `timeout` reads, so at
// most timeout + 1 waits. The caller reads GSR again for the outcome.
void CodecStatusWait(volatile ULONG* gsr, volatile ULONG* timerRegisters, DWORD bit,
                     DWORD timeout)
{
    for (DWORD reads = 0;; ++reads) {
        MicroDelay(timerRegisters, 1);
        if (reads == timeout || (READ_REGISTER_ULONG(gsr) & bit) != 0) {
            return;
        }
    }
}

// TRUE when GSR shows a completed read without error.
BOOL CodecReadCompleted(volatile ULONG* gsr)
{
    const DWORD status = READ_REGISTER_ULONG(gsr);
    return (status & AC97_GSR_STATUS_DONE) != 0 && (status & AC97_GSR_READ_ERROR) == 0;
}

// The word of codec register `reg` in the chosen window.
volatile ULONG* CodecWord(volatile ULONG* ac97Registers, DWORD reg, BOOL secondary)
{
    const DWORD window = secondary ? AC97_SECONDARY_CODEC : AC97_PRIMARY_CODEC;
    return Ac97RegisterAt(ac97Registers, Ac97CodecRegisterOffset(window, reg));
}

// One read of the register's word, then the wait for the next status done.
// The word gives the previous read's data; this read's data arrives later.
WORD CodecReadWord(volatile ULONG* word, volatile ULONG* gsr, volatile ULONG* timerRegisters,
                   DWORD timeout)
{
    const WORD data = static_cast<WORD>(READ_REGISTER_ULONG(word) & AC97_CODEC_DATA_MASK);
    CodecStatusWait(gsr, timerRegisters, AC97_GSR_STATUS_DONE, timeout);
    return data;
}

}  // namespace

// Reads a codec register `count` times under one claim. The first read of
// the word is a dummy (the controller returns the previous read's data); each
// later read returns the value the one before it fetched.
Ac97Result CodecReadRawRepeat(DWORD reg, WORD* values, DWORD count, volatile ULONG* ac97Registers,
                              volatile ULONG* timerRegisters, DWORD timeout, BOOL secondary)
{
    if (reg > AC97_CODEC_REGISTER_LAST || (values == NULL && count != 0)) {
        return Ac97AccessFailed;
    }
    if (!CodecClaim(ac97Registers, timerRegisters)) {
        return Ac97LinkBusy;
    }
    volatile ULONG* gsr = Ac97RegisterAt(ac97Registers, AC97_GSR);
    volatile ULONG* word = CodecWord(ac97Registers, reg, secondary);
    WRITE_REGISTER_ULONG(gsr, CODEC_READ_STATUS_CLEAR);
    const WORD dummy = CodecReadWord(word, gsr, timerRegisters, timeout);
    if (count == 0) {
        return Ac97Ok;
    }
    values[0] = dummy;
    for (DWORD i = 0; i < count; ++i) {
        if (!CodecReadCompleted(gsr)) {
            return Ac97AccessFailed;
        }
        WRITE_REGISTER_ULONG(gsr, CODEC_READ_STATUS_CLEAR);
        values[i] = CodecReadWord(word, gsr, timerRegisters, timeout);
        if (!CodecReadCompleted(gsr)) {
            return Ac97AccessFailed;
        }
    }
    return Ac97Ok;
}

// Reads one codec register: the repeated read with a count of 1.
Ac97Result CodecReadRaw(DWORD reg, WORD* value, volatile ULONG* ac97Registers,
                        volatile ULONG* timerRegisters, DWORD timeout, BOOL secondary)
{
    return CodecReadRawRepeat(reg, value, 1, ac97Registers, timerRegisters, timeout, secondary);
}

// Writes a codec register: claim, clear command done, store, wait for it.
Ac97Result CodecWriteRaw(DWORD reg, WORD value, volatile ULONG* ac97Registers,
                         volatile ULONG* timerRegisters, DWORD timeout, BOOL secondary)
{
    if (reg > AC97_CODEC_REGISTER_LAST) {
        return Ac97AccessFailed;
    }
    if (!CodecClaim(ac97Registers, timerRegisters)) {
        return Ac97LinkBusy;
    }
    volatile ULONG* gsr = Ac97RegisterAt(ac97Registers, AC97_GSR);
    WRITE_REGISTER_ULONG(gsr, AC97_GSR_COMMAND_DONE);
    WRITE_REGISTER_ULONG(CodecWord(ac97Registers, reg, secondary), value);
    CodecStatusWait(gsr, timerRegisters, AC97_GSR_COMMAND_DONE, timeout);
    if ((READ_REGISTER_ULONG(gsr) & AC97_GSR_COMMAND_DONE) == 0) {
        return Ac97AccessFailed;
    }
    return Ac97Ok;
}
