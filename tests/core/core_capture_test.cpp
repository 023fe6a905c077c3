// Calibration-point capture: the hold on the virtual clock, the 25-sample
// rule, movement restarts, refused requests, aborts, the activity event and
// a disable while a caller waits.
#include <atomic>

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
        bool asString;
        int expectedSets;
    };
    for (const Case& c : {Case{"REG_SZ", true, 26}, Case{"REG_DWORD", false, 0}}) {
        SCOPED_TRACE(c.name);
        if (c.asString) {
            host::RegSetString(L"System\\GWE", L"ActivityEvent", L"TestActivityEvent");
        } else {
            host::RegSetDword(L"System\\GWE", L"ActivityEvent", 1);
        }
        HANDLE activity = CreateEventW(nullptr, FALSE, FALSE, L"TestActivityEvent");
        EnableAndSettle();
        EventCounter counter(activity);
        const size_t handles = host::OpenHandleCount();
        {
            CaptureCall call;
            auto capture = StartCapture(&call);
            std::vector<Sample> samples = Hold(10, 10, 12);
            samples.push_back(Sample{SampleDown | SampleIgnore, -1, -1});  // not valid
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

}  // namespace
}  // namespace coretest
