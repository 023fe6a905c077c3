// Pin direction, level and alternate function on both register layouts.
#include <cstdint>
#include <cstdio>

#include "soc_fixture.h"

namespace sim {
// gtest finds this by argument-dependent lookup, so it has to stand in the namespace of Processor.
// It makes parameter values print as names.
void PrintTo(Processor processor, std::ostream* os) { *os << ProcessorName(processor); }
}  // namespace sim

namespace {

using sim::Processor;

// Drives pins through the Gpio calls and compares the bus accesses they cause, in order, with the
// registers of each processor. The PXA27x keeps the alternate functions of 16 pins in one GAFR
// word and changes direction by reading and rewriting GPDR. The other processors have one MFPR per
// pin and set or clear direction with a single write to GSDR or GCDR. Many checks also ask the
// simulated pin for its function or direction, which confirms that the write had the intended
// effect.
class SocGpio : public SocFixture {};

// Pin 96 is bit 0 of bank 3, whose registers do not follow on from banks 0-2: four bytes per bank
// from GPDR0 would end at 40E00018, which is GPSR0. Direction needs a read first to keep the other
// pins, while a level is one write of the pin's mask. The last pin is 120, so the three calls for
// 121 add nothing to the trace.
TEST_F(SocGpio, Pxa27xPin96UsesBank3AndPin121IsIgnored) {
    Install(Processor::Pxa27x);
    GpioSetDirection(96, TRUE);
    GpioSetLevel(96, TRUE);
    GpioSetLevel(96, FALSE);
    GpioSetDirection(96, FALSE);
    GpioSetDirection(121, TRUE);
    GpioSetLevel(121, TRUE);
    GpioSetAltFunction(121, 1, TRUE);
    EXPECT_EQ(TakeTrace(), Lines({
                               "R 40E0010C 00000000 GPIO.GPDR3",
                               "W 40E0010C 00000001 GPIO.GPDR3",
                               "W 40E00118 00000001 GPIO.GPSR3",
                               "W 40E00124 00000001 GPIO.GPCR3",
                               "R 40E0010C 00000001 GPIO.GPDR3",
                               "W 40E0010C 00000000 GPIO.GPDR3",
                           }));
}

TEST_F(SocGpio, Pxa27xDirectionKeepsOtherPinsAndAltFunctionSetsDirection) {
    Install(Processor::Pxa27x);
    Module().GetBus().Write32(0x40E00010u, 0x00000011u);  // GPDR1: pins 32 and 36 outputs
    Module().GetBus().Write32(0x40E0005Cu, 0xFFFFFFFFu);  // GAFR1_L: pins 32-47 function 3
    // Drops the two setup writes from the trace.
    TakeTrace();
    GpioSetDirection(33, TRUE);
    // Pin 34 has bits 4-5 of its GAFR word, so function 1 turns FFFFFFFF into FFFFFFDF. The
    // direction follows as bit 2 of GPDR1: 00000013 becomes 00000017.
    GpioSetAltFunction(34, 1, TRUE);
    EXPECT_EQ(TakeTrace(), Lines({
                               "R 40E00010 00000011 GPIO.GPDR1",
                               "W 40E00010 00000013 GPIO.GPDR1",
                               "R 40E0005C FFFFFFFF GPIO.GAFR1_L",
                               "W 40E0005C FFFFFFDF GPIO.GAFR1_L",
                               "R 40E00010 00000013 GPIO.GPDR1",
                               "W 40E00010 00000017 GPIO.GPDR1",
                           }));
    EXPECT_EQ(Module().Pin(34).function, 1u);
    EXPECT_TRUE(Module().Pin(34).output);
}

// GAFR fields are 2 bits: a larger function number keeps only its low two
// bits and never spills into the neighbouring pins' fields.
TEST_F(SocGpio, Pxa27xAltFunctionTakesTwoBitsOfTheFunction) {
    const struct {
        unsigned function, field;
    } cases[] = {{0, 0}, {3, 3}, {4, 0}, {5, 1}, {7, 3}, {0xFFFFFFFFu, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("function " + std::to_string(c.function));
        Install(Processor::Pxa27x);
        // Clears the eight GAFR words, so that the neighbours of pin 34 are known to start at
        // function 0.
        for (unsigned word = 0; word < 8; ++word) Module().GetBus().Write32(0x40E00054u + 4 * word, 0);
        TakeTrace();
        GpioSetAltFunction(34, c.function, FALSE);  // GAFR1_L bits 4-5
        const Lines trace = TakeTrace();
        // The direction accesses come after the GAFR read and write and are not compared here.
        ASSERT_GE(trace.size(), 2u);
        char line[64];
        std::snprintf(line, sizeof line, "W 40E0005C %08X GPIO.GAFR1_L", c.field << 4);
        EXPECT_EQ(trace[1], line);
        // Function 4 without the mask would be 40 in hex after the shift, which is function 1 of
        // pin 35. Checking the 16 pins of the word catches that.
        for (unsigned pin = 32; pin < 48; ++pin) EXPECT_EQ(Module().Pin(pin).function, pin == 34 ? c.field : 0u) << pin;
        TearDown();
    }
}

// Bank and bit come from pin - 128, so direction and level use bit 0 of bank 0, as for pin 0. The
// MFPR comes from the full pin number: pin 99 is at 600 and pin 128 is 29 registers on, at 674.
TEST_F(SocGpio, Pxa320Pin128SharesBankZeroBitZeroButHasItsOwnRegister) {
    Install(Processor::Pxa320);
    GpioSetDirection(128, TRUE);
    GpioSetLevel(128, TRUE);
    GpioSetDirection(128, FALSE);
    GpioSetAltFunction(128, 2, TRUE);  // 2 is not the GPIO function: direction stays
    EXPECT_EQ(TakeTrace(), Lines({
                               "W 40E00400 00000001 GPIO.GSDR0",
                               "W 40E00018 00000001 GPIO.GPSR0",
                               "W 40E00420 00000001 GPIO.GCDR0",
                               "R 40E10674 0000A440 MFPR.MFPR128",
                               "W 40E10674 0000A442 MFPR.MFPR128",
                           }));
    EXPECT_EQ(Module().Pin(128).function, 2u);
    EXPECT_EQ(Module().Pin(0).function, 0u);
}

TEST_F(SocGpio, Pin30AndPin135RegistersOnPxa300AndPxa310) {
    const struct {
        Processor processor;
        unsigned pin;
        // The PXA300 has no pin 135, so that call must leave the trace empty.
        const char* access;  // expected read of the pin's MFPR, or nothing
    } cases[] = {
        {Processor::Pxa300, 30, "R 40E1040C 0000A440 MFPR.MFPR30"},
        {Processor::Pxa310, 30, "R 40E10418 0000A440 MFPR.MFPR30"},
        {Processor::Pxa300, 135, nullptr},
        {Processor::Pxa310, 135, "R 40E1052C 0000A440 MFPR.MFPR135"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::ProcessorName(c.processor) + std::string(" pin ") + std::to_string(c.pin));
        Install(c.processor);
        GpioSetAltFunction(c.pin, 4, FALSE);
        const Lines trace = TakeTrace();
        if (c.access == nullptr) {
            EXPECT_TRUE(trace.empty());
        } else {
            ASSERT_EQ(trace.size(), 2u);
            EXPECT_EQ(trace[0], c.access);
            // The trace check covers the read; this one shows that the write stored the function.
            EXPECT_EQ(Module().Pin(c.pin).function, 4u);
        }
        TearDown();
    }
}

TEST_F(SocGpio, DirectionFollowsOnlyTheGpioFunction) {
    // Pin 50 is a GPIO in function 2 on the PXA300 / PXA310; pin 56 has no
    // GPIO function on the PXA320.
    const struct {
        Processor processor;
        unsigned pin;
        unsigned function;
        // True when the function is the pin's GPIO use, so that the requested output direction
        // must also be written.
        bool setsDirection;
    } cases[] = {
        {Processor::Pxa300, 50, 2, true},  {Processor::Pxa310, 50, 2, true},
        {Processor::Pxa300, 50, 0, false}, {Processor::Pxa310, 50, 0, false},
        {Processor::Pxa300, 46, 1, true},  {Processor::Pxa310, 46, 0, false},
        {Processor::Pxa300, 45, 0, true},  {Processor::Pxa310, 47, 0, true},
        {Processor::Pxa300, 49, 3, true},  {Processor::Pxa310, 49, 0, false},
        {Processor::Pxa310, 51, 3, true},  {Processor::Pxa300, 51, 0, false},
        {Processor::Pxa300, 52, 3, true},  {Processor::Pxa310, 52, 3, true},
        {Processor::Pxa300, 52, 0, false}, {Processor::Pxa300, 53, 0, true},
        {Processor::Pxa320, 55, 0, true},  {Processor::Pxa320, 56, 0, false},
        {Processor::Pxa320, 57, 0, true},  {Processor::Pxa320, 58, 0, true},
        {Processor::Pxa320, 59, 0, false}, {Processor::Pxa320, 60, 0, false},
        {Processor::Pxa320, 61, 0, false}, {Processor::Pxa320, 62, 0, false},
        {Processor::Pxa320, 62, 2, false}, {Processor::Pxa320, 63, 0, true},
        {Processor::Pxa320, 50, 2, false},
        // Pins from 128 share the bank and bit of pin - 128: pin 130 is bit 2.
        {Processor::Pxa320, 130, 0, true}, {Processor::Pxa310, 130, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::ProcessorName(c.processor) + std::string(" pin ") +
                     std::to_string(c.pin) + " function " + std::to_string(c.function));
        Install(c.processor);
        GpioSetAltFunction(c.pin, c.function, TRUE);
        const Lines trace = TakeTrace();
        // The MFPR read and write come first, and a GSDR write follows when the direction is set.
        ASSERT_EQ(trace.size(), c.setsDirection ? 3u : 2u);
        // Pin 50 gives bank 1, bit 18: a write of 00040000 to 40E00404. Pin 130 gives bank 0, bit
        // 2.
        const unsigned bit = c.pin % 128;
        if (c.setsDirection) {
            char line[64];
            std::snprintf(line, sizeof line, "W %08X %08X GPIO.GSDR%u", 0x40E00400u + 4 * (bit / 32),
                          1u << (bit % 32), bit / 32);
            EXPECT_EQ(trace[2], line);
        }
        // The module is new for each case and the pin starts as an input, so output can come only
        // from this call.
        EXPECT_EQ(Module().Pin(c.pin).output, c.setsDirection);
        TearDown();
    }
}

TEST_F(SocGpio, MfprKeepsItsOtherBitsAndTakesOnlyThreeFunctionBits) {
    Install(Processor::Pxa310);
    Module().GetBus().Write32(0x40E10400u, 0xFFFFFFF8u);  // pin 27
    TakeTrace();
    // D is binary 1101 and its low three bits are 5, so FFFFFFF8 becomes FFFFFFFD.
    GpioSetAltFunction(27, 0xD, FALSE);  // out of range: only bits 0-2 are used
    EXPECT_EQ(TakeTrace(), Lines({
                               "R 40E10400 FFFFFFF8 MFPR.MFPR27",
                               "W 40E10400 FFFFFFFD MFPR.MFPR27",
                           }));
}

// The MFPR address of each pin, from the runs of consecutive registers.
struct PinRun {
    // Both ends belong to the run.
    unsigned first, last;
    // Offset of the first pin's register from 40E10000; each further pin adds 4.
    uint32_t offset;
};

// Runs are in pin order, not address order: on the PXA320 pin 10 at 458 lies between pin 48 at 454
// and pin 49 at 45C. An empty result means that the processor has no MFPRs in this table, and the
// caller then expects the GAFR words.
std::vector<PinRun> RunsOf(Processor processor) {
    switch (processor) {
        case Processor::Pxa320:
            return {{0, 4, 0x124},    {5, 9, 0x28C},     {10, 10, 0x458},  {11, 26, 0x2A0},
                    {27, 48, 0x400},  {49, 62, 0x45C},   {63, 73, 0x4B4},  {74, 98, 0x4F0},
                    {99, 133, 0x600}, {134, 141, 0x494}, {142, 145, 0x4E0}};
        case Processor::Pxa300:
            return {{0, 2, 0xB4}, {3, 26, 0x27C}, {27, 98, 0x400}, {99, 129, 0x600},
                    {130, 134, 0x2DC}};
        case Processor::Pxa310:  // pins 30-98 three registers further than on the PXA300
            return {{0, 2, 0xB4},      {3, 26, 0x27C},    {27, 29, 0x400},  {30, 98, 0x40C + 12},
                    {99, 129, 0x600}, {130, 134, 0x2DC}, {135, 138, 0x52C}};
        default:
            return {};
    }
}

// WithParamInterface supplies GetParam, so the same test body runs once for each processor listed
// below.
class SocGpioEveryPin : public SocFixture, public ::testing::WithParamInterface<Processor> {};

TEST_P(SocGpioEveryPin, AltFunctionAddressesThePinsOwnRegister) {
    const Processor processor = GetParam();
    Install(processor);
    const unsigned pinCount = Module().Traits().pinCount;
    const std::vector<PinRun> runs = RunsOf(processor);
    // Goes past the last pin of each processor, so the pins that must be ignored are tried as
    // well.
    for (unsigned pin = 0; pin < 150; ++pin) {
        SCOPED_TRACE("pin " + std::to_string(pin));
        // Function 5 (1 on the PXA27x, where the field is 2 bits and the
        // direction follows) selects no pin's GPIO use.
        const unsigned function = processor == Processor::Pxa27x ? 1 : 5;
        GpioSetAltFunction(pin, function, FALSE);
        // Taken as a Trace rather than through TakeTrace, because the checks need the address and
        // access as fields, not as text.
        const sim::Trace trace = Module().GetBus().GetTrace();
        Module().GetBus().ClearTrace();
        if (pin >= pinCount) {
            EXPECT_TRUE(trace.Empty());
            continue;
        }
        ASSERT_GE(trace.Size(), 2u);
        // Pin 34 is in word 2, at 40E0005C. A run that holds the pin replaces this address.
        uint32_t expected = 0x40E00054u + 4 * (pin / 16);  // GAFR word
        for (const PinRun& run : runs) {
            if (pin >= run.first && pin <= run.last) expected = 0x40E10000u + run.offset + 4 * (pin - run.first);
        }
        EXPECT_EQ(trace[0].address, expected);
        EXPECT_EQ(trace[1].address, expected);
        EXPECT_EQ(trace[1].access, sim::Access::Write);
        EXPECT_EQ(Module().Pin(pin).function, function);
    }
    // Fails if a processor with MFPRs has no runs, or if the PXA27x has some.
    EXPECT_EQ(runs.empty(), processor == Processor::Pxa27x);
}

INSTANTIATE_TEST_SUITE_P(AllProcessors, SocGpioEveryPin,
                         ::testing::Values(Processor::Pxa27x, Processor::Pxa320, Processor::Pxa300,
                                           Processor::Pxa310),
                         [](const ::testing::TestParamInfo<Processor>& info) {
                             // gtest puts this text into the test name, where it must be unique
                             // and free of punctuation.
                             return std::string(sim::ProcessorName(info.param));
                         });

// The pin service falls back to the PXA27x layout here, whereas the clock service touches nothing
// for the same main ID. Pin 120 is in GAFR word 7 with its field at bits 16-17, so function 3 is
// 00030000. Clearing its direction rewrites GPDR3 with bit 0 of pin 96 kept. Pin 121 stays out of
// range.
TEST_F(SocGpio, UnknownProcessorIsTreatedAsPxa27x) {
    Install(Processor::Pxa27x, 0x69054150u);  // product code 21
    GpioSetDirection(96, TRUE);
    GpioSetAltFunction(120, 3, FALSE);
    GpioSetLevel(121, TRUE);
    EXPECT_EQ(TakeTrace(), Lines({
                               "R 40E0010C 00000000 GPIO.GPDR3",
                               "W 40E0010C 00000001 GPIO.GPDR3",
                               "R 40E00070 00000000 GPIO.GAFR3_U",
                               "W 40E00070 00030000 GPIO.GAFR3_U",
                               "R 40E0010C 00000001 GPIO.GPDR3",
                               "W 40E0010C 00000001 GPIO.GPDR3",
                           }));
}

TEST_F(SocGpio, SetsUpOnFirstUseAndAgainAfterRelease) {
    Install(Processor::Pxa300);
    const size_t mappings = host::OpenMappingCount();
    GpioInit();
    // Repeating the call must not map the blocks a second time.
    GpioInit();
    EXPECT_EQ(host::OpenMappingCount(), mappings + 2);  // GPIO block and pin registers
    GpioRelease();
    GpioRelease();
    EXPECT_EQ(host::OpenMappingCount(), mappings);
    // No GpioInit comes before this, so the call itself has to set the service up again.
    GpioSetLevel(0, TRUE);
    EXPECT_EQ(host::OpenMappingCount(), mappings + 2);
    EXPECT_EQ(TakeTrace(), Lines({"W 40E00018 00000001 GPIO.GPSR0"}));
}

TEST_F(SocGpio, UnmappableBlockLeavesTheServiceDownAndTouchesNothing) {
    const struct {
        Processor processor;
        // In the second case the GPIO block is already mapped when the pin registers fail, and the
        // unchanged count shows that it is given back.
        unsigned failingAlloc;  // 1: the GPIO block, 2: the pin registers
    } cases[] = {{Processor::Pxa27x, 1}, {Processor::Pxa320, 1}, {Processor::Pxa320, 2}};
    for (const auto& c : cases) {
        Install(c.processor);
        const size_t mappings = host::OpenMappingCount();
        // Set after Install, so the count starts at the driver's own allocations.
        host::FailNthCall(host::Service::VirtualAlloc, c.failingAlloc);
        GpioSetDirection(5, TRUE);
        EXPECT_TRUE(TakeTrace().empty());
        EXPECT_EQ(host::OpenMappingCount(), mappings);
        GpioSetLevel(5, TRUE);  // the next use sets up again
        // The failed direction call is not made up for later: only the level write appears, with
        // bit 5 for pin 5. GPSR0 has the same address on both processors tried.
        EXPECT_EQ(TakeTrace(), Lines({"W 40E00018 00000020 GPIO.GPSR0"}));
        TearDown();
    }
}

}  // namespace
