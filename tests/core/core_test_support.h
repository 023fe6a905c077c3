// core_test_support.h - what the core's tests share: the driver's exports
// (linked in, or looked up in a loaded TOUCH.dll), a recording callback, host
// threads for blocking calls, and a fixture that resets the host and the
// scripted digitiser.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host.h"
#include "scripted_digitiser.h"
#include "touch_exports.h"

namespace coretest {

// The nine exports, wherever they come from.
struct Exports {
    BOOL (*enable)(TouchCallbackFn) = nullptr;
    void (*disable)() = nullptr;
    BOOL (*getDeviceCaps)(INT, LPVOID) = nullptr;
    BOOL (*setMode)(INT, LPVOID) = nullptr;
    void (*powerHandler)(BOOL) = nullptr;
    BOOL (*readCalibrationPoint)(INT*, INT*) = nullptr;
    void (*readCalibrationAbort)() = nullptr;
    BOOL (*setCalibration)(INT, INT*, INT*, INT*, INT*) = nullptr;
    void (*calibrateAPoint)(INT, INT, INT*, INT*) = nullptr;
};

// The exports linked into the test executable.
Exports LinkedExports();
// The exports of a loaded library, looked up by name; missing ones stay null.
Exports LoadedExports(HMODULE module);

// One delivered sample, stamped like the host's keys so both can be merged.
struct Delivered {
    SampleFlags flags = 0;
    INT x = 0;
    INT y = 0;
    DWORD tick = 0;
    uint64_t sequence = 0;
    bool operator==(const Delivered& other) const {
        return flags == other.flags && x == other.x && y == other.y;
    }
};
std::ostream& operator<<(std::ostream& out, const Delivered& sample);

// The callback the tests enable the driver with; records every sample.
BOOL RecordSample(SampleFlags flags, INT x, INT y);
std::vector<Delivered> Recorded();
void ClearRecorded();
// Runs inside RecordSample after recording (on the sample thread).
void SetSampleHook(std::function<void(const Delivered&)> hook);

// Samples as the callback shows them: flags, x, y.
Delivered Shown(SampleFlags flags, INT x, INT y);

// A call that blocks, run on a host thread so the virtual clock sees its waits.
class HostThread {
public:
    explicit HostThread(std::function<void()> body);
    ~HostThread();
    // Waits up to `milliseconds` (virtual) for the body to end.
    bool Join(DWORD milliseconds);
    HANDLE handle() const { return thread_; }

private:
    static DWORD Run(LPVOID self);
    std::function<void()> body_;
    HANDLE thread_ = nullptr;
};

// TouchPanelReadCalibrationPoint on a host thread.
struct CaptureCall {
    BOOL result = FALSE;
    INT x = -7;
    INT y = -7;
    DWORD error = 0;
    DWORD returnedAt = 0;  // GetTickCount when it returned
};

// Resets the host (registry, faults, debug output, keys) and the scripted
// digitiser, and remembers the open-handle count.
class CoreFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Enables with RecordSample and lets the first (time-out, pen-up) sample
    // pass. Unless tellDisplaySize_ is off, then makes a calibration-point
    // query for a display of kDisplayPixels square, so that every raw test
    // position up to 4 x kDisplayPixels lies inside it (touch buttons take
    // every stroke as outside while the display size is unknown).
    void EnableAndSettle();
    static constexpr INT kDisplayPixels = 4096;
    bool tellDisplaySize_ = true;
    // Lets `milliseconds` of virtual time pass on a host wait.
    static void Run(DWORD milliseconds) { Sleep(milliseconds); }
    // Starts a capture on its own thread and lets it reach its wait.
    std::unique_ptr<HostThread> StartCapture(CaptureCall* call);

    virtual scripted::Config DigitiserConfig() { return scripted::Config(); }

    Exports driver_;
    size_t baselineHandles_ = 0;
    bool enabled_ = false;
};

}  // namespace coretest
