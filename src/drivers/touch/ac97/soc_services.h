/*
 * soc_services.h - processor services beneath the AC97 link and the
 * digitiser: processor identification, microsecond busy-waits, physical
 * register mappings, pin direction / level / function and unit clocks.
 *
 * The pin and clock services keep their own mappings and set themselves up
 * on first use. None of them takes a lock: callers (attach, enable, disable,
 * detach and power paths) do not run them concurrently. MicroDelay may run
 * on any thread.
 */
#ifndef TOUCH_AC97_SOC_SERVICES_H
#define TOUCH_AC97_SOC_SERVICES_H

#include "platform.h"

/* Processor codes returned by CpuProductCode. */
const DWORD CPU_CODE_PXA27X = 17u;
const DWORD CPU_CODE_PXA320 = 2u;
const DWORD CPU_CODE_PXA300 = 8u;
const DWORD CPU_CODE_PXA310 = 9u;

/* Clock unit of the AC97 controller in ClockEnable's numbering. */
const DWORD CLOCK_UNIT_AC97 = 2u;

/*
 * Processor identification: the product code, bits 4-9 of the
 * coprocessor-15 main ID. CpuIdentify reads the register (in kernel mode for
 * that read, whatever mode the calling thread runs in) and remembers the
 * code; the driver identifies once, at load. CpuProductCode is the
 * remembered code, and identifies first when nothing was read yet.
 */
DWORD CpuIdentify(void);
DWORD CpuProductCode(void);

/*
 * Busy-waits until the OS timer's counter has advanced by more than three
 * ticks per microsecond. timerRegisters is a mapping of the OS timer block;
 * without one the call returns at once. Any DWORD is a valid wait.
 */
void MicroDelay(volatile ULONG* timerRegisters, DWORD microseconds);

/*
 * Maps the two 4 KB pages starting at the page of physicalAddress, uncached,
 * and returns the register at that address (rounded down to a word), or
 * NULL. UnmapPhysicalRegion takes any pointer into the first page.
 */
volatile ULONG* MapPhysicalRegion(DWORD physicalAddress);
void UnmapPhysicalRegion(volatile ULONG* region);

/*
 * Pin service. GpioInit reads the processor code and maps the GPIO block
 * (and the multi-function pin registers on the PXA3xx); GpioRelease gives the
 * mappings back. There is no use count: the first release tears down, and
 * the next pin operation sets up again. Pins not below the processor's pin
 * count are ignored. When a block cannot be mapped the service stays down
 * and the operations touch no register.
 */
void GpioInit(void);
void GpioRelease(void);
void GpioSetDirection(DWORD pin, BOOL output);
void GpioSetLevel(DWORD pin, BOOL high);
void GpioSetAltFunction(DWORD pin, DWORD function, BOOL output);

/*
 * Sets up the six AC97 link pins of the running processor in the order the
 * link start needs. FALSE, with no register touched, on a processor that
 * has no AC97 pin assignment.
 */
BOOL GpioConfigureAc97Pins(void);

/*
 * Clock service: units 0-36 of the clock-bit table; other units are ignored,
 * and so is every unit on a processor without clock-enable registers.
 */
void ClockInit(void);
void ClockRelease(void);
void ClockEnable(DWORD unit, BOOL on);

#endif /* TOUCH_AC97_SOC_SERVICES_H */
