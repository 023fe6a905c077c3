// A test library whose entry point refuses the attach.
#include "platform.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HANDLE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reserved;
    NKDbgPrintfW(L"refusing reason %u\r\n", reason);
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}
