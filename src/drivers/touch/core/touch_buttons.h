/*
 * touch_buttons.h - panel areas outside the display that act as keys.
 */
#ifndef TOUCH_BUTTONS_H
#define TOUCH_BUTTONS_H

#include "touch_shared.h"

/* Loads the buttons from the registry; 1 when the key could be opened. */
BOOL LoadTouchButtons(void);

/* Sample thread, without DriverLock: may add SampleIgnore and hold X, Y inside the display. */
BOOL FilterTouchButtons(SampleFlags* flags, INT* x, INT* y);

#endif /* TOUCH_BUTTONS_H */
