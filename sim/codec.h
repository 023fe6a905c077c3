// codec.h - an AC97 codec's register file, for each codec class the driver
// knows, with hooks for behaviour behind particular registers.
//
// 64 registers of 16 bits, addressed by their even AC97 register number
// (0x00-0x7E; an odd number means the register below it). Each class has the
// registers the part has: the AC97 mixer, power-down and rate registers, and
// its own (GPIO logic, touch and ADC, digitiser), each with the bits a write
// changes; the others read as the part gives them (read-only status, a
// behaviour's answer, reserved bits 0), and a register the class lacks
// reads 0 whatever is written. Its power-on values, and its vendor identifier
// (0x7C, 0x7E: read-only). A write of any value to register 0x00 puts every
// register back to its power-on value, as does a cold reset of the link; a
// warm reset or a link shut-off keeps them.
//
// Power-on values: the identifier, the reset register, muted mixers and the
// ready bits of the power-down register, as every AC97 codec has them; and
// for the registers the touch driver brings into service, the state a codec
// that nobody has set up is in: its digitiser powered down and its interrupt
// pin an input in its alternate function (the bits the driver must clear are
// set, the bits it must set are clear). So a power-up that assumes
// otherwise leaves the digitiser dead or its pen line silent.
//
// Hooks: a behaviour (the touch digitiser, say) claims a range of registers
// and sees every read and write of them over the link. The codec is reached
// only through the AC97 controller, under the bus lock; the host-side
// functions take the same lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/bus_lock.h"

namespace sim {

enum class CodecClass {
    Ucb1400,  // 10-bit digitiser; identifier 0x5053 / 0x4304
    Wm9713,   // 12-bit digitiser; identifier 0x574D / 0x4C13
    Wm9712,   // 12-bit digitiser; identifier 0x574D / 0x4C12
    Unknown,  // a codec the driver does not recognise; identifier 0x1111 / 0x2222
};

const char* CodecClassName(CodecClass codecClass);  // "UCB1400", "WM9713", "WM9712", "unknown"
bool CodecClassFromName(const std::string& name, CodecClass* codecClass);  // any case

// Registers and bits of the 12-bit classes' power and GPIO logic, known to
// the register file (power-on values) and to their digitisers.
namespace wm {
constexpr unsigned kPowerDown2 = 0x3C;             // WM9713 class: second power-down register
constexpr uint16_t kPowerDownDigitiser = 0x3800;   // 0x26 bits 11-13: digitiser sections off (WM9713 class)
constexpr uint16_t kPowerDown2Digitiser = 0x8400;  // 0x3C bits 10 and 15: the same (WM9713 class)
constexpr unsigned kGpioConfig = 0x4C;             // 1: the pin is an input
constexpr unsigned kGpioPolarity = 0x4E;           // 1: a source is active high
constexpr unsigned kGpioSticky = 0x50;             // 1: status latched until written 0
constexpr unsigned kGpioWakeup = 0x52;             // 1: the source drives the interrupt line
constexpr unsigned kGpioStatus = 0x54;             // a written 0 clears a latched bit
constexpr unsigned kGpioSharing = 0x56;            // 1: the pin serves its alternate function
constexpr unsigned kAdditional12 = 0x58;           // additional functions, WM9712 class
constexpr unsigned kAdditional13 = 0x5A;           // additional functions, WM9713 class
constexpr uint16_t kIrqPin = 1u << 2;              // codec GPIO 2 carries the interrupt line
constexpr uint16_t kPenDownSource = 1u << 13;      // the digitiser's pen-down signal
constexpr uint16_t kAdditionalIrqOut = 1u << 1;    // interrupt line out on the IRQ pin
constexpr uint16_t kAdditionalDigitiserOff = 1u << 10;  // WM9712 class: digitiser powered down
}  // namespace wm

class Codec;

// The link a codec is reached over (the AC97 controller): asked to bring
// itself up to now, under the codec's lock, before anything outside the
// link looks at or changes the codec, so an access whose time has passed
// has landed first.
class CodecLink {
public:
    virtual void CatchUp() = 0;

protected:
    ~CodecLink() = default;
};

// Behaviour behind a range of registers. Called under the bus lock, with the
// time of the access in ns of the host clock.
class CodecHooks {
public:
    virtual ~CodecHooks() = default;
    // What the codec answers for a read; `stored` is the register file's value.
    virtual uint16_t OnRead(Codec& codec, unsigned reg, uint16_t stored, uint64_t nowNs) {
        (void)codec, (void)reg, (void)nowNs;
        return stored;
    }
    // After the register file took a written value (`value` as written: the
    // register holds its writable bits, RegisterHeld).
    virtual void OnWrite(Codec& codec, unsigned reg, uint16_t value, uint64_t nowNs) {
        (void)codec, (void)reg, (void)value, (void)nowNs;
    }
    // After the register file went back to its reset values.
    virtual void OnReset(Codec& codec) { (void)codec; }
};

class Codec {
public:
    // Registers every class shares
    static constexpr unsigned kRegisterCount = 64;
    static constexpr unsigned kReset = 0x00;         // a write resets the register file
    static constexpr unsigned kMasterVolume = 0x02;  // a mixer register: 0x8000 (muted) at reset
    static constexpr unsigned kPowerDown = 0x26;
    static constexpr unsigned kVendorId1 = 0x7C;
    static constexpr unsigned kVendorId2 = 0x7E;
    static constexpr unsigned kLastRegister = 0x7E;

    explicit Codec(CodecClass codecClass);
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    CodecClass Class() const { return class_; }
    // The 32-bit identifier (0x7C << 16 | 0x7E) of the class.
    uint32_t Identifier() const;

    // Link side (the AC97 controller).
    uint16_t Read(unsigned reg, uint64_t nowNs);
    void Write(unsigned reg, uint16_t value, uint64_t nowNs);
    void ColdReset();

    // Host side: the register file itself, without hooks.
    uint16_t Register(unsigned reg) const;
    // The same, by a holder of the codec's lock (its hooks).
    uint16_t RegisterHeld(unsigned reg) const { return value_[Index(reg)]; }
    void SetRegister(unsigned reg, uint16_t value);
    uint16_t ResetValue(unsigned reg) const;            // the power-on value
    void SetResetValue(unsigned reg, uint16_t value);  // also sets the register now
    unsigned WriteCount(unsigned reg) const;            // link writes since construction
    unsigned ResetCount() const;                        // cold resets and writes to 0x00

    // The bits of `reg` a link write changes (0: read-only or not there).
    uint16_t Writable(unsigned reg) const { return writable_[Index(reg)]; }
    // Hooks for registers first..last (inclusive); the hooks must outlive
    // the codec or be removed. Later ranges take precedence.
    void AddHooks(unsigned first, unsigned last, CodecHooks* hooks);
    void RemoveHooks(CodecHooks* hooks);

    // The lock that guards this codec: the bus lock once attached to a module.
    void SetLock(BusLock* lock) { lock_ = lock; }
    // The link it is reached over (null: none); the host-side functions above
    // and CatchUp bring it up to now first.
    void SetLink(CodecLink* link);
    // The link brought up to now, under the codec's lock (the caller's hooks
    // do this before they look at the codec from the host side).
    void CatchUp();

private:
    struct HookRange {
        unsigned first, last;
        CodecHooks* hooks;
    };
    static unsigned Index(unsigned reg) { return (reg / 2) % kRegisterCount; }
    std::unique_lock<BusLock> Lock() const;
    // The lock, taken after the link has been brought up to now.
    std::unique_lock<BusLock> LockCaughtUp() const;
    CodecHooks* HooksOf(unsigned reg) const;
    CodecHooks* SearchHooks(unsigned reg) const;
    void IndexHooks();  // after the hook ranges changed
    void ResetRegisters();

    CodecClass class_;
    mutable BusLock ownLock_;
    BusLock* lock_ = &ownLock_;
    CodecLink* link_ = nullptr;
    std::array<uint16_t, kRegisterCount> reset_{};
    std::array<uint16_t, kRegisterCount> value_{};
    std::array<uint16_t, kRegisterCount> writable_{};  // bits a link write changes
    std::array<unsigned, kRegisterCount> writes_{};
    unsigned resets_ = 0;
    std::vector<HookRange> hooks_;
    std::array<CodecHooks*, kRegisterCount> hooksByIndex_{};  // of each even register
};

}  // namespace sim
