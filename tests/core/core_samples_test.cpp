// Sample delivery by the sample thread: pen-state bookkeeping, ignored
// samples, calibration, timing on the virtual clock, the callback outside the
// lock.
#include <atomic>

#include "core_linked.h"

namespace coretest {
namespace {

using scripted::Down;
using scripted::Hold;
using scripted::Sample;
using scripted::Up;

constexpr SampleFlags kValid = SampleValid;
constexpr SampleFlags kDown = SampleValid | SampleDown;
constexpr SampleFlags kCal = SampleCalibrated;
constexpr SampleFlags kPrev = SamplePreviousDown;

class CoreSamples : public LinkedCore {};

TEST_F(CoreSamples, FirstSampleIsAPenUpAtZeroWithoutPreviousDown) {
    ASSERT_TRUE(TouchPanelEnable(&RecordSample));
    enabled_ = true;
    Run(50);
    // Polling at first: the first wake-up is a time-out that finds the pen up.
    EXPECT_EQ(Recorded(), (std::vector<Delivered>{Shown(kValid | kCal, 0, 0)}));
}

TEST_F(CoreSamples, PreviousDownAndPenUpAtTheLastPosition) {
    EnableAndSettle();
    scripted::Play({Down(100, 200), Down(110, 210), Up(), Down(7, 8), Up()});
    Run(200);
    EXPECT_EQ(Recorded(), (std::vector<Delivered>{
                              Shown(kDown | kCal, 100, 200),
                              Shown(kDown | kCal | kPrev, 110, 210),
                              Shown(kValid | kCal | kPrev, 110, 210),
                              Shown(kDown | kCal, 7, 8),
                              Shown(kValid | kCal | kPrev, 7, 8),
                          }));
}

TEST_F(CoreSamples, IgnoredSamplesChangeNothing) {
    EnableAndSettle();
    const Sample failedDown{SampleDown | SampleIgnore, -1, -1};
    const Sample ignoredUp{SampleValid | SampleIgnore, 0, 0};
    scripted::Play({Down(10, 10), failedDown, Down(20, 20), ignoredUp, Down(30, 30), Up()});
    Run(200);
    // Not delivered, and the remembered pen state stays: the later pen-downs keep
    // SamplePreviousDown.
    EXPECT_EQ(Recorded(), (std::vector<Delivered>{
                              Shown(kDown | kCal, 10, 10),
                              Shown(kDown | kCal | kPrev, 20, 20),
                              Shown(kDown | kCal | kPrev, 30, 30),
                              Shown(kValid | kCal | kPrev, 30, 30),
                          }));
    ClearRecorded();
    // An ignored pen-down after a pen-up leaves the pen up, and its position
    // is not kept either: the pen-up still carries the last kept position.
    scripted::Play({Sample{SampleValid | SampleDown | SampleIgnore, 5, 6}, Up()});
    Run(100);
    EXPECT_EQ(Recorded(), (std::vector<Delivered>{Shown(kValid | kCal, 30, 30)}));
}

// A measurement whose axes failed reads -1; the stroke's pen-up must not
// report the pen lifted at -1, -1 but where it was last measured well.
TEST_F(CoreSamples, PenUpAfterAFailedMeasurementCarriesTheLastGoodPosition) {
    EnableAndSettle();
    const Sample failedDown{SampleDown | SampleIgnore, -1, -1};
    scripted::Play({Down(40, 50), failedDown, failedDown, Up()});
    Run(200);
    EXPECT_EQ(Recorded(), (std::vector<Delivered>{
                              Shown(kDown | kCal, 40, 50),
                              Shown(kValid | kCal | kPrev, 40, 50),
                          }));
}

TEST_F(CoreSamples, CalibratesUnlessTheDigitiserDid) {
    EnableAndSettle();
    // The five points of a 640 x 480 display, raw U = 900 - X, V = Y + 100.
    INT screenX[] = {320, 128, 128, 512, 512};
    INT screenY[] = {240, 96, 384, 384, 96};
    INT rawX[] = {580, 772, 772, 388, 388};
    INT rawY[] = {340, 196, 484, 484, 196};
    ASSERT_TRUE(TouchPanelSetCalibration(5, screenX, screenY, rawX, rawY));
    scripted::Play({Down(580, 340), Sample{SampleValid | SampleDown | SampleCalibrated, 7, 150}, Up()});
    Run(100);
    EXPECT_EQ(Recorded(), (std::vector<Delivered>{
                              Shown(kDown | kCal, 1282, 962),
                              Shown(kDown | kCal | kPrev, 7, 150),
                              // The pen-up carries raw (7, 150), which is calibrated.
                              Shown(kValid | kCal | kPrev, (900 - 7) * 4 + 2, (150 - 100) * 4 + 2),
                          }));
}

TEST_F(CoreSamples, EnableResetsCalibrationToPassThrough) {
    INT screenX[] = {320, 128, 128, 512, 512};
    INT screenY[] = {240, 96, 384, 384, 96};
    INT rawX[] = {580, 772, 772, 388, 388};
    INT rawY[] = {340, 196, 484, 484, 196};
    ASSERT_TRUE(TouchPanelSetCalibration(5, screenX, screenY, rawX, rawY));
    EnableAndSettle();
    scripted::Play({Down(580, 340), Up()});
    Run(100);
    EXPECT_EQ(Recorded().front(), Shown(kDown | kCal, 580, 340));
}

TEST_F(CoreSamples, PollsEverySamplingIntervalWhileDownAndSleepsWhileUp) {
    scripted::Config config;
    config.samplingInterval = 25;
    scripted::Reset(config);
    DigitiserAttach();
    EnableAndSettle();
    const unsigned idleCalls = scripted::CallsMade().getPoint;
    Run(1000);
    EXPECT_EQ(scripted::CallsMade().getPoint, idleCalls) << "pen up: only the interrupt wakes it";

    scripted::Play(Hold(50, 60, 4));
    scripted::Play({Up()});
    Run(500);
    const std::vector<Delivered> samples = Recorded();
    ASSERT_EQ(samples.size(), 5u);
    for (size_t i = 1; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].tick - samples[i - 1].tick, 25u) << "sample " << i;
    }
    EXPECT_FALSE(host::IsSysIntrMasked(SysIntr)) << "acknowledged at pen-up";
}

TEST_F(CoreSamples, NoCallbackDropsSamples) {
    ASSERT_TRUE(TouchPanelEnable(nullptr));
    enabled_ = true;
    scripted::Play({Down(1, 1), Up()});
    Run(100);
    EXPECT_EQ(scripted::PendingSamples(), 0u);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(CoreSamples, CallbackRunsOutsideDriverLock) {
    EnableAndSettle();
    // On each sample another thread calls an export that takes DriverLock; the
    // callback waits for it. Held under the lock, that wait would time out.
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> timeouts{0};
    std::atomic<int> calls{0};
    Exports driver = driver_;
    SetSampleHook([&](const Delivered&) {
        HostThread caller([&] {
            CalibrationPointCountCaps count{};
            driver.getDeviceCaps(TouchCapsCalibrationPointCount, &count);
            ++calls;
            SetEvent(done);
        });
        if (WaitForSingleObject(done, 1000) != WAIT_OBJECT_0) ++timeouts;
    });
    scripted::Play({Down(1, 1), Down(2, 2), Up()});
    Run(200);
    SetSampleHook(nullptr);
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(timeouts.load(), 0);
    CloseHandle(done);
}

}  // namespace
}  // namespace coretest
