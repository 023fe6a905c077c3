/*
 * calibration.h - the raw-to-screen transform of the touch panel.
 *
 * TouchPanelSetCalibration fits screen X = (A1*U + B1*V + C1) / Delta and
 * screen Y = (A2*U + B2*V + C2) / Delta to the calibration points by least
 * squares, in exact wide-integer arithmetic, and stores the seven numbers
 * scaled to 32 bits. TouchPanelCalibrateAPoint applies them to one raw point
 * in 32-bit arithmetic and gives quarter pixels. Both are exports of the
 * driver (touch_exports.h).
 *
 * A new coefficient set is published whole: a sample calibrated while a fit
 * replaces the set sees either the old set or the new one, never a mixture,
 * and the sample path neither blocks nor allocates.
 */
#ifndef TOUCH_CALIBRATION_H
#define TOUCH_CALIBRATION_H

#include "core/touch_exports.h"
#include "platform.h"

/* The transform's coefficients after the common scaling. */
struct CalibrationCoefficients {
    LONG A1;    /* coefficient of raw X in screen X, -2^15 .. 2^15-1 */
    LONG B1;    /* coefficient of raw Y in screen X */
    LONG C1;    /* constant term of screen X, -2^27 .. 2^27-1 */
    LONG A2;    /* coefficient of raw X in screen Y */
    LONG B2;    /* coefficient of raw Y in screen Y */
    LONG C2;    /* constant term of screen Y */
    LONG Delta; /* common divisor, 1 .. 2^31-1 while the transform applies */
};

/* "MaxCalError" when the registry has none: pixels every point must stay below. */
#define CALIBRATION_DEFAULT_MAX_ERROR 5u

#endif /* TOUCH_CALIBRATION_H */
