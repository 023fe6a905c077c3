// The simulated panel and touch digitisers: readings from the stylus,
// conversions that take time, and the pen line raised only while armed.
#include "digitiser_fixture.h"

namespace digitisertest {
namespace {

TEST(SimTouchPanel, OrientationOffsetAndScale) {
    const struct {
        bool swap, mirrorX, mirrorY;
        uint32_t x, y;  // 12-bit readings of the stylus at (160, 360) on 640 x 480
    } cases[] = {
        {false, false, false, 1024, 3071},
        {false, true, false, 3071, 3071},
        {false, false, true, 1024, 1024},
        {true, false, false, 3071, 1024},
    };
    for (const auto& c : cases) {
        sim::PanelConfig config;
        config.swapAxes = c.swap;
        config.mirrorX = c.mirrorX;
        config.mirrorY = c.mirrorY;
        config.offsetX = config.offsetY = 0;
        config.scaleX = config.scaleY = 1;
        sim::Panel panel(config);
        panel.Touch(160, 360);
        EXPECT_EQ(panel.Convert(sim::PanelChannel::X, 4095), c.x);
        EXPECT_EQ(panel.Convert(sim::PanelChannel::Y, 4095), c.y);
    }
    sim::Panel panel;  // default: 5 % in from each edge, 90 % of the scale
    panel.Touch(0, 480, 0.25);
    EXPECT_EQ(panel.Ideal(sim::PanelChannel::X, 1000), 50u);
    EXPECT_EQ(panel.Ideal(sim::PanelChannel::Y, 1000), 950u);
    EXPECT_EQ(panel.Ideal(sim::PanelChannel::Pressure, 1000), 250u);
    panel.Lift();
    EXPECT_EQ(panel.Ideal(sim::PanelChannel::X, 1023), 1023u);  // floating plates
    EXPECT_EQ(panel.Ideal(sim::PanelChannel::Pressure, 1023), 0u);
}

// A stylus on a path is read where the path has it at the instant of each
// conversion: at its first point before the path starts, moving straight and
// evenly between points (given in any order), at its last point after it.
TEST(SimTouchPanel, StylusOnAPathIsReadWhereItIsAtEachConversion) {
    sim::PanelConfig config;
    config.offsetX = config.offsetY = 0;
    config.scaleX = config.scaleY = 1;
    sim::Panel panel(config);  // 640 x 480: a reading at full scale 640 or 480 is the pixel
    const uint64_t start = host::NowMicroseconds() + 1000;
    panel.Follow({{start + 3000, 600, 400, 0.8}, {start, 40, 40, 0.2}, {start + 1000, 440, 240, 0.6}});
    const struct {
        uint64_t at;  // microseconds from the path's start
        uint32_t x, y, pressure;
    } cases[] = {{0, 40, 40, 20},      {500, 240, 140, 40},  {1000, 440, 240, 60},
                 {2000, 520, 320, 70}, {3000, 600, 400, 80}, {9000, 600, 400, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        host::SetVirtualTime(start + c.at);
        EXPECT_EQ(panel.Convert(sim::PanelChannel::X, 640), c.x);
        EXPECT_EQ(panel.Convert(sim::PanelChannel::Y, 480), c.y);
        EXPECT_EQ(panel.Convert(sim::PanelChannel::Pressure, 100), c.pressure);
        const sim::PathPoint there = panel.StylusAt(start + c.at);  // the same without the clock
        EXPECT_DOUBLE_EQ(there.x, c.x);
        EXPECT_DOUBLE_EQ(there.y, c.y);
    }
    EXPECT_DOUBLE_EQ(panel.StylusAt(start - 1000).x, 40);
    panel.Touch(10, 20);  // a touch ends the path: the stylus stays there
    host::SetVirtualTime(start + 20000);
    EXPECT_EQ(panel.Convert(sim::PanelChannel::X, 640), 10u);
    EXPECT_DOUBLE_EQ(panel.StylusAt(start + 1000).y, 20);
    panel.Move(0, 0, 640, 480, start + 20000, start + 30000);
    panel.Lift();  // and so does a lift
    EXPECT_FALSE(panel.Touched());
    EXPECT_EQ(panel.Convert(sim::PanelChannel::X, 640), 640u);
}

TEST(SimTouchPanel, NoiseOutliersAndSettling) {
    sim::PanelConfig config;
    config.noise = 0.002;
    config.outlierRate = 0.1;
    config.settlingConversions = 2;
    sim::Panel panel(config);
    panel.Touch(320, 240);
    const uint32_t ideal = panel.Ideal(sim::PanelChannel::X, 4095);
    panel.Drive(sim::PanelChannel::X);
    EXPECT_LT(panel.Convert(sim::PanelChannel::X, 4095), ideal - 300);  // settling
    int outliers = 0, close = 0;
    for (int i = 0; i < 1000; ++i) {
        const int delta = int(panel.Convert(sim::PanelChannel::X, 4095)) - int(ideal);
        if (std::abs(delta) > 500) ++outliers;
        if (std::abs(delta) <= 9) ++close;
    }
    EXPECT_GT(outliers, 50);
    EXPECT_LT(outliers, 150);
    EXPECT_EQ(outliers + close, 1000 - 1);  // the second settling conversion aside
}

// A panel that slipped reads as though the stylus were further along; the
// listener still learns where the stylus really was, also at the conversion
// after which it lifts.
TEST(SimTouchPanel, ShiftAndWhereTheStylusWas) {
    sim::PanelConfig config;
    config.offsetX = config.offsetY = 0;
    config.scaleX = config.scaleY = 1;
    sim::Panel panel(config);
    std::vector<sim::Stylus> seen;
    panel.SetConversionListener([&](sim::PanelChannel, uint32_t, uint32_t, const sim::Stylus& s) {
        seen.push_back(s);
    });
    panel.Touch(160, 360);
    panel.Shift(64, -48);
    EXPECT_EQ(panel.Ideal(sim::PanelChannel::X, 4095), 1433u);  // as at (224, 312)
    EXPECT_EQ(panel.Ideal(sim::PanelChannel::Y, 4095), 2662u);
    panel.LiftAfterConversions(1);
    panel.Convert(sim::PanelChannel::X, 4095);
    panel.Convert(sim::PanelChannel::Y, 4095);
    ASSERT_EQ(2u, seen.size());
    EXPECT_TRUE(seen[0].touched);
    EXPECT_EQ(160, seen[0].x);
    EXPECT_EQ(360, seen[0].y);
    EXPECT_FALSE(seen[1].touched);
    EXPECT_FALSE(panel.Where().touched);
}

class SimTouchTest : public DigitiserFixture {};

// From the power-on state the pen line reaches the processor's GPIO only
// with every set-up step of the codec's digitiser, pen-down source and
// interrupt pin; the status latches (sticky) until written 0.
TEST_F(SimTouchTest, PenLineNeedsEveryStepOfTheInterruptSetUp) {
    struct Step {
        const char* name;
        unsigned reg;
        uint16_t keep, set;
    };
    const Step steps[] = {{"digitiser powered", 0x58, 0xFBFF, 0},
                          {"pin an output", 0x4C, 0xFFFB, 0},
                          {"pin in GPIO use", 0x56, 0xFFFB, 0},
                          {"active high", 0x4E, 0xFFFF, 0x2000},
                          {"sticky", 0x50, 0xFFFF, 0x2000},
                          {"line routed out", 0x58, 0xFFFF, 0x0002},
                          {"detection armed", 0x78, 0x3FFF, 0x4000},
                          {"wake-up enabled", 0x52, 0xFFFF, 0x2000}};
    const struct {
        const char* omitted;  // the step left out
        bool idle, touched, lifted, cleared;  // the line before, during and after a touch
    } cases[] = {
        {"nothing", false, true, true, false},
        {"digitiser powered", false, false, false, false},
        {"pin an output", false, false, false, false},
        {"pin in GPIO use", false, false, false, false},
        {"active high", true, true, true, true},  // active while no pen is sensed
        {"sticky", false, true, false, false},
        {"line routed out", false, false, false, false},
        {"detection armed", false, false, false, false},
        {"wake-up enabled", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.omitted);
        Install({sim::Processor::Pxa320, sim::CodecClass::Wm9712});
        EXPECT_EQ(Rig().PenGpio(), 132u);
        sim::Codec& codec = Module().GetCodec();
        for (const Step& step : steps) {
            if (std::string(step.name) != c.omitted)
                codec.Write(step.reg, uint16_t((codec.Read(step.reg, 0) & step.keep) | step.set), 0);
        }
        EXPECT_EQ(Rig().PenLineAsserted(), c.idle);
        Rig().Touch(10, 10);
        EXPECT_EQ(Rig().PenLineAsserted(), c.touched);
        EXPECT_EQ(Module().Pin(132).high, c.touched);
        Rig().Lift();
        EXPECT_EQ(Rig().PenLineAsserted(), c.lifted);
        codec.Write(0x54, 0xDFFF, 0);  // the latched status cleared
        EXPECT_EQ(Rig().PenLineAsserted(), c.cleared);
        TearDown();
    }
}

// Of the 12-bit digitiser's modes (0x78 bits 15-14) only 01 detects the pen
// with wake-up; 01 and 11 convert; 00 and 10 are off: no conversion ends,
// the data reads 0 and the pen bit does not follow the stylus.
TEST_F(SimTouchTest, TwelveBitModesConvertDetectAndWakeAsThePartDoes) {
    const struct {
        uint16_t mode;
        bool converts, detects;
    } modes[] = {{0x0000, false, false}, {0x4000, true, true}, {0x8000, false, false}, {0xC000, true, false}};
    for (const auto& m : modes) {
        SCOPED_TRACE(Hex(m.mode, 4));
        Install({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
        sim::Codec& codec = Module().GetCodec();
        for (const auto& write : std::vector<std::pair<unsigned, uint16_t>>{
                 {0x58, 0x0002}, {0x4C, 0}, {0x56, 0}, {0x4E, 0x2000}, {0x50, 0x2000}, {0x52, 0x2000}}) {
            codec.Write(write.first, write.second, 0);
        }
        codec.Write(0x78, uint16_t(m.mode | 0x2120), 0);
        Rig().Touch(320, 240);
        EXPECT_EQ(Rig().PenLineAsserted(), m.detects);
        codec.Write(0x76, 0x90F0, 1000000);
        EXPECT_EQ((codec.Read(0x76, 2000000) & 0x8000) == 0, m.converts);
        const uint16_t data = codec.Read(0x7A, 2000000);
        EXPECT_EQ((data & 0x8000) != 0, m.converts) << "the pen bit";
        EXPECT_EQ(data & 0x0FFFu, m.converts ? Rig().GetPanel().Ideal(sim::PanelChannel::X, 4095) : 0u);
        TearDown();
    }
}

// A 12-bit conversion samples after the settle delay its code asks for (0x76
// bits 4-7, in 48 kHz link frames: code 15 none) and is ready two frames
// later; the readback then carries the channel it converted in bits 12-14.
TEST_F(SimTouchTest, TwelveBitConversionTakesItsSettleCodeAndCarriesItsChannel) {
    const uint64_t frame = 1000000000u / 48000u;
    const struct {
        sim::CodecClass codec;
        unsigned timing;     // register and value of the settle code
        uint16_t timingValue;
        unsigned start;      // the command
        uint16_t command;
        uint64_t delayFrames;
        unsigned channel;
    } cases[] = {
        {sim::CodecClass::Wm9712, 0x76, 0, 0x76, 0x90F0, 0, 1},
        {sim::CodecClass::Wm9712, 0x76, 0, 0x76, 0xA000, 1, 2},
        {sim::CodecClass::Wm9712, 0x76, 0, 0x76, 0xB040, 16, 3},
        {sim::CodecClass::Wm9712, 0x76, 0, 0x76, 0x90E0, 288, 1},
        {sim::CodecClass::Wm9713, 0x76, 0x00F0, 0x74, 0x0202, 0, 1},
        {sim::CodecClass::Wm9713, 0x76, 0x0030, 0x74, 0x0204, 8, 2},
        {sim::CodecClass::Wm9713, 0x76, 0x0060, 0x74, 0x0208, 48, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sim::CodecClassName(c.codec)) + " " + Hex(c.command, 4));
        Install({sim::Processor::Pxa27x, c.codec});
        sim::Codec& codec = Module().GetCodec();
        const unsigned busy = c.codec == sim::CodecClass::Wm9712 ? 0x8000 : 0x0200;
        const std::vector<std::pair<unsigned, uint16_t>> powerUp =
            c.codec == sim::CodecClass::Wm9712
                ? std::vector<std::pair<unsigned, uint16_t>>{{0x58, 0}}
                : std::vector<std::pair<unsigned, uint16_t>>{{0x26, 0x000F}, {0x3C, 0}};
        for (const auto& write : powerUp) codec.Write(write.first, write.second, 0);
        codec.Write(0x78, 0x6120, 0);
        if (c.timing != c.start) codec.Write(c.timing, c.timingValue, 0);
        Rig().Touch(320, 240);
        const uint64_t start = 1000000, ready = start + (c.delayFrames + 2) * frame;
        codec.Write(c.start, c.command, start);
        EXPECT_NE(codec.Read(c.start, ready - 1) & busy, 0u);
        EXPECT_EQ(codec.Read(c.start, ready) & busy, 0u);
        EXPECT_EQ((codec.Read(0x7A, ready) >> 12) & 7u, c.channel);
        TearDown();
    }
}

// The 10-bit class's conversion is valid two link frames after its start.
TEST_F(SimTouchTest, ConversionIsReadyAfterItsTime) {
    Install({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    sim::Codec& codec = Module().GetCodec();
    Rig().Touch(320, 240);
    const uint64_t ready = 1000000 + 2 * (1000000000u / 48000u);
    codec.Write(0x64, 0x0A12, 1000000);
    codec.Write(0x66, 0x8088, 1000000);
    EXPECT_EQ(codec.Read(0x68, ready - 1) & 0x8000, 0);
    const uint16_t data = codec.Read(0x68, ready);
    EXPECT_NE(data & 0x8000, 0);
    EXPECT_EQ(data & 0x3FFu, Rig().GetPanel().Ideal(sim::PanelChannel::X, 1023));
}

// The 10-bit class converts the input its ADC control selects, all three
// bits of it: with a plate driven, the other plate's ends read the position,
// the driven plate's own ends the reference and ground, the auxiliary inputs
// nothing of the panel.
TEST_F(SimTouchTest, TenBitConversionReadsTheInputItsControlSelects) {
    Install({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    sim::Codec& codec = Module().GetCodec();
    Rig().Touch(320, 360);
    const unsigned x = Rig().GetPanel().Ideal(sim::PanelChannel::X, 1023);
    const unsigned y = Rig().GetPanel().Ideal(sim::PanelChannel::Y, 1023);
    const struct {
        uint16_t plates;
        unsigned readings[8];  // inputs TSPX, TSMX, TSPY, TSMY, AD0-AD3
    } cases[] = {
        {0x0A12, {1023, 0, x, x, 0, 0, 0, 0}},
        {0x0A48, {y, y, 1023, 0, 0, 0, 0, 0}},
    };
    uint64_t at = 1000000;
    for (const auto& c : cases) {
        codec.Write(0x64, c.plates, at);
        for (uint16_t input = 0; input < 8; ++input) {
            SCOPED_TRACE(Hex(c.plates, 4) + " input " + std::to_string(input));
            codec.Write(0x66, uint16_t(0x8080 | input << 2), at);
            at += 1000000;
            EXPECT_EQ(codec.Read(0x68, at) & 0x3FFu, c.readings[input]);
        }
    }
}

// A 12-bit class converts only with its digitiser powered up from its
// power-on state; otherwise a conversion stays busy, its data reads 0 and
// its pen bit does not follow the stylus.
TEST_F(SimTouchTest, TwelveBitConversionNeedsTheDigitiserPoweredAndCanStall) {
    const struct {
        sim::CodecClass codec;
        unsigned start, busy;  // start register, its busy bit
        uint16_t x;            // the start command of an X conversion
        std::vector<std::pair<unsigned, uint16_t>> powerUp;  // register, bits to clear
    } classes[] = {
        {sim::CodecClass::Wm9713, 0x74, 0x0200, 0x0202, {{0x26, 0x3800}, {0x3C, 0x8400}}},
        {sim::CodecClass::Wm9712, 0x76, 0x8000, 0x90F0, {{0x58, 0x0400}}},
    };
    for (const auto& c : classes) {
        for (size_t omitted = 0; omitted <= c.powerUp.size(); ++omitted) {
            const bool powered = omitted == c.powerUp.size();
            SCOPED_TRACE(std::string(sim::CodecClassName(c.codec)) +
                         (powered ? " powered" : " without clearing " + Hex(c.powerUp[omitted].first, 2)));
            Install({sim::Processor::Pxa27x, c.codec});
            sim::Codec& codec = Module().GetCodec();
            for (size_t i = 0; i < c.powerUp.size(); ++i) {
                const unsigned reg = c.powerUp[i].first;
                EXPECT_EQ(codec.Register(reg) & c.powerUp[i].second, c.powerUp[i].second) << "power-on";
                if (i != omitted) codec.Write(reg, uint16_t(codec.Read(reg, 0) & ~c.powerUp[i].second), 0);
            }
            codec.Write(0x78, 0x6120, 0);  // converting, pen detection
            Rig().Touch(320, 240);
            codec.Write(c.start, c.x, 2000000);
            EXPECT_NE(codec.Read(c.start, 2000000) & c.busy, 0u);
            EXPECT_EQ(codec.Read(c.start, 9000000) & c.busy, powered ? 0u : c.busy);
            const uint16_t data = codec.Read(0x7A, 9000000);
            EXPECT_EQ(data & 0x8000, powered ? 0x8000 : 0);  // the pen bit only while powered
            EXPECT_EQ(data & 0x0FFFu, powered ? Rig().GetPanel().Ideal(sim::PanelChannel::X, 4095) : 0u);
            if (powered) {
                Rig().Digitiser()->SetConversionsStall(true);
                codec.Write(c.start, c.x, 10000000);
                EXPECT_NE(codec.Read(c.start, 90000000) & c.busy, 0u);
            }
            TearDown();
        }
    }
}

// A codec reset aborts a running conversion, clears its data and the latched
// pen status, and leaves the digitiser powered down again.
TEST_F(SimTouchTest, CodecResetAbortsTheConversionAndDropsThePenLine) {
    Install({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    sim::Codec& codec = Module().GetCodec();
    for (const auto& write : std::vector<std::pair<unsigned, uint16_t>>{
             {0x58, 0x0002}, {0x4C, 0}, {0x56, 0}, {0x4E, 0x2000}, {0x50, 0x2000}, {0x78, 0x4000}, {0x52, 0x2000}}) {
        codec.Write(write.first, write.second, 0);
    }
    Rig().Touch(320, 240);
    ASSERT_TRUE(Rig().PenLineAsserted());
    codec.Write(0x76, 0x90F0, 1000000);
    EXPECT_EQ(codec.Read(0x7A, 1050000) & 0x0FFFu, Rig().GetPanel().Ideal(sim::PanelChannel::X, 4095));
    codec.Write(0x76, 0x90F0, 2000000);
    codec.ColdReset();
    EXPECT_FALSE(Rig().PenLineAsserted());
    EXPECT_EQ(codec.Read(0x76, 2000000) & 0x8000, 0);  // nothing converting
    EXPECT_EQ(codec.Read(0x7A, 3000000) & 0x0FFF, 0);
    EXPECT_EQ(codec.Register(0x58), 0x0400);
    codec.Write(0x76, 0x90F0, 4000000);  // powered down again: never ends
    EXPECT_NE(codec.Read(0x76, 9000000) & 0x8000, 0);
}

// The 10-bit class senses the pen only with its plates biased for pen
// detection, as its pen-detect modes set them; at power-on they are not.
TEST_F(SimTouchTest, TenBitPenSenseNeedsThePenDetectBias) {
    Install({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    sim::Codec& codec = Module().GetCodec();
    Rig().Touch(320, 240);
    for (uint16_t mode : {uint16_t(0x0000), uint16_t(0x0A12), uint16_t(0x09C3), uint16_t(0x00C0), uint16_t(0x00C3)}) {
        codec.Write(0x64, mode, 0);
        EXPECT_EQ((codec.Read(0x64, 0) & 0x1000) == 0, mode == 0x00C0 || mode == 0x00C3) << Hex(mode, 4);
    }
    Rig().Lift();
    EXPECT_NE(codec.Read(0x64, 0) & 0x1000, 0);
}

}  // namespace
}  // namespace digitisertest
