// summary.cpp - the run's figures from its strokes and calibration.
#include "record/summary.h"

#include <algorithm>

namespace touchsim {

// Adds up a run's figures stroke by stroke and rounds them when the summary is made. Add takes the
// unrounded errors and latency, so rounding does not build up in the totals; SetCalibration keeps
// the latest calibration, and both report faults through Saw. Build is const and changes no
// totals, so it can be called while strokes are still being added.
void SummaryBuilder::Saw(Fault fault, unsigned count, int line, const std::string& command) {
    if (count == 0) return;
    FaultSeen& seen = faults_[static_cast<size_t>(fault)];
    // Line and command are those of the first sighting; later ones raise just the count.
    if (seen.count == 0) seen.line = line, seen.command = command;
    seen.count += count;
}

void SummaryBuilder::Add(const Stroke& s, const std::vector<ErrorVector>& errors,
                         double latencyMs) {
    ++strokes_;
    samples_ += s.delivered;
    measured_ += s.measured.measured;
    rejected_.Add(s.measured.rejected);
    // An empty role marks a stroke that is no calibration point; these also get totals of their
    // own.
    if (s.role.empty()) {
        userMeasured_ += s.measured.measured;
        userRejected_.Add(s.measured.rejected);
    }
    agreement_.Add(s.agreement);
    for (size_t f = 0; f < kFaults; ++f)
        Saw(static_cast<Fault>(f), s.FaultCount(static_cast<Fault>(f)), s.line, s.command);
    for (const ErrorVector& e : errors) errors_.Add(e);
    jitter_.Add(s.jitter);
    ++outcomes_[static_cast<size_t>(s.outcome)];
    // Other outcomes carry no latency or intervals, and counting them would pull the mean latency
    // down.
    if (s.outcome != Outcome::Delivered) return;
    ++latencies_;
    latencySum_ += latencyMs;
    latencyMax_ = std::max(latencyMax_, latencyMs);
    intervals_ += s.intervals;
    intervalSeconds_ += s.spanSeconds;
}

CalibrationSummary SummaryOf(const Calibration& c) {
    CalibrationSummary s;
    s.points = c.Captured();
    s.fitted = c.fitted;
    s.maxCalError = c.maxCalError;
    s.worstResidualPx = c.worstResidualPx;
    // Without a fit call the squared error and coefficients stay unset.
    if (c.fitCalled) {
        s.worstSquared = c.worstSquared;
        s.coefficients = c.coefficients;
    }
    s.inForce = c.fitCalled && c.coefficients.inForce;
    s.line = c.line;
    s.matchesDriver = c.matchesDriver;
    return s;
}

void SummaryBuilder::SetCalibration(const Calibration& calibration) {
    hasCalibration_ = true;
    calibration_ = SummaryOf(calibration);
    // Stays false after one mismatch, even if a later calibration matches; Build puts it in place
    // of the last calibration's own answer.
    fitsMatch_ = fitsMatch_ && calibration.matchesDriver;
    Saw(Fault::FitMismatch, calibration.matchesDriver ? 0 : 1, calibration.line, "calibrate");
}

void SummaryBuilder::AddErrors(Summary& s) const {
    const ErrorStats stats = errors_.Stats();
    if (!stats.count) return;
    ErrorSummary e;
    e.mean = Fixed(stats.mean);
    e.p50 = Fixed(stats.p50);
    e.p95 = Fixed(stats.p95);
    e.max = Fixed(stats.max);
    e.biasX = Fixed(stats.biasX);
    e.biasY = Fixed(stats.biasY);
    e.samples = stats.count;
    s.error = e;
}

void SummaryBuilder::AddSpeed(Summary& s) const {
    if (jitter_.Known()) s.jitterPx = Fixed(jitter_.Value());
    // The mean is over delivered strokes, not over samples.
    if (latencies_ > 0) s.latencyMs = LatencySummary{Fixed(latencySum_ / latencies_), Fixed(latencyMax_)};
    // Pooled, so long strokes weigh more: 10 intervals in 0.1 s and 10 in 0.4 s give 20 / 0.5 = 40
    // per second, not the mean of 100 and 25.
    if (intervals_ > 0 && intervalSeconds_ > 0)
        s.samplesPerSecond = Fixed(intervals_ / intervalSeconds_);
}

Summary SummaryBuilder::Build(Provenance provenance) const {
    Summary s;
    s.strokes = strokes_;
    s.samples = samples_;
    s.measured = measured_;
    s.rejected = rejected_;
    // 5 rejected of 200 measured give 0.025; with nothing measured the rate is 0.
    s.rejectionRate = measured_ ? Fixed(double(rejected_.Total()) / measured_) : 0.0;
    s.outcomes = outcomes_;
    s.userMeasured = userMeasured_;
    s.userRejected = userRejected_;
    s.userRejectionRate = userMeasured_ ? Fixed(double(userRejected_.Total()) / userMeasured_) : 0.0;
    s.agreement = agreement_;
    s.faults = faults_;
    AddErrors(s);
    AddSpeed(s);
    if (hasCalibration_) {
        s.calibration = calibration_;
        s.calibration->matchesDriver = fitsMatch_;
    }
    s.provenance = std::move(provenance);
    return s;
}

}  // namespace touchsim
