/*
 * touch_capture.cpp - calibration-point capture: the calibration screen asks
 * for one point, and the sample thread captures a held touch instead of
 * delivering it.
 */
#include "core_state.h"
#include "touch_exports.h"

/* A hold that lasts longer than this (ms) captures the point. */
#define CAPTURE_HOLD_MS 1500u
/* A hold restarts when X or Y moves more than this (raw units) from its start. */
#define CAPTURE_MOVEMENT_LIMIT 20
/* A pen-up completes the capture only after at least this many pen-down samples. */
#define CAPTURE_MIN_SAMPLES 25
/* The window manager's key and value naming its activity event. */
#define GWE_REGISTRY_KEY L"System\\GWE"
#define ACTIVITY_EVENT_VALUE L"ActivityEvent"
/* Room for the activity event's name, in UTF-16 units (520 bytes on the target). */
#define ACTIVITY_NAME_UNITS 260
/* How long TouchPanelDisable lets a released capture caller run before it looks again. */
#define CAPTURE_LEAVE_POLL_MS 1u
/* How long a released capture caller may take to collect before it is given up. */
#define CAPTURE_LEAVE_TIMEOUT_MS 100u

/* Magnitude of a signed difference. */
static INT AbsoluteValue(INT value)
{
    return value < 0 ? -value : value;
}

/* Under DriverLock: the point is the last pen-down position; wake the caller. */
static void CapturePoint(void)
{
    Core.CapturedX = Core.CaptureProgress.LastX;
    Core.CapturedY = Core.CaptureProgress.LastY;
    Core.CalibrationState = CaptureComplete;
    SetEvent(Core.CalibrationPointEvent);
}

/* Under DriverLock, state CaptureTracking: one pen-down sample of the hold. */
static void TrackHold(INT x, INT y)
{
    CaptureProgressRecord* hold = &Core.CaptureProgress;
    DWORD now = GetTickCount();
    INT dx;
    INT dy;
    hold->Count += 1;
    hold->LastX = x;
    hold->LastY = y;
    if (hold->Restart) {
        hold->StartX = x;
        hold->StartY = y;
        hold->StartTick = now;
        hold->Restart = FALSE;
    }
    dx = hold->LastX - hold->StartX;
    dy = hold->LastY - hold->StartY;
    /* The time test comes first: a long hold captures even a sample that moved. */
    if ((DWORD)(now - hold->StartTick) > CAPTURE_HOLD_MS) {
        CapturePoint();
    } else if (AbsoluteValue(dx) > CAPTURE_MOVEMENT_LIMIT || AbsoluteValue(dy) > CAPTURE_MOVEMENT_LIMIT) {
        NKDbgPrintfW(L"M %ld,%ld  %ld,%ld  %ld,%ld", (LONG)hold->StartX, (LONG)hold->StartY,
                     (LONG)hold->LastX, (LONG)hold->LastY, (LONG)dx, (LONG)dy);
        hold->Restart = TRUE;
    }
}

/*
 * Under DriverLock, with a capture requested: a new pen-down (re)starts
 * tracking from any state; while tracking, pen-down samples time the hold and
 * a pen-up captures after enough samples or waits for the next pen-down.
 */
void CaptureStep(SampleFlags flags, INT x, INT y)
{
    if (!(flags & SampleValid))
        return;
    if (Core.CaptureActivityEvent != NULL)
        SetEvent(Core.CaptureActivityEvent);
    if ((flags & SampleDown) && !(flags & SamplePreviousDown)) {
        Core.CalibrationState = CaptureTracking;
        Core.CaptureProgress.Restart = TRUE;
        Core.CaptureProgress.Count = 0;
    }
    if (Core.CalibrationState != CaptureTracking)
        return;
    if (flags & SampleDown)
        TrackHold(x, y);
    else if (Core.CaptureProgress.Count >= CAPTURE_MIN_SAMPLES)
        CapturePoint();
    else
        Core.CalibrationState = CaptureWaitDown;
}

/* Opens the window manager's activity event named under "System\GWE", or none. */
static HANDLE OpenActivityEvent(void)
{
    HKEY key;
    WCHAR name[ACTIVITY_NAME_UNITS] = { 0 };
    DWORD size = ACTIVITY_NAME_UNITS * sizeof(WCHAR);
    DWORD type = REG_NONE;
    HANDLE event = NULL;
    LONG status;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, GWE_REGISTRY_KEY, 0, 0, &key) != ERROR_SUCCESS)
        return NULL;
    status = RegQueryValueExW(key, ACTIVITY_EVENT_VALUE, NULL, &type, (LPBYTE)name, &size);
    name[ACTIVITY_NAME_UNITS - 1] = 0;
    if (status == ERROR_SUCCESS && type == REG_SZ)
        event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    RegCloseKey(key);
    return event;
}

/*
 * Under DriverLock: requests a capture. ERROR_SUCCESS when requested; else
 * the error code of the refusal, with nothing changed: no
 * CalibrationPointEvent to end a capture (an enabling failed to create it),
 * or a capture already running. A signal left over from the previous capture
 * (set again after its caller had woken) is cleared: nothing else sets the
 * event while no capture is requested.
 */
static DWORD RequestCapture(HANDLE activityEvent)
{
    if (Core.CalibrationPointEvent == NULL)
        return ERROR_NOT_READY;
    if (Core.CalibrationState != CaptureIdle)
        return ERROR_POSSIBLE_DEADLOCK;
    ResetEvent(Core.CalibrationPointEvent);
    Core.CaptureActivityEvent = activityEvent;
    Core.CalibrationState = CaptureWaitDown;
    return ERROR_SUCCESS;
}

/*
 * Under DriverLock, or without it when it is lost (TouchPanelDisable then
 * waits for this without it too): hands out the captured point and ends
 * the capture.
 */
static BOOL CollectCapture(INT* rawX, INT* rawY)
{
    BOOL captured = SharedWordRead(&Core.CalibrationState) == CaptureComplete;
    *rawX = Core.CapturedX;
    *rawY = Core.CapturedY;
    Core.CaptureActivityEvent = NULL;
    SharedWordWrite(&Core.CalibrationState, CaptureIdle);
    return captured;
}

/*
 * TouchPanelReadCalibrationPoint: blocks until the pen was held on one point
 * for more than 1.5 s or lifted after at least 25 pen-down samples, and gives
 * that point's raw coordinates (1), or until the capture is aborted (0, with
 * the previous capture's coordinates). Null pointers: error 87; a capture
 * already running: error 1131; the driver not enabled, or without its
 * CalibrationPointEvent after a failed enabling: error 21 at once.
 * DriverLock is not held while waiting.
 */
BOOL TouchPanelReadCalibrationPoint(INT* rawX, INT* rawY)
{
    HANDLE activityEvent;
    HANDLE pointEvent;
    DWORD refusal;
    BOOL captured;
    CRITICAL_SECTION* lock;
    if (rawX == NULL || rawY == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    /* Not enabled: no sample thread would ever end the capture. */
    if (!SharedWordRead(&Core.DriverLockReady)) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    activityEvent = OpenActivityEvent();
    /* Disabled meanwhile, or DriverLock lost: nothing would end the capture either. */
    lock = EnterDriverLockIfReady();
    refusal = lock == NULL ? ERROR_NOT_READY : RequestCapture(activityEvent);
    pointEvent = Core.CalibrationPointEvent;
    LeaveDriverLockIfEntered(lock);
    if (refusal != ERROR_SUCCESS) {
        if (activityEvent != NULL)
            CloseHandle(activityEvent);
        SetLastError(refusal);
        return FALSE;
    }
    WaitForSingleObject(pointEvent, INFINITE);
    /* A disabling that lost DriverLock released this caller without it. */
    lock = EnterDriverLockIfReady();
    captured = CollectCapture(rawX, rawY);
    LeaveDriverLockIfEntered(lock);
    if (activityEvent != NULL)
        CloseHandle(activityEvent);
    return captured;
}

/*
 * TouchPanelReadCalibrationAbort: ends a requested or tracking capture; a
 * captured point stands. Without an enabled driver there is nothing to end.
 */
void TouchPanelReadCalibrationAbort(void)
{
    CRITICAL_SECTION* locked = EnterDriverLockIfReady();
    if (locked != NULL && Core.CalibrationState != CaptureIdle &&
        Core.CalibrationState != CaptureComplete) {
        Core.CalibrationState = CaptureAborted;
        SetEvent(Core.CalibrationPointEvent);
    }
    LeaveDriverLockIfEntered(locked);
}

/*
 * Under `lock` (DriverLock), for TouchPanelDisable and before an enabling
 * replaces the events: a caller still waiting in
 * TouchPanelReadCalibrationPoint is aborted (it returns 0) and has left, so
 * CalibrationPointEvent can be closed with no one waiting on it. A point
 * captured and not yet collected stands: its caller collects it with 1. The
 * lock is given up while the caller collects. With no lock (DriverLock was
 * lost with a terminated sample thread) the same happens without it: the
 * caller, finding the lock lost, collects without it too. A caller that has
 * not collected after CAPTURE_LEAVE_TIMEOUT_MS (its thread was terminated
 * while it waited, or it is starved) is given up: FALSE, and the capture is
 * forgotten.
 */
BOOL ReleaseCaptureWaiter(CRITICAL_SECTION* lock)
{
    DWORD waited = 0;
    DWORD state;
    while ((state = SharedWordRead(&Core.CalibrationState)) != CaptureIdle) {
        if (waited >= CAPTURE_LEAVE_TIMEOUT_MS) {
            Core.CaptureActivityEvent = NULL;
            SharedWordWrite(&Core.CalibrationState, CaptureIdle);
            return FALSE;
        }
        if (state != CaptureComplete) {
            SharedWordWrite(&Core.CalibrationState, CaptureAborted);
            SetEvent(Core.CalibrationPointEvent);
        }
        LeaveDriverLockIfEntered(lock);
        Sleep(CAPTURE_LEAVE_POLL_MS);
        if (lock != NULL)
            EnterCriticalSection(lock);
        waited += CAPTURE_LEAVE_POLL_MS;
    }
    return TRUE;
}
