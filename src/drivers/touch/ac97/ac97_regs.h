/*
 * ac97_regs.h - the AC97 controller (physical 0x40500000).
 *
 * Every register is a 32-bit word. The codec's 16-bit registers appear in
 * two windows, one per codec: codec register r is the word at
 * window + 4 * (r / 2); only its low 16 bits carry data.
 */
#ifndef TOUCH_AC97_AC97_REGS_H
#define TOUCH_AC97_AC97_REGS_H

#include "platform.h"

const DWORD AC97_PHYSICAL_BASE = 0x40500000u;

const DWORD AC97_GCR = 0x0Cu;                        /* global control */
const DWORD AC97_GCR_COLD_RESET_RELEASE = 1u << 1;   /* 0 holds the codecs in cold reset */
const DWORD AC97_GCR_WARM_RESET = 1u << 2;
const DWORD AC97_GCR_LINK_OFF = 1u << 3;             /* shuts the link down */

const DWORD AC97_GSR = 0x1Cu;                        /* global status */
const DWORD AC97_GSR_LINK_OFF_DONE = 1u << 3;
const DWORD AC97_GSR_PRIMARY_READY = 1u << 8;
const DWORD AC97_GSR_SECONDARY_READY = 1u << 9;
const DWORD AC97_GSR_READ_ERROR = 1u << 15;          /* write 1 to clear */
const DWORD AC97_GSR_STATUS_DONE = 1u << 18;         /* a codec read completed; write 1 to clear */
const DWORD AC97_GSR_COMMAND_DONE = 1u << 19;        /* a codec write completed; write 1 to clear */

const DWORD AC97_CAR = 0x20u;                        /* codec access claim */
const DWORD AC97_CAR_ACCESS_IN_PROGRESS = 1u << 0;   /* a read finding it 0 claims; write 0 to give back */

const DWORD AC97_PRIMARY_CODEC = 0x200u;             /* window of the primary codec, 0x200-0x2FF */
const DWORD AC97_SECONDARY_CODEC = 0x300u;           /* window of the secondary codec, 0x300-0x3FF */
const DWORD AC97_CODEC_REGISTER_LAST = 0x7Fu;        /* highest register number a window holds */
const DWORD AC97_CODEC_DATA_MASK = 0xFFFFu;

/* Offset of codec register `reg` in the window at `window`. */
inline DWORD Ac97CodecRegisterOffset(DWORD window, DWORD reg)
{
    return window + 4u * (reg / 2u);
}

#endif /* TOUCH_AC97_AC97_REGS_H */
