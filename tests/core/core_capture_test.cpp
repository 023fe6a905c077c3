// Calibration-point capture: the hold on the virtual clock, the 25-sample
// rule, movement restarts, refused requests, aborts, the activity event and
// a disable while a caller waits.
#include <atomic>
#include <functional>

#include "core_linked.h"

namespace coretest {
namespace {

using scripted::Down;
using scripted::Hold;
using scripted::Sample;
using scripted::Up;

std::vector<Sample> Stroke(INT x, INT y, int downs) {
    std::vector<Sample> samples = Hold(x, y, downs);
    samples.push_back(Up());
    return samples;
}

class CoreCapture : public LinkedCore {
protected:
    // Waits for the capture's caller; aborts it (and fails) when it does not end.
    bool Finish(HostThread& capture, DWORD milliseconds) {
        if (capture.Join(milliseconds)) return true;
        driver_.readCalibrationAbort();
        capture.Join(INFINITE);
        return false;
    }
    // A first capture, so that CapturedX / CapturedY are known.
    void CaptureOnce(INT x, INT y) {
        CaptureCall call;
        auto capture = StartCapture(&call);
        scripted::Play(Stroke(x, y, 25));
        ASSERT_TRUE(Finish(*capture, 5000));
        ASSERT_TRUE(call.result);
    }
};

// The hold is timed with 100 ms between pen-down samples, as by default.
class CoreCaptureHold : public CoreCapture {
protected:
    scripted::Config DigitiserConfig() override {
        scripted::Config config;
        config.samplingInterval = 100;
        return config;
    }
};

TEST_F(CoreCaptureHold, HeldForMoreThan1500msCapturesWhileThePenIsDown) {
    EnableAndSettle();
    CaptureCall call;
    auto capture = StartCapture(&call);
    const DWORD start = GetTickCount();
    scripted::Play(Stroke(500, 600, 20));  // 2 s of pen-down samples
    ASSERT_TRUE(Finish(*capture, 5000));
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.x, 500);
    EXPECT_EQ(call.y, 600);
    // The sample at 1500 ms does not capture; the one at 1600 ms does.
    EXPECT_EQ(call.returnedAt - start, 1600u);
    EXPECT_GT(scripted::PendingSamples(), 0u) << "the pen is still down";
}

// The hold is an unsigned difference of ticks: it lasts as long when the
// 32-bit tick count wraps during it (here 1 s after the pen-down).
TEST_F(CoreCaptureHold, HoldAcrossTheTickCountWrapLastsAsLong) {
    EnableAndSettle();
    host::SetVirtualTime((0x100000000ull - 1000) * 1000);
    CaptureCall call;
    auto capture = StartCapture(&call);
    const DWORD start = GetTickCount();
    scripted::Play(Stroke(500, 600, 20));
    ASSERT_TRUE(Finish(*capture, 5000));
    EXPECT_TRUE(call.result);
    EXPECT_LT(call.returnedAt, start) << "the tick count wrapped";
    EXPECT_EQ(DWORD(call.returnedAt - start), 1600u);
}

TEST_F(CoreCaptureHold, TimeTestComesBeforeTheMovementTest) {
    EnableAndSettle();
    CaptureCall call;
    auto capture = StartCapture(&call);
    std::vector<Sample> samples = Hold(100, 100, 16);  // 0 .. 1500 ms
    samples.push_back(Down(300, 300));                 // 1600 ms, far away
    samples.push_back(Up());
    scripted::Play(samples);
    ASSERT_TRUE(Finish(*capture, 5000));
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.x, 300);
    EXPECT_EQ(call.y, 300);
    EXPECT_EQ(host::DebugOutput(), L"");
}

// A movement restart starts the hold's time afresh: held still from 1100 ms
// on, the point is captured at 2700 ms, not 1500 ms after the first pen-down.
TEST_F(CoreCaptureHold, MovementRestartStartsTheHoldTimeAgain) {
    EnableAndSettle();
    CaptureCall call;
    auto capture = StartCapture(&call);
    const DWORD start = GetTickCount();
    std::vector<Sample> samples = Hold(100, 100, 10);  // 0 .. 900 ms
    samples.push_back(Down(130, 100));                 // 1000 ms: moved 30, restart
    for (const Sample& s : Hold(130, 100, 25)) samples.push_back(s);  // from 1100 ms
    scripted::Play(samples);
    ASSERT_TRUE(Finish(*capture, 5000));
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.returnedAt - start, 2700u);
    EXPECT_EQ(host::DebugOutput(), L"M 100,100  130,100  30,0");
}

TEST_F(CoreCapture, PenUpCapturesAfter25PenDownSamplesOnly) {
    EnableAndSettle();
    CaptureCall call;
    auto capture = StartCapture(&call);
    // 24 and then 10 pen-down samples do not add up: each pen-down starts over.
    for (const auto& stroke : {Stroke(1, 1, 24), Stroke(2, 2, 10), Stroke(300, 310, 25)}) {
        scripted::Play(stroke);
    }
    ASSERT_TRUE(Finish(*capture, 5000));
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.x, 300);
    EXPECT_EQ(call.y, 310);
    EXPECT_TRUE(Recorded().empty()) << "no sample reaches the callback during a capture";
}

TEST_F(CoreCapture, MovementRestartsTheHoldWithADebugMessage) {
    EnableAndSettle();
    CaptureCall call;
    auto capture = StartCapture(&call);
    std::vector<Sample> samples;
    for (int i = 0; i < 30; ++i) samples.push_back(Down(100 + 3 * i, 200));
    samples.push_back(Up());
    scripted::Play(samples);
    ASSERT_TRUE(Finish(*capture, 5000));
    EXPECT_EQ(host::DebugOutput(),
              L"M 100,200  121,200  21,0"
              L"M 124,200  145,200  21,0"
              L"M 148,200  169,200  21,0");
    // 30 pen-down samples: the pen-up captures the last position.
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.x, 187);
    EXPECT_EQ(call.y, 200);
}

// The capture step itself, under DriverLock as the sample thread runs it: a
// hold restarts when X or Y lies more than 20 from the hold's start.
TEST_F(CoreCapture, MovementLimitIsMoreThan20OnEitherAxis) {
    EnableAndSettle();
    struct Case {
        INT dx, dy;
        bool restarts;
    };
    const Case cases[] = {{20, 0, false}, {21, 0, true},   {-20, 0, false}, {-21, 0, true},
                          {0, 20, false}, {0, 21, true},   {0, -20, false}, {0, -21, true},
                          {20, 20, false}, {20, -21, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy);
        host::ClearDebugOutput();
        EnterCriticalSection(DriverLockNow());
        Core.CalibrationState = CaptureWaitDown;
        CaptureStep(SampleValid | SampleDown, 100, 200);
        CaptureStep(SampleValid | SampleDown | SamplePreviousDown, 100 + c.dx, 200 + c.dy);
        EXPECT_EQ(Core.CalibrationState, static_cast<DWORD>(CaptureTracking));
        Core.CalibrationState = CaptureIdle;
        LeaveCriticalSection(DriverLockNow());
        const std::wstring restart = L"M 100,200  " + std::to_wstring(100 + c.dx) + L"," +
                                     std::to_wstring(200 + c.dy) + L"  " + std::to_wstring(c.dx) +
                                     L"," + std::to_wstring(c.dy);
        EXPECT_EQ(host::DebugOutput(), c.restarts ? restart : L"");
    }
}

// A point captured while the caller cannot collect it yet (the test holds
// DriverLock, as the sample thread does between samples): the rest of the
// stroke changes nothing, an abort leaves it standing, a new pen-down starts
// tracking again and the caller then gets 0 with the captured position.
TEST_F(CoreCapture, CapturedPointBeforeItsCallerCollects) {
    EnableAndSettle();
    struct Case {
        const char* name;
        std::function<void()> then;
        BOOL result;
    };
    const Case cases[] = {
        {"rest of the stroke",
         [] {
             CaptureStep(SampleValid | SampleDown | SamplePreviousDown, 500, 500);
             CaptureStep(SampleValid | SamplePreviousDown, 500, 500);
         },
         TRUE},
        {"abort", [] { TouchPanelReadCalibrationAbort(); }, TRUE},
        {"new pen-down", [] { CaptureStep(SampleValid | SampleDown, 600, 600); }, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureCall call;
        auto capture = StartCapture(&call);
        EnterCriticalSection(DriverLockNow());
        CaptureStep(SampleValid | SampleDown, 40, 50);
        Run(1501);
        CaptureStep(SampleValid | SampleDown | SamplePreviousDown, 41, 51);
        EXPECT_EQ(Core.CalibrationState, static_cast<DWORD>(CaptureComplete));
        Run(1);  // the caller has woken and waits for DriverLock
        c.then();
        LeaveCriticalSection(DriverLockNow());
        ASSERT_TRUE(capture->Join(10));
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.x, 41);
        EXPECT_EQ(call.y, 51);
    }
}

// A capture that has ended (aborted, or a point captured) but whose caller has
// not collected yet is still running: a second request then is refused at
// once with error 1131, and the first caller collects as it would have. The
// test holds DriverLock meanwhile, as the sample thread does between samples,
// so the first caller cannot collect yet, and makes the second request
// itself, inside the lock it holds.
TEST_F(CoreCapture, SecondRequestRefusedBeforeTheFirstCallerCollected) {
    EnableAndSettle();
    CaptureOnce(12, 13);
    for (bool aborted : {true, false}) {
        SCOPED_TRACE(aborted ? "aborted" : "captured");
        CaptureCall first;
        auto firstCaller = StartCapture(&first);
        EnterCriticalSection(DriverLockNow());
        if (aborted) {
            TouchPanelReadCalibrationAbort();
        } else {
            CaptureStep(SampleValid | SampleDown, 40, 50);
            Run(1501);
            CaptureStep(SampleValid | SampleDown | SamplePreviousDown, 41, 51);
        }
        Run(1);  // the first caller has woken and tries for DriverLock
        INT x = -7, y = -7;
        SetLastError(0);
        EXPECT_FALSE(TouchPanelReadCalibrationPoint(&x, &y));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
        EXPECT_EQ(x, -7) << "a refused request hands out nothing";
        LeaveCriticalSection(DriverLockNow());
        ASSERT_TRUE(firstCaller->Join(10));
        EXPECT_EQ(first.result, aborted ? FALSE : TRUE);
        EXPECT_EQ(first.x, aborted ? 12 : 41);
        EXPECT_EQ(first.y, aborted ? 13 : 51);
    }
}

// An "ActivityEvent" naming no existing event: the capture neither creates
// that event nor keeps a handle or the key open, and runs as without one.
TEST_F(CoreCapture, ActivityEventNamingNoEventIsNotMade) {
    const wchar_t name[] = L"NoSuchActivityEvent";
    host::RegSetString(L"System\\GWE", L"ActivityEvent", name);
    EnableAndSettle();
    const size_t handles = host::OpenHandleCount();
    CaptureCall call;
    auto capture = StartCapture(&call);
    EXPECT_EQ(host::OpenHandleCount(), handles + 1) << "only the caller's thread";
    HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    EXPECT_EQ(opened, nullptr);
    if (opened != nullptr) CloseHandle(opened);
    scripted::Play(Stroke(10, 10, 25));
    ASSERT_TRUE(Finish(*capture, 1000));
    EXPECT_TRUE(call.result);
}

TEST_F(CoreCapture, RequestedWhileThePenIsDownWaitsForTheNextPenDown) {
    EnableAndSettle();
    scripted::Play(Stroke(50, 50, 30));
    Run(55);
    const size_t deliveredBefore = Recorded().size();
    ASSERT_GT(deliveredBefore, 0u);
    CaptureCall call;
    auto capture = StartCapture(&call);
    Run(500);
    EXPECT_FALSE(capture->Join(0)) << "the rest of that stroke has SamplePreviousDown";
    EXPECT_EQ(Recorded().size(), deliveredBefore);
    scripted::Play(Stroke(60, 70, 25));
    ASSERT_TRUE(Finish(*capture, 1000));
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.x, 60);
    EXPECT_EQ(call.y, 70);
}

TEST_F(CoreCapture, RefusedRequestsLeaveTheRunningCaptureAlone) {
    EnableAndSettle();
    INT x = 5;
    INT y = 5;
    SetLastError(0);
    EXPECT_FALSE(TouchPanelReadCalibrationPoint(nullptr, &y));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(TouchPanelReadCalibrationPoint(&x, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(x, 5);

    CaptureCall call;
    auto capture = StartCapture(&call);
    const DWORD before = GetTickCount();
    SetLastError(0);
    EXPECT_FALSE(TouchPanelReadCalibrationPoint(&x, &y));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
    EXPECT_EQ(GetTickCount(), before) << "refused at once";
    EXPECT_EQ(x, 5);

    scripted::Play(Stroke(40, 41, 25));
    ASSERT_TRUE(Finish(*capture, 1000));
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.x, 40);
}

TEST_F(CoreCaptureHold, AbortWhileWaitingOrTrackingGivesThePreviousPoint) {
    EnableAndSettle();
    CaptureOnce(300, 310);
    for (int downs : {0, 5}) {
        SCOPED_TRACE(downs);
        CaptureCall call;
        auto capture = StartCapture(&call);
        if (downs > 0) scripted::Play(Hold(900, 900, downs));
        Run(1000);
        EXPECT_FALSE(capture->Join(0));
        TouchPanelReadCalibrationAbort();
        ASSERT_TRUE(capture->Join(10));
        EXPECT_FALSE(call.result);
        EXPECT_EQ(call.x, 300);
        EXPECT_EQ(call.y, 310);
        scripted::Play({Up()});
        Run(200);
    }
}

TEST_F(CoreCapture, AbortInEachState) {
    EnableAndSettle();
    struct Case {
        DWORD from;
        DWORD to;
        bool eventSet;
    };
    const Case cases[] = {{CaptureIdle, CaptureIdle, false},
                          {CaptureWaitDown, CaptureAborted, true},
                          {CaptureTracking, CaptureAborted, true},
                          {CaptureComplete, CaptureComplete, false},
                          {CaptureAborted, CaptureAborted, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Core.CalibrationState = c.from;
        TouchPanelReadCalibrationAbort();
        EXPECT_EQ(Core.CalibrationState, c.to);
        EXPECT_EQ(WaitForSingleObject(Core.CalibrationPointEvent, 0) == WAIT_OBJECT_0, c.eventSet);
    }
    Core.CalibrationState = CaptureIdle;  // no caller waits here
}

TEST_F(CoreCapture, ASignalLeftFromAnEarlierCaptureDoesNotEndTheNextOne) {
    EnableAndSettle();
    // As when a capture was completed or aborted again after its caller woke.
    SetEvent(Core.CalibrationPointEvent);
    CaptureCall call;
    auto capture = StartCapture(&call);
    Run(100);
    EXPECT_FALSE(capture->Join(0));
    scripted::Play(Stroke(8, 9, 25));
    ASSERT_TRUE(Finish(*capture, 1000));
    EXPECT_TRUE(call.result);
}

// Counts the sets of an auto-reset event on a thread of its own.
class EventCounter {
public:
    explicit EventCounter(HANDLE event)
        : thread_([this, event] {
              while (!stop_) {
                  if (WaitForSingleObject(event, 20) == WAIT_OBJECT_0) ++count_;
              }
          }) {}
    // A test that fails before it stops the counter must not hang on it.
    ~EventCounter() {
        if (!stop_) Stop();
    }
    int Stop() {
        stop_ = true;
        thread_.Join(INFINITE);
        return count_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    HostThread thread_;
};

TEST_F(CoreCapture, EachValidSampleSetsTheWindowManagersActivityEvent) {
    struct Case {
        const char* name;
        DWORD type;  // of the value holding the event's name
        int expectedSets;
    };
    const std::wstring eventName = L"TestActivityEvent";
    const uint8_t* nameData = reinterpret_cast<const uint8_t*>(eventName.c_str());
    const std::vector<uint8_t> nameBytes(nameData, nameData + (eventName.size() + 1) * sizeof(WCHAR));
    for (const Case& c : {Case{"REG_SZ", REG_SZ, 26}, Case{"REG_DWORD", REG_DWORD, 0},
                          Case{"the name as REG_EXPAND_SZ", REG_EXPAND_SZ, 0},
                          Case{"the name as REG_BINARY", REG_BINARY, 0}}) {
        SCOPED_TRACE(c.name);
        if (c.type == REG_DWORD) {
            host::RegSetDword(L"System\\GWE", L"ActivityEvent", 1);
        } else {
            host::RegSetRaw(L"System\\GWE", L"ActivityEvent", c.type, nameBytes);
        }
        HANDLE activity = CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
        EnableAndSettle();
        EventCounter counter(activity);
        const size_t handles = host::OpenHandleCount();
        {
            CaptureCall call;
            auto capture = StartCapture(&call);
            std::vector<Sample> samples = Hold(10, 10, 12);
            samples.push_back(Sample{SampleDown | SampleIgnore, -1, -1});  // ignored
            samples.push_back(Sample{SampleDown, 10, 10});                 // neither valid nor ignored
            for (const Sample& s : Stroke(10, 10, 13)) samples.push_back(s);
            scripted::Play(samples);
            ASSERT_TRUE(Finish(*capture, 1000));
            EXPECT_TRUE(call.result);
        }
        EXPECT_EQ(counter.Stop(), c.expectedSets);
        EXPECT_EQ(host::OpenHandleCount(), handles) << "the activity event is closed again";
        TouchPanelDisable();
        enabled_ = false;
        CloseHandle(activity);
        host::RegClear();
    }
}

// The activity event's name is read into 260 units (520 bytes on the
// target) whose last one is made 0: a name of 259 units and its terminator is
// used, a value of 260 units without a terminator is used without its last
// unit, and a longer one is not used at all.
TEST_F(CoreCapture, ActivityEventNameOf259UnitsAtMost) {
    const std::wstring name = L"Activity" + std::wstring(251, L'x');  // 259 units
    struct Case {
        const char* name;
        std::wstring value;
        bool terminated;
        bool used;
    };
    const Case cases[] = {{"259 units and the terminator", name, true, true},
                          {"260 units, no terminator", name + L"Z", false, true},
                          {"260 units and the terminator", name + L"Z", true, false}};
    HANDLE activity = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(activity, nullptr);
    EnableAndSettle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(c.value.c_str());
        const size_t units = c.value.size() + (c.terminated ? 1 : 0);
        host::RegSetRaw(L"System\\GWE", L"ActivityEvent", REG_SZ,
                        std::vector<uint8_t>(data, data + units * sizeof(WCHAR)));
        EventCounter counter(activity);
        {
            CaptureCall call;
            auto capture = StartCapture(&call);
            scripted::Play(Stroke(10, 10, 25));
            ASSERT_TRUE(Finish(*capture, 1000));
            EXPECT_TRUE(call.result);
        }
        EXPECT_EQ(counter.Stop(), c.used ? 26 : 0);
    }
    CloseHandle(activity);
}

TEST_F(CoreCapture, DisableWhileACallerWaitsReleasesIt) {
    EnableAndSettle();
    CaptureOnce(12, 13);
    {
        CaptureCall call;
        auto capture = StartCapture(&call);
        const DWORD before = GetTickCount();
        TouchPanelDisable();
        enabled_ = false;
        EXPECT_TRUE(capture->Join(0)) << "the caller left before the events were closed";
        EXPECT_FALSE(call.result);
        EXPECT_EQ(call.x, 12);
        EXPECT_EQ(call.y, 13);
        EXPECT_LT(GetTickCount() - before, 10u);
    }
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
}

// A point captured but not yet collected when the driver is disabled stands:
// the caller collects it with result 1. The disable here waits for DriverLock
// (held by the test, which captures the point meanwhile) after it has stopped
// the sample thread.
TEST_F(CoreCapture, DisableLeavesACapturedPointToItsCaller) {
    EnableAndSettle();
    CaptureCall call;
    auto capture = StartCapture(&call);
    EnterCriticalSection(DriverLockNow());
    HostThread disable([] { TouchPanelDisable(); });
    Run(500);  // the sample thread, waiting for DriverLock, is terminated after 400 ms
    enabled_ = false;
    CaptureStep(SampleValid | SampleDown, 40, 50);
    Run(1501);
    CaptureStep(SampleValid | SampleDown | SamplePreviousDown, 41, 51);
    Run(1);  // the caller now waits for DriverLock too, after the disable
    LeaveCriticalSection(DriverLockNow());
    ASSERT_TRUE(disable.Join(1000));
    ASSERT_TRUE(capture->Join(0));
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.x, 41);
    EXPECT_EQ(call.y, 51);
}

// A caller terminated while it waited never collects: the disable gives up
// after 100 ms with a message, and the driver can be enabled and captures again.
TEST_F(CoreCapture, DisableDoesNotWaitForATerminatedCaller) {
    EnableAndSettle();
    {
        CaptureCall call;
        auto capture = StartCapture(&call);
        ASSERT_TRUE(TerminateThread(capture->handle(), 0));
        const DWORD before = GetTickCount();
        TouchPanelDisable();
        enabled_ = false;
        EXPECT_EQ(GetTickCount() - before, 100u);
        EXPECT_EQ(host::DebugOutput(),
                  L"TouchPanelDisable: calibration-point caller did not collect; given up\r\n");
    }
    EnableAndSettle();
    CaptureOnce(3, 4);
    TouchPanelDisable();
    enabled_ = false;
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
}

// An enabling failed at the sample thread (events and DriverLock kept), the
// next one at its first event (the old events closed): no event is left to
// end a capture, so a request is refused with error 21 and changes nothing,
// and the disable that follows returns at once.
TEST_F(CoreCapture, RefusedWhileAFailedEnablingLeftNoEvent) {
    host::RegSetString(L"System\\GWE", L"ActivityEvent", L"TestActivityEvent");
    HANDLE activity = CreateEventW(nullptr, FALSE, FALSE, L"TestActivityEvent");
    host::FailNthCall(host::Service::CreateThread, 1);
    ASSERT_FALSE(TouchPanelEnable(&RecordSample));
    host::FailNthCall(host::Service::CreateEventW, 1);
    ASSERT_FALSE(TouchPanelEnable(&RecordSample));
    host::ClearFaults();
    const size_t handles = host::OpenHandleCount();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        INT x = 7;
        INT y = 8;
        SetLastError(0);
        EXPECT_FALSE(TouchPanelReadCalibrationPoint(&x, &y));
        ASSERT_EQ(GetLastError(), 21u) << "ERROR_NOT_READY; 1131 is for a capture already running";
        EXPECT_EQ(x, 7);
        EXPECT_EQ(host::OpenHandleCount(), handles);
    }
    const DWORD before = GetTickCount();
    TouchPanelDisable();
    EXPECT_EQ(GetTickCount(), before);
    CloseHandle(activity);
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
}

// A caller waiting after an enabling failed (no sample thread to end its
// capture) is released by the next enabling before that replaces the events:
// result 0 with the previous point; the new enabling captures normally.
TEST_F(CoreCapture, NextEnablingReleasesACallerLeftByAFailedOne) {
    host::FailNthCall(host::Service::CreateThread, 1);
    ASSERT_FALSE(TouchPanelEnable(&RecordSample));
    host::ClearFaults();
    {
        CaptureCall call;
        auto capture = StartCapture(&call);
        Run(100);
        EXPECT_FALSE(capture->Join(0));
        EnableAndSettle();
        ASSERT_TRUE(capture->Join(0)) << "stranded on a closed event";
        EXPECT_FALSE(call.result);
        EXPECT_EQ(call.x, 0);
        EXPECT_EQ(call.y, 0);
    }
    CaptureOnce(5, 6);
}

}  // namespace
}  // namespace coretest
