/*
 * digitiser.h - the digitiser as the driver core sees it: eight operations
 * and the two words the core reads.
 *
 * The core (entry point, exports, sample thread) reaches the codec's touch
 * digitiser only through this header, so any digitiser that keeps these
 * signatures and this contract can stand behind it.
 */
#ifndef TOUCH_DIGITISER_H
#define TOUCH_DIGITISER_H

#include "touch_shared.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DigitiserAttach result: the library may stay loaded. */
#define DIGITISER_ATTACH_OK 0u
/* DigitiserAttach result: attach failed, the library refuses to load. */
#define DIGITISER_ATTACH_FAILED 2u

/*
 * Sample thread wait time-out in ms: INFINITE while pen detection is armed,
 * the sampling interval while the pen is down. Written by the digitiser under
 * DriverLock, read by the sample thread without it: a whole 32-bit word, to be
 * accessed with SharedWordRead / SharedWordWrite.
 */
extern volatile DWORD SampleTimeout;

/* Logical interrupt of the pen line; fixed by DigitiserAttach. */
extern DWORD SysIntr;

/* Load time: find the codec, obtain SysIntr. DIGITISER_ATTACH_OK or _FAILED. */
DWORD DigitiserAttach(void);

/* Unload time (and after a failed attach): release what attach acquired. */
DWORD DigitiserDetach(void);

/* Under DriverLock: power up and configure; 1 enabled, 0 failed. */
BOOL DigitiserEnable(void);

/* Undo enabling; harmless when the digitiser is not enabled. */
DWORD DigitiserDisable(void);

/* Sample thread, under DriverLock: one sample's flags and, when measured, X, Y. */
void DigitiserGetPoint(SampleFlags* flags, INT* x, INT* y);

/*
 * Without any lock, with the system's scheduler stopped: nonzero when power
 * goes off, 0 when it comes back. Makes no system call but SetInterruptEvent.
 */
DWORD DigitiserPowerHandler(BOOL powerOff);

/* Under DriverLock: fill a capability record; 0 with error 87 when refused. */
BOOL DigitiserGetDeviceCaps(INT capability, LPVOID record);

/* Under DriverLock: modes 0 and 1 give 1 (error 0), others 0 (error 87). */
BOOL DigitiserSetMode(INT mode, LPVOID input);

#ifdef __cplusplus
}
#endif

#endif /* TOUCH_DIGITISER_H */
