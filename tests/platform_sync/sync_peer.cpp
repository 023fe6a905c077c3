// sync_peer: one side of a cross-process test. Run with CE_SYSTEM set; the
// exit code tells the test what this process saw (0: as expected).
//
//   event-wait NAME       create auto-reset NAME, announce NAME.ready, wait for NAME
//   event-set NAME        wait for NAME.ready, open NAME and set it
//   mutex-hold NAME       own mutex NAME, announce NAME.held, wait forever
//   mutex-take NAME PID   wait for NAME.held, see NAME owned, kill PID, expect WAIT_ABANDONED
//   die-holding-lock      take the system lock and exit without giving it back
//   map-first NAME        create mapping NAME (new), add 3, announce, expect the second's add
//   map-second NAME       open mapping NAME (ERROR_ALREADY_EXISTS), expect 3, add 1
//   map-hammer NAME N     meet the other hammer, then N interlocked increments; expect 2N
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "sync_internal.h"

namespace {

constexpr DWORD kPeerTimeoutMs = 20000;

std::wstring W(const std::string& text) { return host::FromUtf8(text); }

HANDLE ManualEvent(const std::string& name) {
    return CreateEventW(nullptr, TRUE, FALSE, W(name).c_str());
}

bool Await(const std::string& name) {
    HANDLE event = ManualEvent(name);
    bool ok = WaitForSingleObject(event, kPeerTimeoutMs) == WAIT_OBJECT_0;
    CloseHandle(event);
    return ok;
}

void Announce(const std::string& name) {
    HANDLE event = ManualEvent(name);
    SetEvent(event);
    // Kept open: the announcement lives as long as this process.
}

LONG* MapCounter(const std::string& name, DWORD size, DWORD* lastError) {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                        W(name).c_str());
    *lastError = GetLastError();
    if (!mapping) return nullptr;
    return static_cast<LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
}

// Spins (with short sleeps) until *word reaches value; false after the timeout.
bool SpinUntil(LONG volatile* word, LONG value) {
    for (DWORD waited = 0; waited < kPeerTimeoutMs; ++waited) {
        if (InterlockedCompareExchange(word, 0, 0) >= value) return true;
        Sleep(1);
    }
    return false;
}

int Run(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string command = argv[1];
    std::string name = argc > 2 ? argv[2] : "";
    if (command == "event-wait") {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, W(name).c_str());
        Announce(name + ".ready");
        DWORD r = WaitForSingleObject(event, kPeerTimeoutMs);
        return r == WAIT_OBJECT_0 ? 0 : r == WAIT_TIMEOUT ? 1 : 2;
    }
    if (command == "event-set") {
        if (!Await(name + ".ready")) return 3;
        HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, W(name).c_str());
        if (!event) return 4;
        return SetEvent(event) ? 0 : 5;
    }
    if (command == "mutex-hold") {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, W(name).c_str());
        if (!mutex || GetLastError() != ERROR_SUCCESS) return 3;
        Announce(name + ".held");
        Sleep(INFINITE);
        return 0;
    }
    if (command == "mutex-take") {
        if (argc < 4 || !Await(name + ".held")) return 3;
        HANDLE mutex = CreateMutexW(nullptr, FALSE, W(name).c_str());
        if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS) return 4;
        if (WaitForSingleObject(mutex, 0) != WAIT_TIMEOUT) return 5;
        kill(static_cast<pid_t>(std::atoi(argv[3])), SIGKILL);
        DWORD r = WaitForSingleObject(mutex, kPeerTimeoutMs);
        if (r != WAIT_ABANDONED) return r == WAIT_TIMEOUT ? 6 : 7;
        return ReleaseMutex(mutex) ? 0 : 8;
    }
    if (command == "die-holding-lock") {
        GetTickCount();
        host::detail::Lock();
        _exit(0);
    }
    if (command == "map-first") {
        DWORD error = 0;
        LONG* counter = MapCounter(name, 4, &error);
        if (!counter || error != ERROR_SUCCESS) return 3;
        if (*counter != 0) return 4;
        for (int i = 0; i < 3; ++i) InterlockedIncrement(counter);
        Announce(name + ".first");
        if (!Await(name + ".second")) return 5;
        return *counter == 4 ? 0 : 6;
    }
    if (command == "map-second") {
        if (!Await(name + ".first")) return 3;
        DWORD error = 0;
        LONG* counter = MapCounter(name, 4, &error);
        if (!counter || error != ERROR_ALREADY_EXISTS) return 4;
        if (*counter != 3) return 5;
        InterlockedIncrement(counter);
        Announce(name + ".second");
        return 0;
    }
    if (command == "map-hammer") {
        if (argc < 4) return 100;
        LONG each = std::atol(argv[3]);
        DWORD error = 0;
        LONG* words = MapCounter(name, 12, &error);  // counter, arrived, finished
        if (!words) return 3;
        InterlockedIncrement(&words[1]);
        if (!SpinUntil(&words[1], 2)) return 4;
        for (LONG i = 0; i < each; ++i) InterlockedIncrement(&words[0]);
        InterlockedIncrement(&words[2]);
        if (!SpinUntil(&words[2], 2)) return 5;
        return words[0] == 2 * each ? 0 : 6;
    }
    return 100;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
