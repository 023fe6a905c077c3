// The calling thread's last-error code.
#include "sync_internal.h"

namespace {
// Initial-exec: set by many calls, read by the driver after each failed one.
__attribute__((tls_model("initial-exec"))) thread_local DWORD tLastError = ERROR_SUCCESS;
}

namespace host::detail {
void SetError(DWORD code) { tLastError = code; }
}  // namespace host::detail

extern "C" DWORD GetLastError(void) { return tLastError; }

extern "C" void SetLastError(DWORD errorCode) { tLastError = errorCode; }
