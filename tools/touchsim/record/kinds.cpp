// kinds.cpp - the names of the record's enumerations.
#include "record/kinds.h"

#include <vector>

#include "touch_shared.h"

namespace touchsim {
namespace {

// Turns the record's enumerators into their written names, and faults and invariants back from
// them. Nearly all of it is tables indexed by the enumerator's number, so their order must be that
// of the enums in kinds.h. Names are looked up by plain search and have to match exactly. The
// sample flags are bits, not numbers in a row, so their names are joined together for each
// combination.
const char* const kRecordTypes[] = {"sample", "key",         "debug",   "note",  "event",
                                    "stroke", "calibration", "summary", "result"};

// With the size given, one name too many does not compile, but one too few leaves a null pointer
// at the end.
const char* const kOutcomeNames[kOutcomes] = {
    "delivered",       "captured",    "not_captured", "touch_button", "outside_display",
    "display_off",     "disabled",    "rejected",     "no_samples"};

// Here the index is the verdict's number less one, as ReasonIndex() has it, since the accepted
// verdict has no row. ReasonAt() goes the other way by the verdict stored in the row, so the order
// must suit both.
const struct {
    Verdict verdict;
    const char* key;
    const char* words;
} kReasonNames[kReasons] = {{Verdict::SpreadX, "spread_x", "X spread"},
                            {Verdict::SpreadY, "spread_y", "Y spread"},
                            {Verdict::SpreadPressure, "spread_pressure", "pressure spread"},
                            {Verdict::LowPressure, "pressure", "low pressure"},
                            {Verdict::NoReading, "conversion", "failed conversion"}};

// The names of the integrity faults are also the paths of their figures in the summary record, so
// changing one changes the record.
const struct {
    const char* name;
    const char* one;
    const char* many;
} kFaultNames[kFaults] = {
    {"agreement.delivered_rejected", "sample delivered that the driver's rule rejects",
     "samples delivered that the driver's rule rejects"},
    {"agreement.dropped_accepted", "measurement dropped that the driver's rule accepts",
     "measurements dropped that the driver's rule accepts"},
    {"integrity.no_pen_up", "delivered stroke without a pen-up",
     "delivered strokes without a pen-up"},
    {"integrity.continuation", "stroke delivered as the continuation of the one before",
     "strokes delivered as the continuation of the one before"},
    {"integrity.key_still_down", "touch-button key still down after its stroke",
     "touch-button keys still down after their strokes"},
    {"integrity.unheld_off_display", "sample outside the display not held at its edge",
     "samples outside the display not held at its edge"},
    {"integrity.misrouted", "stroke sent elsewhere than its first sample's place says",
     "strokes sent elsewhere than their first sample's place says"},
    {"calibration.matches_driver", "fit that is not the driver's transform",
     "fits that are not the driver's transform"},
};

const struct FlagName {
    uint32_t bit;
    const char* name;
} kFlagNames[] = {{SampleValid, "valid"},
                  {SampleDown, "down"},
                  {SampleCalibrated, "calibrated"},
                  {SamplePreviousDown, "previous-down"},
                  {SampleIgnore, "ignore"}};
// Must hold each bit listed above: a bit left out here is masked off before its name is looked up.
const uint32_t kNamedFlags = SampleValid | SampleDown | SampleCalibrated | SamplePreviousDown |
                             SampleIgnore;

// Joins the names in the table's order, not the caller's: valid and down together give
// "valid|down", and no named bit gives "none".
std::string NamesOfFlags(uint32_t flags) {
    std::string names;
    for (const FlagName& n : kFlagNames) {
        if (!(flags & n.bit)) continue;
        if (!names.empty()) names += '|';
        names += n.name;
    }
    return names.empty() ? "none" : names;
}

}  // namespace

// Every sample names its flags: each combination's names made once.
const std::string& SampleFlagNames(uint32_t flags) {
    // The flags themselves are the index, so there is an entry for each number up to the mask,
    // whether or not such a sample occurs. The strings last to the program's end, which lets the
    // function return a reference.
    static const std::vector<std::string> kCombinations = [] {
        std::vector<std::string> combinations;
        for (uint32_t f = 0; f <= kNamedFlags; ++f) combinations.push_back(NamesOfFlags(f));
        return combinations;
    }();
    // The mask keeps the index inside the vector. Bits without a name are dropped silently, so a
    // sample with only such bits reads "none".
    return kCombinations[flags & kNamedFlags];
}

namespace {

const struct {
    const char* name;
    const char* meaning;
} kInvariantNames[kInvariants] = {
    {"pen-up", "every delivered stroke ends with a pen-up"},
    {"continuation", "no stroke is delivered as the continuation of another"},
    {"key-released", "no touch-button key stays down after its stroke"},
    {"held-at-edge", "every sample lies on the display or is held at its edge"},
    {"rule", "the driver delivers what its rule accepts, drops what it rejects, routes each stroke where its transform puts it, and fits as its transform computes"},
    {"error-bound", "every sample within the panel model's error bound of the stylus"},
    {"delivered",
     "each stroke on an enabled, lit, calibrated display outside the buttons, with no fault in "
     "force, is delivered"},
    {"accounted", "each stroke the driver swallows is accounted to its reason"},
    {"export-returns", "every export returns within its bound"},
    {"caller-released", "every caller waiting on the driver is released"},
    {"resources",
     "after each disable the driver holds what it held before its enabling, after each unload "
     "nothing"},
    {"recovery", "after a fault, the next clean stroke is delivered"},
    {"crash", "the run's process does not die"},
    {"runaway", "every step ends within its limits"},
};

}  // namespace

const char* InvariantName(Invariant invariant) {
    return kInvariantNames[static_cast<size_t>(invariant)].name;
}

const char* InvariantMeaning(Invariant invariant) {
    return kInvariantNames[static_cast<size_t>(invariant)].meaning;
}

// Only the first kCheckedInvariants rows are searched, so a row's place decides whether its name
// is accepted. When nothing matches, the caller's invariant is left as it was.
bool InvariantFromName(const std::string& name, Invariant* invariant) {
    for (size_t i = 0; i < kCheckedInvariants; ++i) {
        if (name != kInvariantNames[i].name) continue;
        *invariant = static_cast<Invariant>(i);
        return true;
    }
    return false;
}

const char* RecordTypeName(RecordType type) { return kRecordTypes[static_cast<size_t>(type)]; }

const char* OutcomeName(Outcome outcome) { return kOutcomeNames[static_cast<size_t>(outcome)]; }

// Only for a rejecting verdict: the accepted one has no index, and there is no check.
size_t ReasonIndex(Verdict rejected) { return static_cast<size_t>(rejected) - 1; }

Verdict ReasonAt(size_t index) { return kReasonNames[index].verdict; }

const char* ReasonKey(size_t index) { return kReasonNames[index].key; }

const char* ReasonWords(size_t index) { return kReasonNames[index].words; }

const char* FaultName(Fault fault) { return kFaultNames[static_cast<size_t>(fault)].name; }

// Picks the wording for one or for several; the count itself is not part of the text, so the
// caller puts it in front.
const char* FaultWords(Fault fault, bool many) {
    const auto& names = kFaultNames[static_cast<size_t>(fault)];
    return many ? names.many : names.one;
}

// Takes the whole name with its group, "integrity.misrouted" and not "misrouted". On false the
// caller's fault is unchanged.
bool FaultFromName(const std::string& name, Fault* fault) {
    for (size_t i = 0; i < kFaults; ++i) {
        if (name != kFaultNames[i].name) continue;
        *fault = static_cast<Fault>(i);
        return true;
    }
    return false;
}

}  // namespace touchsim
