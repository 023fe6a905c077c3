// Fuzz target: sample acquisition under any settings. The driver attaches to
// a simulated module, loads its settings from the registry and measures
// touches on the resistive panel, for each processor and codec class.
//
// Input: .reg text up to the first NUL byte (the seeds name the driver's key
// and its values), then, little-endian with zeros past the end:
//   uint8  processor (% 4), uint8 codec class (% 3), uint8 panel noise (/255)
//   then at most 16 steps (uint8 kind, uint16 x, uint16 y, uint8 pressure):
//     kind bit 0 set: the stylus touches at (x % 640, y % 480) with
//     pressure/255, else it lifts; then one DigitiserGetPoint
// The harness bounds the conversion counts and settle times (a registry can
// ask for billions of conversions per sample, which is slow on any machine).
// Each input starts from the state of a freshly loaded driver, so it does
// the same whatever ran before it (an attach that ends early, on a PXA300
// without a codec, fixes no codec class and would otherwise keep the last
// input's). A sample delivered down and valid carries no failed (-1) axis,
// and the driver touches no register the module lacks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "digitiser_state.h"
#include "fuzz_support.h"
#include "sim/module.h"
#include "sim/touch_rig.h"
#include "touch.h"

namespace {

constexpr int kMostSteps = 16;
const sim::Processor kProcessors[] = {sim::Processor::Pxa27x, sim::Processor::Pxa300,
                                      sim::Processor::Pxa310, sim::Processor::Pxa320};
const sim::CodecClass kCodecs[] = {sim::CodecClass::Ucb1400, sim::CodecClass::Wm9713,
                                   sim::CodecClass::Wm9712};

struct Bound {
    const wchar_t* name;
    DWORD most;
};
const Bound kBounds[] = {{L"DummySamples", 16}, {L"Samples", 16},   {L"WaitSample", 2000},
                         {L"WaitX", 2000},      {L"WaitY", 2000},  {L"WaitZ", 2000}};

void BoundSlowSettings() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TOUCH_REGISTRY_KEY, 0, 0, &key) != ERROR_SUCCESS) return;
    for (const Bound& bound : kBounds) {
        DWORD value = 0, type = 0, size = sizeof(value);
        if (RegQueryValueExW(key, bound.name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                             &size) == ERROR_SUCCESS &&
            size == sizeof(value) && value > bound.most) {
            host::RegSetDword(TOUCH_REGISTRY_KEY, bound.name, bound.most);
        }
    }
    RegCloseKey(key);
}

void Measure(FuzzInput& in, sim::TouchRig& rig) {
    for (int i = 0; i < kMostSteps && !in.Empty(); ++i) {
        const uint8_t kind = in.Byte();
        const double x = static_cast<uint16_t>(in.Int16()) % 640;
        const double y = static_cast<uint16_t>(in.Int16()) % 480;
        const double pressure = in.Byte() / 255.0;
        if (kind & 1) {
            rig.Touch(x, y, pressure);
        } else {
            rig.Lift();
        }
        SampleFlags flags = 0;
        INT rawX = 0, rawY = 0;
        DigitiserGetPoint(&flags, &rawX, &rawY);
        const bool delivered = (flags & SampleValid) && (flags & SampleDown) && !(flags & SampleIgnore);
        if (delivered && (rawX < 0 || rawY < 0)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBeginInput();
    ResetDigitiserState();
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = end ? static_cast<size_t>(end - data) : size;
    FuzzImportRegistry(data, textSize);
    BoundSlowSettings();
    FuzzInput in(data + std::min(size, textSize + 1), size - std::min(size, textSize + 1));

    sim::ModuleConfig config;
    config.processor = kProcessors[in.Byte() % 4];
    config.codec = kCodecs[in.Byte() % 3];
    sim::PanelConfig panel;
    panel.noise = in.Byte() / 255.0;
    {
        sim::Module module(config);
        sim::TouchRig rig(module, panel);
        if (DigitiserAttach() == DIGITISER_ATTACH_OK && DigitiserEnable()) Measure(in, rig);
        DigitiserDisable();
        DigitiserDetach();
        if (module.GetBus().ErrorCount() != 0) std::abort();
    }
    FuzzEndInput();
    return 0;
}
