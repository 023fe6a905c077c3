// Run control: a driving thread waits until the threads its stimulus woke are
// blocked again, and a busy-wait horizon stops a runaway busy-wait at one
// exact virtual time.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "sync_test.h"

namespace {

using namespace sync_test;

class PlatformSyncRunControl : public SyncTest {
protected:
    void TearDown() override {
        host::SetBusyWaitHorizon(host::kNoBusyWaitHorizon);
        host::SetClockAlarm(host::kNoClockAlarm);
        host::SetClockAlarmHandler(nullptr);
        SyncTest::TearDown();
    }
};

constexpr uint64_t kGenerousMs = 60000;

// Busy-waits on the timer until the clock reads `untilNs`, each read as a
// register read makes it: the accessor reaches the bus, the bus reads the timer.
void SpinUntil(uint64_t untilNs) {
    for (;;) {
        host::CurrentBus();
        if (host::OnTimerRegisterRead(1000) >= untilNs) return;
    }
}

TEST_F(PlatformSyncRunControl, ReturnsOnceTheWokenThreadWaitsAgain) {
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<int> seen;  // written by the worker, read here only once it waits
    Thread worker([&] {
        for (int round = 0; round < 3; ++round) {
            WaitForSingleObject(go, INFINITE);
            SpinUntil(host::OnTimerRegisterRead(0) + 200000);  // some work first
            seen.push_back(round);
        }
        return 0u;
    });
    ASSERT_TRUE(host::WaitUntilOthersBlocked(kGenerousMs));
    for (int round = 0; round < 3; ++round) {
        SetEvent(go);
        ASSERT_TRUE(host::WaitUntilOthersBlocked(kGenerousMs));
        EXPECT_EQ(static_cast<size_t>(round + 1), seen.size());
    }
    worker.Join();
    CloseHandle(go);
}

TEST_F(PlatformSyncRunControl, WaitingHoldsTheClock) {
    Thread sleeper([] {
        Sleep(50);
        return 0u;
    });
    const uint64_t start = host::NowMicroseconds();
    ASSERT_TRUE(host::WaitUntilOthersBlocked(kGenerousMs));
    EXPECT_EQ(start, host::NowMicroseconds()) << "the sleeper's deadline must wait for this thread";
    sleeper.Join();
    EXPECT_EQ(start + 50000, host::NowMicroseconds());
}

TEST_F(PlatformSyncRunControl, GivesUpOnAThreadThatNeverWaits) {
    std::atomic<bool> stop{false};
    Thread spinner([&] {
        while (!stop.load()) Sleep(0);  // host calls, but never a wait
        return 0u;
    });
    EXPECT_FALSE(host::WaitUntilOthersBlocked(20));
    stop = true;
    spinner.Join();
}

TEST_F(PlatformSyncRunControl, HorizonStopsOtherThreadsBusyWaitExactlyThere) {
    host::SetVirtualTime(host::NowMicroseconds() + 1);  // a whole microsecond, for exact times
    const uint64_t startUs = host::NowMicroseconds();
    const uint64_t horizonUs = startUs + 5000;
    host::SetBusyWaitHorizon(horizonUs);
    Thread spinner([&] {
        SpinUntil((startUs + 10000) * 1000u);
        return 0u;
    });
    ASSERT_TRUE(host::WaitUntilOthersBlocked(kGenerousMs));
    EXPECT_EQ(1u, host::ThreadsHeldAtHorizon());
    EXPECT_EQ(horizonUs, host::NowMicroseconds()) << "held at its last read before the horizon";
    // Deadlines still expire beyond it, and the thread that set it is not held.
    Sleep(100);
    EXPECT_EQ(horizonUs + 100000, host::NowMicroseconds());
    SpinUntil((horizonUs + 101000) * 1000u);
    EXPECT_EQ(1u, host::ThreadsHeldAtHorizon());
    host::SetBusyWaitHorizon(host::kNoBusyWaitHorizon);
    spinner.Join();
    EXPECT_EQ(0u, host::ThreadsHeldAtHorizon());
}

// A thread that sleeps on for ever (a call that never returns) is found when
// the clock would pass the alarm: once, there, and then the clock goes on.
TEST_F(PlatformSyncRunControl, ClockAlarmReportsOnceWhenEveryWaitLiesPastIt) {
    if (host::GetClockMode() != host::ClockMode::Virtual) GTEST_SKIP() << "virtual clock only";
    std::vector<uint64_t> alarms;  // the clock at each report, in µs
    std::string report;
    host::SetClockAlarmHandler([&](const std::string& threads) {
        alarms.push_back(host::NowMicroseconds());
        report = threads;
    });
    const uint64_t start = host::NowMicroseconds();
    host::SetClockAlarm(start + 1000000);  // a second on
    for (int i = 0; i < 30; ++i) Sleep(100);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0], start + 1000000) << "the last sleep that ended by the alarm";
    EXPECT_NE(report.find("Sleep"), std::string::npos) << report;
    EXPECT_EQ(host::NowMicroseconds(), start + 3000000) << "then the clock went on";
}

TEST_F(PlatformSyncRunControl, HeldThreadCanBeTerminated) {
    host::SetBusyWaitHorizon(host::NowMicroseconds() + 1000);
    Thread spinner([] {
        SpinUntil(UINT64_MAX);
        return 0u;
    });
    ASSERT_TRUE(host::WaitUntilOthersBlocked(kGenerousMs));
    ASSERT_EQ(1u, host::ThreadsHeldAtHorizon());
    EXPECT_TRUE(TerminateThread(spinner.handle(), 7));
    EXPECT_EQ(7u, spinner.Join());
    EXPECT_EQ(0u, host::ThreadsHeldAtHorizon());
}

}  // namespace

namespace {

// Serial scheduling: two threads woken at one instant run one after the
// other in the order of their grants, each until it blocks, however the host
// would have run them; without it they may interleave.
TEST_F(PlatformSyncRunControl, SerialSchedulingRunsOneThreadUntilItBlocks) {
    host::SetSerialScheduling(true);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::string> log;
    std::mutex lock;
    const auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        log.push_back(what);
    };
    const auto body = [&](const std::string& name) {
        return [&, name] {
            WaitForSingleObject(go, INFINITE);
            note(name + " woke");
            SpinUntil(host::OnTimerRegisterRead(0) + 50000);  // work, and no host wait
            note(name + " worked");
            Sleep(10);
            note(name + " slept");
            return 0u;
        };
    };
    Thread first(body("first"));
    ASSERT_TRUE(host::WaitUntilOthersBlocked(kGenerousMs));
    Thread second(body("second"));
    ASSERT_TRUE(host::WaitUntilOthersBlocked(kGenerousMs));
    SetEvent(go);
    first.Join();
    second.Join();
    EXPECT_EQ(log, (std::vector<std::string>{"first woke", "first worked", "second woke",
                                             "second worked", "first slept", "second slept"}));
    host::SetSerialScheduling(false);
    CloseHandle(go);
}

}  // namespace
