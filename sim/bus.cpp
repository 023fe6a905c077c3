// bus.cpp - dispatch of physical accesses to register blocks, tracing and
// bus errors.
#include "sim/bus.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

RegisterBlock::RegisterBlock(std::string name, uint32_t base, uint32_t size)
    : name_(std::move(name)), base_(base), size_(size) {}

// The default name is the offset in at least three hex digits: 0x1C gives "+01C". A block
// overrides this to name its registers.
std::string RegisterBlock::RegisterName(uint32_t offset) const {
    char text[32];
    std::snprintf(text, sizeof text, "+%03" PRIX32, offset);
    return text;
}

// Attach points lock_ at the bus's lock and Detach points it back at the block's own, so an
// attached block's queries exclude the bus's locked accesses.
std::unique_lock<BusLock> RegisterBlock::Lock() const {
    return std::unique_lock<BusLock>(*lock_);
}

std::string BusError::ToString() const {
    char text[200];
    const char* direction = access == Access::Read ? "read of" : "write of";
    if (kind == BusErrorKind::Unclaimed) {
        std::snprintf(text, sizeof text, "bus error: %s 0x%08" PRIX32 ", an address no block claims",
                      direction, address);
    } else if (kind == BusErrorKind::Cached) {
        std::snprintf(text, sizeof text,
                      "bus error: %s 0x%08" PRIX32 " through a cached mapping of register block %s",
                      direction, address, block.c_str());
    } else {
        std::snprintf(text, sizeof text,
                      "bus error: %s 0x%08" PRIX32 ", a register block %s does not implement",
                      direction, address, block.c_str());
    }
    // The value is appended outside the fixed buffer, so a block name long enough to be cut off by
    // snprintf does not cost the message its value.
    std::string result = text;
    if (access == Access::Write) {
        std::snprintf(text, sizeof text, " (value 0x%08" PRIX32 ")", value);
        result += text;
    }
    return result;
}

Bus::Bus() {
    // Each slot's refusal object is bound to its slot once, here, so AccessOfPage can hand it out
    // by slot index whichever block is attached there later.
    for (size_t i = 0; i < kMaxBlocks; ++i) refusedBySlot_[i].Serve(this, &slots_[i]);
    // Only "off" and "0" switch the fast paths off; any other value, or none, leaves the setting
    // as it was initialised.
    const char* paths = std::getenv(kFastPathsVariable);
    if (paths && (std::strcmp(paths, "off") == 0 || std::strcmp(paths, "0") == 0)) fastPaths_ = false;
}

// The page access handed out earlier is forgotten after the flag is stored, so an accessor that
// asks AccessOfPage again gets an answer for the new setting.
void Bus::SetFastPaths(bool on) {
    std::lock_guard<BusLock> hold(lock_);
    fastPaths_.store(on, std::memory_order_release);
    host::ForgetPageAccess();
}

// Checks the new block against every attached one, fills a free slot, then publishes it in an
// order that lock-free readers can follow. An overlap or a full bus ends the process. The block
// must outlive its attachment, as the slot keeps a plain pointer to it.
void Bus::Attach(RegisterBlock& block) {
    std::lock_guard<BusLock> hold(lock_);
    const uint64_t first = block.Base();
    // Computed in 64 bits, so a block that ends at the top of the 32-bit address space does not
    // wrap to 0.
    const uint64_t end = first + block.Size();
    Slot* freeSlot = nullptr;
    for (Slot& slot : slots_) {
        const RegisterBlock* other = slot.block.load(std::memory_order_relaxed);
        if (other == nullptr) {
            // The first free slot is remembered but the loop goes on, since a later slot may still
            // hold a block that overlaps.
            if (freeSlot == nullptr) freeSlot = &slot;
            continue;
        }
        const uint64_t otherEnd = uint64_t(other->Base()) + other->Size();
        // The ranges are half open, so neighbours may touch: a block ending at 0x40501000 does not
        // overlap one that starts there.
        if (first < otherEnd && other->Base() < end) {
            std::fprintf(stderr, "sim: block %s overlaps block %s\n", block.Name().c_str(),
                         other->Name().c_str());
            std::abort();
        }
    }
    if (freeSlot == nullptr) {
        std::fprintf(stderr, "sim: more than %zu blocks on one bus\n", kMaxBlocks);
        std::abort();
    }
    block.lock_ = &lock_;
    block.busChanges_ = &blockChanges_;
    ++blockChanges_;
    freeSlot->lockFreeRead.store(block.lockFreeRead_, std::memory_order_relaxed);
    // Without a context of its own the read function gets the block itself; AccessOfPage relies on
    // this when it compares the context with the block.
    freeSlot->readContext.store(block.lockFreeReadContext_ ? block.lockFreeReadContext_ : &block,
                                std::memory_order_relaxed);
    freeSlot->lockFreeWrite.store(block.lockFreeWrite_, std::memory_order_relaxed);
    freeSlot->kept.store(block.keptRegister_, std::memory_order_relaxed);
    // A block that is lock-free through its pages only shows null here, so untraced calls of
    // Read32 and Write32 take the lock, while AccessOfPage still finds its functions in
    // lockFreeRead and lockFreeWrite.
    freeSlot->busRead.store(block.throughPagesOnly_ ? nullptr : block.lockFreeRead_,
                            std::memory_order_relaxed);
    freeSlot->busWrite.store(block.throughPagesOnly_ ? nullptr : block.lockFreeWrite_,
                             std::memory_order_relaxed);
    // The functions above are stored relaxed; the release stores of block and range follow them,
    // so a reader that acquires the new range in FindSlot also sees the functions that belong to
    // it.
    freeSlot->block.store(&block, std::memory_order_release);
    // Base and size share one atomic word, base in the upper half, so a reader cannot pair one
    // block's base with another's size. Base 0x40500000 and size 0x1000 give 0x4050000000001000.
    freeSlot->range.store(uint64_t(block.Base()) << 32 | block.Size(), std::memory_order_release);
    // The highest slot ever used plus one bounds SearchSlots. Detach does not lower it; an emptied
    // slot below it has range 0 and is passed over.
    const size_t used = static_cast<size_t>(freeSlot - slots_.data()) + 1;
    if (used > slotsUsed_.load(std::memory_order_relaxed)) slotsUsed_.store(used, std::memory_order_release);
    IndexMegabytes(first, end);
    host::ForgetPageAccess();
}

void Bus::Detach(RegisterBlock& block) {
    std::lock_guard<BusLock> hold(lock_);
    for (Slot& slot : slots_) {
        if (slot.block.load(std::memory_order_relaxed) != &block) continue;
        // A range of 0 has size 0, and no unsigned difference is below 0, so the slot matches no
        // address from here on.
        slot.range.store(0, std::memory_order_release);
        slot.block.store(nullptr, std::memory_order_release);
    }
    // Done after the slot is emptied, since the index is rebuilt from the slots: a megabyte shared
    // by two blocks goes back from kSeveralSlots to the one that remains.
    IndexMegabytes(block.Base(), uint64_t(block.Base()) + block.Size());
    host::ForgetPageAccess();
    block.lock_ = &block.ownLock_;
    block.busChanges_ = &block.ownBusChanges_;
    // Both counts go up: the one the block returns to, and the one shared by the blocks still
    // attached, which may keep answers worked out from this block.
    ++block.ownBusChanges_;
    ++blockChanges_;
}

// Rebuilds the entries of the megabytes that [first, end) touches. An entry is 0 for no block,
// slot index + 1 for one block, or kSeveralSlots. The caller holds lock_, which keeps the slots
// from changing meanwhile.
void Bus::IndexMegabytes(uint64_t first, uint64_t end) {
    // For an empty block at address 0, end - 1 would wrap and the loop would run far past the
    // table.
    if (end <= first) return;
    // The last megabyte is taken from end - 1, so a block that ends on a megabyte boundary does
    // not enter the next one.
    for (uint64_t mb = first >> kMegabyteShift; mb <= (end - 1) >> kMegabyteShift; ++mb) {
        const uint64_t mbFirst = mb << kMegabyteShift, mbEnd = (mb + 1) << kMegabyteShift;
        uint8_t entry = 0;
        for (size_t i = 0; i < kMaxBlocks; ++i) {
            const RegisterBlock* block = slots_[i].block.load(std::memory_order_relaxed);
            if (block == nullptr || block->Base() >= mbEnd ||
                uint64_t(block->Base()) + block->Size() <= mbFirst)
                continue;
            entry = entry == 0 ? uint8_t(i + 1) : kSeveralSlots;
        }
        byMegabyte_[mb].store(entry, std::memory_order_release);
    }
}

// Looks an address up without the lock, through the megabyte index. The result may be out of date
// by the time it is used, which is why the locked paths check it again in FindFrom.
inline const Bus::Slot* Bus::FindSlot(uint32_t address) const {
    const uint8_t entry = byMegabyte_[address >> kMegabyteShift].load(std::memory_order_acquire);
    if (entry == 0) return nullptr;
    if (entry == kSeveralSlots) return SearchSlots(address);
    const Slot& slot = slots_[entry - 1];
    const uint64_t range = slot.range.load(std::memory_order_acquire);
    // One unsigned comparison tests both bounds. For base 0x40500000 and size 0x1000, address
    // 0x4050001C gives 0x1C and matches; 0x404FFFFF wraps to 0xFFFFFFFF and does not.
    return address - static_cast<uint32_t>(range >> 32) < static_cast<uint32_t>(range) ? &slot : nullptr;
}

// Attached blocks do not overlap, so the first slot that matches is the only one and the order of
// the search does not matter.
const Bus::Slot* Bus::SearchSlots(uint32_t address) const {
    const size_t used = slotsUsed_.load(std::memory_order_acquire);
    for (size_t i = 0; i < used; ++i) {
        const uint64_t range = slots_[i].range.load(std::memory_order_acquire);
        if (address - static_cast<uint32_t>(range >> 32) < static_cast<uint32_t>(range)) return &slots_[i];
    }
    return nullptr;
}

RegisterBlock* Bus::Find(uint32_t address) const {
    const Slot* slot = FindSlot(address);
    return slot ? slot->block.load(std::memory_order_acquire) : nullptr;
}

// The slot was found before the lock was taken, so its block may have been detached or replaced
// since. It is used only if it still covers the address; otherwise, or with no slot, the lookup is
// done afresh, which also finds a block attached in between.
inline RegisterBlock* Bus::FindFrom(const Slot* slot, uint32_t address) const {
    if (slot != nullptr) {
        const uint64_t range = slot->range.load(std::memory_order_acquire);
        RegisterBlock* block = slot->block.load(std::memory_order_acquire);
        if (block != nullptr &&
            address - static_cast<uint32_t>(range >> 32) < static_cast<uint32_t>(range))
            return block;
    }
    return Find(address);
}

// Tries the block's lock-free function first and falls back to the locked read when there is none
// or it refuses. The slot is passed on to spare a second lookup.
uint32_t Bus::Read32(uint32_t physicalAddress) {
    const Slot* slot = FindSlot(physicalAddress);
    if (slot != nullptr && fastPaths_.load(std::memory_order_relaxed)) {
        if (__builtin_expect(tracing_.load(std::memory_order_acquire), 0)) {
            uint32_t value = 0;
            if (TracedLockFreeRead(slot, physicalAddress, &value)) return value;
            // Nothing was recorded for the refused try; ReadLocked records the access, so it
            // appears in the trace once.
            return ReadLocked(physicalAddress, slot);
        }
        const RegisterBlock::LockFreeRead read = slot->busRead.load(std::memory_order_relaxed);
        RegisterBlock* block = slot->block.load(std::memory_order_acquire);
        if (read != nullptr && block != nullptr) {
            const uint64_t value = read(slot->readContext.load(std::memory_order_relaxed), physicalAddress);
            // A refusal is no error: the function could not answer without the lock, and the
            // block's Read will.
            if (value != kReadRefused) return static_cast<uint32_t>(value);
        }
    }
    return ReadLocked(physicalAddress, slot);
}

// The accessors come to the bus for every access while it traces: the block's
// lock-free function is tried as a page's would be (a block lock-free through
// its pages only too).
bool Bus::TracedLockFreeRead(const Slot* slot, uint32_t address, uint32_t* value) {
    const RegisterBlock::LockFreeRead read = slot->lockFreeRead.load(std::memory_order_relaxed);
    RegisterBlock* block = slot->block.load(std::memory_order_acquire);
    if (read == nullptr || block == nullptr) return false;
    const uint64_t answer = read(slot->readContext.load(std::memory_order_relaxed), address);
    if (answer == kReadRefused) return false;
    *value = static_cast<uint32_t>(answer);
    RecordTraced(Access::Read, address, *value, block);
    return true;
}

bool Bus::TracedLockFreeWrite(const Slot* slot, uint32_t address, uint32_t value) {
    const RegisterBlock::LockFreeWrite write = slot->lockFreeWrite.load(std::memory_order_relaxed);
    RegisterBlock* block = slot->block.load(std::memory_order_acquire);
    // The write takes effect inside this condition. It gets the block itself, not the read
    // context, and when it refuses, Write32 goes on to WriteLocked, which does the recording.
    if (write == nullptr || block == nullptr || !write(block, address, value)) return false;
    RecordTraced(Access::Write, address, value, block);
    return true;
}

// Tells the accessors how they may reach a page without coming to the bus. An empty answer sends
// each access through Read32 and Write32, which tracing depends on.
host::Bus::PageAccess Bus::AccessOfPage(uint32_t physicalPage) {
    std::lock_guard<BusLock> hold(lock_);
    const Slot* slot = FindSlot(physicalPage);
    if (slot == nullptr || tracing_.load(std::memory_order_relaxed) || !fastPaths_.load(std::memory_order_relaxed))
        return PageAccess();
    RegisterBlock* block = slot->block.load(std::memory_order_relaxed);
    // The functions would be used for any address in the page, so a block that covers only part of
    // it gets no page access.
    if (block->Base() > physicalPage ||
        uint64_t(block->Base()) + block->Size() < uint64_t(physicalPage) + kPageBytes)
        return PageAccess();
    PageAccess access;
    access.read = slot->lockFreeRead.load(std::memory_order_relaxed);
    access.write = slot->lockFreeWrite.load(std::memory_order_relaxed);
    // One context serves both: a block whose read is another object's has none to write.
    access.context = slot->readContext.load(std::memory_order_relaxed);
    // The function's address identifies the context's type, which is what makes the cast below
    // valid.
    if (access.read == &host::TimerCounter::ReadAt)  // the OS timer's: read in line by the accessors
        access.counter = static_cast<host::TimerCounter*>(access.context);
    // The write function expects the block as its context, so when the read belongs to another
    // object, writes are left to the bus.
    if (access.context != block) access.write = nullptr;
    else access.kept = slot->kept.load(std::memory_order_relaxed);
    if (block->throughPagesOnly_)
        access.refused = &refusedBySlot_[static_cast<size_t>(slot - slots_.data())];
    return access;
}

uint32_t Bus::ReadLocked(uint32_t physicalAddress, const Slot* slot) {
    std::lock_guard<BusLock> hold(lock_);
    RegisterBlock* block = FindFrom(slot, physicalAddress);
    uint32_t value = 0;
    if (block == nullptr) {
        Fail(BusErrorKind::Unclaimed, Access::Read, physicalAddress, 0, nullptr);
    } else if (!block->Read(physicalAddress - block->Base(), value)) {
        // The block may have stored something before it refused; a failed read gives 0, and the
        // trace shows 0 too.
        value = 0;
        Fail(BusErrorKind::Unimplemented, Access::Read, physicalAddress, 0, block);
    }
    Record(Access::Read, physicalAddress, value, block);
    return value;
}

void Bus::Write32(uint32_t physicalAddress, uint32_t value) {
    const Slot* slot = FindSlot(physicalAddress);
    if (slot != nullptr && fastPaths_.load(std::memory_order_relaxed)) {
        if (__builtin_expect(tracing_.load(std::memory_order_acquire), 0)) {
            if (!TracedLockFreeWrite(slot, physicalAddress, value)) WriteLocked(physicalAddress, value, slot);
            return;
        }
        const RegisterBlock::LockFreeWrite write = slot->busWrite.load(std::memory_order_relaxed);
        RegisterBlock* block = slot->block.load(std::memory_order_acquire);
        if (write != nullptr && block != nullptr && write(block, physicalAddress, value)) return;
    }
    WriteLocked(physicalAddress, value, slot);
}

void Bus::WriteLocked(uint32_t physicalAddress, uint32_t value, const Slot* slot) {
    std::lock_guard<BusLock> hold(lock_);
    RegisterBlock* block = FindFrom(slot, physicalAddress);
    if (block == nullptr) {
        Fail(BusErrorKind::Unclaimed, Access::Write, physicalAddress, value, nullptr);
    } else if (!block->Write(physicalAddress - block->Base(), value)) {
        Fail(BusErrorKind::Unimplemented, Access::Write, physicalAddress, value, block);
    }
    Record(Access::Write, physicalAddress, value, block);
}

// Reported, then carried out as any access (an address no block claims is
// the error it is on any mapping).
uint32_t Bus::CachedRead32(uint32_t physicalAddress) {
    // ReadLocked takes lock_ again on the same thread, so BusLock has to be recursive. Holding it
    // here keeps other locked accesses from coming between the report and the read.
    std::lock_guard<BusLock> hold(lock_);
    RegisterBlock* block = Find(physicalAddress);
    // A cached read of a register the block does not implement counts as two errors, this one and
    // the Unimplemented one from ReadLocked.
    if (block != nullptr) Fail(BusErrorKind::Cached, Access::Read, physicalAddress, 0, block);
    return ReadLocked(physicalAddress);
}

void Bus::CachedWrite32(uint32_t physicalAddress, uint32_t value) {
    std::lock_guard<BusLock> hold(lock_);
    RegisterBlock* block = Find(physicalAddress);
    if (block != nullptr) Fail(BusErrorKind::Cached, Access::Write, physicalAddress, value, block);
    WriteLocked(physicalAddress, value);
}

void Bus::Record(Access access, uint32_t address, uint32_t value, const RegisterBlock* block) {
    // Relaxed is enough: the callers hold lock_, and StartTrace and StopTrace change the flag
    // under it.
    if (__builtin_expect(!tracing_.load(std::memory_order_relaxed), 1)) return;
    RecordTraced(access, address, value, block);
}

void Bus::RecordTraced(Access access, uint32_t address, uint32_t value, const RegisterBlock* block) {
    // The trace has its own lock because lock-free accesses arrive here without the bus lock.
    // Where both are held, lock_ is taken first.
    std::lock_guard<std::mutex> hold(traceLock_);
    // A full trace keeps its earliest entries and only counts the later ones. Lowering the limit
    // below the present size removes nothing.
    if (trace_.Size() >= traceLimit_) {
        trace_.CountDropped();
        return;
    }
    TraceEntry entry;
    entry.timeMicroseconds = host::NowMicroseconds();
    entry.access = access;
    entry.address = address;
    entry.value = value;
    if (block != nullptr) {
        entry.block = block->Name();
        // RegisterName runs with traceLock_ held, at times without lock_. An override must not
        // take the bus lock, since ReadLocked takes the two in the opposite order.
        entry.reg = block->RegisterName(address - block->Base());
    } else {
        entry.block = "?";
        entry.reg = "?";
    }
    trace_.Append(std::move(entry));
}

// The caller holds lock_, which guards the error list, the count and the set of reported faults.
void Bus::Fail(BusErrorKind kind, Access access, uint32_t address, uint32_t value,
               const RegisterBlock* block) {
    BusError error;
    error.kind = kind;
    error.access = access;
    error.address = address;
    error.value = value;
    if (block != nullptr) error.block = block->Name();
    ++errorCount_;
    // The list stops growing at kErrorLimit while the count goes on, so ErrorCount can exceed the
    // size of Errors.
    if (errors_.size() < kErrorLimit) errors_.push_back(error);
    // Each distinct fault is printed once; a polling loop on a missing
    // register would otherwise flood the output.
    const auto key = std::make_tuple(int(kind), int(access), address);
    // While echo is off nothing enters the set, so a fault seen then is still printed once echo is
    // on. The value is not in the key: writes of 1 and 2 to one bad address print one line.
    if (echo_ && reported_.insert(key).second) {
        std::fprintf(stderr, "sim: %s\n", error.ToString().c_str());
    }
}

void Bus::StartTrace() {
    std::lock_guard<BusLock> hold(lock_);
    // Set before the pages are forgotten, so an accessor that asks again already gets the empty
    // answer. Entries of an earlier trace stay until ClearTrace.
    tracing_.store(true, std::memory_order_release);
    host::ForgetPageAccess();  // every access reaches Read32 again
}

void Bus::StopTrace() {
    std::lock_guard<BusLock> hold(lock_);
    tracing_.store(false, std::memory_order_release);
    host::ForgetPageAccess();
}

void Bus::ClearTrace() {
    std::lock_guard<std::mutex> hold(traceLock_);
    trace_.Clear();
}

// Returns a copy made under the lock, so the caller can go through it while tracing continues.
Trace Bus::GetTrace() const {
    std::lock_guard<std::mutex> hold(traceLock_);
    return trace_;
}

void Bus::SetTraceLimit(size_t entries) {
    std::lock_guard<std::mutex> hold(traceLock_);
    traceLimit_ = entries;
}

std::vector<BusError> Bus::Errors() const {
    std::lock_guard<BusLock> hold(lock_);
    return errors_;
}

size_t Bus::ErrorCount() const {
    std::lock_guard<BusLock> hold(lock_);
    return errorCount_;
}

void Bus::ClearErrors() {
    std::lock_guard<BusLock> hold(lock_);
    errors_.clear();
    errorCount_ = 0;
    // With the set emptied, a fault that was printed before is printed again at its next
    // occurrence.
    reported_.clear();
}

void Bus::SetErrorEcho(bool toStderr) {
    std::lock_guard<BusLock> hold(lock_);
    echo_ = toStderr;
}

}  // namespace sim
