// gpio_ac97.cpp - the AC97 link's pins on each processor and their set-up.
#include "ac97/soc_services.h"

namespace {

struct Ac97Pin {
    DWORD pin;
    DWORD function;   // alternate function connecting the pin to the AC97 controller
};

struct Ac97PinSet {
    DWORD processorCode;
    Ac97Pin bitClock;      // input
    Ac97Pin dataIn;        // input
    Ac97Pin dataOut;       // output, driven high first
    Ac97Pin frameSync;     // output, driven high first
    Ac97Pin masterClock;   // output, driven high first
    Ac97Pin reset;         // output, driven low first
    BOOL outputFlag;       // passed to GpioSetAltFunction for the outputs
};

const Ac97PinSet AC97_PIN_SETS[] = {
    {CPU_CODE_PXA27X, {28, 1}, {29, 1}, {30, 2}, {31, 2}, {98, 1}, {95, 1}, TRUE},
    {CPU_CODE_PXA320, {39, 1}, {35, 1}, {37, 1}, {38, 1}, {34, 1}, {40, 1}, FALSE},
    {CPU_CODE_PXA300, {29, 1}, {25, 1}, {27, 1}, {28, 1}, {24, 1}, {23, 1}, FALSE},
    {CPU_CODE_PXA310, {29, 1}, {25, 1}, {27, 1}, {28, 1}, {24, 1}, {23, 1}, FALSE},
};

const DWORD AC97_PIN_SET_COUNT = sizeof(AC97_PIN_SETS) / sizeof(AC97_PIN_SETS[0]);

// The pin set of a processor, or NULL.
const Ac97PinSet* Ac97PinSetOf(DWORD processorCode)
{
    for (DWORD i = 0; i < AC97_PIN_SET_COUNT; ++i) {
        if (AC97_PIN_SETS[i].processorCode == processorCode) {
            return &AC97_PIN_SETS[i];
        }
    }
    return NULL;
}

}  // namespace

// The inputs get their functions first; the outputs are driven to their idle
// levels before they become outputs and before their functions are selected,
// so the codec never sees a glitch on the link. Reset goes low last and holds
// the codec in cold reset until the controller releases it.
BOOL GpioConfigureAc97Pins(void)
{
    const Ac97PinSet* set = Ac97PinSetOf(CpuProductCode());
    if (set == NULL) {
        return FALSE;
    }
    GpioSetDirection(set->bitClock.pin, FALSE);
    GpioSetDirection(set->dataIn.pin, FALSE);
    GpioSetAltFunction(set->bitClock.pin, set->bitClock.function, FALSE);
    GpioSetAltFunction(set->dataIn.pin, set->dataIn.function, FALSE);
    GpioSetLevel(set->dataOut.pin, TRUE);
    GpioSetLevel(set->frameSync.pin, TRUE);
    GpioSetLevel(set->masterClock.pin, TRUE);
    GpioSetDirection(set->dataOut.pin, TRUE);
    GpioSetDirection(set->frameSync.pin, TRUE);
    GpioSetDirection(set->masterClock.pin, TRUE);
    GpioSetAltFunction(set->dataOut.pin, set->dataOut.function, set->outputFlag);
    GpioSetAltFunction(set->frameSync.pin, set->frameSync.function, set->outputFlag);
    GpioSetAltFunction(set->masterClock.pin, set->masterClock.function, set->outputFlag);
    GpioSetLevel(set->reset.pin, FALSE);
    GpioSetDirection(set->reset.pin, TRUE);
    GpioSetAltFunction(set->reset.pin, set->reset.function, set->outputFlag);
    return TRUE;
}
