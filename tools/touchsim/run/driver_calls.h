// driver_calls.h - driver exports called from threads of their own (`call`),
// as another part of the system would call them: each at its time on the
// scenario's time line, while the window manager goes on with later steps.
//
// A call's thread sleeps until its time, then calls the export, unless the
// library was unloaded meanwhile (a pending call is cancelled then: its code
// is gone). Nothing here reads the clock or writes the record from a call's
// thread: what a call did is collected by the window manager's thread once
// every other thread is blocked, so the record is the same in every run.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"
#include "scenario/scenario.h"
#include "touch_exports.h"

namespace touchsim {

// The exports a call may make, taken from the loaded library.
struct DriverExports {
    decltype(&TouchPanelEnable) enable = nullptr;
    decltype(&TouchPanelDisable) disable = nullptr;
    decltype(&TouchPanelGetDeviceCaps) getDeviceCaps = nullptr;
    decltype(&TouchPanelSetMode) setMode = nullptr;
    decltype(&TouchPanelPowerHandler) powerHandler = nullptr;
    decltype(&TouchPanelReadCalibrationPoint) readCalibrationPoint = nullptr;
    decltype(&TouchPanelReadCalibrationAbort) readCalibrationAbort = nullptr;
    decltype(&TouchPanelSetCalibration) setCalibration = nullptr;
    decltype(&TouchPanelCalibrateAPoint) calibrateAPoint = nullptr;
};

// What became of one call, as the window manager's thread collects it.
struct CallReport {
    enum Phase { Waiting, InCall, Returned, Cancelled };
    int line = 0;           // of the `call` step
    Export what = Export::GetDeviceCaps;
    int32_t index = 0;      // caps: the capability index
    bool off = false;       // power: suspend
    std::string text;       // "TouchPanelGetDeviceCaps(2, point 0)"
    uint64_t atUs = 0;      // when it was to call, on the run's clock
    Phase phase = Waiting;
    BOOL result = FALSE;    // the export's result, when it has one
    DWORD lastError = 0;    // the thread's last error after the call
    INT x = 0, y = 0;       // read-point's point, calibrate-point's position
    bool last = false;      // over (its thread ended too): this is its last report
};

// The export's name and arguments, as a report names the call.
std::string CallText(const DriverCall& call);

class DriverCalls {
public:
    DriverCalls() = default;
    ~DriverCalls();  // ends every call's thread still there (see EndAll)
    DriverCalls(const DriverCalls&) = delete;
    DriverCalls& operator=(const DriverCalls&) = delete;

    // Starts the call's thread, to call at `atUs` with these exports and,
    // for an enabling, `callback`. False when no thread could be made.
    bool Start(const DriverCall& call, int line, uint64_t atUs, const DriverExports& exports,
               TouchCallbackFn callback);
    // The library is about to be unloaded: calls that have not begun never will.
    void CancelPending();
    // Every call's state now; calls that are over (returned or cancelled, and
    // their threads ended) are reported once more and then forgotten.
    std::vector<CallReport> Collect();
    // Calls inside the driver now.
    size_t InCall() const;
    // Ends the thread of every call still there (pending or stuck in the
    // driver): the end of a run.
    void EndAll();

private:
    struct Shared;  // one call's state, shared with its thread
    static DWORD WINAPI CallThread(LPVOID context);
    static void Make(Shared& shared);

    struct Running {
        std::shared_ptr<Shared> shared;
        HANDLE thread = nullptr;
    };
    std::vector<Running> calls_;
};

}  // namespace touchsim
