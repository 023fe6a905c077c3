/*
 * gpio_tables.h - per-processor pin data of the pin service: where each
 * pin's multi-function register lies, and which function makes a pin a GPIO.
 */
#ifndef TOUCH_AC97_GPIO_TABLES_H
#define TOUCH_AC97_GPIO_TABLES_H

#include "platform.h"

const DWORD GPIO_MAX_PINS = 146u;              /* the largest pin count (PXA320) */
const DWORD GPIO_FUNCTION_NONE = 0xFFFFFFFFu;  /* no function makes the pin a GPIO */

/* Fills index[pin] with the word index of each pin's MFPR, counted from the
 * MFPR of pin 0, for processor codes 2, 8 and 9; returns how many entries
 * the table for that code fills (0 for other codes). */
DWORD GpioFillPinRegisterIndex(DWORD processorCode, WORD* index);

/* The function number that selects plain GPIO use of bit p on codes 2, 8, 9. */
DWORD GpioFunctionNumber(DWORD processorCode, DWORD bit);

#endif /* TOUCH_AC97_GPIO_TABLES_H */
