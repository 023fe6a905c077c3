/*
 * intc_regs.h - the interrupt controller (physical 0x40D00000).
 */
#ifndef TOUCH_AC97_INTC_REGS_H
#define TOUCH_AC97_INTC_REGS_H

#include "platform.h"

const DWORD INTC_PHYSICAL_BASE = 0x40D00000u;
const DWORD INTC_ICMR = 0x04u;                 /* mask: a 1 bit lets the source through */
const DWORD INTC_ICMR_AC97 = 1u << 14;         /* the AC97 controller's interrupt */

#endif /* TOUCH_AC97_INTC_REGS_H */
