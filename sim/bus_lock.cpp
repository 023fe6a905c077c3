// bus_lock.cpp - the bus lock and its epoch.
#include "sim/bus_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {
namespace {

// A tag of the calling thread: the address of a byte of its own.
__attribute__((tls_model("initial-exec"))) thread_local char tThreadTag;

uintptr_t ThisThread() { return reinterpret_cast<uintptr_t>(&tThreadTag); }

void SleepWhile(std::atomic<uint32_t>* word, uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}

void WakeOne(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void BusLock::Enter(uintptr_t owner) {
    owner_.store(owner, std::memory_order_relaxed);
    depth_ = 1;
    epoch_.store(epoch_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // What the holder changes is not seen before the epoch it changes it in.
    std::atomic_thread_fence(std::memory_order_release);
}

// Marks the lock as slept on while it is held, so its release wakes a sleeper.
void BusLock::WaitForIt() {
    while (state_.exchange(2, std::memory_order_acquire) != 0) SleepWhile(&state_, 2);
}

void BusLock::lock() {
    const uintptr_t self = ThisThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return;
    }
    uint32_t free = 0;
    if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
        WaitForIt();
    Enter(self);
}

bool BusLock::try_lock() {
    const uintptr_t self = ThisThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    uint32_t free = 0;
    if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    Enter(self);
    return true;
}

void BusLock::unlock() {
    if (--depth_ != 0) return;
    epoch_.store(epoch_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    owner_.store(0, std::memory_order_relaxed);
    if (state_.exchange(0, std::memory_order_release) == 2) WakeOne(&state_);
}

}  // namespace sim
