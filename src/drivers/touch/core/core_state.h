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

/*
 * DriverLock is one of two critical sections: the one in use, and the one
 * that replaces it once a sample thread terminated inside it took it along
 * (nobody can enter it again). Each is initialised at the first enabling
 * that needs it and lives until process detach: an export that waits for
 * DriverLock, or is about to enter it, while TouchPanelDisable runs must not
 * find it deleted.
 */
#define DRIVER_LOCKS 2

/* The driver instance. "Shared word" fields go through SharedWordRead/Write. */
typedef struct CoreState {
    CRITICAL_SECTION DriverLocks[DRIVER_LOCKS];
    volatile DWORD DriverLockIndex;        /* shared word: which of DriverLocks is DriverLock */
    volatile DWORD DriverLocksInitialised; /* shared word: a bit per initialised entry */
    volatile DWORD DriverLockLost;         /* shared word: a terminated thread holds DriverLock */
    volatile DWORD DriverLockReady; /* shared word: enabled (or an enabling failed), not disabled since */
    /* TouchPanelEnable and TouchPanelDisable take turns, whatever threads call
       them: made by the first that needs it (LifecycleLockState), deleted at
       process detach. */
    CRITICAL_SECTION LifecycleLock;
    volatile DWORD LifecycleLockState; /* shared word: 0 none, 1 being made, 2 ready */
    HANDLE InterruptEvent;         /* bound to SysIntr; the sample thread waits on it */
    HANDLE CalibrationPointEvent;  /* set when a capture ends */
    TouchCallbackFn TouchCallback; /* the window manager's callback, or none */
    volatile DWORD CalibrationState; /* CaptureIdle .. CaptureAborted; a shared word where
                                        DriverLock is lost */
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
 * window manager disables it first), or left by a failed enabling with its
 * events, is disabled as TouchPanelDisable does, so that no sample thread is
 * left to run the library's code once it is gone and nothing stays open
 * (touch_lifecycle.cpp).
 */
void DisableBeforeUnload(void);

/* DriverLock as it stands (touch_lifecycle.cpp). */
CRITICAL_SECTION* DriverLockNow(void);

/*
 * For the exports other threads call: enters DriverLock unless the driver is
 * not enabled, or its lock is lost (a terminated thread holds it). It tries
 * and sleeps a millisecond between tries rather than waiting in the lock, so
 * that a caller is never left waiting for a lock that nobody will leave.
 * Returns the lock entered, or none: the caller then runs without it, as
 * before the first enabling and after a disabling, when no sample thread
 * runs (touch_lifecycle.cpp).
 */
CRITICAL_SECTION* EnterDriverLockIfReady(void);
void LeaveDriverLockIfEntered(CRITICAL_SECTION* entered);

/* Process detach: every DriverLocks entry and LifecycleLock deleted (touch_lifecycle.cpp). */
void DeleteDriverLocks(void);

/*
 * Under `lock` (DriverLock), or with none when DriverLock is lost: ends a
 * waiting capture and lets its caller leave, giving the lock up meanwhile.
 * FALSE when the caller did not collect within a bounded time (its thread
 * may have been terminated): the capture is then forgotten
 * (touch_capture.cpp).
 */
BOOL ReleaseCaptureWaiter(CRITICAL_SECTION* lock);

/* Display size remembered from calibration-point queries, in pixels. */
inline INT DisplayWidthPixels(void) { return (INT)SharedWordRead(&Core.DisplayWidth); }
inline INT DisplayHeightPixels(void) { return (INT)SharedWordRead(&Core.DisplayHeight); }

#endif /* TOUCH_CORE_STATE_H */
