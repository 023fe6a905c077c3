// module.cpp - assembling and installing the simulated module.
#include "sim/module.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

// Builds the processor's blocks, attaches them to one bus, and installs that bus and the board in
// the host layer until the destructor runs. Pin and the AC97 link check combine state from several
// blocks, so each works under a single hold of the bus lock. PinFunction, Ac97LinkWiredHeld and
// WorkOutAc97LinkWired take no lock and rely on their caller's. This flag enforces one module per
// process.
std::atomic<bool> gModuleInstalled{false};

}  // namespace

Module::Module(const ModuleConfig& config)
    : traits_(TraitsOf(config.processor)),
      gpio_(traits_),
      clocks_(traits_),
      board_(traits_, config.board),
      codec_(config.codec),
      ac97_([this] { return Ac97LinkWiredHeld(); }) {
    // exchange tests and sets the flag in one step, so two threads constructing at once cannot
    // both pass.
    if (gModuleInstalled.exchange(true)) {
        std::fprintf(stderr, "sim: a second module while one is installed\n");
        std::abort();
    }
    if (traits_.pinLayout == PinLayout::MultiFunction) mfpr_.reset(new Mfpr(traits_));
    bus_.Attach(timer_);
    bus_.Attach(intc_);
    bus_.Attach(gpio_);
    if (mfpr_) bus_.Attach(*mfpr_);
    bus_.Attach(clocks_);
    bus_.Attach(ac97_);
    codec_.SetLock(&bus_.Mutex());
    ac97_.AttachCodec(0, &codec_);
    // Installed only after the blocks are attached, so the host layer is never handed a half-built
    // bus.
    host::SetBus(&bus_);
    host::SetBoard(&board_);
}

Module::~Module() {
    // Both pointers are withdrawn before the members they refer to are destroyed, and the flag is
    // released last so that a new module cannot install itself in between.
    host::SetBoard(nullptr);
    host::SetBus(nullptr);
    gModuleInstalled = false;
}

PinState Module::Pin(unsigned pin) const {
    std::lock_guard<BusLock> hold(const_cast<Bus&>(bus_).Mutex());
    PinState state;
    if (pin >= traits_.pinCount) return state;
    // Direction and level come from the shared GPIO bit, but the function is asked for the full
    // pin number: pin 130 shows bit 2's level and its own MFPR.
    const unsigned bit = pin % Gpio::kBits;
    state.exists = true;
    state.output = gpio_.IsOutput(bit);
    state.high = gpio_.Level(bit);
    state.function = PinFunction(pin);
    return state;
}

unsigned Module::PinFunction(unsigned pin) const {
    return mfpr_ ? mfpr_->FunctionHeld(pin) : gpio_.AltFunctionHeld(pin);
}

bool Module::Ac97ClockOn() const { return clocks_.IsOn(traits_.ac97ClockBit); }

// Asked by the AC97 controller at every access: worked out again only when
// the GPIO, MFPR or clock block has changed since, under one hold of the bus
// lock.
bool Module::Ac97LinkWired() const {
    std::lock_guard<BusLock> hold(const_cast<Bus&>(bus_).Mutex());
    return Ac97LinkWiredHeld();
}

bool Module::Ac97LinkWiredHeld() const {
    // Each count only grows, so their sum moves whenever one of them does.
    const uint64_t changes =
        gpio_.ChangeCount() + (mfpr_ ? mfpr_->ChangeCount() : 0) + clocks_.ChangeCount();
    // wiringChanges_ starts with all bits set, a sum the counts do not reach in practice, so the
    // first call works the answer out.
    if (changes != wiringChanges_) {
        wiringChanges_ = changes;
        linkWired_ = WorkOutAc97LinkWired();
    }
    return linkWired_;
}

// Each link pin in its AC97 function (on the alternate-function layout its
// direction too: see LinkPin) and the unit clock on.
bool Module::WorkOutAc97LinkWired() const {
    const Ac97Pins& link = traits_.ac97Pins;
    const bool directionCounts = traits_.pinLayout == PinLayout::AlternateFunction;
    for (const LinkPin& linkPin : {link.bitClock, link.dataIn, link.dataOut, link.frameSync,
                                   link.masterClock, link.reset}) {
        if (linkPin.pin >= traits_.pinCount || PinFunction(linkPin.pin) != linkPin.function) return false;
        if (directionCounts && gpio_.IsOutputHeld(linkPin.pin % Gpio::kBits) != linkPin.output) return false;
    }
    return clocks_.IsOnHeld(traits_.ac97ClockBit);
}

void Module::Reset() {
    // One hold spans all the resets, so no access under the bus lock sees some blocks reset and
    // others not. The blocks' own Reset methods call Lock() again inside it.
    std::lock_guard<BusLock> hold(bus_.Mutex());
    timer_.Reset();
    intc_.Reset();
    gpio_.Reset();
    if (mfpr_) mfpr_->Reset();
    clocks_.Reset();
    ac97_.Reset();
    codec_.ColdReset();
}

}  // namespace sim
