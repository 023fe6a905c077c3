/*
 * clock_regs.h - the clock-enable registers of the clock manager.
 * A 1 bit runs that unit's clock.
 */
#ifndef TOUCH_AC97_CLOCK_REGS_H
#define TOUCH_AC97_CLOCK_REGS_H

#include "platform.h"

/* PXA27x: one enable word. */
const DWORD CLK_PXA27X_PHYSICAL_BASE = 0x41300000u;
const DWORD CLK_CKEN = 0x04u;

/* PXA3xx: CKENA, followed by CKENB for bits 32-63. */
const DWORD CLK_PXA3XX_PHYSICAL_BASE = 0x41340000u;
const DWORD CLK_CKENA = 0x0Cu;
const DWORD CLK_CKENB = 0x10u;

const DWORD CLK_BITS_PER_WORD = 32u;

#endif /* TOUCH_AC97_CLOCK_REGS_H */
