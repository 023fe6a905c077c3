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

const ClassInfo kClasses[] = {
    {CodecClass::Ucb1400, "UCB1400", 0x5053, 0x4304, 0x02A0},
    {CodecClass::Wm9713, "WM9713", 0x574D, 0x4C13, 0x0050},
    {CodecClass::Wm9712, "WM9712", 0x574D, 0x4C12, 0x0050},
    {CodecClass::Unknown, "unknown", 0x1111, 0x2222, 0x0000},
};

// Mixer registers (0x02-0x1E) reset muted; the power-down status register
// reports every section ready.
constexpr unsigned kFirstMixer = 0x02, kLastMixer = 0x1E;
constexpr uint16_t kMutedReset = 0x8000;
constexpr uint16_t kPowerDownReset = 0x000F;

// The power-on state of the registers the touch driver brings into service,
// per class (see codec.h). The 10-bit class's touch registers power on 0:
// plates unbiased, interrupts off, ADC off.
struct PowerOnValue {
    CodecClass codecClass;
    unsigned reg;
    uint16_t value;
};
const PowerOnValue kPowerOnValues[] = {
    {CodecClass::Wm9713, Codec::kPowerDown, kPowerDownReset | wm::kPowerDownDigitiser},
    {CodecClass::Wm9713, wm::kPowerDown2, wm::kPowerDown2Digitiser},
    {CodecClass::Wm9713, wm::kGpioConfig, wm::kIrqPin},
    {CodecClass::Wm9713, wm::kGpioSharing, wm::kIrqPin},
    {CodecClass::Wm9712, wm::kAdditional12, wm::kAdditionalDigitiserOff},
    {CodecClass::Wm9712, wm::kGpioConfig, wm::kIrqPin},
    {CodecClass::Wm9712, wm::kGpioSharing, wm::kIrqPin},
    // A codec the driver does not recognise still gets the 12-bit power-up.
    {CodecClass::Unknown, wm::kGpioConfig, wm::kIrqPin},
    {CodecClass::Unknown, wm::kGpioSharing, wm::kIrqPin},
};

const ClassInfo& InfoOf(CodecClass codecClass) {
    for (const ClassInfo& info : kClasses)
        if (info.codecClass == codecClass) return info;
    return kClasses[3];
}

}  // namespace

const char* CodecClassName(CodecClass codecClass) { return InfoOf(codecClass).name; }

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
    for (unsigned reg = kFirstMixer; reg <= kLastMixer; reg += 2) reset_[Index(reg)] = kMutedReset;
    reset_[Index(kPowerDown)] = kPowerDownReset;
    reset_[Index(kVendorId1)] = info.vendorId1;
    reset_[Index(kVendorId2)] = info.vendorId2;
    for (const PowerOnValue& powerOn : kPowerOnValues)
        if (powerOn.codecClass == codecClass) reset_[Index(powerOn.reg)] = powerOn.value;
    value_ = reset_;
}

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

uint32_t Codec::Identifier() const {
    const ClassInfo& info = InfoOf(class_);
    return uint32_t(info.vendorId1) << 16 | info.vendorId2;
}

inline CodecHooks* Codec::HooksOf(unsigned reg) const {
    return reg <= kLastRegister && reg % 2 == 0 ? hooksByIndex_[Index(reg)] : SearchHooks(reg);
}

CodecHooks* Codec::SearchHooks(unsigned reg) const {
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it)
        if (reg >= it->first && reg <= it->last) return it->hooks;
    return nullptr;
}

void Codec::IndexHooks() {
    for (unsigned reg = 0; reg <= kLastRegister; reg += 2) hooksByIndex_[Index(reg)] = SearchHooks(reg);
}

void Codec::ResetRegisters() {
    value_ = reset_;
    ++resets_;
    std::vector<CodecHooks*> seen;
    for (const HookRange& range : hooks_) {
        if (std::find(seen.begin(), seen.end(), range.hooks) != seen.end()) continue;
        seen.push_back(range.hooks);
        range.hooks->OnReset(*this);
    }
}

uint16_t Codec::Read(unsigned reg, uint64_t nowNs) {
    auto hold = Lock();
    reg &= ~1u;
    const uint16_t stored = value_[Index(reg)];
    CodecHooks* hooks = HooksOf(reg);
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
    if (reg == kVendorId1 || reg == kVendorId2) return;  // read-only
    value_[Index(reg)] = value;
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

void Codec::RemoveHooks(CodecHooks* hooks) {
    auto hold = Lock();
    hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(),
                                [hooks](const HookRange& r) { return r.hooks == hooks; }),
                 hooks_.end());
    IndexHooks();
}

}  // namespace sim
