// Fault injection: the n-th or every call of a service fails as the target
// reports it. Each service asks ShouldFail once at its entry.
#include <array>
#include <mutex>

#include "host_internal.h"

namespace host {
namespace {

struct ServiceFaults {
    unsigned calls = 0;      // calls since the last ClearFaults
    unsigned failAt = 0;     // 1-based call number that fails, 0: none
    bool failEvery = false;
};

std::mutex gLock;
std::array<ServiceFaults, static_cast<size_t>(Service::Count)> gFaults;

ServiceFaults& FaultsOf(Service service) { return gFaults.at(static_cast<size_t>(service)); }

}  // namespace

void FailNthCall(Service service, unsigned n) {
    std::lock_guard<std::mutex> hold(gLock);
    ServiceFaults& faults = FaultsOf(service);
    faults.failAt = n == 0 ? 0 : faults.calls + n;
}

void FailEveryCall(Service service) {
    std::lock_guard<std::mutex> hold(gLock);
    FaultsOf(service).failEvery = true;
}

void ClearFaults() {
    std::lock_guard<std::mutex> hold(gLock);
    gFaults.fill(ServiceFaults());
}

unsigned CallCount(Service service) {
    std::lock_guard<std::mutex> hold(gLock);
    return FaultsOf(service).calls;
}

const char* ServiceName(Service service) {
    static const char* const kNames[] = {
        "CreateEventW",  "CreateThread",      "CreateMutexW",    "CreateFileMappingW",
        "MapViewOfFile", "InterruptInitialize", "KernelIoControl", "VirtualAlloc",
        "VirtualCopy",   "MmMapIoSpace",      "RegOpenKeyExW",   "LoadLibraryW"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Service::Count));
    return kNames[static_cast<size_t>(service)];
}

size_t OpenHandleCount() { return detail::OpenKernelHandles() + detail::OpenRegistryKeys(); }

size_t OpenMappingCount() { return detail::OpenViews() + detail::OpenMemoryMappings(); }

namespace detail {

bool ShouldFail(Service service) {
    std::lock_guard<std::mutex> hold(gLock);
    ServiceFaults& faults = FaultsOf(service);
    ++faults.calls;
    return faults.failEvery || faults.calls == faults.failAt;
}

}  // namespace detail
}  // namespace host
