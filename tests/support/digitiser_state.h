// digitiser_state.h - the digitiser's module state as a freshly loaded
// library has it: what attach fixes (codec class, masks, SysIntr), the
// settings record (zero until the first load), the sample state and the
// suppression flags. A test, or a fuzz input, that runs the digitiser in a
// process it shares with others starts from it, as the driver would in a
// process of its own.
#pragma once

#include "touch.h"
#include "touch_codec.h"
#include "touch_notify.h"

inline void ResetDigitiserState() {
    CodecType = CodecNone;
    AdcMask = 0;
    CodecResetValue = 0;
    SysIntr = 0;
    Codec = &CodecUnknownDescriptor;
    TouchSettings = TouchSettingsRecord();
    SharedWordWrite(&SampleTimeout, INFINITE);
    SharedWordWrite(&TouchDisabled, 0);
    SharedWordWrite(&PenHeldWhileDisabled, 0);
    ForgetPowerTransitions();
}
