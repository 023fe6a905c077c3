// The registry fragment of the target build (src/drivers/touch/touch.reg),
// in the Windows CE registry compiler's form: the host's .reg import takes
// it as it is, an image built with BSP_NOTOUCH gets nothing of it, every
// value the driver reads is there at its default (or commented out where
// there is none), and the driver on a simulated module, reading it, does
// exactly what it does with an empty key.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/core_state.h"
#include "core/touch_buttons.h"
#include "digitiser.h"
#include "host.h"
#include "sim/module.h"
#include "sim/touch_rig.h"
#include "touch_settings.h"

namespace {

// Checks the fragment from two sides. One test imports it and reads the stored values back through
// the Win32 registry calls, comparing type, size and data with a table. The other runs the driver
// twice on a fresh simulated module, first with an empty registry and then with the fragment, and
// compares two Observed records. The host registry is state shared by all of this, so the fixture
// clears it around each test and Observe clears it again before each run.
const std::wstring kTouchKey = L"HARDWARE\\DEVICEMAP\\TOUCH";
const std::wstring kGweKey = L"System\\GWE";

bool ImportFragment(std::string* error, const host::RegImportVariables& defined = {}) {
    host::RegImportError failure;
    if (host::RegImportFile(TOUCH_REGISTRY_FRAGMENT, &failure, defined)) return true;
    *error = failure.ToString();
    return false;
}

// One value as the driver reads it: its type and data, or nothing when the
// key or the value is missing.
struct Stored {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
std::optional<Stored> Query(const std::wstring& key, const std::wstring& name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &handle) != ERROR_SUCCESS) return std::nullopt;
    Stored value;
    // A value longer than this buffer makes the query fail and so comes back as nothing, just like
    // a missing one.
    value.data.resize(520);
    DWORD size = DWORD(value.data.size());
    const LONG result = RegQueryValueExW(handle, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    // Closed before the result is looked at, so that both ways out release the handle.
    RegCloseKey(handle);
    if (result != ERROR_SUCCESS) return std::nullopt;
    // The query has set size to the bytes stored. Trimming to it lets callers check the exact
    // length.
    value.data.resize(size);
    return value;
}

class KitRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        host::SetDebugEcho(false);
        host::RegClear();
    }
    void TearDown() override { host::RegClear(); }
};

TEST_F(KitRegistry, ImportsAsItIs) {
    std::string error;
    EXPECT_TRUE(ImportFragment(&error)) << error;
}

// The board package's BSP_NOTOUCH leaves TOUCH.dll out of the image
// (touch.bib) and the fragment out of its registry alike.
TEST_F(KitRegistry, LeavesNothingWhenTheImageHasNoTouch) {
    std::string error;
    ASSERT_TRUE(ImportFragment(&error, {"BSP_NOTOUCH"})) << error;
    EXPECT_FALSE(Query(kTouchKey, L"SamplingInterval").has_value());
    EXPECT_FALSE(Query(kGweKey, L"ActivityEvent").has_value());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTouchKey.c_str(), 0, 0, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(KitRegistry, EveryValueTheDriverReadsHoldsItsDefault) {
    std::string error;
    ASSERT_TRUE(ImportFragment(&error)) << error;
    struct Case {
        const wchar_t* name;
        std::optional<uint32_t> value;  // none: commented out, no fixed default
    };
    const Case touch[] = {
        {L"UseExternalCodec", 0}, {L"IntGPIO", std::nullopt}, {L"Priority256", 109},
        {L"HighPriority256", 109}, {L"SamplingInterval", 100}, {L"WaitX", 300},
        {L"WaitY", 300}, {L"WaitZ", 300}, {L"WaitSample", 0},
        {L"DummySamples", 0}, {L"Samples", 4}, {L"MaxXVariance", 50},
        {L"MaxYVariance", 50}, {L"MaxZVariance", 100}, {L"MinZValue", 0},
        {L"BitDepth", 10}, {L"VRefByp", 0}, {L"Filter", 1},
        {L"TouchType", 0}, {L"Sensitivity", 32}, {L"Disabled", 0},
        {L"Events", 0}, {L"MaxCalError", 5}, {L"TouchButton0", std::nullopt},
    };
    for (const Case& c : touch) {
        SCOPED_TRACE(host::ToUtf8(c.name));
        const std::optional<Stored> stored = Query(kTouchKey, c.name);
        // The name must be absent after the import: an entry that became active in the fragment
        // fails here.
        if (!c.value) {
            EXPECT_FALSE(stored.has_value());
            continue;
        }
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, DWORD(REG_DWORD));
        // Stops the test on a wrong size, since the next check indexes four bytes.
        ASSERT_EQ(stored->data.size(), 4u);
        // Puts the little-endian bytes together: 300 is stored as 2C 01 00 00, and 0x2C | 0x01 <<
        // 8 is 300. The top byte is widened first, because a BYTE promotes to int and a set high
        // bit would be shifted into the sign.
        EXPECT_EQ(stored->data[0] | stored->data[1] << 8 | stored->data[2] << 16 | uint32_t(stored->data[3]) << 24,
                  *c.value);
    }
    const std::optional<Stored> activity = Query(kGweKey, L"ActivityEvent");
    ASSERT_TRUE(activity.has_value());
    EXPECT_EQ(activity->type, DWORD(REG_SZ));
    const std::wstring name = L"PowerManager/ActivityTimer/UserActivity";
    // The stored size includes the terminator, 39 + 1 characters here, which the string built
    // below relies on to end.
    ASSERT_EQ(activity->data.size(), (name.size() + 1) * sizeof(WCHAR));
    EXPECT_EQ(std::wstring(reinterpret_cast<const WCHAR*>(activity->data.data())), name);
}

// What the driver makes of its registry on a module: the settings record and
// the codec's register writes after attach and enable, one measurement's
// codec accesses, the pen line's IRQ, the thread priorities, the touch
// buttons and the debug output.
struct Observed {
    std::vector<uint32_t> settings;
    std::vector<std::string> codec;
    DWORD penIrq = 0;
    DWORD normalPriority = 0, highPriority = 0;
    DWORD buttons = 0;
    std::string debug;
};

// A field added to Observed has to be added here too, or a difference in it would pass unnoticed.
bool operator==(const Observed& a, const Observed& b) {
    return a.settings == b.settings && a.codec == b.codec && a.penIrq == b.penIrq &&
           a.normalPriority == b.normalPriority && a.highPriority == b.highPriority &&
           a.buttons == b.buttons && a.debug == b.debug;
}

// googletest prints both records through this when they differ.
std::ostream& operator<<(std::ostream& out, const Observed& o) {
    out << "pen IRQ " << o.penIrq << ", priorities " << o.normalPriority << "/" << o.highPriority
        << ", buttons " << o.buttons << "\nsettings:";
    for (uint32_t v : o.settings) out << " " << v;
    out << "\ncodec:";
    for (const std::string& line : o.codec) out << " " << line;
    return out << "\ndebug:\n" << o.debug;
}

std::vector<uint32_t> SettingsWords() {
    // The order gives each word its meaning in the printed record. The last two, AdcShift and
    // WaitZCode, are derived by the load and not read from the registry.
    const volatile DWORD* const fields[] = {
        &TouchSettings.VRefByp,      &TouchSettings.Filter,       &TouchSettings.SamplingInterval,
        &TouchSettings.WaitSample,   &TouchSettings.DummySamples, &TouchSettings.Samples,
        &TouchSettings.WaitX,        &TouchSettings.WaitY,        &TouchSettings.WaitZ,
        &TouchSettings.MinZValue,    &TouchSettings.MaxXVariance, &TouchSettings.MaxYVariance,
        &TouchSettings.MaxZVariance, &TouchSettings.Disabled,     &TouchSettings.TouchType,
        &TouchSettings.PenEventMask, &TouchSettings.Sensitivity,  &TouchSettings.AdcShift,
        &TouchSettings.WaitZCode,
    };
    std::vector<uint32_t> words;
    for (const volatile DWORD* field : fields) words.push_back(uint32_t(*field));
    return words;
}

// The codec window's accesses: "W reg value" and "R reg value".
std::vector<std::string> CodecAccesses(sim::Module& module) {
    const uint32_t first = sim::Ac97Controller::kPhysicalBase + sim::Ac97Controller::kPrimaryWindow;
    const sim::Trace trace = module.GetBus().GetTrace().InRange(first, first + sim::Ac97Controller::kWindowSize - 1);
    std::vector<std::string> lines;
    for (const auto& entry : trace.Entries()) {
        // A register's byte offset in the window is twice its number, so offset 0xF0 is register
        // 0x78, printed in decimal as 120.
        lines.push_back((entry.access == sim::Access::Write ? "W " : "R ") +
                        std::to_string((entry.address - first) / 2) + " " + std::to_string(entry.value & 0xFFFF));
    }
    return lines;
}

class KitRegistryOnModule : public KitRegistry,
                                 public ::testing::WithParamInterface<sim::CodecClass> {
protected:
    Observed Observe(bool withFragment) {
        host::RegClear();
        if (withFragment) {
            std::string error;
            // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in
            // a function that returns one.
            EXPECT_TRUE(ImportFragment(&error)) << error;
        }
        // Drops the previous run's output, which would otherwise end up in this run's debug text.
        host::ClearDebugOutput();
        sim::ModuleConfig config;
        config.codec = GetParam();
        sim::Module module(config);
        sim::TouchRig rig(module);
        // Started before the attach, so that the accesses of attach, enable and the measurement
        // are all compared.
        module.GetBus().StartTrace();
        Observed o;
        EXPECT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK) << host::DebugOutputUtf8();
        EXPECT_TRUE(DigitiserEnable());
        if (rig.Digitiser() != nullptr) {
            rig.Touch(200, 150);
            SampleFlags flags = 0;
            INT x = 0, y = 0;
            // The point itself is not kept; the measurement counts through its codec accesses.
            DigitiserGetPoint(&flags, &x, &y);
        }
        // The record, trace, IRQ and priorities are taken while the driver is still attached. The
        // debug text is taken after the detach, so it covers the shutdown too.
        o.settings = SettingsWords();
        o.codec = CodecAccesses(module);
        module.GetBoard().IrqOfSysIntr(SysIntr, &o.penIrq);
        ReadThreadPriorities(&o.normalPriority, &o.highPriority);
        LoadTouchButtons();
        o.buttons = TouchButtons.TouchButtonCount;
        DigitiserDisable();
        DigitiserDetach();
        o.debug = host::DebugOutputUtf8();
        return o;
    }
};

TEST_P(KitRegistryOnModule, DriverReadsTheDefaultsFromIt) {
    const Observed withEmptyKey = Observe(false);
    const Observed withFragment = Observe(true);
    // Equality alone would also hold if both runs did nothing, so the checks after it pin concrete
    // results.
    EXPECT_EQ(withFragment, withEmptyKey);
    EXPECT_FALSE(withFragment.codec.empty());
    EXPECT_EQ(withFragment.penIrq, sim::Board::kFirstGpioIrq + 113);  // the PXA27x's pen line
    EXPECT_EQ(withFragment.normalPriority, 109u);
    EXPECT_EQ(withFragment.buttons, 0u);
}

INSTANTIATE_TEST_SUITE_P(Codec, KitRegistryOnModule,
                         ::testing::Values(sim::CodecClass::Ucb1400, sim::CodecClass::Wm9713,
                                           sim::CodecClass::Wm9712),
                         [](const ::testing::TestParamInfo<sim::CodecClass>& info) {
                             // The name becomes part of the test's name, where googletest accepts
                             // letters, digits and underscores.
                             return std::string(sim::CodecClassName(info.param));
                         });

}  // namespace
