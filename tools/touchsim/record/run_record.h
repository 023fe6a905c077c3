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
    // Which of its stroke's measurements (Measurements) it was made from;
    // not linked yet (issue 18): -1.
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

// The driver's delivery of each measurement held against its rule: the
// counts of agreement and of the two disagreements. Not computed yet (issue
// 18): every field stays 0, no output shows it.
struct RuleAgreement {
    unsigned deliveredAccepted = 0;  // delivered, and the rule accepts it
    unsigned droppedRejected = 0;    // dropped, and the rule rejects it
    unsigned deliveredRejected = 0;  // delivered what the rule rejects
    unsigned droppedAccepted = 0;    // dropped what the rule accepts
    unsigned Disagreements() const { return deliveredRejected + droppedAccepted; }
    void Add(const RuleAgreement& other);
};

// Faults of a stroke's delivery as a whole. Not computed yet (issue 18).
struct IntegrityFaults {
    bool noPenUp = false;          // delivered samples that never end in a pen-up
    bool continuation = false;     // delivered as the continuation of the previous stroke
    bool keyStillDown = false;     // a touch-button key still down after its stroke
    unsigned unheldOffDisplay = 0; // samples of a stylus off the display not held at its edge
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
    bool still = false;        // the stylus did not move
    ErrorStats errors;
    Jitter jitter;             // of a still stroke's calibrated samples
    std::optional<double> jitterPx, latencyMs, samplesPerSecond;
    double downSeconds = 0;    // from touch to lift
    RuleAgreement agreement;   // not computed yet
    IntegrityFaults integrity; // not computed yet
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
    bool matchesDriver = true;  // the coefficients give what the driver's transform gives
    std::optional<double> worstResidualPx;  // the largest residual distance (Fixed)
    unsigned Captured() const;
};

// ----------------------------------------------------------------- frame

// What the run draws on: the display, its touch buttons, the targets shown.
struct TouchButtonRect {
    int left = 0, top = 0, width = 0, height = 0;
    int virtualKey = 0;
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
    std::vector<SettingInForce> settings;
    // Not filled yet (issue 18): the simulator's version and build, the clock
    // mode, a content hash of every input.
    std::string version, clock;
    std::vector<std::pair<std::string, std::string>> inputHashes;  // path, hash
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
    bool matchesDriver = true;  // at the points and corners; over the whole raw range: not yet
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
    // Not computed yet (issue 18): the driver's delivery against its rule,
    // stroke integrity, and the rejection of the user's strokes apart from
    // calibration holds.
    RuleAgreement agreement;
    unsigned integrityFaults = 0;
    unsigned userMeasured = 0;
    Rejections userRejected;
};

// ------------------------------------------------------------------ result

struct StepOutcome {
    int line = 0;
    std::string command;
    bool failed = false;
    bool expected = false;  // it failed, as its expect-fail said
    std::string message;    // "point 2 of 5 at (128, 384) not captured: ..."
    bool limit = false;     // a limit of the run ended it
    // The run was held to invariants and this one was violated (the step
    // itself may have done what it is for); no expect-fail excuses it.
    std::optional<Invariant> invariant;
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
    EventCounts counts;
};

}  // namespace touchsim
