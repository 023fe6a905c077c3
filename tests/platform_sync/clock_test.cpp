// The virtual clock: timed waits cost no wall time and end at their exact
// virtual times, busy-waits on the OS timer make progress, deadlocks are
// reported, GetTickCount wraps. One smoke test of the real clock.
#include <atomic>
#include <chrono>
#include <thread>

#include "sync_test.h"

namespace {

using namespace sync_test;

class PlatformSyncClock : public SyncTest {};

uint64_t WallMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

TEST_F(PlatformSyncClock, TimedWaitEndsAtItsVirtualTimeAtOnce) {
    ASSERT_EQ(host::ClockMode::Virtual, host::GetClockMode());
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto wall = std::chrono::steady_clock::now();
    uint64_t start = host::NowMicroseconds();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 3000));
    EXPECT_EQ(start + 3000000, host::NowMicroseconds());
    EXPECT_LT(WallMs(wall), 1000u);
    CloseHandle(event);
}

TEST_F(PlatformSyncClock, StaggeredTimeoutsWakeInOrder) {
    uint64_t start = host::NowMicroseconds();
    std::vector<std::pair<int, uint64_t>> wakes;
    HANDLE lock = CreateMutexW(nullptr, FALSE, nullptr);
    auto sleeper = [&](int id, DWORD ms) {
        return [&, id, ms] {
            Sleep(ms);
            WaitForSingleObject(lock, INFINITE);
            wakes.push_back({id, host::NowMicroseconds() - start});
            ReleaseMutex(lock);
            return 0u;
        };
    };
    Thread late(sleeper(2, 250)), early(sleeper(1, 100));
    late.Join();
    early.Join();
    EXPECT_EQ((std::vector<std::pair<int, uint64_t>>{{1, 100000}, {2, 250000}}), wakes);
    CloseHandle(lock);
}

TEST_F(PlatformSyncClock, BusyWaitOnTheTimerAdvances) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    uint64_t start = host::OnTimerRegisterRead(0);
    Thread spinner([&] {
        while (host::OnTimerRegisterRead(1000) < start + 5000000) {
        }
        return 0u;
    });
    // The spinner's reads carry the clock past this 1 ms deadline; the wait
    // times out once the spinner is done, never in the middle of its spin.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 1));
    uint64_t woke = host::NowMicroseconds() * 1000;
    EXPECT_GE(woke, start + 5000000);
    spinner.Join();
    EXPECT_GE(host::NowMicroseconds() * 1000, start + 5000000);
    CloseHandle(event);
}

TEST_F(PlatformSyncClock, GetTickCountWraps) {
    host::SetVirtualTime((0x100000000ull - 10) * 1000);
    EXPECT_EQ(0xFFFFFFF6u, GetTickCount());
    Sleep(25);
    EXPECT_EQ(15u, GetTickCount());
}

TEST_F(PlatformSyncClock, DeadlockIsReportedWithEveryThread) {
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, L"PlatformSyncClock.a");
    HANDLE b = CreateEventW(nullptr, FALSE, FALSE, L"PlatformSyncClock.b");
    std::string report;
    int reports = 0;
    host::SetDeadlockHandler([&](const std::string& text) {
        ++reports;
        report = text;
        SetEvent(a);  // let everyone go so the test ends
        SetEvent(b);
    });
    host::SetThreadName("main");
    Thread first([&] {
        host::SetThreadName("first");
        return WaitForSingleObject(a, INFINITE);
    });
    Thread second([&] {
        host::SetThreadName("second");
        return WaitForSingleObject(b, INFINITE);
    });
    HANDLE both[] = {first.handle(), second.handle()};
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(1, both, FALSE, INFINITE));
    first.Join();
    second.Join();
    host::SetDeadlockHandler(nullptr);
    EXPECT_EQ(1, reports) << "the thread running the handler is not blocked";
    EXPECT_NE(std::string::npos, report.find("\"first\"")) << report;
    EXPECT_NE(std::string::npos, report.find("event \"PlatformSyncClock.a\", INFINITE")) << report;
    EXPECT_NE(std::string::npos, report.find("\"second\"")) << report;
    EXPECT_NE(std::string::npos, report.find("event \"PlatformSyncClock.b\", INFINITE")) << report;
    EXPECT_NE(std::string::npos, report.find("\"main\"")) << report;
    EXPECT_NE(std::string::npos, report.find("thread handle")) << report;
    host::SetThreadName("");  // later reports of this thread show it unnamed again
    CloseHandle(a);
    CloseHandle(b);
}

// The child is forked without exec, so the test also runs under user-mode
// emulation (which cannot re-execute the test program). A fork keeps only the
// forking thread of the simulation (see ForkedChildKeepsOnlyTheForkingThread),
// so in the child the sleeping thread is the only one and its wait is a deadlock.
TEST(PlatformSyncClockDeathTest, DefaultDeadlockHandlerAborts) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(Sleep(INFINITE), "deadlock, every thread waits forever:\nthread id [0-9]+ waits on Sleep, INFINITE");
}

// A helper thread blocked outside the layer does not hold the clock back once excluded.
TEST_F(PlatformSyncClock, ExcludedThreadDoesNotHoldTheClock) {
    std::atomic<bool> registered{false}, done{false};
    std::thread helper([&] {
        GetTickCount();  // now a thread of the simulation
        host::ExcludeThreadFromClock();
        registered = true;
        while (!done.load()) std::this_thread::yield();
    });
    while (!registered.load()) std::this_thread::yield();
    uint64_t start = host::NowMicroseconds();
    Sleep(40);
    EXPECT_EQ(start + 40000, host::NowMicroseconds());
    done = true;
    helper.join();
}

TEST_F(PlatformSyncClock, RealClockSmoke) {
    host::SetClockMode(host::ClockMode::Real);
    EXPECT_EQ(host::ClockMode::Real, host::GetClockMode());
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    uint64_t start = host::NowMicroseconds();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 30));
    EXPECT_GE(host::NowMicroseconds() - start, 30000u);
    CloseHandle(event);
    host::SetClockMode(host::ClockMode::Virtual);
}

}  // namespace

namespace {

struct Busy {
    std::atomic<bool> spin{true};
};

DWORD SpinUntilTold(LPVOID parameter) {
    auto* busy = static_cast<Busy*>(parameter);
    while (busy->spin.load()) {
    }
    return 0;
}

// A child forked without exec keeps only the forking thread: threads that ran
// in the parent do not hold the child's virtual clock back.
TEST(PlatformSyncClockDeathTest, ForkedChildKeepsOnlyTheForkingThread) {
    GTEST_FLAG_SET(death_test_style, "fast");
    static Busy busy;
    HANDLE spinner = CreateThread(nullptr, 0, SpinUntilTold, &busy, 0, nullptr);
    EXPECT_EXIT(
        {
            Sleep(100);
            _exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    busy.spin = false;
    WaitForSingleObject(spinner, INFINITE);
    CloseHandle(spinner);
}

}  // namespace
