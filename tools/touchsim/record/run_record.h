// run_record.h - the typed record of one run: the seam between the
// simulation that makes it and every consumer of it (the text report, the
// JSON lines, the picture, a sweep's row, a live page, a soak's checker).
//
// A run's record comes in this order, each part once (record/sink.h):
//   events        samples, keys, debug messages, notes, named events, as they
//                 happen, each stamped with the time, the run's sequence
//                 number and the scenario line of the step running;
//   strokes       each pen stroke as it ends: what became of it (Outcome) and
//                 its figures;
//   calibrations  each calibration screen's points and fit;
//   summary       the run's figures, computed once from the strokes and the
//                 last calibration, and its provenance;
//   result        the run's exit code, the failed step, the counts.
// Every figure is rounded (Fixed) when its record is made; consumers print
// what they are given.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/content_hash.h"
#include "record/calibration_fit.h"
#include "record/figures.h"
#include "record/kinds.h"
#include "settings/driver_settings.h"
#include "sim/panel.h"

namespace touchsim {

// Exit codes: every step did what it is for; the scenario ran but a step
// failed (or a limit was reached); bad usage or bad input, nothing ran.
constexpr int kExitSuccess = 0;
constexpr int kExitStepFailed = 1;
constexpr int kExitBadInput = 2;

struct Stamp {
    uint64_t timeUs = 0;    // on the run's clock (virtual unless --real-time)
    uint64_t sequence = 0;  // the run's one sequence, from 1, shared by everything stamped
    int line = 0;           // the scenario line of the step running; 0 before the first
};

using PixelPoint = std::pair<double, double>;  // display pixels as the scenario gives them

// ------------------------------------------------------------------ events

enum class EventKind { Sample, Key, Debug, Note, Named };

// A sample the window manager got through the driver's callback.
struct Sample {
    uint32_t flags = 0;  // SampleFlags
    int x = 0, y = 0;    // as delivered: quarter pixels once calibrated, else raw readings
    bool raw = false;    // delivered while no fit was in force
    // Where the stylus was at the first conversion of the measurement the
    // sample came from; not touched for a pen-up sample.
    sim::Stylus stylus;
    bool held = false;  // the stylus was off the display: the driver holds such samples inside it
    std::optional<ErrorVector> error;  // calibrated, pen down, stylus on the display
    // Which of its stroke's measurements it was made from (from 0, in the
    // order the driver made them); a pen-up sample carries the position of
    // the last one the driver kept, in a stroke it delivers its stroke's last
    // delivered. -1: none of the stroke's.
    int measurement = -1;
};

struct Key {
    int virtualKey = 0;
    bool up = false;
};

struct Event {
    EventKind kind = EventKind::Note;
    Stamp stamp;
    int stroke = -1;   // the pen stroke open when it came (-1: none)
    Sample sample;     // Sample
    Key key;           // Key
    std::string text;  // Debug, Note: the text as written; Named: the event's name
};

// ----------------------------------------------------------------- strokes

// Where a stroke's figures come from: the measurements the driver made while
// the pen was down, as the panel saw them, judged by the driver's rule.
struct Measurements {
    unsigned measured = 0;  // samples measured with the pen down
    Rejections rejected;    // of those, rejected by the rule, by reason
    unsigned restarts = 0;  // calibration holds restarted ("M ..." messages)
    bool touchDisabled = false;  // "Disabled" was set
};

// One measurement the driver made, as the panel's readings show it, judged
// by the driver's rule: its verdict and the averaged readings the driver
// keeps as the sample's raw position (-1 for an axis that failed).
struct MeasurementVerdict {
    Verdict verdict = Verdict::Accepted;
    int32_t rawX = -1, rawY = -1;
};

// Each measurement of a stroke, delivered to the window manager or dropped,
// held against the rule's verdict: the counts of agreement and of the two
// disagreements. A stroke whose samples the driver keeps from the window
// manager by design (a calibration point's, a touch button's, one swallowed
// outside the display, on a dark display or with touch input disabled)
// drops what the rule accepts as `withheld`, no disagreement.
struct RuleAgreement {
    unsigned deliveredAccepted = 0;  // delivered, and the rule accepts it
    unsigned droppedRejected = 0;    // dropped, and the rule rejects it
    unsigned deliveredRejected = 0;  // delivered what the rule rejects
    unsigned droppedAccepted = 0;    // dropped what the rule accepts
    unsigned withheld = 0;           // dropped, as every sample of such a stroke
    unsigned Delivered() const { return deliveredAccepted + deliveredRejected; }
    unsigned Dropped() const { return droppedRejected + droppedAccepted + withheld; }
    unsigned Disagreements() const { return deliveredRejected + droppedAccepted; }
    void Add(const RuleAgreement& other);
};
// Its counts by name, in the order the records list them: the JSON key, the
// text's label, the field, and the fault it counts (if any).
struct AgreementField {
    const char* key;    // "delivered_rejected"
    const char* label;  // "delivered against the rule"
    unsigned RuleAgreement::*field;
    bool fault;
};
constexpr size_t kAgreementFields = 5;
const std::array<AgreementField, kAgreementFields>& AgreementFields();

// Faults of a stroke's delivery as a whole, each judged only where the
// driver had its chance: a pen-up is due once the stylus has been up for
// two sampling intervals within the stroke, and a stroke is the
// continuation of the one before only when the stylus was up that long
// before it touched.
struct IntegrityFaults {
    bool noPenUp = false;          // delivered samples that never end in a pen-up
    bool continuation = false;     // delivered as the continuation of the previous stroke
    bool keyStillDown = false;     // a touch-button key still down after its stroke
    unsigned unheldOffDisplay = 0; // samples outside the display not held at its edge
    // Sent elsewhere (delivered, a touch button's key, swallowed) than the
    // driver's own transform and touch-button table put its first sample
    // the rule accepts.
    bool misrouted = false;
    unsigned Count(Fault fault) const;  // of the integrity faults; 0 for others
    bool Any() const;
};

// A stroke as it begins: a touch of the stylus.
struct StrokeStart {
    int index = 0;         // from 0, in the order of the run
    int line = 0;          // of the step that made it
    uint64_t downUs = 0;   // when the stylus touched
    std::string command;   // the scenario's command ("tap", "calibrate")
    std::string role;      // "" or "calibration point 2"
    PixelPoint at;         // where the stylus touched
};

struct Stroke {
    Stamp stamp;  // when it ended and its record was made
    int index = 0;
    int line = 0;  // of the step that began it
    std::string command, role;
    uint64_t downUs = 0, upUs = 0;  // touch and lift (or the stroke's end)
    std::vector<PixelPoint> path;   // where the stylus went: the touch, then each move
    bool ended = false;             // false: the run was abandoned while it was open
    Outcome outcome = Outcome::NoSamples;
    Measurements measured;
    unsigned delivered = 0;    // samples delivered with the pen down
    unsigned deliveredUp = 0;  // pen-up samples delivered
    unsigned raw = 0, held = 0;
    std::vector<int> keys;     // touch-button keys pressed, in order
    unsigned keysUp = 0;       // touch-button keys released
    bool still = false;        // the stylus did not move
    ErrorStats errors;
    Jitter jitter;             // of a still stroke's calibrated samples
    // Samples per second: the intervals between its delivered pen-down
    // samples over the time they span (none below two samples).
    std::optional<double> jitterPx, latencyMs, samplesPerSecond;
    double downSeconds = 0;    // from touch to lift
    unsigned intervals = 0;    // between delivered pen-down samples
    double spanSeconds = 0;    // from the first of them to the last
    RuleAgreement agreement;
    IntegrityFaults integrity;
    // How many of `fault` the stroke shows (samples, measurements, or 1).
    unsigned FaultCount(Fault fault) const;
};

// ------------------------------------------------------------ calibrations

// One calibration screen's work: the points it asked for, and the fit.
struct Calibration {
    struct Point {
        int targetX = 0, targetY = 0;  // display pixels
        bool captured = false;
        int rawX = 0, rawY = 0;
        double holdMs = 0;  // from the touch to the capture (or to the end of the read)
        unsigned restarts = 0;
        bool hasResidual = false;
        int calX = 0, calY = 0;  // the driver's transform of the raw point, quarter pixels
        ErrorVector Residual() const;  // calibrated against the target's centre, pixels
    };
    Stamp stamp;  // when its record was made
    int line = 0;
    int pointsAsked = 0;
    std::vector<Point> points;
    bool fitCalled = false;
    bool fitted = false;        // TouchPanelSetCalibration's result
    uint32_t maxCalError = 0;   // pixels, as the driver read it for this calibration
    uint32_t worstSquared = 0;  // the driver's check: squared whole pixels
    Coefficients coefficients;  // the exact fit of the captured pairs
    // The coefficients give what the driver's transform gives at the points
    // and over the whole raw range of the converter's readings at the
    // "BitDepth" in force (-1, then a grid from 0 to rawMax and its corners).
    bool matchesDriver = true;
    int32_t rawMax = 0;
    struct Mismatch {
        int32_t rawX = 0, rawY = 0;       // the first raw point where they differ
        int32_t driverX = 0, driverY = 0;  // the driver's transform, quarter pixels
        int32_t fitX = 0, fitY = 0;        // the fit's
    };
    std::optional<Mismatch> mismatch;
    std::optional<double> worstResidualPx;  // the largest residual distance (Fixed)
    unsigned Captured() const;
};

// ----------------------------------------------------------------- frame

// What the run draws on: the display, its touch buttons, the targets shown.
struct TouchButtonRect {
    int left = 0, top = 0, width = 0, height = 0;
    int virtualKey = 0;
    bool operator==(const TouchButtonRect& o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height &&
               virtualKey == o.virtualKey;
    }
};
struct Frame {
    int width = 0, height = 0;
    std::vector<TouchButtonRect> buttons;
    std::vector<std::pair<int, int>> targets;  // every calibration target shown, in order
};

// ----------------------------------------------------------------- summary

// The module as the scenario built it.
struct ModuleDescription {
    bool built = false;    // false until the scenario's first module command
    std::string processor, codec;  // "pxa270", "wm9712"
    int width = 0, height = 0;
    std::optional<uint32_t> penGpio;
    sim::PanelConfig panel;
    int shiftX = 0, shiftY = 0;  // panel-shift, pixels
};

// The panel as the record lists it: each setting, in order.
struct PanelField {
    enum Kind { Flag, Number, Count, NumberPair, IntegerPair };
    const char* key;  // "mirror_x"
    Kind kind;
    double a = 0, b = 0;  // the value (a pair: both)
};
std::vector<PanelField> PanelFields(const ModuleDescription& module);

struct Provenance {
    std::string scenario;  // as given
    uint32_t seed = 1;
    ModuleDescription module;
    std::vector<SettingInForce> settings;  // each with the values it had before
    // The simulator ("touchsim 1.3") and its build (git describe when it was
    // configured), the clock the run ran on ("virtual", "real"), and the
    // content of every input: the scenario, each .reg and stroke file.
    std::string version, build, clock;
    std::vector<InputHash> inputs;
};

struct ErrorSummary {
    double mean = 0, p50 = 0, p95 = 0, max = 0, biasX = 0, biasY = 0;
    size_t samples = 0;
};
struct LatencySummary {
    double mean = 0, max = 0;
};
struct CalibrationSummary {
    unsigned points = 0;  // captured
    bool fitted = false;
    uint32_t maxCalError = 0;
    std::optional<double> worstResidualPx;
    std::optional<uint32_t> worstSquared;  // when the fit was made
    bool inForce = false;
    std::optional<Coefficients> coefficients;  // when the fit was made
    int line = 0;
    bool matchesDriver = true;  // every fit of the run gave what the driver's transform gives
};

// Where a fault of the run first showed: the line and command of the stroke
// (or calibration) that showed it.
struct FaultSeen {
    unsigned count = 0;
    int line = 0;
    std::string command;
};

// The run's figures, computed once from its strokes and its last calibration.
// record/figure_table.h says how each is named, shown and compared.
struct Summary {
    unsigned strokes = 0;   // ended
    unsigned samples = 0;   // delivered with the pen down
    unsigned measured = 0;
    Rejections rejected;
    double rejectionRate = 0;  // rejected / measured (0 without measurements)
    std::array<unsigned, kOutcomes> outcomes{};
    std::optional<ErrorSummary> error;
    std::optional<double> jitterPx;
    std::optional<LatencySummary> latencyMs;  // of delivered strokes
    std::optional<double> samplesPerSecond;   // of delivered strokes
    std::optional<CalibrationSummary> calibration;
    Provenance provenance;
    // The driver's delivery of every measurement against its rule, summed
    // over the strokes; stroke integrity, each fault counted (strokes, or
    // samples not held).
    RuleAgreement agreement;
    std::array<FaultSeen, kFaults> faults{};
    // The user's strokes apart from calibration holds: measured, rejected,
    // and their rate.
    unsigned userMeasured = 0;
    Rejections userRejected;
    double userRejectionRate = 0;
    // Pen-up samples delivered outside any stroke, after one that ended its
    // stroke (valid, without "previous down"): a wake of the driver's
    // sample thread that finds the pen up again, as its last one does when
    // the driver is disabled. Not a fault; their place is the last
    // measured one, not a stylus's.
    unsigned penUpsOutsideStrokes = 0;
    const FaultSeen& Seen(Fault fault) const { return faults[static_cast<size_t>(fault)]; }
};

// ------------------------------------------------------------------ result

struct StepOutcome {
    int line = 0;
    std::string command;
    bool failed = false;
    bool expected = false;  // it failed, as its expect-fail said
    std::string message;    // "point 2 of 5 at (128, 384) not captured: ..."
    bool limit = false;     // a limit of the run ended it
    bool busError = false;  // the driver made an access the bus does not decode
    // The run was held to invariants and this one was violated (the step
    // itself may have done what it is for); no expect-fail excuses it.
    std::optional<Invariant> invariant;
};

// A fault of the driver's delivery the run showed, or the scenario expected
// (`expect NAME [N]` on `expectLine`).
struct FaultCheck {
    Fault fault = Fault::DeliveredRejected;
    unsigned count = 0;
    int line = 0;  // where it first showed; 0 when it did not
    bool expected = false;
    int expectLine = 0;
    std::optional<unsigned> expectedCount;  // N, when the expectation gave one
    bool Met() const;  // shown as expected (or not at all, unexpected: 0)
};

// An access of the driver's that no block decodes as it was made.
struct BusFault {
    int line = 0;           // the step running
    bool write = false;
    unsigned widthBits = 32;
    uint32_t address = 0;
    uint32_t value = 0;     // written
    std::string block;      // "" when no block claims the address
    std::string what;       // "no block claims it", "GPIO has no such register", ...
};

// How many events of each kind the record holds.
struct EventCounts {
    unsigned samples = 0, keys = 0, namedEvents = 0, debugMessages = 0;
    size_t dropped = 0;  // past --max-events, not kept
};

struct RunResult {
    int exitCode = kExitSuccess;
    int stepsRun = 0;
    bool failed = false;
    StepOutcome failure;  // the step that ended the run
    std::vector<StepOutcome> expectedFailures;
    // Every fault the run showed or expected, in the order of kinds.h.
    std::vector<FaultCheck> faults;
    std::vector<BusFault> busFaults;  // the first ones (kMaxBusFaults)
    size_t busFaultCount = 0;
    EventCounts counts;
};
constexpr size_t kMaxBusFaults = 16;

}  // namespace touchsim
