// clock_enable.cpp - unit clock switches as plain state.
#include "sim/clock_enable.h"

namespace sim {
namespace {

// The block's base follows the clock manager alone, so the two families answer at different bus
// addresses.
uint32_t BaseOf(ClockManager manager) {
    return manager == ClockManager::Cken ? ClockEnable::kCkenBase : ClockEnable::kCkenaBase;
}

}  // namespace

ClockEnable::ClockEnable(const ProcessorTraits& traits)
    : RegisterBlock("CLK", BaseOf(traits.clockManager), kBlockSize),
      manager_(traits.clockManager),
      words_(traits.clockManager == ClockManager::Cken ? 1 : 2) {
    // The member initializer leaves both words 0, so this call gives a new block its power-on
    // clocks.
    Reset();
}

// False means that this family has no register at the offset. *index may be written even then, so
// callers test the result before they use it.
bool ClockEnable::IndexOf(uint32_t offset, unsigned* index) const {
    if (manager_ == ClockManager::Cken) {
        *index = 0;
        return offset == kCken;
    }
    if (offset != kCkena && offset != kCkenb) return false;
    *index = offset == kCkena ? 0 : 1;
    return true;
}

bool ClockEnable::IsOn(unsigned bit) const {
    auto hold = Lock();
    return IsOnHeld(bit);
}

// The range test comes first and keeps the array index valid. With two words, bit 36 is bit 4 of
// enable_[1]; with one word it is out of range and reads as off.
bool ClockEnable::IsOnHeld(unsigned bit) const {
    return bit < 32 * words_ && (enable_[bit / 32] >> (bit % 32) & 1u) != 0;
}

uint32_t ClockEnable::Word(unsigned index) const {
    auto hold = Lock();
    return index < words_ ? enable_[index] : 0;
}

// An index past the family's words stores nothing, but CountChange still runs.
void ClockEnable::SetWord(unsigned index, uint32_t value) {
    auto hold = Lock();
    if (index < words_) enable_[index] = value;
    CountChange();
}

bool ClockEnable::Read(uint32_t offset, uint32_t& value) {
    unsigned index = 0;
    if (!IndexOf(offset, &index)) return false;
    value = enable_[index];
    return true;
}

// Takes no lock itself, unlike SetWord, so the caller must hold it.
bool ClockEnable::Write(uint32_t offset, uint32_t value) {
    unsigned index = 0;
    if (!IndexOf(offset, &index)) return false;
    enable_[index] = value;
    CountChange();
    return true;
}

std::string ClockEnable::RegisterName(uint32_t offset) const {
    unsigned index = 0;
    if (!IndexOf(offset, &index)) return RegisterBlock::RegisterName(offset);
    if (manager_ == ClockManager::Cken) return "CKEN";
    return index == 0 ? "CKENA" : "CKENB";
}

void ClockEnable::Reset() {
    auto hold = Lock();
    enable_[0] = kFirstWordReset;
    // A one-word family keeps the unused second word at 0.
    enable_[1] = words_ > 1 ? kSecondWordReset : 0;
    CountChange();
}

}  // namespace sim
