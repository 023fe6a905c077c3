// TOUCH.dll end to end: its export table, loading through the host loader
// (which calls DllMain), strokes delivered from the scripted digitiser, and
// the window manager's threads calling the exports while strokes, captures
// and aborts run.
#include <link.h>

#include <atomic>
#include <fstream>
#include <set>
#include <unistd.h>

#include "core_test_support.h"

namespace coretest {
namespace {

using scripted::Down;
using scripted::Hold;
using scripted::Up;

std::string ExecutableDirectory() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
    return text.substr(0, text.rfind('/'));
}

// The TOUCH.dll built over the scripted digitiser (build/bin/TOUCH.dll has the real one).
std::string ScriptedDriverDirectory() { return ExecutableDirectory() + "/scripted"; }

// The defined global and weak symbols of a shared object's dynamic table, in
// the ELF class of this build (64-bit on the host, 32-bit on ARM).
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (image.size() < sizeof(ElfW(Ehdr))) return names;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(image.data());
    if (header->e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) return names;
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        const ElfW(Shdr)& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(image.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(ElfW(Sym));
        for (size_t s = 0; s < count; ++s) {
            const unsigned bind = ELF64_ST_BIND(symbols[s].st_info);
            if (symbols[s].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            names.insert(image.data() + strings.sh_offset + symbols[s].st_name);
        }
    }
    return names;
}

TEST(CoreDll, ExportsExactlyTheEntryPointAndTheNineFunctions) {
    const std::set<std::string> expected = {
        "DllMain",
        "TouchPanelEnable",
        "TouchPanelDisable",
        "TouchPanelGetDeviceCaps",
        "TouchPanelSetMode",
        "TouchPanelPowerHandler",
        "TouchPanelReadCalibrationPoint",
        "TouchPanelReadCalibrationAbort",
        "TouchPanelSetCalibration",
        "TouchPanelCalibrateAPoint",
    };
    EXPECT_EQ(DefinedDynamicSymbols(ExecutableDirectory() + "/TOUCH.dll"), expected);
    EXPECT_EQ(DefinedDynamicSymbols(ScriptedDriverDirectory() + "/TOUCH.dll"), expected);
}

// TOUCH.dll loaded by the host loader, as the window manager loads it.
class CoreDllLoaded : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        host::SetLibraryDirectory(ScriptedDriverDirectory());
        module_ = LoadLibraryW(L"TOUCH.dll");
        ASSERT_NE(module_, nullptr);
        driver_ = LoadedExports(module_);
        ASSERT_NE(driver_.enable, nullptr);
    }
    void TearDown() override {
        CoreFixture::TearDown();
        if (module_ != nullptr) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

TEST_F(CoreDllLoaded, LoadAttachesAndUnloadDetaches) {
    EXPECT_EQ(scripted::CallsMade().attach, 1u);
    EXPECT_EQ(host::LibraryLoadCount(L"TOUCH.dll"), 1u);
    FreeLibrary(module_);
    module_ = nullptr;
    EXPECT_EQ(scripted::CallsMade().detach, 1u);
    EXPECT_EQ(host::LibraryLoadCount(L"TOUCH.dll"), 0u);
}

TEST_F(CoreDllLoaded, DeliversScriptedStrokes) {
    EnableAndSettle();
    scripted::Play({Down(100, 200), Down(104, 203), Up()});
    Run(100);
    const SampleFlags down = SampleValid | SampleDown | SampleCalibrated;
    EXPECT_EQ(Recorded(), (std::vector<Delivered>{
                              Shown(down, 100, 200),
                              Shown(down | SamplePreviousDown, 104, 203),
                              Shown(SampleValid | SampleCalibrated | SamplePreviousDown, 104, 203),
                          }));
    driver_.disable();
    enabled_ = false;
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
}

TEST_F(CoreDllLoaded, TouchButtonStrokeBecomesAKey) {
    host::RegSetString(L"HARDWARE\\DEVICEMAP\\TOUCH", L"TouchButton0", L"-40,0,40,40,27");
    EnableAndSettle();  // display 4096 x 4096 pixels; the button lies left of it
    scripted::Play({Down(-100, 50), Down(-90, 50), Up()});
    Run(100);
    EXPECT_TRUE(Recorded().empty());
    const std::vector<host::KeyEvent> keys = host::Keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].virtualKey, 27);
    EXPECT_EQ(keys[0].flags, 0u);
    EXPECT_EQ(keys[1].flags, static_cast<uint32_t>(KEYEVENTF_KEYUP));
    EXPECT_NE(host::DebugOutput().find(
                  L"Load TouchButton: PosX -40,PosY 0,width 40,height 40,vkKey 27 \n\r"),
              std::wstring::npos);
}

// The window manager disables the driver before it unloads the library. An
// unload without that disables it all the same: no sample thread is left to
// wake into the unloaded code, nothing stays open or bound, nothing more is
// delivered.
TEST_F(CoreDllLoaded, UnloadWithoutDisableStopsTheDriver) {
    EnableAndSettle();
    scripted::Play(Hold(10, 10, 5));  // a stroke in progress: the sample thread polls
    Run(15);
    ASSERT_FALSE(Recorded().empty());
    FreeLibrary(module_);
    module_ = nullptr;
    enabled_ = false;
    const size_t delivered = Recorded().size();
    scripted::Play({Down(20, 20), Up()});
    Run(100);
    EXPECT_EQ(Recorded().size(), delivered);
    EXPECT_FALSE(scripted::IsEnabled());
    EXPECT_FALSE(host::IsSysIntrBound(scripted::CurrentConfig().sysIntr));
    EXPECT_EQ(scripted::CallsMade().detach, 1u);
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
}

TEST(CoreDllAttach, LibraryRefusesToLoadWhenAttachFails) {
    scripted::Config config;
    config.attachResult = 2;
    scripted::Reset(config);
    host::SetLibraryDirectory(ScriptedDriverDirectory());
    EXPECT_EQ(LoadLibraryW(L"TOUCH.dll"), nullptr);
    EXPECT_EQ(scripted::CallsMade().attach, 1u);
    EXPECT_EQ(scripted::CallsMade().detach, 1u) << "a failed attach is undone";
    EXPECT_EQ(host::LibraryLoadCount(L"TOUCH.dll"), 0u);
}

// The window manager's threads call the exports while strokes are delivered
// and captures are requested and aborted; run under the thread sanitizer.
TEST_F(CoreDllLoaded, ExportsFromManyThreadsDuringStrokesAndCaptures) {
    EnableAndSettle();
    std::atomic<bool> stop{false};
    std::atomic<int> captured{0};
    Exports driver = driver_;
    HostThread queries([&] {
        for (int i = 0; !stop; ++i) {
            CalibrationPointCaps point{i % 5, 640, 480, 0, 0};
            driver.getDeviceCaps(TouchCapsCalibrationPoint, &point);
            driver.setMode(i % 2 == 0 ? 2 : 4, nullptr);
            driver.setMode(1, nullptr);
            INT x = 0;
            INT y = 0;
            driver.calibrateAPoint(i, i, &x, &y);
            driver.powerHandler(i % 3 == 0);
            Sleep(3);
        }
    });
    HostThread capturer([&] {
        while (!stop) {
            INT x = 0;
            INT y = 0;
            if (driver.readCalibrationPoint(&x, &y)) ++captured;
            Sleep(300);  // strokes in between go to the callback
        }
    });
    HostThread aborter([&] {
        for (int i = 0; !stop; ++i) {
            Sleep(i % 2 == 0 ? 37 : 1500);
            driver.readCalibrationAbort();
        }
    });
    for (int stroke = 0; stroke < 40; ++stroke) {
        std::vector<scripted::Sample> samples = Hold(stroke, 2 * stroke, stroke % 30);
        samples.push_back(Up());
        scripted::Play(samples);
        Run(10 * static_cast<DWORD>(stroke % 30) + 50);
    }
    stop = true;
    // Release a capture still waiting, then let every thread end.
    for (int i = 0; i < 3; ++i) {
        driver.readCalibrationAbort();
        Run(20);
    }
    EXPECT_TRUE(queries.Join(1000));
    EXPECT_TRUE(aborter.Join(1000));
    EXPECT_TRUE(capturer.Join(1000));
    EXPECT_GT(captured.load(), 0);
    EXPECT_GT(Recorded().size(), 0u);
    EXPECT_EQ(scripted::PendingSamples(), 0u);
}

}  // namespace
}  // namespace coretest
