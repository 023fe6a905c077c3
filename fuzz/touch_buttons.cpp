// Fuzz target: the touch buttons - "TouchButton<n>" registry strings loaded by
// LoadTouchButtons, then strokes through FilterTouchButtons - for any text,
// any display size and any samples.
//
// Input, little-endian, zeros past the end:
//   uint8  count            values "TouchButton0" .. (count % 53) - 1
//   uint8  options          bit 0: no driver key at all
//                           bit 1: value (options >> 4) % count is stored as
//                                  raw bytes (any length, maybe unterminated)
//                           bit 2: texts are 256 characters longer
//   int16  display width, int16 display height, in pixels
//   count x (uint8 length, length text bytes; a byte >= 0x80 becomes one of
//            "0123456789,- " so that numbers are common)
//   then samples (uint8 flags, int32 x, int32 y), at most 256
// A pen-up sample ends the input. Then every key pressed has been released,
// in press-release pairs of the same key, and the filter is idle again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "core/core_state.h"
#include "core/touch_buttons.h"

namespace {

enum : uint8_t { kNoKey = 1u << 0, kRawValue = 1u << 1, kLongTexts = 1u << 2 };
constexpr unsigned kMostValues = TOUCH_BUTTON_MAX + 3;
constexpr int kMostSamples = 256;
constexpr char kNumberish[] = "0123456789,- ";

std::string Text(FuzzInput& in, bool longer) {
    const size_t length = in.Byte() + (longer ? 256u : 0u);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = in.Byte();
        text += b < 0x80 ? static_cast<char>(b) : kNumberish[b % (sizeof(kNumberish) - 1)];
    }
    return text;
}

void WriteValues(FuzzInput& in, unsigned count, uint8_t options) {
    const unsigned raw = count ? (options >> 4) % count : 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::wstring name = L"TouchButton" + std::to_wstring(i);
        const std::string text = Text(in, options & kLongTexts);
        if ((options & kRawValue) && i == raw) {
            host::RegSetRaw(TOUCH_REGISTRY_KEY, name, REG_SZ,
                            std::vector<uint8_t>(text.begin(), text.end()));
        } else {
            host::RegSetString(TOUCH_REGISTRY_KEY, name, std::wstring(text.begin(), text.end()));
        }
    }
}

void CheckKeysBalanced() {
    const std::vector<host::KeyEvent> keys = host::Keys();
    if (keys.size() % 2 != 0) std::abort();
    for (size_t i = 0; i < keys.size(); i += 2) {
        const bool pressThenRelease =
            !(keys[i].flags & KEYEVENTF_KEYUP) && (keys[i + 1].flags & KEYEVENTF_KEYUP);
        if (!pressThenRelease || keys[i].virtualKey != keys[i + 1].virtualKey) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBeginInput();
    FuzzInput in(data, size);
    const unsigned count = in.Byte() % kMostValues;
    const uint8_t options = in.Byte();
    SharedWordWrite(&Core.DisplayWidth, static_cast<DWORD>(static_cast<INT>(in.Int16())));
    SharedWordWrite(&Core.DisplayHeight, static_cast<DWORD>(static_cast<INT>(in.Int16())));

    // Each input starts from no buttons: a missing key keeps the table as it was.
    TouchButtons.TouchButtonCount = 0;
    host::ClearKeys();
    if (!(options & kNoKey)) {
        host::RegSetDword(TOUCH_REGISTRY_KEY, L"SamplingInterval", 10);
        WriteValues(in, count, options);
    }
    LoadTouchButtons();
    if (TouchButtons.TouchButtonCount > TOUCH_BUTTON_MAX) std::abort();

    for (int i = 0; i < kMostSamples && !in.Empty(); ++i) {
        SampleFlags flags = in.Byte();
        INT x = in.Int32();
        INT y = in.Int32();
        FilterTouchButtons(&flags, &x, &y);
    }
    SampleFlags up = SampleValid;
    INT x = 0, y = 0;
    FilterTouchButtons(&up, &x, &y);
    if (TouchButtons.ButtonState != ButtonIdle || TouchButtons.ActiveButton != -1) std::abort();
    CheckKeysBalanced();

    FuzzEndInput();
    return 0;
}
