// audio_peer.cpp - the audio driver's side of the AC97 link protocol.
#include "sim/doubles/audio_peer/audio_peer.h"

#include "sim/ac97_controller.h"
#include "sim/clock_enable.h"
#include "sim/gpio.h"
#include "sim/mfpr.h"
#include "sim/os_timer.h"

namespace sim {
namespace {

// Drives the AC97 link as a second user beside the touch driver, through mapped controller, timer,
// GPIO and clock registers. Open has to succeed before Join or a register access can. The first
// user to join starts the link and the last to leave stops it, as the shared counter decides. Each
// codec access passes through Guarded, which takes the named mutex, then the controller's claim,
// and gives them back in reverse order. Without registers the same calls run the mutex and counter
// steps alone.
constexpr ULONG kMapBytes = 0x1000;
// Each failed read is followed by a 1 us wait, so Claim gives up after a little over 1 ms.
constexpr unsigned kClaimReads = 1000;
constexpr unsigned kAccessBudgetUs = 5000;
constexpr unsigned kReadyBudgetUs = 2000;
constexpr unsigned kLinkOffBudgetUs = 1000;
constexpr unsigned kColdResetHoldUs = 100;

volatile ULONG* MapBlock(uint32_t physical) {
    PHYSICAL_ADDRESS address;
    address.LowPart = physical;
    address.HighPart = 0;
    return static_cast<volatile ULONG*>(MmMapIoSpace(address, kMapBytes, FALSE));
}

// Clears the caller's pointer, so a second Close finds nothing to free. MEM_RELEASE requires the
// size to be 0.
void Unmap(volatile ULONG*& block) {
    if (block) VirtualFree(const_cast<ULONG*>(block), 0, MEM_RELEASE);
    block = nullptr;
}

// The processor from its main ID, read in kernel mode as the coprocessor read needs.
const ProcessorTraits* RunningProcessor() {
    const BOOL previous = SetKMode(TRUE);
    // Bits 4-9 of the ID are the product code: an ID ending in 0x117 gives 0x11.
    const unsigned code = (ReadMainIdRegister() >> 4) & 0x3F;
    SetKMode(previous);
    for (Processor p : AllProcessors())
        if (TraitsOf(p).productCode == code) return &TraitsOf(p);
    // An unlisted processor makes Open fail, since pins and clocks can't be set without its
    // traits.
    return nullptr;
}

// Even codec register numbers become consecutive 32-bit words: 0x26 is word 0x13, 0x4C bytes into
// the window. An odd number falls on the register below it.
uint32_t WindowOffset(unsigned reg) { return Ac97Controller::kPrimaryWindow + reg / 2 * 4; }

}  // namespace

AudioPeer::AudioPeer(bool withRegisters) : withRegisters_(withRegisters) {}

// The threads go first: they use the mutex and the mapped claim register, which Close releases.
AudioPeer::~AudioPeer() {
    EndThreads();
    Close();
}

// A failed attempt is undone by Close, so a set mutex_ means a complete Open and a repeated call
// can return at once.
bool AudioPeer::Open() {
    if (mutex_) return true;
    mutex_ = CreateMutexW(nullptr, FALSE, L"ACLINK_CONTROL");
    // The name makes every opener share one LONG. The system zero-fills a new mapping, so the
    // count starts at 0.
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                  L"AC97_DEVS");
    if (mapping_) users_ = static_cast<LONG*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    bool ok = mutex_ && users_;
    if (withRegisters_) {
        traits_ = RunningProcessor();
        ac97_ = MapBlock(Ac97Controller::kPhysicalBase);
        timer_ = MapBlock(OsTimer::kPhysicalBase);
        gpio_ = MapBlock(Gpio::kPhysicalBase);
        if (traits_ && traits_->pinLayout == PinLayout::MultiFunction) mfpr_ = MapBlock(Mfpr::kPhysicalBase);
        if (traits_)
            clocks_ = MapBlock(traits_->clockManager == ClockManager::Cken ? ClockEnable::kCkenBase
                                                                           : ClockEnable::kCkenaBase);
        ok = ok && traits_ && ac97_ && timer_ && gpio_ && clocks_;
    }
    if (!ok) Close();
    return ok;
}

// Leave comes first because shutting down the link still needs the counter and the register
// mappings.
void AudioPeer::Close() {
    Leave();
    Unmap(ac97_);
    Unmap(timer_);
    Unmap(gpio_);
    Unmap(mfpr_);
    Unmap(clocks_);
    if (users_) UnmapViewOfFile(users_);
    if (mapping_) CloseHandle(mapping_);
    if (mutex_) CloseHandle(mutex_);
    users_ = nullptr;
    mapping_ = mutex_ = nullptr;
}

// Exchanging 0 for 0 reads the counter atomically without changing it.
LONG AudioPeer::Users() const { return users_ ? InterlockedCompareExchange(users_, 0, 0) : 0; }

bool AudioPeer::Join() {
    if (joined_) return true;
    if (!users_) return false;
    joined_ = true;
    // The increment returns the new count, so 1 means it was 0 before and this peer must start the
    // link. Later users return true without looking at the link's state.
    if (InterlockedIncrement(users_) != 1) return true;
    return withRegisters_ ? StartLink() : true;
}

bool AudioPeer::Leave() {
    if (!joined_) return true;
    // Cleared before the decrement, so a second Leave, or the one in Close, can't count this peer
    // out twice.
    joined_ = false;
    if (InterlockedDecrement(users_) != 0) return true;
    return withRegisters_ ? StopLink() : true;
}

// Offsets are in bytes, the block in 32-bit words: 0x4C is index 0x13.
volatile ULONG* AudioPeer::Reg(volatile ULONG* block, uint32_t offset) const {
    return block + offset / sizeof(ULONG);
}

// Busy-waits on the OS timer, as every driver on this processor does (at
// the counter's own rate: more than the whole ticks of the wait).
void AudioPeer::Delay(unsigned microseconds) {
    volatile ULONG* counter = Reg(timer_, OsTimer::kOscr0);
    const uint32_t start = READ_REGISTER_ULONG(counter);
    // Multiplied in 64 bits so the product can't overflow before the division.
    const uint32_t ticks = static_cast<uint32_t>(uint64_t(microseconds) * OsTimer::kTicksPerSecond / 1000000u);
    // The unsigned difference survives a counter wrap: from 0xFFFFFFFE to 3 is 5 ticks.
    while (static_cast<uint32_t>(READ_REGISTER_ULONG(counter) - start) <= ticks) {
    }
}

// The budget counts 1 us waits, so the real limit is somewhat longer. The bit is left set: callers
// that need a fresh event clear it beforehand.
bool AudioPeer::PollGsr(uint32_t bit, unsigned budgetMicroseconds) {
    for (unsigned i = 0; i < budgetMicroseconds; ++i) {
        if (READ_REGISTER_ULONG(Reg(ac97_, Ac97Controller::kGsr)) & bit) return true;
        Delay(1);
    }
    return false;
}

// Reading the register is what takes the claim: the read that finds the bit clear owns it, so
// nothing is written here.
bool AudioPeer::Claim() {
    for (unsigned i = 0; i < kClaimReads; ++i) {
        if (!(READ_REGISTER_ULONG(Reg(ac97_, Ac97Controller::kCar)) & Ac97Controller::kCarAccessInProgress))
            return true;
        Delay(1);
    }
    return false;
}

// The mutex, within its time-out. An abandoned one is taken over: its dead
// owner may have left the controller's claim set, which is given back first.
bool AudioPeer::TakeMutex() {
    if (!mutex_) return false;
    const DWORD wait = WaitForSingleObject(mutex_, kMutexTimeoutMs);
    if (wait == WAIT_ABANDONED && withRegisters_) WRITE_REGISTER_ULONG(Reg(ac97_, Ac97Controller::kCar), 0);
    // An abandoned wait also grants ownership, so it counts as success and the mutex must be
    // released as usual.
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// One access under the mutex and, with registers, under the claim bit,
// which is always given back.
bool AudioPeer::Guarded(const std::function<bool()>& access) {
    if (!TakeMutex()) return false;
    // Runs with the mutex held but before the claim is taken, and also when there are no
    // registers.
    if (inside_) inside_();
    bool ok = true;
    if (withRegisters_) {
        // A failed claim skips the access; the claim register and the mutex are still released
        // below.
        ok = Claim() && access();
        WRITE_REGISTER_ULONG(Reg(ac97_, Ac97Controller::kCar), 0);
    }
    ReleaseMutex(mutex_);
    return ok;
}

bool AudioPeer::WriteRegister(unsigned reg, uint16_t value) {
    return Guarded([&] {
        // Clears an old command-done flag first; otherwise the poll could take an earlier write's
        // completion for this one.
        WRITE_REGISTER_ULONG(Reg(ac97_, Ac97Controller::kGsr), Ac97Controller::kGsrCommandDone);
        WRITE_REGISTER_ULONG(Reg(ac97_, WindowOffset(reg)), value);
        return PollGsr(Ac97Controller::kGsrCommandDone, kAccessBudgetUs);
    });
}

// Reads the window twice: the first read starts the codec access and returns stale data, the
// second fetches the result. *value is set only on success with registers; without them the call
// returns true and leaves it alone.
bool AudioPeer::ReadRegister(unsigned reg, uint16_t* value) {
    return Guarded([&] {
        const uint32_t clear = Ac97Controller::kGsrStatusDone | Ac97Controller::kGsrReadError;
        WRITE_REGISTER_ULONG(Reg(ac97_, Ac97Controller::kGsr), clear);
        READ_REGISTER_ULONG(Reg(ac97_, WindowOffset(reg)));  // dummy: the previous read's data
        if (!PollGsr(Ac97Controller::kGsrStatusDone, kAccessBudgetUs)) return false;
        WRITE_REGISTER_ULONG(Reg(ac97_, Ac97Controller::kGsr), clear);
        const uint32_t data = READ_REGISTER_ULONG(Reg(ac97_, WindowOffset(reg)));
        // The second window read started another link access, so its completion is awaited before
        // the claim is given back.
        if (!PollGsr(Ac97Controller::kGsrStatusDone, kAccessBudgetUs)) return false;
        if (READ_REGISTER_ULONG(Reg(ac97_, Ac97Controller::kGsr)) & Ac97Controller::kGsrReadError)
            return false;
        *value = static_cast<uint16_t>(data);
        return true;
    });
}

// The pin's function and direction, in the running processor's layout.
void AudioPeer::SetPinFunction(unsigned pin, unsigned function, bool output) {
    const uint32_t bit = 1u << (pin % 32);
    const unsigned bank = pin / 32;
    if (traits_->pinLayout == PinLayout::AlternateFunction) {
        // Two function bits per pin, 16 pins per word: pin 31 is in word 1 at shift 30.
        volatile ULONG* gafr = Reg(gpio_, Gpio::kGafr + 4 * (pin / 16));
        const unsigned shift = 2 * (pin % 16);
        WRITE_REGISTER_ULONG(gafr, (READ_REGISTER_ULONG(gafr) & ~(3u << shift)) | (function << shift));
        // Bank 3 (pins from 96) doesn't follow the first three banks and has its own offset.
        volatile ULONG* gpdr = Reg(gpio_, Gpio::kGpdr + (bank == 3 ? Gpio::kBank3Offset : 4 * bank));
        const uint32_t dir = READ_REGISTER_ULONG(gpdr);
        WRITE_REGISTER_ULONG(gpdr, output ? dir | bit : dir & ~bit);
        return;
    }
    uint32_t offset = 0;
    if (!mfpr_ || !MfprOffsetOf(*traits_, pin, &offset)) return;
    volatile ULONG* mfpr = Reg(mfpr_, offset);
    WRITE_REGISTER_ULONG(mfpr, (READ_REGISTER_ULONG(mfpr) & ~Mfpr::kFunctionMask) | function);
    // Separate set and clear registers act on the written bit alone, so no read is needed.
    WRITE_REGISTER_ULONG(Reg(gpio_, (output ? Gpio::kGsdr : Gpio::kGcdr) + 4 * bank), bit);
}

void AudioPeer::SetUpPins() {
    const Ac97Pins& p = traits_->ac97Pins;
    // Bit clock and incoming data are driven by the codec, hence inputs; the other four are
    // outputs.
    SetPinFunction(p.bitClock.pin, p.bitClock.function, false);
    SetPinFunction(p.dataIn.pin, p.dataIn.function, false);
    SetPinFunction(p.dataOut.pin, p.dataOut.function, true);
    SetPinFunction(p.frameSync.pin, p.frameSync.function, true);
    SetPinFunction(p.masterClock.pin, p.masterClock.function, true);
    SetPinFunction(p.reset.pin, p.reset.function, true);
}

void AudioPeer::SwitchClock(bool on) {
    const unsigned bit = traits_->ac97ClockBit;
    const uint32_t first = traits_->clockManager == ClockManager::Cken ? ClockEnable::kCken : ClockEnable::kCkena;
    // The clock bit number can run past one word: bit 40 is bit 8 of word 1. The read-modify-write
    // keeps the other units' clocks as they are.
    volatile ULONG* word = Reg(clocks_, first + 4 * (bit / 32));
    const uint32_t mask = 1u << (bit % 32);
    const uint32_t value = READ_REGISTER_ULONG(word);
    WRITE_REGISTER_ULONG(word, on ? value | mask : value & ~mask);
}

// Pins and unit clock come before the controller is touched. Writing 0 asserts cold reset and
// drops a link-off request left by StopLink; after 100 us the reset is released and the codec gets
// 2000 polls to report ready.
bool AudioPeer::StartLink() {
    SetUpPins();
    SwitchClock(true);
    volatile ULONG* gcr = Reg(ac97_, Ac97Controller::kGcr);
    WRITE_REGISTER_ULONG(gcr, 0);
    Delay(kColdResetHoldUs);
    WRITE_REGISTER_ULONG(gcr, Ac97Controller::kGcrColdResetRelease);
    return PollGsr(Ac97Controller::kGsrPrimaryReady, kReadyBudgetUs);
}

bool AudioPeer::StopLink() {
    volatile ULONG* gcr = Reg(ac97_, Ac97Controller::kGcr);
    WRITE_REGISTER_ULONG(gcr, READ_REGISTER_ULONG(gcr) | Ac97Controller::kGcrLinkOff);
    const bool acknowledged = PollGsr(Ac97Controller::kGsrLinkOffDone, kLinkOffBudgetUs);
    // The clock stops only after the controller has acknowledged or the wait has run out, and in
    // both cases.
    SwitchClock(false);
    return acknowledged;
}

bool AudioPeer::StartThread(LPTHREAD_START_ROUTINE routine) {
    if (!mutex_) return false;
    std::vector<HANDLE> running;
    // Closes the handles of finished threads, so repeated calls don't pile them up; the zero
    // time-out only tests.
    for (HANDLE thread : threads_) {
        if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) CloseHandle(thread);
        else running.push_back(thread);
    }
    threads_.swap(running);
    HANDLE thread = CreateThread(nullptr, 0, routine, this, 0, nullptr);
    if (!thread) return false;
    threads_.push_back(thread);
    return true;
}

DWORD WINAPI AudioPeer::HoldThread(LPVOID context) {
    auto* peer = static_cast<AudioPeer*>(context);
    if (!peer->TakeMutex()) return 1;
    Sleep(peer->holdMs_);
    // A mutex belongs to the thread that took it, so this thread has to release it.
    ReleaseMutex(peer->mutex_);
    return 0;
}

DWORD WINAPI AudioPeer::DyingThread(LPVOID context) {
    auto* peer = static_cast<AudioPeer*>(context);
    if (!peer->TakeMutex()) return 1;
    if (peer->withRegisters_) peer->Claim();
    ExitThread(2);  // dies holding the mutex and the claim
    return 2;
}

bool AudioPeer::Hold(DWORD milliseconds) {
    holdMs_ = milliseconds;
    return StartThread(&HoldThread);
}

bool AudioPeer::DieHolding() { return StartThread(&DyingThread); }

void AudioPeer::EndThreads() {
    for (HANDLE thread : threads_) {
        // Ending a thread that holds the mutex abandons it; the next TakeMutex by anyone takes it
        // over.
        if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) TerminateThread(thread, 0);
        CloseHandle(thread);
    }
    threads_.clear();
}

}  // namespace sim
