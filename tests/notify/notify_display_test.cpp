// The suppression rule and the display watch: dark-display strokes, the
// display coming on mid-stroke, "Disabled", reloads while dark, and the
// display watch's start and stop, a stuck one included.
#include "notify_fixture.h"

namespace notifytest {
namespace {

using NotifySuppression = NotifyFixture;

// The rule on its own, one row per state and pen.
TEST_F(NotifySuppression, RuleTable) {
    struct Row {
        DWORD touchDisabled, disabledSetting;
        bool penWasDown;
        SampleFlags in, out;
        int reports;
        DWORD touchDisabledAfter, penHeldAfter;
    };
    const Row rows[] = {
        {0, 0, true, kDownSample, kDownSample, 0, 0, 0},
        {0, 0, false, kUpSample, kUpSample, 0, 0, 0},
        {1, 0, true, kDownSample, kDownSample | SampleIgnore, 2, 1, 1},
        {1, 0, true, SampleDown | SampleIgnore, SampleDown | SampleIgnore, 2, 1, 1},
        {1, 0, false, kUpSample, kUpSample | SampleIgnore, 2, 0, 0},
        {1, 1, true, kDownSample, kDownSample | SampleIgnore, 2, 1, 0},
        {1, 1, false, kUpSample, kUpSample | SampleIgnore, 2, 1, 0},
    };
    CreateActivityEvent();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.touchDisabled << row.disabledSetting
                                        << row.penWasDown);
        TouchDisabled = row.touchDisabled;
        TouchSettings.Disabled = row.disabledSetting;
        PenHeldWhileDisabled = 0;
        int reports = -1;
        EXPECT_EQ(Suppress(row.in, row.penWasDown, &reports), row.out);
        EXPECT_EQ(reports, row.reports);
        EXPECT_EQ(TouchDisabled, row.touchDisabledAfter);
        EXPECT_EQ(PenHeldWhileDisabled, row.penHeldAfter);
    }
}

// Without the power manager's event the rule still marks the samples.
TEST_F(NotifySuppression, NoActivityEventStillSuppresses) {
    TouchDisabled = 1;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(ApplySuppressionRule(kDownSample, TRUE), kDownSample | SampleIgnore);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

using NotifyDisplayEvents = NotifyFixture;

// With no owner of the display's power yet, the display watch creates
// "DisplayOnEvent" manual-reset and set (the display is on) and
// "DisplayOffEvent" manual-reset and not set: no wait takes a state from
// either, and an owner that comes later and keeps them as usual is followed.
TEST_F(NotifyDisplayEvents, WatchCreatesBothManualResetWithTheDisplayOn) {
    LoadTouchSettings();
    ASSERT_EQ(StartDisplayWatch(), TRUE);
    Settle();
    HANDLE on = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"DisplayOnEvent");
    HANDLE off = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"DisplayOffEvent");
    ASSERT_NE(on, nullptr);
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(IsSet(on));
    EXPECT_TRUE(IsSet(on)) << "a wait reset it";
    EXPECT_FALSE(IsSet(off));
    EXPECT_EQ(TouchDisabled, 0u);
    ResetEvent(on);
    SetEvent(off);
    Settle();
    EXPECT_EQ(TouchDisabled, 1u);
    EXPECT_TRUE(IsSet(off)) << "the display watch's wait reset it";
    EXPECT_TRUE(IsSet(off));
    ResetEvent(off);
    SetEvent(on);
    Settle();
    EXPECT_EQ(TouchDisabled, 0u);
    StopDisplayWatch();
    CloseHandle(on);
    CloseHandle(off);
    EXPECT_FALSE(EventExists(L"DisplayOnEvent"));
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
}

class NotifyDisplayWatch : public NotifyFixture {
protected:
    void SetUp() override {
        NotifyFixture::SetUp();
        CreateActivityEvent();
        baseHandles_ = host::OpenHandleCount();
    }
    // The samples of one stroke: `downSamples` pen-down samples, then the
    // pen-up one. Every sample's flags and activity reports are recorded.
    void Stroke(int downSamples) {
        for (int i = 0; i < downSamples; ++i) Sample(kDownSample, true);
        Sample(kUpSample, false);
    }
    void Sample(SampleFlags flags, bool down) {
        int reports = 0;
        flags_.push_back(Suppress(flags, down, &reports));
        reports_.push_back(reports);
    }
    void ExpectAll(SampleFlags ignore, int reports) {
        for (size_t i = 0; i < flags_.size(); ++i) {
            EXPECT_EQ(flags_[i] & SampleIgnore, ignore) << "sample " << i;
            EXPECT_EQ(reports_[i], reports) << "sample " << i;
        }
        flags_.clear();
        reports_.clear();
    }
    DisplayOwner display_;
    std::vector<SampleFlags> flags_;
    std::vector<int> reports_;
};

// A touch on a dark display is swallowed to its pen-up, every sample reported
// as activity twice; the next stroke is delivered although the display is
// still off.
TEST_F(NotifyDisplayWatch, TouchOnDarkDisplayWakesWithoutDelivering) {
    LoadTouchSettings();
    ASSERT_EQ(StartDisplayWatch(), TRUE);
    Settle();
    Stroke(2);
    ExpectAll(0, 0);
    display_.Off();
    EXPECT_EQ(TouchDisabled, 1u);
    Stroke(3);
    ExpectAll(SampleIgnore, 2);
    Stroke(2);
    ExpectAll(0, 0);
}

// The display comes on while the waking stroke is held: that stroke stays
// suppressed to its pen-up, the next one is delivered.
TEST_F(NotifyDisplayWatch, DisplayOnDuringWakingStroke) {
    LoadTouchSettings();
    ASSERT_EQ(StartDisplayWatch(), TRUE);
    display_.Off();
    Sample(kDownSample, true);
    Sample(kDownSample, true);
    display_.On();
    EXPECT_EQ(TouchDisabled, 1u);
    Sample(kDownSample, true);
    Sample(kUpSample, false);
    ExpectAll(SampleIgnore, 2);
    Stroke(1);
    ExpectAll(0, 0);
    // Off and on again without a touch: on means delivered at once.
    display_.Off();
    display_.On();
    EXPECT_EQ(TouchDisabled, 0u);
    Stroke(1);
    ExpectAll(0, 0);
}

// The display goes dark while a delivered stroke is held: the rest of its
// pen-down samples are suppressed, but its pen-up still ends it (reported as
// activity too); the next stroke is delivered. "Disabled" set by a reload in
// the middle of a stroke is the same. A stroke that began in the dark stays
// swallowed to its pen-up.
TEST_F(NotifyDisplayWatch, DarkMidStrokeStillEndsTheDeliveredStroke) {
    LoadTouchSettings();
    ASSERT_EQ(StartDisplayWatch(), TRUE);
    Sample(kDownSample, true);
    ExpectAll(0, 0);
    display_.Off();
    Sample(kDownSample, true);
    ExpectAll(SampleIgnore, 2);
    Sample(kUpSample, false);
    ExpectAll(0, 2);
    Stroke(2);
    ExpectAll(0, 0);
    display_.On();
    Sample(kDownSample, true);
    ExpectAll(0, 0);
    SetTouchValue(L"Disabled", 1);
    LoadTouchSettings();
    Sample(kDownSample, true);
    ExpectAll(SampleIgnore, 2);
    Sample(kUpSample, false);
    ExpectAll(0, 2);
    Stroke(1);
    ExpectAll(SampleIgnore, 2);
}

// "Disabled" 1: nothing is ever delivered, whatever the display does.
TEST_F(NotifyDisplayWatch, DisabledSuppressesEverything) {
    SetTouchValue(L"Disabled", 1);
    LoadTouchSettings();
    ASSERT_EQ(StartDisplayWatch(), TRUE);
    Stroke(2);
    Stroke(1);
    display_.Off();
    Stroke(1);
    display_.On();
    Stroke(2);
    ExpectAll(SampleIgnore, 2);
    EXPECT_EQ(TouchDisabled, 1u);
}

// A reload while the display is off takes TouchDisabled from "Disabled":
// with 0 the suppression ends before the display comes on.
TEST_F(NotifyDisplayWatch, ReloadWhileDarkEndsSuppression) {
    LoadAndOpen();
    ASSERT_EQ(StartDisplayWatch(), TRUE);
    ASSERT_EQ(StartSettingsWatch(), TRUE);
    display_.Off();
    ASSERT_EQ(TouchDisabled, 1u);
    SignalSettingsChanged();
    EXPECT_EQ(TouchDisabled, 0u);
    Stroke(1);
    ExpectAll(0, 0);
}

// A stop ends the watch at once and closes everything; a second stop does
// nothing; the display no longer changes TouchDisabled.
TEST_F(NotifyDisplayWatch, StopTwice) {
    LoadTouchSettings();
    ASSERT_EQ(StartDisplayWatch(), TRUE);
    Settle();
    HANDLE watch = host::DuplicateThreadHandle(Notify.DisplayWatchThreadHandle);
    const uint64_t before = host::NowMicroseconds();
    EXPECT_EQ(StopDisplayWatch(), TRUE);
    EXPECT_EQ(host::NowMicroseconds(), before);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(watch, &code));
    EXPECT_EQ(code, 1u);
    CloseHandle(watch);
    EXPECT_EQ(Notify.DisplayWatchThreadHandle, nullptr);
    EXPECT_EQ(Notify.DisplayWatchStopEvent, nullptr);
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
    EXPECT_EQ(StopDisplayWatch(), TRUE);
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
    display_.Off();
    EXPECT_EQ(TouchDisabled, 0u);
}

DWORD StuckWatch(LPVOID release) {
    WaitForSingleObject(static_cast<HANDLE>(release), INFINITE);
    SharedWordWrite(&PenHeldWhileDisabled, 7);  // shows that it ran on
    return DISPLAY_WATCH_EXIT_OK;
}

// A display watch that does not react to the stop is terminated after
// exactly 300 ms of virtual time.
TEST_F(NotifyDisplayWatch, StuckWatchTerminatedAfter300ms) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Notify.DisplayWatchStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Notify.DisplayWatchThreadHandle = CreateThread(nullptr, 0, &StuckWatch, release, 0, nullptr);
    Settle();
    const uint64_t before = host::NowMicroseconds();
    EXPECT_EQ(StopDisplayWatch(), TRUE);
    EXPECT_EQ(host::NowMicroseconds() - before, 300000u);
    EXPECT_EQ(Notify.DisplayWatchThreadHandle, nullptr);
    EXPECT_EQ(Notify.DisplayWatchStopEvent, nullptr);
    SetEvent(release);
    Settle();
    EXPECT_EQ(PenHeldWhileDisabled, 0u);  // terminated, not merely slow
    CloseHandle(release);
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
}

// The real display watch not reacting to the stop (its stop event swapped for
// one it does not wait on): terminated after 300 ms with exit code
// 0xFFFFFFFF, and the display events it had open are closed all the same:
// once their owner closes its handles too, neither event exists any more.
TEST_F(NotifyDisplayWatch, TerminatedWatchLeavesNoDisplayEventOpen) {
    ASSERT_EQ(StartDisplayWatch(), TRUE);
    Settle();
    ASSERT_NE(Notify.DisplayOnEvent, nullptr);
    HANDLE watch = host::DuplicateThreadHandle(Notify.DisplayWatchThreadHandle);
    HANDLE realStop = Notify.DisplayWatchStopEvent;
    Notify.DisplayWatchStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const uint64_t before = host::NowMicroseconds();
    EXPECT_EQ(StopDisplayWatch(), TRUE);
    EXPECT_EQ(host::NowMicroseconds() - before, 300000u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(watch, &code));
    EXPECT_EQ(code, 0xFFFFFFFFu);
    CloseHandle(watch);
    EXPECT_EQ(Notify.DisplayOnEvent, nullptr);
    EXPECT_EQ(Notify.DisplayOffEvent, nullptr);
    CloseHandle(realStop);
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
    display_.Close();
    EXPECT_FALSE(EventExists(L"DisplayOnEvent"));
    EXPECT_FALSE(EventExists(L"DisplayOffEvent"));
}

// The display events cannot be made: the watch ends with 0xFFFFFFFF and the
// display changes nothing.
TEST_F(NotifyDisplayWatch, DisplayEventsFailEndWatch) {
    // CreateEventW calls: 1 the stop event, 2 "DisplayOnEvent", 3 "DisplayOffEvent".
    for (unsigned failing : {2u, 3u}) {
        SCOPED_TRACE(failing);
        host::FailNthCall(host::Service::CreateEventW, failing);
        ASSERT_EQ(StartDisplayWatch(), TRUE);
        ASSERT_EQ(WaitForSingleObject(Notify.DisplayWatchThreadHandle, INFINITE), WAIT_OBJECT_0);
        host::ClearFaults();
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(Notify.DisplayWatchThreadHandle, &code));
        EXPECT_EQ(code, 0xFFFFFFFFu);
        display_.Off();
        EXPECT_EQ(TouchDisabled, 0u);
        display_.On();
        StopDisplayWatch();
        EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
    }
}

// No stop event or no thread: no display watch, nothing kept.
TEST_F(NotifyDisplayWatch, StartFailuresKeepNothing) {
    for (host::Service service : {host::Service::CreateEventW, host::Service::CreateThread}) {
        SCOPED_TRACE(host::ServiceName(service));
        host::FailNthCall(service, 1);
        EXPECT_EQ(StartDisplayWatch(), FALSE);
        host::ClearFaults();
        EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
        display_.Off();
        EXPECT_EQ(TouchDisabled, 0u);
        display_.On();
        EXPECT_EQ(StopDisplayWatch(), TRUE);
    }
}

}  // namespace
}  // namespace notifytest
