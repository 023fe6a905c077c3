// codec.cpp - the codec register file per class, and the hook dispatch.
#include "sim/codec.h"

#include <algorithm>
#include <strings.h>

namespace sim {
namespace {

struct ClassInfo {
    CodecClass codecClass;
    const char* name;
    uint16_t vendorId1, vendorId2;
    uint16_t resetRegister;  // what register 0x00 reads at reset
};

// Unknown must stay the fourth entry: InfoOf falls back to index 3 for a class it does not find.
const ClassInfo kClasses[] = {
    {CodecClass::Ucb1400, "UCB1400", 0x5053, 0x4304, 0x02A0},
    {CodecClass::Wm9713, "WM9713", 0x574D, 0x4C13, 0x0050},
    {CodecClass::Wm9712, "WM9712", 0x574D, 0x4C12, 0x0050},
    {CodecClass::Unknown, "unknown", 0x1111, 0x2222, 0x0000},
};

// The registers a class implements: the bits a write changes (the others
// read as the part has them: read-only status at its power-on value, or
// behaviour behind the register's hooks; reserved bits 0) and the power-on
// value. A register a class does not implement reads 0 and ignores writes.
struct RegisterBits {
    unsigned reg;
    uint16_t writable;
    uint16_t powerOn;
};

// Every class: the AC97 mixer, power-down and rate registers, with the
// standard's fields and defaults (volumes muted); 0x26's low four bits report
// each section ready and are read-only. 0x00 (the reset register, a write
// resets) and the identifier at 0x7C/0x7E are read-only.
const RegisterBits kAc97Registers[] = {
    {0x02, 0xBF3F, 0x8000}, {0x04, 0xBF3F, 0x8000}, {0x06, 0x803F, 0x8000}, {0x0A, 0x9FFE, 0x0000},
    {0x0C, 0x801F, 0x8008}, {0x0E, 0x805F, 0x8008}, {0x10, 0x9F1F, 0x8808}, {0x12, 0x9F1F, 0x8808},
    {0x14, 0x9F1F, 0x8808}, {0x16, 0x9F1F, 0x8808}, {0x18, 0x9F1F, 0x8808}, {0x1A, 0x0707, 0x0000},
    {0x1C, 0x8F0F, 0x8000}, {0x20, 0xB380, 0x0000}, {0x26, 0xFF00, 0x000F}, {0x2A, 0x0001, 0x0000},
    {0x2C, 0xFFFF, 0xBB80}, {0x32, 0xFFFF, 0xBB80},
};

// The 10-bit class: its I/O pins (0x5A data, 0x5C direction: ten pins),
// interrupt enables (0x5E rising, 0x60 falling), interrupt status (0x62:
// its hooks), touch control (0x64: bits 0-11; bits 12 and 13 report the
// plates, through its hooks), ADC control (0x66: enable, start, input
// select, reference), ADC data (0x68, read-only: its hooks) and the two
// feature registers (0x6A, 0x6C). Its touch registers power on 0: plates
// unbiased, interrupts off, ADC off.
const RegisterBits kUcbRegisters[] = {
    {0x5A, 0x03FF, 0x0000}, {0x5C, 0x03FF, 0x0000}, {0x5E, 0xBBFF, 0x0000}, {0x60, 0xBBFF, 0x0000},
    {0x62, 0xBBFF, 0x0000}, {0x64, 0x0FFF, 0x0000}, {0x66, 0x80FF, 0x0000}, {0x68, 0x0000, 0x0000},
    {0x6A, 0xFFFF, 0x0000}, {0x6C, 0xFFFF, 0x0000},
};

// The 12-bit classes' GPIO logic: configuration (0x4C) and sharing (0x56)
// for the five pins (bits 1-5), polarity, sticky, wake-up and status for
// those and the virtual sources (bits 10-15, the pen-down signal among them).
// As nobody has set them up: the interrupt pin an input in its alternate
// function.
constexpr uint16_t kGpioPins = 0x003E;
constexpr uint16_t kGpioPinsAndSources = 0xFC3E;
const RegisterBits kWmGpioRegisters[] = {
    {wm::kGpioConfig, kGpioPins, wm::kIrqPin},   {wm::kGpioPolarity, kGpioPinsAndSources, 0x0000},
    {wm::kGpioSticky, kGpioPinsAndSources, 0x0000}, {wm::kGpioWakeup, kGpioPinsAndSources, 0x0000},
    {wm::kGpioStatus, kGpioPinsAndSources, 0x0000}, {wm::kGpioSharing, kGpioPins, wm::kIrqPin},
};

// The WM9713 class: the second power-down register, the additional
// function register, and the digitiser's control (0x74, commands; 0x76, its
// timing; 0x78, panel and mode) and readback (0x7A, read-only: its hooks).
// The digitiser sections power down (0x26 bits 11-13, 0x3C bits 10 and 15).
const RegisterBits kWm13Registers[] = {
    {Codec::kPowerDown, 0xFF00, 0x000F | wm::kPowerDownDigitiser},
    {wm::kPowerDown2, 0xFFFF, wm::kPowerDown2Digitiser},
    {wm::kAdditional13, 0xFFFF, 0x0000},
    {0x74, 0xFFFF, 0x0000}, {0x76, 0xFFFF, 0x0000}, {0x78, 0xFFFF, 0x0000}, {0x7A, 0x0000, 0x0000},
};

// The WM9712 class: the additional function register (its digitiser powered
// down, bit 10) and the digitiser's control (0x76, commands and timing;
// 0x78, panel and mode) and readback (0x7A).
const RegisterBits kWm12Registers[] = {
    {wm::kAdditional12, 0xFFFF, wm::kAdditionalDigitiserOff},
    {0x76, 0xFFFF, 0x0000}, {0x78, 0xFFFF, 0x0000}, {0x7A, 0x0000, 0x0000},
};

// A codec the driver does not recognise: the mixer and a GPIO block like the
// 12-bit classes' (so it still gets their power-up), no digitiser.
const RegisterBits kUnknownRegisters[] = {
    {wm::kAdditional12, 0xFFFF, 0x0000},
};

struct ClassRegisters {
    CodecClass codecClass;
    const RegisterBits* first;
    size_t count;
    bool gpio;  // the 12-bit GPIO logic
};
template <size_t N>
constexpr ClassRegisters RegistersOf(CodecClass codecClass, const RegisterBits (&table)[N], bool gpio) {
    return ClassRegisters{codecClass, table, N, gpio};
}
const ClassRegisters kClassRegisters[] = {
    RegistersOf(CodecClass::Ucb1400, kUcbRegisters, false),
    RegistersOf(CodecClass::Wm9713, kWm13Registers, true),
    RegistersOf(CodecClass::Wm9712, kWm12Registers, true),
    RegistersOf(CodecClass::Unknown, kUnknownRegisters, true),
};

const ClassInfo& InfoOf(CodecClass codecClass) {
    for (const ClassInfo& info : kClasses)
        if (info.codecClass == codecClass) return info;
    return kClasses[3];
}

}  // namespace

const char* CodecClassName(CodecClass codecClass) { return InfoOf(codecClass).name; }

// Without a match *codecClass keeps what the caller put there.
bool CodecClassFromName(const std::string& name, CodecClass* codecClass) {
    for (const ClassInfo& info : kClasses) {
        if (strcasecmp(name.c_str(), info.name) == 0) {
            *codecClass = info.codecClass;
            return true;
        }
    }
    return false;
}

Codec::Codec(CodecClass codecClass) : class_(codecClass) {
    const ClassInfo& info = InfoOf(codecClass);
    reset_[Index(kReset)] = info.resetRegister;
    reset_[Index(kVendorId1)] = info.vendorId1;
    reset_[Index(kVendorId2)] = info.vendorId2;
    auto add = [this](const RegisterBits& entry) {
        writable_[Index(entry.reg)] = entry.writable;
        reset_[Index(entry.reg)] = entry.powerOn;
    };
    for (const RegisterBits& entry : kAc97Registers) add(entry);
    for (const ClassRegisters& c : kClassRegisters) {
        if (c.codecClass != codecClass) continue;
        if (c.gpio)
            for (const RegisterBits& entry : kWmGpioRegisters) add(entry);
        for (size_t i = 0; i < c.count; ++i) add(c.first[i]);
    }
    value_ = reset_;
}

// The caller keeps the returned object in a local, which holds the lock until its scope ends. The
// lock is recursive, so a hook called under it can use the public functions, such as SetRegister,
// without blocking itself.
std::unique_lock<BusLock> Codec::Lock() const {
    return std::unique_lock<BusLock>(*lock_);
}

std::unique_lock<BusLock> Codec::LockCaughtUp() const {
    std::unique_lock<BusLock> hold(*lock_);
    if (link_) link_->CatchUp();
    return hold;
}

void Codec::SetLink(CodecLink* link) {
    auto hold = Lock();
    link_ = link;
}

void Codec::CatchUp() { auto hold = LockCaughtUp(); }

// Built from the class table, not from the registers, so SetResetValue on 0x7C or 0x7E does not
// change it. The UCB1400 class gives 0x50534304.
uint32_t Codec::Identifier() const {
    const ClassInfo& info = InfoOf(class_);
    return uint32_t(info.vendorId1) << 16 | info.vendorId2;
}

// One table lookup for an even register up to 0x7E. Other numbers have no entry of their own and
// go through the ranges.
inline CodecHooks* Codec::HooksOf(unsigned reg) const {
    return reg <= kLastRegister && reg % 2 == 0 ? hooksByIndex_[Index(reg)] : SearchHooks(reg);
}

// Searches from the newest range back, which is what gives later ranges precedence. If 0x00-0x7E
// was added first and 0x50-0x56 second, 0x54 finds the second and 0x26 the first.
CodecHooks* Codec::SearchHooks(unsigned reg) const {
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it)
        if (reg >= it->first && reg <= it->last) return it->hooks;
    return nullptr;
}

// Must run after every change to hooks_, or accesses would still reach removed hooks or miss new
// ones.
void Codec::IndexHooks() {
    for (unsigned reg = 0; reg <= kLastRegister; reg += 2) hooksByIndex_[Index(reg)] = SearchHooks(reg);
}

// The registers go back first, so OnReset sees power-on values and may change them. Write counts
// are kept. OnReset must not add or remove hooks, because that would invalidate the loop over
// hooks_.
void Codec::ResetRegisters() {
    value_ = reset_;
    ++resets_;
    std::vector<CodecHooks*> seen;
    for (const HookRange& range : hooks_) {
        // An object that claimed several ranges is told of the reset once, at its first range.
        if (std::find(seen.begin(), seen.end(), range.hooks) != seen.end()) continue;
        seen.push_back(range.hooks);
        range.hooks->OnReset(*this);
    }
}

uint16_t Codec::Read(unsigned reg, uint64_t nowNs) {
    auto hold = Lock();
    // An odd number means the register below it, so 0x27 reads 0x26 and the hooks see 0x26.
    reg &= ~1u;
    const uint16_t stored = value_[Index(reg)];
    CodecHooks* hooks = HooksOf(reg);
    // The hook's answer goes to the link only; value_ changes only if the hook sets it.
    return hooks ? hooks->OnRead(*this, reg, stored, nowNs) : stored;
}

void Codec::Write(unsigned reg, uint16_t value, uint64_t nowNs) {
    auto hold = Lock();
    reg &= ~1u;
    ++writes_[Index(reg)];
    if (reg == kReset) {
        ResetRegisters();
        return;
    }
    // Only the register's writable bits change; the hooks see the value
    // written (a write of 1s that clears) and read what it holds.
    const uint16_t writable = writable_[Index(reg)];
    uint16_t& held = value_[Index(reg)];
    held = uint16_t((held & ~writable) | (value & writable));
    if (CodecHooks* hooks = HooksOf(reg)) hooks->OnWrite(*this, reg, value, nowNs);
}

void Codec::ColdReset() {
    auto hold = Lock();
    ResetRegisters();
}

uint16_t Codec::Register(unsigned reg) const {
    auto hold = LockCaughtUp();
    return value_[Index(reg)];
}

void Codec::SetRegister(unsigned reg, uint16_t value) {
    auto hold = LockCaughtUp();
    value_[Index(reg)] = value;
}

uint16_t Codec::ResetValue(unsigned reg) const {
    auto hold = Lock();
    return reset_[Index(reg)];
}

void Codec::SetResetValue(unsigned reg, uint16_t value) {
    auto hold = LockCaughtUp();
    reset_[Index(reg)] = value;
    value_[Index(reg)] = value;
}

unsigned Codec::WriteCount(unsigned reg) const {
    auto hold = LockCaughtUp();
    return writes_[Index(reg)];
}

unsigned Codec::ResetCount() const {
    auto hold = LockCaughtUp();
    return resets_;
}

void Codec::AddHooks(unsigned first, unsigned last, CodecHooks* hooks) {
    auto hold = Lock();
    hooks_.push_back({first, last, hooks});
    IndexHooks();
}

// Drops every range of this object. The rebuilt index then shows older ranges that its ranges had
// covered.
void Codec::RemoveHooks(CodecHooks* hooks) {
    auto hold = Lock();
    hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(),
                                [hooks](const HookRange& r) { return r.hooks == hooks; }),
                 hooks_.end());
    IndexHooks();
}

}  // namespace sim
