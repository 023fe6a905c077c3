// gpio_tables.cpp - pin-register runs and GPIO function numbers of the
// PXA3xx processors.
#include "ac97/gpio_tables.h"

#include "ac97/mfpr_regs.h"
#include "ac97/soc_services.h"

namespace {

// Consecutive pins whose registers are consecutive words.
struct PinRegisterRun {
    BYTE firstPin;
    BYTE lastPin;       // inclusive
    WORD firstOffset;   // from the MFPR block's base
};

const PinRegisterRun PXA320_RUNS[] = {
    {0, 4, 0x124},    {5, 9, 0x28C},     {10, 10, 0x458},   {11, 26, 0x2A0},
    {27, 48, 0x400},  {49, 62, 0x45C},   {63, 73, 0x4B4},   {74, 98, 0x4F0},
    {99, 133, 0x600}, {134, 141, 0x494}, {142, 145, 0x4E0},
};

// PXA300 and PXA310 (pins 135-138 exist on the PXA310 only; its shift of
// pins 30-98 is applied when a register is addressed).
const PinRegisterRun PXA3X0_RUNS[] = {
    {0, 2, 0x0B4},   {3, 26, 0x27C},    {27, 98, 0x400},
    {99, 129, 0x600}, {130, 134, 0x2DC}, {135, 138, 0x52C},
};

// A bit whose GPIO function differs from the processor's usual one.
struct GpioFunctionException {
    BYTE bit;
    DWORD function;
};

const GpioFunctionException PXA320_GPIO_FUNCTIONS[] = {
    {56, GPIO_FUNCTION_NONE}, {59, GPIO_FUNCTION_NONE}, {60, GPIO_FUNCTION_NONE},
    {61, GPIO_FUNCTION_NONE}, {62, GPIO_FUNCTION_NONE},
};

const GpioFunctionException PXA3X0_GPIO_FUNCTIONS[] = {
    {46, 1}, {49, 3}, {50, 2}, {51, 3}, {52, 3},
};

const DWORD GPIO_USUAL_FUNCTION = 0u;

// Writes the index of every pin of the runs; returns the number of pins.
DWORD GpioFillRuns(const PinRegisterRun* runs, DWORD runCount, DWORD pinZeroOffset, WORD* index)
{
    DWORD pins = 0;
    for (DWORD r = 0; r < runCount; ++r) {
        for (DWORD pin = runs[r].firstPin; pin <= runs[r].lastPin; ++pin) {
            const DWORD offset = runs[r].firstOffset + MFPR_WORD_BYTES * (pin - runs[r].firstPin);
            index[pin] = static_cast<WORD>((offset - pinZeroOffset) / MFPR_WORD_BYTES);
            ++pins;
        }
    }
    return pins;
}

// Looks a bit up among the exceptions, else the usual GPIO function.
DWORD GpioLookUpFunction(const GpioFunctionException* table, DWORD count, DWORD bit)
{
    for (DWORD i = 0; i < count; ++i) {
        if (table[i].bit == bit) {
            return table[i].function;
        }
    }
    return GPIO_USUAL_FUNCTION;
}

}  // namespace

#define GPIO_COUNT_OF(table) (sizeof(table) / sizeof((table)[0]))

// Index of each pin's MFPR from the MFPR of pin 0, for the processor's runs.
DWORD GpioFillPinRegisterIndex(DWORD processorCode, WORD* index)
{
    if (processorCode == CPU_CODE_PXA320) {
        return GpioFillRuns(PXA320_RUNS, GPIO_COUNT_OF(PXA320_RUNS), MFPR_PXA320_PIN0, index);
    }
    if (processorCode == CPU_CODE_PXA300 || processorCode == CPU_CODE_PXA310) {
        return GpioFillRuns(PXA3X0_RUNS, GPIO_COUNT_OF(PXA3X0_RUNS), MFPR_PXA3X0_PIN0, index);
    }
    return 0;
}

// The function that selects GPIO use of a bit, or GPIO_FUNCTION_NONE.
DWORD GpioFunctionNumber(DWORD processorCode, DWORD bit)
{
    if (processorCode == CPU_CODE_PXA320) {
        return GpioLookUpFunction(PXA320_GPIO_FUNCTIONS, GPIO_COUNT_OF(PXA320_GPIO_FUNCTIONS), bit);
    }
    return GpioLookUpFunction(PXA3X0_GPIO_FUNCTIONS, GPIO_COUNT_OF(PXA3X0_GPIO_FUNCTIONS), bit);
}
