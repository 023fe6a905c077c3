// A test library that takes one resource of each kind the host layer hands
// out, and gives them back: what a library holds is counted for it alone.
#include "platform.h"

namespace {

HANDLE event = NULL;
HANDLE mapping = NULL;
LPVOID view = NULL;
LPVOID reservation = NULL;
HKEY key = NULL;
HANDLE thread = NULL;
HANDLE stop = NULL;
CRITICAL_SECTION section;

DWORD WINAPI WaitForStop(LPVOID) {
    WaitForSingleObject(stop, INFINITE);
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HANDLE, DWORD, LPVOID) { return TRUE; }

// An event, a file mapping and its view, two reserved pages, an open key, a
// thread (waiting on a second event) and a critical section.
extern "C" __attribute__((visibility("default"))) BOOL HolderTake(void) {
    event = CreateEventW(NULL, FALSE, FALSE, NULL);
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, NULL);
    view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    reservation = VirtualAlloc(NULL, 8192, MEM_RESERVE, PAGE_NOACCESS);
    stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    thread = CreateThread(NULL, 0, WaitForStop, NULL, 0, NULL);
    InitializeCriticalSection(&section);
    return event && mapping && view && reservation && stop && thread &&
           RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Holder", 0, 0, &key) == ERROR_SUCCESS;
}

// Everything given back; the thread ends (its handle closed only after).
extern "C" __attribute__((visibility("default"))) void HolderGive(void) {
    SetEvent(stop);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(stop);
    DeleteCriticalSection(&section);
    RegCloseKey(key);
    VirtualFree(reservation, 0, MEM_RELEASE);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(event);
}
