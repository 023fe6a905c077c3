// The bus behind the register accessors. Until a simulated module installs
// its own, a plain-memory bus answers: a sparse map of 32-bit words, each 0
// until written.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "sync_internal.h"

namespace host {
namespace {

class PlainMemoryBus : public Bus {
public:
    uint32_t Read32(uint32_t physicalAddress) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = words_.find(physicalAddress);
        return it == words_.end() ? 0 : it->second;
    }
    void Write32(uint32_t physicalAddress, uint32_t value) override {
        std::lock_guard<std::mutex> hold(lock_);
        words_[physicalAddress] = value;
    }

private:
    std::mutex lock_;
    std::unordered_map<uint32_t, uint32_t> words_;
};

Bus& PlainMemory() {
    static PlainMemoryBus* bus = new PlainMemoryBus();  // outlives static destructors
    return *bus;
}

}  // namespace

namespace detail {

std::atomic<Bus*> gInstalledBus{nullptr};

Bus& PlainMemoryBus() { return PlainMemory(); }

}  // namespace detail

void SetBus(Bus* bus) {
    detail::gInstalledBus.store(bus, std::memory_order_release);
    detail::ForgetRegisterPages();  // the pages' functions were the old bus's
}

void ForgetPageAccess() { detail::ForgetRegisterPages(); }

Bus& CurrentBus() { return detail::BusOfAccess(); }

}  // namespace host
