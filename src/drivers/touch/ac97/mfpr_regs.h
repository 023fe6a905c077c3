/*
 * mfpr_regs.h - the multi-function pin registers of the PXA3xx processors
 * (block at physical 0x40E10000): one 32-bit register per pin, at the
 * addresses of runs listed with the pin service.
 */
#ifndef TOUCH_AC97_MFPR_REGS_H
#define TOUCH_AC97_MFPR_REGS_H

#include "platform.h"

const DWORD MFPR_PHYSICAL_BASE = 0x40E10000u;
const DWORD MFPR_PXA320_PIN0 = 0x124u;     /* MFPR of pin 0 on the PXA320 */
const DWORD MFPR_PXA3X0_PIN0 = 0x0B4u;     /* MFPR of pin 0 on the PXA300 and PXA310 */
const DWORD MFPR_WORD_BYTES = 4u;

const DWORD MFPR_AF_SEL_MASK = 0x7u << 0;  /* alternate function, bits 0-2 */

/* On the PXA310 the registers of pins 30-98 lie three words further than on
 * the PXA300. */
const DWORD MFPR_PXA310_SHIFT_FIRST_PIN = 30u;
const DWORD MFPR_PXA310_SHIFT_LAST_PIN = 98u;
const DWORD MFPR_PXA310_SHIFT_WORDS = 3u;

#endif /* TOUCH_AC97_MFPR_REGS_H */
