/*
 * touch_codec_ucb.cpp - the 10-bit codec class (CodecType 1): its register
 * roles and the sequences that are its own.
 */
#include "codec_regs.h"
#include "touch_codec.h"
#include "ac97/ac97_link.h"

namespace {

const WORD UCB_ADC_MASK = 0x03FFu;
const DWORD UCB_ADC_BITS = 10u;
const WORD UCB_ADC_CR_X = UCB_ADC_CR_ENABLE | UCB_ADC_CR_INPUT_X;
const WORD UCB_ADC_CR_Y = UCB_ADC_CR_ENABLE | UCB_ADC_CR_INPUT_Y;
const WORD UCB_ADC_CR_REFERENCE_BYPASS = UCB_ADC_CR_ENABLE | UCB_ADC_CR_EXT_REF;

/* The pen-detect mode of this codec's revision. */
WORD UcbIdleMode(void)
{
    return CodecResetValue == UCB_RESET_VALUE_ALT ? UCB_TS_CR_IDLE_ALT : UCB_TS_CR_IDLE;
}

/* Drives the plates for one axis, lets them settle, and averages it. */
DWORD UcbReadAxis(WORD adcControl, WORD plates, DWORD settleUs, DWORD limit)
{
    CodecWrite(UCB_ADC_CR, adcControl);
    CodecWrite(UCB_TS_CR, plates);
    DigitiserDelay(settleUs);
    return ReadAdcAveraged(adcControl, limit, TRUE);
}

/* X, Y, then pressure; the ADC and the plates end in the pen-detect mode. */
void UcbMeasure(TouchReadings* readings)
{
    readings->X = UcbReadAxis(UCB_ADC_CR_X, UCB_TS_CR_POSITION_X, SharedWordRead(&TouchSettings.WaitX),
                              SharedWordRead(&TouchSettings.MaxXVariance));
    readings->Y = UcbReadAxis(UCB_ADC_CR_Y, UCB_TS_CR_POSITION_Y, SharedWordRead(&TouchSettings.WaitY),
                              SharedWordRead(&TouchSettings.MaxYVariance));
    const DWORD minZ = SharedWordRead(&TouchSettings.MinZValue);
    if (minZ != 0) {
        const DWORD z = UcbReadAxis(UCB_ADC_CR_Y, UCB_TS_CR_PRESSURE, SharedWordRead(&TouchSettings.WaitZ),
                                    SharedWordRead(&TouchSettings.MaxZVariance));
        readings->Z = z < minZ ? ADC_FAILED : z;
    }
    CodecWrite(UCB_ADC_CR, UCB_ADC_CR_OFF);
    CodecWrite(UCB_TS_CR, UcbIdleMode());
}

/* Stops the pen interrupt: no falling-edge enable, its status cleared. */
void UcbDisarmPenDetect(void)
{
    CodecWrite(UCB_IE_FALL, 0);
    CodecWrite(UCB_IE_CLEAR, UCB_IE_TSPX);
}

/* Clears a stale pen status first, then enables the pen interrupt. */
BOOL UcbArmPenDetect(void)
{
    CodecWrite(UCB_IE_CLEAR, UCB_IE_TSPX);
    return CodecWrite(UCB_IE_FALL, UCB_IE_TSPX);
}

/* After the link is back: plates into the pen-detect mode. */
void UcbPowerUp(void)
{
    CodecWrite(UCB_TS_CR, UcbIdleMode());
}

/* Before the link is given up: the ADC off. */
void UcbPowerDown(void)
{
    CodecWrite(UCB_ADC_CR, UCB_ADC_CR_OFF);
}

/* Input filter in the feature register, then the reference bypass. */
BOOL UcbApplySettings(void)
{
    if (SharedWordRead(&TouchSettings.Filter) != 0) {
        CodecUpdate(UCB_FCSR, CODEC_KEEP_ALL, UCB_FCSR_FILTER);
    } else {
        CodecUpdate(UCB_FCSR, (WORD)~UCB_FCSR_FILTER, 0);
    }
    return CodecWrite(UCB_ADC_CR, SharedWordRead(&TouchSettings.VRefByp) != 0 ? UCB_ADC_CR_REFERENCE_BYPASS
                                                             : UCB_ADC_CR_OFF);
}

/* At enabling: every interrupt status the codec latched is cleared. */
void UcbEnable(void)
{
    WORD pending = 0;
    CodecRead(UCB_IE_CLEAR, &pending);
    CodecWrite(UCB_IE_CLEAR, UCB_IE_ALL);
}

}  // namespace

const CodecDescriptor CodecUcb1400Descriptor = {
    CodecUcb1400,
    UCB_ADC_BITS,
    UCB_ADC_MASK,
    UCB_ADC_CR, UCB_ADC_CR_START,                /* start */
    UCB_ADC_DATA, UCB_ADC_DATA_VALID, UCB_ADC_DATA_VALID, /* ready when bit 15 set */
    TRUE, UCB_ADC_DATA,                          /* the ready read is the data */
    UCB_TS_CR, UCB_TS_CR_PEN_UP, 0,              /* pen down when bit 12 clear */
    FALSE,                                       /* pressure settle timed in software */
    UcbMeasure,
    UcbDisarmPenDetect,
    UcbArmPenDetect,
    UcbPowerUp,
    UcbPowerDown,
    UcbApplySettings,
    UcbEnable,
};
