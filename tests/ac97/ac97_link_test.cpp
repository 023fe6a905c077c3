// Link sharing: the start by the first user (pins, interrupt mask, unit
// clock, cold reset), the stop by the last, the shared counter, the
// registration, and the failures of each step.
#include "ac97_fixture.h"

namespace {

using sim::Processor;

// The link start and stop as the AC97 controller, interrupt controller and
// clock manager see them (the pins are the SoC tests' business).
Lines LinkTrace(const sim::Trace& trace) {
    sim::Trace kept;
    for (const sim::TraceEntry& e : trace.Entries())
        if (e.block == "AC97" || e.block == "INTC" || e.block == "CLK") kept.Append(e);
    return Collapse(kept.Lines());
}

class Ac97Link : public Ac97Fixture {};

struct StartCase {
    Processor processor;
    Lines clockOn;   // the unit clock's read-modify-write
    Lines clockOff;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << sim::ProcessorName(c.processor); }

class Ac97LinkStart : public Ac97Fixture, public ::testing::WithParamInterface<StartCase> {};

// ICMR starts with every source let through, so the mask shows that only bit
// 14 changes. The codec becomes ready 1 ms after the cold-reset release
// (held 100 us): polls 1 us (4 ticks of the 3.25 MHz timer, 1.23 us) apart
// find it at the 813th, within the budget of 1001; the shut-off,
// acknowledged 2 us after it is asked, at the third read.
TEST_P(Ac97LinkStart, FirstUserStartsAndLastUserStopsTheLink) {
    Install(GetParam().processor);
    Module().Intc().SetIcmr(0xFFFFFFFFu);
    ASSERT_TRUE(OpenAc97Link());
    EXPECT_EQ(1, Users());
    const Lines start = LinkTrace(TakeTrace());
    Lines expected = {"R 40D00004 FFFFFFFF INTC.ICMR", "W 40D00004 FFFFBFFF INTC.ICMR"};
    expected.insert(expected.end(), GetParam().clockOn.begin(), GetParam().clockOn.end());
    expected.insert(expected.end(), {"W 4050000C 00000000 AC97.GCR",   // hold in cold reset
                                     "R 4050000C 00000000 AC97.GCR", "W 4050000C 00000002 AC97.GCR",
                                     "R 4050000C 00000002 AC97.GCR", "W 4050000C 00000006 AC97.GCR",
                                     "R 4050001C 00000000 AC97.GSR x812",
                                     "R 4050001C 00000100 AC97.GSR"});
    EXPECT_EQ(expected, start);
    EXPECT_TRUE(Controller().LinkUp());
    EXPECT_EQ(1u, Controller().ColdResetReleases());

    EXPECT_TRUE(CloseAc97Link());
    EXPECT_EQ(nullptr, g_ac97Resources.userCount);
    expected = {"R 4050000C 00000002 AC97.GCR", "W 4050000C 0000000A AC97.GCR",
                "R 4050001C 00000000 AC97.GSR x2", "R 4050001C 00000008 AC97.GSR",
                "R 40D00004 FFFFBFFF INTC.ICMR", "W 40D00004 FFFFBFFF INTC.ICMR"};
    expected.insert(expected.end(), GetParam().clockOff.begin(), GetParam().clockOff.end());
    EXPECT_EQ(expected, LinkTrace(TakeTrace()));
    EXPECT_FALSE(Module().Ac97ClockOn());
}

INSTANTIATE_TEST_SUITE_P(
    Processors, Ac97LinkStart,
    ::testing::Values(
        StartCase{Processor::Pxa27x,
                  {"R 41300004 00400200 CLK.CKEN", "W 41300004 00400204 CLK.CKEN"},
                  {"R 41300004 00400204 CLK.CKEN", "W 41300004 00400200 CLK.CKEN"}},
        StartCase{Processor::Pxa320,
                  {"R 4134000C 00400200 CLK.CKENA", "W 4134000C 01400200 CLK.CKENA"},
                  {"R 4134000C 01400200 CLK.CKENA", "W 4134000C 00400200 CLK.CKENA"}},
        StartCase{Processor::Pxa300,
                  {"R 4134000C 00400200 CLK.CKENA", "W 4134000C 01400200 CLK.CKENA"},
                  {"R 4134000C 01400200 CLK.CKENA", "W 4134000C 00400200 CLK.CKENA"}},
        StartCase{Processor::Pxa310,
                  {"R 4134000C 00400200 CLK.CKENA", "W 4134000C 01400200 CLK.CKENA"},
                  {"R 4134000C 01400200 CLK.CKENA", "W 4134000C 00400200 CLK.CKENA"}}));

TEST_F(Ac97Link, OpeningTwiceCountsOnceAndClosingTwiceDeregistersOnce) {
    Install();
    ASSERT_TRUE(OpenAc97Link());
    const size_t mappings = host::OpenMappingCount();
    const size_t handles = host::OpenHandleCount();
    TakeTrace();
    ASSERT_TRUE(OpenAc97Link());
    EXPECT_EQ(1, Users());
    EXPECT_EQ(mappings, host::OpenMappingCount()) << "nothing mapped twice";
    EXPECT_EQ(handles, host::OpenHandleCount());
    EXPECT_TRUE(TakeTrace().OfBlock("AC97").Empty());
    EXPECT_TRUE(CloseAc97Link());
    EXPECT_TRUE(CloseAc97Link());
    EXPECT_EQ(1u, CountOf(TakeTrace().OfBlock("AC97").Lines(), "W 4050000C 0000000A AC97.GCR"));
}

// Another driver already counts in "AC97_DEVS": this one joins without a
// cold reset and leaves without shutting the link off; the counter it found
// is kept, not reset.
TEST_F(Ac97Link, SecondUserNeitherResetsNorStopsTheLink) {
    Install();
    HANDLE other = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, L"AC97_DEVS");
    LONG* count = static_cast<LONG*>(MapViewOfFile(other, FILE_MAP_ALL_ACCESS, 0, 0, 4));
    ASSERT_NE(nullptr, count);
    *count = 1;
    ASSERT_TRUE(OpenAc97Link());
    EXPECT_EQ(2, *count);
    sim::Trace trace = TakeTrace();
    EXPECT_TRUE(trace.OfBlock("AC97").Empty());
    EXPECT_TRUE(trace.OfBlock("CLK").Empty());
    EXPECT_TRUE(CloseAc97Link());
    EXPECT_EQ(1, *count);
    trace = TakeTrace();
    EXPECT_TRUE(trace.OfBlock("AC97").Empty());
    EXPECT_TRUE(trace.OfBlock("CLK").Empty());
    UnmapViewOfFile(count);
    CloseHandle(other);
}

// Power-off / power-on of the only user: the link stops, and starts again
// with a new cold reset, which also resets the codec's registers.
TEST_F(Ac97Link, PowerCycleOfTheOnlyUserRestartsTheLink) {
    Install();
    OpenLink();
    ASSERT_TRUE(CodecWrite(0x02, 0x0000));
    ASSERT_TRUE(Ac97LinkRemoveUser());
    EXPECT_EQ(0, Users());
    EXPECT_FALSE(Controller().LinkUp());
    EXPECT_FALSE(Module().Ac97ClockOn());
    ASSERT_TRUE(Ac97LinkAddUser());
    EXPECT_EQ(1, Users());
    EXPECT_TRUE(Controller().LinkUp());
    EXPECT_EQ(2u, Controller().ColdResetReleases());
    WORD value = 0;
    ASSERT_TRUE(CodecRead(0x02, &value));
    EXPECT_EQ(0x8000, value) << "reset value after the cold reset";
    const Lines trace = TakeTrace().OfBlock("AC97").Lines();
    EXPECT_EQ(1u, CountOf(trace, "W 4050000C 0000000A AC97.GCR"));
    EXPECT_EQ(1u, CountOf(trace, "W 4050000C 00000000 AC97.GCR"));
}

// Codec ready never seen: 1001 polls, the open fails, but the process stays
// registered with the clock on until the close undoes it as the last user.
TEST_F(Ac97Link, CodecNeverReadyLeavesTheProcessRegistered) {
    Install();
    sim::Ac97Faults faults;
    faults.codecNeverReady = true;
    Controller().SetFaults(faults);
    EXPECT_FALSE(OpenAc97Link());
    EXPECT_EQ(1001u, CountOf(TakeAc97Trace(), "R 4050001C 00000000 AC97.GSR"));
    EXPECT_EQ(1, Users());
    EXPECT_TRUE(g_ac97Resources.linkRegistered);
    EXPECT_TRUE(Module().Ac97ClockOn());
    EXPECT_TRUE(Module().Ac97LinkWired());
    EXPECT_TRUE(CloseAc97Link());
    EXPECT_FALSE(g_ac97Resources.linkRegistered);
    EXPECT_FALSE(Module().Ac97ClockOn());
    EXPECT_EQ(1u, CountOf(TakeAc97Trace(), "W 4050000C 0000000A AC97.GCR"));
}

// The codec-ready budget (1001 polls, 1 us apart) and the shut-off's (500
// reads, 499 waits) last about their length, as on the part (see
// Ac97CodecAccess.EachPollBudgetLastsWithinAQuarterOfItsLength).
TEST_F(Ac97Link, ReadyAndShutOffBudgetsLastWithinAQuarterOfTheirLength) {
    Install();
    sim::Ac97Faults faults;
    faults.codecNeverReady = true;
    Controller().SetFaults(faults);
    EXPECT_FALSE(OpenAc97Link());
    const auto afterRelease = [](const sim::Trace& trace) {
        uint64_t released = 0;
        for (const sim::TraceEntry& e : trace.Entries())
            if (e.reg == "GCR" && e.access == sim::Access::Write && (e.value & 2) && released == 0)
                released = e.timeMicroseconds;
        return trace[trace.Size() - 1].timeMicroseconds - released;
    };
    const uint64_t ready = afterRelease(TakeTrace().OfBlock("AC97"));
    EXPECT_GE(ready, 1001u * 3 / 4);
    EXPECT_LE(ready, 1001u * 5 / 4);
    faults.codecNeverReady = false;
    faults.linkOffNeverAcknowledged = true;
    Controller().SetFaults(faults);
    const uint64_t before = host::NowMicroseconds();
    EXPECT_FALSE(CloseAc97Link());
    const uint64_t shutOff = host::NowMicroseconds() - before;
    EXPECT_GE(shutOff, 499u * 3 / 4);
    EXPECT_LE(shutOff, 499u * 5 / 4);
}

// Shut-off never acknowledged: 500 reads, then the mask and clock anyway.
TEST_F(Ac97Link, LinkOffNotAcknowledgedStillStopsTheClock) {
    Install();
    OpenLink();
    sim::Ac97Faults faults;
    faults.linkOffNeverAcknowledged = true;
    Controller().SetFaults(faults);
    EXPECT_FALSE(CloseAc97Link());
    const Lines trace = LinkTrace(TakeTrace());
    ASSERT_EQ(7u, trace.size());
    EXPECT_EQ("R 4050001C 00000000 AC97.GSR x500", trace[2]);
    EXPECT_EQ("W 40D00004 00000000 INTC.ICMR", trace[4]);
    EXPECT_FALSE(Module().Ac97ClockOn());
    EXPECT_FALSE(g_ac97Resources.linkRegistered);
    EXPECT_EQ(nullptr, g_ac97Resources.codecMutex);
}

// A resource that cannot be obtained: everything obtained so far is given
// back, the process is not registered and the controller is not touched.
TEST_F(Ac97Link, MissingResourceReleasesEverythingObtained) {
    struct Case {
        const char* name;
        host::Service service;
        unsigned nth;
    };
    const Case cases[] = {
        {"interrupt controller mapping", host::Service::MmMapIoSpace, 1},
        {"AC97 controller mapping", host::Service::MmMapIoSpace, 2},
        {"OS timer mapping", host::Service::MmMapIoSpace, 3},
        {"link mutex", host::Service::CreateMutexW, 1},
        {"counter mapping", host::Service::CreateFileMappingW, 1},
        {"counter view", host::Service::MapViewOfFile, 1},
    };
    Install();
    const size_t handles = host::OpenHandleCount();
    const size_t mappings = host::OpenMappingCount();
    for (const Case& c : cases) {
        host::ClearFaults();
        host::FailNthCall(c.service, c.nth);
        EXPECT_FALSE(OpenAc97Link()) << c.name;
        EXPECT_FALSE(g_ac97Resources.linkRegistered) << c.name;
        EXPECT_EQ(handles, host::OpenHandleCount()) << c.name;
        EXPECT_EQ(mappings, host::OpenMappingCount()) << c.name;
        EXPECT_TRUE(TakeTrace().OfBlock("AC97").Empty()) << c.name;
    }
    host::ClearFaults();
    EXPECT_TRUE(OpenAc97Link()) << "nothing left behind stands in the way";
    EXPECT_EQ(1, Users());
}

// A processor without an AC97 pin assignment: no link to bring up, so the
// open fails without touching pins, clock or controller.
TEST_F(Ac97Link, UnknownProcessorIsNotStarted) {
    Install(Processor::Pxa27x, sim::CodecClass::Wm9712, 0x69054000u | (5u << 4));
    EXPECT_FALSE(OpenAc97Link());
    const sim::Trace trace = TakeTrace();
    EXPECT_TRUE(trace.OfBlock("AC97").Empty());
    EXPECT_TRUE(trace.OfBlock("GPIO").Empty());
    EXPECT_TRUE(trace.OfBlock("CLK").Empty());
    EXPECT_TRUE(g_ac97Resources.linkRegistered);
}

TEST_F(Ac97Link, AddUserWithoutTheResourcesFails) {
    Install();
    EXPECT_FALSE(Ac97LinkAddUser());
    EXPECT_FALSE(g_ac97Resources.linkRegistered);
    EXPECT_TRUE(Ac97LinkRemoveUser());
    EXPECT_TRUE(TakeTrace().Empty());
}

}  // namespace
