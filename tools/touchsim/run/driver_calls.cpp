// driver_calls.cpp - exports called from threads of their own.
#include "run/driver_calls.h"

#include "host.h"

namespace touchsim {
namespace {

// Capability records of the touch driver interface: the calibration point
// record (index 2) is the largest the driver fills.
const INT kCapabilityCalibrationPoint = 2;
// One buffer serves every capability index: five INTs, passed to the driver by address, so the
// field order is part of the interface. Make presets number, width and height and reads back only
// x and y.
struct CapabilityRecord {
    INT number, width, height, x, y;
};

// The count comes first, then one group per pair in the order screen x, screen y, raw x, raw y: a
// single pair (10, 20) read as (400, 800) gives "1 10,20,400,800", and an empty list gives "0".
std::string PairsText(const std::vector<CalibrationInput>& pairs) {
    std::string text = std::to_string(pairs.size());
    for (const CalibrationInput& p : pairs)
        text += " " + std::to_string(p.screenX) + "," + std::to_string(p.screenY) + "," +
                std::to_string(p.rawX) + "," + std::to_string(p.rawY);
    return text;
}

}  // namespace

std::string CallText(const DriverCall& call) {
    switch (call.what) {
        case Export::Enable: return "TouchPanelEnable";
        case Export::Disable: return "TouchPanelDisable";
        case Export::GetDeviceCaps:
            // The point matters only for index 2, so it is shown only there: index 2 with point 3
            // gives "TouchPanelGetDeviceCaps(2, point 3)", index 0 gives
            // "TouchPanelGetDeviceCaps(0)".
            return "TouchPanelGetDeviceCaps(" + std::to_string(call.index) +
                   (call.index == kCapabilityCalibrationPoint ? ", point " + std::to_string(call.point)
                                                              : std::string()) +
                   ")";
        case Export::SetMode: return "TouchPanelSetMode(" + std::to_string(call.index) + ")";
        case Export::PowerHandler:
            return std::string("TouchPanelPowerHandler(") + (call.off ? "off" : "on") + ")";
        case Export::ReadCalibrationPoint: return "TouchPanelReadCalibrationPoint";
        case Export::ReadCalibrationAbort: return "TouchPanelReadCalibrationAbort";
        case Export::CalibrateAPoint:
            return "TouchPanelCalibrateAPoint(" + std::to_string(call.x) + ", " +
                   std::to_string(call.y) + ")";
        case Export::SetCalibration: return "TouchPanelSetCalibration(" + PairsText(call.pairs) + ")";
    }
    return std::string();
}

// State common to one call's thread and the DriverCalls that started it. Start fills everything
// before the thread exists; afterwards only the report changes, under the lock, so the thread may
// read the other fields and the report's atUs without it.
struct DriverCalls::Shared {
    std::mutex lock;  // held only for a moment, never across a host call
    CallReport report;
    DriverCall call;
    DriverExports exports;
    TouchCallbackFn callback = nullptr;
    int displayWidth = 0, displayHeight = 0;
};

DriverCalls::~DriverCalls() { EndAll(); }

// The call itself, on its own thread; the outputs kept in the report.
void DriverCalls::Make(Shared& s) {
    const DriverCall& c = s.call;
    const DriverExports& e = s.exports;
    // Exports whose result is not taken here, such as Disable and PowerHandler, leave this FALSE,
    // so for them it does not mean failure. In the same way x and y stay 0 where a call gives no
    // position.
    BOOL result = FALSE;
    INT x = 0, y = 0;
    switch (c.what) {
        case Export::Enable: result = e.enable(s.callback); break;
        case Export::Disable: e.disable(); break;
        case Export::GetDeviceCaps: {
            CapabilityRecord record = {c.point, s.displayWidth, s.displayHeight, 0, 0};
            result = e.getDeviceCaps(c.index, &record);
            x = record.x, y = record.y;
            break;
        }
        case Export::SetMode: result = e.setMode(c.index, nullptr); break;
        case Export::PowerHandler: e.powerHandler(c.off ? TRUE : FALSE); break;
        case Export::ReadCalibrationPoint: result = e.readCalibrationPoint(&x, &y); break;
        case Export::ReadCalibrationAbort: e.readCalibrationAbort(); break;
        case Export::CalibrateAPoint: e.calibrateAPoint(c.x, c.y, &x, &y); break;
        case Export::SetCalibration: {
            // The export takes four parallel arrays, so the pairs are split by field; entry i of
            // each array belongs to pair i.
            std::vector<INT> sx, sy, rx, ry;
            for (const CalibrationInput& p : c.pairs) {
                sx.push_back(p.screenX), sy.push_back(p.screenY);
                rx.push_back(p.rawX), ry.push_back(p.rawY);
            }
            result = e.setCalibration(static_cast<INT>(sx.size()), sx.data(), sy.data(),
                                      rx.data(), ry.data());
            break;
        }
    }
    // Read before the lock is taken, since later system calls on this thread could replace the
    // value.
    const DWORD error = GetLastError();
    std::lock_guard<std::mutex> hold(s.lock);
    s.report.result = result;
    s.report.lastError = error;
    s.report.x = x, s.report.y = y;
    // Set under the same lock as the outputs, so whoever sees Returned also sees the finished
    // result.
    s.report.phase = CallReport::Returned;
}

DWORD WINAPI DriverCalls::CallThread(LPVOID context) {
    // The thread's own hold on the state: a thread ended while it runs (the
    // end of a run) must not find it gone.
    std::unique_ptr<std::shared_ptr<Shared>> own(static_cast<std::shared_ptr<Shared>*>(context));
    Shared& s = **own;
    // The wait is made without the lock, so CancelPending and Collect can get in meanwhile. A
    // cancelled thread notices only when it wakes.
    host::SleepUntil(s.report.atUs);
    {
        // Test and change share one lock hold: either CancelPending came first and the export is
        // never called, or the phase is already InCall and CancelPending leaves it alone.
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.report.phase == CallReport::Cancelled) return 0;
        s.report.phase = CallReport::InCall;
    }
    Make(s);
    return 0;
}

bool DriverCalls::Start(const DriverCall& call, int line, uint64_t atUs,
                        const DriverExports& exports, TouchCallbackFn callback) {
    auto shared = std::make_shared<Shared>();
    shared->report.line = line;
    shared->report.what = call.what;
    shared->report.index = call.index;
    shared->report.off = call.off;
    shared->report.text = CallText(call);
    shared->report.atUs = atUs;
    shared->call = call;
    shared->exports = exports;
    shared->callback = callback;
    shared->displayWidth = GetSystemMetrics(SM_CXSCREEN);
    shared->displayHeight = GetSystemMetrics(SM_CYSCREEN);
    // CreateThread passes only a plain pointer, so the thread gets a heap copy of the shared_ptr,
    // which CallThread takes over. If no thread starts, nobody else would free it, hence the
    // delete below.
    auto* own = new std::shared_ptr<Shared>(shared);
    HANDLE thread = CreateThread(nullptr, 0, &CallThread, own, 0, nullptr);
    if (!thread) {
        delete own;
        return false;
    }
    calls_.push_back(Running{shared, thread});
    return true;
}

void DriverCalls::CancelPending() {
    for (Running& r : calls_) {
        std::lock_guard<std::mutex> hold(r.shared->lock);
        // Only a waiting call can be cancelled; one in progress or returned keeps its phase. The
        // entry stays in the list until Collect finds its thread finished.
        if (r.shared->report.phase == CallReport::Waiting) r.shared->report.phase = CallReport::Cancelled;
    }
}

std::vector<CallReport> DriverCalls::Collect() {
    std::vector<CallReport> reports;
    std::vector<Running> kept;
    for (Running& r : calls_) {
        CallReport report;
        {
            std::lock_guard<std::mutex> hold(r.shared->lock);
            report = r.shared->report;
        }
        // The phase reaches Returned a little before the thread exits, so both are tested, the
        // thread with a zero timeout that never blocks. A call caught in between is reported with
        // last false, kept, and reported again by the next Collect; last is true exactly once.
        const bool over = report.phase == CallReport::Returned || report.phase == CallReport::Cancelled;
        report.last = over && WaitForSingleObject(r.thread, 0) == WAIT_OBJECT_0;
        reports.push_back(report);
        if (report.last) {
            CloseHandle(r.thread);
            continue;
        }
        kept.push_back(r);
    }
    calls_.swap(kept);
    return reports;
}

size_t DriverCalls::InCall() const {
    size_t inCall = 0;
    for (const Running& r : calls_) {
        std::lock_guard<std::mutex> hold(r.shared->lock);
        // The comparison adds 1 or 0. Calls still waiting for their time are not counted.
        inCall += r.shared->report.phase == CallReport::InCall;
    }
    return inCall;
}

void DriverCalls::EndAll() {
    // Done first, so a thread that wakes during the loop below makes no new driver call.
    CancelPending();
    for (Running& r : calls_) {
        if (WaitForSingleObject(r.thread, 0) != WAIT_OBJECT_0) TerminateThread(r.thread, 0);
        CloseHandle(r.thread);
    }
    calls_.clear();
}

}  // namespace touchsim
