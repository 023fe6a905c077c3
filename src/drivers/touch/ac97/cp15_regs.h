/*
 * cp15_regs.h - the coprocessor-15 main ID register (c0): bits 4-9 hold the
 * processor's product code.
 */
#ifndef TOUCH_AC97_CP15_REGS_H
#define TOUCH_AC97_CP15_REGS_H

#include "platform.h"

const DWORD CP15_MAINID_PRODUCT_SHIFT = 4u;
const DWORD CP15_MAINID_PRODUCT_MASK = 0x3Fu;

#endif /* TOUCH_AC97_CP15_REGS_H */
