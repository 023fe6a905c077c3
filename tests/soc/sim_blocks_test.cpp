// The simulated processor's bus and blocks, through direct bus accesses.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "host.h"
#include "sim/module.h"

namespace {

using sim::Processor;

// Holds one simulated module for each test. Install has to run before bus() or module() is used,
// since both go through module_, which is empty until then; fixtures for a single processor do
// this in SetUp.
class SimFixture : public ::testing::Test {
protected:
    void Install(Processor processor) {
        sim::ModuleConfig config;
        config.processor = processor;
        // The new module is built before reset destroys the one already held. A test that changes
        // processor must therefore call TearDown first, or two modules would exist at once.
        module_.reset(new sim::Module(config));
        // Many tests cause bus errors on purpose and check them through Errors(), so the echo is
        // turned off.
        bus().SetErrorEcho(false);
    }
    void TearDown() override { module_.reset(); }
    sim::Bus& bus() { return module_->GetBus(); }
    sim::Module& module() { return *module_; }
    std::unique_ptr<sim::Module> module_;
};

class SimBus : public SimFixture {
protected:
    void SetUp() override { Install(Processor::Pxa27x); }
};

TEST_F(SimBus, UnclaimedAndUnimplementedAccessesAreSeparateBusErrors) {
    EXPECT_EQ(bus().Read32(0x40000000u), 0u);          // no block
    bus().Write32(0x40E00400u, 1);                      // set-direction: not on the PXA27x
    EXPECT_EQ(bus().Read32(0x40E00018u), 0u);           // GPSR is write-only
    bus().Write32(0x40E00000u, 1);                      // GPLR is read-only
    // Errors() is copied into a vector, so the entries can still be checked whatever happens to
    // the bus later. They are in the order of the four accesses above.
    const std::vector<sim::BusError> errors = bus().Errors();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].kind, sim::BusErrorKind::Unclaimed);
    EXPECT_EQ(errors[1].kind, sim::BusErrorKind::Unimplemented);
    EXPECT_EQ(errors[1].block, "GPIO");
    EXPECT_EQ(errors[1].value, 1u);
    EXPECT_EQ(errors[2].access, sim::Access::Read);
    EXPECT_EQ(errors[3].access, sim::Access::Write);
    EXPECT_EQ(errors[0].ToString(), "bus error: read of 0x40000000, an address no block claims");
    EXPECT_EQ(bus().ErrorCount(), 4u);
    bus().ClearErrors();
    EXPECT_TRUE(bus().Errors().empty());
    // The list stops growing at kErrorLimit while the count goes on. The count is exactly
    // kErrorLimit + 10, without the four earlier errors, so ClearErrors must have reset it too.
    for (size_t i = 0; i < sim::Bus::kErrorLimit + 10; ++i) bus().Read32(0x40000000u);
    EXPECT_EQ(bus().Errors().size(), sim::Bus::kErrorLimit);
    EXPECT_EQ(bus().ErrorCount(), sim::Bus::kErrorLimit + 10);
}

TEST_F(SimBus, TraceRecordsOnlyWhileStartedAndFilters) {
    bus().Write32(0x40D00004u, 1);  // before start: not recorded
    bus().StartTrace();
    bus().Write32(0x40D00004u, 0x4000);
    bus().Read32(0x40D00004u);
    bus().Write32(0x40E0000Cu, 3);
    bus().StopTrace();
    bus().Read32(0x40E0000Cu);
    // Each line of the text gives the direction, the address, the value and the block's register.
    // Three of the five accesses fall between start and stop, and the read is listed with the
    // value it returned.
    const sim::Trace trace = bus().GetTrace();
    EXPECT_EQ(trace.ToText(), "W 40D00004 00004000 INTC.ICMR\n"
                              "R 40D00004 00004000 INTC.ICMR\n"
                              "W 40E0000C 00000003 GPIO.GPDR0\n");
    // The filters return new traces and leave this one whole, so each count is taken from the same
    // three entries: two of INTC and one of GPIO, or two writes and one read.
    EXPECT_EQ(trace.OfBlock("GPIO").Size(), 1u);
    EXPECT_EQ(trace.WithoutBlock("GPIO").Size(), 2u);
    EXPECT_EQ(trace.InRange(0x40E00000u, 0x40E00FFFu).Size(), 1u);
    EXPECT_EQ(trace.Reads().Size(), 1u);
    EXPECT_EQ(trace.Writes().Size(), 2u);
    bus().ClearTrace();
    EXPECT_TRUE(bus().GetTrace().Empty());
}

TEST_F(SimBus, TraceLimitCountsWhatIsDropped) {
    // Of five reads, the first two fill the trace and the other three are counted as dropped: 5 -
    // 2 = 3.
    bus().SetTraceLimit(2);
    bus().StartTrace();
    for (int i = 0; i < 5; ++i) bus().Read32(0x40D00004u);
    EXPECT_EQ(bus().GetTrace().Size(), 2u);
    EXPECT_EQ(bus().GetTrace().Dropped(), 3u);
}

TEST_F(SimBus, ModuleInstallsItsBusAndBoardInTheHostLayer) {
    EXPECT_EQ(&host::CurrentBus(), &bus());
    const BOOL previous = SetKMode(TRUE);  // the coprocessor read is privileged
    // Bits 4 to 9 of the main id hold the product code, which is 17 for the PXA27x.
    EXPECT_EQ((ReadMainIdRegister() >> 4) & 0x3F, 17u);
    // The earlier mode is put back so that the privilege does not last beyond this read.
    SetKMode(previous);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    // From here on bus() and module() must not be called, as module_ is empty. TearDown resets it
    // once more, which does nothing to an empty pointer.
    module_.reset();
    EXPECT_NE(&host::CurrentBus(), static_cast<host::Bus*>(nullptr));
}

// Reads through the accessors reach the block that claims the page now, and
// the trace: once started (and no longer once stopped), a bus error once the
// block is detached, another block attached in its place.
TEST_F(SimBus, AccessorReadsReachTheTraceAndTheBlockThatClaimsThePageNow) {
    PHYSICAL_ADDRESS physical = {};
    physical.LowPart = sim::OsTimer::kPhysicalBase;
    volatile ULONG* timer =
        static_cast<volatile ULONG*>(MmMapIoSpace(physical, sim::OsTimer::kBlockSize, FALSE));
    ASSERT_NE(timer, nullptr);
    // kOscr0 is an offset in bytes, while the pointer steps by whole ULONGs, hence the division.
    volatile ULONG* oscr0 = timer + sim::OsTimer::kOscr0 / sizeof(ULONG);
    READ_REGISTER_ULONG(oscr0);
    bus().StartTrace();
    READ_REGISTER_ULONG(oscr0);
    bus().StopTrace();
    READ_REGISTER_ULONG(oscr0);
    EXPECT_EQ(bus().GetTrace().Size(), 1u);
    // The address stays mapped while its block is taken away. The next read through the same
    // pointer must then end as an unclaimed access, not reach the old timer.
    bus().Detach(module().Timer());
    READ_REGISTER_ULONG(oscr0);
    ASSERT_EQ(bus().Errors().size(), 1u);
    EXPECT_EQ(bus().Errors()[0].kind, sim::BusErrorKind::Unclaimed);
    sim::OsTimer other;
    other.SetCounter(0xABC00000u);
    bus().Attach(other);
    // The counter may have run on since it was set, so just the top twelve bits are compared; they
    // tell this timer from the module's own.
    EXPECT_EQ(READ_REGISTER_ULONG(oscr0) & 0xFFF00000u, 0xABC00000u);
    // other is a local object and has to leave the bus before it is destroyed. The module's timer
    // then takes back its page, as it was at the start.
    bus().Detach(other);
    bus().Attach(module().Timer());
    MmUnmapIoSpace(const_cast<ULONG*>(timer), sim::OsTimer::kBlockSize);
}

TEST_F(SimBus, ConcurrentAccessesAndQueriesAreSerialised) {
    bus().StartTrace();
    constexpr int kThreads = 4;
    constexpr int kWrites = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the threads are already
        // running.
        threads.emplace_back([this, t] {
            for (int i = 0; i < kWrites; ++i) {
                bus().Write32(0x40E00018u, 1u << t);  // GPSR0
                bus().Read32(0x40A00010u);            // OSCR0
                // This asks for the pin's state while other threads write to the same block. It
                // adds nothing to the trace, as the total below shows.
                module().Pin(unsigned(t));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const sim::Trace trace = bus().GetTrace();
    // Four threads with 500 rounds of one write and one read make 4000 entries, and half of them,
    // 2000, belong to the timer. A lost or doubled entry would change these counts.
    EXPECT_EQ(trace.Size(), size_t(2 * kThreads * kWrites));
    EXPECT_EQ(trace.OfBlock("OST").Size(), size_t(kThreads * kWrites));
    EXPECT_EQ(module().GetGpio().Level(0), false);  // inputs: the latch does not show
    EXPECT_TRUE(bus().Errors().empty());
}

TEST(SimProcessor, MainIdsCarryTheProductCodes) {
    const struct {
        Processor processor;
        unsigned code;
        unsigned pins;
    } cases[] = {{Processor::Pxa27x, 17, 121}, {Processor::Pxa320, 2, 146},
                 {Processor::Pxa300, 8, 135}, {Processor::Pxa310, 9, 139}};
    for (const auto& c : cases) {
        const sim::ProcessorTraits& traits = sim::TraitsOf(c.processor);
        EXPECT_EQ((traits.mainId >> 4) & 0x3F, c.code) << traits.name;
        EXPECT_EQ(traits.pinCount, c.pins) << traits.name;
        // The name found in the traits is parsed back and must give the same processor, so the two
        // lookups cannot drift apart.
        Processor parsed;
        ASSERT_TRUE(sim::ProcessorFromName(traits.name, &parsed));
        EXPECT_EQ(parsed, c.processor);
    }
    Processor parsed;
    // Lower case is accepted, but the beginning of a name is not enough: "PXA31" does not match
    // PXA310.
    EXPECT_TRUE(sim::ProcessorFromName("pxa310", &parsed));
    EXPECT_FALSE(sim::ProcessorFromName("PXA31", &parsed));
}

class SimOsTimer : public SimFixture {
protected:
    void SetUp() override { Install(Processor::Pxa310); }
};

// 3.25 MHz: 13 ticks every 4 us, the ticks between whole counts falling
// where the clock has them.
TEST_F(SimOsTimer, CountsAtThePartsRateAndWraps) {
    host::SetVirtualTime(1000);
    module().Timer().SetCounter(0xFFFFFFF0u);
    // With a step of zero, reading the counter does not move the clock, so each value below
    // depends on the times set here alone.
    module().Timer().SetReadStepNanoseconds(0);
    EXPECT_EQ(bus().Read32(0x40A00010u), 0xFFFFFFF0u);
    host::SetVirtualTime(1004);
    // 4 us are 13 ticks: 0xFFFFFFF0 + 13 = 0xFFFFFFFD. After 8 us it is 26 ticks, and as the wrap
    // comes after 16 of them, the counter stands at 10.
    EXPECT_EQ(bus().Read32(0x40A00010u), 0xFFFFFFFDu);
    host::SetVirtualTime(1008);
    EXPECT_EQ(bus().Read32(0x40A00010u), 10u);
    bus().Write32(0x40A00010u, 100);  // loading the counter
    host::SetVirtualTime(1009);
    EXPECT_EQ(module().Timer().Counter(), 103u);  // 3.25 ticks later: 3 whole
    host::SetVirtualTime(1012);
    // 4 us after the load, 13 whole ticks have passed: 100 + 13 = 113. Rounding each microsecond
    // down by itself would give 4 x 3 = 12 ticks and 112, so the fraction has to be kept.
    EXPECT_EQ(module().Timer().Counter(), 113u);
    EXPECT_TRUE(bus().Errors().empty());
}

// A read on its own (here from the bus, outside a busy-wait's run) takes a
// register read's time: 100 ns.
TEST_F(SimOsTimer, EachReadMovesTheVirtualClockOn) {
    host::SetVirtualTime(1000);
    module().Timer().SetCounter(0);
    for (int i = 0; i < 20; ++i) bus().Read32(0x40A00010u);  // 20 x 100 ns
    EXPECT_EQ(sim::OsTimer::kDefaultReadStepNanoseconds, 100u);
    EXPECT_EQ(host::NowMicroseconds(), 1002u);
    // The 20 reads took 2 us, and 2 x 3.25 = 6.5 ticks, of which the counter shows the whole ones.
    EXPECT_EQ(module().Timer().Counter(), 6u);  // 6.5 ticks
}

// Reads from several threads at once (without the bus lock) each move the
// clock on by their whole step: none is lost.
TEST_F(SimOsTimer, ConcurrentReadsLoseNoStep) {
    host::SetVirtualTime(0);
    constexpr int kThreads = 4;
    constexpr int kReads = 5000;
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t)
        readers.emplace_back([this] {
            for (int i = 0; i < kReads; ++i) bus().Read32(0x40A00010u);
        });
    for (std::thread& reader : readers) reader.join();
    // 4 threads x 5000 reads x 100 ns = 2,000,000 ns, which is 2000 us. A step lost between two
    // threads would leave the clock short of that.
    EXPECT_EQ(host::NowMicroseconds(),
              kThreads * kReads * sim::OsTimer::kDefaultReadStepNanoseconds / 1000);
}

// There is no SetUp here: the register layout differs between processors, so each test installs
// the one it needs.
class SimGpio : public SimFixture {};

TEST_F(SimGpio, LevelsAndDirectionsOnTheMultiFunctionLayout) {
    Install(Processor::Pxa320);
    bus().Write32(0x40E00018u, 1u << 3);   // GPSR0: latch of pin 3 high while an input
    EXPECT_FALSE(module().Pin(3).high);
    module().GetGpio().SetInputLevel(3, true);
    EXPECT_TRUE(module().Pin(3).high);
    // The input is lowered again first, so that the high level seen after the next write can come
    // from the latch alone.
    module().GetGpio().SetInputLevel(3, false);
    bus().Write32(0x40E00400u, 1u << 3);   // GSDR0: output, drives the latch
    EXPECT_TRUE(module().Pin(3).output);
    EXPECT_TRUE(module().Pin(3).high);
    EXPECT_EQ(bus().Read32(0x40E00000u), 1u << 3);  // GPLR0
    bus().Write32(0x40E00024u, 1u << 3);   // GPCR0
    // 131 = 4 x 32 + 3. The clear and the direction were written for pin 3, and pin 131 follows
    // both.
    EXPECT_FALSE(module().Pin(131).high);  // pin 131 shares the bit of pin 3
    EXPECT_TRUE(module().Pin(131).output);
    bus().Write32(0x40E0042Cu, 1u << 3);   // GCDR3: bit 99
    // The clear above acts on a bit that was not yet set. Here the whole word is made output, so
    // that the second clear shows its effect: pin 99 (96 + 3) becomes an input while its neighbour
    // 98 stays an output.
    bus().Write32(0x40E0010Cu, 0xFFFFFFFFu);  // GPDR3 also exists on this layout
    bus().Write32(0x40E0042Cu, 1u << 3);
    EXPECT_FALSE(module().Pin(99).output);
    EXPECT_TRUE(module().Pin(98).output);
    // The part has 146 pins numbered from 0, so 145 is the last.
    EXPECT_FALSE(module().Pin(146).exists);
    // The function is held in the register's low bits, and 0xA443 ends in 3; the other bits must
    // not show in it.
    bus().Write32(0x40E10124u + 4 * 2, 0xA443u);  // MFPR of pin 2
    EXPECT_EQ(module().Pin(2).function, 3u);
    bus().Write32(0x40E00054u, 1);         // no GAFR on this layout
    bus().Read32(0x40E10128u + 4 * 5);     // 0x13C: between runs, no pin's register
    // Just the last two accesses are errors, so every register used before them exists on this
    // layout.
    EXPECT_EQ(bus().Errors().size(), 2u);
}

TEST_F(SimGpio, AlternateFunctionsOnThePxa27xLayout) {
    Install(Processor::Pxa27x);
    // The register gives each pin two bits, and this upper word begins at pin 112: (120 - 112) x 2
    // = 16.
    bus().Write32(0x40E00070u, 2u << 16);  // GAFR3_U: pin 120 function 2
    EXPECT_EQ(module().Pin(120).function, 2u);
    // GPDR3 begins at pin 96, so pin 120 is bit 24.
    bus().Write32(0x40E0010Cu, 1u << 24);  // GPDR3: pin 120 an output
    EXPECT_TRUE(module().Pin(120).output);
    EXPECT_FALSE(module().Pin(121).exists);
    EXPECT_TRUE(bus().Errors().empty());
}

TEST_F(SimGpio, ClockEnableWordsPerFamily) {
    Install(Processor::Pxa27x);
    bus().Write32(0x41300004u, 1u << 2);
    EXPECT_TRUE(module().Ac97ClockOn());
    bus().Read32(0x4134000Cu);  // the other family's register
    EXPECT_EQ(bus().Errors().size(), 1u);
    // The first module is removed by hand before the next is installed. The new one starts with an
    // empty error list, which is why the last check finds none.
    TearDown();
    Install(Processor::Pxa300);
    bus().Write32(0x4134000Cu, 1u << 24);
    bus().Write32(0x41340010u, 1u << 1);
    EXPECT_TRUE(module().Ac97ClockOn());
    // Clocks are numbered through both words: bit 1 of the second is 32 + 1 = 33. Clock 32, its
    // neighbour, stays off.
    EXPECT_TRUE(module().Clocks().IsOn(33));
    EXPECT_FALSE(module().Clocks().IsOn(32));
    EXPECT_TRUE(bus().Errors().empty());
}

class SimBoard : public SimFixture {
protected:
    void SetUp() override { Install(Processor::Pxa300); }
};

TEST_F(SimBoard, TranslatesGpiosAndAllocatesSysIntrs) {
    DWORD gpio = 107, irq = 0, sysIntr = 0, returned = 0;
    ASSERT_TRUE(KernelIoControl(host::kIoctlGpioToIrq, &gpio, sizeof gpio, &irq, sizeof irq, nullptr));
    EXPECT_EQ(irq, sim::Board::kFirstGpioIrq + 107);
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, sizeof irq, &sysIntr,
                                sizeof sysIntr, &returned));
    EXPECT_EQ(sysIntr, sim::Board::kFirstSysIntr);
    EXPECT_EQ(returned, sizeof(DWORD));
    DWORD mapped = 0;
    ASSERT_TRUE(module().GetBoard().IrqOfSysIntr(sysIntr, &mapped));
    EXPECT_EQ(mapped, irq);
    DWORD second = 0;
    // A second request for the same IRQ is not answered with the number given before; it takes the
    // next free one.
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, sizeof irq, &second,
                                sizeof second, nullptr));
    EXPECT_EQ(second, sysIntr + 1);
}

TEST_F(SimBoard, RefusesBadRequests) {
    DWORD word = 135, out = 0;  // pin 135 does not exist on the PXA300
    // Each row breaks one rule: a pin out of range, no input, a short input, a short output, no
    // output, and a code the board does not know.
    const struct {
        DWORD code;
        void* in;
        DWORD inSize;
        void* out;
        DWORD outSize;
        DWORD error;
    } cases[] = {
        {host::kIoctlGpioToIrq, &word, 4, &out, 4, ERROR_INVALID_PARAMETER},
        {host::kIoctlGpioToIrq, nullptr, 4, &out, 4, ERROR_INVALID_PARAMETER},
        {host::kIoctlGpioToIrq, &word, 2, &out, 4, ERROR_INVALID_PARAMETER},
        {IOCTL_HAL_REQUEST_SYSINTR, &word, 4, &out, 2, ERROR_INVALID_PARAMETER},
        {IOCTL_HAL_REQUEST_SYSINTR, &word, 4, nullptr, 4, ERROR_INVALID_PARAMETER},
        {0x01010000u, &word, 4, &out, 4, sim::Board::kErrorNotSupported},
    };
    for (const auto& c : cases) {
        // The marker shows that the call itself sets the error; a value left from the row before
        // could otherwise pass for it.
        SetLastError(0xDEADu);
        EXPECT_FALSE(KernelIoControl(c.code, c.in, c.inSize, c.out, c.outSize, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        // out is shared by the rows and starts at 0, so a refused request that wrote to it would
        // be seen here.
        EXPECT_EQ(out, 0u);
    }
}

TEST_F(SimBoard, RunsOutOfSysIntrs) {
    DWORD irq = 70, sysIntr = 0;
    // The same IRQ serves for each request, since each one uses up a number. Once kSysIntrCount
    // numbers are given out, the next request must fail, with the error set by that call and not
    // left from before.
    for (DWORD i = 0; i < sim::Board::kSysIntrCount; ++i) {
        ASSERT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, &sysIntr, 4, nullptr));
    }
    SetLastError(0);
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, &sysIntr, 4, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_OUTOFMEMORY));
}

}  // namespace
