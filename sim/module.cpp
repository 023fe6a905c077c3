// module.cpp - assembling and installing the simulated module.
#include "sim/module.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

std::atomic<bool> gModuleInstalled{false};

}  // namespace

Module::Module(const ModuleConfig& config)
    : traits_(TraitsOf(config.processor)),
      gpio_(traits_),
      clocks_(traits_),
      board_(traits_, config.board) {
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
    host::SetBus(&bus_);
    host::SetBoard(&board_);
}

Module::~Module() {
    host::SetBoard(nullptr);
    host::SetBus(nullptr);
    gModuleInstalled = false;
}

PinState Module::Pin(unsigned pin) const {
    std::lock_guard<std::recursive_mutex> hold(const_cast<Bus&>(bus_).Mutex());
    PinState state;
    if (pin >= traits_.pinCount) return state;
    const unsigned bit = pin % Gpio::kBits;
    state.exists = true;
    state.output = gpio_.IsOutput(bit);
    state.high = gpio_.Level(bit);
    state.function = mfpr_ ? mfpr_->Function(pin) : gpio_.AltFunction(pin);
    return state;
}

bool Module::Ac97ClockOn() const { return clocks_.IsOn(traits_.ac97ClockBit); }

void Module::Reset() {
    std::lock_guard<std::recursive_mutex> hold(bus_.Mutex());
    timer_.Reset();
    intc_.Reset();
    gpio_.Reset();
    if (mfpr_) mfpr_->Reset();
    clocks_.Reset();
}

}  // namespace sim
