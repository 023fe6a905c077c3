/*
 * touch.h - the digitiser's module state and its internal operations.
 *
 * Fixed at attach: CodecType, AdcMask, CodecResetValue, SysIntr and the codec
 * descriptor. The register mappings live from attach (or enable) to disable
 * or detach. UserActivityEvent is opened at enabling and read by the
 * suppression rule of the notification area.
 */
#ifndef TOUCH_DIGITISER_STATE_H
#define TOUCH_DIGITISER_STATE_H

#include "digitiser.h"
#include "touch_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CodecType values. */
enum {
    CodecNone = 0,    /* no recognised codec */
    CodecUcb1400 = 1, /* 10-bit converter */
    CodecWm9713 = 2,  /* 12-bit converter */
    CodecWm9712 = 3   /* 12-bit converter */
};

extern DWORD CodecType;
extern WORD AdcMask;
extern DWORD CodecResetValue;
extern volatile ULONG* IntcBase;
extern volatile ULONG* OsTimerBase;
/* "PowerManager/ActivityTimer/UserActivity", or NULL. */
extern HANDLE UserActivityEvent;

/* Maps the interrupt controller and OS timer blocks; 1 when both are mapped. */
BOOL MapSocRegisters(void);
/* Releases both mappings and the pin service. */
void UnmapSocRegisters(void);
/* The codec's power-down sequence, then this process gives up its use of the link. */
DWORD DigitiserPowerDown(void);
/* The link taken again, the codec settled and powered up, pen detection armed. */
DWORD DigitiserPowerUp(void);
/* What a wake-up of the sample thread is for, after the power transitions. */
typedef enum PowerWakeUp {
    PowerWakeUpMeasures,        /* no transition, or none that stops a sample */
    PowerWakeUpMeasuresNothing, /* suspended */
    PowerWakeUpResumed          /* the power-up of a resume ran now */
} PowerWakeUp;
/*
 * The sample thread, under DriverLock, before it measures: carries out the
 * suspend and resume the power handler recorded.
 */
PowerWakeUp DigitiserPowerTransitions(void);
/*
 * Under DriverLock: the codec did not take its set-up or the pen-detect
 * arming; the digitiser polls, the pen interrupt masked, until a retry takes.
 */
void CodecSetUpFailed(void);
/*
 * Under DriverLock, each wake-up: TRUE when the codec's set-up is in force,
 * or a retry of it (once the codec answers a read) took just now.
 */
BOOL CodecSetUpRetried(void);
/* Forgets recorded transitions (enabling and disabling). */
void ForgetPowerTransitions(void);
/* Fills an index-2 record with the screen position of its point. */
BOOL CalibrationPointPosition(CalibrationPointCaps* record);

/* Under DriverLock, at enabling: no stroke open yet. */
void ForgetPenState(void);
/* True when the stylus touches the panel. */
BOOL IsPenDown(void);
/*
 * The pen test with the read's result: FALSE when the read failed, *down
 * then from whatever it left (0 when it never reached the link).
 */
BOOL PenTest(BOOL* down);
/* Arms the codec's pen-down interrupt; result of the last register write. */
BOOL ArmPenDetect(void);
/* One full X, Y (and pressure) measurement; SampleDown with Valid or Ignore. */
SampleFlags MeasureTouch(INT* x, INT* y);
/* Averaged reading of one channel, or 0xFFFFFFFF when it failed. */
DWORD ReadAdcAveraged(WORD command, DWORD limit, BOOL waitReady);
/* One conversion's reading; 0xFFFF when it could not be started or never ended. */
WORD ReadAdcChannel(WORD command, BOOL waitReady);

#ifdef __cplusplus
}
#endif

#endif /* TOUCH_DIGITISER_STATE_H */
