// scripted_digitiser.cpp - the digitiser contract over a script (see the header).
#include "scripted_digitiser.h"

#include <deque>
#include <mutex>

#include "digitiser.h"

// The words the core reads (digitiser.h).
volatile DWORD SampleTimeout = INFINITE;
// Undefined until DigitiserAttach copies in the configured identifier, which AfterSample then
// acknowledges.
DWORD SysIntr = SYSINTR_UNDEFINED;

namespace scripted {
namespace {

// All that the test side and the digitiser entry points share, guarded by one lock. Play appends
// to the script and DigitiserGetPoint takes from its front. lineRaised mirrors the interrupt line,
// so raises and lowers stay paired.
struct State {
    std::mutex lock;
    Config config;
    Calls calls;
    std::deque<Sample> script;
    bool enabled = false;
    bool lineRaised = false;
    bool hangNext = false;
};

// Built on first use, which C++ makes safe when several threads arrive at once.
State& Digitiser() {
    static State state;
    return state;
}

// Pen-down samples keep the digitiser polling; anything else arms detection,
// lowers the line when nothing more is scripted and acknowledges the interrupt.
void AfterSample(State& s, const Sample& sample) {
    if (sample.flags & SampleDown) {
        // The line stays raised here even if the script is now empty. After a lone Down, the next
        // poll finds no sample, reports Up and lowers the line.
        SharedWordWrite(&SampleTimeout, s.config.samplingInterval);
        return;
    }
    SharedWordWrite(&SampleTimeout, INFINITE);
    // With samples left the line stays raised through the acknowledgement, as there is more to
    // deliver.
    if (s.script.empty() && s.lineRaised) {
        host::LowerIrq(s.config.irq);
        s.lineRaised = false;
    }
    InterruptDone(SysIntr);
}

// Display-relative position of calibration point `number`; false when unknown.
bool CalibrationPointPosition(CalibrationPointCaps* point) {
    // Points sit two tenths in from the edges, in whole pixels: on 240 x 320, w is 24 and h is 32,
    // so point 1 is (48, 64), point 3 is (192, 256) and point 0 the centre (120, 160).
    const INT w = point->DisplayWidth / 10;
    const INT h = point->DisplayHeight / 10;
    const INT width = point->DisplayWidth;
    const INT height = point->DisplayHeight;
    const INT xs[] = {width / 2, 2 * w, 2 * w, width - 2 * w, width - 2 * w};
    const INT ys[] = {height / 2, 2 * h, height - 2 * h, height - 2 * h, 2 * h};
    if (point->PointNumber < 0 || point->PointNumber > 4) {
        // An unknown number still gets the centre written, besides the false result.
        point->X = width / 2;
        point->Y = height / 2;
        return false;
    }
    point->X = xs[point->PointNumber];
    point->Y = ys[point->PointNumber];
    return true;
}

}  // namespace

void Reset(const Config& config) {
    State& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    // Must precede the new configuration, which may name another interrupt: the line to lower is
    // the old one's.
    if (s.lineRaised) host::LowerIrq(s.config.irq);
    s.config = config;
    s.calls = Calls();
    s.script.clear();
    s.enabled = false;
    s.lineRaised = false;
    s.hangNext = false;
    SharedWordWrite(&SampleTimeout, INFINITE);
}

Config CurrentConfig() {
    State& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.config;
}

void Play(const std::vector<Sample>& samples) {
    State& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    s.script.insert(s.script.end(), samples.begin(), samples.end());
    // Raised once per run of samples: a Play while the line is up only lengthens the script.
    if (!s.script.empty() && !s.lineRaised) {
        s.lineRaised = true;
        host::RaiseIrq(s.config.irq);
    }
}

size_t PendingSamples() {
    State& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.script.size();
}

// Works once: the next DigitiserGetPoint with valid pointers clears the request and blocks.
void HangNextGetPoint() {
    State& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    s.hangNext = true;
}

Calls CallsMade() {
    State& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.calls;
}

bool IsEnabled() {
    State& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.enabled;
}

Sample Down(INT x, INT y) { return Sample{SampleValid | SampleDown, x, y}; }

// The count must not be negative, since the cast would turn it into a huge size.
std::vector<Sample> Hold(INT x, INT y, int count) {
    return std::vector<Sample>(static_cast<size_t>(count), Down(x, y));
}

// Valid without the down flag; DigitiserGetPoint never hands out these zero coordinates.
Sample Up() { return Sample{SampleValid, 0, 0}; }

}  // namespace scripted

using scripted::Digitiser;

extern "C" {

// Sets and maps the interrupt whatever result is configured, so a scripted failure leaves the
// mapping in place.
DWORD DigitiserAttach(void) {
    auto& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.calls.attach;
    SysIntr = s.config.sysIntr;
    host::MapSysIntr(s.config.sysIntr, s.config.irq);
    return s.config.attachResult;
}

DWORD DigitiserDetach(void) {
    auto& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.calls.detach;
    return 0;
}

BOOL DigitiserEnable(void) {
    auto& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.calls.enable;
    // A scripted failure is counted but leaves the enabled flag and SampleTimeout unchanged.
    if (!s.config.enableResult) return FALSE;
    s.enabled = true;
    // As the real digitiser: polling at first, so the first wake-up is a time-out.
    SharedWordWrite(&SampleTimeout, s.config.samplingInterval);
    return TRUE;
}

// Changes only the count and the flag: the script, the line and SampleTimeout stay as they are.
DWORD DigitiserDisable(void) {
    auto& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.calls.disable;
    s.enabled = false;
    return 1;
}

// Delivers one sample per call, or a pen-up when the script is empty, whether or not the digitiser
// is enabled. A null pointer is counted but consumes no sample.
void DigitiserGetPoint(SampleFlags* flags, INT* x, INT* y) {
    auto& s = Digitiser();
    std::unique_lock<std::mutex> hold(s.lock);
    ++s.calls.getPoint;
    if (flags == nullptr || x == nullptr || y == nullptr) return;
    if (s.hangNext) {
        s.hangNext = false;
        // Released before sleeping, or every other call on this state would block too. The script
        // is untouched.
        hold.unlock();
        Sleep(INFINITE);  // a host wait that never ends: only termination stops it
        return;
    }
    scripted::Sample sample = scripted::Up();
    if (!s.script.empty()) {
        sample = s.script.front();
        s.script.pop_front();
    }
    *flags = sample.flags;
    // For a pen-up the caller's coordinates keep their old values.
    if (sample.flags & SampleDown) {
        *x = sample.x;
        *y = sample.y;
    }
    scripted::AfterSample(s, sample);
}

DWORD DigitiserPowerHandler(BOOL powerOff) {
    auto& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    // Kept in call order, so a test can check the sequence of power changes.
    s.calls.power.push_back(powerOff);
    return 1;
}

BOOL DigitiserGetDeviceCaps(INT capability, LPVOID record) {
    auto& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.calls.getDeviceCaps;
    // The record must be the structure that belongs to the capability, as the cast can't check it.
    if (record != nullptr && capability == TouchCapsSampleRate) {
        *static_cast<SampleRateCaps*>(record) = SampleRateCaps{150, 150, 90};
        return TRUE;
    }
    if (record != nullptr && capability == TouchCapsCalibrationPointCount) {
        *static_cast<CalibrationPointCountCaps*>(record) = CalibrationPointCountCaps{0, 5};
        return TRUE;
    }
    // Here the record is input as well: point number and display size are read from it. An unknown
    // number falls through to the error below.
    if (record != nullptr && capability == TouchCapsCalibrationPoint &&
        scripted::CalibrationPointPosition(static_cast<CalibrationPointCaps*>(record))) {
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL DigitiserSetMode(INT mode, LPVOID input) {
    (void)input;
    auto& s = Digitiser();
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.calls.setMode;
    // Modes 0 and 1 are accepted without any effect beyond the count and the cleared last error.
    if (mode == 0 || mode == 1) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // extern "C"
