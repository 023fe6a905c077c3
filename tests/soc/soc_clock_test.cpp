// Unit clocks on the three clock families.
#include "soc_fixture.h"

namespace {

using sim::Processor;

// Switches clock units through ClockEnable on a simulated module and checks the result in the bus
// trace or in the clock words themselves. A test first calls Install, which builds the module and
// starts the trace. TakeTrace then hands over the accesses so far and clears them, so each check
// sees just the calls since the last one. Tests that go through several processors call TearDown
// between modules.
class SocClock : public SocFixture {};

TEST_F(SocClock, Ac97UnitOnEachFamilyAndUnitOneInTheSecondWord) {
    // Switching on is one read and one write that adds a single bit. Unit 13 on the PXA310 is bit
    // 43, so bit 11 of the second word: 00000010 becomes 00000810.
    const struct {
        Processor processor;
        DWORD unit;
        Lines on;
    } cases[] = {
        {Processor::Pxa27x, CLOCK_UNIT_AC97,
         {"R 41300004 00400200 CLK.CKEN", "W 41300004 00400204 CLK.CKEN"}},
        {Processor::Pxa320, CLOCK_UNIT_AC97,
         {"R 4134000C 00400200 CLK.CKENA", "W 4134000C 01400200 CLK.CKENA"}},
        {Processor::Pxa300, CLOCK_UNIT_AC97,
         {"R 4134000C 00400200 CLK.CKENA", "W 4134000C 01400200 CLK.CKENA"}},
        {Processor::Pxa310, CLOCK_UNIT_AC97,
         {"R 4134000C 00400200 CLK.CKENA", "W 4134000C 01400200 CLK.CKENA"}},
        {Processor::Pxa320, 1, {"R 41340010 00000010 CLK.CKENB", "W 41340010 00000012 CLK.CKENB"}},
        // Unit 13 is bit 0 on the PXA320 but bit 43 on the PXA300 / PXA310.
        {Processor::Pxa320, 13, {"R 4134000C 00400200 CLK.CKENA", "W 4134000C 00400201 CLK.CKENA"}},
        {Processor::Pxa310, 13, {"R 41340010 00000010 CLK.CKENB", "W 41340010 00000810 CLK.CKENB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::ProcessorName(c.processor) + std::string(" unit ") + std::to_string(c.unit));
        Install(c.processor);
        ClockEnable(c.unit, TRUE);
        EXPECT_EQ(TakeTrace(), c.on);
        EXPECT_EQ(Module().Ac97ClockOn(), c.unit == CLOCK_UNIT_AC97);
        ClockEnable(c.unit, FALSE);
        const Lines off = TakeTrace();
        ASSERT_EQ(off.size(), 2u);
        // The first 11 characters are the access letter, the address and two spaces. The rest is
        // value and register name, so a read can be compared with a write.
        EXPECT_EQ(off[1].substr(11), c.on[0].substr(11));  // the value read before
        EXPECT_FALSE(Module().Ac97ClockOn());
        // Releases the driver's clock service before the next module is built. The call gtest
        // makes at the end finds no module and skips the bus checks.
        TearDown();
    }
}

// Every logical unit switches exactly its own bit on each family (PXA27x,
// PXA320, PXA300/PXA310), with the other bits of both words kept.
TEST_F(SocClock, EveryUnitSwitchesItsOwnBitOnEveryFamily) {
    // Bit of units 0-36 on families 0, 1 and 2; 32-63 in the second word.
    const unsigned kBits[37][3] = {
        {0, 32, 32},  {31, 33, 33}, {2, 24, 24},  {3, 27, 27},  {4, 28, 28},  {6, 22, 22},  {7, 21, 21},
        {5, 23, 23},  {8, 41, 41},  {9, 48, 48},  {10, 2, 2},   {11, 20, 20}, {12, 12, 12}, {13, 0, 43},
        {14, 36, 36}, {15, 4, 4},   {16, 1, 1},   {17, 30, 30}, {18, 17, 17}, {19, 14, 14}, {20, 10, 10},
        {21, 8, 8},   {22, 9, 9},   {23, 26, 26}, {24, 3, 3},   {25, 11, 11}, {0, 7, 42},   {0, 13, 13},
        {0, 15, 15},  {0, 6, 6},    {0, 18, 18},  {0, 49, 49},  {0, 38, 38},  {0, 39, 39},  {0, 40, 40},
        {0, 25, 5},   {0, 29, 29},
    };
    // The family picks the column of kBits. The PXA27x has one clock word, so bits there stay
    // below 32.
    const struct {
        Processor processor;
        unsigned family, words;
    } families[] = {{Processor::Pxa27x, 0, 1}, {Processor::Pxa320, 1, 2}, {Processor::Pxa300, 2, 2},
                    {Processor::Pxa310, 2, 2}};
    for (const auto& f : families) {
        Install(f.processor);
        sim::ClockEnable& clocks = Module().Clocks();
        for (unsigned unit = 0; unit < 37; ++unit) {
            SCOPED_TRACE(sim::ProcessorName(f.processor) + std::string(" unit ") + std::to_string(unit));
            const unsigned bit = kBits[unit][f.family];
            // Starting from zero shows a bit set by mistake, and starting from all ones below
            // shows one cleared by mistake. The reset for each unit also matters because units 0
            // and 26-36 share bit 0 on the PXA27x.
            for (unsigned word = 0; word < f.words; ++word) clocks.SetWord(word, 0);
            ClockEnable(unit, TRUE);
            for (unsigned word = 0; word < f.words; ++word) {
                EXPECT_EQ(clocks.Word(word), bit / 32 == word ? 1u << (bit % 32) : 0u) << "word " << word;
            }
            for (unsigned word = 0; word < f.words; ++word) clocks.SetWord(word, 0xFFFFFFFFu);
            ClockEnable(unit, FALSE);
            for (unsigned word = 0; word < f.words; ++word) {
                // Unit 13 on the PXA310 leaves FFFFF7FF in word 1 and FFFFFFFF in word 0.
                EXPECT_EQ(clocks.Word(word), bit / 32 == word ? ~(1u << (bit % 32)) : 0xFFFFFFFFu) << "word " << word;
            }
        }
        TearDown();
    }
}

TEST_F(SocClock, UnitsOutsideTheTableAndUnknownProcessorsTouchNothing) {
    Install(Processor::Pxa320);
    // The table ends at unit 36, so 37 is the first number past it.
    ClockEnable(37, TRUE);
    ClockEnable(0xFFFFFFFFu, TRUE);
    EXPECT_TRUE(TakeTrace().empty());
    TearDown();
    Install(Processor::Pxa27x, 0x69054150u);  // product code 21
    // Counted after Install, so that the comparison below covers just what ClockEnable maps.
    const size_t mappings = host::OpenMappingCount();
    ClockEnable(CLOCK_UNIT_AC97, TRUE);
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_EQ(host::OpenMappingCount(), mappings);
}

TEST_F(SocClock, SetsUpOnceAndRetriesAfterAFailedMapping) {
    Install(Processor::Pxa300);
    const size_t mappings = host::OpenMappingCount();
    // The first use sets the service up, and this makes that setup fail. The call must then
    // neither reach a register nor keep a mapping.
    host::FailNthCall(host::Service::VirtualCopy, 1);
    ClockEnable(CLOCK_UNIT_AC97, TRUE);
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_EQ(host::OpenMappingCount(), mappings);
    ClockInit();
    ClockInit();
    // The second ClockInit adds no mapping, and the earlier failure does not block the first.
    EXPECT_EQ(host::OpenMappingCount(), mappings + 1);
    ClockEnable(CLOCK_UNIT_AC97, TRUE);
    EXPECT_EQ(TakeTrace().size(), 2u);
    ClockRelease();
    // A second release must leave the count where the first one put it.
    ClockRelease();
    EXPECT_EQ(host::OpenMappingCount(), mappings);
}

}  // namespace
