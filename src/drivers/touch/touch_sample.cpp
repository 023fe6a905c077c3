/*
 * touch_sample.cpp - one touch sample: pen test, conversions, averaging with
 * spread rejection, and the switch between armed and polling.
 */
#include "touch_codec.h"
#include "touch_notify.h"
#include "ac97/ac97_link.h"

volatile DWORD SampleTimeout = INFINITE;

/* Under DriverLock: the last pen test found the pen down (a stroke is open). */
static BOOL PenFoundDown = FALSE;

namespace {

/*
 * A conversion takes some microseconds; a codec that never reports one done
 * (powered down, link lost) must not hold the sample thread under DriverLock
 * for ever, so the ready poll gives up after this many polls, 1 us apart
 * (each poll also costs its codec read's time on the link).
 */
const DWORD READY_POLL_BUDGET = 1000u;
/* Only the low 8 bits of AdcShift are a shift amount; 32 or more clears the reading. */
const DWORD ADC_SHIFT_AMOUNT_MASK = 0xFFu;
const DWORD ADC_SHIFT_LIMIT = 32u;
/* An averaged reading is reduced to 16 bits, like a single one. */
const DWORD READING_MASK = 0xFFFFu;

/* value >> AdcShift, where a negative or too large AdcShift gives 0. */
DWORD AdcShiftDown(DWORD value)
{
    const DWORD amount = SharedWordRead(&TouchSettings.AdcShift) & ADC_SHIFT_AMOUNT_MASK;
    return amount >= ADC_SHIFT_LIMIT ? 0u : value >> amount;
}

/* A conversion result masked to the converter's bits and shifted to the delivered depth. */
WORD AdcScale(WORD value)
{
    return (WORD)AdcShiftDown(value & AdcMask);
}

enum AdcReadiness { AdcReady, AdcNotReady, AdcReadFailed };

/* One read of the ready register; *value is the read's data. */
AdcReadiness AdcReadyOnce(WORD* value)
{
    if (!CodecRead(Codec->ReadyRegister, value)) {
        return AdcReadFailed;
    }
    return (*value & Codec->ReadyBit) == Codec->ReadyWhen ? AdcReady : AdcNotReady;
}

/*
 * Reads the ready register once, or until ready within the poll budget. A
 * read that fails ends the wait: the link is not answering (codec not
 * ready, a status time-out, the controller held), and every further poll
 * would cost a whole access time-out under DriverLock.
 */
BOOL AdcWaitReady(BOOL waitReady, WORD* value)
{
    const AdcReadiness first = AdcReadyOnce(value);
    if (first == AdcReady || !waitReady) {
        return TRUE;
    }
    for (DWORD poll = 0; first == AdcNotReady && poll < READY_POLL_BUDGET; ++poll) {
        DigitiserDelay(1);
        const AdcReadiness now = AdcReadyOnce(value);
        if (now != AdcNotReady) {
            return now == AdcReady;
        }
    }
    return FALSE;
}

/* A failed measurement stays failed; 0 (no pressure step) passes. */
BOOL ReadingFailed(DWORD reading)
{
    return reading == ADC_FAILED;
}

}  // namespace

/*
 * Starts one conversion, waits WaitSample, checks ready (polling only with
 * waitReady) and returns the scaled data. A start write that fails, a
 * conversion that never gets ready or a data read that fails reads
 * ADC_CONVERSION_FAILED, which is above every AdcMask and so fails the
 * spread test of its axis.
 */
WORD ReadAdcChannel(WORD command, BOOL waitReady)
{
    if (!CodecWrite(Codec->StartRegister, (WORD)(command | Codec->StartBit))) {
        return ADC_CONVERSION_FAILED;
    }
    DigitiserDelay(SharedWordRead(&TouchSettings.WaitSample));
    WORD value = 0;
    if (!AdcWaitReady(waitReady, &value)) {
        return ADC_CONVERSION_FAILED;
    }
    if (!Codec->DataInReady && !CodecRead(Codec->DataRegister, &value)) {
        return ADC_CONVERSION_FAILED;
    }
    return AdcScale(value);
}

/*
 * DummySamples discarded conversions, then Samples averaged ones. Fails as
 * soon as the spread (largest minus smallest) exceeds the limit; a spread
 * equal to the limit passes. The mean truncates.
 */
DWORD ReadAdcAveraged(WORD command, DWORD limit, BOOL waitReady)
{
    const DWORD dummies = SharedWordRead(&TouchSettings.DummySamples);
    for (DWORD i = 0; i < dummies; ++i) {
        ReadAdcChannel(command, waitReady);
    }
    const DWORD samples = SharedWordRead(&TouchSettings.Samples);
    if (samples == 0) {
        return ADC_FAILED;
    }
    DWORD largest = 0;
    DWORD smallest = AdcMask;
    DWORD sum = 0;
    for (DWORD i = 0; i < samples; ++i) {
        const DWORD reading = ReadAdcChannel(command, waitReady);
        largest = reading > largest ? reading : largest;
        smallest = reading < smallest ? reading : smallest;
        if (largest - smallest > limit) {
            return ADC_FAILED;
        }
        sum += reading;
    }
    return (sum / samples) & READING_MASK;
}

/* Pressure of a 12-bit class reading: full scale minus R, or ADC_FAILED. */
DWORD InvertedPressure(DWORD reading)
{
    if (reading == ADC_FAILED) {
        return ADC_FAILED;
    }
    const DWORD pressure = AdcShiftDown(AdcMask) - reading;
    return pressure < SharedWordRead(&TouchSettings.MinZValue) ? ADC_FAILED : pressure;
}

/*
 * One measurement by the codec's own sequence (X, Y, then pressure when
 * MinZValue is set). Stores X and Y, failed axes as -1; SampleDown plus
 * SampleValid, or plus SampleIgnore when any reading failed.
 */
SampleFlags MeasureTouch(INT* x, INT* y)
{
    TouchReadings readings;
    readings.X = ADC_FAILED;
    readings.Y = ADC_FAILED;
    readings.Z = 0;
    Codec->Measure(&readings);
    *x = (INT)readings.X;
    *y = (INT)readings.Y;
    if (ReadingFailed(readings.X) || ReadingFailed(readings.Y) || ReadingFailed(readings.Z)) {
        return SampleDown | SampleIgnore;
    }
    return SampleValid | SampleDown;
}

/*
 * The pen test takes whatever the read leaves in the value, which starts as
 * 0: a read refused before it reached the link (mutex, claim) leaves 0, so
 * the 10-bit class reads pen down and the others pen up; a read that failed
 * after its dummy read leaves the dummy read's bits, the data of the link's
 * previous read, mostly the previous pen test's.
 */
BOOL IsPenDown(void)
{
    BOOL down = FALSE;
    PenTest(&down);
    return down;
}

BOOL PenTest(BOOL* down)
{
    WORD value = 0;
    const BOOL read = CodecRead(Codec->PenRegister, &value);
    *down = (value & Codec->PenBit) == Codec->PenDownWhen;
    return read;
}

void ForgetPenState(void)
{
    PenFoundDown = FALSE;
}

/* Arms the codec's pen-down interrupt; result of the last register write. */
BOOL ArmPenDetect(void)
{
    return Codec->ArmPenDetect();
}

/*
 * Pen found up: back to the armed state and let the pen interrupt in again.
 * When the codec does not take the arming (the link failing), the pen status
 * it latched may stay latched and hold its interrupt line asserted: the
 * interrupt, let in now, would come back at once and for ever, each time
 * with a sample's worth of failing accesses. So the digitiser keeps polling
 * with the interrupt masked until a retry of the codec's set-up takes.
 */
static SampleFlags DigitiserPenUp(void)
{
    PenFoundDown = FALSE;
    SignalPenEvents(PenSignalUp);
    if (!ArmPenDetect()) {
        CodecSetUpFailed();
        return SampleValid;
    }
    SharedWordWrite(&SampleTimeout, INFINITE);
    InterruptDone(SysIntr);
    return SampleValid;
}

/*
 * One sample for the sample thread, under DriverLock. After a pen interrupt
 * (armed state) detection is disarmed and the digitiser polls every
 * SamplingInterval while the pen stays down; the pen interrupt stays masked
 * in the kernel for the whole stroke and is acknowledged only at pen-up,
 * after detection has been armed again. X and Y are written only when
 * measured. A suspend or resume the power handler recorded is carried out
 * first; while suspended, and in the wake-up that powers up at resume,
 * nothing is measured and the sample is ignored, except that a resume in the
 * middle of a stroke ends it with a pen-up: whatever the stylus did while
 * the system slept, the window manager must not take the next touch for the
 * old stroke going on. While the codec's set-up is lost (the link failed,
 * or a pen test found it failing), each wake-up retries it and measures
 * nothing until it takes.
 */
void DigitiserGetPoint(SampleFlags* flags, INT* x, INT* y)
{
    if (flags == NULL || x == NULL || y == NULL) {
        return;
    }
    const PowerWakeUp wakeUp = DigitiserPowerTransitions();
    if (wakeUp == PowerWakeUpResumed && PenFoundDown) {
        *flags = ApplySuppressionRule(DigitiserPenUp(), FALSE);
        return;
    }
    if (wakeUp != PowerWakeUpMeasures || !CodecSetUpRetried()) {
        *flags = SampleIgnore;
        return;
    }
    BOOL down = FALSE;
    if (!PenTest(&down)) {
        /*
         * The link failed the pen test: what it left says nothing of the
         * stylus. Taken for a pen-up, it would arm and let the interrupt in
         * while the stylus still holds it asserted, and the interrupt would
         * come back at once, for as long as the link fails; taken for a
         * pen-down, it would measure with every access failing. So nothing
         * is measured, and the digitiser polls with the interrupt masked
         * until the codec answers and its set-up is made again.
         */
        CodecSetUpFailed();
        *flags = SampleIgnore;
        return;
    }
    PenFoundDown = down;
    if (SharedWordRead(&SampleTimeout) == INFINITE) {
        Codec->DisarmPenDetect();
        SharedWordWrite(&SampleTimeout, SharedWordRead(&TouchSettings.SamplingInterval));
        if (down) {
            SignalPenEvents(PenSignalDown);
        }
    }
    SampleFlags sample;
    if (down) {
        sample = MeasureTouch(x, y);
        if (!IsPenDown()) {
            sample |= SampleIgnore;
        }
    } else {
        sample = DigitiserPenUp();
    }
    *flags = ApplySuppressionRule(sample, down);
}
