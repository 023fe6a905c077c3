// touch_rig.cpp - panel, digitiser and pen line on a module.
#include "sim/touch_rig.h"

namespace sim {

// Connects a stylus panel to a module's codec so that stylus actions reach the driver as a GPIO
// level and an IRQ. Stylus calls go to the digitiser, which reports pen line changes back through
// DriveLine. Without a digitiser they go straight to the panel and raise no interrupt.
TouchRig::TouchRig(Module& module, const PanelConfig& panel, int penGpio)
    : module_(module),
      panel_(panel),
      penGpio_(penGpio >= 0 ? unsigned(penGpio)
                            : DefaultPenGpio(module.Traits().processor, module.GetCodec().Class())) {
    digitiser_ = TouchDigitiser::Create(module_.GetCodec(), panel_,
                                        [this](bool asserted) { DriveLine(asserted); },
                                        &module_.GetBus().Mutex());
}

TouchRig::~TouchRig() {
    // The digitiser goes first because its callback uses penInterrupts_, which is declared later
    // and so would be destroyed before it. Lowering the IRQ afterwards means no callback can raise
    // it again.
    digitiser_.reset();
    host::LowerIrq(PenIrq());
}

unsigned TouchRig::DefaultPenGpio(Processor processor, CodecClass codec) {
    switch (processor) {
    case Processor::Pxa27x: return 113;
    case Processor::Pxa320: return codec == CodecClass::Wm9713 ? 36 : 132;
    case Processor::Pxa300:
    case Processor::Pxa310: return 107;
    }
    return 113;
}

void TouchRig::Touch(double x, double y, double pressure) {
    if (digitiser_) digitiser_->Touch(x, y, pressure);
    else panel_.Touch(x, y, pressure);
}

void TouchRig::Follow(std::vector<PathPoint> path) {
    if (digitiser_) digitiser_->Follow(std::move(path));
    else panel_.Follow(std::move(path));
}

void TouchRig::Move(double x0, double y0, double x1, double y1, uint64_t t0Us, uint64_t t1Us,
                    double pressure) {
    Follow({{t0Us, x0, y0, pressure}, {t1Us, x1, y1, pressure}});
}

void TouchRig::Lift() {
    if (digitiser_) digitiser_->Lift();
    else panel_.Lift();
}

bool TouchRig::PenLineAsserted() const { return digitiser_ && digitiser_->PenLineAsserted(); }

// Called under the bus lock whenever the codec's pen line changes.
void TouchRig::DriveLine(bool asserted) {
    // Only assertions count, so a touch and lift that toggle the line once add one.
    if (asserted) ++penInterrupts_;
    // The pin level changes before the IRQ, so a handler woken by it reads the new level.
    module_.GetGpio().SetInputLevel(penGpio_ % Gpio::kBits, asserted);
    if (asserted) host::RaiseIrq(PenIrq());
    else host::LowerIrq(PenIrq());
}

}  // namespace sim
