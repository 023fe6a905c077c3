// touch_rig.h - the resistive panel and the codec's touch digitiser fitted
// to a simulated module, with the codec's pen line wired to a processor GPIO.
//
//   sim::Module module({sim::Processor::Pxa27x, {}, sim::CodecClass::Wm9712});
//   sim::TouchRig touch(module);        // pen line on the module's usual GPIO
//   touch.Touch(320, 240);              // the driver sees the pen interrupt
//   touch.Move(320, 240, 400, 240, t, t + 500000);  // moves 80 px in 0.5 s
//   touch.Lift();
//
// The pen line drives the GPIO's input level and the board's IRQ of that
// GPIO (sim::Board: IRQ = kFirstGpioIrq + GPIO number), raised while the
// codec asserts it. The unknown codec class has no digitiser: Touch then
// only moves the panel's stylus.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "sim/module.h"
#include "sim/panel.h"
#include "sim/touch_digitiser.h"

namespace sim {

class TouchRig {
public:
    // penGpio < 0: the GPIO the module's codec interrupt is wired to by default.
    explicit TouchRig(Module& module, const PanelConfig& panel = PanelConfig(), int penGpio = -1);
    ~TouchRig();
    TouchRig(const TouchRig&) = delete;
    TouchRig& operator=(const TouchRig&) = delete;

    // The module's usual wiring: 113 on the PXA27x, 107 on the PXA300 and
    // PXA310, on the PXA320 36 for the WM9713 class and 132 for the others.
    static unsigned DefaultPenGpio(Processor processor, CodecClass codec);

    void Touch(double x, double y, double pressure = kDefaultPressure);
    void Lift();
    // The stylus down and moving along a path, or straight from (x0, y0) at
    // t0Us to (x1, y1) at t1Us (host clock): each conversion reads where it
    // is at that instant (sim::Panel::Follow).
    void Follow(std::vector<PathPoint> path);
    void Move(double x0, double y0, double x1, double y1, uint64_t t0Us, uint64_t t1Us,
              double pressure = kDefaultPressure);
    bool Touched() const { return panel_.Touched(); }
    bool PenLineAsserted() const;
    // Times the pen line was asserted (pen interrupts raised) since construction.
    unsigned PenInterrupts() const { return penInterrupts_.load(); }

    unsigned PenGpio() const { return penGpio_; }
    DWORD PenIrq() const { return Board::kFirstGpioIrq + penGpio_; }
    Panel& GetPanel() { return panel_; }
    TouchDigitiser* Digitiser() { return digitiser_.get(); }  // null for the unknown codec

private:
    void DriveLine(bool asserted);

    Module& module_;
    Panel panel_;
    unsigned penGpio_;
    std::unique_ptr<TouchDigitiser> digitiser_;
    std::atomic<unsigned> penInterrupts_{0};
};

}  // namespace sim
