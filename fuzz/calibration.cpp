// Fuzz target: the calibration fit and transform, for any count and any
// points (TouchPanelSetCalibration, TouchPanelCalibrateAPoint), with any
// "MaxCalError".
//
// Input, little-endian, zeros past the end:
//   int8   count            -128 .. 127 calibration points
//   uint8  options          bit 0: values are int32 (else int16)
//                           bit 1: a uint32 "MaxCalError" follows
//                           bit 2: pass absent arrays
//   [uint32 MaxCalError]
//   count x (screenX, screenY, rawX, rawY)
//   then raw (X, Y) pairs, each put through the transform in force
// Afterwards a count of 0 must switch calibration off again: points pass
// through unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "touch_shared.h"
#include "core/touch_exports.h"

namespace {

enum : uint8_t { kWideValues = 1u << 0, kMaxCalError = 1u << 1, kAbsentArrays = 1u << 2 };
constexpr int kMaxTransformedPoints = 64;

INT Value(FuzzInput& in, bool wide) { return wide ? in.Int32() : in.Int16(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBeginInput();
    FuzzInput in(data, size);
    const INT count = static_cast<int8_t>(in.Byte());
    const uint8_t options = in.Byte();
    const bool wide = options & kWideValues;

    if (options & kMaxCalError) host::RegSetDword(TOUCH_REGISTRY_KEY, L"MaxCalError", in.Word());

    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    std::vector<INT> screenX(n), screenY(n), rawX(n), rawY(n);
    for (size_t i = 0; i < n; ++i) {
        screenX[i] = Value(in, wide);
        screenY[i] = Value(in, wide);
        rawX[i] = Value(in, wide);
        rawY[i] = Value(in, wide);
    }
    if (options & kAbsentArrays) {
        TouchPanelSetCalibration(count, nullptr, nullptr, nullptr, nullptr);
    } else {
        TouchPanelSetCalibration(count, screenX.data(), screenY.data(), rawX.data(), rawY.data());
    }

    for (int i = 0; i < kMaxTransformedPoints && !in.Empty(); ++i) {
        INT x = 0, y = 0;
        const INT u = Value(in, wide);
        const INT v = Value(in, wide);
        TouchPanelCalibrateAPoint(u, v, &x, &y);
    }
    TouchPanelCalibrateAPoint(1, 2, nullptr, nullptr);

    TouchPanelSetCalibration(0, nullptr, nullptr, nullptr, nullptr);
    INT x = 0, y = 0;
    TouchPanelCalibrateAPoint(123, -456, &x, &y);
    if (x != 123 || y != -456) std::abort();

    FuzzEndInput();
    return 0;
}
