// touch_digitiser.cpp - the digitiser of each codec class.
#include "sim/touch_digitiser.h"

namespace sim {
namespace {

constexpr uint64_t kNanosecondsPerMicrosecond = 1000;

// ------------------------------------------------ the 10-bit class -------
class UcbTouch final : public TouchDigitiser {
public:
    // Registers
    static constexpr unsigned kIeFall = 0x60;    // falling-edge interrupt enable
    static constexpr unsigned kIeClear = 0x62;   // status; a written 1 clears
    static constexpr unsigned kTsCr = 0x64;      // touch-screen control
    static constexpr unsigned kAdcCr = 0x66;     // ADC control
    static constexpr unsigned kAdcData = 0x68;   // ADC data
    static constexpr unsigned kFirst = kIeFall, kLast = kAdcData;
    // Bits and modes
    static constexpr uint16_t kTspx = 1u << 12;          // pen interrupt; TS_CR: pen up
    static constexpr uint16_t kPlateBias = 0x00C0;       // TS_CR: Y plate grounded, X pulled up
    static constexpr uint16_t kTscModeMask = 0x0300;     // TS_CR: 00 pen-detect (interrupt) mode
    static constexpr uint16_t kAdcEnable = 1u << 15;
    static constexpr uint16_t kAdcStart = 1u << 7;
    static constexpr uint16_t kAdcInputX = 1u << 3;
    static constexpr uint16_t kAdcValid = 1u << 15;
    static constexpr uint16_t kModePositionX = 0x0A12;
    static constexpr uint16_t kModePositionY = 0x0A48;
    static constexpr uint16_t kModePressure = 0x09C3;
    static constexpr uint32_t kFullScale = 1023;
    static constexpr uint64_t kConversionNs = 10 * kNanosecondsPerMicrosecond;

    UcbTouch(Codec& codec, Panel& panel, PenLine line, BusLock* lock)
        : TouchDigitiser(codec, panel, std::move(line), lock) {
        codec_.AddHooks(kFirst, kLast, this);
    }

    uint16_t OnRead(Codec&, unsigned reg, uint16_t stored, uint64_t nowNs) override {
        switch (reg) {
        case kIeClear:
            return status_;
        case kTsCr:
            return PenSensed() ? uint16_t(stored & ~kTspx) : uint16_t(stored | kTspx);
        case kAdcData:
            if (ConversionBusy(nowNs)) return LastReading();
            return uint16_t(LastReading() | (started_ ? kAdcValid : 0));
        default:
            return stored;
        }
    }

    void OnWrite(Codec&, unsigned reg, uint16_t value, uint64_t nowNs) override {
        if (reg == kIeClear) status_ &= uint16_t(~value);
        if (reg == kTsCr) DrivePlates(value);
        if (reg == kAdcCr) StartIfAsked(value, nowNs);
        Update();
    }

    void OnReset(Codec&) override {
        status_ = 0;
        started_ = false;
        ResetConversion();
        Update();
    }

private:
    // A touch closes the circuit only while the plates are biased for pen
    // detection; in the measuring modes, or unbiased, the pen reads up.
    bool PenSensed() const {
        const uint16_t mode = codec_.RegisterHeld(kTsCr);
        return panel_.Touched() && (mode & kPlateBias) == kPlateBias && (mode & kTscModeMask) == 0;
    }

    void DrivePlates(uint16_t mode) {
        if (mode == kModePositionX) panel_.Drive(PanelChannel::X);
        if (mode == kModePositionY) panel_.Drive(PanelChannel::Y);
        if (mode == kModePressure) panel_.Drive(PanelChannel::Pressure);
    }

    // The plates' mode picks the channel; the ADC input must match it.
    void StartIfAsked(uint16_t control, uint64_t nowNs) {
        if ((control & (kAdcEnable | kAdcStart)) != (kAdcEnable | kAdcStart)) return;
        const uint16_t mode = codec_.RegisterHeld(kTsCr);
        const bool inputX = (control & kAdcInputX) != 0;
        PanelChannel channel = PanelChannel::Pressure;
        bool plates = false;
        if (mode == kModePositionX) channel = PanelChannel::X, plates = inputX;
        if (mode == kModePositionY) channel = PanelChannel::Y, plates = !inputX;
        if (mode == kModePressure) channel = PanelChannel::Pressure, plates = !inputX;
        started_ = true;
        StartConversion(channel, plates ? kFullScale : 0, nowNs, kConversionNs);
    }

    bool Armed() const override { return (codec_.RegisterHeld(kIeFall) & kTspx) != 0; }
    void SensePen() override {
        if (PenSensed() && Armed()) status_ |= kTspx;
    }
    bool LineAsserted() const override {
        return (status_ & codec_.RegisterHeld(kIeFall) & kTspx) != 0;
    }

    uint16_t status_ = 0;
    bool started_ = false;
};

// ------------------------------------------------ the 12-bit classes -----
// Shared by both: the pen-down source in the codec's GPIO logic and the pin
// that carries the interrupt line, the panel control register and the
// readback register.
class WmTouch : public TouchDigitiser {
public:
    static constexpr unsigned kFirstGpio = wm::kGpioConfig, kLastGpio = wm::kAdditional13;
    static constexpr unsigned kDig1 = 0x74;             // WM9713 class: conversion control
    static constexpr unsigned kDig2 = 0x76;
    static constexpr unsigned kDig3 = 0x78;
    static constexpr unsigned kReadback = 0x7A;
    static constexpr uint16_t kDig3ModeMask = 0xC000;
    static constexpr uint16_t kDig3PenDetect = 0x4000; // bits 15-14 = 01
    static constexpr uint16_t kPenDown = 1u << 15;
    static constexpr uint16_t kDataMask = 0x0FFF;
    static constexpr uint32_t kFullScale = 4095;
    static constexpr uint64_t kConversionNs = 5 * kNanosecondsPerMicrosecond;

    // functionRegister routes the line; controlRegister starts conversions
    // (with pollBit, which reads 1 while one runs).
    WmTouch(Codec& codec, Panel& panel, PenLine line, BusLock* lock,
            unsigned functionRegister, unsigned controlRegister, uint16_t pollBit)
        : TouchDigitiser(codec, panel, std::move(line), lock),
          function_(functionRegister), control_(controlRegister), poll_(pollBit) {
        codec_.AddHooks(kFirstGpio, kLastGpio, this);
        codec_.AddHooks(kDig1, kReadback, this);
    }

    uint16_t OnRead(Codec&, unsigned reg, uint16_t stored, uint64_t nowNs) override {
        if (reg == wm::kGpioStatus) return status_;
        if (reg == kReadback) {
            ConversionBusy(nowNs);
            return uint16_t((LastReading() & kDataMask) | (panel_.Touched() ? kPenDown : 0));
        }
        if (reg != control_) return stored;
        return ConversionBusy(nowNs) ? uint16_t(stored | poll_) : uint16_t(stored & ~poll_);
    }

    void OnWrite(Codec&, unsigned reg, uint16_t value, uint64_t nowNs) override {
        if (reg == wm::kGpioStatus) status_ &= value;
        PanelChannel channel;
        if (reg == control_ && (value & poll_) != 0 && ChannelOf(value, &channel)) Start(channel, nowNs);
        Update();
    }

    void OnReset(Codec&) override {
        status_ = 0;
        ResetConversion();
        Update();
    }

protected:
    // The channel a start command asks for; false for none.
    virtual bool ChannelOf(uint16_t command, PanelChannel* channel) const = 0;
    // The digitiser converts only while powered and not switched off.
    virtual bool Powered() const {
        return (codec_.RegisterHeld(kDig3) & kDig3ModeMask) == kDig3PenDetect ||
               (codec_.RegisterHeld(kDig3) & kDig3ModeMask) == 0;
    }
    bool Bits(unsigned reg, uint16_t bits) const { return (codec_.RegisterHeld(reg) & bits) == bits; }
    bool NoBits(unsigned reg, uint16_t bits) const { return (codec_.RegisterHeld(reg) & bits) == 0; }
    void Start(PanelChannel channel, uint64_t nowNs) {
        if (Powered()) StartConversion(channel, kFullScale, nowNs, kConversionNs);
        else StartDeadConversion();
    }

private:
    // The plates' resistance falls as the force grows: so does the reading.
    bool PressureAsResistance() const override { return true; }
    bool Armed() const override {
        return (codec_.RegisterHeld(kDig3) & kDig3ModeMask) == kDig3PenDetect;
    }
    // The pen-down signal (a touch while detection is armed) as a GPIO
    // source: active at the level its polarity selects; latched when sticky,
    // otherwise following the signal.
    void SensePen() override {
        const bool signal = panel_.Touched() && Armed();
        const bool active = Bits(wm::kGpioPolarity, wm::kPenDownSource) ? signal : !signal;
        if (active) status_ |= wm::kPenDownSource;
        else if (NoBits(wm::kGpioSticky, wm::kPenDownSource)) status_ &= uint16_t(~wm::kPenDownSource);
    }
    // The line reaches the pin only as an output in GPIO use, routed out.
    bool LineAsserted() const override {
        return (status_ & codec_.RegisterHeld(wm::kGpioWakeup) & wm::kPenDownSource) != 0 &&
               Bits(function_, wm::kAdditionalIrqOut) && NoBits(wm::kGpioConfig, wm::kIrqPin) &&
               NoBits(wm::kGpioSharing, wm::kIrqPin);
    }

    unsigned function_;
    unsigned control_;
    uint16_t poll_;
    uint16_t status_ = 0;
};

// WM9713 class: commands in DIG1, busy bit 9.
// Its digitiser sections power down through 0x26 bits 11-13 and 0x3C bits
// 10 and 15.
class Wm13Touch final : public WmTouch {
public:
    static constexpr uint16_t kPoll = 1u << 9;
    static constexpr uint16_t kX = 0x0002, kY = 0x0004, kPressure = 0x0008;

    Wm13Touch(Codec& codec, Panel& panel, PenLine line, BusLock* lock)
        : WmTouch(codec, panel, std::move(line), lock, wm::kAdditional13, kDig1, kPoll) {
        codec_.AddHooks(Codec::kPowerDown, Codec::kPowerDown, this);
        codec_.AddHooks(wm::kPowerDown2, wm::kPowerDown2, this);
    }

private:
    bool Powered() const override {
        return NoBits(Codec::kPowerDown, wm::kPowerDownDigitiser) &&
               NoBits(wm::kPowerDown2, wm::kPowerDown2Digitiser) && WmTouch::Powered();
    }
    bool ChannelOf(uint16_t command, PanelChannel* channel) const override {
        if (command & kX) *channel = PanelChannel::X;
        else if (command & kY) *channel = PanelChannel::Y;
        else if (command & kPressure) *channel = PanelChannel::Pressure;
        else return false;
        return true;
    }
};

// WM9712 class: commands in DIG2 (channel in bits 12-14), busy bit 15; its
// digitiser also powers down through bit 10 of the additional function register.
class Wm12Touch final : public WmTouch {
public:
    static constexpr uint16_t kPoll = 1u << 15;
    static constexpr unsigned kChannelShift = 12;
    static constexpr uint16_t kChannelMask = 0x7;

    Wm12Touch(Codec& codec, Panel& panel, PenLine line, BusLock* lock)
        : WmTouch(codec, panel, std::move(line), lock, wm::kAdditional12, kDig2, kPoll) {}

private:
    bool ChannelOf(uint16_t command, PanelChannel* channel) const override {
        switch ((command >> kChannelShift) & kChannelMask) {
        case 1: *channel = PanelChannel::X; return true;
        case 2: *channel = PanelChannel::Y; return true;
        case 3: *channel = PanelChannel::Pressure; return true;
        default: return false;
        }
    }
    bool Powered() const override {
        return NoBits(wm::kAdditional12, wm::kAdditionalDigitiserOff) && WmTouch::Powered();
    }
};

}  // namespace

std::unique_ptr<TouchDigitiser> TouchDigitiser::Create(Codec& codec, Panel& panel, PenLine line,
                                                       BusLock* lock) {
    switch (codec.Class()) {
    case CodecClass::Ucb1400: return std::unique_ptr<TouchDigitiser>(new UcbTouch(codec, panel, std::move(line), lock));
    case CodecClass::Wm9713: return std::unique_ptr<TouchDigitiser>(new Wm13Touch(codec, panel, std::move(line), lock));
    case CodecClass::Wm9712: return std::unique_ptr<TouchDigitiser>(new Wm12Touch(codec, panel, std::move(line), lock));
    default: return nullptr;
    }
}

TouchDigitiser::TouchDigitiser(Codec& codec, Panel& panel, PenLine line, BusLock* lock)
    : codec_(codec), panel_(panel), line_(std::move(line)), lock_(lock) {}

TouchDigitiser::~TouchDigitiser() { codec_.RemoveHooks(this); }

// The host side: the link brought up to now first, so a codec access whose
// time has passed has landed before the stylus moves or anything is asked.
std::unique_lock<BusLock> TouchDigitiser::Hold() const {
    std::unique_lock<BusLock> hold(*lock_);
    codec_.CatchUp();
    return hold;
}

void TouchDigitiser::Touch(double x, double y, double pressure) {
    auto hold = Hold();
    panel_.Touch(x, y, pressure);
    Update();
}

void TouchDigitiser::Follow(std::vector<PathPoint> path) {
    auto hold = Hold();
    panel_.Follow(std::move(path));
    Update();
}

void TouchDigitiser::Lift() {
    auto hold = Hold();
    panel_.Lift();
    Update();
}

bool TouchDigitiser::PenLineAsserted() const {
    auto hold = Hold();
    return lineLevel_;
}

bool TouchDigitiser::PenDetectArmed() const {
    auto hold = Hold();
    return Armed();
}

unsigned TouchDigitiser::Conversions() const {
    auto hold = Hold();
    return conversions_;
}

void TouchDigitiser::SetConversionsStall(bool stall) {
    auto hold = Hold();
    stall_ = stall;
}

void TouchDigitiser::Update() {
    SensePen();
    const bool level = LineAsserted();
    if (level == lineLevel_) return;
    lineLevel_ = level;
    if (line_) line_(level);
}

void TouchDigitiser::StartConversion(PanelChannel channel, uint32_t fullScale, uint64_t nowNs,
                                     uint64_t durationNs) {
    ++conversions_;
    uint32_t reading = 0;
    if (fullScale == 0) panel_.Drive(channel);
    else reading = panel_.DriveAndConvert(channel, fullScale);
    if (channel == PanelChannel::Pressure && PressureAsResistance()) reading = fullScale - reading;
    pending_ = uint16_t(reading);
    converting_ = true;
    readyAtNs_ = nowNs + durationNs;
}

void TouchDigitiser::StartDeadConversion() {
    ++conversions_;
    converting_ = true;
    readyAtNs_ = UINT64_MAX;
    pending_ = 0;
    reading_ = 0;
}

void TouchDigitiser::ResetConversion() {
    converting_ = false;
    pending_ = 0;
    reading_ = 0;
}

bool TouchDigitiser::ConversionBusy(uint64_t nowNs) {
    if (!converting_) return false;
    if (stall_ || nowNs < readyAtNs_) return true;
    converting_ = false;
    reading_ = pending_;
    return false;
}

}  // namespace sim
