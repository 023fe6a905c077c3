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

class SimTouchTest : public DigitiserFixture {};

TEST_F(SimTouchTest, PenLineOnlyWhileArmedAndOnTheWiredGpio) {
    Install({sim::Processor::Pxa320, sim::CodecClass::Wm9712});
    EXPECT_EQ(Rig().PenGpio(), 132u);
    sim::Codec& codec = Module().GetCodec();
    Rig().Touch(10, 10);
    EXPECT_FALSE(Rig().PenLineAsserted());  // nothing armed, nothing routed
    codec.Write(0x58, 0x0002, 0);           // line routed onto the pin
    codec.Write(0x78, 0x4000, 0);           // pen detection on
    EXPECT_FALSE(Rig().PenLineAsserted());  // the pen source does not wake the line yet
    codec.Write(0x52, 0x2000, 0);
    EXPECT_TRUE(Rig().PenLineAsserted());
    EXPECT_TRUE(Module().Pin(132).high);
    codec.Write(0x52, 0x0000, 0);
    EXPECT_FALSE(Rig().PenLineAsserted());
    EXPECT_FALSE(Module().Pin(132).high);
}

TEST_F(SimTouchTest, ConversionIsReadyAfterItsTime) {
    Install({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    sim::Codec& codec = Module().GetCodec();
    Rig().Touch(320, 240);
    codec.Write(0x64, 0x0A12, 1000000);
    codec.Write(0x66, 0x8088, 1000000);
    EXPECT_EQ(codec.Read(0x68, 1009999) & 0x8000, 0);
    const uint16_t data = codec.Read(0x68, 1010000);
    EXPECT_NE(data & 0x8000, 0);
    EXPECT_EQ(data & 0x3FFu, Rig().GetPanel().Ideal(sim::PanelChannel::X, 1023));
    codec.Write(0x76, 0x0000, 0);
}

TEST_F(SimTouchTest, TwelveBitBusyBitAndStall) {
    Install({sim::Processor::Pxa27x, sim::CodecClass::Wm9713});
    sim::Codec& codec = Module().GetCodec();
    Rig().Touch(320, 240);
    codec.Write(0x74, 0x0204, 2000000);
    EXPECT_NE(codec.Read(0x74, 2000000) & 0x0200, 0);
    EXPECT_EQ(codec.Read(0x74, 2005000) & 0x0200, 0);
    const uint16_t data = codec.Read(0x7A, 2005000);
    EXPECT_NE(data & 0x8000, 0);  // pen down
    EXPECT_EQ(data & 0x0FFFu, Rig().GetPanel().Ideal(sim::PanelChannel::Y, 4095));
    Rig().Digitiser()->SetConversionsStall(true);
    codec.Write(0x74, 0x0202, 3000000);
    EXPECT_NE(codec.Read(0x74, 9000000) & 0x0200, 0);
}

}  // namespace
}  // namespace digitisertest
