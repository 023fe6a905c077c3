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

    // The faults the run has shown so far, each with where it first showed.
    const std::array<FaultSeen, kFaults>& Faults() const { return faults_; }

private:
    void AddErrors(Summary& s) const;
    void AddSpeed(Summary& s) const;
    void Saw(Fault fault, unsigned count, int line, const std::string& command);

    unsigned strokes_ = 0, samples_ = 0, measured_ = 0;
    Rejections rejected_;
    unsigned userMeasured_ = 0;
    Rejections userRejected_;
    RuleAgreement agreement_;
    std::array<FaultSeen, kFaults> faults_{};
    std::array<unsigned, kOutcomes> outcomes_{};
    ErrorSet errors_;
    Jitter jitter_;
    size_t latencies_ = 0;
    double latencySum_ = 0, latencyMax_ = 0;
    double intervals_ = 0, intervalSeconds_ = 0;
    bool hasCalibration_ = false;
    bool fitsMatch_ = true;
    CalibrationSummary calibration_;
};

// What the summary says of a calibration.
CalibrationSummary SummaryOf(const Calibration& calibration);

}  // namespace touchsim
