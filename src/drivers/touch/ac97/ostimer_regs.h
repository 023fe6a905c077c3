/*
 * ostimer_regs.h - the OS timer block (physical 0x40A00000).
 */
#ifndef TOUCH_AC97_OSTIMER_REGS_H
#define TOUCH_AC97_OSTIMER_REGS_H

#include "platform.h"

const DWORD OST_PHYSICAL_BASE = 0x40A00000u;
const DWORD OST_OSCR0 = 0x10u;                 /* free-running 32-bit up-counter */
const DWORD OST_TICKS_PER_MICROSECOND = 3u;

#endif /* TOUCH_AC97_OSTIMER_REGS_H */
