/*
 * touch_notify.h - pen notifications, the settings watcher, the display
 * watch and the suppression rule.
 *
 * Pen events: "TouchPenDown" / "TouchPenUp", created per the PenEventMask of
 * TouchSettings ("Events") and set by the sample thread. The settings watcher
 * reloads the settings at every "TouchSettingsChanged". The display watch
 * follows "DisplayOffEvent" / "DisplayOnEvent" and switches suppression on
 * while the display is dark; the suppression rule, run at the end of every
 * DigitiserGetPoint, marks suppressed samples SampleIgnore and sets the
 * user-activity event (UserActivityEvent, opened by DigitiserEnable) instead.
 *
 * Calls from the digitiser:
 *   DigitiserEnable:  OpenPenEvents, StartDisplayWatch, ..., StartSettingsWatch
 *   DigitiserDisable: StopSettingsWatch first, then ClosePenEvents,
 *                     StopDisplayWatch
 *   DigitiserDetach:  StopSettingsWatch first, then ClosePenEvents,
 *                     StopDisplayWatch
 *   DigitiserGetPoint (under DriverLock): SignalPenEvents,
 *                     ApplySuppressionRule
 * The settings watcher must be stopped before the AC97 link is closed and
 * before the library goes away: a reload uses the codec.
 */
#ifndef TOUCH_NOTIFY_H
#define TOUCH_NOTIFY_H

#include "touch_shared.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SignalPenEvents argument: which transition the sample found. */
enum {
    PenSignalDown = 1, /* the pen went down: "TouchPenDown" */
    PenSignalUp = 2    /* the pen went up: "TouchPenUp" */
};

/* DisplayWatchThread exit codes; also the code a stuck watch is terminated with. */
#define DISPLAY_WATCH_EXIT_OK 1u
#define DISPLAY_WATCH_EXIT_FAILED 0xFFFFFFFFu

/* How long StopDisplayWatch waits for the display watch thread, ms. */
#define DISPLAY_WATCH_STOP_TIMEOUT_MS 300u

/*
 * Suppression flags: shared words written by the display watch, the sample
 * thread and the settings load without a common lock; access them with
 * SharedWordRead / SharedWordWrite.
 */
/* Samples are being suppressed. */
extern volatile DWORD TouchDisabled;
/* A pen-down sample was suppressed, with "Disabled" 0, since the display last went off. */
extern volatile DWORD PenHeldWhileDisabled;

/* The notification area's handles and stop flags. */
typedef struct NotifyStateRecord {
    /* Guards the pen event handles against a reload closing them while the
       sample thread sets them; initialised only while a settings watcher
       exists, the only thread that touches them outside DriverLock. */
    CRITICAL_SECTION PenEventLock;
    BOOL PenEventLockReady;
    HANDLE PenDownEvent;              /* "TouchPenDown", or none */
    HANDLE PenUpEvent;                /* "TouchPenUp", or none */
    HANDLE DisplayWatchThreadHandle;  /* runs DisplayWatchThread, or none */
    HANDLE DisplayWatchStopEvent;     /* manual-reset, unnamed; wakes the display watch to end */
    volatile DWORD DisplayWatchStop;  /* shared word: 1 asks the display watch to end */
    /* "DisplayOnEvent" and "DisplayOffEvent", opened by the display watch
       thread; kept here so that StopDisplayWatch can close them when it had
       to terminate the thread. */
    HANDLE DisplayOnEvent;
    HANDLE DisplayOffEvent;
    HANDLE SettingsWatchThreadHandle; /* runs SettingsWatchThread, or none */
    HANDLE SettingsWatchStopEvent;    /* manual-reset, unnamed; wakes the watcher to end */
    volatile DWORD SettingsWatchStop; /* shared word: 1 asks the settings watcher to end */
    HANDLE SettingsChangedEvent;      /* "TouchSettingsChanged", opened by the watcher;
                                         closed by StopSettingsWatch after a termination */
    /* Shared word, the sample thread's: a stroke's pen-down samples passed the
       suppression rule unsuppressed, and its pen-up has not come yet. */
    volatile DWORD StrokeDelivered;
} NotifyStateRecord;

extern NotifyStateRecord Notify;

/* Creates the pen events PenEventMask asks for; clears the bit of one that fails. Always 1. */
BOOL OpenPenEvents(void);

/* Sets "TouchPenDown" (PenSignalDown) or "TouchPenUp" (PenSignalUp) when wanted. Always 1. */
BOOL SignalPenEvents(DWORD which);

/* Clears PenEventMask, then closes both pen events. Always 1; harmless when repeated. */
BOOL ClosePenEvents(void);

/*
 * Starts the settings watcher unless one is running: 1 running, 0 the thread
 * could not be started. Called by DigitiserEnable under DriverLock.
 */
BOOL StartSettingsWatch(void);

/*
 * Asks the settings watcher to end and waits for it (a reload in progress
 * finishes first); one that does not end in time is terminated. Always 1;
 * harmless when no watcher runs.
 */
BOOL StopSettingsWatch(void);

/* Thread routine: reloads the settings at each "TouchSettingsChanged" until stopped. */
DWORD WINAPI SettingsWatchThread(LPVOID parameter);

/* Starts the display watch: 1 started, 0 failed (no display watch then). */
BOOL StartDisplayWatch(void);

/* Stops the display watch, terminating it after 300 ms. Always 1; harmless when repeated. */
BOOL StopDisplayWatch(void);

/* Thread routine: follows the display's power into TouchDisabled. Exit code 1, or 0xFFFFFFFF. */
DWORD WINAPI DisplayWatchThread(LPVOID parameter);

/*
 * The suppression rule, at the end of every DigitiserGetPoint under
 * DriverLock: while TouchDisabled is set, returns the flags with SampleIgnore
 * added, sets UserActivityEvent twice and, with "Disabled" 0, ends the
 * suppression at a pen-up sample or notes a held pen at a pen-down sample.
 * The pen-up of a stroke whose pen-down samples were delivered before the
 * suppression came on is not suppressed: it ends that stroke.
 * penWasDown: the pen was down when the sample began.
 */
SampleFlags ApplySuppressionRule(SampleFlags flags, BOOL penWasDown);

/* No stroke is being delivered: a new sample thread's start (DigitiserEnable). */
void ForgetDeliveredStroke(void);

#ifdef __cplusplus
}
#endif

#endif /* TOUCH_NOTIFY_H */
