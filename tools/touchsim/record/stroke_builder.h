// stroke_builder.h - one pen stroke's record made from what came while it
// was open: the stylus path, the samples and keys the window manager got,
// and at its end the driver's measurements judged by its rule, and its
// delivery judged against where the driver's own rules send it
// (record/delivery.h). Pure: the times come with the calls, so a test can
// build a stroke by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "record/delivery.h"
#include "record/run_record.h"

namespace touchsim {

// What the window manager knows at a stroke's end.
struct StrokeEnding {
    Measurements measured;
    std::vector<MeasurementVerdict> verdicts;  // each measurement's, in order
    int captured = -1;  // -1: no calibration point; else whether it was captured
    uint64_t samplingIntervalUs = 0;  // "SamplingInterval" in force
};

class StrokeBuilder {
public:
    // The stylus touches at `start.at`; `displayOff`: the display was dark;
    // `view`: what decides the driver's routing now; `upBeforeUs`: how long
    // the stylus had been up (UINT64_MAX: never down before).
    StrokeBuilder(const StrokeStart& start, bool displayOff, DriverView view, uint64_t upBeforeUs);

    int Index() const { return start_.index; }
    bool Lifted() const { return lifted_; }
    void Move(const PixelPoint& to);
    void Lift(uint64_t atUs);
    // The display went dark while the stroke was open.
    void DisplayWentDark() { delivery_.darkened = true; }
    // A sample or key event that came while the stroke was open.
    void Add(const Event& event);
    // The measurement of its last delivered pen-down sample (-1: none).
    int LastDeliveredMeasurement() const { return lastMeasurement_; }

    // The stroke ends at `stamp`.
    Stroke End(const StrokeEnding& ending, const Stamp& stamp);
    // What a summary takes of it beyond its record: its errors in order and
    // its latency unrounded (valid after End).
    const std::vector<ErrorVector>& Errors() const { return errors_; }
    double LatencyMs() const { return latencyMs_; }
    // The stroke as far as it got, for a run abandoned while it was open.
    Stroke Cut() const;

private:
    Outcome OutcomeOf(const Measurements& measured, int captured,
                      const DeliveryJudgement& judged) const;
    void AddFigures(Stroke& s);

    StrokeStart start_;
    bool displayOff_;
    DriverView view_;
    uint64_t upBeforeUs_;
    std::vector<PixelPoint> path_;
    bool lifted_ = false;
    uint64_t upUs_ = 0;
    unsigned delivered_ = 0, deliveredUp_ = 0, raw_ = 0, held_ = 0;
    uint64_t firstUs_ = 0, lastUs_ = 0;  // the first and last pen-down samples' times
    int lastMeasurement_ = -1;
    std::vector<int> keys_;
    unsigned keysUp_ = 0;
    StrokeDelivery delivery_;
    std::vector<ErrorVector> errors_;
    std::vector<PixelPoint> positions_;  // calibrated samples with an error, pixels
    double latencyMs_ = 0;
};

}  // namespace touchsim
