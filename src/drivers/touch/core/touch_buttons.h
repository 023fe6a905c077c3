/*
 * touch_buttons.h - panel areas outside the display that act as keys.
 */
#ifndef TOUCH_BUTTONS_H
#define TOUCH_BUTTONS_H

#include "touch_shared.h"

/* The most buttons the registry can name ("TouchButton0" .. "TouchButton49"). */
#define TOUCH_BUTTON_MAX 50

/* One touch button; bounds in quarter pixels, all four inclusive. */
typedef struct TouchButtonEntry {
    INT Left;        /* PosX x 4 */
    INT Top;         /* PosY x 4 */
    INT Right;       /* (PosX + width) x 4 */
    INT Bottom;      /* (PosY + height) x 4 */
    BYTE VirtualKey; /* vkKey, low 8 bits */
} TouchButtonEntry;

/* ButtonState: what the current stroke began on. */
enum {
    ButtonIdle = 0,          /* no stroke in progress */
    ButtonStrokeInside = 1,  /* began inside the display */
    ButtonStrokeOutside = 2, /* began outside the display, on no button */
    ButtonPressed = 3        /* began on a button, whose key is held down */
};

/* The buttons and the filter's state; the filter's fields belong to the sample thread. */
typedef struct TouchButtonsState {
    TouchButtonEntry TouchButtonTable[TOUCH_BUTTON_MAX];
    DWORD TouchButtonCount; /* valid entries from the start of the table */
    DWORD ButtonState;      /* ButtonIdle .. ButtonPressed; kept across enablings */
    INT ActiveButton;       /* index of the pressed button, -1 when none */
    BYTE PressedKey;        /* the key that button's press injected; its release injects it again */
} TouchButtonsState;

extern TouchButtonsState TouchButtons;

/* Loads the buttons from the registry; 1 when the key could be opened. */
BOOL LoadTouchButtons(void);

/* 1 when X, Y (quarter pixels) lie inside the display; else writes the index of a button there. */
BOOL TouchButtonHitTest(INT x, INT y, INT* index);

/* Sample thread, without DriverLock: may add SampleIgnore and hold X, Y inside the display. */
BOOL FilterTouchButtons(SampleFlags* flags, INT* x, INT* y);

/* Sample thread, without DriverLock: a pen-up the filter does not see ends the stroke. */
void EndTouchButtonStroke(void);

#endif /* TOUCH_BUTTONS_H */
