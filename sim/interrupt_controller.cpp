// interrupt_controller.cpp - ICMR as plain state.
#include "sim/interrupt_controller.h"

namespace sim {

// Keeps ICMR as one word that can be reached as a register, through Read and Write, or directly,
// through Icmr and SetIcmr. The direct calls and Reset take the lock themselves; Read and Write do
// not, so their caller must hold it.
InterruptController::InterruptController()
    : RegisterBlock("INTC", kPhysicalBase, kBlockSize) {}

uint32_t InterruptController::Icmr() const {
    auto hold = Lock();
    return icmr_;
}

void InterruptController::SetIcmr(uint32_t value) {
    auto hold = Lock();
    icmr_ = value;
}

bool InterruptController::Read(uint32_t offset, uint32_t& value) {
    // Any other offset is refused and leaves `value` untouched.
    if (offset != kIcmr) return false;
    value = icmr_;
    return true;
}

bool InterruptController::Write(uint32_t offset, uint32_t value) {
    if (offset != kIcmr) return false;
    icmr_ = value;
    return true;
}

std::string InterruptController::RegisterName(uint32_t offset) const {
    return offset == kIcmr ? "ICMR" : RegisterBlock::RegisterName(offset);
}

void InterruptController::Reset() {
    auto hold = Lock();
    icmr_ = kIcmrReset;
}

}  // namespace sim
