// TOUCH.dll end to end over the real digitiser: the library loaded by the
// host loader on a simulated module, a calibration set, and taps on the
// panel delivered to the callback with their flags and calibrated positions.
#include <cstdlib>
#include <mutex>

#include "digitiser_fixture.h"

namespace digitisertest {
namespace {

struct Delivered {
    SampleFlags flags;
    INT x, y;
};
std::mutex gLock;
std::vector<Delivered> gDelivered;

BOOL RecordSample(SampleFlags flags, INT x, INT y) {
    std::lock_guard<std::mutex> hold(gLock);
    gDelivered.push_back({flags, x, y});
    return TRUE;
}

std::vector<Delivered> TakeDelivered() {
    std::lock_guard<std::mutex> hold(gLock);
    std::vector<Delivered> samples;
    samples.swap(gDelivered);
    return samples;
}

template <typename Function>
Function Export(HMODULE module, const wchar_t* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddressW(module, name)));
}

// TOUCH.dll loaded from the loader's default directory, the test's own
// (build/bin); disabled and freed at the end.
class DllFixture : public DigitiserFixture {
protected:
    void SetUp() override {
        DigitiserFixture::SetUp();
        TakeDelivered();  // what an earlier test's driver delivered
    }
    void TearDown() override {
        if (driver_ != nullptr) {
            Export<void (*)()>(driver_, L"TouchPanelDisable")();
            FreeLibrary(driver_);
            driver_ = nullptr;
        }
        TakeDelivered();
        DigitiserFixture::TearDown();
    }

    void Load() {
        driver_ = LoadLibraryW(L"TOUCH.dll");
        ASSERT_NE(driver_, nullptr) << host::DebugOutputUtf8();
    }

    HMODULE driver_ = nullptr;
};

// A PXA300 module set up without a codec: the library loads (nothing
// acquired), its enabling finds no codec on the link and fails, and the
// unload leaves no mapping and no link user behind, the link stopped.
TEST_F(DllFixture, ModuleSetUpWithoutACodecLoadsButDoesNotEnable) {
    Install({sim::Processor::Pxa300, sim::CodecClass::Unknown});
    Module().Ac97().AttachCodec(0, nullptr);
    const size_t mappings = host::OpenMappingCount();
    Load();
    EXPECT_EQ(host::DebugOutput(), L"Loading TouchDriver...AC97Codec not found\r\n");
    EXPECT_EQ(host::OpenMappingCount(), mappings);
    EXPECT_FALSE(Export<BOOL (*)(TouchCallbackFn)>(driver_, L"TouchPanelEnable")(RecordSample));
    FreeLibrary(driver_);
    driver_ = nullptr;
    EXPECT_EQ(host::OpenMappingCount(), mappings);
    EXPECT_FALSE(Module().Ac97ClockOn());  // the link stopped by its last user
    SetLastError(0);
    HANDLE counter = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, L"AC97_DEVS");
    EXPECT_EQ(GetLastError(), 0u) << "no user keeps the link's counter";
    CloseHandle(counter);
    EXPECT_TRUE(TakeDelivered().empty());
    Module().Ac97().AttachCodec(0, &Module().GetCodec());
}

class DigitiserDll : public DllFixture, public ::testing::WithParamInterface<sim::CodecClass> {
protected:

    // The raw reading of a display pixel, as the driver delivers it.
    void RawOf(INT x, INT y, INT* rawX, INT* rawY) {
        sim::Panel probe(Rig().GetPanel().Config());
        probe.Touch(x, y);
        const bool twelve = GetParam() != sim::CodecClass::Ucb1400;
        *rawX = INT(probe.Ideal(sim::PanelChannel::X, twelve ? 4095 : 1023) >> (twelve ? 2 : 0));
        *rawY = INT(probe.Ideal(sim::PanelChannel::Y, twelve ? 4095 : 1023) >> (twelve ? 2 : 0));
    }

    // The five calibration points of a 640 x 480 display against their raw readings.
    void Calibrate() {
        auto caps = Export<BOOL (*)(INT, LPVOID)>(driver_, L"TouchPanelGetDeviceCaps");
        auto set = Export<BOOL (*)(INT, INT*, INT*, INT*, INT*)>(driver_, L"TouchPanelSetCalibration");
        INT sx[5], sy[5], rx[5], ry[5];
        for (INT i = 0; i < 5; ++i) {
            CalibrationPointCaps point = {i, 640, 480, 0, 0};
            ASSERT_TRUE(caps(TouchCapsCalibrationPoint, &point));
            sx[i] = point.X;
            sy[i] = point.Y;
            RawOf(point.X, point.Y, &rx[i], &ry[i]);
        }
        ASSERT_TRUE(set(5, sx, sy, rx, ry)) << host::DebugOutputUtf8();
    }
};

TEST_P(DigitiserDll, TapIsDeliveredCalibratedWithItsPenStates) {
    sim::PanelConfig panel;
    panel.mirrorY = true;  // the Y plate runs bottom to top
    panel.offsetX = 0.08;
    panel.scaleX = 0.85;
    panel.noise = 0.0005;
    Install({sim::Processor::Pxa27x, GetParam()}, panel);
    Load();
    auto enable = Export<BOOL (*)(TouchCallbackFn)>(driver_, L"TouchPanelEnable");
    ASSERT_TRUE(enable(RecordSample));
    Sleep(500);  // the first time-out finds the pen up and arms detection
    Calibrate();
    TakeDelivered();

    Rig().Touch(200, 150);
    Sleep(350);  // the pen interrupt and three more samples at 100 ms
    Rig().Lift();
    Sleep(300);
    const std::vector<Delivered> samples = TakeDelivered();
    ASSERT_GE(samples.size(), 3u);
    EXPECT_EQ(samples.front().flags & (SampleValid | SampleDown | SampleIgnore | SamplePreviousDown),
              SampleFlags(SampleValid | SampleDown));
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(samples[i].flags & SampleDown, 0u);
        EXPECT_NE(samples[i].flags & SampleCalibrated, 0u);
        EXPECT_NEAR(samples[i].x, 200 * 4, 8);  // quarter pixels
        EXPECT_NEAR(samples[i].y, 150 * 4, 8);
    }
    const Delivered up = samples.back();
    EXPECT_EQ(up.flags & (SampleValid | SampleDown | SamplePreviousDown),
              SampleFlags(SampleValid | SamplePreviousDown));
    EXPECT_FALSE(Rig().PenLineAsserted());
    EXPECT_TRUE(Rig().Digitiser()->PenDetectArmed());
}

// A suspend and a resume through TouchPanelPowerHandler (which itself
// touches no register: DigitiserAttachTest): the sample thread, woken by it,
// powers the digitiser down and gives up the link, then takes the link again
// and powers up, delivering nothing for either; a stroke after the resume is
// delivered as before it.
TEST_P(DigitiserDll, SuspendAndResumeRunOnTheSampleThreadAndAStrokeFollows) {
    Install({sim::Processor::Pxa27x, GetParam()});
    Load();
    auto enable = Export<BOOL (*)(TouchCallbackFn)>(driver_, L"TouchPanelEnable");
    auto power = Export<void (*)(BOOL)>(driver_, L"TouchPanelPowerHandler");
    ASSERT_TRUE(enable(RecordSample));
    Sleep(500);  // the first time-out finds the pen up and arms detection
    Calibrate();
    const auto stroke = [&] {
        TakeDelivered();
        Rig().Touch(320, 240);
        Sleep(250);
        Rig().Lift();
        Sleep(300);
        return TakeDelivered();
    };
    const std::vector<Delivered> before = stroke();
    ASSERT_GE(before.size(), 2u);

    for (BOOL off : {TRUE, FALSE}) {
        SCOPED_TRACE(off ? "suspend" : "resume");
        StartTrace();
        power(off);
        Sleep(10);  // the sample thread runs
        EXPECT_EQ(Module().Ac97().LinkUp(), !off);
        EXPECT_EQ(LinkUsers(), off ? 0 : 1);
        EXPECT_FALSE(Module().GetBus().GetTrace().Entries().empty()) << "the sample thread did the work";
    }
    EXPECT_TRUE(TakeDelivered().empty()) << "the transitions deliver no sample";
    EXPECT_TRUE(Rig().Digitiser()->PenDetectArmed());

    const std::vector<Delivered> after = stroke();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[i].flags, before[i].flags);
        EXPECT_EQ(after[i].x, before[i].x);
        EXPECT_EQ(after[i].y, before[i].y);
    }
}

INSTANTIATE_TEST_SUITE_P(Digitiser, DigitiserDll, ::testing::ValuesIn(DigitiserClasses()), ClassName);

}  // namespace
}  // namespace digitisertest
