// Lifecycle of the driver core: enabling, its failures and their unwinding,
// disabling and the stop of a stuck sample thread, capabilities, modes,
// priorities and power.
#include <atomic>
#include <functional>
#include <thread>

#include "core_linked.h"

namespace coretest {
namespace {

using scripted::Down;
using scripted::Up;

// Test bodies start with the digitiser attached but the driver not enabled, since LinkedCore's
// set-up stops after DigitiserAttach. A test that calls scripted::Reset attaches again before it
// enables.
class CoreLifecycle : public LinkedCore {};

TEST_F(CoreLifecycle, EnableDisableEnableAgainRebuildsEverything) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EnableAndSettle();
        EXPECT_TRUE(scripted::IsEnabled());
        EXPECT_TRUE(host::IsSysIntrBound(SysIntr));
        // Two events and the sample thread, which runs in kernel mode.
        EXPECT_EQ(host::OpenHandleCount(), baselineHandles_ + 3);
        HANDLE thread = host::DuplicateThreadHandle(Core.SampleThread);
        EXPECT_TRUE(host::KernelMode(thread));
        scripted::Play({Down(5, 6), Up()});
        Run(50);
        EXPECT_EQ(Recorded().size(), 2u);

        TouchPanelDisable();
        enabled_ = false;
        EXPECT_FALSE(scripted::IsEnabled());
        EXPECT_FALSE(host::IsSysIntrBound(SysIntr));
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 1u) << "the sample thread ended on request";
        CloseHandle(thread);
        EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
    }
}

// Each failure of enabling, through fault injection or the digitiser.
struct EnableFailure {
    const char* name;
    host::Service service;  // Service::Count: the digitiser refuses instead
    // Counts from 1: for CreateEventW, 1 fails the first event and 2 the second. Unused when the
    // digitiser is the one that refuses.
    unsigned nthCall;
    bool eventsKept;        // the failed enabling keeps both events (and DriverLock)
    // Expected calls to the digitiser's enable: 0 when an event fails, because both events are
    // created first, and 1 when the failure is the digitiser's own or comes later.
    unsigned digitiserEnables;
};

// Lets the test framework print a failing case by name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const EnableFailure& f) { return out << f.name; }

class CoreEnableFailure : public LinkedCore,
                          public ::testing::WithParamInterface<EnableFailure> {};

// Each case fails one step, checks what was unwound, then enables again on top of whatever was
// kept and disables, which must bring the handle count back to the baseline.
TEST_P(CoreEnableFailure, FailsCleanlyAndALaterEnableWorks) {
    const EnableFailure& failure = GetParam();
    if (failure.service == host::Service::Count) {
        scripted::Config config;
        config.enableResult = FALSE;
        scripted::Reset(config);
        // The reset that installs the refusing configuration also drops the attachment made during
        // set-up, so it is made anew.
        DigitiserAttach();
    } else {
        host::FailNthCall(failure.service, failure.nthCall);
    }

    EXPECT_FALSE(TouchPanelEnable(&RecordSample));
    EXPECT_FALSE(scripted::IsEnabled());
    EXPECT_FALSE(host::IsSysIntrBound(SysIntr));
    EXPECT_EQ(scripted::CallsMade().enable, failure.digitiserEnables);
    // With the second event failing, the first already exists and must be closed again: baseline +
    // 0. From the digitiser step on, both events stay: baseline + 2.
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_ + (failure.eventsKept ? 2 : 0));
    // Gives a sample thread that was wrongly left running time to ask for a point, which the next
    // check would count.
    Run(200);
    EXPECT_EQ(scripted::CallsMade().getPoint, 0u) << "no sample thread may run";

    host::ClearFaults();
    scripted::Reset(scripted::Config());
    DigitiserAttach();
    EnableAndSettle();
    // Still 3 and not 5 after a failure that kept its two events: the later enabling must not leak
    // them beside a new pair.
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_ + 3);
    scripted::Play({Down(1, 2), Up()});
    Run(50);
    EXPECT_EQ(Recorded().size(), 2u);
    TouchPanelDisable();
    enabled_ = false;
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
}

INSTANTIATE_TEST_SUITE_P(
    Core, CoreEnableFailure,
    ::testing::Values(
        EnableFailure{"InterruptEvent", host::Service::CreateEventW, 1, false, 0},
        EnableFailure{"CalibrationPointEvent", host::Service::CreateEventW, 2, false, 0},
        EnableFailure{"DigitiserEnable", host::Service::Count, 0, true, 1},
        EnableFailure{"InterruptInitialize", host::Service::InterruptInitialize, 1, true, 1},
        EnableFailure{"CreateThread", host::Service::CreateThread, 1, true, 1}),
    [](const ::testing::TestParamInfo<EnableFailure>& info) { return info.param.name; });

// An enabling of a driver that is already enabled, whose first or second
// event cannot be created: refused, and the running driver is not touched.
TEST_F(CoreLifecycle, EnablingAgainWithoutItsEventsTouchesNothing) {
    // The count taken after this includes the running driver's events and thread, and a refused
    // second enabling has to leave it exactly there. With the second event failing, that means the
    // first new one is closed again.
    EnableAndSettle();
    const size_t enabled = host::OpenHandleCount();
    for (unsigned failing : {1u, 2u}) {
        SCOPED_TRACE(failing);
        // Taken before the attempt, because the counter runs on across both rounds; an unchanged
        // value shows that the refusal did not switch the digitiser off.
        const unsigned disables = scripted::CallsMade().disable;
        host::FailNthCall(host::Service::CreateEventW, failing);
        EXPECT_FALSE(TouchPanelEnable(&RecordSample));
        host::ClearFaults();
        EXPECT_EQ(scripted::CallsMade().disable, disables);
        ASSERT_TRUE(scripted::IsEnabled());
        EXPECT_TRUE(host::IsSysIntrBound(SysIntr));
        EXPECT_EQ(host::OpenHandleCount(), enabled);
        // Drops the previous round's records, so that the 2 expected below can come only from this
        // stroke.
        ClearRecorded();
        scripted::Play({Down(1, 2), Up()});
        Run(50);
        EXPECT_EQ(Recorded().size(), 2u);
    }
}

// A binding of the pen interrupt left from before (here the test's own, as
// an instance that ended without releasing it leaves one) is released by the
// enabling: it binds the interrupt to its own event and delivers.
TEST_F(CoreLifecycle, EnablingReleasesABindingLeftFromBefore) {
    HANDLE stale = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(SysIntr, stale, nullptr, 0));
    EnableAndSettle();
    scripted::Play({Down(5, 6), Up()});
    Run(50);
    EXPECT_EQ(Recorded().size(), 2u);
    EXPECT_NE(WaitForSingleObject(stale, 0), WAIT_OBJECT_0) << "the pen interrupt set the old event";
    TouchPanelDisable();
    enabled_ = false;
    EXPECT_FALSE(host::IsSysIntrBound(SysIntr));
    CloseHandle(stale);
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
}

// An enabling of a driver that is enabled already: the running sample thread
// is stopped first (it ends on request, exit code 1), so one thread and two
// events stay open, each sample is delivered once with its pen state, and a
// disable leaves nothing open.
TEST_F(CoreLifecycle, EnablingAnEnabledDriverStopsItsSampleThreadFirst) {
    EnableAndSettle();
    HANDLE first = host::DuplicateThreadHandle(Core.SampleThread);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(TouchPanelEnable(&RecordSample));
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_ + 3 + 1) << "the running driver's, and `first`";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(first, &code));
    EXPECT_EQ(code, 1u) << "the first sample thread still runs";
    EXPECT_TRUE(host::IsSysIntrBound(SysIntr));
    Run(50);
    ClearRecorded();
    scripted::Play({Down(5, 6), Down(7, 8), Up()});
    Run(100);
    const SampleFlags down = SampleValid | SampleDown | SampleCalibrated;
    EXPECT_EQ(Recorded(), (std::vector<Delivered>{
                              Shown(down, 5, 6),
                              Shown(down | SamplePreviousDown, 7, 8),
                              Shown(SampleValid | SampleCalibrated | SamplePreviousDown, 7, 8),
                          }));
    TouchPanelDisable();
    enabled_ = false;
    CloseHandle(first);
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
    EXPECT_FALSE(host::IsSysIntrBound(SysIntr));
}

// The exports read whether DriverLock exists without taking it, on the window
// manager's threads, while an enabling creates it: the word is shared (a race
// checker sees a plain one).
TEST_F(CoreLifecycle, ExportsReadTheLockStateWhileAnEnablingCreatesIt) {
    std::atomic<bool> stop{false};
    // The reader may sleep between tries of a busy DriverLock: its end is
    // awaited in a host wait, so the virtual clock moves meanwhile.
    // The reader counts as a thread of the simulation only from its first
    // host call on: until then the layer could find every thread it knows
    // blocked for ever, so the wait for its end has a deadline.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread reader([&stop, done] {
        while (!stop.load()) {
            CalibrationPointCountCaps count{};
            TouchPanelGetDeviceCaps(TouchCapsCalibrationPointCount, &count);
            TouchPanelSetMode(1, nullptr);
            TouchPanelReadCalibrationAbort();
        }
        SetEvent(done);
    });
    const bool enabled = TouchPanelEnable(&RecordSample);
    stop = true;
    while (WaitForSingleObject(done, 1) == WAIT_TIMEOUT) {
    }
    reader.join();
    CloseHandle(done);
    enabled_ = enabled;
    EXPECT_TRUE(enabled);
}

// A failed thread creation leaves two events open although the driver is not enabled. Disabling
// must release them all the same, and a second disabling must find nothing left to close.
TEST_F(CoreLifecycle, DisableAfterFailedEnableReleasesWhatItKept) {
    host::FailNthCall(host::Service::CreateThread, 1);
    ASSERT_FALSE(TouchPanelEnable(&RecordSample));
    // The failed enabling keeps DriverLock: the exports that take it still work.
    SampleRateCaps rates{};
    EXPECT_TRUE(TouchPanelGetDeviceCaps(TouchCapsSampleRate, &rates));
    TouchPanelDisable();
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
    TouchPanelDisable();  // repeated: harmless
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
}

// A sample thread that does not react to the stop request, stuck inside the
// digitiser (holding DriverLock) or in the window manager's callback.
struct StuckThread {
    const char* name;
    bool insideDigitiser;
};

std::ostream& operator<<(std::ostream& out, const StuckThread& s) { return out << s.name; }

class CoreStuckThread : public LinkedCore, public ::testing::WithParamInterface<StuckThread> {};

TEST_P(CoreStuckThread, DisableTerminatesItAfterFourWaitsOf100ms) {
    EnableAndSettle();
    if (GetParam().insideDigitiser) {
        scripted::HangNextGetPoint();
    } else {
        SetSampleHook([](const Delivered&) { Sleep(INFINITE); });
    }
    scripted::Play({Down(10, 10)});
    Run(50);

    HANDLE thread = host::DuplicateThreadHandle(Core.SampleThread);
    const DWORD before = GetTickCount();
    TouchPanelDisable();
    EXPECT_EQ(GetTickCount() - before, 400u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0xFFFFFFFFu) << "terminated";
    CloseHandle(thread);
    // Terminated inside DriverLock, the thread took the lock with it.
    EXPECT_EQ(host::DebugOutput(),
              GetParam().insideDigitiser
                  ? L"TouchPanelDisable: sample thread terminated inside the driver lock\r\n"
                  : L"");
    EXPECT_FALSE(scripted::IsEnabled());
    EXPECT_FALSE(host::IsSysIntrBound(SysIntr));
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
    enabled_ = false;
    SetSampleHook(nullptr);

    // The driver can be enabled again and delivers.
    scripted::Reset(scripted::Config());
    DigitiserAttach();
    EnableAndSettle();
    scripted::Play({Down(3, 4), Up()});
    Run(50);
    EXPECT_EQ(Recorded().size(), 2u);
}

// The sample thread hangs inside DriverLock with a calibration-point caller
// waiting and an export waiting for the lock: the disabling that has to
// terminate the thread inside the lock releases both (the caller returns 0,
// the export answers without the lock), and the next enabling takes a fresh
// lock that captures and delivers as before.
TEST_F(CoreLifecycle, DisableReleasesCallersOfTheLockTheSampleThreadTookAlong) {
    EnableAndSettle();
    CaptureCall capture;
    auto caller = StartCapture(&capture);
    scripted::HangNextGetPoint();
    scripted::Play({Down(10, 10)});
    Run(50);
    BOOL mode = FALSE;
    HostThread setMode([&mode] { mode = TouchPanelSetMode(1, nullptr); });
    Run(10);
    EXPECT_FALSE(setMode.Join(0)) << "the export waits for the lock the sample thread holds";
    TouchPanelDisable();
    enabled_ = false;
    EXPECT_TRUE(caller->Join(200)) << "the calibration-point caller was left waiting";
    EXPECT_FALSE(capture.result);
    EXPECT_TRUE(setMode.Join(200)) << "the export was left waiting for a lock nobody leaves";
    EXPECT_TRUE(mode) << "answered without the lock, as after a disabling";
    EXPECT_EQ(host::DebugOutput(),
              L"TouchPanelDisable: sample thread terminated inside the driver lock\r\n");
    caller.reset();
    scripted::Reset(scripted::Config());
    DigitiserAttach();
    EnableAndSettle();
    CaptureCall again;
    auto second = StartCapture(&again);
    std::vector<scripted::Sample> hold = scripted::Hold(20, 30, 30);
    hold.push_back(Up());
    scripted::Play(hold);
    ASSERT_TRUE(second->Join(5000));
    EXPECT_TRUE(again.result);
    EXPECT_EQ(again.x, 20);
    EXPECT_EQ(again.y, 30);
    ClearRecorded();
    scripted::Play({Down(3, 4), Up()});
    Run(50);
    EXPECT_EQ(Recorded().size(), 2u);
}

// Each export another thread calls tries DriverLock and sleeps a millisecond
// between tries, on the clock the driver runs on: held by a sample thread
// that never leaves it, the export is still trying when a second of virtual
// time has passed, and it gives up within a try of the disabling that marks
// the lock lost. None spins on for ever.
TEST_F(CoreLifecycle, EachExportTryingTheLockGivesUpWhenItIsLost) {
    const struct {
        const char* name;
        std::function<void()> call;
    } exports[] = {
        {"TouchPanelGetDeviceCaps",
         [] {
             SampleRateCaps rates{};
             TouchPanelGetDeviceCaps(TouchCapsSampleRate, &rates);
         }},
        {"TouchPanelSetMode", [] { TouchPanelSetMode(1, nullptr); }},
        {"TouchPanelReadCalibrationAbort", [] { TouchPanelReadCalibrationAbort(); }},
        {"TouchPanelReadCalibrationPoint",
         [] {
             INT x = 0, y = 0;
             TouchPanelReadCalibrationPoint(&x, &y);
         }},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        EnableAndSettle();
        scripted::HangNextGetPoint();
        scripted::Play({Down(10, 10)});
        Run(50);
        uint64_t returnedUs = 0;
        HostThread caller([&] {
            e.call();
            returnedUs = host::NowMicroseconds();
        });
        Run(1000);
        EXPECT_FALSE(caller.Join(0)) << "it waits for the lock the sample thread holds";
        const uint64_t disabledUs = host::NowMicroseconds();
        TouchPanelDisable();
        const uint64_t disableReturnedUs = host::NowMicroseconds();
        enabled_ = false;
        ASSERT_TRUE(caller.Join(200)) << "still trying a lock nobody leaves";
        EXPECT_GT(returnedUs, disabledUs) << "it gave up only once the lock was lost";
        EXPECT_LE(returnedUs, disableReturnedUs + 2000) << "within a try of the loss";
        host::ClearDebugOutput();
        scripted::Reset(scripted::Config());
        DigitiserAttach();
    }
}

INSTANTIATE_TEST_SUITE_P(Core, CoreStuckThread,
                         ::testing::Values(StuckThread{"InsideDigitiser", true},
                                           StuckThread{"InsideCallback", false}),
                         [](const ::testing::TestParamInfo<StuckThread>& info) {
                             return info.param.name;
                         });

TEST_F(CoreLifecycle, GetDeviceCapsCases) {
    // Keeps the display size at 0 through the enabling, so that the checks below see exactly which
    // call sets it.
    tellDisplaySize_ = false;
    EnableAndSettle();
    // A value no call here sets, which tells "error code left alone" apart from "set to 0".
    const DWORD sentinel = 0xE0E0E0E0u;

    SetLastError(sentinel);
    EXPECT_FALSE(TouchPanelGetDeviceCaps(TouchCapsCalibrationPoint, nullptr));
    EXPECT_EQ(GetLastError(), sentinel) << "a null record sets no error code";
    EXPECT_EQ(scripted::CallsMade().getDeviceCaps, 0u) << "nor asks the digitiser";
    EXPECT_EQ(DisplayWidthPixels(), 0);

    CalibrationPointCountCaps count{};
    EXPECT_TRUE(TouchPanelGetDeviceCaps(TouchCapsCalibrationPointCount, &count));
    EXPECT_EQ(count.Count, 5);

    CalibrationPointCaps point{1, 640, 480, 0, 0};
    EXPECT_TRUE(TouchPanelGetDeviceCaps(TouchCapsCalibrationPoint, &point));
    // Point 1 lies a fifth of the way along each side: 640 / 5 = 128 and 480 / 5 = 96.
    EXPECT_EQ(point.X, 128);
    EXPECT_EQ(point.Y, 96);
    EXPECT_EQ(DisplayWidthPixels(), 640);
    EXPECT_EQ(DisplayHeightPixels(), 480);

    // A point the digitiser refuses: 0 and error 87, the display size is taken all the same.
    CalibrationPointCaps refused{9, 320, 240, 0, 0};
    SetLastError(sentinel);
    EXPECT_FALSE(TouchPanelGetDeviceCaps(TouchCapsCalibrationPoint, &refused));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DisplayWidthPixels(), 320);
    EXPECT_EQ(DisplayHeightPixels(), 240);

    // Another capability never touches the display size.
    SetLastError(sentinel);
    // Holds 100 x 100 where a calibration point record has its width and height. If the core took
    // the size for any capability, the width would read 100 instead of 320.
    INT unknown[5] = {0, 100, 100, 0, 0};
    EXPECT_FALSE(TouchPanelGetDeviceCaps(7, unknown));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DisplayWidthPixels(), 320);
}

struct ModeCase {
    INT mode;
    BOOL result;
    DWORD error;  // kUnchanged: the export leaves the error code alone
    bool digitiserAsked;
};
constexpr DWORD kUnchanged = 0xE0E0E0E0u;

// Modes 2 and 4 are handled by the core, which switches the sample thread's priority and leaves
// the error code alone. The others go to the digitiser, and its answer sets the error code.
TEST_F(CoreLifecycle, SetModeCases) {
    host::RegSetDword(L"HARDWARE\\DEVICEMAP\\TOUCH", L"Priority256", 120);
    host::RegSetDword(L"HARDWARE\\DEVICEMAP\\TOUCH", L"HighPriority256", 90);
    const ModeCase cases[] = {
        {0, TRUE, ERROR_SUCCESS, true},          {1, TRUE, ERROR_SUCCESS, true},
        {3, FALSE, ERROR_INVALID_PARAMETER, true}, {-1, FALSE, ERROR_INVALID_PARAMETER, true},
        {2, TRUE, kUnchanged, false},            {4, TRUE, kUnchanged, false},
    };
    EnableAndSettle();
    EXPECT_EQ(CeGetThreadPriority(Core.SampleThread), 120);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // The counter is cumulative, so each case compares against its value just before the call.
        const unsigned asked = scripted::CallsMade().setMode;
        SetLastError(kUnchanged);
        EXPECT_EQ(TouchPanelSetMode(c.mode, nullptr), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(scripted::CallsMade().setMode, asked + (c.digitiserAsked ? 1 : 0));
    }
    // The last case in the table was mode 4, so the thread is back at 120 and a reading of 90 can
    // only come from this call.
    EXPECT_TRUE(TouchPanelSetMode(2, nullptr));
    EXPECT_EQ(CeGetThreadPriority(Core.SampleThread), 90);
    EXPECT_TRUE(TouchPanelSetMode(4, nullptr));
    EXPECT_EQ(CeGetThreadPriority(Core.SampleThread), 120);
}

// There is no thread whose priority could be changed, yet both modes must still report success.
TEST_F(CoreLifecycle, PriorityModesWithoutSampleThreadGiveOne) {
    host::FailNthCall(host::Service::CreateThread, 1);
    ASSERT_FALSE(TouchPanelEnable(&RecordSample));
    EXPECT_TRUE(TouchPanelSetMode(2, nullptr));
    EXPECT_TRUE(TouchPanelSetMode(4, nullptr));
    TouchPanelDisable();
}

struct PriorityCase {
    const char* name;
    bool keyExists;
    std::vector<std::pair<std::wstring, uint32_t>> values;
    DWORD normal;
    DWORD high;
};

TEST_F(CoreLifecycle, ThreadPrioritiesFromTheRegistry) {
    const std::wstring key = L"HARDWARE\\DEVICEMAP\\TOUCH";
    // Each value falls back to 109 independently of the other. Numbers are passed on as stored:
    // even 300, beyond the system's range of 0 to 255, comes back as 300.
    const PriorityCase cases[] = {
        {"no key", false, {}, 109, 109},
        {"no values", true, {{L"Other", 1}}, 109, 109},
        {"high only", true, {{L"HighPriority256", 100}}, 109, 100},
        {"normal only", true, {{L"Priority256", 200}}, 200, 109},
        {"both, unchecked range", true, {{L"Priority256", 0}, {L"HighPriority256", 300}}, 0, 300},
    };
    for (const PriorityCase& c : cases) {
        SCOPED_TRACE(c.name);
        host::RegClear();
        if (c.keyExists) {
            for (const auto& value : c.values) host::RegSetDword(key, value.first, value.second);
        }
        // Neither 1 is an expected result, so an output left unwritten fails the comparison.
        DWORD normal = 1;
        DWORD high = 1;
        ReadThreadPriorities(&normal, &high);
        EXPECT_EQ(normal, c.normal);
        EXPECT_EQ(high, c.high);
    }
    // A value stored as a string is not a 4-byte number: the query fails.
    host::RegClear();
    host::RegSetString(key, L"Priority256", L"150");
    DWORD normal = 1;
    DWORD high = 1;
    ReadThreadPriorities(&normal, &high);
    EXPECT_EQ(normal, 109u);
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_) << "the key is closed again";
}

// Before the first enabling and after a disabling there is no DriverLock: the
// exports that take it must neither touch it nor hang.
TEST_F(CoreLifecycle, ExportsWithoutAnEnabledDriverAnswerOrRefuse) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before enabling" : "after disabling");
        CalibrationPointCountCaps count = {-1, -1};
        EXPECT_TRUE(TouchPanelGetDeviceCaps(TouchCapsCalibrationPointCount, &count));
        EXPECT_EQ(count.Count, 5);
        SetLastError(12345);
        EXPECT_TRUE(TouchPanelSetMode(1, nullptr));
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_TRUE(TouchPanelSetMode(2, nullptr));
        INT x = 7, y = 8;
        SetLastError(12345);
        EXPECT_FALSE(TouchPanelReadCalibrationPoint(&x, &y));
        EXPECT_EQ(GetLastError(), 21u) << "ERROR_NOT_READY";
        EXPECT_EQ(x, 7);
        TouchPanelReadCalibrationAbort();
        EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
        if (round == 0) {
            EnableAndSettle();
            TouchPanelDisable();
            enabled_ = false;
        }
    }
}

TEST_F(CoreLifecycle, PowerHandlerPassesTheFlagAndTakesNoLock) {
    EnableAndSettle();
    EnterCriticalSection(DriverLockNow());
    HostThread power([this] {
        driver_.powerHandler(TRUE);
        driver_.powerHandler(FALSE);
    });
    const bool ended = power.Join(1000);
    LeaveCriticalSection(DriverLockNow());
    EXPECT_TRUE(ended) << "the power handler waited for DriverLock";
    EXPECT_EQ(scripted::CallsMade().power, (std::vector<BOOL>{TRUE, FALSE}));
}

}  // namespace
}  // namespace coretest
