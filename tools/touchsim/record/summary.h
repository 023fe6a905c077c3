// summary.h - the run's summary made once from its strokes as they end and
// its last calibration: sums kept as the run goes (and the error distances,
// for the percentiles), the figures rounded when it is made.
#pragma once

#include <vector>

#include "record/run_record.h"

namespace touchsim {

class SummaryBuilder {
public:
    // A stroke that ended, its errors in order and its latency unrounded.
    void Add(const Stroke& stroke, const std::vector<ErrorVector>& errors, double latencyMs);
    void SetCalibration(const Calibration& calibration);

    Summary Build(Provenance provenance) const;

private:
    void AddErrors(Summary& s) const;
    void AddSpeed(Summary& s) const;

    unsigned strokes_ = 0, samples_ = 0, measured_ = 0;
    Rejections rejected_;
    std::array<unsigned, kOutcomes> outcomes_{};
    ErrorSet errors_;
    Jitter jitter_;
    size_t latencies_ = 0;
    double latencySum_ = 0, latencyMax_ = 0;
    double downSamples_ = 0, downSeconds_ = 0;
    bool hasCalibration_ = false;
    CalibrationSummary calibration_;
};

// What the summary says of a calibration.
CalibrationSummary SummaryOf(const Calibration& calibration);

}  // namespace touchsim
