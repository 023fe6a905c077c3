// os_timer.cpp - OSCR0 derived from the host clock.
#include "sim/os_timer.h"

namespace sim {
namespace {

// The current time in ns, read the way the counter reads it but without a step.
uint64_t NowNanoseconds() { return host::OnTimerRegisterRead(0); }

}  // namespace

// Registers ReadCounter as the path for reads without the bus lock, then lets Reset choose the
// offset that makes the counter start from 0 at the present host time.
OsTimer::OsTimer() : RegisterBlock("OST", kPhysicalBase, kBlockSize) {
    ReadWithoutBusLock(&OsTimer::ReadCounter);
    Reset();
}

uint64_t OsTimer::TicksAt(uint64_t nanoseconds) {
    // Multiplying first keeps the part below a microsecond: 500 ns gives 1500 / 1000 = 1 tick,
    // where dividing first would give 0.
    return nanoseconds * kTicksPerMicrosecond / 1000;
}

uint32_t OsTimer::CounterAt(uint64_t nanoseconds) const {
    // The cast and the unsigned addition both work modulo 2^32, which produces the counter's wrap.
    return static_cast<uint32_t>(TicksAt(nanoseconds)) + offset_.load(std::memory_order_relaxed);
}

uint32_t OsTimer::Counter() const {
    auto hold = Lock();
    return CounterAt(NowNanoseconds());
}

void OsTimer::SetCounter(uint32_t value) {
    auto hold = Lock();
    // The offset is the wanted value minus the ticks so far, modulo 2^32. Setting 0xFFFFFFFF at
    // tick 10 stores 0xFFFFFFF5, and at tick 11 the sum wraps to 0.
    offset_.store(value - static_cast<uint32_t>(TicksAt(NowNanoseconds())), std::memory_order_relaxed);
}

void OsTimer::SetReadStepNanoseconds(uint64_t step) {
    auto hold = Lock();
    readStep_.store(step, std::memory_order_relaxed);
}

uint64_t OsTimer::ReadCounter(void* timer, uint32_t physicalAddress) {
    OsTimer& self = *static_cast<OsTimer*>(timer);
    // An address below Base() wraps to a large offset and is refused as well.
    if (physicalAddress - self.Base() != kOscr0) return host::Bus::kReadRefused;
    return self.CounterAt(host::OnTimerRegisterRead(self.readStep_.load(std::memory_order_relaxed)));
}

bool OsTimer::Read(uint32_t offset, uint32_t& value) {
    // Shares ReadCounter, so a read through this path moves the virtual clock by the same step.
    // `value` is written even on refusal; only the result tells whether it counts.
    const uint64_t read = ReadCounter(this, Base() + offset);
    value = static_cast<uint32_t>(read);
    return read != host::Bus::kReadRefused;
}

bool OsTimer::Write(uint32_t offset, uint32_t value) {
    if (offset != kOscr0) return false;
    // Writing OSCR0 loads the counter, which counts on from the new value.
    offset_.store(value - static_cast<uint32_t>(TicksAt(NowNanoseconds())), std::memory_order_relaxed);
    return true;
}

std::string OsTimer::RegisterName(uint32_t offset) const {
    return offset == kOscr0 ? "OSCR0" : RegisterBlock::RegisterName(offset);
}

void OsTimer::Reset() {
    auto hold = Lock();
    readStep_.store(kDefaultReadStepNanoseconds, std::memory_order_relaxed);
    // SetCounter locks again while `hold` is alive, so the lock must allow re-entry by the same
    // thread.
    SetCounter(0);
}

}  // namespace sim
