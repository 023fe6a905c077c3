// gpio.h - the GPIO block at 0x40E00000, both pin-register layouts.
//
// 128 GPIO bits in four banks of 32. Level (GPLR), direction (GPDR), level
// set (GPSR) and level clear (GPCR) have one word per bank, banks 0-2
// consecutive and bank 3 at 0x100 further. The alternate-function layout adds
// GAFR (2 bits per pin, 16 pins per word from 0x54); the multi-function
// layout adds set-direction and clear-direction words (0x400, 0x420, four
// consecutive banks) and keeps each pin's function in the MFPR block.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "sim/bus.h"
#include "sim/processor.h"

namespace sim {

class Gpio final : public RegisterBlock {
public:
    // Offsets
    static constexpr uint32_t kPhysicalBase = 0x40E00000u;
    static constexpr uint32_t kBlockSize = 0x1000u;
    static constexpr uint32_t kGplr = 0x000u;
    static constexpr uint32_t kGpdr = 0x00Cu;
    static constexpr uint32_t kGpsr = 0x018u;
    static constexpr uint32_t kGpcr = 0x024u;
    static constexpr uint32_t kBank3Offset = 0x100u;  // bank 3 of GPLR..GPCR
    static constexpr uint32_t kGafr = 0x054u;         // alternate-function layout
    static constexpr uint32_t kGafrWords = 8;
    static constexpr uint32_t kGsdr = 0x400u;         // multi-function layout
    static constexpr uint32_t kGcdr = 0x420u;
    static constexpr unsigned kBanks = 4;
    static constexpr unsigned kBits = kBanks * 32;

    explicit Gpio(const ProcessorTraits& traits);

    // State of one GPIO bit (0-127). Level: the output latch for an output,
    // the outside world's level for an input.
    bool IsOutput(unsigned bit) const;
    bool Level(unsigned bit) const;
    // The GAFR function of a pin (alternate-function layout; 0 otherwise).
    unsigned AltFunction(unsigned pin) const;
    // The level that the outside world drives onto a bit's pin.
    void SetInputLevel(unsigned bit, bool high);

    bool Read(uint32_t offset, uint32_t& value) override;
    bool Write(uint32_t offset, uint32_t value) override;
    std::string RegisterName(uint32_t offset) const override;
    void Reset() override;

private:
    friend class Module;
    unsigned AltFunctionHeld(unsigned pin) const;  // the bus lock held
    bool IsOutputHeld(unsigned bit) const;         // the bus lock held

    enum class Role { Level, Direction, Set, Clear, AltFunction, SetDirection, ClearDirection };
    struct Register {
        Role role;
        unsigned index;  // bank, or GAFR word
    };
    void AddGroup(Role role, uint32_t bankZero, bool bank3Apart, unsigned words);
    const Register* Find(uint32_t offset) const;
    uint32_t LevelWord(unsigned bank) const;

    PinLayout layout_;
    std::map<uint32_t, Register> registers_;  // offset -> role
    // State
    std::array<uint32_t, kBanks> direction_{};  // 1: output
    std::array<uint32_t, kBanks> latch_{};      // output latch
    std::array<uint32_t, kBanks> input_{};      // driven from outside
    std::array<uint32_t, kGafrWords> gafr_{};
};

}  // namespace sim
