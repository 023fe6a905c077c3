// MicroDelay on the simulated OS timer, CpuProductCode and physical mappings.
#include <algorithm>
#include <cstdint>
#include <thread>

#include "soc_fixture.h"

namespace {

constexpr uint32_t kOstBase = 0x40A00000u;
constexpr uint32_t kOscr0 = 0x40A00010u;

class SocTimer : public SocFixture {
protected:
    void SetUp() override {
        Install(sim::Processor::Pxa27x);
        timer_ = MapPhysicalRegion(kOstBase);
        ASSERT_NE(timer_, nullptr);
    }
    void TearDown() override {
        UnmapPhysicalRegion(timer_);
        SocFixture::TearDown();
    }

    struct Wait {
        size_t reads;
        uint32_t ticks;  // last read minus first, modulo 2^32
    };
    // Runs one MicroDelay with the counter starting at `start`, at a fixed
    // phase of the clock (a whole microsecond).
    Wait DelayFrom(uint32_t start, DWORD microseconds, uint64_t atMicroseconds) {
        host::SetVirtualTime(atMicroseconds);
        Module().Timer().SetCounter(start);
        Module().GetBus().ClearTrace();
        MicroDelay(timer_, microseconds);
        const sim::Trace trace = Module().GetBus().GetTrace();
        EXPECT_EQ(trace.Size(), trace.OfBlock("OST").Reads().Size());  // OSCR0 reads only
        EXPECT_EQ(trace[0].address, kOscr0);
        return Wait{trace.Size(), trace[trace.Size() - 1].value - trace[0].value};
    }

    volatile ULONG* timer_ = nullptr;
};

// The counter runs at 3.25 MHz: 13 ticks every 4 us.
uint64_t TicksInMicroseconds(uint64_t ticks) { return ticks * 4 / 13; }

TEST_F(SocTimer, WaitAcrossTheWrapLastsAsLongAsAnywhereElse) {
    const DWORD us = 10;  // ends after more than 30 ticks: at the 31st, read tick by tick
    const Wait reference = DelayFrom(0x00001000u, us, 1000);
    EXPECT_EQ(reference.ticks, 31u);
    // Starts whose end falls before, at, and just past the wrap to 0.
    const uint32_t starts[] = {0xFFFFFFE0u, 0xFFFFFFE1u, 0xFFFFFFF0u, 0xFFFFFFFFu, 0x00000000u};
    uint64_t at = 2000;
    for (uint32_t start : starts) {
        const Wait wait = DelayFrom(start, us, at);
        EXPECT_EQ(wait.reads, reference.reads) << std::hex << start;
        EXPECT_EQ(wait.ticks, reference.ticks) << std::hex << start;
        at += 1000;
    }
}

// A busy-wait's reads move the clock tick by tick, three ticks a read after
// its second, and further the longer it has gone on: an eighth of the wait so
// far, at most 16 us. The driver's wait of W (more than 3 W ticks, 12/13 of W
// at 3.25 MHz) ends at most min(W / 8, 16 us) past that, with far fewer reads
// once it is long. Short waits end at their very tick: 1 us (more than 3
// ticks) at the 4th, in three reads.
TEST_F(SocTimer, LongWaitsEndWithinAnEighthOfTheirTimeWithFewerReads) {
    const struct {
        DWORD us;
        size_t mostReads;
    } cases[] = {{1, 3}, {10, 12}, {16, 16}, {100, 32}, {300, 44}, {2000, 145}};
    uint64_t at = 1000;
    for (const auto& c : cases) {
        const Wait wait = DelayFrom(0x00001000u, c.us, at);
        const uint64_t slackUs = std::max<uint64_t>(1, std::min<uint64_t>(c.us / 8, 16));
        EXPECT_GT(wait.ticks, 3 * c.us) << c.us;
        EXPECT_LE(TicksInMicroseconds(wait.ticks), c.us * 12 / 13 + slackUs) << c.us;
        EXPECT_LE(wait.reads, c.mostReads) << c.us;
        at += 10000;
    }
    EXPECT_EQ(DelayFrom(0x00001000u, 1, at).ticks, 4u);
}

// Another register access of the thread ends the run: the next wait is read
// step by step again.
TEST_F(SocTimer, AnotherRegisterAccessEndsTheRun) {
    const Wait reference = DelayFrom(0x00001000u, 10, 1000);
    volatile ULONG* intc = MapPhysicalRegion(0x40D00000u);
    ASSERT_NE(intc, nullptr);
    for (bool between : {true, false}) {
        host::SetVirtualTime(5000);
        MicroDelay(timer_, 300);
        if (between) READ_REGISTER_ULONG(intc + 1);  // ICMR
        Module().GetBus().ClearTrace();
        MicroDelay(timer_, 10);
        const size_t reads = Module().GetBus().GetTrace().OfBlock("OST").Size();
        if (between) EXPECT_EQ(reads, reference.reads);
        else EXPECT_LT(reads, reference.reads) << "one run with the 300 us wait";
    }
    UnmapPhysicalRegion(intc);
    Module().GetBus().ClearTrace();
}

TEST_F(SocTimer, ZeroWaitEndsAtTheNextTick) {
    const Wait wait = DelayFrom(0xFFFFFFFFu, 0, 1000);
    EXPECT_EQ(wait.reads, 2u);
    EXPECT_EQ(wait.ticks, 1u);
}

TEST_F(SocTimer, WaitsTooLongForThirtyTwoBitTicksStillLastTheirTime) {
    // 3 x us no longer fits 32 bits (or lands on 2^32 - 1, which a plain
    // modulo comparison never passes): each read moves the clock on by 1 s,
    // and by up to eight of those once the busy-wait has gone on a while. Each
    // wait lasts its 3 ticks a microsecond at 3.25 MHz: 12/13 of its time.
    Module().Timer().SetReadStepNanoseconds(1000000000u);
    const uint64_t longestReadUs = 8000000u;
    const DWORD waits[] = {1431655765u, 1431655766u, 0xFFFFFFFFu};
    for (DWORD us : waits) {
        const uint64_t before = host::NowMicroseconds();
        MicroDelay(timer_, us);
        const uint64_t waited = host::NowMicroseconds() - before;
        EXPECT_GE(waited, uint64_t(us) * 12 / 13) << us;
        EXPECT_LE(waited, uint64_t(us) + 20 * longestReadUs) << us;  // a few reads of overshoot
    }
    Module().GetBus().ClearTrace();
}

// A busy-wait's steps are its thread's own until it does anything else (a
// time query, a wait, another register access); they reach the clock when
// the thread ends, whatever it did last.
TEST_F(SocTimer, ABusyWaitsStepsReachTheClockWhenItsThreadEnds) {
    host::SetVirtualTime(1000);
    std::thread([this] { MicroDelay(timer_, 100); }).join();
    EXPECT_GE(host::NowMicroseconds(), 1000u + 100 * 12 / 13);
    EXPECT_LE(host::NowMicroseconds(), 1000u + 100 * 12 / 13 + 100 / 8);
    Module().GetBus().ClearTrace();
}

TEST_F(SocTimer, WithoutATimerMappingReturnsAtOnceTouchingNothing) {
    MicroDelay(nullptr, 1000);
    EXPECT_TRUE(TakeTrace().empty());
}

class SocProductCode : public SocFixture {};

// Identification reads bits 4 to 9 of the main ID, in kernel mode for the
// read whatever mode the thread runs in, and leaves the thread's mode as it
// was; later uses of the code read the register no more.
TEST_F(SocProductCode, IsBitsFourToNineOfTheMainIdReadOnce) {
    const struct {
        sim::Processor processor;
        uint32_t mainId;
        DWORD code;
    } cases[] = {{sim::Processor::Pxa27x, 0, 17}, {sim::Processor::Pxa320, 0, 2},
                 {sim::Processor::Pxa300, 0, 8},  {sim::Processor::Pxa310, 0, 9},
                 {sim::Processor::Pxa27x, 0xFFFFFC0Fu, 0},   // every other bit set
                 // All six bits count: bit 9 set makes a code no processor
                 // here has, not the PXA27x's 17 nor the PXA320's 2.
                 {sim::Processor::Pxa27x, 0x69054310u, 49}, {sim::Processor::Pxa27x, 0x69056A20u, 34},
                 {sim::Processor::Pxa27x, 0x690543F0u, 63}};
    for (const auto& c : cases) {
        for (BOOL kernelMode : {FALSE, TRUE}) {
            SCOPED_TRACE(std::string(sim::ProcessorName(c.processor)) + (kernelMode ? " in kernel mode" : ""));
            Install(c.processor, c.mainId);
            const BOOL previous = SetKMode(kernelMode);
            const unsigned reads = Module().GetBoard().MainIdReads();
            EXPECT_EQ(CpuIdentify(), c.code);
            EXPECT_EQ(host::KernelMode(GetCurrentThread()), kernelMode != FALSE);
            EXPECT_EQ(CpuProductCode(), c.code);
            EXPECT_EQ(CpuProductCode(), c.code);
            EXPECT_EQ(Module().GetBoard().MainIdReads(), reads + 1);
            if (c.code > 17) {
                EXPECT_FALSE(GpioConfigureAc97Pins()) << "no link pins of its own";
            }
            SetKMode(previous);
            TearDown();
        }
    }
}

class SocMapping : public SocFixture {
protected:
    void SetUp() override { Install(sim::Processor::Pxa320); }
};

TEST_F(SocMapping, ReturnsTheRegisterWithinTheFirstPage) {
    const struct {
        DWORD physical;
        uintptr_t inPage;
    } cases[] = {{0x40E10124u, 0x124}, {0x40E100B4u, 0x0B4}, {0x40E10126u, 0x124}};
    for (const auto& c : cases) {
        const size_t mappings = host::OpenMappingCount();
        volatile ULONG* reg = MapPhysicalRegion(c.physical);
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(reg) & 0xFFFu, c.inPage);
        EXPECT_EQ(host::OpenMappingCount(), mappings + 1);
        // Pin 0's MFPR on the PXA320 lies at 0x124 in the page.
        volatile ULONG* pin0 = reg + (0x124 - c.inPage) / 4;
        READ_REGISTER_ULONG(pin0);
        EXPECT_EQ(TakeTrace(), Lines({"R 40E10124 0000A440 MFPR.MFPR0"}));
        UnmapPhysicalRegion(reg);
        EXPECT_EQ(host::OpenMappingCount(), mappings);
    }
}

TEST_F(SocMapping, SecondPageIsMappedToo) {
    volatile ULONG* gpio = MapPhysicalRegion(0x40E00000u);
    ASSERT_NE(gpio, nullptr);
    WRITE_REGISTER_ULONG(gpio + 0x1FFC / 4, 0);  // last word of the second page
    const std::vector<sim::BusError> errors = Module().GetBus().Errors();
    ASSERT_EQ(errors.size(), 1u);  // the sim claims only the first page
    EXPECT_EQ(errors[0].address, 0x40E01FFCu);
    Module().GetBus().ClearErrors();
    UnmapPhysicalRegion(gpio);
    TakeTrace();
}

TEST_F(SocMapping, FailuresReturnNullAndLeaveNothingMapped) {
    const size_t mappings = host::OpenMappingCount();
    host::FailNthCall(host::Service::VirtualAlloc, 1);
    EXPECT_EQ(MapPhysicalRegion(0x40E00000u), nullptr);
    host::FailNthCall(host::Service::VirtualCopy, 1);
    EXPECT_EQ(MapPhysicalRegion(0x40E00000u), nullptr);  // the reservation is given back
    EXPECT_EQ(host::OpenMappingCount(), mappings);
    UnmapPhysicalRegion(nullptr);
    EXPECT_EQ(host::OpenMappingCount(), mappings);
}

}  // namespace
