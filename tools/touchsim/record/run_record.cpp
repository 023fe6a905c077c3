// run_record.cpp - the small sums of the record's parts.
#include "record/run_record.h"

namespace touchsim {

// Each counter is added by hand, so a counter new to the struct must be added here too, or summed
// totals will silently leave it out.
void RuleAgreement::Add(const RuleAgreement& other) {
    deliveredAccepted += other.deliveredAccepted;
    droppedRejected += other.droppedRejected;
    deliveredRejected += other.deliveredRejected;
    droppedAccepted += other.droppedAccepted;
    withheld += other.withheld;
}

const std::array<AgreementField, kAgreementFields>& AgreementFields() {
    using A = RuleAgreement;
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. A row missing here would still compile and leave a null key at the end.
    static const std::array<AgreementField, kAgreementFields> kFields = {{
        {"delivered_accepted", "delivered", &A::deliveredAccepted, false},
        {"delivered_rejected", "delivered against the rule", &A::deliveredRejected, true},
        {"dropped_rejected", "dropped", &A::droppedRejected, false},
        {"dropped_accepted", "dropped against the rule", &A::droppedAccepted, true},
        {"withheld", "withheld", &A::withheld, false},
    }};
    return kFields;
}

// A flag counts as 0 or 1, while unheldOffDisplay gives its number of samples.
unsigned IntegrityFaults::Count(Fault fault) const {
    switch (fault) {
        case Fault::NoPenUp: return noPenUp;
        case Fault::Continuation: return continuation;
        case Fault::KeyStillDown: return keyStillDown;
        case Fault::UnheldOffDisplay: return unheldOffDisplay;
        case Fault::Misrouted: return misrouted;
        default: return 0;
    }
}

bool IntegrityFaults::Any() const {
    return noPenUp || continuation || keyStillDown || unheldOffDisplay > 0 || misrouted;
}

// A fit belongs to a calibration, not to a stroke, hence the 0 for FitMismatch.
unsigned Stroke::FaultCount(Fault fault) const {
    switch (fault) {
        case Fault::DeliveredRejected: return agreement.deliveredRejected;
        case Fault::DroppedAccepted: return agreement.droppedAccepted;
        case Fault::FitMismatch: return 0;
        default: return integrity.Count(fault);
    }
}

bool FaultCheck::Met() const {
    if (!expected) return count == 0;
    // Tests whether N was given, not its value: with N = 2 a count of 3 fails, and N = 0 is met by
    // a count of 0.
    return expectedCount ? count == *expectedCount : count > 0;
}

ErrorVector Calibration::Point::Residual() const {
    // Dividing by 4.0 keeps the quarter pixels: 513 gives 128.25, where integer division would
    // give 128. hasResidual is not consulted here.
    return ErrorVector{calX / 4.0 - Centre(targetX), calY / 4.0 - Centre(targetY)};
}

unsigned Calibration::Captured() const {
    unsigned captured = 0;
    for (const Point& p : points) captured += p.captured;
    return captured;
}

std::vector<PanelField> PanelFields(const ModuleDescription& m) {
    using F = PanelField;
    const sim::PanelConfig& p = m.panel;
    // The casts are needed because braces reject narrowing an integer or bool variable to double.
    // Single values leave b at 0.
    return {F{"swap", F::Flag, double(p.swapAxes)},
            F{"mirror_x", F::Flag, double(p.mirrorX)},
            F{"mirror_y", F::Flag, double(p.mirrorY)},
            F{"offset", F::NumberPair, p.offsetX, p.offsetY},
            F{"scale", F::NumberPair, p.scaleX, p.scaleY},
            F{"noise", F::Number, p.noise},
            F{"outliers", F::Number, p.outlierRate},
            F{"outlier_size", F::Number, p.outlierSize},
            F{"settling", F::Count, double(p.settlingConversions)},
            F{"settling_error", F::Number, p.settlingError},
            F{"shift", F::IntegerPair, double(m.shiftX), double(m.shiftY)}};
}

}  // namespace touchsim
