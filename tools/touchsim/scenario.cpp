// scenario.cpp - reading and checking scenario files.
#include "scenario.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "line_text.h"
#include "options.h"
#include "stroke_file.h"

namespace touchsim {
namespace {

// Turns scenario text into checked steps, or into an error that says where and why. LoadScenario
// sends the file's lines through ParseLine, which strips comments, looks the command up in kVerbs
// and has a StepParser check the arguments into a Step. Files that steps name are read at that
// moment, and their contents are checked after the last line, stroke files before registry files.
// ParseStep handles a single command by the same path but leaves out the checks between lines. The
// first problem found ends the work, so a scenario is either accepted whole or refused.
constexpr size_t kMaxEventName = 260; // the target's longest object name
constexpr size_t kMaxValueName = 255; // the registry's longest value name
// The signed 16-bit range, used for positions and for panel shifts alike.
constexpr long long kMinPosition = -32768;
constexpr long long kMaxPosition = 32767;
constexpr long long kMaxDisplay = 16384;
constexpr long long kMaxAudioWrites = 1000000;
constexpr unsigned kMaxSettling = 99;

// Each command: its name, the smallest and largest number of arguments, whether
// it can fail (calls the driver or the audio driver: expect-fail applies) and
// whether it needs the module built.
struct VerbInfo {
    const char* name;
    Verb verb;
    // Both counts leave out the command itself and a leading expect-fail.
    size_t min;
    size_t max;
    bool canFail;
    bool needsModule;
};

// Argument counts are checked against this table before a StepParser runs, and the parser indexes
// its words on the strength of that. A new command needs a row here, a case in StepParser::Parse
// and one in Runner::Execute.
const VerbInfo kVerbs[] = {
    {"processor", Verb::Processor, 1, 1, false, false},
    {"codec", Verb::Codec, 1, 1, false, false},
    {"display", Verb::Display, 2, 2, false, false},
    {"panel", Verb::Panel, 1, 14, false, false},
    {"registry", Verb::Registry, 1, 1, false, false},
    {"set", Verb::Set, 3, 3, false, false},
    {"enable", Verb::Enable, 0, 0, true, true},
    {"disable", Verb::Disable, 0, 0, true, true},
    {"unload", Verb::Unload, 0, 0, true, true},
    {"calibrate", Verb::Calibrate, 0, 2, true, true},
    {"tap", Verb::Tap, 2, 3, true, true},
    {"hold", Verb::Hold, 3, 3, true, true},
    {"drag", Verb::Drag, 5, 5, true, true},
    {"wait", Verb::Wait, 1, 1, false, true},
    {"power", Verb::Power, 1, 1, true, true},
    {"display-power", Verb::DisplayPower, 1, 1, false, false},
    {"settings-changed", Verb::SettingsChanged, 0, 0, false, false},
    {"watch", Verb::Watch, 1, 1, true, false},
    {"audio", Verb::Audio, 1, 2, true, true},
    {"fault", Verb::Fault, 1, 2, false, false},
    {"play", Verb::Play, 1, 1, true, true},
    {"panel-shift", Verb::PanelShift, 2, 2, false, true},
};

// Names match exactly, including case; null means the command is unknown.
const VerbInfo* FindVerb(const std::string& name) {
    for (const VerbInfo& info : kVerbs)
        if (name == info.name) return &info;
    return nullptr;
}

// A verb without a row would get the facts of the first one: cannot fail and needs no module.
const VerbInfo& InfoOf(Verb verb) {
    for (const VerbInfo& info : kVerbs)
        if (info.verb == verb) return info;
    return kVerbs[0];
}

const char kExpectFailure[] = "expect-fail";

// "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", so the result is never empty for
// a path without a directory.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Checks one command's arguments into its step; false with a reason.
class StepParser {
public:
    // Holds references only, so the words and the step must outlive the parser; ParseLine creates
    // and uses it within one call.
    StepParser(const Scenario& scenario, const ScenarioLimits& limits, Step& step,
               const std::vector<std::string>& words)
        : scenario_(scenario), limits_(limits), step_(step), w_(words) {}

    bool Parse(std::string* reason);

private:
    // Returns false so that a check can end with "return Fail(...)" or continue as "check ||
    // Fail(...)".
    bool Fail(const std::string& reason) {
        reason_ = reason;
        return false;
    }

    // A whole decimal number within [min, max].
    bool Integer(size_t i, long long min, long long max, const char* what, long long* value) {
        const std::string& text = w_[i];
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // refuse a good number.
        errno = 0;
        const long long parsed = std::strtoll(text.c_str(), &end, 10);
        // strtoll gives 0 for text without digits and skips leading blanks, so the start is
        // checked by hand: "7", "-7" and "+7" pass, "" and "-" do not. The test of *end then
        // refuses "12ms".
        const bool digits = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                              ((text[0] == '-' || text[0] == '+') &&
                                               text.size() > 1 &&
                                               std::isdigit(static_cast<unsigned char>(text[1]))));
        if (!digits || *end != '\0')
            return Fail(Quote(text) + " is not a whole number (" + what + ")");
        // An overflowing number comes back clamped to the limit of long long, so errno is needed
        // to tell it from a real value.
        if (errno == ERANGE || parsed < min || parsed > max)
            return Fail(Quote(text) + " is out of range for " + what + " (" + std::to_string(min) +
                        " to " + std::to_string(max) + ")");
        *value = parsed;
        return true;
    }

    // The range passed in must fit an int, because the parsed number is narrowed after the check.
    bool Int(size_t i, long long min, long long max, const char* what, int* value) {
        long long parsed = 0;
        if (!Integer(i, min, max, what, &parsed)) return false;
        *value = static_cast<int>(parsed);
        return true;
    }

    // Not compared with the display's size, so a point outside the display is accepted.
    bool Position(size_t i, const char* what, int* value) {
        return Int(i, kMinPosition, kMaxPosition, what, value);
    }

    // Whole milliseconds from 0 up to the step limit.
    bool Duration(size_t i, int* ms) {
        long long parsed = 0;
        const std::string& text = w_[i];
        // Tested before the general check so that the message speaks of a negative duration and
        // not of a range.
        if (!text.empty() && text[0] == '-')
            return Fail(Quote(text) + " is a negative duration; durations are milliseconds from 0");
        if (!Integer(i, 0, INT32_MAX, "a duration in milliseconds", &parsed)) return false;
        // The limit itself is allowed: with 5000 ms, "5000" passes and "5001" is refused here,
        // before anything runs.
        if (static_cast<unsigned long long>(parsed) > limits_.stepLimitMs)
            return Fail(std::to_string(parsed) + " ms is longer than the step limit of " +
                        SecondsText(limits_.stepLimitMs) + " (--step-limit)");
        *ms = static_cast<int>(parsed);
        return true;
    }

    bool Fraction(size_t i, const char* what, double* value) {
        const std::string& text = w_.at(i);
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        // isfinite is needed because NaN is neither below 0 nor above 1 and would pass the two
        // comparisons. Both ends of the range are accepted.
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

    bool OnOff(size_t i) {
        if (w_[i] != "on" && w_[i] != "off") return Fail(step_.name + " takes 'off' or 'on'");
        step_.on = w_[i] == "on";
        return true;
    }

    bool Processor() {
        static const std::map<std::string, sim::Processor> names = {
            {"pxa270", sim::Processor::Pxa27x},
            {"pxa320", sim::Processor::Pxa320},
            {"pxa300", sim::Processor::Pxa300},
            {"pxa310", sim::Processor::Pxa310}};
        const auto found = names.find(w_[0]);
        if (found == names.end())
            return Fail("unknown processor " + Quote(w_[0]) + " (pxa270, pxa320, pxa300, pxa310)");
        step_.processor = found->second;
        // The name is kept beside the enum value because the runner prints it in its notes and
        // module record.
        step_.word = w_[0];
        return true;
    }

    bool Panel();
    bool InputFile(const char* command, size_t word = 0);
    bool Set();
    bool Audio();
    bool Fault();

    const Scenario& scenario_;
    const ScenarioLimits& limits_;
    Step& step_;
    const std::vector<std::string>& w_;
    std::string reason_;
};

bool StepParser::Panel() {
    PanelOptions& p = step_.panel;
    const char* kUsage = "panel options: swap, mirror-x, mirror-y, offset FX FY, scale FX FY, "
                         "noise F, outliers RATE, settling N";
    for (size_t i = 0; i < w_.size(); ++i) {
        // Lets the options with values be refused before their values are read. For "offset 0.1
        // 0.2 swap" it is 3 at the first word; both fractions are read, i moves to 2 and the loop
        // goes on at "swap".
        const size_t left = w_.size() - i - 1;  // words after this one
        const std::string& option = w_[i];
        if (option == "swap") p.swapAxes = true;
        else if (option == "mirror-x") p.mirrorX = true;
        else if (option == "mirror-y") p.mirrorY = true;
        else if ((option == "offset" || option == "scale") && left < 2)
            return Fail(option + " takes two fractions");
        else if (option == "offset") {
            // The has flags are set only after the values have parsed; ApplyPanel relies on them
            // to know which numbers the line gave.
            if (!Fraction(i + 1, "offset", &p.offsetX) || !Fraction(i + 2, "offset", &p.offsetY))
                return false;
            p.hasOffset = true, i += 2;
        } else if (option == "scale") {
            if (!Fraction(i + 1, "scale", &p.scaleX) || !Fraction(i + 2, "scale", &p.scaleY))
                return false;
            p.hasScale = true, i += 2;
        } else if ((option == "noise" || option == "outliers" || option == "settling") && left < 1)
            return Fail(option + " takes a value");
        else if (option == "noise") {
            // The increment moves on to the value, so the loop does not take it for the next
            // option.
            if (!Fraction(++i, "noise", &p.noise)) return false;
            p.hasNoise = true;
        } else if (option == "outliers") {
            if (!Fraction(++i, "outliers", &p.outlierRate)) return false;
            p.hasOutliers = true;
        } else if (option == "settling") {
            int n = 0;
            if (!Int(++i, 0, kMaxSettling, "settling conversions", &n)) return false;
            // The range check above starts at 0, so the change to unsigned keeps the value.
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
    // The name stays as the scenario wrote it, for messages, while path below is the one that is
    // opened.
    step_.word = w_[word];
    // Relative names start from the scenario's directory: in "tests/a.txt", "registry base.reg"
    // opens "tests/base.reg". A name that begins with a slash is taken as it is.
    step_.path = w_[word][0] == '/' ? w_[word] : scenario_.directory + "/" + w_[word];
    std::string error;
    if (!ReadInputFile(step_.path, limits_.maxFileBytes, &step_.text, nullptr, &error))
        return Fail(std::string(command) + " " + error);
    return true;
}

bool StepParser::Set() {
    step_.word = w_[0];
    // Counts the bytes of the word, so a name with multi-byte characters reaches the limit sooner.
    if (w_[0].size() > kMaxValueName)
        return Fail("a registry value name has at most " + std::to_string(kMaxValueName) +
                    " characters");
    // Stored for a dword too, because the runner's note prints the value as it was typed, such as
    // 0x10.
    step_.stringValue = w_[2];
    if (w_[1] == "dword") {
        step_.dword = true;
        return Dword(2, &step_.dwordValue);
    }
    if (w_[1] == "string") return true;
    return Fail("set takes 'dword' or 'string', not " + Quote(w_[1]));
}

bool StepParser::Audio() {
    const std::string& what = w_[0];
    // The table allows one or two words for audio as a whole, so each form checks its own count:
    // "audio join 3" ends in the usage message.
    if ((what == "join" || what == "leave") && w_.size() == 1) {
        step_.audio = what == "join" ? AudioAction::Join : AudioAction::Leave;
        return true;
    }
    if (what == "traffic" && w_.size() == 2) {
        step_.audio = AudioAction::Traffic;
        int n = 0;
        // Zero is accepted and makes a step that writes nothing.
        if (!Int(1, 0, kMaxAudioWrites, "codec register writes", &n)) return false;
        step_.count = static_cast<uint32_t>(n);
        return true;
    }
    return Fail("audio takes 'join', 'leave' or 'traffic N'");
}

bool StepParser::Fault() {
    if (w_[0] == "clear" && w_.size() == 1) {
        step_.fault = FaultAction::Clear;
        return true;
    }
    if (w_.size() != 2) return Fail("fault takes SERVICE N|every, or clear");
    // Walks the host's own list of services, so a service added before Count is accepted and named
    // in the message without a change here.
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
        // Calls are counted from 1. The upper bound is what the 32-bit count in the step can hold.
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

bool StepParser::Parse(std::string* reason) {
    bool ok = true;
    switch (step_.verb) {
        case Verb::Processor: ok = Processor(); break;
        case Verb::Codec:
            ok = sim::CodecClassFromName(w_[0], &step_.codec) ||
                 Fail("unknown codec " + Quote(w_[0]) + " (ucb1400, wm9712, wm9713, unknown)");
            break;
        case Verb::Display:
            ok = Int(0, 1, kMaxDisplay, "a display width", &step_.width) &&
                 Int(1, 1, kMaxDisplay, "a display height", &step_.height);
            break;
        case Verb::Panel: ok = Panel(); break;
        case Verb::Registry: ok = InputFile("registry"); break;
        case Verb::Play: ok = InputFile("play"); break;
        case Verb::Set: ok = Set(); break;
        case Verb::Calibrate:
            // Set before the optional argument is read. Duration writes only on success, so a bare
            // "calibrate" keeps 1700.
            step_.ms = 1700;
            // Two words can only be the file form, and the file name is then the second word; a
            // single word is a hold time.
            if (w_.size() == 2)
                ok = w_[0] == "play" ? InputFile("calibrate play", 1)
                                     : Fail("calibrate takes HOLD_MS or 'play FILE'");
            else
                ok = w_.empty() || Duration(0, &step_.ms);
            break;
        case Verb::Tap:
            // The default when no third word is given: "tap 10 20" holds for 200 ms, "tap 10 20
            // 50" for 50.
            step_.ms = 200;
            ok = Position(0, "an x position", &step_.x1) && Position(1, "a y position", &step_.y1) &&
                 (w_.size() < 3 || Duration(2, &step_.ms));
            break;
        case Verb::Hold:
            ok = Position(0, "an x position", &step_.x1) && Position(1, "a y position", &step_.y1) &&
                 Duration(2, &step_.ms);
            break;
        case Verb::Drag:
            ok = Position(0, "an x position", &step_.x1) && Position(1, "a y position", &step_.y1) &&
                 Position(2, "an x position", &step_.x2) && Position(3, "a y position", &step_.y2) &&
                 Duration(4, &step_.ms);
            break;
        case Verb::Wait: ok = Duration(0, &step_.ms); break;
        case Verb::PanelShift:
            ok = Position(0, "a shift in pixels", &step_.x1) &&
                 Position(1, "a shift in pixels", &step_.y1);
            break;
        case Verb::Power:
        case Verb::DisplayPower: ok = OnOff(0); break;
        case Verb::Watch:
            step_.word = w_[0];
            ok = w_[0].size() <= kMaxEventName ||
                 Fail("an event name has at most " + std::to_string(kMaxEventName) + " characters");
            break;
        case Verb::Audio: ok = Audio(); break;
        case Verb::Fault: ok = Fault(); break;
        // These take no arguments, which the table's count has already enforced.
        case Verb::Enable:
        case Verb::Disable:
        case Verb::Unload:
        case Verb::SettingsChanged: break;
    }
    if (!ok) *reason = reason_;
    return ok;
}

// Blank also covers a line that holds nothing but a comment. Refused means that a reason has been
// written.
enum class LineKind { Blank, Command, Refused };

// One line: its text, its words, its command and the command's arguments.
LineKind ParseLine(const Scenario& scenario, const ScenarioLimits& limits, std::string content,
                   Step* step, std::string* reason) {
    // Checks the raw line, so text inside a comment has to pass as well.
    if (!CheckLineText(content, reason)) return LineKind::Refused;
    // A hash starts a comment wherever it stands, even within a word: "registry a#b.reg" asks for
    // the file "a".
    const size_t hash = content.find('#');
    if (hash != std::string::npos) content.erase(hash);
    std::vector<std::string> words = SplitWords(content);
    if (words.empty()) return LineKind::Blank;
    for (const std::string& word : words) {
        if (word.size() > kMaxWordBytes) {
            *reason = "a word of " + std::to_string(word.size()) + " bytes; words have at most " +
                      std::to_string(kMaxWordBytes);
            return LineKind::Refused;
        }
    }
    // The marker is removed before the count is checked, so "expect-fail enable" is an enable
    // without arguments.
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
    if (words.size() < verb->min || words.size() > verb->max) {
        *reason = "'" + step->name + "' takes " +
                  (verb->min == verb->max
                       ? std::to_string(verb->min)
                       : std::to_string(verb->min) + " to " + std::to_string(verb->max)) +
                  " arguments, not " + std::to_string(words.size());
        return LineKind::Refused;
    }
    // Refused at once, because such a step could never meet its expectation.
    if (step->expectFailure && !verb->canFail) {
        *reason = "'" + step->name + "' cannot fail, so expect-fail does not apply";
        return LineKind::Refused;
    }
    StepParser parser(scenario, limits, *step, words);
    return parser.Parse(reason) ? LineKind::Command : LineKind::Refused;
}

// The .reg files are imported here once to check them, into the registry that
// is still empty, and it is emptied again: the run imports them in order.
bool CheckRegistryFiles(const Scenario& scenario, std::string* error) {
    bool ok = true;
    for (const Step& step : scenario.steps) {
        // Files are imported in step order without clearing in between, so a later one is checked
        // on top of the earlier ones, as in the run.
        if (step.verb != Verb::Registry) continue;
        host::RegImportError importError;
        if (!host::RegImportText(step.text, step.path, &importError)) {
            *error = importError.ToString() + " (imported at " + scenario.path + ":" +
                     std::to_string(step.line) + ")";
            ok = false;
            break;
        }
    }
    // Clears the whole registry, also after a failed import. This function must therefore run
    // before anything else has written settings.
    host::RegClear();
    return ok;
}

// The stroke files' rows, each file checked as a whole.
bool CheckStrokeFiles(Scenario& scenario, const ScenarioLimits& limits, std::string* error) {
    for (Step& step : scenario.steps) {
        // Calibrate has a path only in its "play FILE" form; a plain calibrate has no rows to
        // parse.
        const bool strokes =
            step.verb == Verb::Play || (step.verb == Verb::Calibrate && !step.path.empty());
        if (!strokes) continue;
        if (!ParseStrokeText(step.text, step.path, limits.stepLimitMs, &step.strokes, error)) {
            *error += " (played at " + scenario.path + ":" + std::to_string(step.line) + ")";
            return false;
        }
        // The rows now hold what the run needs. Registry steps keep their text because the runner
        // imports from it.
        step.text.clear();
    }
    return true;
}

}  // namespace

// Parses one command on its own; the scenario supplies the directory for relative file names. It
// does not check the order of setup commands or the number of steps, and a registry file's
// contents are not tried, so a bad one fails when the step runs.
bool ParseStep(const Scenario& scenario, const ScenarioLimits& limits, const std::string& text,
               int line, Step* step, std::string* error) {
    *step = Step();
    step->line = line;
    std::string reason;
    const LineKind kind = ParseLine(scenario, limits, text, step, &reason);
    // A blank line is an error here, unlike in LoadScenario, since the caller expects a step.
    if (kind != LineKind::Command) {
        *error = kind == LineKind::Blank ? std::string("no command") : reason;
        return false;
    }
    const bool strokes =
        step->verb == Verb::Play || (step->verb == Verb::Calibrate && !step->path.empty());
    if (strokes && !ParseStrokeText(step->text, step->path, limits.stepLimitMs, &step->strokes, error))
        return false;
    // Drops the stroke file's text once its rows are parsed; only a registry step still needs its
    // text.
    step->text = step->verb == Verb::Registry ? step->text : std::string();
    return true;
}

bool CanFail(Verb verb) { return InfoOf(verb).canFail; }

bool NeedsModule(Verb verb) { return InfoOf(verb).needsModule; }

// The scenario is filled in as the lines are read, so after a false return it may hold part of the
// steps and should not be run.
bool LoadScenario(const std::string& path, const ScenarioLimits& limits, Scenario* scenario,
                  std::string* error) {
    std::string text;
    if (!ReadInputFile(path, limits.maxFileBytes, &text, nullptr, error)) return false;
    scenario->path = path;
    scenario->directory = DirectoryOf(path);
    scenario->steps.clear();
    // Gathers the scenario file and the files its steps name, in order; a file used twice is
    // listed twice.
    scenario->inputs = {path};
    int moduleLine = 0;  // the first command that builds the module
    std::string moduleCommand;
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t index = 0; index < lines.size(); ++index) {
        // Line numbers start at 1 and count blank lines too. This also leaves 0 free to mean that
        // no command has built the module yet.
        const int line = static_cast<int>(index + 1);
        const std::string& content = lines[index];
        const std::string where = path + ":" + std::to_string(line) + ": ";
        Step step;
        step.line = line;
        std::string reason;
        const LineKind kind = ParseLine(*scenario, limits, content, &step, &reason);
        if (kind == LineKind::Blank) continue;
        if (kind == LineKind::Refused) {
            *error = where + reason;
            return false;
        }
        // Blank and comment lines have been passed over by now and do not count. With a maximum of
        // 3, the fourth command is refused.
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
        // Only the first such command is remembered. Commands like set, registry and watch need no
        // module, so setup lines may still follow them.
        if (moduleLine == 0 && NeedsModule(step.verb)) {
            moduleLine = line;
            moduleCommand = step.name;
        }
        // Must come before the move below, which may leave the step's path empty.
        if (!step.path.empty()) scenario->inputs.push_back(step.path);
        scenario->steps.push_back(std::move(step));
    }
    // Registry files are tried only if the stroke files passed.
    return CheckStrokeFiles(*scenario, limits, error) && CheckRegistryFiles(*scenario, error);
}

}  // namespace touchsim
