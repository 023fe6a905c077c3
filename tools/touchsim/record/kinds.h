// kinds.h - the enumerations of a run's record and the one place that names
// them: what an event is, what became of a stroke, why the driver's rule
// rejects a measurement, which faults of the driver's delivery a run looks
// for. Text, JSON, the picture and a scenario's `expect` take these names
// from here; nothing else spells them. It depends on nothing of the
// simulator, so every part may name them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace touchsim {

// The records a run's JSON lines hold, by their "type".
enum class RecordType { Sample, Key, Debug, Note, Named, Stroke, Calibration, Summary, Result };
const char* RecordTypeName(RecordType type);  // "sample", ..., "event" for Named, ...

// A sample's flags by name: "valid|down|calibrated", "none" for no flag;
// other bits have no name.
const std::string& SampleFlagNames(uint32_t flags);

// What became of a stroke, in the order the summary counts them.
enum class Outcome {
    Delivered,       // its samples reached the window manager as they came
    Captured,        // a calibration point, captured
    NotCaptured,     // a calibration point, not captured
    TouchButton,     // swallowed by a touch button, which sent its key
    OutsideDisplay,  // swallowed: outside the display, on no button
    DisplayOff,      // swallowed: the display was off
    Disabled,        // swallowed: "Disabled" was set
    Rejected,        // every measured sample failed the driver's rule
    NoSamples,       // the driver measured none
};
constexpr size_t kOutcomes = 9;
const char* OutcomeName(Outcome outcome);  // "delivered", "not_captured", ...

// The driver's rule over one measurement: accepted, or why not.
enum class Verdict { Accepted, SpreadX, SpreadY, SpreadPressure, LowPressure, NoReading };
// The reasons (every verdict but Accepted), in the order the record lists them.
constexpr size_t kReasons = 5;
size_t ReasonIndex(Verdict rejected);  // 0 .. kReasons - 1
Verdict ReasonAt(size_t index);
const char* ReasonKey(size_t index);    // "spread_x", ... (JSON)
const char* ReasonWords(size_t index);  // "X spread", ... (text)

// What the driver may do wrong with what it measured, each counted in the
// summary and failing the run unless the scenario expects it (`expect NAME`):
// measurements delivered or dropped against its own rule (agreement), a
// stroke's delivery broken (integrity), a fit that is not the driver's.
enum class Fault {
    DeliveredRejected,  // delivered a measurement its rule rejects
    DroppedAccepted,    // dropped one its rule accepts, in a stroke it delivers
    NoPenUp,            // a delivered stroke whose samples never end in a pen-up
    Continuation,       // a stroke delivered as the continuation of the one before
    KeyStillDown,       // a touch-button key still down after its stroke
    UnheldOffDisplay,   // a sample outside the display not held at its edge
    Misrouted,          // a stroke sent elsewhere than its first sample's place says
    FitMismatch,        // a calibration whose fit is not the driver's transform
};
constexpr size_t kFaults = 8;
// The integrity faults, NoPenUp to Misrouted, in that order.
constexpr size_t kFirstIntegrityFault = static_cast<size_t>(Fault::NoPenUp);
constexpr size_t kIntegrityFaults = 5;
// Its figure's place in the summary record ("agreement.delivered_rejected",
// "calibration.matches_driver"), which `expect` names.
const char* FaultName(Fault fault);
// What one of it is, in words: "sample delivered that the driver's rule rejects".
const char* FaultWords(Fault fault, bool many);
// By its name; false for none.
bool FaultFromName(const std::string& name, Fault* fault);

// What a run can be held to while it goes (the `invariants` command, the
// soak): each is checked continuously, and a violation fails the run where
// it is found. Crash and Runaway are how a soak classifies a run that died
// or overran a limit; no checker finds them and `invariants` does not name them.
enum class Invariant {
    PenUp,           // every delivered stroke ends with a pen-up
    Continuation,    // no stroke is delivered as the continuation of another
    KeyReleased,     // no touch-button key stays down after its stroke
    HeldAtEdge,      // every sample lies on the display or is held at its edge
    Rule,            // what the driver delivers, drops, routes and fits agrees with its own rule
    ErrorBound,      // error against the stylus within the panel model's bound
    Delivered,       // each clean stroke is delivered
    Accounted,       // each stroke the driver swallows is accounted to its reason
    ExportReturns,   // every export returns within its bound
    CallerReleased,  // every caller waiting on the driver is released
    Resources,       // after each disable or unload the driver holds what it held before
    Recovery,        // after a fault, the next clean stroke is delivered
    Crash,           // the process died
    Runaway,         // a step overran a limit (a runaway thread, a deadlock)
};
constexpr size_t kInvariants = 14;
constexpr size_t kCheckedInvariants = 12;  // the first twelve: what a run checks
const char* InvariantName(Invariant invariant);     // "pen-up", "caller-released", ...
const char* InvariantMeaning(Invariant invariant);  // one line: what it holds
bool InvariantFromName(const std::string& name, Invariant* invariant);  // checked ones only

}  // namespace touchsim
