// fuzz_support.h - what the fuzz targets share: quiet debug output, a fresh
// registry for each input, .reg text import, and a reader of binary inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host.h"

// Each input starts from an empty registry. Debug output stays in the buffer
// only (the driver's messages would flood the fuzzer's log), and the buffer
// is emptied after each input so that it does not grow over the run.
inline void FuzzBeginInput() {
    static const bool quiet = (host::SetDebugEcho(false), true);
    (void)quiet;
    host::RegClear();
}

inline void FuzzEndInput() {
    host::RegClear();
    host::ClearDebugOutput();
}

// Imports the input as .reg text; false when the import refused it (with a
// line and a reason, which is formatted too).
inline bool FuzzImportRegistry(const uint8_t* data, size_t size) {
    host::RegImportError error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (host::RegImportText(text, "fuzz.reg", &error)) return true;
    (void)error.ToString();
    return false;
}

// Reads a binary input front to back as little-endian numbers; past the end
// every read gives 0, so any input is a whole case and a seed file can be
// written by hand from the layout its target states.

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return static_cast<uint8_t>(Read(1)); }
    int16_t Int16() { return static_cast<int16_t>(Read(2)); }
    uint32_t Word() { return static_cast<uint32_t>(Read(4)); }
    int32_t Int32() { return static_cast<int32_t>(Word()); }
    bool Empty() const { return offset_ >= size_; }

private:
    uint64_t Read(size_t bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes && offset_ < size_; ++i, ++offset_) {
            value |= static_cast<uint64_t>(data_[offset_]) << (8 * i);
        }
        return value;
    }

    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};
