// Pen notifications per "Events", their failures, and the settings watcher:
// reloads at "TouchSettingsChanged", its start and stop, and its failures.
#include "notify_fixture.h"

namespace notifytest {
namespace {

using NotifyPenEvents = NotifyFixture;

// Per "Events": which of the two signals set which named event.
TEST_F(NotifyPenEvents, EventsValueDecidesWhatIsCreatedAndSet) {
    struct Row {
        uint32_t events;
        bool downExists, upExists;
    };
    const Row rows[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.events);
        SetTouchValue(L"Events", row.events);
        LoadAndOpen();
        EXPECT_EQ(EventExists(L"TouchPenDown"), row.downExists);
        EXPECT_EQ(EventExists(L"TouchPenUp"), row.upExists);
        // The listeners: another component waiting on both names.
        HANDLE down = CreateEventW(nullptr, FALSE, FALSE, L"TouchPenDown");
        HANDLE up = CreateEventW(nullptr, FALSE, FALSE, L"TouchPenUp");
        EXPECT_EQ(SignalPenEvents(PenSignalDown), TRUE);
        EXPECT_EQ(IsSet(down), row.downExists);
        EXPECT_FALSE(IsSet(up));
        EXPECT_EQ(SignalPenEvents(PenSignalUp), TRUE);
        EXPECT_FALSE(IsSet(down));
        EXPECT_EQ(IsSet(up), row.upExists);
        CloseHandle(down);
        CloseHandle(up);
        EXPECT_EQ(ClosePenEvents(), TRUE);
        EXPECT_EQ(ClosePenEvents(), TRUE);  // harmless when repeated
        EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
    }
}

// Closed events are never set again: the mask is cleared with them.
TEST_F(NotifyPenEvents, NothingIsSetAfterClose) {
    SetTouchValue(L"Events", 3);
    LoadAndOpen();
    HANDLE down = CreateEventW(nullptr, FALSE, FALSE, L"TouchPenDown");
    ClosePenEvents();
    EXPECT_EQ(TouchSettings.PenEventMask, 0u);
    SignalPenEvents(PenSignalDown);
    EXPECT_FALSE(IsSet(down));
    CloseHandle(down);
}

// A pen event that cannot be created loses its bit; the other one still works.
TEST_F(NotifyPenEvents, FailedCreationClearsOnlyThatBit) {
    struct Row {
        unsigned failingCall;  // CreateEventW call that fails: 1 down, 2 up
        uint32_t maskAfter;
    };
    for (const Row& row : {Row{1, PenEventUp}, Row{2, PenEventDown}}) {
        SCOPED_TRACE(row.failingCall);
        SetTouchValue(L"Events", 3);
        LoadTouchSettings();
        host::FailNthCall(host::Service::CreateEventW, row.failingCall);
        EXPECT_EQ(OpenPenEvents(), TRUE);
        host::ClearFaults();
        EXPECT_EQ(TouchSettings.PenEventMask, row.maskAfter);
        HANDLE down = CreateEventW(nullptr, FALSE, FALSE, L"TouchPenDown");
        HANDLE up = CreateEventW(nullptr, FALSE, FALSE, L"TouchPenUp");
        SignalPenEvents(PenSignalDown);
        SignalPenEvents(PenSignalUp);
        EXPECT_EQ(IsSet(down), (row.maskAfter & PenEventDown) != 0);
        EXPECT_EQ(IsSet(up), (row.maskAfter & PenEventUp) != 0);
        CloseHandle(down);
        CloseHandle(up);
        ClosePenEvents();
        EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
    }
}

using NotifySettingsWatch = NotifyFixture;

// A reload re-creates the pen events per the new "Events" and takes the new
// "Disabled" into TouchDisabled.
TEST_F(NotifySettingsWatch, ReloadFollowsNewEventsAndDisabled) {
    SetTouchValue(L"Events", 1);
    LoadAndOpen();
    ASSERT_EQ(StartSettingsWatch(), TRUE);
    Settle();
    EXPECT_TRUE(EventExists(L"TouchPenDown"));
    EXPECT_FALSE(EventExists(L"TouchPenUp"));
    EXPECT_EQ(TouchDisabled, 0u);

    SetTouchValue(L"Events", 2);
    SetTouchValue(L"Disabled", 1);
    SetTouchValue(L"SamplingInterval", 20);
    SignalSettingsChanged();
    EXPECT_FALSE(EventExists(L"TouchPenDown"));
    EXPECT_TRUE(EventExists(L"TouchPenUp"));
    EXPECT_EQ(TouchDisabled, 1u);
    EXPECT_EQ(TouchSettings.SamplingInterval, 20u);

    host::RegDeleteValue(kTouchKey, L"Disabled");
    host::RegDeleteValue(kTouchKey, L"Events");
    SignalSettingsChanged();
    EXPECT_FALSE(EventExists(L"TouchPenUp"));
    EXPECT_EQ(TouchDisabled, 0u);
}

// Starting twice runs one watcher; stopping ends it, so a later signal
// reloads nothing, and every handle it held is closed.
TEST_F(NotifySettingsWatch, OneWatcherStoppedForGood) {
    LoadAndOpen();
    ASSERT_EQ(StartSettingsWatch(), TRUE);
    Settle();
    const size_t running = host::OpenHandleCount();
    EXPECT_EQ(StartSettingsWatch(), TRUE);
    Settle();
    EXPECT_EQ(host::OpenHandleCount(), running);

    const uint64_t before = host::NowMicroseconds();
    EXPECT_EQ(StopSettingsWatch(), TRUE);
    EXPECT_EQ(host::NowMicroseconds(), before);  // the idle watcher ends at once
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
    EXPECT_EQ(StopSettingsWatch(), TRUE);

    SetTouchValue(L"Disabled", 1);
    SignalSettingsChanged();
    EXPECT_EQ(TouchDisabled, 0u);
}

// The driver enabled again after a stop gets a working watcher again.
TEST_F(NotifySettingsWatch, RestartAfterStopReloadsAgain) {
    LoadAndOpen();
    ASSERT_EQ(StartSettingsWatch(), TRUE);
    StopSettingsWatch();
    ASSERT_EQ(StartSettingsWatch(), TRUE);
    Settle();
    SetTouchValue(L"Disabled", 1);
    SignalSettingsChanged();
    EXPECT_EQ(TouchDisabled, 1u);
}

// Without "TouchSettingsChanged" the watcher says so and ends; stopping it is
// still clean.
TEST_F(NotifySettingsWatch, NoChangeEventEndsWithMessage) {
    host::FailNthCall(host::Service::CreateEventW, 2);  // 1: its stop event
    ASSERT_EQ(StartSettingsWatch(), TRUE);
    Settle();
    host::ClearFaults();
    EXPECT_NE(host::DebugOutput().find(L"TouchSettingsChanged not created"), std::wstring::npos);
    const uint64_t before = host::NowMicroseconds();
    EXPECT_EQ(StopSettingsWatch(), TRUE);
    EXPECT_EQ(host::NowMicroseconds(), before);
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
}

DWORD StuckReload(LPVOID release) {
    WaitForSingleObject(static_cast<HANDLE>(release), INFINITE);
    SharedWordWrite(&PenHeldWhileDisabled, 7);  // shows that it ran on
    return 1;
}

// A watcher that never comes back from a reload is waited for 10 s of
// virtual time, then terminated; nothing of it is left.
TEST_F(NotifySettingsWatch, StuckWatcherTerminatedAfterTenSeconds) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InitializeCriticalSection(&Notify.PenEventLock);
    Notify.PenEventLockReady = TRUE;
    Notify.SettingsWatchStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Notify.SettingsWatchThreadHandle = CreateThread(nullptr, 0, &StuckReload, release, 0, nullptr);
    Settle();
    const uint64_t before = host::NowMicroseconds();
    EXPECT_EQ(StopSettingsWatch(), TRUE);
    EXPECT_EQ(host::NowMicroseconds() - before, 10000000u);
    EXPECT_EQ(Notify.SettingsWatchThreadHandle, nullptr);
    EXPECT_EQ(Notify.PenEventLockReady, FALSE);
    SetEvent(release);
    Settle();
    EXPECT_EQ(PenHeldWhileDisabled, 0u);  // terminated, not merely slow
    CloseHandle(release);
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
}

// The real watcher not reacting to the stop (its stop event swapped for one
// it does not wait on): terminated after 10 s with exit code 0xFFFFFFFF, and
// "TouchSettingsChanged" it had open is closed all the same.
TEST_F(NotifySettingsWatch, TerminatedWatcherLeavesNoEventOpen) {
    ASSERT_EQ(StartSettingsWatch(), TRUE);
    Settle();
    ASSERT_NE(Notify.SettingsChangedEvent, nullptr);
    HANDLE watcher = host::DuplicateThreadHandle(Notify.SettingsWatchThreadHandle);
    HANDLE realStop = Notify.SettingsWatchStopEvent;
    Notify.SettingsWatchStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const uint64_t before = host::NowMicroseconds();
    EXPECT_EQ(StopSettingsWatch(), TRUE);
    EXPECT_EQ(host::NowMicroseconds() - before, 10000000u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(watcher, &code));
    EXPECT_EQ(code, 0xFFFFFFFFu);
    CloseHandle(watcher);
    EXPECT_EQ(Notify.SettingsChangedEvent, nullptr);
    CloseHandle(realStop);
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
}

// A watcher that cannot be started leaves nothing behind.
TEST_F(NotifySettingsWatch, StartFailuresKeepNothing) {
    for (host::Service service : {host::Service::CreateEventW, host::Service::CreateThread}) {
        SCOPED_TRACE(host::ServiceName(service));
        host::FailNthCall(service, 1);
        EXPECT_EQ(StartSettingsWatch(), FALSE);
        host::ClearFaults();
        EXPECT_EQ(Notify.PenEventLockReady, FALSE);
        EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
        EXPECT_EQ(StopSettingsWatch(), TRUE);
    }
}

// Reloads racing the sample thread's pen signals, each reload spanned by
// signals: no closed handle is ever set (the host layer reports that as an
// invalid handle), and under the race checker every shared word is accessed
// whole.
TEST_F(NotifySettingsWatch, ReloadsRaceWithPenSignals) {
    SetTouchValue(L"Events", 3);
    LoadAndOpen();
    ASSERT_EQ(StartSettingsWatch(), TRUE);
    HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, L"TouchSettingsChanged");
    for (int i = 0; i < 100; ++i) {
        const unsigned loads = host::CallCount(host::Service::RegOpenKeyExW);
        SetEvent(changed);
        while (host::CallCount(host::Service::RegOpenKeyExW) == loads) {
            SetLastError(ERROR_SUCCESS);
            SignalPenEvents(PenSignalDown);
            SignalPenEvents(PenSignalUp);
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << i;
        }
    }
    CloseHandle(changed);
    StopSettingsWatch();
    ClosePenEvents();
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
}

}  // namespace
}  // namespace notifytest
