/*
 * touch_entry.cpp - the library entry point the loader calls.
 */
#include "core_state.h"
#include "digitiser.h"
#include "touch_exports.h"

/* Process attach: attach the digitiser; refuse loading when that fails. */
static BOOL AttachDriver(HANDLE module)
{
    DisableThreadLibraryCalls((HMODULE)module);
    if (DigitiserAttach() >= DIGITISER_ATTACH_FAILED) {
        DigitiserDetach();
        return FALSE;
    }
    return TRUE;
}

/*
 * DllMain: the loader's entry point. Process attach attaches the digitiser and
 * refuses the load when it fails; process detach disables a driver still
 * enabled, then detaches the digitiser and deletes the driver's locks. Thread attach and detach do nothing
 * (and are turned off at process attach).
 */
BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return AttachDriver(module);
    case DLL_PROCESS_DETACH:
        DisableBeforeUnload();
        DigitiserDetach();
        DeleteDriverLocks();
        return TRUE;
    default:
        return TRUE;
    }
}
