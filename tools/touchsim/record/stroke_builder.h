// stroke_builder.h - one pen stroke's record made from what came while it
// was open: the stylus path, the samples and keys the window manager got,
// and at its end the driver's measurements judged by its rule. Pure: the
// times come with the calls, so a test can build a stroke by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "record/run_record.h"

namespace touchsim {

class StrokeBuilder {
public:
    // The stylus touches at `start.at`; `displayOff`: the display was dark.
    StrokeBuilder(const StrokeStart& start, bool displayOff);

    int Index() const { return start_.index; }
    bool Lifted() const { return lifted_; }
    void Move(const PixelPoint& to);
    void Lift(uint64_t atUs);
    // A sample or key event that came while the stroke was open.
    void Add(const Event& event);

    // The stroke ends at `stamp`: `captured` -1 for a stroke that is no
    // calibration point, else whether its point was captured.
    Stroke End(const Measurements& measured, int captured, const Stamp& stamp);
    // What a summary takes of it beyond its record: its errors in order and
    // its latency unrounded (valid after End).
    const std::vector<ErrorVector>& Errors() const { return errors_; }
    double LatencyMs() const { return latencyMs_; }
    // The stroke as far as it got, for a run abandoned while it was open.
    Stroke Cut() const;

private:
    Outcome OutcomeOf(const Measurements& measured, int captured) const;

    StrokeStart start_;
    bool displayOff_;
    std::vector<PixelPoint> path_;
    bool lifted_ = false;
    uint64_t upUs_ = 0;
    unsigned delivered_ = 0, deliveredUp_ = 0, raw_ = 0, held_ = 0;
    uint64_t firstUs_ = 0;  // the first pen-down sample's time
    std::vector<int> keys_;
    std::vector<ErrorVector> errors_;
    std::vector<PixelPoint> positions_;  // calibrated samples with an error, pixels
    double latencyMs_ = 0;
};

}  // namespace touchsim
