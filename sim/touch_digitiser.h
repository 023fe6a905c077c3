// touch_digitiser.h - the touch digitiser inside each codec class, behind
// the codec's registers (sim/codec.h hooks).
//
// What the driver relies on, per class:
//   - conversions take time: a started conversion is ready after the class's
//     conversion time on the host clock (its busy bit clears, or the 10-bit
//     class's data-valid bit sets), two link frames (42 us), after the 12-bit
//     classes' settle-delay code (0x76 bits 4-7: 1 to 288 frames, code 15
//     none); until then the data is the previous conversion's. Its reading
//     comes from the panel model when it starts;
//   - the 10-bit class converts the input its ADC control selects (all of
//     its bits): the plate end that senses the driven plate, else the
//     reference, ground or nothing of the panel; the 12-bit classes' readback
//     carries the converted channel in bits 12-14 (1 X, 2 Y, 3 pressure);
//   - the pen-down test bit follows the stylus (on the 12-bit classes only
//     while the digitiser is powered and converting);
//   - the pen interrupt: a touch latches the pen-down status only while pen
//     detection is armed, and the codec's interrupt output (the pen line) is
//     asserted while that status is latched and enabled. The module carries
//     the line to a processor GPIO and its IRQ (sim::Module);
//   - nothing works from the power-on state (sim/codec.h) without the set-up
//     the real part needs: the 10-bit class senses the pen only with its
//     plates biased for pen detection; the 12-bit classes convert only with
//     their digitiser sections powered and in a converting mode (0x78 bits
//     15-14 01 or 11; a conversion started otherwise never ends and its data
//     reads 0), detect the pen only in mode 01, and their pen line reaches
//     the pin only with the pen-down source active high, latched, enabled
//     for wake-up, and the interrupt pin an output in GPIO use carrying the
//     line.
// Each class keeps its register knowledge in its own class in
// touch_digitiser.cpp. The unknown codec class has no digitiser.
//
// Host side: Touch / Follow / Lift move the stylus and update the pen line at
// once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/bus_lock.h"
#include "sim/codec.h"
#include "sim/panel.h"

namespace sim {

class TouchDigitiser : public CodecHooks {
public:
    // Receives the level of the pen line at every change.
    using PenLine = std::function<void(bool asserted)>;

    // For a codec class with a digitiser; null for CodecClass::Unknown. The
    // codec and panel must outlive it; `lock` is the lock the codec runs
    // under (the bus lock of a module).
    static std::unique_ptr<TouchDigitiser> Create(Codec& codec, Panel& panel, PenLine line,
                                                  BusLock* lock);
    ~TouchDigitiser() override;

    void Touch(double x, double y, double pressure = 0.6);
    // The stylus down and moving along a path (sim::Panel::Follow).
    void Follow(std::vector<PathPoint> path);
    void Lift();
    bool PenLineAsserted() const;
    bool PenDetectArmed() const;
    // Conversions started over the link since construction.
    unsigned Conversions() const;
    // Fault knob: conversions never finish (a codec that has lost its clock).
    void SetConversionsStall(bool stall);
    // Interrupt sources of the codec latched in its status as though their
    // events had come (another user's, say: the 10-bit class's I/O pins, the
    // 12-bit classes' GPIO sources); the line follows as their enables say.
    void LatchInterrupts(uint16_t sources);
    Panel& GetPanel() { return panel_; }

protected:
    TouchDigitiser(Codec& codec, Panel& panel, PenLine line, BusLock* lock);
    std::unique_lock<BusLock> Hold() const;
    // Recomputes the pen status and the line from the stylus and the registers.
    void Update();
    // Class specifics: armed, the pen status from the stylus, whether the line is asserted.
    virtual bool Armed() const = 0;
    virtual void SensePen() = 0;
    virtual bool LineAsserted() const = 0;
    virtual void LatchInterruptStatus(uint16_t sources) = 0;
    // Pressure reads as the plates' resistance (falls with force) rather than the force.
    virtual bool PressureAsResistance() const { return false; }
    // Starts a conversion of `channel` at `nowNs`; finishes after `durationNs`.
    void StartConversion(PanelChannel channel, uint32_t fullScale, uint64_t nowNs,
                         uint64_t durationNs);
    // A conversion of an input that reads `reading` whatever the stylus does
    // (a plate end at the reference or ground, an input off the panel).
    void StartFixedConversion(PanelChannel channel, uint32_t reading, uint64_t nowNs, uint64_t durationNs);
    // A conversion on a powered-down converter: never ends, its data reads 0.
    void StartDeadConversion();
    // Finishes a conversion whose time is up; true while one is still running.
    bool ConversionBusy(uint64_t nowNs);
    // A reset aborts the conversion and clears the data.
    void ResetConversion();
    uint16_t LastReading() const { return reading_; }
    int LastChannel() const { return readingChannel_; }  // a PanelChannel, or -1 before any

    Codec& codec_;
    Panel& panel_;

private:
    PenLine line_;
    BusLock* lock_;
    bool lineLevel_ = false;
    bool stall_ = false;
    bool converting_ = false;
    uint64_t readyAtNs_ = 0;
    uint16_t pending_ = 0;
    uint16_t reading_ = 0;
    int pendingChannel_ = -1;
    int readingChannel_ = -1;
    unsigned conversions_ = 0;
};

}  // namespace sim
