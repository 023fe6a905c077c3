// figure_table.h - every figure of a run's summary in one table: its place
// in the summary record, how the text names it, its unit and decimals,
// whether lower or higher is better, how to get it from the typed summary,
// and how a sweep shows it (column, CSV name) and picks by it (--best,
// --require). The JSON sink writes the summary's figures from this table,
// a sweep reads them back by it, and the text report and picture take their
// decimals and names from it.
//
// A value is a double or absent (a figure that does not exist in this run:
// the error of a run with no calibrated sample). Counts, integers and flags
// are doubles too; their kind says how they are written.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "record/run_record.h"
#include "text/json_writer.h"

namespace touchsim {

// The figures, in the order of the summary record.
enum class FigureId {
    Strokes,
    Samples,
    Rejected,
    RejectedByFirst,  // one per reason (kinds.h), in its order
    RejectionRate = RejectedByFirst + kReasons,
    Measured,
    UserMeasured,
    UserRejected,
    UserRejectionRate,
    OutcomeFirst,  // one per outcome (kinds.h), in its order
    DeliveredAccepted = OutcomeFirst + kOutcomes,
    DeliveredRejected,
    DroppedRejected,
    DroppedAccepted,
    Withheld,
    IntegrityFirst,  // one per integrity fault (kinds.h: NoPenUp ... Misrouted)
    ErrorMean = IntegrityFirst + kIntegrityFaults,
    ErrorP50,
    ErrorP95,
    ErrorMax,
    ErrorBiasX,
    ErrorBiasY,
    ErrorSamples,
    Jitter,
    LatencyMean,
    LatencyMax,
    Rate,
    CalibrationPoints,
    CalibrationFitted,
    CalibrationMaxCalError,
    CalibrationWorstResidual,
    CalibrationWorstSquared,
    CalibrationInForce,
    CoefficientA1,
    CoefficientB1,
    CoefficientC1,
    CoefficientA2,
    CoefficientB2,
    CoefficientC2,
    CoefficientDelta,
    CalibrationLine,
    CalibrationMatchesDriver,
    PenUpsOutsideStrokes,
    Count
};
constexpr size_t kFigures = static_cast<size_t>(FigureId::Count);
FigureId RejectedBy(size_t reason);
FigureId OutcomeCount(Outcome outcome);
// The figure that counts a fault (or, for a fit, says it matches).
FigureId FaultFigure(Fault fault);

enum class FigureKind { Count, Integer, Number, Flag };
enum class Better { Neither, Lower, Higher };

struct Figure {
    FigureId id;
    std::string json;  // its path in the summary record: "error_px.p95"
    std::string label;  // how the text names it: "p95", "X spread", "delivered"
    const char* unit;   // "px", "ms", "/s" or ""
    FigureKind kind;
    int decimals;  // Number: as the summary rounds and prints it
    Better better;
    std::function<std::optional<double>(const Summary&)> of;
    // How a sweep uses it; null or 0 where it does not.
    const char* metric = nullptr;       // --best / --require: "error"
    int metricPlace = 0;                // where it comes in the list of metrics offered
    const char* description = nullptr;  // in sentences: "error (p95)"
    const char* column = nullptr;       // the text table's header: "p95"
    int columnDecimals = 0;
    double columnScale = 1;             // 100: a fraction shown in %
    const char* csv = nullptr;          // the CSV's column: "error_p95_px"
    bool percent = false;               // a bound may be given in %
    // A fault of the driver's delivery: a count above 0 (a flag: false)
    // fails the run unless the scenario expects it.
    std::optional<Fault> fault;
    // How a list of figures shows it (the live bench's): under the title of
    // its group ("error against the stylus"; "" for none); not at all
    // where the calibration's own account shows it (the coefficients); a
    // count of things that seldom happen (an outcome) only when not 0.
    const char* group = "";
    bool listed = true;
    bool quietAtZero = false;
};

const std::array<Figure, kFigures>& FigureTable();
const Figure& FigureOf(FigureId id);

using FigureValues = std::array<std::optional<double>, kFigures>;
inline const std::optional<double>& Of(const FigureValues& values, FigureId id) {
    return values[static_cast<size_t>(id)];
}
// The figures a sweep picks by (those with a metric name), in the order offered.
std::vector<FigureId> Metrics();
FigureValues ValuesOf(const Summary& summary);
// The figures of a summary record as the JSON sink wrote it (absent where
// it has null, or no number).
FigureValues ValuesFromJson(const JsonRecord& summary);
// The figures as members of the summary record, by their paths: a group
// whose figures are all absent is null ("error_px":null).
void WriteFigures(JsonWriter& json, const FigureValues& values);

// The figures of one stroke, made as a run's summary of that stroke alone
// makes them (the figures a stroke has no part in are absent: the strokes'
// count, the calibration's).
FigureValues StrokeValues(const Stroke& stroke);

// A value as the text shows it: counts and integers in decimal, numbers
// with the figure's decimals, flags true or false; "none" when absent.
std::string FigureText(FigureId id, const FigureValues& values);

}  // namespace touchsim
