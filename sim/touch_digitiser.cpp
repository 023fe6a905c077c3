// touch_digitiser.cpp - the digitiser of each codec class.
#include "sim/touch_digitiser.h"

namespace sim {
namespace {

// The AC97 link's frame at 48 kHz: 20.8 us. The digitisers convert in step
// with it.
constexpr uint64_t kFrameNs = 1000000000u / 48000u;
// A conversion, from the command that starts it to its result: the converter
// samples and converts over the next two frames, about 42 us - longer than
// one link access (one frame), so a result read one access too early is the
// previous conversion's.
constexpr uint64_t kConversionNs = 2 * kFrameNs;

// ------------------------------------------------ the 10-bit class -------
class UcbTouch final : public TouchDigitiser {
public:
    // Registers
    static constexpr unsigned kIeRise = 0x5E;    // rising-edge interrupt enable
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
    static constexpr unsigned kAdcInputShift = 2;       // ADC_CR bits 2-4: the input
    static constexpr uint16_t kAdcInputMask = 0x7;
    static constexpr uint16_t kAdcValid = 1u << 15;
    // Inputs: the four plate ends, then the auxiliary inputs (not the panel).
    enum Input : uint16_t { kInputTspx = 0, kInputTsmx = 1, kInputTspy = 2, kInputTsmy = 3 };
    static constexpr uint16_t kModePositionX = 0x0A12;  // X plate: TSPX at the reference, TSMX grounded
    static constexpr uint16_t kModePositionY = 0x0A48;  // Y plate: TSPY at the reference, TSMY grounded
    static constexpr uint16_t kModePressure = 0x09C3;   // X plate at the reference, Y plate grounded
    static constexpr uint32_t kFullScale = 1023;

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
        if (reg == kIeClear) status_ &= uint16_t(~(value & codec_.Writable(kIeClear)));
        if (reg == kTsCr) DrivePlates(codec_.RegisterHeld(kTsCr));
        if (reg == kAdcCr) StartIfAsked(codec_.RegisterHeld(kAdcCr), nowNs);
        Update();
    }

    void LatchInterruptStatus(uint16_t sources) override {
        status_ |= sources;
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

    // The plates' mode picks the channel; the ADC converts the input its
    // control selects (all three bits): a plate end that senses the driven
    // plate reads the measurement, the driven plate's own ends read the
    // reference or ground, and an auxiliary input reads nothing of the panel.
    void StartIfAsked(uint16_t control, uint64_t nowNs) {
        if ((control & (kAdcEnable | kAdcStart)) != (kAdcEnable | kAdcStart)) return;
        const uint16_t mode = codec_.RegisterHeld(kTsCr);
        const uint16_t input = (control >> kAdcInputShift) & kAdcInputMask;
        PanelChannel channel = PanelChannel::Pressure;
        uint32_t fixed = 0;  // what an input that does not sense reads
        bool senses = false;
        if (mode == kModePositionX) {
            channel = PanelChannel::X;
            senses = input == kInputTspy || input == kInputTsmy;
            fixed = input == kInputTspx ? kFullScale : 0;
        } else if (mode == kModePositionY) {
            channel = PanelChannel::Y;
            senses = input == kInputTspx || input == kInputTsmx;
            fixed = input == kInputTspy ? kFullScale : 0;
        } else if (mode == kModePressure) {
            senses = input == kInputTspx || input == kInputTsmx;
        }
        started_ = true;
        if (senses) StartConversion(channel, kFullScale, nowNs, kConversionNs);
        else StartFixedConversion(channel, fixed, nowNs, kConversionNs);
    }

    bool Armed() const override { return (codec_.RegisterHeld(kIeFall) & kTspx) != 0; }
    void SensePen() override {
        if (PenSensed() && Armed()) status_ |= kTspx;
    }
    // The interrupt output: any latched source enabled on either edge.
    bool LineAsserted() const override {
        return (status_ & (codec_.RegisterHeld(kIeRise) | codec_.RegisterHeld(kIeFall))) != 0;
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
    // DIG3 bits 15-14, the digitiser's mode: 00 off; 01 pen detection with
    // wake-up, converting on command (the driver's running mode); 10 off
    // (the driver's power-down value); 11 converting, pen detection without
    // wake-up (the pen-down signal never reaches the GPIO logic).
    static constexpr uint16_t kDig3ModeMask = 0xC000;
    static constexpr uint16_t kDig3PenDetect = 0x4000;  // 01
    static constexpr uint16_t kDig3Converting = 0x4000; // bit 14: 01 and 11 convert
    // Settle delay before a conversion samples: bits 4-7 of 0x76 (the
    // WM9713 class's timing register; the WM9712 class's command register),
    // in frames; code 15 none.
    static constexpr unsigned kDelayShift = 4;
    static constexpr uint16_t kDelayMask = 0xF;
    // The readback: bit 15 pen down, bits 12-14 the converted channel, bits
    // 0-11 the data.
    static constexpr uint16_t kPenDown = 1u << 15;
    static constexpr unsigned kChannelShift = 12;
    static constexpr uint16_t kDataMask = 0x0FFF;
    static constexpr uint32_t kFullScale = 4095;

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
            const uint16_t pen = Powered() && panel_.Touched() ? kPenDown : 0;
            return uint16_t((LastReading() & kDataMask) | ChannelCode(LastChannel()) << kChannelShift | pen);
        }
        if (reg != control_) return stored;
        return ConversionBusy(nowNs) ? uint16_t(stored | poll_) : uint16_t(stored & ~poll_);
    }

    void OnWrite(Codec&, unsigned reg, uint16_t value, uint64_t nowNs) override {
        if (reg == wm::kGpioStatus) status_ &= uint16_t(value | ~codec_.Writable(wm::kGpioStatus));
        const uint16_t command = codec_.RegisterHeld(reg);
        PanelChannel channel;
        if (reg == control_ && (command & poll_) != 0 && ChannelOf(command, &channel)) Start(channel, nowNs);
        Update();
    }

    void LatchInterruptStatus(uint16_t sources) override {
        status_ |= uint16_t(sources & codec_.Writable(wm::kGpioStatus));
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
    // Its digitiser sections have power (each class has its own bits).
    virtual bool SectionsPowered() const { return true; }
    uint16_t Mode() const { return codec_.RegisterHeld(kDig3) & kDig3ModeMask; }
    // The digitiser converts, and its pen-down bit follows the stylus, only
    // while powered and in a converting mode.
    bool Powered() const { return SectionsPowered() && (Mode() & kDig3Converting) != 0; }
    bool Bits(unsigned reg, uint16_t bits) const { return (codec_.RegisterHeld(reg) & bits) == bits; }
    bool NoBits(unsigned reg, uint16_t bits) const { return (codec_.RegisterHeld(reg) & bits) == 0; }
    // A conversion samples after the settle delay its code asks for, then
    // converts.
    uint64_t ConversionTimeNs() const {
        static constexpr uint16_t kDelayFrames[] = {1,   2,   4,   8,   16,  32,  48,  64,
                                                    96, 128, 160, 192, 224, 256, 288, 0};
        const unsigned code = (codec_.RegisterHeld(kDig2) >> kDelayShift) & kDelayMask;
        return kDelayFrames[code] * kFrameNs + kConversionNs;
    }
    void Start(PanelChannel channel, uint64_t nowNs) {
        if (Powered()) StartConversion(channel, kFullScale, nowNs, ConversionTimeNs());
        else StartDeadConversion();
    }

private:
    // The readback's channel field: 1 X, 2 Y, 3 pressure (0 before any).
    static uint16_t ChannelCode(int channel) {
        if (channel < 0) return 0;
        switch (static_cast<PanelChannel>(channel)) {
        case PanelChannel::X: return 1;
        case PanelChannel::Y: return 2;
        default: return 3;
        }
    }
    // The plates' resistance falls as the force grows: so does the reading.
    bool PressureAsResistance() const override { return true; }
    // Pen detection with wake-up: powered, mode 01.
    bool Armed() const override { return SectionsPowered() && Mode() == kDig3PenDetect; }
    // The pen-down signal (a touch while detection is armed) as a GPIO
    // source: active at the level its polarity selects; latched when sticky,
    // otherwise following the signal.
    void SensePen() override {
        const bool signal = panel_.Touched() && Armed();
        const bool active = Bits(wm::kGpioPolarity, wm::kPenDownSource) ? signal : !signal;
        if (active) status_ |= wm::kPenDownSource;
        else if (NoBits(wm::kGpioSticky, wm::kPenDownSource)) status_ &= uint16_t(~wm::kPenDownSource);
    }
    // The line: any latched source enabled for wake-up; it reaches the pin
    // only as an output in GPIO use, routed out.
    bool LineAsserted() const override {
        return (status_ & codec_.RegisterHeld(wm::kGpioWakeup)) != 0 &&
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
    bool SectionsPowered() const override {
        return NoBits(Codec::kPowerDown, wm::kPowerDownDigitiser) &&
               NoBits(wm::kPowerDown2, wm::kPowerDown2Digitiser);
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
    bool SectionsPowered() const override { return NoBits(wm::kAdditional12, wm::kAdditionalDigitiserOff); }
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

void TouchDigitiser::LatchInterrupts(uint16_t sources) {
    auto hold = Hold();
    LatchInterruptStatus(sources);
}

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
    uint32_t reading = panel_.DriveAndConvert(channel, fullScale);
    if (channel == PanelChannel::Pressure && PressureAsResistance()) reading = fullScale - reading;
    pending_ = uint16_t(reading);
    pendingChannel_ = static_cast<int>(channel);
    converting_ = true;
    readyAtNs_ = nowNs + durationNs;
}

void TouchDigitiser::StartFixedConversion(PanelChannel channel, uint32_t reading, uint64_t nowNs,
                                          uint64_t durationNs) {
    ++conversions_;
    panel_.Drive(channel);
    pending_ = uint16_t(reading);
    pendingChannel_ = static_cast<int>(channel);
    converting_ = true;
    readyAtNs_ = nowNs + durationNs;
}

void TouchDigitiser::StartDeadConversion() {
    ++conversions_;
    converting_ = true;
    readyAtNs_ = UINT64_MAX;
    pending_ = 0;
    reading_ = 0;
    readingChannel_ = -1;
}

void TouchDigitiser::ResetConversion() {
    converting_ = false;
    pending_ = 0;
    reading_ = 0;
    readingChannel_ = -1;
}

bool TouchDigitiser::ConversionBusy(uint64_t nowNs) {
    if (!converting_) return false;
    if (stall_ || nowNs < readyAtNs_) return true;
    converting_ = false;
    reading_ = pending_;
    readingChannel_ = pendingChannel_;
    return false;
}

}  // namespace sim
