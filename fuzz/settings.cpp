// Fuzz target: the digitiser settings from any registry content. The input is
// .reg text, as module builders write it (the seeds name the driver's key and
// its values, some with the wrong type or size). After the import the
// settings load for each codec class; the derived pressure settle code must
// stay within its 0 to 14, and the derived shift feeds the pressure
// computation of a measurement for readings across the converter's range.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "touch_codec.h"
#include "touch_settings.h"

namespace {

constexpr DWORD kMostWaitZCode = 14;
const CodecDescriptor* const kCodecs[] = {&CodecUcb1400Descriptor, &CodecWm9713Descriptor,
                                          &CodecWm9712Descriptor, &CodecUnknownDescriptor};
const DWORD kReadings[] = {0u, 1u, 0x3FFu, 0xFFFu, 0xFFFFu, ADC_FAILED};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBeginInput();
    FuzzImportRegistry(data, size);

    for (const CodecDescriptor* codec : kCodecs) {
        Codec = codec;
        LoadTouchSettings();
        if (codec->PressureSettleCode && TouchSettings.WaitZCode > kMostWaitZCode) std::abort();
        for (DWORD reading : kReadings) (void)InvertedPressure(reading);
    }
    Codec = &CodecUnknownDescriptor;
    FuzzEndInput();
    return 0;
}
