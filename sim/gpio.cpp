// gpio.cpp - GPIO levels, directions and alternate functions as state.
#include "sim/gpio.h"

#include <cstdio>

namespace sim {
namespace {

constexpr uint32_t kWordBytes = 4;
constexpr unsigned kPinsPerGafrWord = 16;
constexpr unsigned kGafrFieldBits = 2;
constexpr uint32_t kGafrFieldMask = 3;

// Reduces the bit number to its place within a bank's word, so callers can pass a bit number of
// 0-127 and pick the word separately with bit / 32.
uint32_t BitOf(unsigned bit) { return 1u << (bit % 32); }

}  // namespace

Gpio::Gpio(const ProcessorTraits& traits)
    : RegisterBlock("GPIO", kPhysicalBase, kBlockSize), layout_(traits.pinLayout) {
    AddGroup(Role::Level, kGplr, true, kBanks);
    AddGroup(Role::Direction, kGpdr, true, kBanks);
    AddGroup(Role::Set, kGpsr, true, kBanks);
    AddGroup(Role::Clear, kGpcr, true, kBanks);
    // Only the registers of the processor's own layout enter the table, so an access to the other
    // layout's offsets is refused like any unknown offset.
    if (layout_ == PinLayout::AlternateFunction) {
        AddGroup(Role::AltFunction, kGafr, false, kGafrWords);
    } else {
        AddGroup(Role::SetDirection, kGsdr, false, kBanks);
        AddGroup(Role::ClearDirection, kGcdr, false, kBanks);
    }
}

// Adds one register group to the offset table.
void Gpio::AddGroup(Role role, uint32_t bankZero, bool bank3Apart, unsigned words) {
    for (unsigned i = 0; i < words; ++i) {
        // Bank 3 can't simply follow bank 2: GPDR's fourth consecutive word would be 0x0C + 12 =
        // 0x18, which is GPSR of bank 0. With the extra offset it lands at 0x10C.
        const uint32_t offset =
            bank3Apart && i == 3 ? bankZero + kBank3Offset : bankZero + kWordBytes * i;
        registers_[offset] = Register{role, i};
    }
}

const Gpio::Register* Gpio::Find(uint32_t offset) const {
    auto it = registers_.find(offset);
    return it == registers_.end() ? nullptr : &it->second;
}

// Merges two sources bit by bit: outputs show the latch, inputs show the outside level. The latch
// keeps its value while a bit is an input, so a level set beforehand appears once the bit becomes
// an output.
uint32_t Gpio::LevelWord(unsigned bank) const {
    return (latch_[bank] & direction_[bank]) | (input_[bank] & ~direction_[bank]);
}

bool Gpio::IsOutput(unsigned bit) const {
    auto hold = Lock();
    return IsOutputHeld(bit);
}

bool Gpio::IsOutputHeld(unsigned bit) const {
    return bit < kBits && (direction_[bit / 32] & BitOf(bit)) != 0;
}

bool Gpio::Level(unsigned bit) const {
    auto hold = Lock();
    return bit < kBits && (LevelWord(bit / 32) & BitOf(bit)) != 0;
}

unsigned Gpio::AltFunction(unsigned pin) const {
    auto hold = Lock();
    return AltFunctionHeld(pin);
}

// Pin 20, for example, is in word 20 / 16 = 1 at shift 2 * (20 % 16) = 8.
unsigned Gpio::AltFunctionHeld(unsigned pin) const {
    if (layout_ != PinLayout::AlternateFunction || pin >= kBits) return 0;
    const unsigned shift = kGafrFieldBits * (pin % kPinsPerGafrWord);
    return (gafr_[pin / kPinsPerGafrWord] >> shift) & kGafrFieldMask;
}

// The level is stored even while the bit is an output and shows once it turns to input. No change
// is counted, as the module's link check depends on functions and directions, not levels.
void Gpio::SetInputLevel(unsigned bit, bool high) {
    auto hold = Lock();
    if (bit >= kBits) return;
    if (high) {
        input_[bit / 32] |= BitOf(bit);
    } else {
        input_[bit / 32] &= ~BitOf(bit);
    }
}

bool Gpio::Read(uint32_t offset, uint32_t& value) {
    const Register* reg = Find(offset);
    if (reg == nullptr) return false;
    switch (reg->role) {
        case Role::Level: value = LevelWord(reg->index); return true;
        case Role::Direction: value = direction_[reg->index]; return true;
        case Role::AltFunction: value = gafr_[reg->index]; return true;
        default: return false;  // set and clear registers are write-only
    }
}

bool Gpio::Write(uint32_t offset, uint32_t value) {
    const Register* reg = Find(offset);
    if (reg == nullptr) return false;
    // Module caches its AC97 link answer against this count; without it, a new pin function or
    // direction would go unnoticed.
    CountChange();
    const unsigned i = reg->index;
    switch (reg->role) {
        case Role::Direction: direction_[i] = value; return true;
        // Zero bits leave the latch alone: from 0x5, writing 0x2 to GPSR gives 0x7, and then 0x1
        // to GPCR gives 0x6.
        case Role::Set: latch_[i] |= value; return true;
        case Role::Clear: latch_[i] &= ~value; return true;
        case Role::AltFunction: gafr_[i] = value; return true;
        case Role::SetDirection: direction_[i] |= value; return true;
        case Role::ClearDirection: direction_[i] &= ~value; return true;
        default: return false;  // GPLR is read-only
    }
}

std::string Gpio::RegisterName(uint32_t offset) const {
    const Register* reg = Find(offset);
    if (reg == nullptr) return RegisterBlock::RegisterName(offset);
    // Indexed by the Role value, so the order must match the enum.
    static const char* const kNames[] = {"GPLR", "GPDR", "GPSR", "GPCR", "GAFR", "GSDR", "GCDR"};
    char text[32];
    if (reg->role == Role::AltFunction) {
        // GAFR0_L, GAFR0_U, GAFR1_L, ...
        std::snprintf(text, sizeof text, "GAFR%u_%c", reg->index / 2, reg->index % 2 ? 'U' : 'L');
    } else {
        std::snprintf(text, sizeof text, "%s%u", kNames[static_cast<int>(reg->role)], reg->index);
    }
    return text;
}

// Every bit becomes an input reading low. Outside levels are cleared too, so a test must drive
// them again afterwards.
void Gpio::Reset() {
    auto hold = Lock();
    direction_.fill(0);
    latch_.fill(0);
    input_.fill(0);
    gafr_.fill(0);
    // The count moves on instead of restarting, since the module compares a sum of counts that
    // must only grow.
    CountChange();
}

}  // namespace sim
