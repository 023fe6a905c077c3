// audio-peer: the audio driver as another process of a shared simulated
// system (CE_SYSTEM). The module simulation is per process, so here the peer
// takes part in the "ACLINK_CONTROL" / "AC97_DEVS" protocol only; its codec
// accesses hold the mutex but reach no registers. The exit code tells the
// caller what this process saw (0: as expected).
//
//   join NAME             count as a link user, announce NAME.joined (a manual
//                         event), wait for NAME.leave, stop counting
//   traffic NAME COUNT    COUNT accesses; inside each, the shared word NAME.busy
//                         is 1 for a while and must have been 0 (announces
//                         NAME.ready first, NAME.done at the end)
//   die-holding NAME      take the mutex, announce NAME.held, end without
//                         giving it back
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host.h"
#include "sim/doubles/audio_peer/audio_peer.h"

namespace {

constexpr DWORD kPeerTimeoutMs = 20000;

std::wstring W(const std::string& text) { return host::FromUtf8(text); }

HANDLE ManualEvent(const std::string& name) { return CreateEventW(nullptr, TRUE, FALSE, W(name).c_str()); }

// Kept open: the announcement lives as long as this process.
void Announce(const std::string& name) { SetEvent(ManualEvent(name)); }

bool Await(const std::string& name) {
    HANDLE event = ManualEvent(name);
    const bool ok = WaitForSingleObject(event, kPeerTimeoutMs) == WAIT_OBJECT_0;
    CloseHandle(event);
    return ok;
}

int Join(const std::string& name) {
    sim::AudioPeer peer(false);
    if (!peer.Open()) return 3;
    if (!peer.Join()) return 4;
    Announce(name + ".joined");
    if (!Await(name + ".leave")) return 5;
    return peer.Leave() ? 0 : 6;
}

int Traffic(const std::string& name, long count) {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                        W(name + ".busy").c_str());
    LONG* busy = mapping ? static_cast<LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)))
                         : nullptr;
    sim::AudioPeer peer(false);
    if (!busy || !peer.Open()) return 3;
    long overlaps = 0;
    peer.SetInsideAccess([&] {
        if (InterlockedExchange(busy, 1) != 0) ++overlaps;
        const DWORD until = GetTickCount() + 1;
        while (GetTickCount() < until) {
        }
        InterlockedExchange(busy, 0);
    });
    Announce(name + ".ready");
    for (long i = 0; i < count; ++i)
        if (!peer.WriteRegister(0x02, 0)) return 4;
    Announce(name + ".done");
    return overlaps == 0 ? 0 : 5;
}

int DieHolding(const std::string& name) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"ACLINK_CONTROL");
    if (!mutex || WaitForSingleObject(mutex, kPeerTimeoutMs) != WAIT_OBJECT_0) return 3;
    Announce(name + ".held");
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    const std::string command = argv[1];
    const std::string name = argv[2];
    if (command == "join") return Join(name);
    if (command == "traffic" && argc > 3) return Traffic(name, std::atol(argv[3]));
    if (command == "die-holding") return DieHolding(name);
    return 100;
}
