// fuzz_input.h - reads a fuzzer's input front to back as little-endian
// numbers; past the end every read gives 0, so any input is a whole case and
// a seed file can be written by hand from the layout its target states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
