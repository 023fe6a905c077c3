/*
 * touch_shared.h - types shared by every area of the touch driver.
 */
#ifndef TOUCH_SHARED_H
#define TOUCH_SHARED_H

#include "platform.h"

/* SampleFlags: what one touch sample carries. */
typedef DWORD SampleFlags;
enum {
    SampleValid = 0x01,        /* the sample carries a pen state */
    SampleDown = 0x02,         /* the pen is down */
    SampleCalibrated = 0x04,   /* X and Y are screen coordinates (quarter pixels) */
    SamplePreviousDown = 0x08, /* the previous valid sample was down */
    SampleIgnore = 0x10        /* do not deliver */
};

/* The window manager's callback: flags, X, Y; its result is not used. */
typedef BOOL (*TouchCallbackFn)(SampleFlags flags, INT x, INT y);

/* Capability indexes of TouchPanelGetDeviceCaps and DigitiserGetDeviceCaps. */
enum {
    TouchCapsSampleRate = 0,            /* record: SampleRateCaps */
    TouchCapsCalibrationPointCount = 1, /* record: CalibrationPointCountCaps */
    TouchCapsCalibrationPoint = 2       /* record: CalibrationPointCaps */
};

/* Capability record of index 0. */
typedef struct SampleRateCaps {
    INT LowRate;
    INT HighRate;
    INT CurrentRate;
} SampleRateCaps;

/* Capability record of index 1. */
typedef struct CalibrationPointCountCaps {
    INT Flags;
    INT Count;
} CalibrationPointCountCaps;

/* Capability record of index 2: the caller gives the first three fields. */
typedef struct CalibrationPointCaps {
    INT PointNumber;
    INT DisplayWidth;  /* pixels */
    INT DisplayHeight; /* pixels */
    INT X;             /* the point's screen position, pixels */
    INT Y;
} CalibrationPointCaps;

/* The driver's registry key under HKEY_LOCAL_MACHINE. */
#define TOUCH_REGISTRY_KEY L"HARDWARE\\DEVICEMAP\\TOUCH"

/*
 * Words that threads share without a lock (time-outs, stop flags) are read
 * and written whole; the interlocked operations make that explicit on every
 * build and visible to race checkers.
 */
inline DWORD SharedWordRead(volatile DWORD* word)
{
    return (DWORD)InterlockedExchangeAdd((LONG volatile*)word, 0);
}

/* Writes a shared word whole (see SharedWordRead). */
inline void SharedWordWrite(volatile DWORD* word, DWORD value)
{
    InterlockedExchange((LONG volatile*)word, (LONG)value);
}

/* Writes a shared word whole and returns what it held (see SharedWordRead). */
inline DWORD SharedWordExchange(volatile DWORD* word, DWORD value)
{
    return (DWORD)InterlockedExchange((LONG volatile*)word, (LONG)value);
}

/* Writes `value` when the word holds `expected`; returns what it held (see SharedWordRead). */
inline DWORD SharedWordCompareExchange(volatile DWORD* word, DWORD value, DWORD expected)
{
    return (DWORD)InterlockedCompareExchange((LONG volatile*)word, (LONG)value, (LONG)expected);
}

/* Closes a handle where it exists and forgets it, so a repeated release is harmless. */
inline void CloseAndForget(HANDLE* handle)
{
    if (*handle != NULL) {
        CloseHandle(*handle);
        *handle = NULL;
    }
}

#endif /* TOUCH_SHARED_H */
