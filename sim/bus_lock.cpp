// bus_lock.cpp - the bus lock and its epoch.
#include "sim/bus_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {
namespace {

void SleepWhile(std::atomic<uint32_t>* word, uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}

#if !defined(__x86_64__)
__attribute__((tls_model("initial-exec"))) thread_local char tThreadTag;
#endif

}  // namespace

#if !defined(__x86_64__)
uintptr_t BusLock::ThisThread() { return reinterpret_cast<uintptr_t>(&tThreadTag); }
#endif

void BusLock::WakeOne() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Marks the lock as slept on while it is held, so its release wakes a sleeper.
void BusLock::WaitForIt() {
    while (state_.exchange(2, std::memory_order_acquire) != 0) SleepWhile(&state_, 2);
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

}  // namespace sim
