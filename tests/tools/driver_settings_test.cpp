// The simulator's table of the driver's settings (settings/driver_settings.h)
// against what the driver itself reads from an empty registry key: the
// digitiser's settings record after an enabling on a simulated module, the
// calibration's "MaxCalError", the sample thread's priorities, and the PXA300
// that stays without touch input unless "UseExternalCodec" says otherwise.
// A default changed in the driver fails here.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "calibration/calibration.h"
#include "core/core_state.h"
#include "digitiser.h"
#include "host.h"
#include "settings/driver_settings.h"
#include "sim/module.h"
#include "sim/touch_rig.h"
#include "touch_codec.h"
#include "touch_settings.h"

namespace {

using touchsim::DriverSettingTable;
using touchsim::SettingInfo;

class DriverSettingDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        host::SetDebugEcho(false);
        host::RegClear();
        host::ClearDebugOutput();
    }
    void TearDown() override { host::RegClear(); }
};

// The digitiser's settings record, by the registry value's name.
std::map<std::string, uint32_t> SettingsRecord() {
    return {
        {"SamplingInterval", TouchSettings.SamplingInterval},
        {"Samples", TouchSettings.Samples},
        {"DummySamples", TouchSettings.DummySamples},
        {"MaxXVariance", TouchSettings.MaxXVariance},
        {"MaxYVariance", TouchSettings.MaxYVariance},
        {"MaxZVariance", TouchSettings.MaxZVariance},
        {"MinZValue", TouchSettings.MinZValue},
        {"WaitSample", TouchSettings.WaitSample},
        {"WaitX", TouchSettings.WaitX},
        {"WaitY", TouchSettings.WaitY},
        {"WaitZ", TouchSettings.WaitZ},
        // "BitDepth" is kept as the shift from the converter's width.
        {"BitDepth", Codec->AdcBits - TouchSettings.AdcShift},
        {"Disabled", TouchSettings.Disabled},
        {"Events", TouchSettings.PenEventMask},
        {"VRefByp", TouchSettings.VRefByp},
        {"Filter", TouchSettings.Filter},
        {"TouchType", TouchSettings.TouchType},
        {"Sensitivity", TouchSettings.Sensitivity},
    };
}

// What the driver holds for each of its settings after an enabling with an
// empty key, by the registry value's name.
std::map<std::string, uint32_t> ReadByTheDriver() {
    sim::Module module;
    sim::TouchRig rig(module);
    EXPECT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK) << host::DebugOutputUtf8();
    EXPECT_TRUE(DigitiserEnable());
    std::map<std::string, uint32_t> read = SettingsRecord();
    read["MaxCalError"] = CALIBRATION_DEFAULT_MAX_ERROR;
    DWORD normal = 0, high = 0;
    ReadThreadPriorities(&normal, &high);
    read["Priority256"] = normal;
    read["HighPriority256"] = high;
    DigitiserDisable();
    DigitiserDetach();
    return read;
}

TEST_F(DriverSettingDefaults, AreTheDefaultsTheDriverReadsFromAnEmptyKey) {
    const std::map<std::string, uint32_t> driver = ReadByTheDriver();
    size_t compared = 0;
    for (const SettingInfo& setting : DriverSettingTable()) {
        SCOPED_TRACE(setting.name);
        const auto found = driver.find(setting.name);
        if (found == driver.end()) continue;  // checked below, or without a fixed default
        EXPECT_TRUE(setting.fixedDefault);
        EXPECT_EQ(found->second, setting.fallback);
        ++compared;
    }
    EXPECT_EQ(driver.size(), compared) << "a setting the driver reads is missing from the table";
}

// The PXA300 carries its codec only where "UseExternalCodec" says so: with
// the table's default the driver loads there without touch input.
TEST_F(DriverSettingDefaults, UseExternalCodecDefaultLeavesAPxa300WithoutTouch) {
    EXPECT_EQ(0u, touchsim::DefaultOf("UseExternalCodec"));
    sim::ModuleConfig config;
    config.processor = sim::Processor::Pxa300;
    sim::Module module(config);
    sim::TouchRig rig(module);
    EXPECT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK);
    EXPECT_NE(std::string::npos, host::DebugOutputUtf8().find("AC97Codec not found"));
    DigitiserDetach();
}

// The table's only setting without a fixed default is the pen line, which
// the module decides; every name is one the driver's key holds once.
TEST_F(DriverSettingDefaults, NamesAreUniqueAndOnlyThePenLineHasNoFixedDefault) {
    std::map<std::string, int> names;
    for (const SettingInfo& setting : DriverSettingTable()) {
        ++names[setting.name];
        EXPECT_EQ(std::string(setting.name) != "IntGPIO", setting.fixedDefault) << setting.name;
    }
    for (const auto& name : names) EXPECT_EQ(1, name.second) << name.first;
}

// When the driver reads each value: a settings reload (on
// "TouchSettingsChanged") reads exactly the values the table says it
// reloads; the others it reads only at enabling or at its load.
TEST_F(DriverSettingDefaults, AReloadReadsTheValuesTheTableSaysItReloads) {
    sim::Module module;
    sim::TouchRig rig(module);
    ASSERT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK);
    ASSERT_TRUE(DigitiserEnable());
    const std::map<std::string, uint32_t> before = SettingsRecord();
    for (const SettingInfo& setting : DriverSettingTable())
        host::RegSetDword(TOUCH_REGISTRY_KEY, host::FromUtf8(setting.name), setting.fallback + 1);
    LoadTouchSettings();
    const std::map<std::string, uint32_t> after = SettingsRecord();
    for (const SettingInfo& setting : DriverSettingTable()) {
        SCOPED_TRACE(setting.name);
        const bool reloaded = setting.load == touchsim::SettingLoad::Reload;
        const auto found = after.find(setting.name);
        EXPECT_EQ(reloaded, found != after.end() && found->second != before.at(setting.name));
    }
    DigitiserDisable();
    DigitiserDetach();
}

}  // namespace
