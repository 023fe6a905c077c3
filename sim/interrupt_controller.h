// interrupt_controller.h - the interrupt controller's mask register ICMR.
//
// A 1 bit in ICMR lets that interrupt source through. The sources and the
// pending registers join when a block raises a processor interrupt.
#pragma once

#include <cstdint>

#include "sim/bus.h"

namespace sim {

class InterruptController final : public RegisterBlock {
public:
    // Offsets
    static constexpr uint32_t kPhysicalBase = 0x40D00000u;
    static constexpr uint32_t kBlockSize = 0x1000u;
    static constexpr uint32_t kIcmr = 0x04u;
    // Bits of ICMR
    static constexpr uint32_t kIcmrAc97 = 1u << 14;
    // All sources masked at power-on.
    static constexpr uint32_t kIcmrReset = 0;

    InterruptController();

    uint32_t Icmr() const;
    void SetIcmr(uint32_t value);  // the state other drivers left

    bool Read(uint32_t offset, uint32_t& value) override;
    bool Write(uint32_t offset, uint32_t value) override;
    std::string RegisterName(uint32_t offset) const override;
    void Reset() override;

private:
    uint32_t icmr_ = kIcmrReset;
};

}  // namespace sim
