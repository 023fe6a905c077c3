// delivery.h - where the driver sends what it measures, as its own rules
// decide it, and the faults of a stroke's delivery judged against them.
//
// The driver turns a measurement's averaged readings into quarter pixels
// through the calibration in force (or passes them through), and its
// touch-button filter decides each stroke at its first pen-down sample: one
// that begins inside the display is delivered, its later samples held inside
// it (X < 0 to 0, X >= 4 W to 4 W - 4, the same for Y); one that begins on a
// touch button (bounds inclusive, the first in table order) sends that key;
// any other is swallowed. The display is the one the driver learnt from the
// calibration screen's queries (none before: every stroke begins outside).
// The simulator knows all of it (the exact fit, the readings, the table the
// driver loaded), so it can say where each stroke and sample had to go.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "record/calibration_fit.h"
#include "record/run_record.h"

namespace touchsim {

// What decides where the driver sends a measurement.
struct DriverView {
    bool known = true;  // false: the fit in force is not the driver's transform
    std::optional<Coefficients> transform;  // none: raw readings pass through
    int width = 0, height = 0;              // the display as the driver knows it
    std::vector<TouchButtonRect> buttons;   // as the driver loaded them
};

struct QuarterPoint {
    int32_t x = 0, y = 0;
};

QuarterPoint Transform(const DriverView& view, int32_t rawX, int32_t rawY);
bool InsideDisplay(const DriverView& view, const QuarterPoint& p);
// The filter's hold of a position inside the display.
QuarterPoint Held(const DriverView& view, const QuarterPoint& p);

enum class Route { Delivered, Key, Swallowed };
struct RouteOf {
    Route route = Route::Swallowed;
    int virtualKey = 0;  // Key: the key it sends (its low 8 bits)
};
RouteOf RouteAt(const DriverView& view, const QuarterPoint& p);

// A sample the window manager got, as the delivery checks need it.
struct DeliveredSample {
    uint32_t flags = 0;
    int32_t x = 0, y = 0;
    int measurement = -1;
};

// What a stroke's delivery was, besides its measurements' verdicts.
struct StrokeDelivery {
    std::vector<DeliveredSample> samples;  // in order, pen-down and pen-up
    unsigned keysDown = 0, keysUp = 0;
    int firstKey = 0;
    // Its samples never reach the window manager by design: a calibration
    // point's (the capture takes them), on a dark display, "Disabled" set.
    bool withheld = false;
    // The display went dark while it was open: from the first measurement
    // the driver withheld on, it keeps the rest of the stroke by design.
    bool darkened = false;
    bool penUpDue = false;  // the stylus was up two sampling intervals within the stroke
    bool upBefore = false;  // ... and as long before it touched (or never down before);
                            // else it may go on as the one before (no continuation, no misrouting)
};

struct DeliveryJudgement {
    RuleAgreement agreement;
    IntegrityFaults integrity;
    // Where its first measurement the rule accepts had to go (none: no such
    // measurement, or the driver's transform is not known).
    std::optional<RouteOf> route;
};

DeliveryJudgement JudgeDelivery(const StrokeDelivery& delivery,
                                const std::vector<MeasurementVerdict>& verdicts,
                                const DriverView& view);

}  // namespace touchsim
