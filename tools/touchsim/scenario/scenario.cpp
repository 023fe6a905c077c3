// scenario.cpp - reading and checking scenario files.
#include "scenario/scenario.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "scenario/stroke_file.h"
#include "text/line_text.h"
#include "text/number_text.h"

namespace touchsim {
namespace {

// Turns the text of a scenario into a list of checked steps; nothing is run here. LoadScenario
// reads the file and passes each line to ParseLine, which splits it into words, finds the
// command's row in kVerbs and lets a StepParser fill a Step through the row's member pointer. A
// file that a command names is read while its line is parsed, but stroke rows and .reg contents
// are checked only after the last line has passed. ParseStepLine takes the same path for a single
// line. A refusal travels up as false with a reason, and LoadScenario puts the file and line in
// front of it.
constexpr size_t kMaxEventName = 260; // the target's longest object name
constexpr size_t kMaxValueName = 255; // the registry's longest value name
// The signed 16-bit range. It bounds positions, panel shifts and each field of a calibration pair,
// raw values as well as screen ones.
constexpr long long kMinPosition = -32768;
constexpr long long kMaxPosition = 32767;
constexpr long long kMaxDisplay = 16384;
// Must stay within int, because Audio reads the number through Int, which narrows without a check
// of its own.
constexpr long long kMaxAudioWrites = 1000000;
constexpr unsigned kMaxSettling = 99;
constexpr int kDefaultCalibrationHoldMs = 1700;
constexpr int kDefaultTapMs = 200;
constexpr long long kMaxSpoiledPoint = 99;
// Also the source of the argument limits of set-calibration and call in kVerbs, so raising it
// widens both commands.
constexpr size_t kMaxCalibrationPairs = 64;
constexpr unsigned kCalibrationPoints = 5;  // the points the driver's calibration screen asks for

class StepParser;

// Each command: its name, the smallest and largest number of arguments, whether
// it can fail (calls the driver or the audio driver: expect-fail applies),
// whether it needs the module built, and how its arguments are read.
struct VerbInfo {
    const char* name;
    Verb verb;
    // The counts leave out the command's name and an expect-fail before it. The parse members
    // index their words without a bounds check, so min has to cover each word that a member reads
    // unconditionally.
    size_t min;
    size_t max;
    bool canFail;
    // The first command with this set closes the setup part of a scenario: LoadScenario refuses
    // processor, codec, display and panel after it.
    bool needsModule;
    // Has to return false by way of Fail, since Parse copies the kept reason and an unset one
    // would give an empty message.
    bool (StepParser::*parse)();
};

// Declared ahead because the rows take addresses of StepParser members, which needs the complete
// class.
extern const VerbInfo kVerbs[];
extern const size_t kVerbCount;

const char kExpectFailure[] = "expect-fail";

// The result is joined with "/" and a file name in InputFile: "runs/a.txt" gives "runs", "a.txt"
// gives ".", and "/a.txt" gives "/" rather than an empty string.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Checks one command's arguments into its step; false with a reason.
class StepParser {
public:
    // Keeps references only, so the scenario, limits, step and words must outlive the parser.
    // ParseLine meets this by using the parser at once and dropping it on return.
    StepParser(const Scenario& scenario, const ScenarioLimits& limits, Step& step,
               const std::vector<std::string>& words)
        : scenario_(scenario), limits_(limits), step_(step), w_(words) {}

    bool Parse(const VerbInfo& verb, std::string* reason);

    // One command's arguments each; false with the reason kept.
    bool Processor();
    bool Codec();
    bool Display();
    bool Panel();
    bool Registry() { return InputFile("registry"); }
    bool Play() { return InputFile("play"); }
    bool Set();
    bool Calibrate();
    bool Tap();
    bool Hold();
    bool Drag();
    bool Wait() { return Duration(0, &step_.ms); }
    bool PanelShift();
    bool OnOff();
    bool Watch();
    bool Audio();
    bool Fault();
    bool Touch();
    bool Move();
    // Without an argument the step's time stays as a new Step has it.
    bool Lift() { return w_.empty() || Duration(0, &step_.ms); }
    bool Expect();
    // For commands whose row allows no arguments; ParseLine has already refused extra words by
    // count.
    bool None() { return true; }
    // An empty list is accepted: with no words Pairs has nothing to loop over and succeeds.
    bool SetCalibration() { return Pairs(0, &step_.pairs); }
    bool Call();
    bool Ac97Fault();
    bool InvariantNames();

private:
    // Returns false so that a check can refuse in a single return statement. The reason stays in
    // the parser until Parse hands it out.
    bool Fail(const std::string& reason) {
        reason_ = reason;
        return false;
    }

    // A whole decimal number within [min, max].
    bool Integer(size_t i, long long min, long long max, const char* what, long long* value) {
        return IntegerText(w_[i], min, max, what, value);
    }

    // Takes the text itself rather than a word's index, so that Pairs can use it on the pieces of
    // one word. The value is written only on success.
    bool IntegerText(const std::string& text, long long min, long long max, const char* what,
                     long long* value) {
        char* end = nullptr;
        // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
        // refuse a good number.
        errno = 0;
        const long long parsed = std::strtoll(text.c_str(), &end, 10);
        // strtoll alone would skip leading blanks and read an empty text as 0. Asking for a digit
        // first, or a sign and then a digit, refuses both, while the test of *end refuses a tail
        // as in "12ms".
        const bool digits = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                              ((text[0] == '-' || text[0] == '+') &&
                                               text.size() > 1 &&
                                               std::isdigit(static_cast<unsigned char>(text[1]))));
        if (!digits || *end != '\0')
            return Fail(Quote(text) + " is not a whole number (" + what + ")");
        // On overflow strtoll returns the nearest limit of long long, which a caller's wide range
        // could let through, hence the ERANGE test. It comes after the digit test so that a very
        // long number is reported as out of range, not as no number.
        if (errno == ERANGE || parsed < min || parsed > max)
            return Fail(Quote(text) + " is out of range for " + what + " (" + std::to_string(min) +
                        " to " + std::to_string(max) + ")");
        *value = parsed;
        return true;
    }

    // The cast does not check, so min and max must themselves fit an int, as the bounds passed by
    // the callers here do.
    bool Int(size_t i, long long min, long long max, const char* what, int* value) {
        long long parsed = 0;
        if (!Integer(i, min, max, what, &parsed)) return false;
        *value = static_cast<int>(parsed);
        return true;
    }

    bool Position(size_t i, const char* what, int* value) {
        return Int(i, kMinPosition, kMaxPosition, what, value);
    }

    // Whole milliseconds from 0 up to the step limit.
    bool Duration(size_t i, int* ms) {
        long long parsed = 0;
        const std::string& text = w_[i];
        // Tested ahead of Integer, which would refuse a negative number too but only with the
        // general out-of-range text. Even "-0" is refused here.
        if (!text.empty() && text[0] == '-')
            return Fail(Quote(text) + " is a negative duration; durations are milliseconds from 0");
        // The INT32_MAX bound is what makes the later cast to int and the conversion to uint64_t
        // lossless.
        if (!Integer(i, 0, INT32_MAX, "a duration in milliseconds", &parsed)) return false;
        if (!WithinStep(static_cast<uint64_t>(parsed), std::to_string(parsed) + " ms")) return false;
        *ms = static_cast<int>(parsed);
        return true;
    }

    // A step's own time must end before the step limit: the step needs a
    // little more than it (the driver's settling after the pen lifts), so
    // one exactly as long would fail when it runs.
    bool WithinStep(uint64_t ms, const std::string& what, const char* is = "is") {
        // With a limit of 60000 ms, 60001 is refused here, 60000 by the next test, and 59999
        // passes. The two cases are kept apart only for their messages.
        if (ms > limits_.stepLimitMs)
            return Fail(what + " " + is + " longer than the step limit of " + SecondsText(limits_.stepLimitMs) +
                        " (--step-limit)");
        if (ms == limits_.stepLimitMs)
            return Fail(what + " " + is + " as long as the step limit of " + SecondsText(limits_.stepLimitMs) +
                        " (--step-limit); a step must end within it");
        return true;
    }

    // Uses at() where the integer helpers use plain indexing; Panel still has to check that enough
    // words are left, or a short option would throw instead of being refused with a reason.
    bool Fraction(size_t i, const char* what, double* value) {
        const std::string& text = w_.at(i);
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        // The isfinite test is needed for "nan", which strtod accepts and for which both range
        // comparisons are false. The ends 0 and 1 are allowed.
        if (text.empty() || *end != '\0' || !std::isfinite(parsed) || parsed < 0 || parsed > 1)
            return Fail(Quote(text) + " is not a fraction from 0 to 1 (" + what + ")");
        *value = parsed;
        return true;
    }

    // A registry dword: decimal or 0x hex, 0 to 0xFFFFFFFF.
    bool Dword(size_t i, uint32_t* value) {
        if (ParseDword(w_[i], value)) return true;
        return Fail(Quote(w_[i]) + " is not a dword (0 to 4294967295, or 0x0 to 0xFFFFFFFF)");
    }

    bool InputFile(const char* command, size_t word = 0);
    // Calibration pairs "SX,SY,RX,RY", one a word, from word `first` on.
    bool Pairs(size_t first, std::vector<CalibrationInput>* pairs);
    bool CallArguments(const std::string& what, size_t first);
    // Stores true for "off", the opposite sense of OnOff, which stores true for "on".
    bool PowerWord(size_t i, bool* off) {
        if (w_[i] != "off" && w_[i] != "on") return Fail("power takes 'off' or 'on'");
        *off = w_[i] == "off";
        return true;
    }
    bool Int32(const std::string& text, const char* what, int32_t* value) {
        long long parsed = 0;
        if (!IntegerText(text, INT32_MIN, INT32_MAX, what, &parsed)) return false;
        *value = static_cast<int32_t>(parsed);
        return true;
    }
    // Reads words i and i + 1. The second is not looked at when the first fails, so the reason
    // kept is the one for x.
    bool Point(size_t i, int* x, int* y) {
        return Position(i, "an x position", x) && Position(i + 1, "a y position", y);
    }

    const Scenario& scenario_;
    const ScenarioLimits& limits_;
    // Filled while the checks go on, so after a failure it may hold part of a command and must not
    // be used.
    Step& step_;
    const std::vector<std::string>& w_;
    std::string reason_;
};

// Walks the words with one index that each option moves past its own values. Options may come in
// any order, and a repeated one overwrites the values given before. The has... flags record which
// values were written, so that a given 0 differs from no option at all.
bool StepParser::Panel() {
    PanelOptions& p = step_.panel;
    const char* kUsage = "panel options: swap, mirror-x, mirror-y, offset FX FY, scale FX FY, "
                         "noise F, outliers RATE, settling N";
    for (size_t i = 0; i < w_.size(); ++i) {
        // Cannot wrap below zero, as the loop condition keeps i under the size. The branches that
        // test it must come before those that read the values, since those index ahead without
        // looking.
        const size_t left = w_.size() - i - 1;  // words after this one
        const std::string& option = w_[i];
        if (option == "swap") p.swapAxes = true;
        else if (option == "mirror-x") p.mirrorX = true;
        else if (option == "mirror-y") p.mirrorY = true;
        else if ((option == "offset" || option == "scale") && left < 2)
            return Fail(option + " takes two fractions");
        else if (option == "offset") {
            if (!Fraction(i + 1, "offset", &p.offsetX) || !Fraction(i + 2, "offset", &p.offsetY))
                return false;
            // Skips the two values; the loop's own ++i then reaches the next option. For "offset
            // 0.1 0.2 swap" i goes from 0 to 2, and the loop continues at 3 with "swap".
            p.hasOffset = true, i += 2;
        } else if (option == "scale") {
            if (!Fraction(i + 1, "scale", &p.scaleX) || !Fraction(i + 2, "scale", &p.scaleY))
                return false;
            p.hasScale = true, i += 2;
        } else if ((option == "noise" || option == "outliers" || option == "settling") && left < 1)
            return Fail(option + " takes a value");
        else if (option == "noise") {
            // The increment moves on to the value, so the loop's ++i lands on the next option and
            // no further skip is needed.
            if (!Fraction(++i, "noise", &p.noise)) return false;
            p.hasNoise = true;
        } else if (option == "outliers") {
            if (!Fraction(++i, "outliers", &p.outlierRate)) return false;
            p.hasOutliers = true;
        } else if (option == "settling") {
            int n = 0;
            if (!Int(++i, 0, kMaxSettling, "settling conversions", &n)) return false;
            p.settling = static_cast<unsigned>(n), p.hasSettling = true;
        } else {
            return Fail("unknown panel option " + Quote(option) + "; " + kUsage);
        }
    }
    return true;
}

// registry FILE.reg, play FILE, calibrate play FILE: read whole now, checked
// once every line is.
bool StepParser::InputFile(const char* command, size_t word) {
    step_.word = w_[word];
    // A relative name counts from the scenario's directory, not the working directory, so
    // scenario_.directory must be set before any line is parsed. "touch.reg" in "runs/a.txt"
    // becomes "runs/touch.reg".
    step_.path = w_[word][0] == '/' ? w_[word] : scenario_.directory + "/" + w_[word];
    std::string error;
    if (limits_.confined) {
        const std::string& name = w_[word];
        // A confined scenario may use only a bare name: a slash anywhere, "." or ".." is refused
        // before the file system is asked. That also rules out absolute paths, which would bypass
        // the scenario's directory.
        const bool plain = name.find('/') == std::string::npos && name != "." && name != "..";
        if (!plain || !std::filesystem::is_regular_file(step_.path))
            return Fail(std::string(command) + " " + Quote(name) + ": not one of " +
                        limits_.confinedTo + "; a scenario here may name only those, by name");
    }
    if (!ReadInputFile(step_.path, limits_.maxFileBytes, &step_.text, nullptr, &error))
        return Fail(std::string(command) + " " + error);
    // Taken now because CheckStrokeFiles empties the text later, while InputHashes still has to
    // report the file.
    step_.hash = ContentHash(step_.text);
    return true;
}

// expect FAULT [N]: a fault by its figure's name, N times when given.
bool StepParser::Expect() {
    if (!FaultFromName(w_[0], &step_.expected)) {
        std::string names;
        // The qualified name is needed because inside this class plain Fault finds the member
        // function of that name. In Fault::FitMismatch below, the lookup before :: passes over
        // functions and finds the type.
        for (size_t i = 0; i < kFaults; ++i)
            names += (i ? ", " : "") + std::string(FaultName(static_cast<touchsim::Fault>(i)));
        return Fail("unknown fault " + Quote(w_[0]) + " (" + names + ")");
    }
    // Leaves hasCount unset, which is how "expect NAME" stays distinct from "expect NAME 1".
    if (w_.size() < 2) return true;
    if (step_.expected == Fault::FitMismatch)
        return Fail(std::string(FaultName(step_.expected)) + " is a yes or no: it takes no count");
    long long n = 0;
    // Starts at 1, so a count of 0 is refused. The upper bound keeps the cast to uint32_t
    // lossless.
    if (!Integer(1, 1, UINT32_MAX, "how many times the fault shows", &n)) return false;
    step_.count = static_cast<uint32_t>(n);
    step_.hasCount = true;
    return true;
}

bool StepParser::Set() {
    step_.word = w_[0];
    if (w_[0].size() > kMaxValueName)
        return Fail("a registry value name has at most " + std::to_string(kMaxValueName) +
                    " characters");
    // Filled for a dword as well, where it keeps the number as it was written beside the parsed
    // dwordValue.
    step_.stringValue = w_[2];
    if (w_[1] == "dword") {
        step_.dword = true;
        return Dword(2, &step_.dwordValue);
    }
    if (w_[1] == "string") return true;
    return Fail("set takes 'dword' or 'string', not " + Quote(w_[1]));
}

// Appends to the list and stops at the first bad word, leaving the pairs before it in place. Used
// by both set-calibration and "call MS set-calibration".
bool StepParser::Pairs(size_t first, std::vector<CalibrationInput>* pairs) {
    // first must not exceed the number of words, or the unsigned subtraction would wrap. The
    // smallest counts in kVerbs see to that: 0 words for set-calibration, 2 for call.
    if (w_.size() - first > kMaxCalibrationPairs)
        return Fail("at most " + std::to_string(kMaxCalibrationPairs) + " calibration pairs");
    for (size_t i = first; i < w_.size(); ++i) {
        std::vector<std::string> fields;
        size_t start = 0;
        // Cuts at each comma, and the push after the loop adds what follows the last one.
        // "10,20,512,600" gives four fields; "10,,512,600" gives four as well, but the empty one
        // is then refused by IntegerText. A trailing comma makes a fifth field and fails the
        // count.
        for (size_t comma; (comma = w_[i].find(',', start)) != std::string::npos; start = comma + 1)
            fields.push_back(w_[i].substr(start, comma - start));
        fields.push_back(w_[i].substr(start));
        if (fields.size() != 4)
            return Fail(Quote(w_[i]) + " is not a calibration pair SX,SY,RX,RY");
        CalibrationInput pair;
        const char* const kWhat[] = {"a screen x", "a screen y", "a raw x", "a raw y"};
        // Parallel to kWhat: the order of the two arrays is the order of the fields in the word,
        // so they must change together.
        int32_t* const kInto[] = {&pair.screenX, &pair.screenY, &pair.rawX, &pair.rawY};
        for (size_t f = 0; f < 4; ++f) {
            long long value = 0;
            if (!IntegerText(fields[f], kMinPosition, kMaxPosition, kWhat[f], &value)) return false;
            *kInto[f] = static_cast<int32_t>(value);
        }
        pairs->push_back(pair);
    }
    return true;
}

// call MS EXPORT [ARGS]: the delay, then the export and its own arguments.
bool StepParser::Call() {
    std::string why;
    if (!ParseMilliseconds(w_[0], &step_.call.delayUs, &why)) return Fail(why);
    // The delay is held in microseconds and the limit in milliseconds, so a limit of 60000 ms is
    // compared as 60000000.
    if (step_.call.delayUs > limits_.stepLimitMs * 1000)
        return Fail(w_[0] + " ms is longer than the step limit of " +
                    SecondsText(limits_.stepLimitMs) + " (--step-limit)");
    return CallArguments(w_[1], 2);
}

// what is the export's name and first the index of the word after it. Each form of arguments goes
// to its own fields of step_.call; the others keep their defaults.
bool StepParser::CallArguments(const std::string& what, size_t first) {
    static const struct {
        const char* name;
        Export what;
        size_t words;       // with the export's name; 0: any number (set-calibration)
        const char* usage;  // its arguments, for a refusal
    } kExports[] = {{"enable", Export::Enable, 1, "no arguments"},
                    {"disable", Export::Disable, 1, "no arguments"},
                    {"caps", Export::GetDeviceCaps, 2, "INDEX [POINT]"},
                    {"mode", Export::SetMode, 2, "MODE"},
                    {"power", Export::PowerHandler, 2, "'off' or 'on'"},
                    {"read-point", Export::ReadCalibrationPoint, 1, "no arguments"},
                    {"abort", Export::ReadCalibrationAbort, 1, "no arguments"},
                    {"calibrate-point", Export::CalibrateAPoint, 3, "X Y"},
                    {"set-calibration", Export::SetCalibration, 0, "SX,SY,RX,RY pairs"}};
    DriverCall& call = step_.call;
    for (const auto& e : kExports) {
        if (what != e.name) continue;
        call.what = e.what;
        // Counts the export's name too, to match the table. "call 10 caps 1 2" has four words and
        // first is 2, so this gives 3.
        const size_t words = w_.size() - first + 1;
        // Handled ahead of the exact count below because caps alone has an optional argument. With
        // no index, or with too many words, it falls through and is refused there with its usage
        // text.
        if (e.what == Export::GetDeviceCaps && (words == 2 || words == 3)) {
            if (!Int32(w_[first], "a capability index", &call.index)) return false;
            return words == 2 || Int32(w_[first + 1], "a calibration point number", &call.point);
        }
        // Proves that the words read in the switch exist. The entry with 0 skips the test, and
        // Pairs does its own checking.
        if (e.words && words != e.words) return Fail("call " + what + " takes " + e.usage);
        switch (e.what) {
            // The mode shares call.index with the capability index of caps; call.what tells which
            // of the two it is.
            case Export::SetMode: return Int32(w_[first], "a mode", &call.index);
            case Export::PowerHandler: return PowerWord(first, &call.off);
            case Export::CalibrateAPoint:
                return Int32(w_[first], "a raw x", &call.x) &&
                       Int32(w_[first + 1], "a raw y", &call.y);
            case Export::SetCalibration: return Pairs(first, &call.pairs);
            default: return true;
        }
    }
    return Fail("unknown export " + Quote(what) +
                " (enable, disable, caps, mode, power, read-point, abort, calibrate-point, "
                "set-calibration)");
}

bool StepParser::Ac97Fault() {
    // This local table hides the fault count of the same name that Expect loops over.
    static const struct {
        const char* name;
        Ac97FaultKind kind;
    } kFaults[] = {{"not-ready", Ac97FaultKind::NotReady},
                   {"status-timeout", Ac97FaultKind::StatusTimeout},
                   {"command-timeout", Ac97FaultKind::CommandTimeout},
                   {"read-error", Ac97FaultKind::ReadError},
                   {"claim-stuck", Ac97FaultKind::ClaimStuck},
                   {"clear", Ac97FaultKind::Clear}};
    for (const auto& fault : kFaults) {
        if (w_[0] != fault.name) continue;
        step_.ac97 = fault.kind;
        // Keeps the fault's name as written beside the parsed kind.
        step_.word = w_[0];
        return true;
    }
    return Fail("unknown AC97 fault " + Quote(w_[0]) +
                " (not-ready, status-timeout, command-timeout, read-error, claim-stuck, clear)");
}

bool StepParser::InvariantNames() {
    // The row in kVerbs allows zero arguments so that this reason is given instead of the general
    // one about argument counts.
    if (w_.empty()) return Fail("invariants takes 'all' or the names of invariants");
    // "all" has this meaning only as the sole word; beside other names it is looked up as an
    // invariant's name. The loop relies on the checked invariants being numbered from 0 without
    // gaps.
    if (w_.size() == 1 && w_[0] == "all") {
        for (size_t i = 0; i < kCheckedInvariants; ++i)
            step_.invariants.push_back(static_cast<Invariant>(i));
        return true;
    }
    for (const std::string& name : w_) {
        Invariant invariant;
        if (!InvariantFromName(name, &invariant)) {
            std::string names;
            for (size_t i = 0; i < kCheckedInvariants; ++i)
                names += (i ? ", " : "") + std::string(InvariantName(static_cast<Invariant>(i)));
            return Fail("unknown invariant " + Quote(name) + " (all, " + names + ")");
        }
        // Names are appended in the order written and not compared with earlier ones, so a name
        // given twice is listed twice.
        step_.invariants.push_back(invariant);
    }
    return true;
}

// The row in kVerbs allows one or two words for all forms together, so each form tests its own
// count here. A known word with the wrong count, such as "traffic" alone, ends at the usage text.
bool StepParser::Audio() {
    const std::string& what = w_[0];
    if (what == "hold" && w_.size() == 2) {
        step_.audio = AudioAction::Hold;
        return Duration(1, &step_.ms);
    }
    if (what == "die-holding" && w_.size() == 1) {
        step_.audio = AudioAction::DieHolding;
        return true;
    }
    if ((what == "join" || what == "leave") && w_.size() == 1) {
        step_.audio = what == "join" ? AudioAction::Join : AudioAction::Leave;
        return true;
    }
    if (what == "traffic" && w_.size() == 2) {
        step_.audio = AudioAction::Traffic;
        int n = 0;
        if (!Int(1, 0, kMaxAudioWrites, "codec register writes", &n)) return false;
        // The number of writes travels in step_.count, the field that Fault and Expect also use;
        // the verb tells which meaning applies.
        step_.count = static_cast<uint32_t>(n);
        return true;
    }
    return Fail("audio takes 'join', 'leave', 'traffic N', 'hold MS' or 'die-holding'");
}

bool StepParser::Fault() {
    if (w_[0] == "clear" && w_.size() == 1) {
        step_.fault = FaultAction::Clear;
        return true;
    }
    if (w_.size() != 2) return Fail("fault takes SERVICE N|every, or clear");
    // Compares with the names the host itself gives its services, so a service added before Count
    // is accepted here and listed in the refusal without a second table.
    for (int i = 0; i < static_cast<int>(host::Service::Count); ++i) {
        const auto service = static_cast<host::Service>(i);
        if (w_[0] != host::ServiceName(service)) continue;
        step_.service = service;
        step_.word = w_[0];
        if (w_[1] == "every") {
            step_.fault = FaultAction::Every;
            return true;
        }
        long long n = 0;
        // Calls are counted from 1, so 0 is refused and cannot be taken for "every" or "clear".
        if (!Integer(1, 1, UINT32_MAX, "a call number (or 'every')", &n)) return false;
        step_.fault = FaultAction::Nth;
        step_.count = static_cast<uint32_t>(n);
        return true;
    }
    std::string names;
    for (int i = 0; i < static_cast<int>(host::Service::Count); ++i)
        names += (i ? ", " : "") + std::string(host::ServiceName(static_cast<host::Service>(i)));
    return Fail("unknown service " + Quote(w_[0]) + " (" + names + ")");
}

bool StepParser::Processor() {
    static const std::map<std::string, sim::Processor> names = {
        {"pxa270", sim::Processor::Pxa27x},
        {"pxa320", sim::Processor::Pxa320},
        {"pxa300", sim::Processor::Pxa300},
        {"pxa310", sim::Processor::Pxa310}};
    const auto found = names.find(w_[0]);
    if (found == names.end())
        return Fail("unknown processor " + Quote(w_[0]) + " (pxa270, pxa320, pxa300, pxa310)");
    // The parsed processor drives the step, and word keeps the name that the scenario used.
    step_.processor = found->second;
    step_.word = w_[0];
    return true;
}

bool StepParser::Codec() {
    // Fail returns false, so the || both sets the reason and gives the result when the name is
    // unknown.
    return sim::CodecClassFromName(w_[0], &step_.codec) ||
           Fail("unknown codec " + Quote(w_[0]) + " (ucb1400, wm9712, wm9713, unknown)");
}

bool StepParser::Display() {
    return Int(0, 1, kMaxDisplay, "a display width", &step_.width) &&
           Int(1, 1, kMaxDisplay, "a display height", &step_.height);
}

// The calibration screen's points are held one after another in one step.
bool StepParser::Calibrate() {
    // Set first, so it stands for a bare "calibrate" and also remains in the step for "calibrate
    // play FILE".
    step_.ms = kDefaultCalibrationHoldMs;
    // Two words can only be the play form, since a hold with a spoiled point takes three. It
    // returns before the sum of holds is checked, because the times then come from the file, which
    // ParseStrokeText is given the step limit for.
    if (w_.size() == 2)
        return w_[0] == "play" ? InputFile("calibrate play", 1)
                               : Fail("calibrate takes HOLD_MS, 'play FILE' or HOLD_MS POINT "
                                      "moved|lifted|aborted");
    if (!w_.empty() && !Duration(0, &step_.ms)) return false;
    // Widened to 64 bits before multiplying, as five times the largest hold does not fit an int.
    // The default of 1700 ms makes 8500 ms in all, so even a bare "calibrate" is refused under a
    // step limit of 8500 ms or less.
    const uint64_t holds = uint64_t{kCalibrationPoints} * static_cast<uint64_t>(step_.ms);
    if (!WithinStep(holds, std::to_string(kCalibrationPoints) + " holds of " + std::to_string(step_.ms) +
                               " ms (" + std::to_string(holds) + " ms in all)",
                    "are"))
        return false;
    if (w_.size() < 3) return true;
    // Reached only with three words, so both the point number and the kind of spoiling are
    // present.
    if (!Int(1, 0, kMaxSpoiledPoint, "a calibration point number", &step_.spoilPoint)) return false;
    if (w_[2] == "moved") step_.spoil = Spoil::Moved;
    else if (w_[2] == "lifted") step_.spoil = Spoil::Lifted;
    else if (w_[2] == "aborted") step_.spoil = Spoil::Aborted;
    else return Fail("a spoiled point is 'moved', 'lifted' or 'aborted', not " + Quote(w_[2]));
    return true;
}

bool StepParser::Tap() {
    // Stands when no time is given; Duration overwrites it only after the third word has passed
    // its checks.
    step_.ms = kDefaultTapMs;
    return Point(0, &step_.x1, &step_.y1) && (w_.size() < 3 || Duration(2, &step_.ms));
}

bool StepParser::Hold() { return Point(0, &step_.x1, &step_.y1) && Duration(2, &step_.ms); }

bool StepParser::Drag() {
    // Words 0 to 3 are the two ends and word 4 the time; the row in kVerbs demands exactly five.
    return Point(0, &step_.x1, &step_.y1) && Point(2, &step_.x2, &step_.y2) &&
           Duration(4, &step_.ms);
}

// The shift is kept in x1 and y1, the fields that hold a position for other commands. Negative
// shifts are allowed, down to the same bounds.
bool StepParser::PanelShift() {
    return Position(0, "a shift in pixels", &step_.x1) &&
           Position(1, "a shift in pixels", &step_.y1);
}

bool StepParser::OnOff() {
    // Shared by power and display-power, so the message takes the command from step_.name, which
    // ParseLine sets before the parser runs.
    if (w_[0] != "on" && w_[0] != "off") return Fail(step_.name + " takes 'off' or 'on'");
    step_.on = w_[0] == "on";
    return true;
}

bool StepParser::Watch() {
    step_.word = w_[0];
    return w_[0].size() <= kMaxEventName ||
           Fail("an event name has at most " + std::to_string(kMaxEventName) + " characters");
}

bool StepParser::Touch() {
    // Unlike Tap, sets no default: without a third word the time stays as a new Step has it. Move
    // follows the same rule.
    return Point(0, &step_.x1, &step_.y1) && (w_.size() < 3 || Duration(2, &step_.ms));
}

bool StepParser::Move() {
    return Point(0, &step_.x1, &step_.y1) && (w_.size() < 3 || Duration(2, &step_.ms));
}

// The single way in: it runs the row's member and copies the reason out only on failure, so
// *reason is untouched on success.
bool StepParser::Parse(const VerbInfo& verb, std::string* reason) {
    const bool ok = (this->*verb.parse)();
    if (!ok) *reason = reason_;
    return ok;
}

using P = StepParser;
// The single table of commands, searched by name in FindVerb and by verb in InfoOf. A verb needs a
// row here for CanFail and NeedsModule to answer for it. "call" allows two words more than the
// pairs, for the delay and the export's name.
const VerbInfo kVerbs[] = {
    {"processor", Verb::Processor, 1, 1, false, false, &P::Processor},
    {"codec", Verb::Codec, 1, 1, false, false, &P::Codec},
    {"display", Verb::Display, 2, 2, false, false, &P::Display},
    {"panel", Verb::Panel, 1, 14, false, false, &P::Panel},
    {"registry", Verb::Registry, 1, 1, false, false, &P::Registry},
    {"set", Verb::Set, 3, 3, false, false, &P::Set},
    {"enable", Verb::Enable, 0, 0, true, true, &P::None},
    {"disable", Verb::Disable, 0, 0, true, true, &P::None},
    {"unload", Verb::Unload, 0, 0, true, true, &P::None},
    {"calibrate", Verb::Calibrate, 0, 3, true, true, &P::Calibrate},
    {"tap", Verb::Tap, 2, 3, true, true, &P::Tap},
    {"hold", Verb::Hold, 3, 3, true, true, &P::Hold},
    {"drag", Verb::Drag, 5, 5, true, true, &P::Drag},
    {"wait", Verb::Wait, 1, 1, false, true, &P::Wait},
    {"power", Verb::Power, 1, 1, true, true, &P::OnOff},
    {"display-power", Verb::DisplayPower, 1, 1, false, false, &P::OnOff},
    {"settings-changed", Verb::SettingsChanged, 0, 0, false, false, &P::None},
    {"watch", Verb::Watch, 1, 1, true, false, &P::Watch},
    {"audio", Verb::Audio, 1, 2, true, true, &P::Audio},
    {"fault", Verb::Fault, 1, 2, false, false, &P::Fault},
    {"play", Verb::Play, 1, 1, true, true, &P::Play},
    {"panel-shift", Verb::PanelShift, 2, 2, false, true, &P::PanelShift},
    {"touch", Verb::Touch, 2, 3, true, true, &P::Touch},
    {"move", Verb::Move, 2, 3, true, true, &P::Move},
    {"lift", Verb::Lift, 0, 1, true, true, &P::Lift},
    {"expect", Verb::Expect, 1, 2, false, false, &P::Expect},
    {"set-calibration", Verb::SetCalibration, 0, kMaxCalibrationPairs, true, true,
     &P::SetCalibration},
    {"call", Verb::Call, 2, kMaxCalibrationPairs + 2, true, true, &P::Call},
    {"ac97-fault", Verb::Ac97Fault, 1, 1, false, true, &P::Ac97Fault},
    {"invariants", Verb::Invariants, 0, kCheckedInvariants, false, false, &P::InvariantNames},
    {"keep-going", Verb::KeepGoing, 0, 0, false, false, &P::None},
};
const size_t kVerbCount = sizeof kVerbs / sizeof kVerbs[0];

// Matches the whole name, case included; null for an unknown one, which ParseLine turns into a
// refusal.
const VerbInfo* FindVerb(const std::string& name) {
    for (size_t i = 0; i < kVerbCount; ++i)
        if (name == kVerbs[i].name) return &kVerbs[i];
    return nullptr;
}

// A verb without a row gets the first one, processor, and so counts as unable to fail and not
// needing the module.
const VerbInfo& InfoOf(Verb verb) {
    for (size_t i = 0; i < kVerbCount; ++i)
        if (kVerbs[i].verb == verb) return kVerbs[i];
    return kVerbs[0];
}

// Blank is neither success nor failure: LoadScenario skips such a line, while ParseStepLine
// refuses it.
enum class LineKind { Blank, Command, Refused };

// One line: its text, its words, its command and the command's arguments.
LineKind ParseLine(const Scenario& scenario, const ScenarioLimits& limits, std::string content,
                   Step* step, std::string* reason) {
    if (!CheckLineText(content, reason)) return LineKind::Refused;
    std::vector<std::string> words;
    if (!SplitWords(content, &words, reason)) return LineKind::Refused;
    // A line can leave no words and still be valid. This has to precede any use of words[0].
    if (words.empty()) return LineKind::Blank;
    for (const std::string& word : words) {
        if (word.size() > kMaxWordBytes) {
            *reason = "a word of " + std::to_string(word.size()) + " bytes; words have at most " +
                      std::to_string(kMaxWordBytes);
            return LineKind::Refused;
        }
    }
    // Removed before the command is looked up, so the limits in kVerbs count only real arguments.
    // "expect-fail tap 10 20" leaves the name "tap" and two words. Only one prefix is taken; a
    // second would be looked up as a command.
    if (words[0] == kExpectFailure) {
        step->expectFailure = true;
        words.erase(words.begin());
        if (words.empty()) {
            *reason = "expect-fail needs a command";
            return LineKind::Refused;
        }
    }
    step->name = words[0];
    words.erase(words.begin());
    const VerbInfo* verb = FindVerb(step->name);
    if (!verb) {
        *reason = "unknown command " + Quote(step->name);
        return LineKind::Refused;
    }
    step->verb = verb->verb;
    // Must come before the parser is built, as its members rely on this count when they index the
    // words.
    if (words.size() < verb->min || words.size() > verb->max) {
        *reason = "'" + step->name + "' takes " +
                  (verb->min == verb->max
                       ? std::to_string(verb->min)
                       : std::to_string(verb->min) + " to " + std::to_string(verb->max)) +
                  " arguments, not " + std::to_string(words.size());
        return LineKind::Refused;
    }
    // Without this, a step that has no failure to report could be marked as expected to fail.
    if (step->expectFailure && !verb->canFail) {
        *reason = "'" + step->name + "' cannot fail, so expect-fail does not apply";
        return LineKind::Refused;
    }
    StepParser parser(scenario, limits, *step, words);
    return parser.Parse(*verb, reason) ? LineKind::Command : LineKind::Refused;
}

// The characters of a value name that opens a .reg line ("Name"=...), its
// escapes counted as one; 0 for a line that names no value.
size_t ValueNameLength(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '"') return 0;
    size_t characters = 0;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
        // Steps over the backslash so that the escaped character is counted once, and so that an
        // escaped quote does not end the name. For "a\"b" in quotes the result is 3.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a letter
        // of two bytes counts as one character.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++characters;
    }
    return characters;
}

// A .reg file's lines held to the rules of every input (text/line_text.h)
// and the registry's longest value name; false with "file:line: reason".
bool CheckRegistryLines(const Step& step, const std::string& scenarioPath, std::string* error) {
    const std::vector<std::string> lines = SplitLines(step.text);
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string reason;
        const size_t name = ValueNameLength(lines[n]);
        // Both rules are tested together; an empty reason afterwards means that the text was
        // accepted and the name was too long. The length is worked out before the test because the
        // message needs it.
        if (CheckLineText(lines[n], &reason) && name <= kMaxValueName) continue;
        if (reason.empty())
            reason = "a value name of " + std::to_string(name) + " characters; the registry takes at most " +
                     std::to_string(kMaxValueName);
        *error = step.path + ":" + std::to_string(n + 1) + ": " + reason + " (imported at " + scenarioPath +
                 ":" + std::to_string(step.line) + ")";
        return false;
    }
    return true;
}

// The .reg files are imported here once to check them, into the registry that
// is still empty, and it is emptied again: the run imports them in order.
bool CheckRegistryFiles(const Scenario& scenario, std::string* error) {
    bool ok = true;
    for (const Step& step : scenario.steps) {
        if (step.verb != Verb::Registry) continue;
        if (!CheckRegistryLines(step, scenario.path, error)) {
            ok = false;
            // Breaks instead of returning so that the registry is cleared below on failure too;
            // otherwise a half-finished import would remain for the run.
            break;
        }
        host::RegImportError importError;
        if (!host::RegImportText(step.text, step.path, &importError)) {
            *error = importError.ToString() + " (imported at " + scenario.path + ":" +
                     std::to_string(step.line) + ")";
            ok = false;
            break;
        }
    }
    host::RegClear();
    return ok;
}

// Whether the step plays recorded strokes: play, calibrate play.
bool PlaysStrokes(const Step& step) {
    // Tells "calibrate play FILE" from the other forms of calibrate by the path, which only
    // InputFile sets.
    return step.verb == Verb::Play || (step.verb == Verb::Calibrate && !step.path.empty());
}

StrokeUse UseOf(const Step& step) {
    // Only meant for steps that PlaysStrokes accepts; any verb other than calibrate counts as
    // play.
    return step.verb == Verb::Calibrate ? StrokeUse::Calibration : StrokeUse::Play;
}

// The stroke files' rows, each file checked as a whole.
bool CheckStrokeFiles(Scenario& scenario, const ScenarioLimits& limits, std::string* error) {
    for (Step& step : scenario.steps) {
        if (!PlaysStrokes(step)) continue;
        if (!ParseStrokeText(step.text, step.path, limits.stepLimitMs, &step.strokes, error,
                             UseOf(step))) {
            *error += " (played at " + scenario.path + ":" + std::to_string(step.line) + ")";
            return false;
        }
        // The rows now live in step.strokes, so the raw text is dropped. The text of a registry
        // step is kept, since the run imports it again.
        step.text.clear();
    }
    return true;
}

}  // namespace

bool CanFail(Verb verb) { return InfoOf(verb).canFail; }

// Parses one line outside a file. The scenario supplies the directory for relative names and is
// not changed. The order of setup commands, the number of steps and the contents of a .reg file
// are checked only by LoadScenario.
bool ParseStepLine(const std::string& text, int line, const Scenario& scenario,
                   const ScenarioLimits& limits, Step* step, std::string* reason) {
    *step = Step();
    step->line = line;
    switch (ParseLine(scenario, limits, text, step, reason)) {
        case LineKind::Command: break;
        case LineKind::Blank: *reason = "no command"; return false;
        case LineKind::Refused: return false;
    }
    if (!PlaysStrokes(*step)) return true;
    // LoadScenario leaves this to CheckStrokeFiles after its last line; a single line has no such
    // later pass, so the strokes are parsed at once.
    if (!ParseStrokeText(step->text, step->path, limits.stepLimitMs, &step->strokes, reason,
                         UseOf(*step)))
        return false;
    step->text.clear();
    return true;
}

bool NeedsModule(Verb verb) { return InfoOf(verb).needsModule; }

// The scenario comes first, then the input files in step order. A step without a file has an empty
// hash and is left out; a file named by two steps appears twice.
std::vector<InputHash> InputHashes(const Scenario& scenario) {
    std::vector<InputHash> inputs;
    if (!scenario.hash.empty()) inputs.push_back({scenario.path, scenario.hash});
    for (const Step& step : scenario.steps)
        if (!step.hash.empty()) inputs.push_back({step.path, step.hash});
    return inputs;
}

bool LoadScenario(const std::string& path, const ScenarioLimits& limits, Scenario* scenario,
                  std::string* error) {
    std::string text;
    if (!ReadInputFile(path, limits.maxFileBytes, &text, nullptr, error)) return false;
    scenario->path = path;
    scenario->hash = ContentHash(text);
    // Has to be set before the loop, because InputFile resolves relative names against it while a
    // line is parsed.
    scenario->directory = DirectoryOf(path);
    // Steps and inputs are reset so that a Scenario object can be loaded again. On a later failure
    // it is left holding the steps accepted so far.
    scenario->steps.clear();
    scenario->inputs = {path};
    int moduleLine = 0;  // the first command that builds the module
    std::string moduleCommand;
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t index = 0; index < lines.size(); ++index) {
        const int line = static_cast<int>(index + 1);
        const std::string& content = lines[index];
        const std::string where = path + ":" + std::to_string(line) + ": ";
        Step step;
        step.line = line;
        std::string reason;
        const LineKind kind = ParseLine(*scenario, limits, content, &step, &reason);
        // Skipped before the step count is tested, so comments and empty lines do not use up the
        // limit.
        if (kind == LineKind::Blank) continue;
        if (kind == LineKind::Refused) {
            *error = where + reason;
            return false;
        }
        // Tested before the push: with a limit of 2, the third command is refused.
        if (scenario->steps.size() >= limits.maxSteps) {
            *error = where + "more than " + std::to_string(limits.maxSteps) +
                     " commands (--max-steps)";
            return false;
        }
        const bool setup = step.verb == Verb::Processor || step.verb == Verb::Codec ||
                           step.verb == Verb::Display || step.verb == Verb::Panel;
        if (setup && moduleLine != 0) {
            *error = where + "'" + step.name + "' must come before line " +
                     std::to_string(moduleLine) + " ('" + moduleCommand +
                     "'), where the module is built";
            return false;
        }
        // Records only the first such command, so the message above names where the module came
        // into being and not the latest use of it.
        if (moduleLine == 0 && NeedsModule(step.verb)) {
            moduleLine = line;
            moduleCommand = step.name;
        }
        // Must come before the push, which moves the step and leaves its path unspecified.
        if (!step.path.empty()) scenario->inputs.push_back(step.path);
        scenario->steps.push_back(std::move(step));
    }
    // Strokes are checked first; the registry is not touched when a stroke file is refused.
    return CheckStrokeFiles(*scenario, limits, error) && CheckRegistryFiles(*scenario, error);
}

}  // namespace touchsim
