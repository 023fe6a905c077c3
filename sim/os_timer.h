// os_timer.h - the OS timer block: OSCR0, a free-running 32-bit counter.
//
// The counter is derived from the host clock whenever it is read, never
// ticked by a thread: 3 ticks per microsecond, wrapping at 2^32. Each read
// goes through host::OnTimerRegisterRead, which on the virtual clock moves
// time on by a small step, so a busy-wait on the counter makes progress.
// Reads take no lock (see bus.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/bus.h"

namespace sim {

class OsTimer final : public RegisterBlock {
public:
    // Offsets
    static constexpr uint32_t kPhysicalBase = 0x40A00000u;
    static constexpr uint32_t kBlockSize = 0x1000u;
    static constexpr uint32_t kOscr0 = 0x10u;
    static constexpr uint64_t kTicksPerMicrosecond = 3;
    // One read and the busy-wait loop around it: 2 us, 6 ticks. A wait of
    // n us still lasts at least n us and ends at the first read past it (at
    // most 2 us later); the link's own times (a frame per codec access, the
    // codec's settle time) do not depend on it, and a busy-wait needs a
    // twentieth of the reads a 100 ns step would take.
    static constexpr uint64_t kDefaultReadStepNanoseconds = 2000;

    OsTimer();

    // The counter's value now, without moving the virtual clock.
    uint32_t Counter() const;
    // The counter reads `value` now and counts on from there (e.g. just
    // before the wrap from 0xFFFFFFFF to 0).
    void SetCounter(uint32_t value);
    // Virtual time each counter read adds (host::OnTimerRegisterRead).
    void SetReadStepNanoseconds(uint64_t step);

    bool Read(uint32_t offset, uint32_t& value) override;
    bool Write(uint32_t offset, uint32_t value) override;
    std::string RegisterName(uint32_t offset) const override;
    void Reset() override;

private:
    static uint64_t TicksAt(uint64_t nanoseconds);
    static uint64_t ReadCounter(void* timer, uint32_t physicalAddress);  // without the lock
    uint32_t CounterAt(uint64_t nanoseconds) const;

    // State: counter = ticks of the clock + offset, modulo 2^32. Atomic, so
    // the counter reads without the bus lock; changed under it.
    std::atomic<uint32_t> offset_{0};
    std::atomic<uint64_t> readStep_{kDefaultReadStepNanoseconds};
};

}  // namespace sim
