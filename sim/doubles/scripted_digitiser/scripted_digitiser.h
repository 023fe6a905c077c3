// scripted_digitiser.h - control side of the scripted digitiser.
//
// The scripted digitiser implements the digitiser contract (digitiser.h) for
// tests of the driver core: DigitiserGetPoint hands out scripted samples one
// per call, SampleTimeout moves between INFINITE (pen up, detection armed) and
// the sampling interval (pen down) as the real digitiser's does, and the pen
// interrupt is a host IRQ line: raised while scripted samples are waiting,
// acknowledged with InterruptDone at each pen-up. A shared library, so a test
// and the TOUCH.dll it loads drive the same instance.
#pragma once

#include <cstddef>
#include <vector>

#include "host.h"
#include "touch_shared.h"

namespace scripted {

// One scripted sample: the flags DigitiserGetPoint returns and, for samples
// with SampleDown, the position it writes (pen-up samples leave X and Y as
// they were, as the real digitiser does).
struct Sample {
    SampleFlags flags = 0;
    INT x = 0;
    INT y = 0;
};

struct Config {
    DWORD attachResult = 0;     // 2 makes the library refuse to load
    BOOL enableResult = TRUE;   // FALSE makes DigitiserEnable fail
    DWORD samplingInterval = 10;  // ms between pen-down samples
    DWORD sysIntr = 40;         // SysIntr set at attach ...
    DWORD irq = 90;             // ... mapped to this host IRQ line
};

// Calls the core made, for tests of the lifecycle.
struct Calls {
    unsigned attach = 0;
    unsigned detach = 0;
    unsigned enable = 0;
    unsigned disable = 0;
    unsigned getPoint = 0;
    unsigned getDeviceCaps = 0;
    unsigned setMode = 0;
    std::vector<BOOL> power;  // the flag of each DigitiserPowerHandler call
};

// Forgets the script and the counts and takes a new configuration.
void Reset(const Config& config = Config());
Config CurrentConfig();

// Appends samples; each DigitiserGetPoint call takes the next one. When none
// is waiting the pen is up: the call gives SampleValid and arms detection.
void Play(const std::vector<Sample>& samples);
size_t PendingSamples();

// The next DigitiserGetPoint call blocks in a host wait and never returns.
void HangNextGetPoint();

Calls CallsMade();
bool IsEnabled();

// Helpers for scripts: a pen-down sample (SampleValid | SampleDown) at x, y,
// the same sample n times, and a pen-up sample (SampleValid).
Sample Down(INT x, INT y);
std::vector<Sample> Hold(INT x, INT y, int count);
Sample Up();

}  // namespace scripted
