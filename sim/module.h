// module.h - a simulated module: processor, bus, register blocks and board,
// installed into the host layer for its lifetime.
//
//   sim::Module module({sim::Processor::Pxa310});
//   module.GetBus().StartTrace();
//   ... driver calls ...
//   EXPECT_TRUE(module.GetBus().Errors().empty());
//
// One module at a time per process (the host layer has one bus and one
// board); the destructor gives the host layer back its defaults.
#pragma once

#include <memory>

#include "sim/ac97_controller.h"
#include "sim/board.h"
#include "sim/bus.h"
#include "sim/clock_enable.h"
#include "sim/codec.h"
#include "sim/gpio.h"
#include "sim/interrupt_controller.h"
#include "sim/mfpr.h"
#include "sim/os_timer.h"
#include "sim/processor.h"

namespace sim {

struct ModuleConfig {
    Processor processor = Processor::Pxa27x;
    BoardConfig board;
    CodecClass codec = CodecClass::Wm9712;  // the primary codec on the AC97 link
};

// What a pin shows: its GPIO bit's direction and level, and the alternate
// function selected for the pin itself (GAFR or its MFPR).
struct PinState {
    bool exists = false;   // pin below the processor's pin count
    bool output = false;
    bool high = false;
    unsigned function = 0;
};

class Module {
public:
    explicit Module(const ModuleConfig& config = ModuleConfig());
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const ProcessorTraits& Traits() const { return traits_; }
    Bus& GetBus() { return bus_; }
    OsTimer& Timer() { return timer_; }
    InterruptController& Intc() { return intc_; }
    Gpio& GetGpio() { return gpio_; }
    Mfpr* GetMfpr() { return mfpr_.get(); }  // null on the alternate-function layout
    ClockEnable& Clocks() { return clocks_; }
    Board& GetBoard() { return board_; }
    Ac97Controller& Ac97() { return ac97_; }
    Codec& GetCodec() { return codec_; }  // the primary codec

    // Pin p >= 128 (multi-function layout) shares the GPIO bit of p - 128
    // but has its own MFPR.
    PinState Pin(unsigned pin) const;
    bool Ac97ClockOn() const;
    // The six AC97 link pins in their AC97 functions (on the PXA27x with
    // their directions) and the unit clock on.
    bool Ac97LinkWired() const;
    // Every block back to its power-on state; trace and errors kept.
    void Reset();

private:
    unsigned PinFunction(unsigned pin) const;  // a pin below the pin count; bus lock held
    bool Ac97LinkWiredHeld() const;             // bus lock held (the AC97 controller's accesses)
    bool WorkOutAc97LinkWired() const;          // bus lock held

    const ProcessorTraits& traits_;
    Bus bus_;
    OsTimer timer_;
    InterruptController intc_;
    Gpio gpio_;
    std::unique_ptr<Mfpr> mfpr_;
    ClockEnable clocks_;
    Board board_;
    Codec codec_;
    Ac97Controller ac97_;
    // Ac97LinkWired's last answer and the blocks' change counts it was taken at.
    mutable uint64_t wiringChanges_ = ~uint64_t{0};
    mutable bool linkWired_ = false;
};

}  // namespace sim
