// mfpr.cpp - one register per pin, addressed through the processor's runs.
#include "sim/mfpr.h"

#include <cstdio>

namespace sim {

// Holds one word per pin and finds it by pin number or by bus offset. The constructor fills pinAt_
// from MfprOffsetOf, and Read, Write and RegisterName look offsets up there, while Value and
// Function start from the pin. Write and Reset call CountChange, which lets Module notice that its
// cached AC97 wiring answer may be stale. The traits are held by reference and must outlive the
// block.
Mfpr::Mfpr(const ProcessorTraits& traits)
    : RegisterBlock("MFPR", kPhysicalBase, kBlockSize),
      value_(traits.pinCount, kResetValue),
      traits_(traits) {
    for (unsigned pin = 0; pin < traits.pinCount; ++pin) {
        uint32_t offset = 0;
        // A pin without an offset gets no entry, so the bus cannot reach its slot in value_.
        if (MfprOffsetOf(traits, pin, &offset)) pinAt_[offset] = pin;
    }
}

bool Mfpr::Value(unsigned pin, uint32_t* value) const {
    auto hold = Lock();
    uint32_t offset = 0;
    if (pin >= value_.size() || !MfprOffsetOf(traits_, pin, &offset)) return false;
    *value = value_[pin];
    return true;
}

unsigned Mfpr::Function(unsigned pin) const {
    auto hold = Lock();
    return FunctionHeld(pin);
}

unsigned Mfpr::FunctionHeld(unsigned pin) const {
    uint32_t offset = 0;
    // An unknown pin gives 0, the same answer as a real pin set to function 0; Value tells the two
    // apart.
    if (pin >= value_.size() || !MfprOffsetOf(traits_, pin, &offset)) return 0;
    return value_[pin] & kFunctionMask;
}

bool Mfpr::Read(uint32_t offset, uint32_t& value) {
    auto it = pinAt_.find(offset);
    if (it == pinAt_.end()) return false;
    value = value_[it->second];
    return true;
}

bool Mfpr::Write(uint32_t offset, uint32_t value) {
    auto it = pinAt_.find(offset);
    if (it == pinAt_.end()) return false;
    value_[it->second] = value;
    CountChange();
    return true;
}

std::string Mfpr::RegisterName(uint32_t offset) const {
    auto it = pinAt_.find(offset);
    if (it == pinAt_.end()) return RegisterBlock::RegisterName(offset);
    char text[32];
    std::snprintf(text, sizeof text, "MFPR%u", it->second);
    return text;
}

void Mfpr::Reset() {
    auto hold = Lock();
    value_.assign(value_.size(), kResetValue);
    CountChange();
}

}  // namespace sim
