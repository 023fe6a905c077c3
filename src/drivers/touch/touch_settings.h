/*
 * touch_settings.h - the digitiser's registry-tunable settings.
 *
 * One record, TouchSettings, loaded from HKEY_LOCAL_MACHINE
 * "HARDWARE\DEVICEMAP\TOUCH" at every enabling and at every
 * "TouchSettingsChanged" signal. Readers on other threads (the sample thread,
 * the notification threads) read single fields without a lock: every field is
 * one aligned 32-bit word, written and read whole with SharedWordWrite /
 * SharedWordRead, so a reader sees it either before or after a reload.
 */
#ifndef TOUCH_SETTINGS_H
#define TOUCH_SETTINGS_H

#include "touch_shared.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PenEventMask bits: which named pen events are created and signalled. */
enum {
    PenEventDown = 0x01, /* "TouchPenDown" */
    PenEventUp = 0x02    /* "TouchPenUp" */
};

/* The settings; times in microseconds except SamplingInterval (ms). */
typedef struct TouchSettingsRecord {
    volatile DWORD VRefByp;          /* "VRefByp": type 1 reference bypass */
    volatile DWORD Filter;           /* "Filter": type 1 input filter */
    volatile DWORD SamplingInterval; /* "SamplingInterval": ms between pen-down samples */
    volatile DWORD WaitSample;       /* "WaitSample": start of conversion to first read */
    volatile DWORD DummySamples;     /* "DummySamples": conversions discarded per reading */
    volatile DWORD Samples;          /* "Samples": conversions averaged per reading */
    volatile DWORD WaitX;            /* "WaitX": settle delay for X */
    volatile DWORD WaitY;            /* "WaitY": settle delay for Y */
    volatile DWORD WaitZ;            /* "WaitZ": settle delay for pressure */
    volatile DWORD MinZValue;        /* "MinZValue": smallest pressure; 0 = no pressure step */
    volatile DWORD MaxXVariance;     /* "MaxXVariance": largest spread of X conversions */
    volatile DWORD MaxYVariance;     /* "MaxYVariance" */
    volatile DWORD MaxZVariance;     /* "MaxZVariance" */
    volatile DWORD Disabled;         /* "Disabled": touch input suppressed */
    volatile DWORD TouchType;        /* "TouchType": panel type, codec types 2 and 3 */
    volatile DWORD PenEventMask;     /* "Events": PenEventDown | PenEventUp */
    volatile DWORD Sensitivity;      /* "Sensitivity": ORed into register 0x78 */
    volatile DWORD AdcShift;         /* derived: ADC width - "BitDepth", a signed value */
    volatile DWORD WaitZCode;        /* derived: pressure settle code (16-bit value) */
} TouchSettingsRecord;

/* The one settings record of the library; zero until the first load. */
extern TouchSettingsRecord TouchSettings;

/*
 * Restores every default, reads the registry over them, derives AdcShift and
 * WaitZCode, copies Disabled into TouchDisabled and writes the panel
 * settings into the codec (ApplyCodecSettings).
 */
void LoadTouchSettings(void);

/* Writes the panel-related settings into the codec; result of the last write. */
BOOL ApplyCodecSettings(void);

/* The pressure settle code for a WaitZ in microseconds (0 to 14). */
DWORD WaitZCodeFor(DWORD waitZ);

#ifdef __cplusplus
}
#endif

#endif /* TOUCH_SETTINGS_H */
