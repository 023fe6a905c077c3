// gpio.cpp - pin direction, level and alternate function on the PXA27x
// (GPDR / GAFR) and PXA3xx (set/clear direction, MFPR) register layouts.
#include "ac97/soc_services.h"

#include "ac97/gpio_regs.h"
#include "ac97/gpio_tables.h"
#include "ac97/mfpr_regs.h"

namespace {

const DWORD GPIO_PXA27X_PIN_COUNT = 121u;   // also used for unknown processors
const DWORD GPIO_PXA320_PIN_COUNT = 146u;
const DWORD GPIO_PXA300_PIN_COUNT = 135u;
const DWORD GPIO_PXA310_PIN_COUNT = 139u;

struct GpioState {
    DWORD processorCode;               // CpuProductCode at set-up
    volatile ULONG* gpioRegisters;     // mapping of the GPIO block
    volatile ULONG* pinRegisterBase;   // MFPR of pin 0 (PXA3xx), else NULL
    DWORD pinCount;
    WORD pinRegisterIndex[GPIO_MAX_PINS];  // MFPR word index from pin 0's
    BOOL initialised;
};

GpioState g_gpio;

// The PXA3xx layout: set/clear-direction registers and one MFPR per pin.
bool GpioHasMultiFunctionPins(DWORD code)
{
    return code == CPU_CODE_PXA320 || code == CPU_CODE_PXA300 || code == CPU_CODE_PXA310;
}

// The GPIO register at a byte offset in the block.
volatile ULONG* GpioRegister(DWORD offset)
{
    return g_gpio.gpioRegisters + offset / GPIO_WORD_BYTES;
}

// The GPIO bit that carries a pin's direction and level.
DWORD GpioBitOfPin(DWORD pin)
{
    return pin >= GPIO_BIT_ALIAS_FIRST ? pin - GPIO_BIT_ALIAS_FIRST : pin;
}

// Maps the multi-function pin registers and fills the index (PXA3xx).
bool GpioMapPinRegisters(DWORD code)
{
    const DWORD pinZero = code == CPU_CODE_PXA320 ? MFPR_PXA320_PIN0 : MFPR_PXA3X0_PIN0;
    g_gpio.pinRegisterBase = MapPhysicalRegion(MFPR_PHYSICAL_BASE + pinZero);
    if (g_gpio.pinRegisterBase == NULL) {
        return false;
    }
    GpioFillPinRegisterIndex(code, g_gpio.pinRegisterIndex);
    if (code == CPU_CODE_PXA320) {
        g_gpio.pinCount = GPIO_PXA320_PIN_COUNT;
    } else {
        g_gpio.pinCount = code == CPU_CODE_PXA300 ? GPIO_PXA300_PIN_COUNT : GPIO_PXA310_PIN_COUNT;
    }
    return true;
}

// Sets up on first use; true when the service is up.
bool GpioReady(void)
{
    GpioInit();
    return g_gpio.initialised != FALSE;
}

// The MFPR of a pin, with the PXA310's shift of pins 30-98.
volatile ULONG* GpioPinRegister(DWORD pin)
{
    DWORD word = g_gpio.pinRegisterIndex[pin];
    if (g_gpio.processorCode == CPU_CODE_PXA310 && pin >= MFPR_PXA310_SHIFT_FIRST_PIN &&
        pin <= MFPR_PXA310_SHIFT_LAST_PIN) {
        word += MFPR_PXA310_SHIFT_WORDS;
    }
    return g_gpio.pinRegisterBase + word;
}

// Replaces the alternate-function field of a pin in GAFR (PXA27x layout).
void GpioWriteGafr(DWORD pin, DWORD function)
{
    volatile ULONG* gafr = GpioRegister(GPIO_GAFR + GPIO_WORD_BYTES * (pin / GPIO_GAFR_PINS_PER_WORD));
    const DWORD shift = GPIO_GAFR_FIELD_BITS * (pin % GPIO_GAFR_PINS_PER_WORD);
    const DWORD value = READ_REGISTER_ULONG(gafr) & ~(GPIO_GAFR_FIELD_MASK << shift);
    WRITE_REGISTER_ULONG(gafr, value | ((function & GPIO_GAFR_FIELD_MASK) << shift));
}

// Replaces the function field of a pin's MFPR; the other bits stay.
void GpioWriteMfpr(DWORD pin, DWORD function)
{
    volatile ULONG* mfpr = GpioPinRegister(pin);
    const DWORD value = READ_REGISTER_ULONG(mfpr) & ~MFPR_AF_SEL_MASK;
    WRITE_REGISTER_ULONG(mfpr, value | (function & MFPR_AF_SEL_MASK));
}

}  // namespace

// Reads the processor code and maps the blocks the pin service needs. A
// block that cannot be mapped leaves the service down (nothing mapped).
void GpioInit(void)
{
    if (g_gpio.initialised) {
        return;
    }
    const DWORD code = CpuProductCode();
    g_gpio.processorCode = code;
    g_gpio.pinRegisterBase = NULL;
    g_gpio.pinCount = GPIO_PXA27X_PIN_COUNT;
    g_gpio.gpioRegisters = MapPhysicalRegion(GPIO_PHYSICAL_BASE);
    if (g_gpio.gpioRegisters == NULL) {
        return;
    }
    if (GpioHasMultiFunctionPins(code) && !GpioMapPinRegisters(code)) {
        UnmapPhysicalRegion(g_gpio.gpioRegisters);
        g_gpio.gpioRegisters = NULL;
        return;
    }
    g_gpio.initialised = TRUE;
}

// Gives the pin service's mappings back; harmless when repeated.
void GpioRelease(void)
{
    if (!g_gpio.initialised) {
        return;
    }
    UnmapPhysicalRegion(g_gpio.gpioRegisters);
    UnmapPhysicalRegion(g_gpio.pinRegisterBase);
    g_gpio.gpioRegisters = NULL;
    g_gpio.pinRegisterBase = NULL;
    g_gpio.initialised = FALSE;
}

// Makes a pin an output (output nonzero) or an input.
void GpioSetDirection(DWORD pin, BOOL output)
{
    if (!GpioReady() || pin >= g_gpio.pinCount) {
        return;
    }
    const DWORD bit = GpioBitOfPin(pin);
    const DWORD bank = bit / GPIO_PINS_PER_BANK;
    if (GpioHasMultiFunctionPins(g_gpio.processorCode)) {
        // Single-bit writes: other pins' directions stay as they are.
        const DWORD group = output ? GPIO_GSDR : GPIO_GCDR;
        WRITE_REGISTER_ULONG(GpioRegister(group + GPIO_WORD_BYTES * bank), GpioBankBit(bit));
        return;
    }
    volatile ULONG* gpdr = GpioRegister(GPIO_GPDR + GpioBankOffset(bank));
    const DWORD value = READ_REGISTER_ULONG(gpdr);
    WRITE_REGISTER_ULONG(gpdr, output ? value | GpioBankBit(bit) : value & ~GpioBankBit(bit));
}

// Drives a pin's output latch high (high nonzero) or low.
void GpioSetLevel(DWORD pin, BOOL high)
{
    if (!GpioReady() || pin >= g_gpio.pinCount) {
        return;
    }
    const DWORD bit = GpioBitOfPin(pin);
    const DWORD group = high ? GPIO_GPSR : GPIO_GPCR;
    WRITE_REGISTER_ULONG(GpioRegister(group + GpioBankOffset(bit / GPIO_PINS_PER_BANK)),
                         GpioBankBit(bit));
}

// Selects a pin's alternate function. PXA27x: GAFR, then the direction.
// PXA3xx: the MFPR, and the direction only when the function is the pin's
// GPIO function.
void GpioSetAltFunction(DWORD pin, DWORD function, BOOL output)
{
    if (!GpioReady() || pin >= g_gpio.pinCount) {
        return;
    }
    if (!GpioHasMultiFunctionPins(g_gpio.processorCode)) {
        GpioWriteGafr(pin, function);
        GpioSetDirection(pin, output);
        return;
    }
    GpioWriteMfpr(pin, function);
    const DWORD bit = GpioBitOfPin(pin);
    if ((function & MFPR_AF_SEL_MASK) == GpioFunctionNumber(g_gpio.processorCode, bit)) {
        GpioSetDirection(bit, output);
    }
}
