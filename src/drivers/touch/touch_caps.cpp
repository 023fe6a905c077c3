/*
 * touch_caps.cpp - the capability queries and the sample-rate mode check.
 */
#include "touch.h"

namespace {

/* Sample rates reported: low, high, current. */
const INT SAMPLE_RATE_LOW = 150;
const INT SAMPLE_RATE_HIGH = 150;
const INT SAMPLE_RATE_CURRENT = 90;
const INT CALIBRATION_POINT_COUNT = 5;
/* Line numbers the refusal message has always carried, kept for log readers. */
const INT CAPS_NULL_RECORD_LINE = 1313;
const INT CAPS_BAD_INDEX_LINE = 1342;
/* Calibration points lie a fifth of the display in from its corners. */
const INT CALIBRATION_TENTHS = 10;
const INT CALIBRATION_INSET_TENTHS = 2;

#define TOUCH_WIDEN2(text) L##text
#define TOUCH_WIDEN(text) TOUCH_WIDEN2(text)

/* Refuses a capability query: two debug messages and ERROR_INVALID_PARAMETER. */
BOOL CapsRefuse(INT line)
{
    NKDbgPrintfW(L"ERROR: %s line %d: ", TOUCH_WIDEN(__FILE__), line);
    NKDbgPrintfW(L"TouchPanelGetDeviceCaps: invalid parameter.\r\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // namespace

/*
 * Screen position of calibration point 0 (centre) to 4 (one fifth in from
 * the top-left, bottom-left, bottom-right, top-right corners). Another
 * point number gets the centre, error 87 and 0.
 */
BOOL CalibrationPointPosition(CalibrationPointCaps* record)
{
    const INT width = record->DisplayWidth;
    const INT height = record->DisplayHeight;
    const INT left = CALIBRATION_INSET_TENTHS * (width / CALIBRATION_TENTHS);
    const INT top = CALIBRATION_INSET_TENTHS * (height / CALIBRATION_TENTHS);
    const INT xs[] = { width / 2, left, left, width - left, width - left };
    const INT ys[] = { height / 2, top, height - top, height - top, top };
    const INT point = record->PointNumber;
    if (point < 0 || point >= CALIBRATION_POINT_COUNT) {
        record->X = xs[0];
        record->Y = ys[0];
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    record->X = xs[point];
    record->Y = ys[point];
    return TRUE;
}

/*
 * Under DriverLock: index 0 sample rates, 1 the calibration point count,
 * 2 one calibration point. A null record or another index: 0, error 87.
 */
BOOL DigitiserGetDeviceCaps(INT capability, LPVOID record)
{
    if (record == NULL) {
        return CapsRefuse(CAPS_NULL_RECORD_LINE);
    }
    if (capability == TouchCapsSampleRate) {
        SampleRateCaps* rates = (SampleRateCaps*)record;
        rates->LowRate = SAMPLE_RATE_LOW;
        rates->HighRate = SAMPLE_RATE_HIGH;
        rates->CurrentRate = SAMPLE_RATE_CURRENT;
        return TRUE;
    }
    if (capability == TouchCapsCalibrationPointCount) {
        CalibrationPointCountCaps* count = (CalibrationPointCountCaps*)record;
        count->Flags = 0;
        count->Count = CALIBRATION_POINT_COUNT;
        return TRUE;
    }
    if (capability == TouchCapsCalibrationPoint) {
        return CalibrationPointPosition((CalibrationPointCaps*)record);
    }
    return CapsRefuse(CAPS_BAD_INDEX_LINE);
}

/* Sample-rate modes 0 and 1 are accepted (error 0); nothing changes with them. */
BOOL DigitiserSetMode(INT mode, LPVOID input)
{
    (void)input;
    if (mode == 0 || mode == 1) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
