// Settings: defaults of an empty key, the registry over them, the derived
// shift and pressure settle code, and the codec writes that follow a load.
#include "digitiser_fixture.h"

namespace digitisertest {
namespace {

// Checks how registry values become driver state and codec register writes on a simulated machine.
// A test attaches a processor and codec, puts values in the key, calls LoadTouchSettings and then
// looks at the globals TouchSettings and TouchDisabled or at the recorded codec traffic. Attach
// comes before a load because the codec class decides the derived fields and the registers
// written. StartTrace comes just before the call under test, so that the trace holds that call's
// traffic. Tests that loop over codecs call TearDown themselves between cases.
class SettingsTest : public DigitiserFixture {};

class SettingsPerClass : public DigitiserFixture,
                         public ::testing::WithParamInterface<sim::CodecClass> {};

TEST_P(SettingsPerClass, EmptyKeyGivesTheDefaultsAndWritesThemToTheCodec) {
    Attach({sim::Processor::Pxa27x, GetParam()});
    StartTrace();
    LoadTouchSettings();
    const bool ucb = GetParam() == sim::CodecClass::Ucb1400;
    EXPECT_EQ(TouchSettings.SamplingInterval, 100u);
    EXPECT_EQ(TouchSettings.Samples, 4u);
    EXPECT_EQ(TouchSettings.DummySamples, 0u);
    EXPECT_EQ(TouchSettings.WaitSample, 0u);
    EXPECT_EQ(TouchSettings.WaitX, 300u);
    EXPECT_EQ(TouchSettings.WaitY, 300u);
    EXPECT_EQ(TouchSettings.WaitZ, 300u);
    EXPECT_EQ(TouchSettings.MaxXVariance, 50u);
    EXPECT_EQ(TouchSettings.MaxYVariance, 50u);
    EXPECT_EQ(TouchSettings.MaxZVariance, 100u);
    EXPECT_EQ(TouchSettings.MinZValue, 0u);
    EXPECT_EQ(TouchSettings.Filter, 1u);
    EXPECT_EQ(TouchSettings.Sensitivity, 32u);
    EXPECT_EQ(TouchSettings.PenEventMask, 0u);
    // The shift is converter width minus bit depth: 12 - 10 = 2 on the 12-bit classes, 10 - 10 = 0
    // on the Ucb1400.
    EXPECT_EQ(LONG(TouchSettings.AdcShift), ucb ? 0 : 2);
    // The default WaitZ of 300 lies between the thresholds 167 and 333, hence code 4.
    EXPECT_EQ(TouchSettings.WaitZCode, ucb ? 0u : 4u);
    if (ucb) {
        // Register 0x6C is read before it is written because only its filter bit is to change. The
        // expected value is taken from the register after the load, so the next check is what pins
        // the bit itself.
        EXPECT_EQ(CodecTrace(), (Lines{"R 6C", "W 6C " + Hex(CodecRegister(0x6C), 4), "W 66 0000"}));
        EXPECT_NE(CodecRegister(0x6C) & 0x1000, 0);
    } else {
        EXPECT_EQ(CodecTrace(), (Lines{"W 78 6120"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsPerClass, ::testing::ValuesIn(DigitiserClasses()), ClassName);

TEST_F(SettingsTest, PanelSettingsReachTheCodecOfEachClass) {
    struct Case {
        sim::CodecClass codec;
        uint32_t touchType, sensitivity, filter, vrefByp;
        Lines writes;
    };
    // On the 12-bit classes, sensitivity is ORed into a base of 0x6100: 0x1F gives 0x611F, and
    // 0x12345 keeps 0x2345 and gives 0x6345. TouchType 1 adds 0x1000, so the default 0x6120
    // becomes 0x7120.
    const Case cases[] = {
        {sim::CodecClass::Wm9713, 1, 32, 1, 0, {"W 78 7120"}},
        {sim::CodecClass::Wm9712, 0, 0x1F, 1, 0, {"W 78 611F"}},
        {sim::CodecClass::Wm9712, 2, 0x12345, 1, 0, {"W 78 6345"}},  // ORed unmasked, low 16 bits
        {sim::CodecClass::Ucb1400, 1, 32, 0, 1, {"W 6C 0000", "W 66 8002"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sim::CodecClassName(c.codec));
        Attach({sim::Processor::Pxa27x, c.codec});
        SetDword(L"TouchType", c.touchType);
        SetDword(L"Sensitivity", c.sensitivity);
        SetDword(L"Filter", c.filter);
        SetDword(L"VRefByp", c.vrefByp);
        // Presets the filter bit so that Filter 0 has something to clear; the expected write of
        // 0000 shows it gone.
        if (c.codec == sim::CodecClass::Ucb1400) Module().GetCodec().SetRegister(0x6C, 0x1000);
        StartTrace();
        LoadTouchSettings();
        EXPECT_EQ(CodecWrites(), c.writes);
        // The framework calls TearDown once more after the body, so the fixture has to bear a
        // second call in a row.
        TearDown();
    }
}

TEST_F(SettingsTest, FailedReadOfTheFilterRegisterSkipsItsWrite) {
    Attach({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    sim::Ac97Faults faults;
    faults.readError = true;
    Module().Ac97().SetFaults(faults);
    StartTrace();
    // Without a value read there is nothing to merge the filter bit into, so 0x6C is left alone.
    // The failure is not fatal: 0x66 is still written and the call returns true.
    EXPECT_TRUE(ApplyCodecSettings());
    EXPECT_EQ(CodecWrites(), (Lines{"W 66 0000"}));
}

TEST_F(SettingsTest, WaitZCodeCountsTheThresholdsReached) {
    const struct {
        uint32_t waitZ, code;
    } cases[] = {{0, 0}, {20, 0}, {21, 1}, {41, 1}, {42, 2}, {166, 3}, {167, 4}, {300, 4},
                 {333, 5}, {999, 6}, {1000, 7}, {1330, 8}, {2669, 9}, {3330, 11}, {4670, 13},
                 {5329, 13}, {5330, 14}, {100000, 14}, {0xFFFFFFFFu, 14}};
    for (const auto& c : cases) EXPECT_EQ(WaitZCodeFor(c.waitZ), c.code) << c.waitZ;
    // Every threshold from both sides: one below it, the code before; at it, its own.
    const uint32_t thresholds[] = {21, 42, 84, 167, 333, 667, 1000, 1330, 2000, 2670, 3330, 4000, 4670, 5330};
    // Code n starts at thresholds[n - 1]: for code 4 that is 167, so 166 still gives 3.
    for (uint32_t code = 1; code <= 14; ++code) {
        EXPECT_EQ(WaitZCodeFor(thresholds[code - 1] - 1), code - 1) << thresholds[code - 1];
        EXPECT_EQ(WaitZCodeFor(thresholds[code - 1]), code) << thresholds[code - 1];
    }
}

TEST_F(SettingsTest, WaitZCodeIsDerivedOnTheTwelveBitClassesOnly) {
    Attach({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    // 5330 is the highest threshold, so a derived code would be 14 and cannot be mistaken for the
    // 0 expected here.
    SetDword(L"WaitZ", 5330);
    LoadTouchSettings();
    EXPECT_EQ(TouchSettings.WaitZCode, 0u);
    TearDown();
    Attach({sim::Processor::Pxa27x, sim::CodecClass::Wm9713});
    SetDword(L"WaitZ", 5330);
    LoadTouchSettings();
    EXPECT_EQ(TouchSettings.WaitZCode, 14u);
}

TEST_F(SettingsTest, BitDepthSetsTheShiftFromTheConverterWidth) {
    // Width minus depth again: 12 - 8 = 4 and 10 - 8 = 2. A depth above the width gives a negative
    // shift, 10 - 12 = -2, which is why the field is compared as a signed LONG.
    const struct {
        sim::CodecClass codec;
        uint32_t bitDepth;
        LONG shift;
    } cases[] = {{sim::CodecClass::Wm9712, 12, 0}, {sim::CodecClass::Wm9713, 8, 4},
                 {sim::CodecClass::Ucb1400, 8, 2}, {sim::CodecClass::Ucb1400, 12, -2},
                 {sim::CodecClass::Unknown, 10, 0}};
    for (const auto& c : cases) {
        Attach({sim::Processor::Pxa27x, c.codec});
        SetDword(L"BitDepth", c.bitDepth);
        LoadTouchSettings();
        EXPECT_EQ(LONG(TouchSettings.AdcShift), c.shift) << sim::CodecClassName(c.codec) << " " << c.bitDepth;
        TearDown();
    }
}

TEST_F(SettingsTest, ReloadBringsADeletedValueBackToItsDefault) {
    Attach({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    SetDword(L"Samples", 9);
    SetDword(L"Events", 3);
    LoadTouchSettings();
    EXPECT_EQ(TouchSettings.Samples, 9u);
    EXPECT_EQ(TouchSettings.PenEventMask, 3u);
    host::RegDeleteValue(kKey, L"Samples");
    host::RegDeleteValue(kKey, L"Events");
    // Passes only if a load resets the fields before reading the key; otherwise 9 and 3 would
    // survive from the first load.
    LoadTouchSettings();
    EXPECT_EQ(TouchSettings.Samples, 4u);
    EXPECT_EQ(TouchSettings.PenEventMask, 0u);
}

TEST_F(SettingsTest, OnlyFourByteNumbersAreTaken) {
    Attach({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    host::RegSetString(kKey, L"Samples", L"8");
    host::RegSetBinary(kKey, L"WaitX", {0x10, 0x00});                 // 2 bytes
    host::RegSetBinary(kKey, L"WaitY", {0x10, 0x00, 0x00, 0x00, 0x00});  // 5 bytes
    // The registry type does not matter here, only the size: 07 00 00 00 is read little-endian as
    // 7.
    host::RegSetBinary(kKey, L"MaxXVariance", {0x07, 0x00, 0x00, 0x00});  // 4 bytes: a number
    LoadTouchSettings();
    EXPECT_EQ(TouchSettings.Samples, 4u);
    EXPECT_EQ(TouchSettings.WaitX, 300u);
    EXPECT_EQ(TouchSettings.WaitY, 300u);
    EXPECT_EQ(TouchSettings.MaxXVariance, 7u);
}

TEST_F(SettingsTest, DisabledSetsTouchDisabledAtEveryLoad) {
    Attach({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    SetDword(L"Disabled", 1);
    LoadTouchSettings();
    EXPECT_EQ(SharedWordRead(&TouchDisabled), 1u);
    // Clears the flag behind the registry's back, so the next load has to set it again from the
    // value.
    SharedWordWrite(&TouchDisabled, 0);
    LoadTouchSettings();
    EXPECT_EQ(SharedWordRead(&TouchDisabled), 1u);
    SetDword(L"Disabled", 0);
    LoadTouchSettings();
    EXPECT_EQ(SharedWordRead(&TouchDisabled), 0u);
}

TEST_F(SettingsTest, KeyThatCannotBeOpenedLeavesTheDefaults) {
    Attach({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    SetDword(L"Samples", 9);
    // Armed after SetDword, so the open that fails is the one in the load. The stored 9 must then
    // not show up.
    host::FailNthCall(host::Service::RegOpenKeyExW, 1);
    LoadTouchSettings();
    EXPECT_EQ(TouchSettings.Samples, 4u);
}

}  // namespace
}  // namespace digitisertest
