// notify_fixture.h - the notification area linked with the real digitiser
// and core, without a codec (settings loads then reach no register), and the
// system around it: the registry, the display's power owner, the power
// manager's activity event.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host.h"  // first: keeps the C library's names
#include "core/core_state.h"
#include "touch.h"
#include "touch_notify.h"
#include "touch_secondary.h"

namespace notifytest {

inline const std::wstring kTouchKey = L"HARDWARE\\DEVICEMAP\\TOUCH";
inline const wchar_t kActivityName[] = L"PowerManager/ActivityTimer/UserActivity";

// A pen-down and a pen-up sample as DigitiserGetPoint makes them.
constexpr SampleFlags kDownSample = SampleValid | SampleDown;
constexpr SampleFlags kUpSample = SampleValid;

inline bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// True when a named event exists (some component holds it open).
inline bool EventExists(const wchar_t* name) {
    HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    if (h != nullptr) CloseHandle(h);
    return h != nullptr;
}

// The callback the recording secondary driver (libs/touchp_recorder.cpp),
// loaded from the current library directory, was last enabled with.
inline TouchCallbackFn SecondaryEnabledWith() {
    HMODULE module = LoadLibraryW(L"touchp.dll");
    auto query = reinterpret_cast<TouchCallbackFn (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddressW(module, L"TouchpCallback")));
    TouchCallbackFn callback = query != nullptr ? query() : nullptr;
    FreeLibrary(module);
    return callback;
}

// Returns once every thread of the simulation is blocked again: the virtual
// clock passes the 1 ms only then, so the watchers have handled every event.
inline void Settle() { Sleep(1); }

// Another component asks for a settings reload; returns once it is done.
inline void SignalSettingsChanged() {
    HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, L"TouchSettingsChanged");
    ASSERT_NE(changed, nullptr);
    SetEvent(changed);
    CloseHandle(changed);
    Settle();
}

// The owner of the display's power: keeps "DisplayOffEvent" set while the
// display is off and "DisplayOnEvent" set while it is on.
class DisplayOwner {
public:
    DisplayOwner()
        : on_(CreateEventW(nullptr, TRUE, TRUE, L"DisplayOnEvent")),
          off_(CreateEventW(nullptr, TRUE, FALSE, L"DisplayOffEvent")) {}
    ~DisplayOwner() { Close(); }
    // The owner goes away: its handles of both events are closed.
    void Close() {
        CloseAndForget(&on_);
        CloseAndForget(&off_);
    }
    void Off() {
        ResetEvent(on_);
        SetEvent(off_);
        Settle();
    }
    void On() {
        ResetEvent(off_);
        SetEvent(on_);
        Settle();
    }

private:
    HANDLE on_;
    HANDLE off_;
};

class NotifyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host::ClearFaults();
        host::ClearDebugOutput();
        host::RegClear();
        // A freshly loaded library, also when several cases share a process.
        std::memset(&Notify, 0, sizeof Notify);
        std::memset(const_cast<TouchSettingsRecord*>(&TouchSettings), 0, sizeof TouchSettings);
        TouchDisabled = 0;
        PenHeldWhileDisabled = 0;
        UserActivityEvent = nullptr;
        baseHandles_ = host::OpenHandleCount();
    }
    void TearDown() override {
        host::ClearFaults();
        StopSettingsWatch();
        StopDisplayWatch();
        ClosePenEvents();
        if (UserActivityEvent != nullptr) CloseHandle(UserActivityEvent);
        UserActivityEvent = nullptr;
        if (activity_ != nullptr) CloseHandle(activity_);
    }

    static void SetTouchValue(const wchar_t* name, uint32_t value) {
        host::RegSetDword(kTouchKey, name, value);
    }
    // The settings load and pen events of an enabling.
    static void LoadAndOpen() {
        LoadTouchSettings();
        OpenPenEvents();
    }

    // The power manager's activity event, opened as DigitiserEnable opens it.
    void CreateActivityEvent() {
        activity_ = CreateEventW(nullptr, FALSE, FALSE, kActivityName);
        UserActivityEvent = OpenEventW(EVENT_ALL_ACCESS, FALSE, kActivityName);
    }

    // How many times `action` set the activity event (0, 1, or 2 for two or
    // more): a waiter blocked on the auto-reset event takes the first set,
    // the event itself keeps the second.
    template <typename Action>
    int ActivityReports(Action action) {
        HANDLE waiter = CreateThread(nullptr, 0, &ActivityWaiter, activity_, 0, nullptr);
        Settle();
        action();
        Settle();
        const bool woke = WaitForSingleObject(waiter, 0) == WAIT_OBJECT_0;
        const bool kept = IsSet(activity_);
        if (!woke) {
            SetEvent(activity_);
            WaitForSingleObject(waiter, INFINITE);
        }
        CloseHandle(waiter);
        return (woke ? 1 : 0) + (kept ? 1 : 0);
    }

    // One sample through the rule; its activity reports into *reports.
    SampleFlags Suppress(SampleFlags flags, bool penWasDown, int* reports) {
        SampleFlags out = 0;
        *reports = ActivityReports([&] { out = ApplySuppressionRule(flags, penWasDown); });
        return out;
    }

    size_t baseHandles_ = 0;
    HANDLE activity_ = nullptr;

private:
    static DWORD ActivityWaiter(LPVOID event) {
        return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    }
};

}  // namespace notifytest
