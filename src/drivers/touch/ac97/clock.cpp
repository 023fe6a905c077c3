// clock.cpp - switching the clocks of on-chip units.
#include "ac97/soc_services.h"

#include "ac97/clock_regs.h"

namespace {

const DWORD CLOCK_UNIT_COUNT = 37u;
const DWORD CLOCK_FAMILY_COUNT = 3u;
const DWORD CLOCK_FAMILY_PXA27X = 0u;
const DWORD CLOCK_FAMILY_PXA320 = 1u;
const DWORD CLOCK_FAMILY_PXA3X0 = 2u;   // PXA300 and PXA310
const DWORD CLOCK_FAMILY_NONE = 0xFFFFFFFFu;

// Bit of each logical unit in each family's enable words; 32-63 lie in the
// second word (CKENB).
const BYTE CLOCK_BIT_TABLE[CLOCK_UNIT_COUNT][CLOCK_FAMILY_COUNT] = {
    {0, 32, 32},  {31, 33, 33}, {2, 24, 24},  {3, 27, 27},  {4, 28, 28},  {6, 22, 22},
    {7, 21, 21},  {5, 23, 23},  {8, 41, 41},  {9, 48, 48},  {10, 2, 2},   {11, 20, 20},
    {12, 12, 12}, {13, 0, 43},  {14, 36, 36}, {15, 4, 4},   {16, 1, 1},   {17, 30, 30},
    {18, 17, 17}, {19, 14, 14}, {20, 10, 10}, {21, 8, 8},   {22, 9, 9},   {23, 26, 26},
    {24, 3, 3},   {25, 11, 11}, {0, 7, 42},   {0, 13, 13},  {0, 15, 15},  {0, 6, 6},
    {0, 18, 18},  {0, 49, 49},  {0, 38, 38},  {0, 39, 39},  {0, 40, 40},  {0, 25, 5},
    {0, 29, 29},
};

struct ClockState {
    volatile ULONG* enableRegister;   // CKEN or CKENA; NULL without one
    DWORD processorCode;              // CpuProductCode at set-up
    DWORD family;                     // column of the clock-bit table
    BOOL initialised;
};

ClockState g_clock;

// Maps the clock manager and points at its first enable word.
void ClockMapEnableRegister(DWORD physicalBase, DWORD enableOffset, DWORD family)
{
    volatile ULONG* block = MapPhysicalRegion(physicalBase);
    if (block != NULL) {
        g_clock.enableRegister = block + enableOffset / sizeof(ULONG);
        g_clock.family = family;
    }
}

}  // namespace

// Reads the processor code and maps its clock-enable registers. A processor
// without known enable registers gets none: its clocks are left alone. A
// failed mapping leaves the service down, to be tried again on next use.
void ClockInit(void)
{
    if (g_clock.initialised) {
        return;
    }
    const DWORD code = CpuProductCode();
    g_clock.processorCode = code;
    g_clock.enableRegister = NULL;
    g_clock.family = CLOCK_FAMILY_NONE;
    if (code == CPU_CODE_PXA27X) {
        ClockMapEnableRegister(CLK_PXA27X_PHYSICAL_BASE, CLK_CKEN, CLOCK_FAMILY_PXA27X);
    } else if (code == CPU_CODE_PXA320) {
        ClockMapEnableRegister(CLK_PXA3XX_PHYSICAL_BASE, CLK_CKENA, CLOCK_FAMILY_PXA320);
    } else if (code == CPU_CODE_PXA300 || code == CPU_CODE_PXA310) {
        ClockMapEnableRegister(CLK_PXA3XX_PHYSICAL_BASE, CLK_CKENA, CLOCK_FAMILY_PXA3X0);
    } else {
        g_clock.initialised = TRUE;
        return;
    }
    g_clock.initialised = g_clock.enableRegister != NULL;
}

// Gives the clock manager's mapping back; harmless when repeated.
void ClockRelease(void)
{
    if (!g_clock.initialised) {
        return;
    }
    UnmapPhysicalRegion(g_clock.enableRegister);
    g_clock.enableRegister = NULL;
    g_clock.family = CLOCK_FAMILY_NONE;
    g_clock.initialised = FALSE;
}

// Switches a unit's clock on (on nonzero) or off by read-modify-write.
void ClockEnable(DWORD unit, BOOL on)
{
    ClockInit();
    if (g_clock.enableRegister == NULL || unit >= CLOCK_UNIT_COUNT) {
        return;
    }
    const DWORD bit = CLOCK_BIT_TABLE[unit][g_clock.family];
    volatile ULONG* word = g_clock.enableRegister + bit / CLK_BITS_PER_WORD;
    const DWORD mask = 1u << (bit % CLK_BITS_PER_WORD);
    const DWORD value = READ_REGISTER_ULONG(word);
    WRITE_REGISTER_ULONG(word, on ? value | mask : value & ~mask);
}
