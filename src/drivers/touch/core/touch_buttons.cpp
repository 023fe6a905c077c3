/*
 * touch_buttons.cpp - PASS-THROUGH until touch buttons are built: no buttons
 * are loaded and every sample passes unchanged.
 */
#include "touch_buttons.h"

/* Pass-through: no buttons. */
BOOL LoadTouchButtons(void)
{
    return FALSE;
}

/* Pass-through: the sample is delivered as it is. */
BOOL FilterTouchButtons(SampleFlags* flags, INT* x, INT* y)
{
    (void)flags;
    (void)x;
    (void)y;
    return TRUE;
}
