/*
 * core_state.h - the driver core's one instance: lifecycle, sample thread and
 * calibration-point capture state, shared by the core's files.
 */
#ifndef TOUCH_CORE_STATE_H
#define TOUCH_CORE_STATE_H

#include "touch_shared.h"

/* CalibrationState: where the calibration-point capture stands. */
enum {
    CaptureIdle = 0,     /* no capture requested; samples go to the callback */
    CaptureWaitDown = 1, /* requested; waiting for the pen to go down */
    CaptureTracking = 2, /* pen down; the hold is being timed */
    CaptureComplete = 3, /* CapturedX / CapturedY hold the point */
    CaptureAborted = 4   /* the capture was aborted */
};

/* The hold being timed by the capture; guarded by DriverLock. */
typedef struct CaptureProgressRecord {
    INT StartX;     /* where the current hold began, raw units */
    INT StartY;
    INT LastX;      /* the latest pen-down sample, raw units */
    INT LastY;
    DWORD StartTick; /* GetTickCount when the current hold began */
    INT Count;      /* pen-down samples since the pen went down */
    BOOL Restart;   /* the next pen-down sample starts a new hold */
} CaptureProgressRecord;

/* The driver instance. "Shared word" fields go through SharedWordRead/Write. */
typedef struct CoreState {
    CRITICAL_SECTION DriverLock;
    volatile DWORD DriverLockReady; /* shared word: DriverLock initialised and not yet deleted */
    HANDLE InterruptEvent;         /* bound to SysIntr; the sample thread waits on it */
    HANDLE CalibrationPointEvent;  /* set when a capture ends */
    TouchCallbackFn TouchCallback; /* the window manager's callback, or none */
    DWORD CalibrationState;        /* CaptureIdle .. CaptureAborted */
    HANDLE CaptureActivityEvent;   /* activity event held during a capture, or none */
    CaptureProgressRecord CaptureProgress;
    INT CapturedX;                 /* raw coordinates of the last captured point */
    INT CapturedY;
    HANDLE SampleThread;           /* the sample thread, or none */
    volatile DWORD SampleThreadStop;   /* shared word: 1 asks the sample thread to end */
    volatile DWORD SampleThreadInLock; /* shared word: the sample thread holds DriverLock */
    DWORD NormalPriority;          /* sample thread priorities, 256-level scale */
    DWORD HighPriority;
    volatile DWORD DisplayWidth;   /* shared word, signed pixels; from calibration queries */
    volatile DWORD DisplayHeight;  /* shared word, signed pixels */
} CoreState;

extern CoreState Core;

/* Fills both sample thread priorities from the registry (touch_lifecycle.cpp). */
void ReadThreadPriorities(DWORD* normal, DWORD* high);

/* The sample thread routine (touch_sample_thread.cpp). */
DWORD WINAPI TouchSampleThread(LPVOID parameter);

/* Under DriverLock: feed one sample to the capture (touch_capture.cpp). */
void CaptureStep(SampleFlags flags, INT x, INT y);

/*
 * Process detach: a driver still enabled when its library is unloaded (the
 * window manager disables it first) is disabled as TouchPanelDisable does,
 * so that no sample thread is left to run the library's code once it is
 * gone (touch_lifecycle.cpp).
 */
void DisableBeforeUnload(void);

/*
 * Enters DriverLock when it exists. Before the first enabling and after a
 * disabling there is no lock and no sample thread: callers then run alone and
 * must not enter it (touch_lifecycle.cpp).
 */
BOOL EnterDriverLockIfReady(void);
void LeaveDriverLockIfEntered(BOOL entered);

/*
 * Under DriverLock: ends a waiting capture and lets its caller leave, giving
 * the lock up meanwhile. FALSE when the caller did not collect within a
 * bounded time (its thread may have been terminated): the capture is then
 * forgotten, and DriverLock must stay for a caller that comes late.
 */
BOOL ReleaseCaptureWaiter(void);

/* Display size remembered from calibration-point queries, in pixels. */
inline INT DisplayWidthPixels(void) { return (INT)SharedWordRead(&Core.DisplayWidth); }
inline INT DisplayHeightPixels(void) { return (INT)SharedWordRead(&Core.DisplayHeight); }

#endif /* TOUCH_CORE_STATE_H */
