/*
 * touch_codec_wm.cpp - the 12-bit codec classes (CodecType 2 and 3) and the
 * unknown codec (CodecType 0), which converts like type 3, measures and
 * powers up like type 2, and tests the pen like both.
 */
#include "codec_regs.h"
#include "touch_codec.h"
#include "ac97/ac97_link.h"

namespace {

const WORD WM_ADC_MASK = 0x0FFFu;
const DWORD WM_ADC_BITS = 12u;
const DWORD UNKNOWN_ADC_BITS = 10u;   /* AdcShift counts from 10 bits on an unknown codec */
const DWORD PANEL_TYPE_1 = 1u;        /* "TouchType" 1 */
const DWORD PANEL_TYPE_0 = 0u;

/* The pressure command's settle code field. */
WORD WmSettleField(void)
{
    return (WORD)(SharedWordRead(&TouchSettings.WaitZCode) << WM_DIG2_DELAY_SHIFT);
}

/* The pressure step runs only when a smallest pressure is set. */
BOOL WmPressureWanted(void)
{
    return SharedWordRead(&TouchSettings.MinZValue) != 0;
}

/* The inverted pressure of one averaged conversion, polled until ready. */
DWORD WmPressure(WORD command)
{
    return InvertedPressure(ReadAdcAveraged(command, SharedWordRead(&TouchSettings.MaxZVariance), TRUE));
}

/* Starts the plates for one axis with its command, lets them settle, averages without polling. */
DWORD WmReadAxis(DWORD controlRegister, WORD command, DWORD settleUs, DWORD limit)
{
    CodecWrite(controlRegister, command);
    DigitiserDelay(settleUs);
    return ReadAdcAveraged(command, limit, FALSE);
}

/* Type 2 (and unknown): timing in DIG2, commands in DIG1; X and Y rely on WaitSample. */
void Wm13Measure(TouchReadings* readings)
{
    CodecWrite(WM_DIG2, WM13_DIG2_TIMING);
    readings->X = WmReadAxis(WM13_DIG1, WM13_DIG1_X, SharedWordRead(&TouchSettings.WaitX),
                             SharedWordRead(&TouchSettings.MaxXVariance));
    readings->Y = WmReadAxis(WM13_DIG1, WM13_DIG1_Y, SharedWordRead(&TouchSettings.WaitY),
                             SharedWordRead(&TouchSettings.MaxYVariance));
    if (WmPressureWanted()) {
        CodecWrite(WM_DIG2, WmSettleField()); /* no wait: the codec times the settle */
        readings->Z = WmPressure(WM13_DIG1_PRESSURE);
    }
    CodecWrite(WM_DIG2, WM_DIG2_IDLE);
    CodecWrite(WM13_DIG1, WM13_DIG1_IDLE);
}

/* Type 3: everything in DIG2; the codec itself times the pressure settle. */
void Wm12Measure(TouchReadings* readings)
{
    readings->X = WmReadAxis(WM_DIG2, WM12_DIG2_X, SharedWordRead(&TouchSettings.WaitX),
                             SharedWordRead(&TouchSettings.MaxXVariance));
    readings->Y = WmReadAxis(WM_DIG2, WM12_DIG2_Y, SharedWordRead(&TouchSettings.WaitY),
                             SharedWordRead(&TouchSettings.MaxYVariance));
    if (WmPressureWanted()) {
        readings->Z = WmPressure((WORD)(WM12_DIG2_PRESSURE | WmSettleField()));
    }
    CodecWrite(WM_DIG2, WM_DIG2_IDLE);
}

/* Stops the pen-down source waking the line, then clears its latched status. */
void WmDisarmPenDetect(void)
{
    CodecUpdate(WM_GPIO_WAKEUP, (WORD)~WM_GPIO_PEN_DOWN, 0);
    CodecWrite(WM_GPIO_STATUS, WM_GPIO_STATUS_CLEAR_PEN);
}

/* Clears the latched pen status, turns pen detection on, lets it wake the line. */
BOOL WmArmPenDetect(void)
{
    CodecWrite(WM_GPIO_STATUS, WM_GPIO_STATUS_CLEAR_PEN);
    CodecUpdate(WM_DIG3, WM_DIG3_KEEP, WM_DIG3_PEN_DETECT);
    return CodecUpdate(WM_GPIO_WAKEUP, CODEC_KEEP_ALL, WM_GPIO_PEN_DOWN);
}

/* The interrupt line onto its GPIO pin, routed through the given function register. */
void WmRouteInterrupt(DWORD functionRegister)
{
    CodecWrite(WM_GPIO_WAKEUP, 0);
    CodecUpdate(WM_GPIO_CONFIG, (WORD)~WM_GPIO_IRQ_PIN, 0);
    CodecUpdate(WM_GPIO_SHARING, (WORD)~WM_GPIO_IRQ_PIN, 0);
    CodecUpdate(WM_GPIO_POLARITY, CODEC_KEEP_ALL, WM_GPIO_PEN_DOWN);
    CodecUpdate(WM_GPIO_STICKY, CODEC_KEEP_ALL, WM_GPIO_PEN_DOWN);
    CodecUpdate(functionRegister, CODEC_KEEP_ALL, WM_ADDITIONAL_IRQ_OUT);
}

/* Type 2: digitiser sections powered, then the interrupt routed. */
void Wm13PowerUp(void)
{
    CodecUpdate(WM_POWERDOWN, WM13_POWERDOWN_KEEP, 0);
    CodecUpdate(WM13_POWERDOWN2, WM13_POWERDOWN2_KEEP, 0);
    WmRouteInterrupt(WM13_ADDITIONAL);
}

/* Type 3: digitiser powered, then the interrupt routed. */
void Wm12PowerUp(void)
{
    CodecUpdate(WM12_ADDITIONAL, (WORD)~WM12_ADDITIONAL_DIG_OFF, 0);
    WmRouteInterrupt(WM12_ADDITIONAL);
}

/* Unknown codec: only the interrupt routing. */
void UnknownPowerUp(void)
{
    WmRouteInterrupt(WM12_ADDITIONAL);
}

/*
 * The digitiser off for panel types 0 and 1. Other panel types have no
 * off value of their own and DIG3 is left as it is.
 */
void WmPowerDown(void)
{
    const DWORD panel = SharedWordRead(&TouchSettings.TouchType);
    if (panel == PANEL_TYPE_0) {
        CodecWrite(WM_DIG3, WM_DIG3_OFF);
    } else if (panel == PANEL_TYPE_1) {
        CodecWrite(WM_DIG3, WM_DIG3_OFF_TYPE1);
    }
}

/* Type 3 also powers the digitiser section down. */
void Wm12PowerDown(void)
{
    WmPowerDown();
    CodecUpdate(WM12_ADDITIONAL, CODEC_KEEP_ALL, WM12_ADDITIONAL_DIG_OFF);
}

/* Panel type and sensitivity into DIG3. */
BOOL WmApplySettings(void)
{
    const WORD base = SharedWordRead(&TouchSettings.TouchType) == PANEL_TYPE_1 ? WM_DIG3_BASE_TYPE1 : WM_DIG3_BASE;
    return CodecWrite(WM_DIG3, (WORD)(base | SharedWordRead(&TouchSettings.Sensitivity)));
}

}  // namespace

const CodecDescriptor CodecWm9713Descriptor = {
    CodecWm9713,
    WM_ADC_BITS,
    WM_ADC_MASK,
    WM13_DIG1, WM13_DIG1_POLL,                   /* start */
    WM13_DIG1, WM13_DIG1_POLL, 0,                /* ready when the poll bit is clear */
    FALSE, WM_DIG_DATA,
    WM_DIG_DATA, WM_DIG_DATA_PEN_DOWN, WM_DIG_DATA_PEN_DOWN,
    TRUE,                                        /* the codec times the pressure settle */
    Wm13Measure,
    WmDisarmPenDetect,
    WmArmPenDetect,
    Wm13PowerUp,
    WmPowerDown,
    WmApplySettings,
    NULL,
};

const CodecDescriptor CodecWm9712Descriptor = {
    CodecWm9712,
    WM_ADC_BITS,
    WM_ADC_MASK,
    WM_DIG2, WM12_DIG2_POLL,
    WM_DIG2, WM12_DIG2_POLL, 0,
    FALSE, WM_DIG_DATA,
    WM_DIG_DATA, WM_DIG_DATA_PEN_DOWN, WM_DIG_DATA_PEN_DOWN,
    TRUE,
    Wm12Measure,
    WmDisarmPenDetect,
    WmArmPenDetect,
    Wm12PowerUp,
    Wm12PowerDown,
    WmApplySettings,
    NULL,
};

const CodecDescriptor CodecUnknownDescriptor = {
    CodecNone,
    UNKNOWN_ADC_BITS,
    WM_ADC_MASK,
    WM_DIG2, WM12_DIG2_POLL,                     /* converts like type 3 */
    WM_DIG2, WM12_DIG2_POLL, 0,
    FALSE, WM_DIG_DATA,
    WM_DIG_DATA, WM_DIG_DATA_PEN_DOWN, WM_DIG_DATA_PEN_DOWN,
    FALSE,                                       /* WaitZCode stays 0 */
    Wm13Measure,                                 /* measures like type 2 */
    WmDisarmPenDetect,
    WmArmPenDetect,
    UnknownPowerUp,
    WmPowerDown,
    WmApplySettings,
    NULL,
};
