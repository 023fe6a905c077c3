/*
 * touch_lifecycle.cpp - enabling and disabling the driver, capability and mode
 * requests, power: the exports that manage the driver as a whole.
 */
#include "core_state.h"
#include "digitiser.h"
#include "touch_buttons.h"
#include "touch_exports.h"

/* The driver instance: everything zero (none) until the first enabling. */
CoreState Core;

/* Sample thread priority when the registry gives none (256-level scale). */
#define DEFAULT_THREAD_PRIORITY 109u
/* TouchPanelSetMode modes handled here; the others go to the digitiser. */
#define TOUCH_MODE_HIGH_PRIORITY 2
#define TOUCH_MODE_NORMAL_PRIORITY 4
/* How often TouchPanelDisable asks a stuck sample thread to end, and how long it waits each time. */
#define STOP_ATTEMPTS 4
#define STOP_WAIT_MS 100u
/* Exit code of a sample thread that had to be terminated. */
#define TERMINATED_EXIT_CODE 0xFFFFFFFFu

/* Reads one priority value; the default when it is missing or unreadable. */
static DWORD QueryPriority(HKEY key, LPCWSTR name)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name, NULL, NULL, (LPBYTE)&value, &size) != ERROR_SUCCESS)
        return DEFAULT_THREAD_PRIORITY;
    return value;
}

/* Fills the normal and the high sample thread priority from the registry. */
void ReadThreadPriorities(DWORD* normal, DWORD* high)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TOUCH_REGISTRY_KEY, 0, 0, &key) != ERROR_SUCCESS) {
        *normal = DEFAULT_THREAD_PRIORITY;
        *high = DEFAULT_THREAD_PRIORITY;
        return;
    }
    *normal = QueryPriority(key, L"Priority256");
    *high = QueryPriority(key, L"HighPriority256");
    RegCloseKey(key);
}

/* Closes both events of the driver where they exist. */
static void CloseDriverEvents(void)
{
    CloseAndForget(&Core.InterruptEvent);
    CloseAndForget(&Core.CalibrationPointEvent);
}

/*
 * Before the events in place are replaced: a calibration-point caller still
 * waiting on them is released (aborted), or it would wait on a closed event
 * with no one left to end its capture.
 */
static void ReleaseCaptureBeforeNewEvents(void)
{
    if (!SharedWordRead(&Core.DriverLockReady))
        return;
    EnterCriticalSection(&Core.DriverLock);
    if (!ReleaseCaptureWaiter())
        NKDbgPrintfW(L"TouchPanelEnable: calibration-point caller did not collect; given up\r\n");
    LeaveCriticalSection(&Core.DriverLock);
}

/*
 * Creates InterruptEvent and CalibrationPointEvent. A failed enabling leaves
 * both open; without a sample thread they serve nothing and are closed here
 * first, so that a later enabling leaks none. When either new event cannot
 * be created, neither is kept, and a running driver stays as it is. Once
 * both exist, a running driver is disabled as TouchPanelDisable disables it:
 * its sample thread waits on the old InterruptEvent and would otherwise run
 * on beside the new one, with no handle left to stop it.
 */
static BOOL CreateDriverEvents(void)
{
    HANDLE interruptEvent;
    HANDLE pointEvent = NULL;
    if (Core.SampleThread == NULL) {
        ReleaseCaptureBeforeNewEvents();
        CloseDriverEvents();
    }
    interruptEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
    if (interruptEvent != NULL)
        pointEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
    if (pointEvent == NULL) {
        CloseAndForget(&interruptEvent);
        return FALSE;
    }
    if (Core.SampleThread != NULL)
        TouchPanelDisable();
    Core.InterruptEvent = interruptEvent;
    Core.CalibrationPointEvent = pointEvent;
    return TRUE;
}

/*
 * The digitiser off, DriverLock ready, no capture, no callback, no
 * calibration. The lock is published only once the state it guards is reset:
 * the exports test it without the lock.
 */
static void ResetDriverState(void)
{
    DigitiserDisable();
    if (!SharedWordRead(&Core.DriverLockReady))
        InitializeCriticalSection(&Core.DriverLock);
    EnterCriticalSection(&Core.DriverLock);
    Core.CalibrationState = CaptureIdle;
    Core.TouchCallback = NULL;
    LeaveCriticalSection(&Core.DriverLock);
    SharedWordWrite(&Core.DriverLockReady, TRUE);
    TouchPanelSetCalibration(0, NULL, NULL, NULL, NULL);
}

/* Under DriverLock: binds the pen interrupt; unwinds the digitiser on failure. */
static BOOL BindPenInterrupt(void)
{
    if (!InterruptInitialize(SysIntr, Core.InterruptEvent, NULL, 0)) {
        DigitiserDisable();
        return FALSE;
    }
    return TRUE;
}

/* Under DriverLock: starts the sample thread at NormalPriority; unwinds on failure. */
static BOOL StartSampleThread(void)
{
    HANDLE thread;
    SharedWordWrite(&Core.SampleThreadStop, 0);
    thread = CreateThread(NULL, 0, TouchSampleThread, NULL, 0, NULL);
    if (thread == NULL) {
        InterruptDisable(SysIntr);
        DigitiserDisable();
        return FALSE;
    }
    Core.SampleThread = thread;
    ReadThreadPriorities(&Core.NormalPriority, &Core.HighPriority);
    CeSetThreadPriority(thread, (int)Core.NormalPriority);
    return TRUE;
}

/*
 * TouchPanelEnable: creates the events and DriverLock, resets calibration and
 * capture, loads the touch buttons, then under DriverLock enables the
 * digitiser, binds the pen interrupt and starts the sample thread. 1 when all
 * of it succeeded; 0 otherwise, with the digitiser disabled again, the
 * interrupt unbound and no thread. When an event cannot be created nothing is
 * touched and nothing is kept. An enabled driver is disabled first, once the
 * new events exist, and then enabled anew with the new callback.
 */
BOOL TouchPanelEnable(TouchCallbackFn callback)
{
    BOOL result;
    if (!CreateDriverEvents())
        return FALSE;
    ResetDriverState();
    LoadTouchButtons();
    EnterCriticalSection(&Core.DriverLock);
    InterruptDone(SysIntr);
    InterruptDisable(SysIntr);
    /* Stored before enabling: the secondary driver hand-off passes it on. */
    Core.TouchCallback = callback;
    Core.CaptureActivityEvent = NULL;
    result = DigitiserEnable();
    if (result)
        result = BindPenInterrupt();
    if (result)
        result = StartSampleThread();
    LeaveCriticalSection(&Core.DriverLock);
    return result;
}

/* Asks the sample thread to end, terminates it if it does not, forgets it. */
static void StopSampleThread(void)
{
    int attempt;
    if (Core.SampleThread == NULL)
        return;
    SharedWordWrite(&Core.SampleThreadStop, 1);
    for (attempt = 0; attempt < STOP_ATTEMPTS; ++attempt) {
        SetEvent(Core.InterruptEvent);
        if (WaitForSingleObject(Core.SampleThread, STOP_WAIT_MS) == WAIT_OBJECT_0)
            break;
    }
    if (attempt == STOP_ATTEMPTS)
        TerminateThread(Core.SampleThread, TERMINATED_EXIT_CODE);
    CloseAndForget(&Core.SampleThread);
}

/*
 * Enters DriverLock for the rest of TouchPanelDisable. A sample thread that
 * was terminated inside DriverLock (a digitiser that never returned) took it
 * with it: nothing can enter it again, so the rest runs without it.
 */
static BOOL EnterDriverLockUnlessLost(void)
{
    if (SharedWordRead(&Core.SampleThreadInLock)) {
        NKDbgPrintfW(L"TouchPanelDisable: sample thread terminated inside the driver lock\r\n");
        return FALSE;
    }
    EnterCriticalSection(&Core.DriverLock);
    return TRUE;
}

/*
 * Under DriverLock, for TouchPanelDisable: ends a waiting calibration-point
 * capture. FALSE when its caller did not collect in time: DriverLock must
 * then stay, for that caller may still come to collect.
 */
static BOOL EndCaptureForDisable(void)
{
    if (ReleaseCaptureWaiter())
        return TRUE;
    NKDbgPrintfW(L"TouchPanelDisable: calibration-point caller did not collect; "
                 L"the driver lock is kept\r\n");
    return FALSE;
}

/*
 * TouchPanelDisable: stops the sample thread (without DriverLock, so that it
 * can finish its sample), then under DriverLock disables the digitiser,
 * unbinds the interrupt, ends a waiting calibration-point capture (a point
 * already captured stands) and closes the events; finally deletes DriverLock,
 * unless a capture caller that did not collect in time may still need it.
 * Harmless when the driver is not enabled.
 */
void TouchPanelDisable(void)
{
    BOOL locked;
    BOOL keepLock = FALSE;
    StopSampleThread();
    if (!SharedWordRead(&Core.DriverLockReady))
        return;
    locked = EnterDriverLockUnlessLost();
    DigitiserDisable();
    InterruptDone(SysIntr);
    InterruptDisable(SysIntr);
    /* Not closed here: the TouchPanelReadCalibrationPoint call that opened it does. */
    Core.CaptureActivityEvent = NULL;
    if (locked)
        keepLock = !EndCaptureForDisable();
    CloseDriverEvents();
    if (locked)
        LeaveCriticalSection(&Core.DriverLock);
    if (!keepLock) {
        SharedWordWrite(&Core.DriverLockReady, FALSE);
        DeleteCriticalSection(&Core.DriverLock);
    }
    SharedWordWrite(&Core.SampleThreadInLock, 0);
}

void DisableBeforeUnload(void)
{
    if (Core.SampleThread != NULL)
        TouchPanelDisable();
}

BOOL EnterDriverLockIfReady(void)
{
    if (!SharedWordRead(&Core.DriverLockReady))
        return FALSE;
    EnterCriticalSection(&Core.DriverLock);
    return TRUE;
}

void LeaveDriverLockIfEntered(BOOL entered)
{
    if (entered)
        LeaveCriticalSection(&Core.DriverLock);
}

/*
 * TouchPanelGetDeviceCaps: the digitiser fills the capability record. For a
 * calibration-point query the display size the caller gave is remembered for
 * the touch buttons, whatever the digitiser answers. A null record gives 0
 * without asking the digitiser or setting an error code. Also answers before
 * the driver is enabled, when there is no DriverLock to take.
 */
BOOL TouchPanelGetDeviceCaps(INT capability, LPVOID output)
{
    BOOL result = FALSE;
    BOOL locked = EnterDriverLockIfReady();
    if (output != NULL) {
        result = DigitiserGetDeviceCaps(capability, output);
        if (capability == TouchCapsCalibrationPoint) {
            const CalibrationPointCaps* point = (const CalibrationPointCaps*)output;
            SharedWordWrite(&Core.DisplayWidth, (DWORD)point->DisplayWidth);
            SharedWordWrite(&Core.DisplayHeight, (DWORD)point->DisplayHeight);
        }
    }
    LeaveDriverLockIfEntered(locked);
    return result;
}

/* Under DriverLock: moves the sample thread, if there is one, to a priority. */
static void SetSampleThreadPriority(DWORD priority)
{
    if (Core.SampleThread != NULL)
        CeSetThreadPriority(Core.SampleThread, (int)priority);
}

/*
 * TouchPanelSetMode: mode 2 moves the sample thread to HighPriority, mode 4
 * back to NormalPriority (both give 1); every other mode is the digitiser's.
 * Also answers before the driver is enabled, when there is no DriverLock.
 */
BOOL TouchPanelSetMode(INT mode, LPVOID input)
{
    BOOL result = TRUE;
    BOOL locked = EnterDriverLockIfReady();
    if (mode == TOUCH_MODE_HIGH_PRIORITY)
        SetSampleThreadPriority(Core.HighPriority);
    else if (mode == TOUCH_MODE_NORMAL_PRIORITY)
        SetSampleThreadPriority(Core.NormalPriority);
    else
        result = DigitiserSetMode(mode, input);
    LeaveDriverLockIfEntered(locked);
    return result;
}

/*
 * TouchPanelPowerHandler: passes suspend (nonzero) and resume (0) to the
 * digitiser. Runs in the power-down path: takes no lock, waits for nothing.
 */
void TouchPanelPowerHandler(BOOL powerOff)
{
    DigitiserPowerHandler(powerOff);
}
