// stroke_builder.cpp - a stroke's outcome, figures and delivery.
#include "record/stroke_builder.h"

#include "touch_shared.h"

namespace touchsim {

// Collects one stroke while it is open and turns it into a Stroke record at its end. Move and Lift
// follow the stylus, and Add files each key or sample into counters, error vectors and delivery_.
// End then completes delivery_, has JudgeDelivery compare it with the driver's rules, picks the
// outcome and works out the figures. The outcome has to come before the figures, because latency
// and rate depend on it. The path starts with the touch point, so path_.back() is valid from the
// first call.
StrokeBuilder::StrokeBuilder(const StrokeStart& start, bool displayOff, DriverView view,
                             uint64_t upBeforeUs)
    : start_(start),
      displayOff_(displayOff),
      view_(std::move(view)),
      upBeforeUs_(upBeforeUs),
      path_{start.at} {}

void StrokeBuilder::Move(const PixelPoint& to) {
    // Dropping repeats of the last point keeps path_ at one entry for a stylus that never moved,
    // which AddFigures reads as a still stroke.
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
        if (e.key.up) ++keysUp_;
        else keys_.push_back(e.key.virtualKey);
        return;
    }
    if (e.kind != EventKind::Sample) return;
    const Sample& s = e.sample;
    // The delivery judgement gets pen-up samples too, so this comes before they are split off
    // below.
    delivery_.samples.push_back(DeliveredSample{s.flags, s.x, s.y, s.measurement});
    if (!(s.flags & SampleDown)) {
        ++deliveredUp_;
        return;
    }
    // Pen-up samples have already returned, so the first and last times span pen-down samples
    // alone.
    if (delivered_++ == 0) firstUs_ = e.stamp.timeUs;
    lastUs_ = e.stamp.timeUs;
    lastMeasurement_ = s.measurement;
    raw_ += s.raw;
    held_ += s.held;
    if (!s.error) return;
    errors_.push_back(*s.error);
    // Delivered positions are in quarter pixels: x = 402 is 100.5 px.
    positions_.emplace_back(s.x / 4.0, s.y / 4.0);
}

// What the driver did with the stroke: its samples delivered, a key sent,
// or nothing, and why.
Outcome StrokeBuilder::OutcomeOf(const Measurements& m, int captured,
                                 const DeliveryJudgement& judged) const {
    if (captured >= 0) return captured ? Outcome::Captured : Outcome::NotCaptured;
    // Tested before the rejections: with nothing measured, 0 rejected == 0 measured would
    // otherwise read as Rejected.
    if (m.measured == 0) return Outcome::NoSamples;
    if (delivered_ > 0) return Outcome::Delivered;
    if (!keys_.empty()) return Outcome::TouchButton;
    if (m.rejected.Total() == m.measured) return Outcome::Rejected;
    if (m.touchDisabled) return Outcome::Disabled;
    if (displayOff_ || delivery_.darkened) return Outcome::DisplayOff;
    // Its first accepted sample lies inside the display: the driver dropped
    // every one it should have delivered (disagreements with its rule).
    if (judged.route && judged.route->route == Route::Delivered) return Outcome::Rejected;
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

// Error, jitter, latency and rate. Latency and rate are those of strokes
// whose samples went to the window manager as they came (a calibration
// point's go there only once captured).
void StrokeBuilder::AddFigures(Stroke& s) {
    s.still = path_.size() == 1;
    if (s.still) s.jitter.Add(positions_);
    s.downSeconds = (s.upUs - s.downUs) / 1e6;
    ErrorSet errors;
    for (const ErrorVector& e : errors_) errors.Add(e);
    const ErrorStats stats = errors.Stats();
    s.errors.count = stats.count;
    s.errors.mean = Fixed(stats.mean), s.errors.max = Fixed(stats.max);
    s.errors.p50 = Fixed(stats.p50), s.errors.p95 = Fixed(stats.p95);
    s.errors.biasX = Fixed(stats.biasX), s.errors.biasY = Fixed(stats.biasY);
    if (s.jitter.Known()) s.jitterPx = Fixed(s.jitter.Value());
    latencyMs_ = 0;
    if (s.outcome != Outcome::Delivered) return;
    latencyMs_ = (firstUs_ - s.downUs) / 1000.0;
    s.latencyMs = Fixed(latencyMs_);
    // Outcome::Delivered implies delivered_ > 0, so this cannot wrap. Eleven samples over 0.1 s
    // are ten intervals, 100 samples/s.
    s.intervals = delivered_ - 1;
    s.spanSeconds = (lastUs_ - firstUs_) / 1e6;
    if (s.intervals > 0 && s.spanSeconds > 0) s.samplesPerSecond = Fixed(s.intervals / s.spanSeconds);
}

Stroke StrokeBuilder::End(const StrokeEnding& ending, const Stamp& stamp) {
    Stroke s = Cut();
    s.stamp = stamp;
    s.ended = true;
    // Cut leaves upUs at 0 for a stylus still down; such a stroke is taken to last until its end
    // stamp.
    if (!lifted_) s.upUs = stamp.timeUs;
    s.measured = ending.measured;
    s.delivered = delivered_, s.deliveredUp = deliveredUp_, s.raw = raw_, s.held = held_;
    s.keys = keys_;
    s.keysUp = keysUp_;
    // Two sampling intervals: with 10000 us, a stylus lifted at 500000 has its pen-up due in a
    // stroke ending at 520000 or later.
    const uint64_t due = 2 * ending.samplingIntervalUs;
    delivery_.keysDown = static_cast<unsigned>(keys_.size());
    delivery_.keysUp = keysUp_;
    delivery_.firstKey = keys_.empty() ? 0 : keys_.front();
    delivery_.withheld = !start_.role.empty() || displayOff_ || ending.measured.touchDisabled;
    delivery_.penUpDue = lifted_ && stamp.timeUs >= upUs_ + due;
    delivery_.upBefore = upBeforeUs_ >= due;
    const DeliveryJudgement judged = JudgeDelivery(delivery_, ending.verdicts, view_);
    s.outcome = OutcomeOf(ending.measured, ending.captured, judged);
    s.agreement = judged.agreement;
    s.integrity = judged.integrity;
    AddFigures(s);
    return s;
}

}  // namespace touchsim
