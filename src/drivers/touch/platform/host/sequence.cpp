// The one sequence counter of the host layer: everything that is stamped
// (keys, samples seen by the simulator, traces) draws from it, so records
// from different sources merge in the order they happened.
#include <atomic>

#include "host_internal.h"

namespace host {

uint64_t NextSequence() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace host
