// kinds.h - the enumerations of a run's record and the one place that names
// them: what an event is, what became of a stroke, why the driver's rule
// rejects a measurement. Text, JSON and the picture take these names from
// here; nothing else spells them.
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

}  // namespace touchsim
