/*
 * touch_codec.cpp - the codec descriptor in force and the small register
 * helpers the codec sequences share.
 */
#include "touch_codec.h"
#include "ac97/ac97_link.h"
#include "ac97/soc_services.h"

const CodecDescriptor* Codec = &CodecUnknownDescriptor;

/* The descriptor of a CodecType value (the unknown codec's for others). */
const CodecDescriptor* CodecDescriptorFor(DWORD codecType)
{
    switch (codecType) {
    case CodecUcb1400:
        return &CodecUcb1400Descriptor;
    case CodecWm9713:
        return &CodecWm9713Descriptor;
    case CodecWm9712:
        return &CodecWm9712Descriptor;
    default:
        return &CodecUnknownDescriptor;
    }
}

/*
 * Read-modify-write; a failed read skips the write, so a register is never
 * overwritten with bits made up from a read that returned nothing.
 */
BOOL CodecUpdate(DWORD reg, WORD keep, WORD set)
{
    WORD value = 0;
    if (!CodecRead(reg, &value)) {
        return FALSE;
    }
    return CodecWrite(reg, (WORD)((value & keep) | set));
}

/* Busy-waits on the OS timer; returns at once while the timer is unmapped. */
void DigitiserDelay(DWORD microseconds)
{
    MicroDelay(OsTimerBase, microseconds);
}
