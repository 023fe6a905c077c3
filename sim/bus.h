// bus.h - the simulated module's physical bus.
//
// Register blocks claim ranges of physical addresses; the bus hands every
// 32-bit access to the block that claims it, as an offset within the block.
// Installed into the host layer (host::SetBus), it receives every
// READ_REGISTER_ULONG / WRITE_REGISTER_ULONG the driver makes.
//
// Every access can be recorded as a trace (see trace.h). Accesses that no
// block claims, accesses to a register a block does not implement, and
// accesses through a cached mapping of a block (stale reads and lost writes
// on the real part) are bus errors: recorded in a list that tests expect to
// stay empty, and printed to stderr the first time each one occurs. A cached
// access is still carried out, so that a busy-wait on a cached timer ends and
// the test fails on the error instead of hanging.
//
// One recursive lock serialises all accesses and every block's state, like a
// single bus: blocks may call each other (an AC97 controller asking the GPIO
// block for its pins) while an access is being dispatched. A block may answer
// some reads without the lock (its fast path): the OS timer's counter,
// derived from the clock, is safe from any thread at once (a busy-wait on it
// costs a lookup and a step of the clock); the AC97 controller's status,
// while nobody has held the lock since it last worked it out and the time it
// works it out again has not come (BusLock), and its claim (an atomic
// exchange, as the part arbitrates it). Writes likewise: the controller's
// claim. The controller's go through its pages' accessors only: one they
// refuse reaches the bus, which makes it under the lock at once.
//
// The fast paths are what every run takes; they must give what the locked
// accesses give. A trace records them too (the accessors then come to the
// bus, which tries the block's lock-free functions itself before the lock,
// recording either way), so register-level tests exercise them; and they can
// be switched off (SetFastPaths, or CE_SIM_FAST_PATHS=off in the
// environment), every access then made under the lock, so the same tests
// and golden runs can be made both ways and compared.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "host.h"
#include "sim/bus_lock.h"
#include "sim/trace.h"

namespace sim {

class Bus;

// A block of registers at a fixed physical range. Subclasses implement the
// registers in the order: offsets, state, recompute outputs, read/write
// dispatch, reset.
class RegisterBlock {
public:
    RegisterBlock(std::string name, uint32_t base, uint32_t size);
    virtual ~RegisterBlock() = default;
    RegisterBlock(const RegisterBlock&) = delete;
    RegisterBlock& operator=(const RegisterBlock&) = delete;

    const std::string& Name() const { return name_; }
    uint32_t Base() const { return base_; }
    uint32_t Size() const { return size_; }

    // Dispatch by offset; false: the block has no such register for this
    // direction (reported as a bus error by the bus).
    virtual bool Read(uint32_t offset, uint32_t& value) = 0;
    virtual bool Write(uint32_t offset, uint32_t value) = 0;
    // The hardware's mnemonic for an offset, for readable traces.
    virtual std::string RegisterName(uint32_t offset) const;
    // Back to the power-on state.
    virtual void Reset() = 0;
    // How often the block's state has changed (read with the bus lock held),
    // for blocks whose state another block derives from: it looks again only
    // when the count has moved.
    uint64_t ChangeCount() const { return changes_; }
    // The same summed over every block on the block's bus (and its attaching
    // and detaching): a block deriving state from other blocks on its bus
    // need look again only when this has moved.
    uint64_t BusChangeCount() const { return *busChanges_; }

protected:
    // Held by every public query or control function of a block, so the host
    // side and the driver's threads see a consistent state.
    std::unique_lock<BusLock> Lock() const;
    // A read without the bus lock, from any thread at once: the value read at
    // a physical address of `block`, or host::Bus::kReadRefused, with no
    // effect, and the bus makes the read under the lock.
    using LockFreeRead = uint64_t (*)(void* block, uint32_t physicalAddress);
    // A write the same way: true, or false (refused, no effect: the bus makes
    // it under the lock).
    using LockFreeWrite = bool (*)(void* block, uint32_t physicalAddress, uint32_t value);
    // The block answers some accesses that way. Set by the block's
    // constructor; the bus calls them, and hands them to the accessors for
    // the block's pages.
    // (Both get the block as their first argument; a read may be given
    // another object to get, `context`, such as a counter the host layer
    // keeps.)
    void ReadWithoutBusLock(LockFreeRead read, void* context = nullptr) {
        lockFreeRead_ = read;
        lockFreeReadContext_ = context;
    }
    void WriteWithoutBusLock(LockFreeWrite write) { lockFreeWrite_ = write; }
    // A register whose lock-free reads the block answers from `kept` alone
    // (the kept value while it is current, else refused): handed to the
    // accessors with the block's pages, which read it in line.
    void ReadsKeptRegister(const host::KeptRegister* kept) { keptRegister_ = kept; }

    // For a block whose refused lock-free accesses only the lock can answer,
    // as a rule (what they answer was kept under the lock and has run out):
    // the bus makes every access that reaches it under the lock at once, and
    // the lock-free functions serve the accessors of the block's pages only
    // (which try them first and come to the bus when refused).
    void LockFreeThroughPagesOnly() { throughPagesOnly_ = true; }
    // The lock the block runs under (the bus's once attached).
    const BusLock& LockOf() const { return *lock_; }
    // Every change of the state ChangeCount covers calls it.
    void CountChange() {
        ++changes_;
        ++*busChanges_;
    }

private:
    friend class Bus;
    std::string name_;
    uint32_t base_;
    uint32_t size_;
    LockFreeRead lockFreeRead_ = nullptr;
    void* lockFreeReadContext_ = nullptr;  // null: the block
    LockFreeWrite lockFreeWrite_ = nullptr;
    const host::KeptRegister* keptRegister_ = nullptr;
    bool throughPagesOnly_ = false;
    uint64_t changes_ = 0;
    uint64_t ownBusChanges_ = 0;   // until attached to a bus
    uint64_t* busChanges_ = &ownBusChanges_;
    mutable BusLock ownLock_;      // until attached to a bus
    BusLock* lock_ = &ownLock_;
};

enum class BusErrorKind {
    Unclaimed,      // no block claims the address
    Unimplemented,  // the block has no such register (or not in this direction)
    Cached,         // through a cached mapping of the block
};

struct BusError {
    BusErrorKind kind = BusErrorKind::Unclaimed;
    Access access = Access::Read;
    uint32_t address = 0;
    uint32_t value = 0;  // value written; 0 for reads
    std::string block;   // empty for Unclaimed
    std::string ToString() const;
};

class Bus final : public host::Bus {
public:
    Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Claims the block's range; overlapping claims are a programming error
    // (aborts). The block must outlive the bus or be detached first.
    void Attach(RegisterBlock& block);
    void Detach(RegisterBlock& block);

    uint32_t Read32(uint32_t physicalAddress) override;
    void Write32(uint32_t physicalAddress, uint32_t value) override;
    uint32_t CachedRead32(uint32_t physicalAddress) override;
    void CachedWrite32(uint32_t physicalAddress, uint32_t value) override;
    // A page that one block claims whole, and whose accesses it carries out
    // without the lock, is accessed through the block at once; none while
    // tracing.
    PageAccess AccessOfPage(uint32_t physicalPage) override;

    // The blocks' lock-free reads and writes (and the pages handed to the
    // accessors): on by default, off when the environment variable
    // CE_SIM_FAST_PATHS is "off" or "0" as the bus is made.
    void SetFastPaths(bool on);
    bool FastPaths() const { return fastPaths_.load(std::memory_order_relaxed); }
    static constexpr const char* kFastPathsVariable = "CE_SIM_FAST_PATHS";

    // Tracing: off until started; Stop keeps what was recorded.
    void StartTrace();
    void StopTrace();
    void ClearTrace();
    Trace GetTrace() const;
    // Entries beyond the limit are dropped and counted in the trace.
    void SetTraceLimit(size_t entries);

    // At most kErrorLimit errors are kept; the rest are only counted.
    static constexpr size_t kErrorLimit = 4096;
    std::vector<BusError> Errors() const;
    size_t ErrorCount() const;  // kept and dropped
    void ClearErrors();
    // Print new bus errors to stderr (default on).
    void SetErrorEcho(bool toStderr);

    BusLock& Mutex() { return lock_; }

    // Most blocks one bus holds.
    static constexpr size_t kMaxBlocks = 16;

private:
    // Lookup by the address's top 12 bits (its megabyte): the one slot whose
    // block lies in it (slot + 1), none (0), or several (kSeveralSlots: the
    // slots are searched).
    static constexpr unsigned kMegabyteShift = 20;
    static constexpr size_t kMegabytes = size_t(1) << (32 - kMegabyteShift);
    static constexpr uint8_t kSeveralSlots = 0xFF;
    // One attached block with its range (base << 32 | size) copied out of the
    // block, so a lookup reads one word per slot; a free slot's range is 0,
    // which no address matches. Filled before `block` is published.
    struct Slot {
        std::atomic<RegisterBlock*> block{nullptr};
        std::atomic<uint64_t> range{0};
        std::atomic<RegisterBlock::LockFreeRead> lockFreeRead{nullptr};
        std::atomic<void*> readContext{nullptr};  // what lockFreeRead and busRead get
        std::atomic<RegisterBlock::LockFreeWrite> lockFreeWrite{nullptr};
        std::atomic<const host::KeptRegister*> kept{nullptr};
        // The ones Read32 / Write32 try (none for a block lock-free through its pages only).
        std::atomic<RegisterBlock::LockFreeRead> busRead{nullptr};
        std::atomic<RegisterBlock::LockFreeWrite> busWrite{nullptr};
        uint32_t Base() const { return static_cast<uint32_t>(range.load(std::memory_order_relaxed) >> 32); }
    };
    // Safe without the lock: attaching and detaching change one slot at a time.
    [[gnu::always_inline]] const Slot* FindSlot(uint32_t address) const;
    const Slot* SearchSlots(uint32_t address) const;
    // Under the lock, after a slot changed: the lookup entries of the block's megabytes.
    void IndexMegabytes(uint64_t first, uint64_t end);
    RegisterBlock* Find(uint32_t address) const;
    // Under the lock: the block `slot` holds, when it still claims `address`
    // (a slot found before the lock was taken); otherwise looked up again.
    RegisterBlock* FindFrom(const Slot* slot, uint32_t address) const;
    uint32_t ReadLocked(uint32_t physicalAddress, const Slot* slot = nullptr);
    void WriteLocked(uint32_t physicalAddress, uint32_t value, const Slot* slot = nullptr);
    void Record(Access access, uint32_t address, uint32_t value, const RegisterBlock* block);
    [[gnu::noinline]] void RecordTraced(Access access, uint32_t address, uint32_t value,
                                        const RegisterBlock* block);
    // While tracing: a block's lock-free read or write tried and recorded
    // (false: refused, nothing recorded).
    [[gnu::noinline]] bool TracedLockFreeRead(const Slot* slot, uint32_t address, uint32_t* value);
    [[gnu::noinline]] bool TracedLockFreeWrite(const Slot* slot, uint32_t address, uint32_t value);
    void Fail(BusErrorKind kind, Access access, uint32_t address, uint32_t value,
              const RegisterBlock* block);

    // The refused accesses of a page of a block lock-free through its pages
    // only (AccessOfPage): Read32 / Write32 would find the slot, try nothing
    // without the lock and make them under it; these make them at once.
    class RefusedBySlot final : public host::Bus {
    public:
        void Serve(sim::Bus* bus, const Slot* slot) {
            bus_ = bus;
            slot_ = slot;
        }
        uint32_t Read32(uint32_t physicalAddress) override {
            return bus_->ReadLocked(physicalAddress, slot_);
        }
        void Write32(uint32_t physicalAddress, uint32_t value) override {
            bus_->WriteLocked(physicalAddress, value, slot_);
        }

    private:
        sim::Bus* bus_ = nullptr;
        const Slot* slot_ = nullptr;
    };

    mutable BusLock lock_;
    std::array<Slot, kMaxBlocks> slots_{};  // a free slot's block is nullptr
    std::array<RefusedBySlot, kMaxBlocks> refusedBySlot_;  // one for each slot
    std::atomic<size_t> slotsUsed_{0};      // no block lies at or above this slot
    std::array<std::atomic<uint8_t>, kMegabytes> byMegabyte_{};
    uint64_t blockChanges_ = 0;  // RegisterBlock::BusChangeCount of the attached blocks
    std::atomic<bool> tracing_{false};
    std::atomic<bool> fastPaths_{true};
    // The trace has a lock of its own: a lock-free access is recorded without
    // the bus lock (taking it would change what the next one sees).
    mutable std::mutex traceLock_;
    size_t traceLimit_ = size_t(1) << 22;
    Trace trace_;
    std::vector<BusError> errors_;
    size_t errorCount_ = 0;
    std::set<std::tuple<int, int, uint32_t>> reported_;
    bool echo_ = true;
};

}  // namespace sim
