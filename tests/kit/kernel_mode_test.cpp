// The target's main ID read is privileged, and the window manager's threads,
// which load, enable and power the driver, need not run in kernel mode (the
// host's ReadMainIdRegister stops the process from user mode, as the
// target's undefined-instruction exception would). TOUCH.dll, loaded by the
// host loader from a thread in user mode, reads the main ID exactly once, at
// load, and leaves the thread in user mode; enabling, strokes, a suspend and
// resume and disabling read it no more.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "host.h"
#include "sim/module.h"
#include "sim/touch_rig.h"
#include "touch_shared.h"

namespace {

std::atomic<unsigned> gSamples{0};

BOOL CountSample(SampleFlags, INT, INT) {
    ++gSamples;
    return TRUE;
}

template <typename Function>
Function Export(HMODULE module, const wchar_t* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddressW(module, name)));
}

TEST(KitKernelMode, MainIdIsReadOnceAtLoadByAThreadInUserMode) {
    host::SetDebugEcho(false);
    host::RegClear();
    for (sim::Processor processor : {sim::Processor::Pxa27x, sim::Processor::Pxa320}) {
        SCOPED_TRACE(sim::ProcessorName(processor));
        sim::ModuleConfig config;
        config.processor = processor;
        config.codec = sim::CodecClass::Wm9713;
        sim::Module module(config);
        sim::TouchRig rig(module);
        const BOOL previous = SetKMode(FALSE);
        const unsigned reads = module.GetBoard().MainIdReads();

        HMODULE driver = LoadLibraryW(L"TOUCH.dll");
        ASSERT_NE(driver, nullptr) << host::DebugOutputUtf8();
        EXPECT_EQ(module.GetBoard().MainIdReads(), reads + 1);
        EXPECT_FALSE(host::KernelMode(GetCurrentThread())) << "the loading thread's mode is given back";

        gSamples = 0;
        ASSERT_TRUE(Export<BOOL (*)(TouchCallbackFn)>(driver, L"TouchPanelEnable")(CountSample));
        auto power = Export<void (*)(BOOL)>(driver, L"TouchPanelPowerHandler");
        // The display's size, as the calibration screen gives it: the
        // touch-button filter then takes strokes on the panel as the display's.
        CalibrationPointCaps point = {0, 640, 480, 0, 0};
        ASSERT_TRUE(Export<BOOL (*)(INT, LPVOID)>(driver, L"TouchPanelGetDeviceCaps")(TouchCapsCalibrationPoint, &point));
        Sleep(500);
        rig.Touch(320, 240);
        Sleep(250);
        rig.Lift();
        Sleep(300);
        power(TRUE);
        Sleep(10);
        power(FALSE);
        Sleep(10);
        const unsigned beforeResume = gSamples;
        rig.Touch(100, 100);
        Sleep(250);
        rig.Lift();
        Sleep(300);
        EXPECT_GT(gSamples.load(), beforeResume) << "a stroke after the resume is delivered";
        Export<void (*)()>(driver, L"TouchPanelDisable")();
        FreeLibrary(driver);

        EXPECT_EQ(module.GetBoard().MainIdReads(), reads + 1);
        EXPECT_FALSE(host::KernelMode(GetCurrentThread()));
        SetKMode(previous);
    }
}

}  // namespace
