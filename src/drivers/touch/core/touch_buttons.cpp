/*
 * touch_buttons.cpp - touch buttons: a stroke that begins outside the display
 * on a button presses its key and is swallowed; one that begins inside is
 * held inside the display; one that begins elsewhere outside is swallowed.
 */
#include "core_state.h"
#include "touch_buttons.h"

/* Calibrated positions and button bounds are in quarter pixels. */
#define QUARTER_PIXELS_PER_PIXEL 4u
/* Room for "TouchButton" and two digits, in UTF-16 units. */
#define BUTTON_NAME_UNITS 16
/* Room for one button's text, in UTF-16 units (510 bytes on the target). */
#define BUTTON_TEXT_UNITS 255
/* PosX, PosY, width, height, vkKey. */
#define BUTTON_FIELDS 5
/* The virtual key is the low 8 bits of vkKey. */
#define VIRTUAL_KEY_MASK 0xFFu

/* Empty until the first loading; no stroke, no pressed button. */
TouchButtonsState TouchButtons = { { { 0, 0, 0, 0, 0 } }, 0, ButtonIdle, -1, 0 };

/*
 * Pixels to quarter pixels. The numbers come from the registry and from the
 * window manager's queries: the product wraps in 32 bits as on the target,
 * rather than overflowing a signed int.
 */
static INT QuarterPixels(INT pixels)
{
    return (INT)((DWORD)pixels * QUARTER_PIXELS_PER_PIXEL);
}

/* A far edge in pixels (position plus size), wrapping in 32 bits. */
static INT FarEdge(INT position, INT size)
{
    return (INT)((DWORD)position + (DWORD)size);
}

/* Fills table entry `index` from the five numbers of its registry value. */
static void FillButton(int index, const INT* fields)
{
    TouchButtonEntry* entry = &TouchButtons.TouchButtonTable[index];
    entry->Left = QuarterPixels(fields[0]);
    entry->Top = QuarterPixels(fields[1]);
    entry->Right = QuarterPixels(FarEdge(fields[0], fields[2]));
    entry->Bottom = QuarterPixels(FarEdge(fields[1], fields[3]));
    entry->VirtualKey = (BYTE)((DWORD)fields[4] & VIRTUAL_KEY_MASK);
    TouchButtons.TouchButtonCount = (DWORD)index + 1;
}

/*
 * Reads "TouchButton<index>" and fills its entry. 0 ends the list: the value
 * is missing or too long, or its text is not five numbers (then no entry is
 * made from numbers that were not read, and a message names the value).
 */
static BOOL LoadTouchButton(HKEY key, int index)
{
    WCHAR name[BUTTON_NAME_UNITS];
    WCHAR text[BUTTON_TEXT_UNITS] = { 0 };
    DWORD size = BUTTON_TEXT_UNITS * sizeof(WCHAR);
    INT f[BUTTON_FIELDS];
    swprintf(name, L"%s%d", L"TouchButton", index);
    if (RegQueryValueExW(key, name, NULL, NULL, (LPBYTE)text, &size) != ERROR_SUCCESS)
        return FALSE;
    text[BUTTON_TEXT_UNITS - 1] = 0;
    if (swscanf(text, L"%d,%d,%d,%d,%d", &f[0], &f[1], &f[2], &f[3], &f[4]) != BUTTON_FIELDS) {
        NKDbgPrintfW(L"Load TouchButton: %s is not PosX,PosY,width,height,vkKey; list ends\r\n", name);
        return FALSE;
    }
    NKDbgPrintfW(L"Load TouchButton: PosX %d,PosY %d,width %d,height %d,vkKey %d \n\r", f[0], f[1],
                 f[2], f[3], f[4]);
    FillButton(index, f);
    return TRUE;
}

/*
 * LoadTouchButtons: the buttons "TouchButton0" onward from the driver's key,
 * up to the first missing (or unreadable) index. A missing key leaves the
 * table as it was and gives 0.
 */
BOOL LoadTouchButtons(void)
{
    HKEY key;
    int index;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TOUCH_REGISTRY_KEY, 0, 0, &key) != ERROR_SUCCESS)
        return FALSE;
    TouchButtons.TouchButtonCount = 0;
    for (index = 0; index < TOUCH_BUTTON_MAX; ++index) {
        if (!LoadTouchButton(key, index))
            break;
    }
    RegCloseKey(key);
    return TRUE;
}

/* Whether a point lies on a button; bounds inclusive. */
static BOOL ButtonContains(const TouchButtonEntry* entry, INT x, INT y)
{
    return entry->Left <= x && x <= entry->Right && entry->Top <= y && y <= entry->Bottom;
}

/*
 * TouchButtonHitTest: 1 when the point is inside the display (0 before any
 * calibration-point query told its size). Otherwise 0, and the index of the
 * first button containing the point, if any, is written.
 */
BOOL TouchButtonHitTest(INT x, INT y, INT* index)
{
    const INT width = QuarterPixels(DisplayWidthPixels());
    const INT height = QuarterPixels(DisplayHeightPixels());
    DWORD i;
    if (x >= 0 && x < width && y >= 0 && y < height)
        return TRUE;
    for (i = 0; i < TouchButtons.TouchButtonCount; ++i) {
        if (ButtonContains(&TouchButtons.TouchButtonTable[i], x, y)) {
            *index = (INT)i;
            break;
        }
    }
    return FALSE;
}

/* Holds one coordinate inside [0, size x 4 - 4]; no upper bound while the size is unknown. */
static void HoldInside(INT* value, INT sizePixels)
{
    if (*value < 0)
        *value = 0;
    else if (sizePixels != 0 && *value >= QuarterPixels(sizePixels))
        *value = QuarterPixels(sizePixels) - (INT)QUARTER_PIXELS_PER_PIXEL;
}

/* ButtonIdle: a pen-down sample decides what the stroke is. */
static void BeginStroke(SampleFlags* flags, INT x, INT y)
{
    if (!(*flags & SampleDown))
        return;
    if (TouchButtonHitTest(x, y, &TouchButtons.ActiveButton)) {
        TouchButtons.ButtonState = ButtonStrokeInside;
        return;
    }
    *flags |= SampleIgnore;
    if (TouchButtons.ActiveButton >= 0) {
        TouchButtons.PressedKey = TouchButtons.TouchButtonTable[TouchButtons.ActiveButton].VirtualKey;
        keybd_event(TouchButtons.PressedKey, 0, 0, 0);
        TouchButtons.ButtonState = ButtonPressed;
    } else {
        TouchButtons.ButtonState = ButtonStrokeOutside;
    }
}

/*
 * ButtonPressed, pen up: release the key that was pressed and end the stroke.
 * The key is the one remembered at the press, not read from the table again:
 * a disable mid-stroke keeps the stroke, and the next enabling may have
 * loaded other buttons by the time its pen-up comes.
 */
static void ReleaseButton(void)
{
    keybd_event(TouchButtons.PressedKey, 0, KEYEVENTF_KEYUP, 0);
    TouchButtons.ActiveButton = -1;
    TouchButtons.ButtonState = ButtonIdle;
}

/*
 * FilterTouchButtons: runs on every sample about to be delivered, on the
 * sample thread without DriverLock. A stroke keeps what its first pen-down
 * sample began on: inside the display it is held inside, on a button it
 * presses the key (released at pen-up) and is swallowed, elsewhere outside it
 * is swallowed. Always 1.
 */
BOOL FilterTouchButtons(SampleFlags* flags, INT* x, INT* y)
{
    const BOOL penUp = !(*flags & SampleDown);
    switch (TouchButtons.ButtonState) {
    case ButtonIdle:
        BeginStroke(flags, *x, *y);
        break;
    case ButtonStrokeInside:
        HoldInside(x, DisplayWidthPixels());
        HoldInside(y, DisplayHeightPixels());
        if (penUp)
            TouchButtons.ButtonState = ButtonIdle;
        break;
    case ButtonStrokeOutside:
        *flags |= SampleIgnore;
        if (penUp)
            TouchButtons.ButtonState = ButtonIdle;
        break;
    case ButtonPressed:
        *flags |= SampleIgnore;
        if (penUp)
            ReleaseButton();
        break;
    default:
        break;
    }
    return TRUE;
}

/*
 * EndTouchButtonStroke: the pen-up of a stroke that does not reach the filter
 * (the digitiser suppressed it while the display was dark, or a
 * calibration-point capture took it) ends the stroke all the same: a pressed
 * button's key is released rather than held until some later stroke, and the
 * next stroke is judged by its own first sample.
 */
void EndTouchButtonStroke(void)
{
    switch (TouchButtons.ButtonState) {
    case ButtonPressed:
        ReleaseButton();
        break;
    case ButtonStrokeInside:
    case ButtonStrokeOutside:
        TouchButtons.ButtonState = ButtonIdle;
        break;
    default:
        break;
    }
}
