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
/* How long an export sleeps between two tries of a busy DriverLock. */
#define LOCK_RETRY_MS 1u
/* LifecycleLockState. */
#define LIFECYCLE_LOCK_NONE 0u
#define LIFECYCLE_LOCK_MAKING 1u
#define LIFECYCLE_LOCK_READY 2u

CRITICAL_SECTION* DriverLockNow(void)
{
    return &Core.DriverLocks[SharedWordRead(&Core.DriverLockIndex) % DRIVER_LOCKS];
}

/*
 * TouchPanelEnable and TouchPanelDisable take turns: either may be called by
 * another thread while the window manager's runs, and each replaces what the
 * other uses (the events, the sample thread). The lock is made by the first
 * call that needs it; it is re-entrant, so an enabling of an enabled driver
 * disables it inside.
 */
static void EnterLifecycle(void)
{
    if (SharedWordRead(&Core.LifecycleLockState) != LIFECYCLE_LOCK_READY) {
        if (SharedWordCompareExchange(&Core.LifecycleLockState, LIFECYCLE_LOCK_MAKING,
                                      LIFECYCLE_LOCK_NONE) == LIFECYCLE_LOCK_NONE) {
            InitializeCriticalSection(&Core.LifecycleLock);
            SharedWordWrite(&Core.LifecycleLockState, LIFECYCLE_LOCK_READY);
        }
        while (SharedWordRead(&Core.LifecycleLockState) != LIFECYCLE_LOCK_READY)
            Sleep(0);
    }
    EnterCriticalSection(&Core.LifecycleLock);
}

static void LeaveLifecycle(void)
{
    LeaveCriticalSection(&Core.LifecycleLock);
}

/*
 * DriverLock ready for an enabling: when the last one was lost with a
 * terminated sample thread, the other entry takes over (made afresh: it was
 * lost before, or never used), so that no thread enters the lost one again.
 */
static CRITICAL_SECTION* PrepareDriverLock(void)
{
    DWORD index = SharedWordRead(&Core.DriverLockIndex) % DRIVER_LOCKS;
    const DWORD initialised = SharedWordRead(&Core.DriverLocksInitialised);
    if (SharedWordRead(&Core.DriverLockLost)) {
        index = (index + 1) % DRIVER_LOCKS;
        /* Lost at an earlier loss: its dead owner still holds it, nobody waits in it. */
        if (initialised & (1u << index))
            DeleteCriticalSection(&Core.DriverLocks[index]);
        InitializeCriticalSection(&Core.DriverLocks[index]);
        SharedWordWrite(&Core.DriverLocksInitialised, initialised | (1u << index));
        SharedWordWrite(&Core.DriverLockIndex, index);
        SharedWordWrite(&Core.DriverLockLost, 0);
    } else if (!(initialised & (1u << index))) {
        InitializeCriticalSection(&Core.DriverLocks[index]);
        SharedWordWrite(&Core.DriverLocksInitialised, initialised | (1u << index));
    }
    return &Core.DriverLocks[index];
}

void DeleteDriverLocks(void)
{
    DWORD i;
    const DWORD initialised = SharedWordExchange(&Core.DriverLocksInitialised, 0);
    for (i = 0; i < DRIVER_LOCKS; ++i)
        if (initialised & (1u << i))
            DeleteCriticalSection(&Core.DriverLocks[i]);
    SharedWordWrite(&Core.DriverLockLost, 0);
    SharedWordWrite(&Core.DriverLockIndex, 0);
    if (SharedWordExchange(&Core.LifecycleLockState, LIFECYCLE_LOCK_NONE) == LIFECYCLE_LOCK_READY)
        DeleteCriticalSection(&Core.LifecycleLock);
}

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
    CRITICAL_SECTION* lock = EnterDriverLockIfReady();
    if (!SharedWordRead(&Core.DriverLockReady))
        return;
    if (!ReleaseCaptureWaiter(lock))
        NKDbgPrintfW(L"TouchPanelEnable: calibration-point caller did not collect; given up\r\n");
    LeaveDriverLockIfEntered(lock);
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
static CRITICAL_SECTION* ResetDriverState(void)
{
    CRITICAL_SECTION* lock;
    DigitiserDisable();
    lock = PrepareDriverLock();
    EnterCriticalSection(lock);
    Core.CalibrationState = CaptureIdle;
    Core.TouchCallback = NULL;
    LeaveCriticalSection(lock);
    SharedWordWrite(&Core.DriverLockReady, TRUE);
    TouchPanelSetCalibration(0, NULL, NULL, NULL, NULL);
    return lock;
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
    CRITICAL_SECTION* lock;
    EnterLifecycle();
    if (!CreateDriverEvents()) {
        LeaveLifecycle();
        return FALSE;
    }
    lock = ResetDriverState();
    LoadTouchButtons();
    EnterCriticalSection(lock);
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
    LeaveCriticalSection(lock);
    LeaveLifecycle();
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
 * with it: nothing can enter it again. It is marked lost, so that the
 * exports that try it give up, and the rest runs without it; the next
 * enabling takes the other lock. Returns the lock entered, or none.
 */
static CRITICAL_SECTION* EnterDriverLockUnlessLost(void)
{
    CRITICAL_SECTION* lock = DriverLockNow();
    if (SharedWordRead(&Core.SampleThreadInLock)) {
        SharedWordWrite(&Core.DriverLockLost, 1);
        NKDbgPrintfW(L"TouchPanelDisable: sample thread terminated inside the driver lock\r\n");
        return NULL;
    }
    EnterCriticalSection(lock);
    return lock;
}

/*
 * TouchPanelDisable: stops the sample thread (without DriverLock, so that it
 * can finish its sample), then under DriverLock disables the digitiser,
 * unbinds the interrupt, ends a waiting calibration-point capture (a point
 * already captured stands) and closes the events. DriverLock itself stays
 * (until process detach): an export may be waiting for it, or about to
 * enter it. When the sample thread had to be terminated inside DriverLock,
 * all of this runs without it, and the capture's caller is released all the
 * same. Harmless when the driver is not enabled.
 */
void TouchPanelDisable(void)
{
    CRITICAL_SECTION* lock;
    EnterLifecycle();
    StopSampleThread();
    if (!SharedWordRead(&Core.DriverLockReady)) {
        LeaveLifecycle();
        return;
    }
    lock = EnterDriverLockUnlessLost();
    DigitiserDisable();
    InterruptDone(SysIntr);
    InterruptDisable(SysIntr);
    /* Not closed here: the TouchPanelReadCalibrationPoint call that opened it does. */
    Core.CaptureActivityEvent = NULL;
    if (!ReleaseCaptureWaiter(lock))
        NKDbgPrintfW(L"TouchPanelDisable: calibration-point caller did not collect; given up\r\n");
    CloseDriverEvents();
    SharedWordWrite(&Core.DriverLockReady, FALSE);
    LeaveDriverLockIfEntered(lock);
    SharedWordWrite(&Core.SampleThreadInLock, 0);
    LeaveLifecycle();
}

void DisableBeforeUnload(void)
{
    /* A failed enabling kept its events too: a disabling releases them. */
    if (Core.SampleThread != NULL || SharedWordRead(&Core.DriverLockReady))
        TouchPanelDisable();
}

CRITICAL_SECTION* EnterDriverLockIfReady(void)
{
    for (;;) {
        CRITICAL_SECTION* lock;
        if (!SharedWordRead(&Core.DriverLockReady) || SharedWordRead(&Core.DriverLockLost))
            return NULL;
        lock = DriverLockNow();
        if (TryEnterCriticalSection(lock)) {
            /* Taken: still the lock in use, and not lost meanwhile. */
            if (lock == DriverLockNow() && !SharedWordRead(&Core.DriverLockLost))
                return lock;
            LeaveCriticalSection(lock);
            continue;
        }
        Sleep(LOCK_RETRY_MS);
    }
}

void LeaveDriverLockIfEntered(CRITICAL_SECTION* entered)
{
    if (entered != NULL)
        LeaveCriticalSection(entered);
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
    CRITICAL_SECTION* locked = EnterDriverLockIfReady();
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
    CRITICAL_SECTION* locked = EnterDriverLockIfReady();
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
