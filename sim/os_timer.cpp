// os_timer.cpp - OSCR0 derived from the host clock (host::TimerCounter).
#include "sim/os_timer.h"

namespace sim {

OsTimer::OsTimer() : RegisterBlock("OST", kPhysicalBase, kBlockSize) {
    ReadWithoutBusLock(&host::TimerCounter::ReadAt, &counter_);
    Reset();
}

uint32_t OsTimer::Counter() const {
    auto hold = Lock();
    return counter_.Value();
}

void OsTimer::SetCounter(uint32_t value) {
    auto hold = Lock();
    counter_.Load(value);
}

void OsTimer::SetReadStepNanoseconds(uint64_t step) {
    auto hold = Lock();
    counter_.SetReadNanoseconds(step);
}

bool OsTimer::Read(uint32_t offset, uint32_t& value) {
    if (offset != kOscr0) return false;
    value = counter_.Read();
    return true;
}

bool OsTimer::Write(uint32_t offset, uint32_t value) {
    if (offset != kOscr0) return false;
    // Writing OSCR0 loads the counter, which counts on from the new value.
    counter_.Load(value);
    return true;
}

std::string OsTimer::RegisterName(uint32_t offset) const {
    return offset == kOscr0 ? "OSCR0" : RegisterBlock::RegisterName(offset);
}

void OsTimer::Reset() {
    auto hold = Lock();
    counter_.SetReadNanoseconds(kDefaultReadStepNanoseconds);
    counter_.Load(0);
}

}  // namespace sim
