// Guarded codec register access: register traces of reads and writes, the
// link mutex, and every way an access fails.
#include "ac97_fixture.h"

#include "ac97/ac97_regs.h"

namespace {

class Ac97CodecAccess : public Ac97Fixture {
protected:
    void SetUp() override {
        Ac97Fixture::SetUp();
        Install();
        OpenLink();
    }
};

const Lines kClaim = {"R 40500020 00000000 AC97.CAR"};
const Lines kGiveBack = {"R 40500020 00000001 AC97.CAR", "W 40500020 00000000 AC97.CAR"};

// True when another thread can take "ACLINK_CONTROL" at once.
bool MutexFreeForAnotherThread() {
    bool taken = false;
    SimThread other([&] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"ACLINK_CONTROL");
        taken = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
        if (taken) ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    other.Join();
    return taken;
}

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(Ac97CodecAccess, WriteClaimsClearsStoresWaitsAndGivesBack) {
    EXPECT_TRUE(CodecWrite(0x02, 0x1234));
    EXPECT_EQ(Join({kClaim,
                    {"W 4050001C 00080000 AC97.GSR", "W 40500204 00001234 AC97.CODEC02",
                     "R 4050001C 00080100 AC97.GSR",    // status wait: command done
                     "R 4050001C 00080100 AC97.GSR"},   // the outcome
                    kGiveBack}),
              TakeAc97Trace());
    EXPECT_EQ(0x1234, Codec().Register(0x02));
}

TEST_F(Ac97CodecAccess, ReadTakesTheSecondReadOfTheWord) {
    WORD value = 0;
    EXPECT_TRUE(CodecRead(0x7C, &value));
    EXPECT_EQ(0x574D, value);
    EXPECT_EQ(Join({kClaim,
                    {"W 4050001C 00048000 AC97.GSR",
                     "R 405002F8 00000000 AC97.CODEC7C",  // dummy: the previous read's data
                     "R 4050001C 00040100 AC97.GSR",      // status wait
                     "R 4050001C 00040100 AC97.GSR",      // completed without error
                     "W 4050001C 00048000 AC97.GSR",
                     "R 405002F8 0000574D AC97.CODEC7C",  // the value
                     "R 4050001C 00040100 AC97.GSR", "R 4050001C 00040100 AC97.GSR"},
                    kGiveBack}),
              TakeAc97Trace());
}

TEST_F(Ac97CodecAccess, RegisterNumberHalvedGivesTheWordInTheWindow) {
    struct Case {
        DWORD reg;
        uint32_t address;
    };
    for (const Case& c : {Case{0x00, 0x40500200u}, Case{0x02, 0x40500204u}, Case{0x7C, 0x405002F8u},
                          Case{0x7D, 0x405002F8u}, Case{0x7E, 0x405002FCu}}) {
        WORD value = 0;
        EXPECT_TRUE(CodecRead(c.reg, &value));
        const sim::Trace windows = TakeTrace().InRange(0x40500200u, 0x405003FFu);
        ASSERT_EQ(2u, windows.Size()) << std::hex << c.reg;
        EXPECT_EQ(c.address, windows[0].address) << std::hex << c.reg;
        EXPECT_EQ(c.address, windows[1].address) << std::hex << c.reg;
    }
}

// Each status wait makes at most 5000 GSR reads with a 1 us wait before each
// and one more; the outcome read follows.
TEST_F(Ac97CodecAccess, SlowCodecIsWaitedForWithinThePollBudget) {
    Controller().SetAccessNanoseconds(200000);
    const uint64_t before = host::NowMicroseconds();
    EXPECT_TRUE(CodecWrite(0x04, 0x0808));
    EXPECT_GE(host::NowMicroseconds() - before, 200u);
    EXPECT_EQ(0x0808, Codec().Register(0x04));
    WORD value = 0;
    EXPECT_TRUE(CodecRead(0x04, &value));
    EXPECT_EQ(0x0808, value);
}

// A poll budget of n polls 1 us apart lasts about n us on the part: each 1 us
// wait is 4 ticks of the 3.25 MHz timer (more than the driver's 3), 1.23 us;
// the reads between take next to nothing. A budget polled without its waits,
// or with waits of 0 us (the next tick, 0.31 us), runs out far too soon.
TEST_F(Ac97CodecAccess, EachPollBudgetLastsWithinAQuarterOfItsLength) {
    sim::Ac97Faults claimStuck, commandDone, statusDone;
    claimStuck.claimStuck = true;
    commandDone.commandDoneNever = true;
    statusDone.statusDoneNever = true;
    const struct {
        const char* name;
        sim::Ac97Faults faults;
        bool write;
        uint64_t nominalUs;  // the budget's waits of 1 us
    } cases[] = {
        {"claim: 301 reads, 300 waits", claimStuck, false, 300},
        {"command done: 5000 reads, 5001 waits", commandDone, true, 5001},
        {"status done: 5000 reads, 5001 waits", statusDone, false, 5001},
    };
    for (const auto& c : cases) {
        Controller().SetFaults(c.faults);
        WORD value = 0;
        const uint64_t before = host::NowMicroseconds();
        EXPECT_FALSE(c.write ? CodecWrite(0x06, 0x1111) : CodecRead(0x06, &value)) << c.name;
        const uint64_t lasted = host::NowMicroseconds() - before;
        EXPECT_GE(lasted, c.nominalUs * 3 / 4) << c.name;
        EXPECT_LE(lasted, c.nominalUs * 5 / 4) << c.name;
        Controller().SetFaults(sim::Ac97Faults());
        TakeTrace();
    }
}

struct FailureCase {
    const char* name;
    sim::Ac97Faults faults;
    bool write;
    size_t gsrReads;   // GSR reads in the trace
    WORD value;        // what the caller's value holds afterwards
};

// Before each case a successful read of 0x7C leaves 0x574D as the
// controller's last read data, which a failed read's dummy read returns.
TEST_F(Ac97CodecAccess, FailuresReturnZeroAndGiveTheClaimBack) {
    sim::Ac97Faults claimStuck, commandDone, statusDone, readError;
    claimStuck.claimStuck = true;
    commandDone.commandDoneNever = true;
    statusDone.statusDoneNever = true;
    readError.readError = true;
    const FailureCase cases[] = {
        {"claim held elsewhere, read", claimStuck, false, 0, 0xBEEF},
        {"claim held elsewhere, write", claimStuck, true, 0, 0xBEEF},
        {"command done never set", commandDone, true, 5000 + 1, 0xBEEF},
        {"status done never set", statusDone, false, 5000 + 1, 0x574D},
        {"read completed with error", readError, false, 1 + 1, 0x574D},
    };
    for (const FailureCase& c : cases) {
        WORD value = 0;
        ASSERT_TRUE(CodecRead(0x7C, &value));
        Controller().SetFaults(c.faults);
        TakeTrace();
        value = 0xBEEF;
        EXPECT_FALSE(c.write ? CodecWrite(0x06, 0x1111) : CodecRead(0x06, &value)) << c.name;
        EXPECT_EQ(c.value, value) << c.name;
        const Lines trace = TakeAc97Trace();
        size_t gsrReads = 0, carReads = 0;
        for (const std::string& line : trace) {
            gsrReads += line.rfind("R 4050001C", 0) == 0;
            carReads += line.rfind("R 40500020", 0) == 0;
        }
        EXPECT_EQ(c.gsrReads, gsrReads) << c.name;
        // 301 claim attempts when the claim is held, else 1; and the give-back.
        EXPECT_EQ(c.faults.claimStuck ? 302u : 2u, carReads) << c.name;
        EXPECT_EQ("W 40500020 00000000 AC97.CAR", trace.back()) << c.name;
        if (c.faults.claimStuck) {
            EXPECT_EQ(303u, trace.size()) << c.name << ": nothing else touched";
        }
        Controller().SetFaults(sim::Ac97Faults());
    }
}

TEST_F(Ac97CodecAccess, BadArgumentsTouchNothing) {
    WORD value = 0xBEEF;
    EXPECT_FALSE(CodecRead(0x80, &value));
    EXPECT_FALSE(CodecRead(0xFFFFFFFFu, &value));
    EXPECT_FALSE(CodecWrite(0x100, 1));
    EXPECT_FALSE(CodecRead(0x02, nullptr));
    EXPECT_EQ(0xBEEF, value);
    const Lines trace = TakeAc97Trace();
    // Each refused access under the mutex still gives the claim back.
    for (const std::string& line : trace) EXPECT_NE(std::string::npos, line.find("AC97.CAR")) << line;
    EXPECT_TRUE(CodecWrite(0x02, 0x0101)) << "the mutex was released";
}

TEST_F(Ac97CodecAccess, RepeatedReadWithinOneClaimAndTheSecondaryWindow) {
    WORD values[3] = {0, 0, 0};
    EXPECT_EQ(Ac97Ok, CodecReadRawRepeat(0x7E, values, 3, g_ac97Resources.ac97Registers,
                                         g_ac97Resources.timerRegisters, CODEC_STATUS_POLLS, FALSE));
    EXPECT_EQ(0x4C12, values[0]);
    EXPECT_EQ(0x4C12, values[2]);
    const Lines trace = TakeAc97Trace();
    EXPECT_EQ(1u, CountOf(trace, "R 40500020 00000000 AC97.CAR")) << "one claim";
    EXPECT_EQ(4u, CountOf(trace, "W 4050001C 00048000 AC97.GSR"));
    WRITE_REGISTER_ULONG(g_ac97Resources.ac97Registers + AC97_CAR / 4, 0);

    // No secondary codec on this module: the read completes with an error.
    WORD value = 0;
    EXPECT_EQ(Ac97AccessFailed, CodecReadRaw(0x7C, &value, g_ac97Resources.ac97Registers,
                                             g_ac97Resources.timerRegisters, CODEC_STATUS_POLLS, TRUE));
    EXPECT_EQ(1u, CountOf(TakeAc97Trace(), "R 405003F8 00004C12 AC97.SCODEC7C"));
    WRITE_REGISTER_ULONG(g_ac97Resources.ac97Registers + AC97_CAR / 4, 0);
}

// The mutex is held by another thread; the access gives up after 3000 ms on
// the virtual clock without touching the controller.
TEST_F(Ac97CodecAccess, MutexNotObtainedWithin3000Ms) {
    HANDLE release = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE held = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SimThread holder([&] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"ACLINK_CONTROL");
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(held);
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, INFINITE));
    const DWORD start = GetTickCount();
    WORD value = 0xBEEF;
    EXPECT_FALSE(CodecRead(0x7C, &value));
    EXPECT_FALSE(CodecWrite(0x02, 0));
    EXPECT_GE(GetTickCount() - start, 6000u);
    EXPECT_LT(GetTickCount() - start, 6100u);
    EXPECT_EQ(0xBEEF, value);
    EXPECT_TRUE(TakeAc97Trace().empty());
    SetEvent(release);
    holder.Join();
    EXPECT_TRUE(CodecRead(0x7C, &value));
    EXPECT_EQ(0x574D, value);
    CloseHandle(release);
    CloseHandle(held);
}

// An owner that ended holding the mutex, with the claim bit still set: the
// next access takes the mutex over, gives the claim back and succeeds, and
// releases the mutex for everyone else.
TEST_F(Ac97CodecAccess, AbandonedMutexIsTakenOver) {
    {
        SimThread dying([] {
            HANDLE mutex = CreateMutexW(nullptr, FALSE, L"ACLINK_CONTROL");
            WaitForSingleObject(mutex, INFINITE);
            host::CurrentBus().Read32(0x40500020u);  // claims the controller
            CloseHandle(mutex);
        });
    }
    TakeTrace();
    WORD value = 0;
    EXPECT_TRUE(CodecRead(0x7E, &value));
    EXPECT_EQ(0x4C12, value);
    const Lines trace = TakeAc97Trace();
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ((Lines{"R 40500020 00000001 AC97.CAR", "W 40500020 00000000 AC97.CAR",
                     "R 40500020 00000000 AC97.CAR"}),
              Lines(trace.begin(), trace.begin() + 3));
    EXPECT_TRUE(MutexFreeForAnotherThread());
}

// The claim bit is given back after a failed access, so the mutex is free
// for another thread straight away.
TEST_F(Ac97CodecAccess, FailedAccessReleasesTheMutex) {
    sim::Ac97Faults faults;
    faults.statusDoneNever = true;
    Controller().SetFaults(faults);
    WORD value = 0;
    EXPECT_FALSE(CodecRead(0x02, &value));
    EXPECT_TRUE(MutexFreeForAnotherThread());
    EXPECT_FALSE(Controller().ClaimHeld());
}

class Ac97AccessWithoutLink : public Ac97Fixture {};

TEST_F(Ac97AccessWithoutLink, BeforeOpenAndAfterCloseReturnZeroAndLeaveTheValue) {
    Install();
    WORD value = 0xBEEF;
    EXPECT_FALSE(CodecRead(0x7C, &value));
    EXPECT_FALSE(CodecWrite(0x02, 1));
    EXPECT_EQ(0xBEEF, value);
    ASSERT_TRUE(OpenAc97Link());
    ASSERT_TRUE(CloseAc97Link());
    TakeTrace();
    EXPECT_FALSE(CodecRead(0x7C, &value));
    EXPECT_FALSE(CodecWrite(0x02, 1));
    EXPECT_EQ(0xBEEF, value);
    EXPECT_TRUE(TakeTrace().Empty());
}

}  // namespace
