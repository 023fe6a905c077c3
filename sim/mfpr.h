// mfpr.h - the multi-function pin registers at 0x40E10000 (PXA3xx layout).
//
// One 32-bit register per pin, at the addresses of the processor's runs
// (processor.h). Bits 0-2 select the pin's alternate function; the other
// bits (pulls, drive strength, edge detection) are kept as written.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/bus.h"
#include "sim/processor.h"

namespace sim {

class Mfpr final : public RegisterBlock {
public:
    // Offsets: per pin, see ProcessorTraits::mfprRuns.
    static constexpr uint32_t kPhysicalBase = 0x40E10000u;
    static constexpr uint32_t kBlockSize = 0x1000u;
    // Bits
    static constexpr uint32_t kFunctionMask = 7u << 0;
    // Power-on value: function 0 with nonzero pull and drive fields, so a
    // write that fails to preserve the other bits shows.
    static constexpr uint32_t kResetValue = 0x0000A440u;

    explicit Mfpr(const ProcessorTraits& traits);

    // The register and its function field for a pin; false: no such pin.
    bool Value(unsigned pin, uint32_t* value) const;
    unsigned Function(unsigned pin) const;

    bool Read(uint32_t offset, uint32_t& value) override;
    bool Write(uint32_t offset, uint32_t value) override;
    std::string RegisterName(uint32_t offset) const override;
    void Reset() override;

private:
    friend class Module;
    unsigned FunctionHeld(unsigned pin) const;  // the bus lock held

    std::map<uint32_t, unsigned> pinAt_;  // offset -> pin
    // State
    std::vector<uint32_t> value_;         // by pin
    const ProcessorTraits& traits_;
};

}  // namespace sim
