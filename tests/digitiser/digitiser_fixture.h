// digitiser_fixture.h - the real digitiser on a simulated module: a module
// with the chosen processor and codec class, the panel and pen line fitted,
// the registry cleared, and the codec accesses of the bus trace read back as
// codec register operations.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "digitiser_state.h"
#include "host.h"
#include "sim/module.h"
#include "sim/touch_rig.h"
#include "touch.h"
#include "touch_codec.h"
#include "touch_notify.h"

namespace digitisertest {

using Lines = std::vector<std::string>;

constexpr uint32_t kAc97Base = sim::Ac97Controller::kPhysicalBase;
constexpr uint32_t kWindowFirst = kAc97Base + sim::Ac97Controller::kPrimaryWindow;
constexpr uint32_t kWindowLast = kWindowFirst + sim::Ac97Controller::kWindowSize - 1;
const std::wstring kKey = L"HARDWARE\\DEVICEMAP\\TOUCH";

struct ModuleSetup {
    sim::Processor processor = sim::Processor::Pxa27x;
    sim::CodecClass codec = sim::CodecClass::Wm9712;
    uint32_t mainId = 0;
};

// How long the driver's wait of `microseconds` lasts at least: it counts 3
// ticks a microsecond on the OS timer, which runs at 3.25 MHz on these
// processors, so its waits come out about 7.7 % short (12/13 of their time).
constexpr uint64_t DriverWaitMicroseconds(uint64_t microseconds) { return microseconds * 12 / 13; }

inline std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "%0*X", digits, value);
    return text;
}

class DigitiserFixture : public ::testing::Test {
protected:
    void SetUp() override { ResetDigitiserState(); }

    void TearDown() override {
        DigitiserDisable();
        DigitiserDetach();
        rig_.reset();
        if (module_) {
            EXPECT_EQ(module_->GetBus().ErrorCount(), 0u);
            EXPECT_EQ(module_->Ac97().OverlappedAccesses(), 0u) << "an access made while one was on the link";
            for (const sim::BusError& error : module_->GetBus().Errors()) ADD_FAILURE() << error.ToString();
        }
        module_.reset();
        host::ClearFaults();
        host::RegClear();
        ResetDigitiserState();
    }

    // The module, its panel (noise-free unless given) and the pen line.
    void Install(const ModuleSetup& setup, const sim::PanelConfig& panel = sim::PanelConfig()) {
        host::SetDebugEcho(false);
        host::ClearDebugOutput();
        sim::ModuleConfig config;
        config.processor = setup.processor;
        config.codec = setup.codec;
        config.board.mainId = setup.mainId;
        module_.reset(new sim::Module(config));
        rig_.reset(new sim::TouchRig(*module_, panel));
    }

    // Installs and attaches; the attach must succeed.
    void Attach(const ModuleSetup& setup, const sim::PanelConfig& panel = sim::PanelConfig()) {
        Install(setup, panel);
        ASSERT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK) << host::DebugOutputUtf8();
    }

    // Attaches and enables, then starts a fresh trace.
    void Enable(const ModuleSetup& setup, const sim::PanelConfig& panel = sim::PanelConfig()) {
        Attach(setup, panel);
        ASSERT_TRUE(DigitiserEnable());
        StartTrace();
    }

    static void SetDword(const wchar_t* name, uint32_t value) { host::RegSetDword(kKey, name, value); }

    void StartTrace() {
        module_->GetBus().ClearTrace();
        module_->GetBus().StartTrace();
    }

    // The codec accesses since the last StartTrace: "W 78 6120" for a write,
    // "R 7A" for a read (each read is two accesses of its window word: the
    // dummy and the one that returns the data). With values, reads show it.
    Lines CodecTrace(bool readValues = false) {
        const sim::Trace trace = module_->GetBus().GetTrace().InRange(kWindowFirst, kWindowLast);
        Lines lines;
        const auto& entries = trace.Entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            const unsigned reg = (entries[i].address - kWindowFirst) / 2;
            if (entries[i].access == sim::Access::Write) {
                lines.push_back("W " + Hex(reg, 2) + " " + Hex(entries[i].value & 0xFFFF, 4));
                continue;
            }
            std::string line = "R " + Hex(reg, 2);
            if (i + 1 < entries.size() && entries[i + 1].access == sim::Access::Read &&
                entries[i + 1].address == entries[i].address) {
                if (readValues) line += " " + Hex(entries[i + 1].value & 0xFFFF, 4);
                ++i;
            }
            lines.push_back(line);
        }
        return lines;
    }

    // Only the writes of the codec trace.
    Lines CodecWrites() {
        Lines writes;
        for (const std::string& line : CodecTrace()) {
            if (line[0] == 'W') writes.push_back(line);
        }
        return writes;
    }

    uint16_t CodecRegister(unsigned reg) { return module_->GetCodec().Register(reg); }

    // The shared count of AC97 link users.
    static LONG LinkUsers() {
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            sizeof(LONG), L"AC97_DEVS");
        LONG* view = static_cast<LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        const LONG users = view != nullptr ? *view : -1;
        if (view != nullptr) UnmapViewOfFile(view);
        CloseHandle(mapping);
        return users;
    }

    // One DigitiserGetPoint call.
    struct Point {
        SampleFlags flags = 0xEE;
        INT x = -7;
        INT y = -7;
    };
    static Point GetPoint(INT x = -7, INT y = -7) {
        Point point;
        point.x = x;
        point.y = y;
        DigitiserGetPoint(&point.flags, &point.x, &point.y);
        return point;
    }

    // Raw reading the driver should deliver for a noise-free panel: the
    // converter's ideal reading shifted to the default 10 bits.
    unsigned Expected(sim::PanelChannel channel) {
        const bool twelve = module_->GetCodec().Class() != sim::CodecClass::Ucb1400;
        const unsigned full = twelve ? 4095 : 1023;
        return rig_->GetPanel().Ideal(channel, full) >> (twelve ? 2 : 0);
    }

    // Touches the armed digitiser and takes one sample: the codec raises its
    // pen line and the sample carries the panel's ideal reading.
    void ExpectTouchMeasured(double x, double y) {
        Rig().Touch(x, y);
        EXPECT_TRUE(Rig().PenLineAsserted());
        const Point point = GetPoint();
        EXPECT_EQ(point.flags, SampleFlags(SampleValid | SampleDown));
        EXPECT_EQ(point.x, INT(Expected(sim::PanelChannel::X)));
        EXPECT_EQ(point.y, INT(Expected(sim::PanelChannel::Y)));
    }

    sim::Module& Module() { return *module_; }
    sim::TouchRig& Rig() { return *rig_; }

    std::unique_ptr<sim::Module> module_;
    std::unique_ptr<sim::TouchRig> rig_;
};

// The three codec classes with a digitiser, for parameterised tests.
inline std::vector<sim::CodecClass> DigitiserClasses() {
    return {sim::CodecClass::Ucb1400, sim::CodecClass::Wm9713, sim::CodecClass::Wm9712};
}

inline std::string ClassName(const ::testing::TestParamInfo<sim::CodecClass>& info) {
    return sim::CodecClassName(info.param);
}

}  // namespace digitisertest
