// End to end: the driver core over the real digitiser on a simulated module
// (PXA27x, WM9712-class codec, panel), with the display's power owner, the
// power manager's activity event and pen-event listeners around it; and
// TOUCH.dll loaded, enabled, disabled and unloaded by the host loader.
#include <unistd.h>

#include <memory>
#include <mutex>

#include "core/touch_exports.h"
#include "notify_fixture.h"
#include "sim/module.h"
#include "sim/touch_rig.h"

namespace notifytest {
namespace {

std::mutex gLock;
std::vector<SampleFlags> gDelivered;

BOOL RecordSample(SampleFlags flags, INT, INT) {
    std::lock_guard<std::mutex> hold(gLock);
    gDelivered.push_back(flags);
    return TRUE;
}

std::vector<SampleFlags> TakeDelivered() {
    std::lock_guard<std::mutex> hold(gLock);
    std::vector<SampleFlags> samples;
    samples.swap(gDelivered);
    return samples;
}

// Sampling interval of these tests, ms.
constexpr DWORD kInterval = 20;

class NotifyEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host::SetDebugEcho(false);
        host::ClearDebugOutput();
        host::ClearFaults();
        host::RegClear();
        host::RegSetDword(kTouchKey, L"SamplingInterval", kInterval);
        host::RegSetDword(kTouchKey, L"Events", 3);
        host::SetLibraryDirectory(std::string());  // the executable's: no touchp.dll
        module_ = std::make_unique<sim::Module>(sim::ModuleConfig());
        rig_ = std::make_unique<sim::TouchRig>(*module_);
        penDown_ = CreateEventW(nullptr, FALSE, FALSE, L"TouchPenDown");
        penUp_ = CreateEventW(nullptr, FALSE, FALSE, L"TouchPenUp");
        activity_ = CreateEventW(nullptr, FALSE, FALSE, kActivityName);
        display_ = std::make_unique<DisplayOwner>();
        baseHandles_ = host::OpenHandleCount();
    }
    void TearDown() override {
        TouchPanelDisable();
        DigitiserDetach();
        display_.reset();
        for (HANDLE h : {penDown_, penUp_, activity_}) CloseHandle(h);
        rig_.reset();
        module_.reset();
        TakeDelivered();
    }

    // Attach as the entry point does, enable, and let the first sample (the
    // pen found up, detection armed) pass.
    void Enable() {
        ASSERT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK) << host::DebugOutputUtf8();
        ASSERT_TRUE(TouchPanelEnable(&RecordSample));
        // The calibration screen's query makes the display size known to the
        // touch-button filter, which holds strokes inside the display.
        CalibrationPointCaps point = {0, 640, 480, 0, 0};
        ASSERT_TRUE(TouchPanelGetDeviceCaps(TouchCapsCalibrationPoint, &point));
        Sleep(2 * kInterval);
        Consume();
    }
    // Forgets every event set so far and every delivered sample.
    void Consume() {
        for (HANDLE h : {penDown_, penUp_, activity_}) IsSet(h);
        TakeDelivered();
    }
    // A stroke held for `holdMs`, then the pen-up sample.
    void Tap(DWORD holdMs = 5 * kInterval) {
        rig_->Touch(320, 240);
        Sleep(holdMs);
        rig_->Lift();
        Sleep(3 * kInterval);
    }
    static bool AnyDown(const std::vector<SampleFlags>& samples) {
        for (SampleFlags f : samples)
            if (f & SampleDown) return true;
        return false;
    }

    std::unique_ptr<sim::Module> module_;
    std::unique_ptr<sim::TouchRig> rig_;
    std::unique_ptr<DisplayOwner> display_;
    HANDLE penDown_ = nullptr, penUp_ = nullptr, activity_ = nullptr;
    size_t baseHandles_ = 0;
};

// A touch on the dark display: nothing delivered, activity reported, pen
// notifications out; the next stroke is delivered with the display still off.
TEST_F(NotifyEndToEnd, DarkDisplayTouchWakesAndNextStrokeIsDelivered) {
    Enable();
    Tap();
    EXPECT_TRUE(AnyDown(TakeDelivered()));
    EXPECT_TRUE(IsSet(penDown_));
    EXPECT_TRUE(IsSet(penUp_));
    EXPECT_FALSE(IsSet(activity_));

    display_->Off();
    Tap();
    EXPECT_TRUE(TakeDelivered().empty());
    EXPECT_TRUE(IsSet(penDown_));
    EXPECT_TRUE(IsSet(penUp_));
    EXPECT_TRUE(IsSet(activity_));

    Tap();
    const std::vector<SampleFlags> next = TakeDelivered();
    ASSERT_TRUE(AnyDown(next));
    EXPECT_EQ(next.back(), SampleValid | SamplePreviousDown | SampleCalibrated);
    EXPECT_FALSE(IsSet(activity_));
}

// The display comes on while the waking stroke is held: swallowed to its
// pen-up all the same.
TEST_F(NotifyEndToEnd, DisplayOnWhileWakingStrokeHeld) {
    Enable();
    display_->Off();
    rig_->Touch(320, 240);
    Sleep(3 * kInterval);
    display_->On();
    Sleep(3 * kInterval);
    rig_->Lift();
    Sleep(3 * kInterval);
    EXPECT_TRUE(TakeDelivered().empty());
    Tap();
    EXPECT_TRUE(AnyDown(TakeDelivered()));
}

// "Disabled" 1 delivers nothing, display on or off, with activity and pen
// notifications; a reload with "Disabled" 0 and "Events" 2 ends it and
// leaves only the pen-up notification.
TEST_F(NotifyEndToEnd, DisabledUntilReload) {
    host::RegSetDword(kTouchKey, L"Disabled", 1);
    Enable();
    Tap();
    display_->Off();
    display_->On();
    Tap();
    EXPECT_TRUE(TakeDelivered().empty());
    EXPECT_TRUE(IsSet(activity_));
    EXPECT_TRUE(IsSet(penDown_));
    EXPECT_TRUE(IsSet(penUp_));

    host::RegSetDword(kTouchKey, L"Disabled", 0);
    host::RegSetDword(kTouchKey, L"Events", 2);
    SignalSettingsChanged();
    Consume();
    Tap();
    EXPECT_TRUE(AnyDown(TakeDelivered()));
    EXPECT_FALSE(IsSet(activity_));
    EXPECT_FALSE(IsSet(penDown_));
    EXPECT_TRUE(IsSet(penUp_));
}

// Enabled again after a disabling, or while enabled, the driver runs one of
// each thread again and delivers; disabling ends them all, and the settings
// watcher reloads nothing any more.
TEST_F(NotifyEndToEnd, DisableStopsEveryWatcher) {
    Enable();
    const size_t enabled = host::OpenHandleCount();
    TouchPanelDisable();
    ASSERT_TRUE(TouchPanelEnable(&RecordSample));
    Settle();
    EXPECT_EQ(host::OpenHandleCount(), enabled);
    ASSERT_TRUE(TouchPanelEnable(&RecordSample));
    Settle();
    EXPECT_EQ(host::OpenHandleCount(), enabled);
    Sleep(2 * kInterval);
    Consume();
    Tap();
    EXPECT_TRUE(AnyDown(TakeDelivered()));
    TouchPanelDisable();
    Settle();
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
    host::RegSetDword(kTouchKey, L"Disabled", 1);
    SignalSettingsChanged();
    EXPECT_EQ(TouchDisabled, 0u);
}

std::string ExecutableDirectory() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
    return text.substr(0, text.rfind('/'));
}

template <typename Function>
Function Export(HMODULE module, const wchar_t* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddressW(module, name)));
}

// TOUCH.dll enabled, disabled (or not: the unload then disables it) and
// unloaded: no thread of it is left to run its unloaded code when a pen
// touches, "TouchSettingsChanged" or the display events come.
TEST_F(NotifyEndToEnd, UnloadedLibraryLeavesNoWatcher) {
    host::SetLibraryDirectory(ExecutableDirectory());
    for (bool disabled : {true, false, true}) {
        SCOPED_TRACE(disabled ? "disabled first" : "unloaded while enabled");
        HMODULE driver = LoadLibraryW(L"TOUCH.dll");
        ASSERT_NE(driver, nullptr) << host::DebugOutputUtf8();
        ASSERT_TRUE(Export<BOOL (*)(TouchCallbackFn)>(driver, L"TouchPanelEnable")(&RecordSample));
        Settle();
        if (disabled) Export<void (*)()>(driver, L"TouchPanelDisable")();
        EXPECT_TRUE(FreeLibrary(driver));
        TakeDelivered();  // what the disable's last wake-up delivered
        Tap();
        EXPECT_TRUE(TakeDelivered().empty());
        EXPECT_EQ(host::LibraryLoadCount(L"TOUCH.dll"), 0u);
        SignalSettingsChanged();
        display_->Off();
        display_->On();
        EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
    }
}

BOOL OtherCallback(SampleFlags, INT, INT) { return TRUE; }

// Every enabling through TouchPanelEnable hands off to touchp.dll once more,
// with the callback of that enabling.
TEST(SecondaryEndToEnd, EveryEnablingLoadsTheSecondaryAgain) {
    host::SetDebugEcho(false);
    host::RegClear();
    host::SetLibraryDirectory(std::string(NOTIFY_SECONDARY_DIR) + "/recorder");
    sim::Module module;
    sim::TouchRig rig(module);
    ASSERT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK);
    const unsigned before = host::LibraryLoadCount(L"touchp.dll");
    for (unsigned enabling = 1; enabling <= 3; ++enabling) {
        host::ClearDebugOutput();
        const TouchCallbackFn callback = enabling == 2 ? &OtherCallback : &RecordSample;
        ASSERT_TRUE(TouchPanelEnable(callback));
        EXPECT_EQ(SecondaryEnabledWith(), callback);
        EXPECT_EQ(host::LibraryLoadCount(L"touchp.dll"), before + enabling);
        EXPECT_NE(host::DebugOutputUtf8().find("touchp enable\r\ntouchp count\r\n"),
                  std::string::npos);
        TouchPanelDisable();
        EXPECT_EQ(host::LibraryLoadCount(L"touchp.dll"), before + enabling);  // never unloaded
    }
    DigitiserDetach();
    // Gone again for later tests in this process, as the system would start.
    HMODULE secondary = LoadLibraryW(L"touchp.dll");
    for (unsigned loads = before + 4; loads > before; --loads) FreeLibrary(secondary);
    host::SetLibraryDirectory(std::string());
    TakeDelivered();
}

}  // namespace
}  // namespace notifytest
