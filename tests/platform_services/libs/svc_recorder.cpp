// A test library whose entry point reports each call through the debug
// output, and whose state shows whether it was really unloaded.
#include "platform.h"

namespace {
LONG calls = 0;  // module state: back to 0 after a real unload
}

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HANDLE module, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        BOOL disabled = DisableThreadLibraryCalls(static_cast<HMODULE>(module));
        NKDbgPrintfW(L"recorder attach %d\r\n", disabled);
    } else {
        NKDbgPrintfW(L"recorder reason %u\r\n", reason);
    }
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) LONG RecorderCall(void) { return ++calls; }
