// audio_peer.h - the system's audio driver as the other user of the AC97 link.
//
// It follows the same protocol as the touch driver: the named mutex
// "ACLINK_CONTROL" around each single codec register access and the
// controller's claim bit inside it; the named 4-byte counter "AC97_DEVS",
// changed only by interlocked increment and decrement; the user that takes
// the counter from 0 brings the link up (pins, unit clock, codec cold reset)
// and the one that takes it back to 0 shuts it down.
//
// The module simulation is per process. In the process that holds the
// sim::Module the peer reaches the codec over the simulated bus (with
// registers). In another process of the same simulated system (CE_SYSTEM)
// there are no registers to reach: the peer then takes part in the mutex and
// counter protocol only, and each "access" just holds the mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host.h"
#include "sim/processor.h"

namespace sim {

class AudioPeer {
public:
    explicit AudioPeer(bool withRegisters);
    ~AudioPeer();  // leaves and closes
    AudioPeer(const AudioPeer&) = delete;
    AudioPeer& operator=(const AudioPeer&) = delete;

    // The mutex, the counter and (with registers) the register mappings.
    bool Open();
    void Close();
    // Counted as a link user; the first user brings the link up. False when
    // not open, or when the link did not come up (still counted then).
    bool Join();
    // No longer counted; the last user shuts the link down.
    bool Leave();
    bool Joined() const { return joined_; }
    // The counter as it stands (0 when not open).
    LONG Users() const;

    // One register of the primary codec, each a single guarded access.
    bool WriteRegister(unsigned reg, uint16_t value);
    bool ReadRegister(unsigned reg, uint16_t* value);
    // Runs inside the mutex during every access (protocol checks in tests).
    void SetInsideAccess(std::function<void()> inside) { inside_ = std::move(inside); }

    // On a thread of its own, started now: takes the mutex and holds it for
    // `milliseconds` (a long access of its own), then gives it back. False
    // when not open or no thread could be made.
    bool Hold(DWORD milliseconds);
    // On a thread of its own: takes the mutex and (with registers) the
    // controller's claim, and the thread ends holding both, as an audio
    // driver that dies in the middle of an access: the mutex is abandoned,
    // the claim bit left set. Its count in "AC97_DEVS" stays.
    bool DieHolding();
    // Ends the threads of Hold still running (a run that ends).
    void EndThreads();

    static constexpr DWORD kMutexTimeoutMs = 3000;

private:
    volatile ULONG* Reg(volatile ULONG* block, uint32_t offset) const;
    void Delay(unsigned microseconds);
    bool PollGsr(uint32_t bit, unsigned budgetMicroseconds);
    bool Guarded(const std::function<bool()>& access);
    bool TakeMutex();  // an abandoned one taken over, its claim given back
    bool StartThread(LPTHREAD_START_ROUTINE routine);
    static DWORD WINAPI HoldThread(LPVOID peer);
    static DWORD WINAPI DyingThread(LPVOID peer);
    bool Claim();
    bool StartLink();
    bool StopLink();
    void SetUpPins();
    void SetPinFunction(unsigned pin, unsigned function, bool output);
    void SwitchClock(bool on);

    bool withRegisters_;
    const ProcessorTraits* traits_ = nullptr;
    HANDLE mutex_ = nullptr;
    HANDLE mapping_ = nullptr;
    LONG* users_ = nullptr;
    bool joined_ = false;
    volatile ULONG* ac97_ = nullptr;
    volatile ULONG* timer_ = nullptr;
    volatile ULONG* gpio_ = nullptr;
    volatile ULONG* mfpr_ = nullptr;
    volatile ULONG* clocks_ = nullptr;
    std::function<void()> inside_;
    DWORD holdMs_ = 0;
    std::vector<HANDLE> threads_;  // of Hold and DieHolding
};

}  // namespace sim
