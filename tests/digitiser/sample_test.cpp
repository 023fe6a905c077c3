// Sample acquisition: the armed and polling states, the measurement's
// register sequence per codec class, averaging and spread rejection,
// pressure, and conversions that never finish.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "digitiser_fixture.h"

namespace digitisertest {
namespace {

// Repeats `block` n times.
Lines Times(int n, const Lines& block) {
    Lines lines;
    for (int i = 0; i < n; ++i) lines.insert(lines.end(), block.begin(), block.end());
    return lines;
}

Lines Join(std::initializer_list<Lines> parts) {
    Lines lines;
    for (const Lines& part : parts) lines.insert(lines.end(), part.begin(), part.end());
    return lines;
}

class DigitiserSample : public DigitiserFixture {
protected:
    // Enabled, then the first (pen-up) sample arms detection.
    void EnableArmed(const ModuleSetup& setup, const sim::PanelConfig& panel = sim::PanelConfig()) {
        Enable(setup, panel);
        ASSERT_EQ(GetPoint().flags, SampleFlags(SampleValid));
        ASSERT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
        StartTrace();
    }
    // Opens a named event the driver creates ("TouchPenDown", "TouchPenUp").
    static HANDLE OpenNamed(const wchar_t* name) { return OpenEventW(EVENT_ALL_ACCESS, FALSE, name); }
    static bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

class DigitiserSamplePerClass : public DigitiserSample, public ::testing::WithParamInterface<sim::CodecClass> {};

// The register sequence of an armed, pen-down sample with the defaults. The
// 10-bit class's conversion (two link frames) is not ready at the first poll
// of its data, one link access after the start: the second finds it.
Lines ArmedDownSequence(sim::CodecClass codec, uint16_t wakeup, uint16_t ucbReset) {
    const std::string ucbIdle = ucbReset == 0x02A0 ? "W 64 00C3" : "W 64 00C0";
    const std::string w52 = "W 52 " + Hex(wakeup & 0xDFFF, 4);
    switch (codec) {
    case sim::CodecClass::Ucb1400:
        return Join({{"R 64", "W 60 0000", "W 62 1000", "W 66 8008", "W 64 0A12"},
                     Times(4, {"W 66 8088", "R 68", "R 68"}),
                     {"W 66 8000", "W 64 0A48"},
                     Times(4, {"W 66 8080", "R 68", "R 68"}),
                     {"W 66 0000", ucbIdle, "R 64"}});
    case sim::CodecClass::Wm9713:
        return Join({{"R 7A", "R 52", w52, "W 54 DFFF", "W 76 00F0", "W 74 0002"},
                     Times(4, {"W 74 0202", "R 74", "R 7A"}),
                     {"W 74 0004"},
                     Times(4, {"W 74 0204", "R 74", "R 7A"}),
                     {"W 76 0000", "W 74 0000", "R 7A"}});
    default:
        return Join({{"R 7A", "R 52", w52, "W 54 DFFF", "W 76 10F0"},
                     Times(4, {"W 76 90F0", "R 76", "R 7A"}),
                     {"W 76 20F0"},
                     Times(4, {"W 76 A0F0", "R 76", "R 7A"}),
                     {"W 76 0000", "R 7A"}});
    }
}

TEST_P(DigitiserSamplePerClass, PenInterruptThenDownMeasuresAndPolls) {
    EnableArmed({sim::Processor::Pxa27x, GetParam()});
    const uint16_t wakeup = CodecRegister(0x52);
    ExpectTouchMeasured(160, 360);
    EXPECT_EQ(SharedWordRead(&SampleTimeout), 100u);
    EXPECT_EQ(CodecTrace(), ArmedDownSequence(GetParam(), wakeup, Module().GetCodec().ResetValue(0x00)));
    EXPECT_FALSE(Rig().PenLineAsserted());  // detection disarmed for the stroke
}

// Pen-up arms the codec and acknowledges the interrupt, so the next stroke
// interrupts again; during a stroke the interrupt stays masked, and it is
// acknowledged only once detection is armed again. A tap lifted before it is
// served stays latched in the codec and reads as a bounce.
TEST_P(DigitiserSamplePerClass, PenUpArmsDetectionAndAcknowledgesTheInterrupt) {
    Enable({sim::Processor::Pxa27x, GetParam()});
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(SysIntr, event, nullptr, 0));
    const Point point = GetPoint(11, 22);
    EXPECT_EQ(point.flags, SampleFlags(SampleValid));
    EXPECT_EQ(point.x, 11);  // pen-up keeps X and Y
    EXPECT_EQ(point.y, 22);
    EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
    if (GetParam() == sim::CodecClass::Ucb1400) {
        EXPECT_EQ(CodecTrace(), (Lines{"R 64", "W 62 1000", "W 60 1000"}));
    } else {
        EXPECT_EQ(CodecTrace(), (Lines{"R 7A", "W 54 DFFF", "R 78", "W 78 6120", "R 52",
                                       "W 52 " + Hex(CodecRegister(0x52), 4)}));
    }
    EXPECT_FALSE(Signalled(event));
    // Notes, at the write that lets the codec's pen-down source raise the
    // line, whether the interrupt is still masked; the digitiser's own
    // handling of the register follows.
    struct MaskAtArm : sim::CodecHooks {
        sim::CodecHooks* digitiser;
        unsigned reg;
        uint16_t bit;
        std::vector<bool> masked;
        uint16_t OnRead(sim::Codec& codec, unsigned r, uint16_t stored, uint64_t now) override {
            return digitiser->OnRead(codec, r, stored, now);
        }
        void OnWrite(sim::Codec& codec, unsigned r, uint16_t value, uint64_t now) override {
            if (value & bit) masked.push_back(host::IsSysIntrMasked(SysIntr));
            digitiser->OnWrite(codec, r, value, now);
        }
        void OnReset(sim::Codec& codec) override { digitiser->OnReset(codec); }
    } spy;
    spy.digitiser = Rig().Digitiser();
    spy.reg = GetParam() == sim::CodecClass::Ucb1400 ? 0x60 : 0x52;
    spy.bit = GetParam() == sim::CodecClass::Ucb1400 ? 0x1000 : 0x2000;
    Module().GetCodec().AddHooks(spy.reg, spy.reg, &spy);
    for (int stroke = 0; stroke < 2; ++stroke) {
        SCOPED_TRACE("stroke " + std::to_string(stroke));
        Rig().Touch(320, 240);
        EXPECT_TRUE(Signalled(event));  // the armed codec raised the pen line
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown));
        EXPECT_TRUE(host::IsSysIntrMasked(SysIntr));
        Rig().Lift();
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid));
        EXPECT_EQ(spy.masked, std::vector<bool>{true});  // armed first, acknowledged after
        spy.masked.clear();
        EXPECT_FALSE(host::IsSysIntrMasked(SysIntr));
        EXPECT_FALSE(Signalled(event));
    }
    Module().GetCodec().RemoveHooks(&spy);
    Rig().Touch(100, 100);
    Rig().Lift();
    EXPECT_TRUE(Rig().PenLineAsserted());
    EXPECT_TRUE(Signalled(event));
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid));
    EXPECT_FALSE(Rig().PenLineAsserted());
    EXPECT_FALSE(Signalled(event));
    InterruptDisable(SysIntr);
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Digitiser, DigitiserSamplePerClass, ::testing::ValuesIn(DigitiserClasses()), ClassName);

TEST_F(DigitiserSample, StateTableWithPenSignals) {
    SetDword(L"Events", 3);
    Enable({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    HANDLE down = OpenNamed(L"TouchPenDown");
    HANDLE up = OpenNamed(L"TouchPenUp");
    ASSERT_NE(down, nullptr);
    ASSERT_NE(up, nullptr);
    // Polling, pen up (the first call after enabling): up signal, armed.
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid));
    EXPECT_TRUE(Signalled(up));
    // Armed, pen up (a bounce): only the up signal.
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid));
    EXPECT_FALSE(Signalled(down));
    EXPECT_TRUE(Signalled(up));
    EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
    // Armed, pen down: down signal, polling.
    Rig().Touch(100, 100);
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown));
    EXPECT_TRUE(Signalled(down));
    EXPECT_EQ(SharedWordRead(&SampleTimeout), 100u);
    // Polling, pen down: no signal.
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown));
    EXPECT_FALSE(Signalled(down));
    EXPECT_FALSE(Signalled(up));
    // Polling, pen up: up signal, armed again.
    Rig().Lift();
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid));
    EXPECT_TRUE(Signalled(up));
    EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
    CloseHandle(down);
    CloseHandle(up);
}

TEST_F(DigitiserSample, PenAlreadyDownAfterEnablingIsMeasuredWithoutDisarmOrDownSignal) {
    SetDword(L"Events", 3);
    Enable({sim::Processor::Pxa27x, sim::CodecClass::Wm9713});
    HANDLE down = OpenNamed(L"TouchPenDown");
    Rig().Touch(200, 200);
    StartTrace();
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown));
    const Lines trace = CodecTrace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "W 54 DFFF"), 0);
    EXPECT_FALSE(Signalled(down));
    Rig().Lift();
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid));
    EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
    CloseHandle(down);
}

TEST_F(DigitiserSample, PenLiftedDuringTheMeasurementIsIgnoredWithItsCoordinates) {
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    Rig().Touch(320, 240);
    const INT x = INT(Expected(sim::PanelChannel::X));
    Rig().GetPanel().LiftAfterConversions(8);  // after the last Y conversion
    const Point point = GetPoint();
    EXPECT_EQ(point.flags, SampleFlags(SampleValid | SampleDown | SampleIgnore));
    EXPECT_EQ(point.x, x);
}

TEST_F(DigitiserSample, ZeroSamplesFailsEveryAxisButKeepsTheCycle) {
    SetDword(L"Samples", 0);
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    Rig().Touch(320, 240);
    const Point point = GetPoint();
    EXPECT_EQ(point.flags, SampleFlags(SampleDown | SampleIgnore));
    EXPECT_EQ(point.x, -1);
    EXPECT_EQ(point.y, -1);
    EXPECT_EQ(SharedWordRead(&SampleTimeout), 100u);
    Rig().Lift();
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid));
    EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
}

TEST_F(DigitiserSample, SpreadEqualToTheLimitPassesOneMoreFails) {
    const struct {
        std::vector<uint32_t> readings;
        SampleFlags flags;
        INT x;
    } cases[] = {
        {{100, 150, 120, 130}, SampleValid | SampleDown, 125},
        {{100, 151, 120, 130}, SampleDown | SampleIgnore, -1},
        {{10, 10, 10, 11}, SampleValid | SampleDown, 10},  // the mean truncates
    };
    for (const auto& c : cases) {
        EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
        Rig().Touch(320, 240);
        Rig().GetPanel().Script(c.readings);
        const Point point = GetPoint();
        EXPECT_EQ(point.flags, c.flags);
        EXPECT_EQ(point.x, c.x);
        TearDown();
    }
}

TEST_F(DigitiserSample, DummySamplesDiscardTheSettlingConversions) {
    sim::PanelConfig panel;
    panel.settlingConversions = 2;  // the first two after the plates switch read low
    for (uint32_t dummies : {0u, 2u}) {
        SetDword(L"DummySamples", dummies);
        EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Wm9712}, panel);
        Rig().Touch(320, 240);
        const Point point = GetPoint();
        EXPECT_EQ(point.flags, dummies == 0 ? SampleFlags(SampleDown | SampleIgnore)
                                            : SampleFlags(SampleValid | SampleDown)) << dummies;
        const Lines trace = CodecTrace();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "W 76 90F0"), dummies == 0 ? 2 : 6);
        TearDown();
    }
}

// The pressure step of each class: its own set-up and start command (four
// conversions), and "MinZValue" as the smallest pressure that passes. The
// 10-bit class reads the pressure itself, the 12-bit classes the plates'
// resistance, which is inverted against full scale.
TEST_P(DigitiserSamplePerClass, PressureEqualToMinZValuePassesOneBelowFails) {
    const double pressure = 0.6;
    const bool ucb = GetParam() == sim::CodecClass::Ucb1400;
    sim::Panel probe;
    probe.Touch(320, 240, pressure);
    const unsigned z = ucb ? probe.Ideal(sim::PanelChannel::Pressure, 1023)
                           : 1023 - ((4095 - probe.Ideal(sim::PanelChannel::Pressure, 4095)) >> 2);
    const struct {
        Lines setUp;  // written before the pressure conversions
        std::string start;
    } steps[] = {{{"W 66 8000", "W 64 09C3"}, "W 66 8080"},  // UCB1400
                 {{"W 76 0040"}, "W 74 0208"},               // WM9713: WaitZCode 4 timing, then DIG1
                 {{}, "W 76 B040"}};                         // WM9712: WaitZCode 4 in the command
    const auto& step = steps[GetParam() == sim::CodecClass::Ucb1400 ? 0 : GetParam() == sim::CodecClass::Wm9713 ? 1 : 2];
    for (uint32_t minZ : {z, z + 1}) {
        SCOPED_TRACE(minZ);
        SetDword(L"MinZValue", minZ);
        EnableArmed({sim::Processor::Pxa27x, GetParam()});
        Rig().Touch(320, 240, pressure);
        const Point point = GetPoint();
        EXPECT_EQ(point.flags, minZ == z ? SampleFlags(SampleValid | SampleDown)
                                         : SampleFlags(SampleDown | SampleIgnore));
        EXPECT_EQ(point.x, INT(Expected(sim::PanelChannel::X)));  // X and Y still delivered
        EXPECT_EQ(point.y, INT(Expected(sim::PanelChannel::Y)));
        Lines pressureStep = step.setUp;
        pressureStep.insert(pressureStep.end(), 4, step.start);
        const Lines writes = CodecWrites();
        const auto found = std::search(writes.begin(), writes.end(), pressureStep.begin(), pressureStep.end());
        ASSERT_NE(found, writes.end());
        ASSERT_NE(found + pressureStep.size(), writes.end());
        EXPECT_NE(*(found + pressureStep.size()), step.start);  // four conversions, no more
        TearDown();
    }
}

// Each axis is held to its own spread limit: X to "MaxXVariance", Y to
// "MaxYVariance", pressure to "MaxZVariance". A failed axis stops its
// conversions at once and reads -1; the others are still measured.
TEST_P(DigitiserSamplePerClass, EachAxisHasItsOwnSpreadLimit) {
    const struct {
        const char* what;
        uint32_t maxX, maxY, maxZ;
        std::vector<uint32_t> readings;  // 10-bit units; X, then Y, then pressure
        SampleFlags flags;
        INT x, y;
    } cases[] = {
        {"X over its limit", 10, 100, 100, {100, 150, 200, 200, 200, 200, 300, 300, 300, 300},
         SampleDown | SampleIgnore, -1, 200},
        {"Y over its limit", 100, 10, 100, {100, 150, 100, 150, 200, 250, 300, 300, 300, 300},
         SampleDown | SampleIgnore, 125, -1},
        {"pressure over its limit", 100, 100, 10, {100, 100, 100, 100, 200, 200, 200, 200, 300, 350},
         SampleDown | SampleIgnore, 100, 200},
        {"each within its own", 50, 20, 30, {100, 150, 100, 150, 200, 220, 200, 220, 300, 330, 300, 330},
         SampleValid | SampleDown, 125, 210},
    };
    const bool twelve = GetParam() != sim::CodecClass::Ucb1400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetDword(L"MaxXVariance", c.maxX);
        SetDword(L"MaxYVariance", c.maxY);
        SetDword(L"MaxZVariance", c.maxZ);
        SetDword(L"MinZValue", 1);
        EnableArmed({sim::Processor::Pxa27x, GetParam()});
        Rig().Touch(320, 240);
        std::vector<uint32_t> script;
        for (uint32_t reading : c.readings) script.push_back(twelve ? reading * 4 : reading);
        Rig().GetPanel().Script(script);
        const Point point = GetPoint();
        EXPECT_EQ(point.flags, c.flags);
        EXPECT_EQ(point.x, c.x);
        EXPECT_EQ(point.y, c.y);
        TearDown();
    }
}

// A codec the driver does not recognise (type 0) converts through 0x76 with
// the 12-bit class commands and start bit 0x8000, measures in type 2's
// order, and its pressure settle code stays 0 whatever "WaitZ" is. This one
// answers at once with the pen down.
TEST_F(DigitiserSample, UnknownCodecMeasuresWithItsOwnSequence) {
    struct Answering : sim::CodecHooks {
        uint16_t OnRead(sim::Codec&, unsigned reg, uint16_t stored, uint64_t) override {
            if (reg == 0x76) return uint16_t(stored & 0x7FFF);  // never busy
            if (reg == 0x7A) return 0x8123;                     // pen down, data 0x123
            return stored;
        }
    } answering;
    SetDword(L"MinZValue", 1);
    SetDword(L"WaitZ", 5330);
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Unknown});
    EXPECT_EQ(CodecType, 0u);
    EXPECT_EQ(TouchSettings.WaitZCode, 0u);
    Module().GetCodec().AddHooks(0x76, 0x7A, &answering);
    const Point point = GetPoint();
    EXPECT_EQ(point.flags, SampleFlags(SampleValid | SampleDown));  // pressure 4095 - 0x123
    EXPECT_EQ(point.x, 0x123);  // 12 bits, shifted by 10 - "BitDepth"
    EXPECT_EQ(point.y, 0x123);
    EXPECT_EQ(CodecTrace(), Join({{"R 7A", "R 52", "W 52 0000", "W 54 DFFF", "W 76 00F0", "W 74 0002"},
                                  Times(4, {"W 76 8002", "R 76", "R 7A"}),
                                  {"W 74 0004"},
                                  Times(4, {"W 76 8004", "R 76", "R 7A"}),
                                  {"W 76 0000"},
                                  Times(4, {"W 76 8008", "R 76", "R 7A"}),
                                  {"W 76 0000", "W 74 0000", "R 7A"}}));
    Module().GetCodec().RemoveHooks(&answering);
}

// Each axis settles for its own wait after its plates are driven: X for
// "WaitX", Y for "WaitY", and on the 10-bit class the pressure for "WaitZ";
// the 12-bit classes hand the pressure settle to the codec and wait nothing.
// Read on the virtual clock as the pauses of the codec trace, in ms rounded
// (each wait is the driver's: 12/13 of its time at the timer's 3.25 MHz).
TEST_P(DigitiserSamplePerClass, EachAxisSettlesForItsOwnWait) {
    const std::vector<std::pair<std::string, uint64_t>> settles[] = {
        {{"W 64 0A12", 1}, {"W 64 0A48", 2}, {"W 64 09C3", 3}},  // UCB1400
        {{"W 74 0002", 1}, {"W 74 0004", 2}},                    // WM9713
        {{"W 76 10F0", 1}, {"W 76 20F0", 2}},                    // WM9712
    };
    SetDword(L"WaitX", 1000);
    SetDword(L"WaitY", 2000);
    SetDword(L"WaitZ", 3000);
    SetDword(L"MinZValue", 1);
    EnableArmed({sim::Processor::Pxa27x, GetParam()});
    Rig().Touch(320, 240);
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown));
    const sim::Trace trace = Module().GetBus().GetTrace().InRange(kWindowFirst, kWindowLast);
    const auto& entries = trace.Entries();
    std::vector<std::pair<std::string, uint64_t>> pauses;
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        const uint64_t pause = entries[i + 1].timeMicroseconds - entries[i].timeMicroseconds;
        if (entries[i].access == sim::Access::Write && pause >= 500) {
            pauses.emplace_back("W " + Hex((entries[i].address - kWindowFirst) / 2, 2) + " " +
                                    Hex(entries[i].value & 0xFFFF, 4),
                                (pause + 500) / 1000);
        }
    }
    const size_t which = GetParam() == sim::CodecClass::Ucb1400 ? 0 : GetParam() == sim::CodecClass::Wm9713 ? 1 : 2;
    EXPECT_EQ(pauses, settles[which]);
}

TEST_F(DigitiserSample, MinZValueZeroMakesNoPressureConversion) {
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Wm9713});
    Rig().Touch(320, 240);
    GetPoint();
    for (const std::string& line : CodecTrace()) {
        EXPECT_NE(line, "W 74 0208");
        EXPECT_NE(line, "W 76 0040");
    }
}

TEST_F(DigitiserSample, UcbPressureSequenceAndIdleModeOfTheResetValue) {
    for (uint16_t resetValue : {uint16_t(0x02A0), uint16_t(0x0000)}) {
        SetDword(L"MinZValue", 1);
        Install({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
        Module().GetCodec().SetResetValue(0x00, resetValue);
        ASSERT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK);
        ASSERT_TRUE(DigitiserEnable());
        GetPoint();
        Rig().Touch(320, 240);
        StartTrace();
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown));
        const Lines writes = CodecWrites();
        ASSERT_GE(writes.size(), 8u);
        const Lines pressure(writes.end() - 8, writes.end());
        EXPECT_EQ(pressure, (Lines{"W 66 8000", "W 64 09C3", "W 66 8080", "W 66 8080", "W 66 8080",
                                   "W 66 8080", "W 66 0000",
                                   resetValue == 0x02A0 ? "W 64 00C3" : "W 64 00C0"}));
        EXPECT_EQ(CodecRegister(0x64), resetValue == 0x02A0 ? 0x00C3 : 0x00C0);
        TearDown();
    }
}

TEST_F(DigitiserSample, TwelveBitClassesDeliverTenBitsByDefault) {
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Wm9713},
                sim::PanelConfig{640, 480, false, false, false, 0.0, 0.0, 1.0, 1.0});
    Rig().Touch(640, 480);  // the far corner reads full scale
    const Point point = GetPoint();
    EXPECT_EQ(point.x, 1023);
    EXPECT_EQ(point.y, 1023);
}

TEST_F(DigitiserSample, FullTwelveBitsWithBitDepth12) {
    SetDword(L"BitDepth", 12);
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    Rig().Touch(320, 240);
    const Point point = GetPoint();
    EXPECT_EQ(point.x, INT(Rig().GetPanel().Ideal(sim::PanelChannel::X, 4095)));
}

TEST_F(DigitiserSample, BitDepthAboveTheConverterWidthReadsZero) {
    SetDword(L"BitDepth", 12);
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    Rig().Touch(320, 240);
    const Point point = GetPoint();
    EXPECT_EQ(point.flags, SampleFlags(SampleValid | SampleDown));
    EXPECT_EQ(point.x, 0);
    EXPECT_EQ(point.y, 0);
}

TEST_F(DigitiserSample, NullPointerTouchesNothing) {
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    SampleFlags flags = 0x55;
    INT y = 0;
    DigitiserGetPoint(&flags, nullptr, &y);
    EXPECT_EQ(flags, 0x55u);
    EXPECT_TRUE(CodecTrace().empty());
    EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
}

// A pen test whose read fails says nothing of the stylus: whatever the read
// left (0 when it never reached the link, else the data of the link's
// previous read), the sample measures nothing and is ignored, and the
// digitiser polls with the pen interrupt masked, armed or polling before;
// taken for a pen-up it would let the interrupt in while the stylus holds it
// (found by the soak, seed 9). Once the codec answers, its set-up is made
// again and the pen test reads the stylus.
TEST_F(DigitiserSample, FailedPenTestReadMeasuresNothingAndPolls) {
    const struct {
        const char* what;
        sim::CodecClass codec;
        bool polling;    // after a pen-down sample, else armed
        bool readError;  // reads complete with an error, else the claim is never obtained
    } cases[] = {
        {"10-bit, armed, a read error", sim::CodecClass::Ucb1400, false, true},
        {"10-bit, armed, nothing read", sim::CodecClass::Ucb1400, false, false},
        {"12-bit, polling, a read error", sim::CodecClass::Wm9712, true, true},
        {"12-bit, armed, nothing read", sim::CodecClass::Wm9712, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnableArmed({sim::Processor::Pxa27x, c.codec});
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_TRUE(InterruptInitialize(SysIntr, event, nullptr, 0));
        Rig().Touch(320, 240);
        if (c.polling) {
            ASSERT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown));
        }
        sim::Ac97Faults faults;
        faults.readError = c.readError;
        faults.claimStuck = !c.readError;
        Module().Ac97().SetFaults(faults);
        StartTrace();
        for (int wakeUp = 0; wakeUp < 2; ++wakeUp) {
            EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
            EXPECT_EQ(SharedWordRead(&SampleTimeout), 100u);
            EXPECT_TRUE(host::IsSysIntrMasked(SysIntr));
        }
        const Lines penTest{c.codec == sim::CodecClass::Ucb1400 ? "R 64" : "R 7A"};
        for (const std::string& line : CodecTrace()) EXPECT_EQ(line, penTest[0]) << "only its pen test";
        Module().Ac97().SetFaults(sim::Ac97Faults());
        const Point point = GetPoint();
        EXPECT_EQ(point.flags, SampleFlags(SampleValid | SampleDown));
        EXPECT_EQ(point.x, INT(Expected(sim::PanelChannel::X)));
        Rig().Lift();
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid));
        EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
        EXPECT_FALSE(host::IsSysIntrMasked(SysIntr));
        InterruptDisable(SysIntr);
        CloseHandle(event);
        TearDown();
    }
}

TEST_F(DigitiserSample, ConversionThatNeverFinishesFailsTheAxisWithinTheBudget) {
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    Rig().Touch(320, 240);
    Rig().Digitiser()->SetConversionsStall(true);
    const uint64_t before = host::NowMicroseconds();
    const Point point = GetPoint();
    EXPECT_EQ(point.flags, SampleFlags(SampleDown | SampleIgnore));
    EXPECT_EQ(point.x, -1);  // one 0xFFFF reading fails the spread at once
    EXPECT_EQ(point.y, -1);
    EXPECT_LT(host::NowMicroseconds() - before, 1000000u);  // bounded: well under a second
}

// A ready poll whose read fails (the link not answering) ends the wait at
// once: every further poll would cost a whole access time-out.
TEST_F(DigitiserSample, AFailedReadyReadEndsTheWait) {
    SetDword(L"Samples", 1);
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    Rig().Touch(320, 240);
    sim::Ac97Faults faults;
    faults.statusDoneNever = true;  // writes go through, reads time out
    Module().Ac97().SetFaults(faults);
    StartTrace();
    EXPECT_EQ(ReadAdcAveraged(0x8008, 50, TRUE), ADC_FAILED);
    EXPECT_EQ(CodecTrace(), (Lines{"W 66 8088", "R 68"})) << "the start, one ready read";
    Module().Ac97().SetFaults(sim::Ac97Faults());
}

// Which conversions wait for their ready bit: every one on the 10-bit class,
// only the pressure on the 12-bit classes and the unknown codec, whose X and
// Y are read after their settle with a single look - their dummy
// conversions too. On a codec whose conversions never finish a waiting
// conversion reads its ready register once and then once per poll of the
// budget (1000), a single look once. (One averaged conversion per axis,
// after one dummy on the 12-bit classes.)
TEST_F(DigitiserSample, OnlyTheConversionsThatWaitPollTheirReadyBit) {
    // The unknown codec has no digitiser of its own here: always busy, pen down.
    struct NeverReady : sim::CodecHooks {
        uint16_t OnRead(sim::Codec&, unsigned reg, uint16_t stored, uint64_t) override {
            if (reg == 0x76) return uint16_t(stored | 0x8000);
            if (reg == 0x7A) return 0x8123;
            return stored;
        }
    } neverReady;
    const struct {
        sim::CodecClass codec;
        unsigned startRegister, startBit, readyRegister;
        std::vector<int> readyReads;  // per conversion: X, Y, pressure
    } cases[] = {
        {sim::CodecClass::Ucb1400, 0x66, 0x0080, 0x68, {1001, 1001, 1001}},
        {sim::CodecClass::Wm9713, 0x74, 0x0200, 0x74, {1, 1, 1, 1, 1001, 1001}},
        {sim::CodecClass::Wm9712, 0x76, 0x8000, 0x76, {1, 1, 1, 1, 1001, 1001}},
        {sim::CodecClass::Unknown, 0x76, 0x8000, 0x76, {1, 1, 1, 1, 1001, 1001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::CodecClassName(c.codec));
        SetDword(L"MinZValue", 1);
        SetDword(L"Samples", 1);
        SetDword(L"DummySamples", c.codec == sim::CodecClass::Ucb1400 ? 0 : 1);
        EnableArmed({sim::Processor::Pxa27x, c.codec});
        Module().Ac97().SetAccessNanoseconds(1000);  // counts, not times: quick link accesses
        if (c.codec == sim::CodecClass::Unknown) {
            Module().GetCodec().AddHooks(0x76, 0x7A, &neverReady);
        } else {
            Rig().Touch(320, 240);
            Rig().Digitiser()->SetConversionsStall(true);
        }
        EXPECT_EQ(GetPoint().flags & SampleIgnore, SampleFlags(SampleIgnore));  // the pressure failed
        std::vector<int> readyReads;
        bool converting = false;
        for (const std::string& line : CodecTrace()) {
            const unsigned reg = unsigned(std::stoul(line.substr(2, 2), nullptr, 16));
            if (line[0] == 'W') {
                converting = reg == c.startRegister && (std::stoul(line.substr(5), nullptr, 16) & c.startBit);
                if (converting) readyReads.push_back(0);
            } else if (converting && reg == c.readyRegister) {
                ++readyReads.back();
            }
        }
        EXPECT_EQ(readyReads, c.readyReads);
        Module().GetCodec().RemoveHooks(&neverReady);
        TearDown();
    }
}

// The 12-bit classes time the pressure settle themselves: its code ("WaitZ"
// rounded up to the codec's steps: 300 us to 16 link frames, 2000 us to 128)
// in the WM9713 class's timing register or the WM9712 class's command, and
// the conversion is ready that settle and two frames after its start.
TEST_F(DigitiserSample, TwelveBitPressureWaitsTheSettleOfItsCode) {
    const double frameUs = 1000.0 / 48;
    const struct {
        sim::CodecClass codec;
        std::string start;  // the pressure conversion's start
        unsigned readyRegister;
        uint16_t busy;
    } classes[] = {{sim::CodecClass::Wm9713, "W 74 0208", 0x74, 0x0200},
                   {sim::CodecClass::Wm9712, "W 76 B", 0x76, 0x8000}};
    for (const auto& c : classes) {
        for (const auto& wait : {std::pair<uint32_t, unsigned>{300, 16}, std::pair<uint32_t, unsigned>{2000, 128}}) {
            SCOPED_TRACE(std::string(sim::CodecClassName(c.codec)) + " WaitZ " + std::to_string(wait.first));
            SetDword(L"MinZValue", 1);
            SetDword(L"Samples", 1);
            SetDword(L"WaitZ", wait.first);
            EnableArmed({sim::Processor::Pxa27x, c.codec});
            Rig().Touch(320, 240);
            EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown));
            const sim::Trace trace = Module().GetBus().GetTrace().InRange(kWindowFirst, kWindowLast);
            const auto& e = trace.Entries();
            uint64_t started = 0, ready = 0;
            for (size_t i = 0; i + 1 < e.size() && ready == 0; ++i) {
                const unsigned reg = (e[i].address - kWindowFirst) / 2;
                const std::string line = (e[i].access == sim::Access::Write ? "W " : "R ") + Hex(reg, 2) + " " +
                                         Hex(e[i].value & 0xFFFF, 4);
                if (started == 0 && e[i].access == sim::Access::Write && line.rfind(c.start, 0) == 0)
                    started = e[i].timeMicroseconds;
                // A read's value is its second window access's.
                if (started != 0 && e[i].access == sim::Access::Read && reg == c.readyRegister &&
                    e[i + 1].address == e[i].address && (e[i + 1].value & c.busy) == 0)
                    ready = e[i + 1].timeMicroseconds;
            }
            ASSERT_NE(started, 0u);
            const double settled = (wait.second + 2) * frameUs;
            EXPECT_GE(double(ready - started), settled);
            EXPECT_LE(double(ready - started), settled + 100);  // a poll or two later
            TearDown();
        }
    }
}

// "Sensitivity" is ORed into 0x78 unmasked, so it can set the mode bits
// (15-14); arming puts them to 01, pen detection with wake-up, whatever was
// there: the pen still interrupts (mode 11 would convert but never wake).
TEST_F(DigitiserSample, ArmingSetsTheModeWhateverTheSensitivityPutThere) {
    for (sim::CodecClass codec : {sim::CodecClass::Wm9713, sim::CodecClass::Wm9712}) {
        SCOPED_TRACE(sim::CodecClassName(codec));
        SetDword(L"Sensitivity", 0xC020);
        EnableArmed({sim::Processor::Pxa27x, codec});
        EXPECT_EQ(CodecRegister(0x78), 0x6120);
        Rig().Touch(320, 240);
        EXPECT_TRUE(Rig().PenLineAsserted());
        TearDown();
    }
}

TEST_F(DigitiserSample, SettingsReloadWhileSampling) {
    EnableArmed({sim::Processor::Pxa27x, sim::CodecClass::Wm9713});
    Rig().Touch(320, 240);
    std::atomic<bool> stop{false};
    HANDLE reloader = CreateThread(
        nullptr, 0,
        [](LPVOID flag) -> DWORD {
            while (!static_cast<std::atomic<bool>*>(flag)->load()) LoadTouchSettings();
            return 0;
        },
        &stop, 0, nullptr);
    ASSERT_NE(reloader, nullptr);
    for (int i = 0; i < 5; ++i) {
        const Point point = GetPoint();
        EXPECT_EQ(point.flags & SampleDown, SampleFlags(SampleDown));
    }
    stop = true;
    WaitForSingleObject(reloader, INFINITE);
    CloseHandle(reloader);
}

TEST_F(DigitiserSample, DisplayOffSuppressionMarksTheSample) {
    SetDword(L"Disabled", 1);
    Enable({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleIgnore));
    Rig().Touch(320, 240);
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown | SampleIgnore));
}

}  // namespace
}  // namespace digitisertest
