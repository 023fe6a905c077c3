// The AC97 link's pin set-up on each processor, as register traces, and the
// pins the simulated module then shows.
#include "soc_fixture.h"

namespace {

using sim::Processor;

struct PinSetupCase {
    Processor processor;
    Lines trace;
};

const Lines kPxa27xSetup = {
    // bit clock 28 and data in 29: inputs, function 1
    "R 40E0000C 00000000 GPIO.GPDR0", "W 40E0000C 00000000 GPIO.GPDR0",
    "R 40E0000C 00000000 GPIO.GPDR0", "W 40E0000C 00000000 GPIO.GPDR0",
    "R 40E00058 00000000 GPIO.GAFR0_U", "W 40E00058 01000000 GPIO.GAFR0_U",
    "R 40E0000C 00000000 GPIO.GPDR0", "W 40E0000C 00000000 GPIO.GPDR0",
    "R 40E00058 01000000 GPIO.GAFR0_U", "W 40E00058 05000000 GPIO.GAFR0_U",
    "R 40E0000C 00000000 GPIO.GPDR0", "W 40E0000C 00000000 GPIO.GPDR0",
    // data out 30, frame sync 31, master clock 98: high, outputs
    "W 40E00018 40000000 GPIO.GPSR0", "W 40E00018 80000000 GPIO.GPSR0",
    "W 40E00118 00000004 GPIO.GPSR3",
    "R 40E0000C 00000000 GPIO.GPDR0", "W 40E0000C 40000000 GPIO.GPDR0",
    "R 40E0000C 40000000 GPIO.GPDR0", "W 40E0000C C0000000 GPIO.GPDR0",
    "R 40E0010C 00000000 GPIO.GPDR3", "W 40E0010C 00000004 GPIO.GPDR3",
    // their functions 2, 2, 1, each followed by the direction once more
    "R 40E00058 05000000 GPIO.GAFR0_U", "W 40E00058 25000000 GPIO.GAFR0_U",
    "R 40E0000C C0000000 GPIO.GPDR0", "W 40E0000C C0000000 GPIO.GPDR0",
    "R 40E00058 25000000 GPIO.GAFR0_U", "W 40E00058 A5000000 GPIO.GAFR0_U",
    "R 40E0000C C0000000 GPIO.GPDR0", "W 40E0000C C0000000 GPIO.GPDR0",
    "R 40E0006C 00000000 GPIO.GAFR3_L", "W 40E0006C 00000010 GPIO.GAFR3_L",
    "R 40E0010C 00000004 GPIO.GPDR3", "W 40E0010C 00000004 GPIO.GPDR3",
    // codec reset 95: low, output, function 1
    "W 40E0002C 80000000 GPIO.GPCR2",
    "R 40E00014 00000000 GPIO.GPDR2", "W 40E00014 80000000 GPIO.GPDR2",
    "R 40E00068 00000000 GPIO.GAFR2_U", "W 40E00068 40000000 GPIO.GAFR2_U",
    "R 40E00014 80000000 GPIO.GPDR2", "W 40E00014 80000000 GPIO.GPDR2",
};

const Lines kPxa320Setup = {
    // bit clock 39 and data in 35: inputs, function 1
    "W 40E00424 00000080 GPIO.GCDR1", "W 40E00424 00000008 GPIO.GCDR1",
    "R 40E10430 0000A440 MFPR.MFPR39", "W 40E10430 0000A441 MFPR.MFPR39",
    "R 40E10420 0000A440 MFPR.MFPR35", "W 40E10420 0000A441 MFPR.MFPR35",
    // data out 37, frame sync 38, master clock 34: high, outputs, function 1
    "W 40E0001C 00000020 GPIO.GPSR1", "W 40E0001C 00000040 GPIO.GPSR1",
    "W 40E0001C 00000004 GPIO.GPSR1",
    "W 40E00404 00000020 GPIO.GSDR1", "W 40E00404 00000040 GPIO.GSDR1",
    "W 40E00404 00000004 GPIO.GSDR1",
    "R 40E10428 0000A440 MFPR.MFPR37", "W 40E10428 0000A441 MFPR.MFPR37",
    "R 40E1042C 0000A440 MFPR.MFPR38", "W 40E1042C 0000A441 MFPR.MFPR38",
    "R 40E1041C 0000A440 MFPR.MFPR34", "W 40E1041C 0000A441 MFPR.MFPR34",
    // codec reset 40: low, output, function 1
    "W 40E00028 00000100 GPIO.GPCR1", "W 40E00404 00000100 GPIO.GSDR1",
    "R 40E10434 0000A440 MFPR.MFPR40", "W 40E10434 0000A441 MFPR.MFPR40",
};

// The PXA300 and PXA310 use the same pins, all below the PXA310's shift.
const Lines kPxa3x0Setup = {
    // bit clock 29 and data in 25: inputs, function 1
    "W 40E00420 20000000 GPIO.GCDR0", "W 40E00420 02000000 GPIO.GCDR0",
    "R 40E10408 0000A440 MFPR.MFPR29", "W 40E10408 0000A441 MFPR.MFPR29",
    "R 40E102D4 0000A440 MFPR.MFPR25", "W 40E102D4 0000A441 MFPR.MFPR25",
    // data out 27, frame sync 28, master clock 24: high, outputs, function 1
    "W 40E00018 08000000 GPIO.GPSR0", "W 40E00018 10000000 GPIO.GPSR0",
    "W 40E00018 01000000 GPIO.GPSR0",
    "W 40E00400 08000000 GPIO.GSDR0", "W 40E00400 10000000 GPIO.GSDR0",
    "W 40E00400 01000000 GPIO.GSDR0",
    "R 40E10400 0000A440 MFPR.MFPR27", "W 40E10400 0000A441 MFPR.MFPR27",
    "R 40E10404 0000A440 MFPR.MFPR28", "W 40E10404 0000A441 MFPR.MFPR28",
    "R 40E102D0 0000A440 MFPR.MFPR24", "W 40E102D0 0000A441 MFPR.MFPR24",
    // codec reset 23: low, output, function 1
    "W 40E00024 00800000 GPIO.GPCR0", "W 40E00400 00800000 GPIO.GSDR0",
    "R 40E102CC 0000A440 MFPR.MFPR23", "W 40E102CC 0000A441 MFPR.MFPR23",
};

void PrintTo(const PinSetupCase& c, std::ostream* os) { *os << sim::ProcessorName(c.processor); }

class SocAc97Pins : public SocFixture, public ::testing::WithParamInterface<PinSetupCase> {};

TEST_P(SocAc97Pins, SetUpInOrderAndLeftInTheirLinkFunctions) {
    Install(GetParam().processor);
    EXPECT_TRUE(GpioConfigureAc97Pins());
    EXPECT_EQ(TakeTrace(), GetParam().trace);

    // The module's own wiring of the link: each pin in its AC97 function.
    const sim::Ac97Pins& link = Module().Traits().ac97Pins;
    const struct {
        const char* role;
        sim::LinkPin pin;
        bool output;
        bool high;
    } roles[] = {
        {"bit clock", link.bitClock, false, false},  {"data in", link.dataIn, false, false},
        {"data out", link.dataOut, true, true},      {"frame sync", link.frameSync, true, true},
        {"master clock", link.masterClock, true, true}, {"reset", link.reset, true, false},
    };
    for (const auto& r : roles) {
        const sim::PinState pin = Module().Pin(r.pin.pin);
        EXPECT_EQ(pin.function, r.pin.function) << r.role;
        EXPECT_EQ(pin.output, r.output) << r.role;
        EXPECT_EQ(pin.high, r.high) << r.role;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllProcessors, SocAc97Pins,
    ::testing::Values(PinSetupCase{Processor::Pxa27x, kPxa27xSetup},
                      PinSetupCase{Processor::Pxa320, kPxa320Setup},
                      PinSetupCase{Processor::Pxa300, kPxa3x0Setup},
                      PinSetupCase{Processor::Pxa310, kPxa3x0Setup}),
    [](const ::testing::TestParamInfo<PinSetupCase>& info) {
        return std::string(sim::ProcessorName(info.param.processor));
    });

class SocAc97PinsUnknown : public SocFixture {};

TEST_F(SocAc97PinsUnknown, ProcessorWithoutAPinSetTouchesNothing) {
    Install(Processor::Pxa27x, 0x69054150u);  // product code 21
    EXPECT_FALSE(GpioConfigureAc97Pins());
    EXPECT_TRUE(TakeTrace().empty());
}

}  // namespace
