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

    // Inline: taken and given back at almost every register access.
    void lock() {
        const uintptr_t self = ThisThread();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        uint32_t free = 0;
        if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            WaitForIt();
        Enter(self);
    }
    bool try_lock();
    void unlock() {
        if (--depth_ != 0) return;
        epoch_.store(epoch_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(0, std::memory_order_release) == 2) WakeOne();
    }

    // Lock-free readers: the epoch first (even: nobody holds the lock), then
    // what was kept (relaxed atomics), then Unchanged(epoch).
    uint64_t Epoch() const { return epoch_.load(std::memory_order_acquire); }
    bool Unchanged(uint64_t epoch) const {
        std::atomic_thread_fence(std::memory_order_acquire);
        return epoch_.load(std::memory_order_relaxed) == epoch;
    }
    // The holder: the epoch of its hold; readers see it plus one after.
    uint64_t HeldEpoch() const { return epoch_.load(std::memory_order_relaxed); }
    // The epoch's word, for readers that follow the same protocol in line
    // (host::KeptRegister).
    const std::atomic<uint64_t>* EpochWord() const { return &epoch_; }

    // A tag of the calling thread (never 0), the same in every library: its
    // thread pointer where the compiler reads it in one instruction, else the
    // address of a byte of its own.
#if defined(__x86_64__)
    static uintptr_t ThisThread() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
#else
    static uintptr_t ThisThread();
#endif

private:
    void Enter(uintptr_t owner) {
        owner_.store(owner, std::memory_order_relaxed);
        depth_ = 1;
        epoch_.store(epoch_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        // What the holder changes is not seen before the epoch it changes it in.
        std::atomic_thread_fence(std::memory_order_release);
    }
    void WaitForIt();
    void WakeOne();
    std::atomic<uint32_t> state_{0};  // 0 free, 1 held, 2 held and a thread may sleep on it
    std::atomic<uintptr_t> owner_{0};
    unsigned depth_ = 0;  // the owner's
    std::atomic<uint64_t> epoch_{0};
};

}  // namespace sim
