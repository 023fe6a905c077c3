// ac97_controller.cpp - the AC97 controller's registers and the link timing.
#include "sim/ac97_controller.h"

#include <algorithm>
#include <cstdio>

#include "host.h"

namespace sim {

Ac97Controller::Ac97Controller(std::function<bool()> linkWired)
    : RegisterBlock("AC97", kPhysicalBase, kBlockSize), linkWired_(std::move(linkWired)) {
    ReadWithoutBusLock(&Ac97Controller::ReadWithoutLock);
    WriteWithoutBusLock(&Ac97Controller::WriteWithoutLock);
    ReadsKeptRegister(&keptGsr_);
    // A poll or claim refused without the lock is one whose kept status has run
    // out: only an access under the lock brings it up to date.
    LockFreeThroughPagesOnly();
}

uint64_t Ac97Controller::Now() { return host::OnTimerRegisterRead(0); }

void Ac97Controller::AttachCodec(unsigned slot, Codec* codec) {
    auto hold = Lock();
    if (slot >= kSlots) return;
    if (codecs_[slot]) codecs_[slot]->SetLink(nullptr);
    codecs_[slot] = codec;
    if (codec) codec->SetLink(this);
}

void Ac97Controller::CatchUp() {
    auto hold = Lock();
    Recompute(Now());
}

void Ac97Controller::SetFaults(const Ac97Faults& faults) {
    auto hold = Lock();
    faults_ = faults;
    claimStuck_.store(faults.claimStuck, std::memory_order_relaxed);
}

void Ac97Controller::SetAccessNanoseconds(uint64_t ns) {
    auto hold = Lock();
    accessNs_ = ns;
}

void Ac97Controller::SetReadySettleNanoseconds(uint64_t ns) {
    auto hold = Lock();
    settleNs_ = ns;
}

inline bool Ac97Controller::WiringKnown() const {
    return wiredKnown_ && BusChangeCount() == wiringChanges_;
}

inline bool Ac97Controller::LinkWired() {
    if (!WiringKnown()) AskLinkWired();
    return wired_;
}

void Ac97Controller::AskLinkWired() {
    wiringChanges_ = BusChangeCount();
    wired_ = linkWired_();
    wiredKnown_ = true;
}

inline bool Ac97Controller::CodecsSettled(uint64_t now) const {
    return linkUp_ && codecsStarted_ && !faults_.codecNeverReady && now - linkUpSince_ >= settleNs_;
}

// A reset line held low for the codecs' shortest pulse resets them, once.
void Ac97Controller::HoldColdReset(uint64_t now) {
    if (!resetAsserted_ || resetTaken_ || now - resetSince_ < kColdResetHoldNs) return;
    resetTaken_ = true;
    for (Codec* codec : codecs_)
        if (codec) codec->ColdReset();
}

inline void Ac97Controller::UpdateLink(uint64_t now) {
    if (__builtin_expect(resetAsserted_, 0)) HoldColdReset(now);
    const bool up = wired_ && (gcr_ & kGcrColdResetRelease) && !(gcr_ & kGcrLinkOff);
    if (up && !linkUp_) linkUpSince_ = now;
    if (!up) pending_.active = pending_.active && pending_.doneAt <= now;
    linkUp_ = up;
    if (linkOffPending_ && linkOffAt_ <= now) {
        linkOffPending_ = false;
        gsrLatched_ |= kGsrLinkOffDone;
    }
    if (pending_.active && pending_.doneAt <= now) Complete(pending_.doneAt);
}

// Brings the link state up to `now`: up or down from the wiring and GCR, then
// whatever access or shut-off has completed by now. (The wiring asked again
// out of line, so the usual update saves no registers.)
inline void Ac97Controller::Recompute(uint64_t now) {
    if (!WiringKnown()) return RecomputeAskingWiring(now);
    UpdateLink(now);
}

void Ac97Controller::RecomputeAskingWiring(uint64_t now) {
    AskLinkWired();
    UpdateLink(now);
}

// The pending access reaches its codec.
void Ac97Controller::Complete(uint64_t at) {
    pending_.active = false;
    Codec* codec = codecs_[pending_.slot];
    if (!pending_.isRead) {
        if (codec) codec->Write(pending_.reg, pending_.value, at);
        if (!faults_.commandDoneNever) gsrLatched_ |= kGsrCommandDone;
        return;
    }
    if (faults_.statusDoneNever) return;
    readData_ = codec ? codec->Read(pending_.reg, at) : 0;
    if (!codec || faults_.readError) gsrLatched_ |= kGsrReadError;
    gsrLatched_ |= kGsrStatusDone;
}

uint32_t Ac97Controller::GsrAt(uint64_t now) const {
    uint32_t gsr = gsrLatched_;
    if (!CodecsSettled(now)) return gsr;
    if (codecs_[0]) gsr |= kGsrPrimaryReady;
    if (codecs_[1]) gsr |= kGsrSecondaryReady;
    return gsr;
}

// Cold reset: asserted from a write that clears bit 1; at the release, a
// reset held long enough starts the codecs afresh (they come ready a settle
// time later), a shorter one was never seen. Releases are counted. Warm
// reset is a pulse and link shut-off is acknowledged after kLinkOffNs.
void Ac97Controller::WriteGcr(uint32_t value, uint64_t now) {
    const uint32_t before = gcr_;
    gcr_ = value & ~kGcrWarmReset;
    if (!(gcr_ & kGcrColdResetRelease)) {
        if (!resetAsserted_) {
            resetAsserted_ = true;
            resetSince_ = now;
            resetTaken_ = false;
            upBeforeReset_ = linkUp_;
            upSinceBeforeReset_ = linkUpSince_;
        }
    } else if (!(before & kGcrColdResetRelease)) {
        ++coldResetReleases_;
        HoldColdReset(now);
        resetAsserted_ = false;
        if (resetTaken_) {
            ++coldResets_;
            codecsStarted_ = true;
            linkUp_ = false;  // up again from now: ready a settle time later
        } else if (upBeforeReset_) {
            Recompute(now);  // a pulse the codecs did not see: the link as it was
            if (linkUp_) linkUpSince_ = upSinceBeforeReset_;
        }
    }
    if ((gcr_ & kGcrLinkOff) && !(before & kGcrLinkOff)) {
        linkOffPending_ = LinkWired() && !faults_.linkOffNeverAcknowledged;
        linkOffAt_ = now + kLinkOffNs;
    }
    if (!(gcr_ & kGcrLinkOff)) {
        linkOffPending_ = false;
        gsrLatched_ &= ~kGsrLinkOffDone;
    }
    Recompute(now);
}

inline void Ac97Controller::StartAccess(unsigned slot, unsigned reg, bool isRead, uint16_t value,
                                        uint64_t now) {
    if (!CodecsSettled(now) || (!codecs_[0] && !codecs_[1])) return;
    pending_ = Pending{true, isRead, slot, reg, value, now + accessNs_};
}

// Starts an access over the link, one at a time: while one is on the link
// (the state is up to now, so it has not landed yet) another is not sent.
// Without a ready codec nothing is sent.
void Ac97Controller::AccessWindow(unsigned slot, unsigned reg, bool isRead, uint16_t value,
                                  uint64_t now) {
    if (!claimed_.load(std::memory_order_acquire)) ++unclaimedAccesses_;
    if (pending_.active) return AccessWhileOneIsOnTheLink();
    StartAccess(slot, reg, isRead, value, now);
}

// The command slot is taken: the write is lost, the read fetches nothing
// (it returned the read data as it stands).
void Ac97Controller::AccessWhileOneIsOnTheLink() { ++overlappedAccesses_; }

bool Ac97Controller::WindowOf(uint32_t offset, unsigned* slot, unsigned* reg) const {
    if (offset < kPrimaryWindow || offset >= kSecondaryWindow + kWindowSize || offset % 4) return false;
    *slot = offset >= kSecondaryWindow ? 1 : 0;
    *reg = (offset - (*slot ? kSecondaryWindow : kPrimaryWindow)) / 4 * 2;
    return true;
}

inline void Ac97Controller::KeepStatus(uint64_t now) {
    uint64_t until = UINT64_MAX;
    if (pending_.active) until = std::min(until, pending_.doneAt);
    if (linkOffPending_) until = std::min(until, linkOffAt_);
    if (linkUp_ && now - linkUpSince_ < settleNs_) until = std::min(until, linkUpSince_ + settleNs_);
    keptGsr_.Keep(GsrAt(now), until, LockOf().EpochWord(), LockOf().HeldEpoch());
}

// A claim or its release is followed by another access under the lock, not
// by a status poll: the status kept before it is no longer current (the lock
// was held since) and need not be kept anew.
void Ac97Controller::KeepStatusUnlessClaim(uint32_t offset, uint64_t now) {
    if (offset != kCar) KeepStatus(now);
}

// A read of CAR that finds the bit clear claims the controller (and sets it);
// a read by a thread other than the claimer while it is set is counted.
uint64_t Ac97Controller::ReadClaim() {
    const uintptr_t self = BusLock::ThisThread();
    if (claimStuck_.load(std::memory_order_relaxed)) {
        if (claimed_.load(std::memory_order_acquire) && claimer_.load(std::memory_order_relaxed) != self)
            contendedClaimReads_.fetch_add(1, std::memory_order_relaxed);
        return kCarAccessInProgress;
    }
    // Found set, the exchange would store what is there: a load tells the
    // same without an atomic write (the release before a claim reads CAR so).
    const bool held = claimed_.load(std::memory_order_acquire) ||
                      claimed_.exchange(true, std::memory_order_acq_rel);
    if (!held) claimer_.store(self, std::memory_order_relaxed);
    else if (claimer_.load(std::memory_order_relaxed) != self)
        contendedClaimReads_.fetch_add(1, std::memory_order_relaxed);
    return held ? kCarAccessInProgress : 0;
}

void Ac97Controller::WriteClaim(uint32_t value) {
    if (!claimStuck_.load(std::memory_order_relaxed))
        claimed_.store((value & kCarAccessInProgress) != 0, std::memory_order_release);
}

// Whether the kept status is still what the controller shows (nobody has held
// the bus lock since it was kept, and its time has not run out); its value.
// The claim goes by it too: when it is current, no access is due to complete
// and a claim can be taken or given back without the lock, which would
// otherwise bring the link up to now first.
// (The thread's own view of the clock: what it decides here changes nothing.)
inline bool Ac97Controller::KeptStatusCurrent(uint32_t* status) const { return keptGsr_.Current(status); }

bool Ac97Controller::WriteWithoutLock(void* controller, uint32_t physicalAddress, uint32_t value) {
    Ac97Controller& self = *static_cast<Ac97Controller*>(controller);
    uint32_t status = 0;
    if (physicalAddress - self.Base() != kCar || !self.KeptStatusCurrent(&status)) return false;
    self.WriteClaim(value);
    return true;
}

uint64_t Ac97Controller::ReadWithoutLock(void* controller, uint32_t physicalAddress) {
    Ac97Controller& self = *static_cast<Ac97Controller*>(controller);
    const uint32_t offset = physicalAddress - self.Base();
    if (offset == kGsr) return self.KeptStatusRead();
    if (offset == kCar) return self.ClaimRead();
    return host::Bus::kReadRefused;
}

uint64_t Ac97Controller::KeptStatusRead() const {
    uint32_t status = 0;
    return KeptStatusCurrent(&status) ? status : host::Bus::kReadRefused;
}

uint64_t Ac97Controller::ClaimRead() {
    uint32_t status = 0;
    return KeptStatusCurrent(&status) ? ReadClaim() : host::Bus::kReadRefused;
}

bool Ac97Controller::Read(uint32_t offset, uint32_t& value) {
    const uint64_t now = Now();
    Recompute(now);
    unsigned slot = 0, reg = 0;
    if (offset == kGcr) {
        value = gcr_;
    } else if (offset == kGsr) {
        value = GsrAt(now);
    } else if (offset == kCar) {
        value = static_cast<uint32_t>(ReadClaim());
    } else if (WindowOf(offset, &slot, &reg)) {
        value = readData_;
        AccessWindow(slot, reg, true, 0, now);
    } else {
        return false;
    }
    KeepStatusUnlessClaim(offset, now);
    return true;
}

bool Ac97Controller::Write(uint32_t offset, uint32_t value) {
    const uint64_t now = Now();
    Recompute(now);
    unsigned slot = 0, reg = 0;
    if (offset == kGcr) {
        WriteGcr(value, now);
    } else if (offset == kGsr) {
        gsrLatched_ &= ~(value & kGsrWriteToClear);
    } else if (offset == kCar) {
        WriteClaim(value);
    } else if (WindowOf(offset, &slot, &reg)) {
        AccessWindow(slot, reg, false, static_cast<uint16_t>(value), now);
    } else {
        return false;
    }
    KeepStatusUnlessClaim(offset, now);
    return true;
}

std::string Ac97Controller::RegisterName(uint32_t offset) const {
    if (offset == kGcr) return "GCR";
    if (offset == kGsr) return "GSR";
    if (offset == kCar) return "CAR";
    unsigned slot = 0, reg = 0;
    if (!WindowOf(offset, &slot, &reg)) return RegisterBlock::RegisterName(offset);
    char name[16];
    std::snprintf(name, sizeof(name), "%s%02X", slot ? "SCODEC" : "CODEC", reg);
    return name;
}

uint32_t Ac97Controller::Gcr() const {
    auto hold = Lock();
    return gcr_;
}

uint32_t Ac97Controller::Gsr() const {
    auto hold = Lock();
    const uint64_t now = Now();
    const_cast<Ac97Controller*>(this)->Recompute(now);
    return GsrAt(now);
}

bool Ac97Controller::ClaimHeld() const {
    auto hold = Lock();
    return claimed_.load(std::memory_order_acquire) || faults_.claimStuck;
}

bool Ac97Controller::LinkUp() const {
    auto hold = Lock();
    const_cast<Ac97Controller*>(this)->Recompute(Now());
    return linkUp_;
}

unsigned Ac97Controller::ColdResetReleases() const {
    auto hold = Lock();
    return coldResetReleases_;
}

unsigned Ac97Controller::ColdResets() const {
    auto hold = Lock();
    return coldResets_;
}

unsigned Ac97Controller::UnclaimedAccesses() const {
    auto hold = Lock();
    return unclaimedAccesses_;
}

unsigned Ac97Controller::OverlappedAccesses() const {
    auto hold = Lock();
    return overlappedAccesses_;
}

unsigned Ac97Controller::ContendedClaimReads() const {
    auto hold = Lock();
    return contendedClaimReads_.load(std::memory_order_relaxed);
}

void Ac97Controller::Reset() {
    auto hold = Lock();
    gcr_ = 0;
    gsrLatched_ = 0;
    claimed_.store(false, std::memory_order_release);
    linkUp_ = false;
    linkOffPending_ = false;
    pending_ = Pending();
    readData_ = 0;
    resetAsserted_ = false;
    resetTaken_ = false;
    codecsStarted_ = false;
}

}  // namespace sim
