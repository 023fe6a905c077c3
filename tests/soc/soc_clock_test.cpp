// Unit clocks on the three clock families.
#include "soc_fixture.h"

namespace {

using sim::Processor;

class SocClock : public SocFixture {};

TEST_F(SocClock, Ac97UnitOnEachFamilyAndUnitOneInTheSecondWord) {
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
        EXPECT_EQ(off[1].substr(11), c.on[0].substr(11));  // the value read before
        EXPECT_FALSE(Module().Ac97ClockOn());
        TearDown();
    }
}

TEST_F(SocClock, UnitsOutsideTheTableAndUnknownProcessorsTouchNothing) {
    Install(Processor::Pxa320);
    ClockEnable(37, TRUE);
    ClockEnable(0xFFFFFFFFu, TRUE);
    EXPECT_TRUE(TakeTrace().empty());
    TearDown();
    Install(Processor::Pxa27x, 0x69054150u);  // product code 21
    const size_t mappings = host::OpenMappingCount();
    ClockEnable(CLOCK_UNIT_AC97, TRUE);
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_EQ(host::OpenMappingCount(), mappings);
}

TEST_F(SocClock, SetsUpOnceAndRetriesAfterAFailedMapping) {
    Install(Processor::Pxa300);
    const size_t mappings = host::OpenMappingCount();
    host::FailNthCall(host::Service::VirtualCopy, 1);
    ClockEnable(CLOCK_UNIT_AC97, TRUE);
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_EQ(host::OpenMappingCount(), mappings);
    ClockInit();
    ClockInit();
    EXPECT_EQ(host::OpenMappingCount(), mappings + 1);
    ClockEnable(CLOCK_UNIT_AC97, TRUE);
    EXPECT_EQ(TakeTrace().size(), 2u);
    ClockRelease();
    ClockRelease();
    EXPECT_EQ(host::OpenMappingCount(), mappings);
}

}  // namespace
