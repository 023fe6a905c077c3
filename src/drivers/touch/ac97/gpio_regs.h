/*
 * gpio_regs.h - the processor's GPIO block (physical 0x40E00000).
 *
 * Pins are grouped in banks of 32. GPDR, GPSR and GPCR have one word per
 * bank: banks 0-2 consecutive from the group's start, bank 3 at 0x100 from
 * it. GAFR (PXA27x layout) holds 2 bits per pin, 16 pins per word, words
 * consecutive. The set- and clear-direction groups (PXA3xx layout) have all
 * four banks consecutive.
 */
#ifndef TOUCH_AC97_GPIO_REGS_H
#define TOUCH_AC97_GPIO_REGS_H

#include "platform.h"

const DWORD GPIO_PHYSICAL_BASE = 0x40E00000u;

const DWORD GPIO_GPDR = 0x00Cu;           /* direction, read-modify-write; 1 = output */
const DWORD GPIO_GPSR = 0x018u;           /* level set: a 1 bit drives the pin high */
const DWORD GPIO_GPCR = 0x024u;           /* level clear: a 1 bit drives the pin low */
const DWORD GPIO_BANK3_OFFSET = 0x100u;   /* bank 3 of GPDR / GPSR / GPCR */
const DWORD GPIO_GAFR = 0x054u;           /* alternate function, PXA27x layout */
const DWORD GPIO_GAFR_PINS_PER_WORD = 16u;
const DWORD GPIO_GAFR_FIELD_BITS = 2u;
const DWORD GPIO_GAFR_FIELD_MASK = 0x3u;
const DWORD GPIO_GSDR = 0x400u;           /* set direction, PXA3xx layout: 1 = output */
const DWORD GPIO_GCDR = 0x420u;           /* clear direction, PXA3xx layout: 1 = input */

const DWORD GPIO_WORD_BYTES = 4u;
const DWORD GPIO_PINS_PER_BANK = 32u;
const DWORD GPIO_BANKS_WITHOUT_GAP = 3u;  /* banks 0-2 lie 4 bytes apart */

/* On the PXA3xx layout pin numbers run past 127; pin p >= 128 uses the bank
 * and bit of pin p - 128 for direction and level. */
const DWORD GPIO_BIT_ALIAS_FIRST = 128u;

/* Byte offset of bank `bank` within the GPDR, GPSR or GPCR group. */
inline DWORD GpioBankOffset(DWORD bank)
{
    return bank < GPIO_BANKS_WITHOUT_GAP ? GPIO_WORD_BYTES * bank : GPIO_BANK3_OFFSET;
}

/* The single bit of a pin within its bank's word. */
inline DWORD GpioBankBit(DWORD pin)
{
    return 1u << (pin % GPIO_PINS_PER_BANK);
}

#endif /* TOUCH_AC97_GPIO_REGS_H */
