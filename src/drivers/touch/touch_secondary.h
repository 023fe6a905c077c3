/*
 * touch_secondary.h - hand-off to the optional secondary touch driver,
 * "touchp.dll".
 *
 * At every enabling the secondary library, when present, is loaded again
 * (its load count grows by one), enabled with the window manager's current
 * callback and given a four-point calibration: the secondary driver's own
 * calibration-point screen positions against raw values of 0. This driver
 * never disables or unloads it.
 */
#ifndef TOUCH_SECONDARY_H
#define TOUCH_SECONDARY_H

#include "touch_shared.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calibration points handed to the secondary driver, whatever it reports. */
#define SECONDARY_CALIBRATION_POINTS 4

/*
 * Called by DigitiserEnable under DriverLock, after TouchCallback has been
 * stored: loads "touchp.dll" and hands it the callback and its calibration.
 * Nothing happens when the library or one of its three functions is missing.
 */
void ChainSecondaryDriver(void);

#ifdef __cplusplus
}
#endif

#endif /* TOUCH_SECONDARY_H */
