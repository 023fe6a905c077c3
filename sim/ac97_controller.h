// ac97_controller.h - the AC97 controller at 0x40500000 and the link to its
// codecs.
//
// Registers: GCR (0x0C), GSR (0x1C), CAR (0x20), the primary codec's window
// (0x200-0x2FF) and the secondary codec's (0x300-0x3FF); codec register r is
// the word at window + 4 * (r / 2). Anything else is a bus error.
//
// The link comes up only when it really was brought up: the module reports
// the six AC97 pins in their AC97 functions and the unit clock on, and GCR's
// cold-reset release (bit 1) is set without link shut-off (bit 3). A codec
// then reports ready in GSR (bit 8 primary, bit 9 secondary) once the link
// has been up for the settle time (about 1 ms, as on a board).
//
// Cold reset: GCR bit 1 cleared asserts the codecs' reset line; held for at
// least kColdResetHoldNs (1 us, the AC97 minimum) the codecs reset (their
// register files go back to their power-on values) and start afresh at the
// release. A shorter pulse is not seen: a codec that has never been reset so
// (the module's power-on state) never comes ready, one that runs goes on.
//
// A codec access: a read of CAR that finds bit 0 clear claims it (and sets
// it); writing 0 gives it back. A write to a window word sends the value and
// sets command done (GSR bit 19) one access time later. A read of a window
// word returns the previous read's data (the dummy read) and starts a read of
// the addressed register, whose data arrives one access time later with
// status done (bit 18); a read of a slot without a codec completes with read
// error (bit 15). Bits 15, 18, 19 are cleared by writing 1. GCR bit 3 shuts
// the link off; GSR bit 3 acknowledges it shortly after.
//
// One access at a time, as the controller has one command slot: an access
// lands (a write reaches the codec, a read's data arrives) when its time has
// passed, whether or not anything is accessed after it, and a window access
// made while one is still on the link is not sent: a write is lost, a read
// returns the read data as it stands and fetches nothing. Such accesses are
// counted (OverlappedAccesses): a driver that waits for command done and
// status done never makes one.
//
// All times are derived from the host clock when the controller is accessed
// or anything asks the codec (the codec asks the controller to bring the
// link up to now first: Codec::SetLink), never ticked by a thread. Accesses
// to a window without the claim are counted (another driver ignoring the
// protocol).
//
// A status poll: every access under the bus lock ends by keeping what GSR
// shows and until when time alone leaves it so (the running access's end, a
// shut-off's acknowledgement, a codec's ready time). A GSR read while nobody
// has held the bus lock since (sim::BusLock), before that time, shows the
// kept value without the lock: it is what the locked read would show. The
// claim needs no lock either: CAR's bit is one atomic exchange.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "sim/bus.h"
#include "sim/codec.h"

namespace sim {

// Faults a test can switch on.
struct Ac97Faults {
    bool codecNeverReady = false;      // GSR ready bits never come up
    bool claimStuck = false;           // CAR bit 0 always reads set; writes ignored
    bool commandDoneNever = false;     // writes reach the codec; bit 19 never set
    bool statusDoneNever = false;      // reads never complete
    bool readError = false;            // every read completes with bit 15
    bool linkOffNeverAcknowledged = false;
};

class Ac97Controller final : public RegisterBlock, public CodecLink {
public:
    // Offsets
    static constexpr uint32_t kPhysicalBase = 0x40500000u;
    static constexpr uint32_t kBlockSize = 0x1000u;
    static constexpr uint32_t kGcr = 0x0Cu;
    static constexpr uint32_t kGsr = 0x1Cu;
    static constexpr uint32_t kCar = 0x20u;
    static constexpr uint32_t kPrimaryWindow = 0x200u;
    static constexpr uint32_t kSecondaryWindow = 0x300u;
    static constexpr uint32_t kWindowSize = 0x100u;
    // Bits of GCR
    static constexpr uint32_t kGcrColdResetRelease = 1u << 1;
    static constexpr uint32_t kGcrWarmReset = 1u << 2;  // a pulse: reads back 0
    static constexpr uint32_t kGcrLinkOff = 1u << 3;
    // Bits of GSR
    static constexpr uint32_t kGsrLinkOffDone = 1u << 3;
    static constexpr uint32_t kGsrPrimaryReady = 1u << 8;
    static constexpr uint32_t kGsrSecondaryReady = 1u << 9;
    static constexpr uint32_t kGsrReadError = 1u << 15;
    static constexpr uint32_t kGsrStatusDone = 1u << 18;
    static constexpr uint32_t kGsrCommandDone = 1u << 19;
    static constexpr uint32_t kGsrWriteToClear = kGsrReadError | kGsrStatusDone | kGsrCommandDone;
    // Bits of CAR
    static constexpr uint32_t kCarAccessInProgress = 1u << 0;
    // Times, ns
    static constexpr uint64_t kDefaultReadySettleNs = 1000000;  // link up to codec ready
    static constexpr uint64_t kDefaultAccessNs = 1000000000u / 48000u;  // one link frame at 48 kHz
    static constexpr uint64_t kLinkOffNs = 2000;
    static constexpr uint64_t kColdResetHoldNs = 1000;          // shortest reset pulse a codec sees
    static constexpr unsigned kSlots = 2;                     // 0 primary, 1 secondary

    // `linkWired`: the module's pins in their AC97 functions and the unit clock
    // on, worked out from other blocks on the bus: asked again only after one
    // of them counted a change (RegisterBlock::BusChangeCount).
    explicit Ac97Controller(std::function<bool()> linkWired);

    void AttachCodec(unsigned slot, Codec* codec);  // nullptr: no codec in that slot
    void SetFaults(const Ac97Faults& faults);
    void SetAccessNanoseconds(uint64_t ns);
    void SetReadySettleNanoseconds(uint64_t ns);

    // Host queries, at the current time.
    uint32_t Gcr() const;
    uint32_t Gsr() const;
    bool ClaimHeld() const;
    bool LinkUp() const;                 // brought up and not shut off
    unsigned ColdResetReleases() const;  // GCR bit 1 going from 0 to 1
    unsigned ColdResets() const;         // of those, the ones held long enough to reset the codecs
    unsigned UnclaimedAccesses() const;  // window accesses without the claim
    unsigned OverlappedAccesses() const; // window accesses while one was on the link (not sent)
    // CAR reads by one thread while another thread holds the claim: an access
    // running into another one (never, when every user holds the link mutex).
    unsigned ContendedClaimReads() const;

    bool Read(uint32_t offset, uint32_t& value) override;
    bool Write(uint32_t offset, uint32_t value) override;
    std::string RegisterName(uint32_t offset) const override;
    void Reset() override;
    // The link brought up to now: what has landed by now lands (CodecLink).
    void CatchUp() override;

private:
    struct Pending {
        bool active = false;
        bool isRead = false;
        unsigned slot = 0;
        unsigned reg = 0;
        uint16_t value = 0;
        uint64_t doneAt = 0;
    };
    static uint64_t Now();
    // Without the bus lock: the kept status and the claim; a claim given back.
    static uint64_t ReadWithoutLock(void* controller, uint32_t physicalAddress);
    static bool WriteWithoutLock(void* controller, uint32_t physicalAddress, uint32_t value);
    // Each of the two by itself, so a status poll saves no more than it needs.
    [[gnu::noinline]] uint64_t KeptStatusRead() const;
    [[gnu::noinline]] uint64_t ClaimRead();
    uint64_t ReadClaim();
    void WriteClaim(uint32_t value);
    [[gnu::always_inline]] bool KeptStatusCurrent(uint32_t* status) const;
    void Recompute(uint64_t now);
    [[gnu::noinline]] void RecomputeAskingWiring(uint64_t now);
    void UpdateLink(uint64_t now);  // Recompute with the wiring known
    void Complete(uint64_t now);
    bool WiringKnown() const;  // linkWired_ asked since the bus's blocks last changed
    bool LinkWired();
    [[gnu::noinline]] void AskLinkWired();
    bool CodecsSettled(uint64_t now) const;  // the link up for the settle time
    uint32_t GsrAt(uint64_t now) const;
    void WriteGcr(uint32_t value, uint64_t now);
    void AccessWindow(unsigned slot, unsigned reg, bool isRead, uint16_t value, uint64_t now);
    [[gnu::noinline]] void AccessWhileOneIsOnTheLink();
    void HoldColdReset(uint64_t now);  // the reset held long enough by now resets the codecs
    void StartAccess(unsigned slot, unsigned reg, bool isRead, uint16_t value, uint64_t now);
    bool WindowOf(uint32_t offset, unsigned* slot, unsigned* reg) const;
    // Under the lock, once the state is brought up to `now`: what GSR shows
    // until time alone changes it.
    void KeepStatus(uint64_t now);
    void KeepStatusUnlessClaim(uint32_t offset, uint64_t now);

    std::function<bool()> linkWired_;
    bool wiredKnown_ = false;
    bool wired_ = false;           // linkWired_ as last asked
    uint64_t wiringChanges_ = 0;   // BusChangeCount when it was asked
    std::array<Codec*, kSlots> codecs_{};
    Ac97Faults faults_;
    uint64_t accessNs_ = kDefaultAccessNs;
    uint64_t settleNs_ = kDefaultReadySettleNs;
    // State
    uint32_t gcr_ = 0;
    uint32_t gsrLatched_ = 0;   // link-off done, read error, status done, command done
    // The claim is an atomic exchange, as the part arbitrates it: CAR is read
    // and written without the bus lock (claimStuck_ mirrors the fault).
    std::atomic<bool> claimed_{false};
    std::atomic<bool> claimStuck_{false};
    bool linkUp_ = false;
    uint64_t linkUpSince_ = 0;
    bool linkOffPending_ = false;
    uint64_t linkOffAt_ = 0;
    Pending pending_;
    uint16_t readData_ = 0;     // data of the last completed read
    unsigned coldResetReleases_ = 0;
    unsigned coldResets_ = 0;
    unsigned unclaimedAccesses_ = 0;
    unsigned overlappedAccesses_ = 0;
    // Cold reset: asserted since (a GCR write clearing bit 1), and whether
    // the codecs were reset by it; whether they have ever been reset so
    // (they come ready only then).
    bool resetAsserted_ = false;
    uint64_t resetSince_ = 0;
    bool resetTaken_ = false;
    bool codecsStarted_ = false;
    bool upBeforeReset_ = false;        // the link as the reset found it
    uint64_t upSinceBeforeReset_ = 0;
    std::atomic<unsigned> contendedClaimReads_{0};
    std::atomic<uintptr_t> claimer_{0};  // the thread whose CAR read claimed (BusLock::ThisThread)
    // Kept status (KeepStatus): the value, the time it holds until, the bus
    // lock's epoch it was kept in; read in line by the accessors too.
    host::KeptRegister keptGsr_{kPhysicalBase + kGsr};
};

}  // namespace sim
