// stroke_builder.cpp - a stroke's outcome and figures.
#include "record/stroke_builder.h"

#include "touch_shared.h"

namespace touchsim {

StrokeBuilder::StrokeBuilder(const StrokeStart& start, bool displayOff)
    : start_(start), displayOff_(displayOff), path_{start.at} {}

void StrokeBuilder::Move(const PixelPoint& to) {
    if (lifted_ || path_.back() == to) return;
    path_.push_back(to);
}

void StrokeBuilder::Lift(uint64_t atUs) {
    if (lifted_) return;
    lifted_ = true;
    upUs_ = atUs;
}

void StrokeBuilder::Add(const Event& e) {
    if (e.kind == EventKind::Key) {
        if (!e.key.up) keys_.push_back(e.key.virtualKey);
        return;
    }
    if (e.kind != EventKind::Sample) return;
    const Sample& s = e.sample;
    if (!(s.flags & SampleDown)) {
        ++deliveredUp_;
        return;
    }
    if (delivered_++ == 0) firstUs_ = e.stamp.timeUs;
    raw_ += s.raw;
    held_ += s.held;
    if (!s.error) return;
    errors_.push_back(*s.error);
    positions_.emplace_back(s.x / 4.0, s.y / 4.0);
}

Outcome StrokeBuilder::OutcomeOf(const Measurements& m, int captured) const {
    if (captured >= 0) return captured ? Outcome::Captured : Outcome::NotCaptured;
    if (m.measured == 0) return Outcome::NoSamples;
    if (m.rejected.Total() == m.measured) return Outcome::Rejected;
    if (delivered_ > 0) return Outcome::Delivered;
    if (!keys_.empty()) return Outcome::TouchButton;
    if (m.touchDisabled) return Outcome::Disabled;
    if (displayOff_) return Outcome::DisplayOff;
    return Outcome::OutsideDisplay;
}

Stroke StrokeBuilder::Cut() const {
    Stroke s;
    s.index = start_.index;
    s.line = start_.line;
    s.command = start_.command;
    s.role = start_.role;
    s.downUs = start_.downUs;
    s.upUs = upUs_;
    s.path = path_;
    return s;
}

Stroke StrokeBuilder::End(const Measurements& measured, int captured, const Stamp& stamp) {
    Stroke s = Cut();
    s.stamp = stamp;
    s.ended = true;
    if (!lifted_) s.upUs = stamp.timeUs;
    s.measured = measured;
    s.delivered = delivered_, s.deliveredUp = deliveredUp_, s.raw = raw_, s.held = held_;
    s.keys = keys_;
    s.still = path_.size() == 1;
    if (s.still) s.jitter.Add(positions_);
    s.outcome = OutcomeOf(measured, captured);
    s.downSeconds = (s.upUs - s.downUs) / 1e6;
    ErrorSet errors;
    for (const ErrorVector& e : errors_) errors.Add(e);
    const ErrorStats stats = errors.Stats();
    s.errors.count = stats.count;
    s.errors.mean = Fixed(stats.mean), s.errors.max = Fixed(stats.max);
    s.errors.biasX = Fixed(stats.biasX), s.errors.biasY = Fixed(stats.biasY);
    if (s.jitter.Known()) s.jitterPx = Fixed(s.jitter.Value());
    // Latency and rate are those of strokes whose samples went to the window
    // manager as they came (a calibration point's go there only once captured).
    latencyMs_ = 0;
    if (s.outcome == Outcome::Delivered) {
        latencyMs_ = (firstUs_ - s.downUs) / 1000.0;
        s.latencyMs = Fixed(latencyMs_);
        if (s.downSeconds > 0) s.samplesPerSecond = Fixed(s.delivered / s.downSeconds);
    }
    return s;
}

}  // namespace touchsim
