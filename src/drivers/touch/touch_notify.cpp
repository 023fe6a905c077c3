/*
 * touch_notify.cpp - pen notifications, the settings watcher, the display
 * watch and the suppression rule.
 *
 * Threads here: the settings watcher and the display watch, both without
 * DriverLock; the sample thread calls SignalPenEvents and the suppression
 * rule with DriverLock held. TouchDisabled, PenHeldWhileDisabled, the stop
 * flags and the settings words are single words read and written whole.
 */
#include "touch_notify.h"
#include "touch.h"

volatile DWORD TouchDisabled;
volatile DWORD PenHeldWhileDisabled;
NotifyStateRecord Notify;

/* Named events of this area. */
#define PEN_DOWN_EVENT_NAME L"TouchPenDown"
#define PEN_UP_EVENT_NAME L"TouchPenUp"
#define SETTINGS_CHANGED_EVENT_NAME L"TouchSettingsChanged"
#define DISPLAY_ON_EVENT_NAME L"DisplayOnEvent"
#define DISPLAY_OFF_EVENT_NAME L"DisplayOffEvent"

/*
 * How long StopSettingsWatch waits for a reload in progress: a reload makes
 * up to three codec accesses, each of which may wait 3000 ms for the link
 * mutex.
 */
#define SETTINGS_WATCH_STOP_TIMEOUT_MS 10000u
/* SettingsWatchThread exit codes; a watcher that had to be terminated ends with the failed one. */
#define SETTINGS_WATCH_EXIT_OK 1u
#define SETTINGS_WATCH_EXIT_FAILED 0xFFFFFFFFu

/* The watchers wait on their stop event first and on what they watch second. */
#define WATCH_OBJECTS 2u
#define WATCH_STOP_OBJECT 0
#define WATCH_SIGNAL_OBJECT 1
#define WATCH_WOKEN_BY_SIGNAL (WAIT_OBJECT_0 + WATCH_SIGNAL_OBJECT)

/* Enters PenEventLock when it exists (only while a settings watcher exists). */
static void PenEventsLock(void)
{
    if (Notify.PenEventLockReady)
        EnterCriticalSection(&Notify.PenEventLock);
}

/* Leaves PenEventLock when it exists. */
static void PenEventsUnlock(void)
{
    if (Notify.PenEventLockReady)
        LeaveCriticalSection(&Notify.PenEventLock);
}

/* Creates one pen event when PenEventMask asks for it; clears its bit when that fails. */
static void OpenPenEvent(DWORD bit, LPCWSTR name, HANDLE* event)
{
    DWORD mask = SharedWordRead(&TouchSettings.PenEventMask);
    if ((mask & bit) == 0)
        return;
    /* Opened twice without a close in between: the event already open serves. */
    if (*event == NULL)
        *event = CreateEventW(NULL, FALSE, FALSE, name);
    if (*event == NULL)
        SharedWordWrite(&TouchSettings.PenEventMask, mask & ~bit);
}

/*
 * OpenPenEvents: creates "TouchPenDown" for PenEventMask bit 0, then
 * "TouchPenUp" for bit 1 (auto-reset, not signalled when created here). An
 * event that cannot be created has its bit cleared, so nothing of that kind
 * is signalled until the next settings load. Always 1.
 */
BOOL OpenPenEvents(void)
{
    PenEventsLock();
    OpenPenEvent(PenEventDown, PEN_DOWN_EVENT_NAME, &Notify.PenDownEvent);
    OpenPenEvent(PenEventUp, PEN_UP_EVENT_NAME, &Notify.PenUpEvent);
    PenEventsUnlock();
    return TRUE;
}

/*
 * SignalPenEvents: sets "TouchPenDown" for PenSignalDown or "TouchPenUp" for
 * PenSignalUp when PenEventMask asks for it. Runs on the sample thread; the
 * handles are used under PenEventLock, so a reload on the watcher cannot
 * close one in between. Always 1.
 */
BOOL SignalPenEvents(DWORD which)
{
    DWORD wanted;
    if (SharedWordRead(&TouchSettings.PenEventMask) == 0)
        return TRUE;
    PenEventsLock();
    /* A reload sets the mask before it creates the events: a handle may still be missing. */
    wanted = SharedWordRead(&TouchSettings.PenEventMask) & which;
    if ((wanted & PenEventDown) != 0 && Notify.PenDownEvent != NULL)
        SetEvent(Notify.PenDownEvent);
    if ((wanted & PenEventUp) != 0 && Notify.PenUpEvent != NULL)
        SetEvent(Notify.PenUpEvent);
    PenEventsUnlock();
    return TRUE;
}

/*
 * ClosePenEvents: clears PenEventMask first, so that no notification starts
 * on a handle being closed, then closes both pen events where they exist.
 * Always 1; harmless when repeated.
 */
BOOL ClosePenEvents(void)
{
    SharedWordWrite(&TouchSettings.PenEventMask, 0);
    PenEventsLock();
    CloseAndForget(&Notify.PenDownEvent);
    CloseAndForget(&Notify.PenUpEvent);
    PenEventsUnlock();
    return TRUE;
}

/* Creates a watcher's stop event and starts its thread; 1 started, 0 nothing kept. */
static BOOL WatchStart(LPTHREAD_START_ROUTINE routine, HANDLE* thread, HANDLE* stopEvent,
                       volatile DWORD* stop)
{
    SharedWordWrite(stop, 0);
    *stopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (*stopEvent == NULL)
        return FALSE;
    *thread = CreateThread(NULL, 0, routine, NULL, 0, NULL);
    if (*thread == NULL) {
        CloseAndForget(stopEvent);
        return FALSE;
    }
    return TRUE;
}

/*
 * Asks a watcher to end and waits up to `timeout` ms; a watcher still running
 * then is terminated. Both handles are closed and forgotten.
 */
static void WatchStop(HANDLE* thread, HANDLE* stopEvent, volatile DWORD* stop, DWORD timeout,
                      DWORD terminatedExitCode)
{
    SharedWordWrite(stop, 1);
    SetEvent(*stopEvent);
    if (WaitForSingleObject(*thread, timeout) != WAIT_OBJECT_0)
        TerminateThread(*thread, terminatedExitCode);
    CloseAndForget(thread);
    CloseAndForget(stopEvent);
}

/* One settings reload: the pen events are re-created to follow the new "Events". */
static void SettingsWatchReload(void)
{
    ClosePenEvents();
    LoadTouchSettings();
    OpenPenEvents();
}

/*
 * SettingsWatchThread: creates "TouchSettingsChanged" (auto-reset, not
 * signalled when created here) and reloads the settings at each signal until
 * StopSettingsWatch asks it to end. Takes no lock. Exit code 1, or 0xFFFFFFFF
 * when the event cannot be created (no reload can then be asked for).
 */
DWORD WINAPI SettingsWatchThread(LPVOID parameter)
{
    HANDLE objects[WATCH_OBJECTS];
    (void)parameter;
    Notify.SettingsChangedEvent = CreateEventW(NULL, FALSE, FALSE, SETTINGS_CHANGED_EVENT_NAME);
    if (Notify.SettingsChangedEvent == NULL) {
        NKDbgPrintfW(L"TouchSettingsChanged not created: settings are not reloaded\r\n");
        return SETTINGS_WATCH_EXIT_FAILED;
    }
    objects[WATCH_STOP_OBJECT] = Notify.SettingsWatchStopEvent;
    objects[WATCH_SIGNAL_OBJECT] = Notify.SettingsChangedEvent;
    /* A failed wait ends the watcher rather than spinning. */
    while (WaitForMultipleObjects(WATCH_OBJECTS, objects, FALSE, INFINITE) == WATCH_WOKEN_BY_SIGNAL
           && !SharedWordRead(&Notify.SettingsWatchStop))
        SettingsWatchReload();
    CloseAndForget(&Notify.SettingsChangedEvent);
    return SETTINGS_WATCH_EXIT_OK;
}

/*
 * StartSettingsWatch: starts the one settings watcher of the library, with
 * PenEventLock, unless it runs already. 1 running, 0 not started (then no
 * reload happens until the next enabling).
 */
BOOL StartSettingsWatch(void)
{
    if (Notify.SettingsWatchThreadHandle != NULL)
        return TRUE;
    /* The lock exists before the watcher can touch the pen events. */
    InitializeCriticalSection(&Notify.PenEventLock);
    Notify.PenEventLockReady = TRUE;
    if (WatchStart(SettingsWatchThread, &Notify.SettingsWatchThreadHandle,
                   &Notify.SettingsWatchStopEvent, &Notify.SettingsWatchStop))
        return TRUE;
    Notify.PenEventLockReady = FALSE;
    DeleteCriticalSection(&Notify.PenEventLock);
    return FALSE;
}

/*
 * StopSettingsWatch: stops the settings watcher; a reload in progress ends
 * first, a watcher that does not end within 10 s is terminated. Must run
 * before the AC97 link is closed and before the library is unloaded, since a
 * reload uses the codec and the watcher runs this library's code. Always 1;
 * harmless when no watcher runs.
 */
BOOL StopSettingsWatch(void)
{
    if (Notify.SettingsWatchThreadHandle == NULL)
        return TRUE;
    WatchStop(&Notify.SettingsWatchThreadHandle, &Notify.SettingsWatchStopEvent,
              &Notify.SettingsWatchStop, SETTINGS_WATCH_STOP_TIMEOUT_MS,
              SETTINGS_WATCH_EXIT_FAILED);
    /* The thread has ended; what a terminated one left open is closed here. */
    CloseAndForget(&Notify.SettingsChangedEvent);
    /* No thread outside DriverLock touches the pen events any more. */
    Notify.PenEventLockReady = FALSE;
    DeleteCriticalSection(&Notify.PenEventLock);
    return TRUE;
}

/* The display came on: suppression ends unless "Disabled" or a held stroke keeps it. */
static void DisplayWatchOn(void)
{
    if (SharedWordRead(&TouchSettings.Disabled) != 0)
        SharedWordWrite(&TouchDisabled, 1);
    else if (SharedWordRead(&PenHeldWhileDisabled) == 0)
        SharedWordWrite(&TouchDisabled, 0);
}

/* The display went off: suppress, with no stroke held yet. */
static void DisplayWatchOff(void)
{
    SharedWordWrite(&TouchDisabled, 1);
    SharedWordWrite(&PenHeldWhileDisabled, 0);
}

/* Waits for the stop event or `event`; TRUE when woken by `event` and not asked to stop. */
static BOOL DisplayWatchWait(HANDLE event)
{
    HANDLE objects[WATCH_OBJECTS];
    DWORD woken;
    objects[WATCH_STOP_OBJECT] = Notify.DisplayWatchStopEvent;
    objects[WATCH_SIGNAL_OBJECT] = event;
    woken = WaitForMultipleObjects(WATCH_OBJECTS, objects, FALSE, INFINITE);
    /* A failed wait ends the watch rather than spinning. */
    return woken == WATCH_WOKEN_BY_SIGNAL && !SharedWordRead(&Notify.DisplayWatchStop);
}

/* Follows the display's power into TouchDisabled until a stop is asked. */
static void DisplayWatchFollow(HANDLE onEvent, HANDLE offEvent)
{
    if (SharedWordRead(&Notify.DisplayWatchStop))
        return;
    for (;;) {
        DisplayWatchOn();
        if (!DisplayWatchWait(offEvent))
            return;
        DisplayWatchOff();
        if (!DisplayWatchWait(onEvent))
            return;
    }
}

/*
 * DisplayWatchThread: creates "DisplayOnEvent" (manual-reset, signalled) and
 * "DisplayOffEvent" (manual-reset, not signalled) when their owner has not,
 * and follows them until StopDisplayWatch. Exit code 1, or 0xFFFFFFFF when
 * an event cannot be made. It never resets either event: the display's
 * power owner keeps them.
 */
DWORD WINAPI DisplayWatchThread(LPVOID parameter)
{
    (void)parameter;
    Notify.DisplayOnEvent = CreateEventW(NULL, TRUE, TRUE, DISPLAY_ON_EVENT_NAME);
    if (Notify.DisplayOnEvent == NULL)
        return DISPLAY_WATCH_EXIT_FAILED;
    Notify.DisplayOffEvent = CreateEventW(NULL, TRUE, FALSE, DISPLAY_OFF_EVENT_NAME);
    if (Notify.DisplayOffEvent == NULL) {
        CloseAndForget(&Notify.DisplayOnEvent);
        return DISPLAY_WATCH_EXIT_FAILED;
    }
    DisplayWatchFollow(Notify.DisplayOnEvent, Notify.DisplayOffEvent);
    CloseAndForget(&Notify.DisplayOnEvent);
    CloseAndForget(&Notify.DisplayOffEvent);
    return DISPLAY_WATCH_EXIT_OK;
}

/*
 * StartDisplayWatch: creates DisplayWatchStopEvent and starts the display
 * watch thread. 1 started (or already running), 0 failed: then no display
 * watch runs and TouchDisabled changes only through settings loads and the
 * suppression rule.
 */
BOOL StartDisplayWatch(void)
{
    if (Notify.DisplayWatchThreadHandle != NULL)
        return TRUE;
    return WatchStart(DisplayWatchThread, &Notify.DisplayWatchThreadHandle,
                      &Notify.DisplayWatchStopEvent, &Notify.DisplayWatchStop);
}

/*
 * StopDisplayWatch: asks the display watch to end, waits 300 ms for it and
 * terminates it (exit code 0xFFFFFFFF) if it is still running; closes and
 * forgets both handles. Always 1; a second call does nothing.
 */
BOOL StopDisplayWatch(void)
{
    if (Notify.DisplayWatchThreadHandle == NULL)
        return TRUE;
    WatchStop(&Notify.DisplayWatchThreadHandle, &Notify.DisplayWatchStopEvent,
              &Notify.DisplayWatchStop, DISPLAY_WATCH_STOP_TIMEOUT_MS,
              DISPLAY_WATCH_EXIT_FAILED);
    /* The thread has ended; what a terminated one left open is closed here. */
    CloseAndForget(&Notify.DisplayOnEvent);
    CloseAndForget(&Notify.DisplayOffEvent);
    return TRUE;
}

/* Sets the user-activity event where it was opened. */
static void ReportUserActivity(void)
{
    if (UserActivityEvent != NULL)
        SetEvent(UserActivityEvent);
}

/*
 * ApplySuppressionRule: while TouchDisabled is set, the sample is marked
 * SampleIgnore and reported as user activity instead. With "Disabled" 0 a
 * pen-up sample ends the suppression (the next stroke is delivered) and a
 * pen-down sample notes the held stroke, so that the display coming on does
 * not cut that stroke in half. Runs on the sample thread under DriverLock.
 */
SampleFlags ApplySuppressionRule(SampleFlags flags, BOOL penWasDown)
{
    const BOOL penUp = (flags & SampleValid) && !(flags & SampleDown);
    if (SharedWordRead(&TouchDisabled) == 0) {
        if (penUp)
            SharedWordWrite(&Notify.StrokeDelivered, 0);
        else if ((flags & SampleDown) && !(flags & SampleIgnore))
            SharedWordWrite(&Notify.StrokeDelivered, 1);
        return flags;
    }
    if (SharedWordRead(&TouchSettings.Disabled) == 0) {
        if (penWasDown)
            SharedWordWrite(&PenHeldWhileDisabled, 1);
        else
            SharedWordWrite(&TouchDisabled, 0);
    }
    /* Two separate set operations per suppressed sample, not one. */
    ReportUserActivity();
    ReportUserActivity();
    /*
     * The display went dark (or "Disabled" was set) in the middle of a stroke
     * the window manager was getting: without its pen-up the pen would stay
     * down for the window manager, and the next stroke would be delivered as
     * the continuation of this one. A stroke that began while suppressed is
     * swallowed whole, pen-up and all.
     */
    if (penUp && SharedWordRead(&Notify.StrokeDelivered)) {
        SharedWordWrite(&Notify.StrokeDelivered, 0);
        return flags;
    }
    return flags | SampleIgnore;
}

void ForgetDeliveredStroke(void)
{
    SharedWordWrite(&Notify.StrokeDelivered, 0);
}
