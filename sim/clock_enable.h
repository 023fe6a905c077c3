// clock_enable.h - the clock-enable registers of the clock manager.
//
// A 1 bit runs that unit's clock. The PXA27x family has one word, CKEN at
// 0x41300004; the PXA3xx family two, CKENA at 0x4134000C and CKENB at
// 0x41340010 (bits 32-63 of the unit numbering used here).
#pragma once

#include <array>
#include <cstdint>

#include "sim/bus.h"
#include "sim/processor.h"

namespace sim {

class ClockEnable final : public RegisterBlock {
public:
    // Offsets
    static constexpr uint32_t kCkenBase = 0x41300000u;
    static constexpr uint32_t kCken = 0x04u;
    static constexpr uint32_t kCkenaBase = 0x41340000u;
    static constexpr uint32_t kCkena = 0x0Cu;
    static constexpr uint32_t kCkenb = 0x10u;
    static constexpr uint32_t kBlockSize = 0x1000u;
    // Power-on values: two unrelated unit clocks run, so that a
    // read-modify-write that loses other bits shows.
    static constexpr uint32_t kFirstWordReset = (1u << 9) | (1u << 22);
    static constexpr uint32_t kSecondWordReset = 1u << 4;

    explicit ClockEnable(const ProcessorTraits& traits);

    // Bit 0-63 over the enable words (bits 32-63: CKENB).
    bool IsOn(unsigned bit) const;
    uint32_t Word(unsigned index) const;   // 0: CKEN / CKENA, 1: CKENB
    void SetWord(unsigned index, uint32_t value);

    bool Read(uint32_t offset, uint32_t& value) override;
    bool Write(uint32_t offset, uint32_t value) override;
    std::string RegisterName(uint32_t offset) const override;
    void Reset() override;

private:
    friend class Module;
    bool IsOnHeld(unsigned bit) const;  // the bus lock held

    bool IndexOf(uint32_t offset, unsigned* index) const;

    ClockManager manager_;
    unsigned words_;
    std::array<uint32_t, 2> enable_{};
};

}  // namespace sim
