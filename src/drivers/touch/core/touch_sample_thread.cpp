/*
 * touch_sample_thread.cpp - the sample thread: the driver's only path from the
 * digitiser to the window manager.
 */
#include "core_state.h"
#include "digitiser.h"
#include "touch_buttons.h"
#include "touch_exports.h"

/* Exit code of a sample thread that ended on request. */
#define SAMPLE_THREAD_EXIT_CODE 1u

/* What the sample thread keeps from one sample to the next. */
typedef struct SampleRecord {
    SampleFlags Flags;
    INT RawX;       /* the last position the digitiser measured in a sample it kept */
    INT RawY;
    INT CalibratedX;
    INT CalibratedY;
    BOOL PenWasDown; /* the last valid, not ignored sample had SampleDown */
} SampleRecord;

/* A sample that finds the pen up, whether or not it is delivered. */
static BOOL IsPenUp(SampleFlags flags)
{
    return (flags & SampleValid) && !(flags & SampleDown);
}

/* Under DriverLock: SamplePreviousDown from the remembered pen state, then remember this one. */
static void TrackPenState(SampleRecord* sample)
{
    if (sample->PenWasDown)
        sample->Flags |= SamplePreviousDown;
    else
        sample->Flags &= ~(SampleFlags)SamplePreviousDown;
    sample->PenWasDown = (sample->Flags & SampleDown) != 0;
}

/* Under DriverLock: screen position in quarter pixels, unless the digitiser gave one. */
static void CalibrateSample(SampleRecord* sample)
{
    if (sample->Flags & SampleCalibrated) {
        sample->CalibratedX = sample->RawX;
        sample->CalibratedY = sample->RawY;
        return;
    }
    TouchPanelCalibrateAPoint(sample->RawX, sample->RawY, &sample->CalibratedX,
                              &sample->CalibratedY);
    sample->Flags |= SampleCalibrated;
}

/*
 * Under DriverLock: classifies the sample just acquired. Returns the callback
 * to deliver it to, or none when it was ignored, went to a calibration-point
 * capture or no callback is set.
 */
static TouchCallbackFn ClassifySample(SampleRecord* sample)
{
    if (sample->Flags & SampleIgnore)
        return NULL;
    if (sample->Flags & SampleValid)
        TrackPenState(sample);
    if (Core.CalibrationState != CaptureIdle) {
        CaptureStep(sample->Flags, sample->RawX, sample->RawY);
        return NULL;
    }
    if (Core.TouchCallback == NULL)
        return NULL;
    CalibrateSample(sample);
    return Core.TouchCallback;
}

/*
 * Under DriverLock: one sample from the digitiser. A sample it marks ignored
 * leaves the kept position alone: a failed axis reads -1, and the pen-up that
 * ends the stroke must carry the last position measured well, not -1.
 */
static void AcquireSample(SampleRecord* sample)
{
    INT x = sample->RawX;
    INT y = sample->RawY;
    DigitiserGetPoint(&sample->Flags, &x, &y);
    if (sample->Flags & SampleIgnore)
        return;
    sample->RawX = x;
    sample->RawY = y;
}

/* One wake-up: acquire and classify under DriverLock, deliver outside it. */
static void ProcessSample(SampleRecord* sample)
{
    TouchCallbackFn callback;
    CRITICAL_SECTION* lock = DriverLockNow();
    EnterCriticalSection(lock);
    SharedWordWrite(&Core.SampleThreadInLock, 1);
    AcquireSample(sample);
    callback = ClassifySample(sample);
    SharedWordWrite(&Core.SampleThreadInLock, 0);
    LeaveCriticalSection(lock);
    if (callback == NULL) {
        if (IsPenUp(sample->Flags))
            EndTouchButtonStroke();
        return;
    }
    /* The filter and the callback run without the lock: a slow callback only delays the next sample. */
    FilterTouchButtons(&sample->Flags, &sample->CalibratedX, &sample->CalibratedY);
    if (!(sample->Flags & SampleIgnore))
        callback(sample->Flags, sample->CalibratedX, sample->CalibratedY);
}

/*
 * TouchSampleThread: waits on InterruptEvent for at most SampleTimeout ms (a
 * time-out counts as a wake-up), processes one sample per wake-up and ends
 * when it finds SampleThreadStop set. A pen-up sample before anything was
 * measured carries the raw position 0, 0.
 */
DWORD WINAPI TouchSampleThread(LPVOID parameter)
{
    SampleRecord sample = { 0, 0, 0, 0, 0, FALSE };
    (void)parameter;
    SetKMode(TRUE);
    while (!SharedWordRead(&Core.SampleThreadStop)) {
        WaitForSingleObject(Core.InterruptEvent, SharedWordRead(&SampleTimeout));
        ProcessSample(&sample);
    }
    ExitThread(SAMPLE_THREAD_EXIT_CODE);
    return SAMPLE_THREAD_EXIT_CODE;
}
