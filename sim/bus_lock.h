// bus_lock.h - the simulated bus's lock (see bus.h).
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

// The bus lock: recursive, and counting its holds - its epoch, odd while a
// thread holds it. A block can keep what a read would show, taken while it
// holds the lock, and hand it to readers that do not take the lock for as
// long as the epoch shows nobody has held the lock since: a sequence lock over
// the state of every block on the bus.
//
// Taken at almost every register access, so it is a few instructions when
// nobody else holds it: one atomic word (free, held, held with sleepers) and a
// futex to sleep on, the owner known by a per-thread tag.
class BusLock {
public:
    BusLock() = default;
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // Lock-free readers: the epoch first (even: nobody holds the lock), then
    // what was kept (relaxed atomics), then Unchanged(epoch).
    uint64_t Epoch() const { return epoch_.load(std::memory_order_acquire); }
    bool Unchanged(uint64_t epoch) const {
        std::atomic_thread_fence(std::memory_order_acquire);
        return epoch_.load(std::memory_order_relaxed) == epoch;
    }
    // The holder: the epoch of its hold; readers see it plus one after.
    uint64_t HeldEpoch() const { return epoch_.load(std::memory_order_relaxed); }

private:
    void Enter(uintptr_t owner);
    void WaitForIt();
    std::atomic<uint32_t> state_{0};  // 0 free, 1 held, 2 held and a thread may sleep on it
    std::atomic<uintptr_t> owner_{0};
    unsigned depth_ = 0;  // the owner's
    std::atomic<uint64_t> epoch_{0};
};

}  // namespace sim
