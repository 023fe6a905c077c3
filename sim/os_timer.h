// os_timer.h - the OS timer block: OSCR0, a free-running 32-bit counter.
//
// The counter is derived from the host clock whenever it is read, never
// ticked by a thread: at the part's 3.25 MHz (13 ticks every 4 us), wrapping
// at 2^32. Each read goes through host::OnTimerRegisterRead, which on the
// virtual clock moves time on: by a register read's time at the first read of
// a busy-wait, and to the counter's next tick (or further, the longer the
// busy-wait lasts) at every later one, so a busy-wait ends at the tick it
// waits for. Reads take no lock (see bus.h).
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
    // The counter's rate: 3.25 MHz.
    static constexpr uint64_t kTicks = 13;
    static constexpr uint64_t kTickNanoseconds = 4000;  // 13 ticks every 4000 ns
    static constexpr uint64_t kTicksPerSecond = kTicks * 1000000000u / kTickNanoseconds;
    // The first read of a busy-wait: about one uncached register read on the
    // part. Shorter than a tick, so the wait that follows is read tick by
    // tick from there.
    static constexpr uint64_t kDefaultReadStepNanoseconds = 100;

    OsTimer();

    // The counter's value now, without moving the virtual clock.
    uint32_t Counter() const;
    // The counter reads `value` now and counts on from there (e.g. just
    // before the wrap from 0xFFFFFFFF to 0).
    void SetCounter(uint32_t value);
    // Virtual time the first read of a busy-wait takes (host::TimerCounter).
    void SetReadStepNanoseconds(uint64_t step);

    bool Read(uint32_t offset, uint32_t& value) override;
    bool Write(uint32_t offset, uint32_t value) override;
    std::string RegisterName(uint32_t offset) const override;
    void Reset() override;

private:
    // State: the counter, kept by the host layer so that a busy-wait reads it
    // without a lock or a call more; loaded under the bus lock.
    host::TimerCounter counter_{kPhysicalBase + kOscr0, kTicks, kTickNanoseconds, kDefaultReadStepNanoseconds};
};

}  // namespace sim
