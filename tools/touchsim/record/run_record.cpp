// run_record.cpp - the small sums of the record's parts.
#include "record/run_record.h"

namespace touchsim {

void RuleAgreement::Add(const RuleAgreement& other) {
    deliveredAccepted += other.deliveredAccepted;
    droppedRejected += other.droppedRejected;
    deliveredRejected += other.deliveredRejected;
    droppedAccepted += other.droppedAccepted;
}

ErrorVector Calibration::Point::Residual() const {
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
