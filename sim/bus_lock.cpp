// bus_lock.cpp - the bus lock and its epoch.
#include "sim/bus_lock.h"

namespace sim {

void BusLock::Enter() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
    epoch_.store(epoch_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // What the holder changes is not seen before the epoch it changes it in.
    std::atomic_thread_fence(std::memory_order_release);
}

void BusLock::lock() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        ++depth_;
        return;
    }
    mutex_.lock();
    Enter();
}

bool BusLock::try_lock() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        ++depth_;
        return true;
    }
    if (!mutex_.try_lock()) return false;
    Enter();
    return true;
}

void BusLock::unlock() {
    if (--depth_ != 0) return;
    epoch_.store(epoch_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}

}  // namespace sim
