// touchsim as a user meets it: bad input and bad usage end before anything
// runs (exit 2, "file:line: reason", no output written); runs that cannot do
// what a step is for end at that step (exit 1) with what the simulator saw,
// every output written whole; and a run interrupted midway leaves the old
// outputs as they were.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "touchsim_process.h"

namespace {

using namespace touchsim_test;

// What a case expects of the --json and --svg outputs it names.
enum class Outputs {
    // Checked for both files, even in a case that names just one of them or none.
    Absent,     // none written (they did not exist before)
    // EndsAsItShould writes kOldContent into both files before the run, so a refused scenario has
    // something it could damage.
    Untouched,  // they existed before and still hold what they held
    // Goes with exit code 1 as well as 0: a run whose step fails still has to write both files to
    // the end.
    Whole,      // written, complete: every JSON line parses, the SVG is closed
};

// Rows of kCases fill this struct by position. A new field belongs at the end with a default
// value, as reg has, or the existing rows would need changing.
struct Case {
    // Becomes the last part of the gtest name, so it must be unique in the table and made of
    // characters gtest accepts there, such as letters and digits.
    const char* name;
    // Being a std::string, it can carry a NUL byte if it is built with an explicit length. NulByte
    // passes 20: 16 bytes up to the blank after "string", then a, NUL, b and the newline, which
    // puts the NUL at column 18.
    std::string scenario;           // case.scn; "" to use none
    std::vector<std::string> args;  // {scn} {json} {svg} {reg} {dir} are replaced
    int exitCode;
    // The placeholders are replaced here too, so a message can be expected with the real path in
    // it. It is matched as a substring, which lets a row leave out parts that vary.
    std::string fragment;  // expected in standard output or error
    Outputs outputs;
    std::string reg = "";  // case.reg, when the scenario imports one
};

// Adding or removing a line here shifts the "case.scn:N" numbers expected by the cases that use
// WithModule.
const char kModule[] = "processor pxa270\ncodec wm9712\ndisplay 640 480\n";  // lines 1-3
// Has to stay above kCases: both are filled at program start in the order they are defined in this
// file, and the rows copy this list through Args.
const std::vector<std::string> kOutputs = {"{scn}", "--json", "{json}", "--svg", "{svg}"};
// Neither JSON nor SVG, so it cannot pass for the output of a new run.
const char kOldContent[] = "an earlier run's output\n";

// Test names in ctest's list instead of the case's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string WithModule(const std::string& lines) { return kModule + lines; }

// Puts extra options after the scenario and both outputs. Cases that expect Outputs::Whole rely on
// this, since the test then wants both files.
std::vector<std::string> Args(std::vector<std::string> extra) {
    // Works on a copy, because kOutputs is shared by the rows.
    std::vector<std::string> args = kOutputs;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A calibration holds five points in turn, and its holds together must be shorter than the step
// limit or the scenario is refused with exit 2. "calibrate 30" under a 0.2 s limit needs 5 * 30 =
// 150 ms, so it starts and can then run into the limit with exit 1; "calibrate 400" under 2 s
// needs exactly 2000 ms and is refused. Keep this in mind when changing a hold or a limit. Sizes
// in messages count bytes: HugeWord's line is 16 + 1048576 = 1048592 long without its newline.
const Case kCases[] = {
    // Calibrations that cannot capture their points: the line, the point and why.
    {"TouchDisabled", WithModule("set Disabled dword 1\nenable\ncalibrate\n"), Args({}), 1,
     "case.scn:6: calibrate: point 0 of 5 at (320, 240) not captured: 17 samples in the 1700 ms "
     "hold, 17 accepted, but touch input is disabled (\"Disabled\" 1)",
     Outputs::Whole},
    {"NoSamplesAveraged", WithModule("set Samples dword 0\nenable\ncalibrate\n"), Args({}), 1,
     "case.scn:6: calibrate: point 0 of 5 at (320, 240) not captured: every measurement fails: "
     "\"Samples\" is 0",
     Outputs::Whole},
    {"PressureBelowMinimum", WithModule("set MinZValue dword 1000\nenable\ncalibrate\n"), Args({}),
     1, "17 rejected for low pressure (up to 614, \"MinZValue\" 1000)", Outputs::Whole},
    {"SpreadTighterThanNoise",
     WithModule("panel noise 0.01\nset MaxXVariance dword 2\nenable\ncalibrate\n"), Args({}), 1,
     "17 rejected by the spread test (X spread up to", Outputs::Whole},
    {"SpreadTighterThanSettling",
     WithModule("panel settling 3\nset MaxXVariance dword 5\nenable\ncalibrate\n"), Args({}), 1,
     "17 rejected by the spread test (X spread up to 34, \"MaxXVariance\" 5)", Outputs::Whole},
    {"Pxa300WithoutExternalCodec", "processor pxa300\nenable\ncalibrate\n", Args({}), 1,
     // (Enabling opens the link and powers the codec up as one it does not
     // know, which leaves this WM9712-class digitiser powered down.)
     "case.scn:3: calibrate: point 0 of 5 at (320, 240) not captured: no pen interrupt: pen "
     "detection was not armed when the stylus touched",
     Outputs::Whole},
    {"NoHold", WithModule("enable\ncalibrate 0\n"), Args({}), 1,
     "1 sample in the 0 ms hold, 1 accepted: too few for a capture", Outputs::Whole},
    {"HoldTooShort", WithModule("enable\ncalibrate 300\n"), Args({}), 1,
     "3 samples in the 300 ms hold, 3 accepted: too few for a capture", Outputs::Whole},
    {"HoldTooShortInRealTime", WithModule("enable\ncalibrate 300\n"), Args({"--real-time"}), 1,
     "samples in the 300 ms hold", Outputs::Whole},
    {"SamplingIntervalEndless", WithModule("set SamplingInterval dword 0xFFFFFFFF\nenable\ncalibrate\n"),
     Args({}), 1,
     "case.scn:6: calibrate: step limit of 30 s (--step-limit) reached at 30.004 s: the step needs "
     "the clock at 4294967.29",
     Outputs::Whole},
    {"ConversionWaitOfASecond", WithModule("set WaitSample dword 1000000\nenable\ncalibrate 30\n"),
     Args({"--step-limit", "0.2"}), 1,
     "step limit of 0.2 s (--step-limit) reached at 0.204 s; a driver thread was still "
     "busy-waiting; \"WaitSample\" 1000000 us before each conversion's result",
     Outputs::Whole},
    // Runs that would never end: held at the step limit, named with the setting
    // (a short limit, and calibration holds that fit in it: every simulated
    // second of a runaway busy-wait costs real time, most under emulation).
    {"SamplingIntervalZero", WithModule("set SamplingInterval dword 0\nenable\ncalibrate 30\n"),
     Args({"--step-limit", "0.2"}), 1,
     "step limit of 0.2 s (--step-limit) reached at 0.204 s; a driver thread was still "
     "busy-waiting; \"SamplingInterval\" is 0: the sample thread never waits between samples; "
     "point 0 of 5 at (320, 240) not captured: ",
     Outputs::Whole},
    {"SamplingIntervalZeroInRealTime", WithModule("set SamplingInterval dword 0\nenable\ncalibrate 150\n"),
     Args({"--real-time", "--step-limit", "1"}), 1, "step limit of 1 s (--step-limit) reached",
     Outputs::Whole},
    {"EndlessAveraging", WithModule("set Samples dword 4294967295\nenable\ncalibrate 30\n"),
     Args({"--step-limit", "0.2"}), 1,
     "\"Samples\" 4294967295 and \"DummySamples\" 0 conversions per reading; point 0 of 5 at (320, "
     "240) not captured: the driver had not finished its first sample",
     Outputs::Whole},
    {"EndlessDummies", WithModule("set DummySamples dword 0xFFFFFFFF\nenable\ncalibrate 30\n"),
     Args({"--step-limit", "0.2"}), 1, "\"DummySamples\" 4294967295 conversions per reading",
     Outputs::Whole},
    {"EndlessSettling", WithModule("set WaitX dword 4294967295\nenable\ncalibrate 30\n"),
     Args({"--step-limit", "0.2"}), 1,
     "\"WaitX\" 4294967295 us of settling; point 0 of 5 at (320, 240) not captured: the driver had "
     "not finished its first conversion",
     Outputs::Whole},
    // A step limit far beyond what the runaway sample thread reaches in 0.5 s.
    {"WallClockLimit", WithModule("set SamplingInterval dword 0\nenable\ncalibrate\n"),
     Args({"--wall-limit", "0.5", "--step-limit", "3600"}), 1,
     "wall-clock limit of 0.5 s (--wall-limit) reached", Outputs::Whole},
    {"EventLimit", WithModule("enable\ncalibrate\ntap 10 10\n"), Args({"--max-events", "10"}), 1,
     "case.scn:5: calibrate: more than 10 events (--max-events)", Outputs::Whole},
    {"RunLimit", WithModule("enable\nwait 600\nwait 600\n"), Args({"--run-limit", "1"}), 1,
     "case.scn:6: wait: run limit of 1 s (--run-limit) reached at 1.000 s", Outputs::Whole},
    // Steps that fail.
    {"LoadRefused", WithModule("fault MmMapIoSpace every\nenable\n"), Args({}), 1,
     "case.scn:5: enable: TOUCH.dll refused to load (LoadLibraryW error", Outputs::Whole},
    {"CalibrateBeforeEnable", WithModule("calibrate\nenable\n"), Args({}), 1,
     "case.scn:4: calibrate: the driver is not enabled", Outputs::Whole},
    {"TapBeforeEnable", WithModule("tap 10 10\n"), Args({}), 1,
     "case.scn:4: tap: the driver is not enabled", Outputs::Whole},
    {"BitDepthZero", WithModule("set BitDepth dword 0\nenable\ncalibrate\n"), Args({}), 1,
     "case.scn:6: calibrate: TouchPanelSetCalibration returned 0 (the driver wrote", Outputs::Whole},
    {"BitDepth16", WithModule("set BitDepth dword 16\nenable\ncalibrate\n"), Args({}), 1,
     "calibrate: TouchPanelSetCalibration returned 0", Outputs::Whole},
    {"BitDepth32", WithModule("set BitDepth dword 32\nenable\ncalibrate\n"), Args({}), 1,
     "calibrate: TouchPanelSetCalibration returned 0", Outputs::Whole},
    {"BitDepth12OnTenBitCodec", "codec ucb1400\nset BitDepth dword 12\nenable\ncalibrate\n", Args({}),
     1, "calibrate: TouchPanelSetCalibration returned 0", Outputs::Whole},
    {"PanelScaleZero", WithModule("panel scale 0 0\nenable\ncalibrate\n"), Args({}), 1,
     "calibrate: TouchPanelSetCalibration returned 0", Outputs::Whole},
    {"MaxCalErrorZero", WithModule("set MaxCalError dword 0\nenable\ncalibrate\n"), Args({}), 1,
     "calibrate: TouchPanelSetCalibration returned 0 (the driver wrote \"Maximum error", Outputs::Whole},
    {"ExpectedFailureSucceeds", WithModule("expect-fail enable\n"), Args({}), 1,
     "case.scn:4: enable: expected to fail (expect-fail), but it succeeded", Outputs::Whole},
    {"ExpectedFailure", WithModule("fault CreateThread every\nexpect-fail enable\n"), Args({}), 0,
     "line 5: enable failed, as expected: TouchPanelEnable returned 0; injected faults in force: "
     "CreateThread every call",
     Outputs::Whole},
    // Scenarios refused before anything runs.
    {"ScenarioIsADirectory", "", {"{dir}", "--json", "{json}", "--svg", "{svg}"}, 2,
     ": is a directory, not a file", Outputs::Absent},
    {"ScenarioIsADevice", "", {"/dev/zero", "--json", "{json}", "--svg", "{svg}"}, 2,
     "/dev/zero: is a device, not a file", Outputs::Absent},
    {"ScenarioMissing", "", {"{dir}/none.scn", "--json", "{json}"}, 2,
     "none.scn: cannot be read: No such file or directory", Outputs::Absent},
    {"ScenarioTooLarge", std::string(4u << 20, '#') + "\n", Args({}), 2,
     "case.scn: is 4194305 bytes long, more than the 4194304 a file may have", Outputs::Absent},
    {"PositionOutOfRange", WithModule("enable\ntap 4294967616 240\n"), Args({}), 2,
     "case.scn:5: '4294967616' is out of range for an x position (-32768 to 32767)",
     Outputs::Untouched},
    {"DisplayOutOfRange", "display 2147483648 480\n", Args({}), 2,
     "case.scn:1: '2147483648' is out of range for a display width (1 to 16384)", Outputs::Absent},
    {"NegativeWait", WithModule("enable\nwait -5\n"), Args({}), 2,
     "case.scn:5: '-5' is a negative duration", Outputs::Absent},
    {"NegativeHold", WithModule("enable\ncalibrate -1\n"), Args({}), 2,
     "case.scn:5: '-1' is a negative duration", Outputs::Absent},
    {"WaitPastTheStepLimit", WithModule("enable\nwait 30001\n"), Args({}), 2,
     "case.scn:5: 30001 ms is longer than the step limit of 30 s (--step-limit)", Outputs::Absent},
    // A step as long as the step limit cannot end within it: refused before it runs.
    {"WaitAsLongAsTheStepLimit", WithModule("enable\nwait 30000\n"), Args({}), 2,
     "case.scn:5: 30000 ms is as long as the step limit of 30 s (--step-limit); a step must end within it",
     Outputs::Absent},
    {"HoldAsLongAsTheStepLimit", WithModule("enable\nhold 1 1 2000\n"), Args({"--step-limit", "2"}), 2,
     "case.scn:5: 2000 ms is as long as the step limit of 2 s", Outputs::Absent},
    {"DragAsLongAsTheStepLimit", WithModule("enable\ndrag 1 1 9 9 2000\n"), Args({"--step-limit", "2"}), 2,
     "case.scn:5: 2000 ms is as long as the step limit of 2 s", Outputs::Absent},
    {"CalibrationHoldsPastTheStepLimit", WithModule("enable\ncalibrate 7000\n"), Args({}), 2,
     "case.scn:5: 5 holds of 7000 ms (35000 ms in all) are longer than the step limit of 30 s (--step-limit)",
     Outputs::Absent},
    {"CalibrationHoldsAsLongAsTheStepLimit", WithModule("enable\ncalibrate 400\n"), Args({"--step-limit", "2"}),
     2, "case.scn:5: 5 holds of 400 ms (2000 ms in all) are as long as the step limit of 2 s", Outputs::Absent},
    // Limits and outputs that name nothing.
    {"StepLimitNaN", WithModule("enable\n"), Args({"--step-limit", "nan"}), 2,
     "--step-limit: 'nan' is not a number of seconds", Outputs::Absent},
    {"RunLimitNaN", WithModule("enable\n"), Args({"--run-limit", "NaN"}), 2,
     "--run-limit: 'NaN' is not a number of seconds", Outputs::Absent},
    {"WallLimitInfinite", WithModule("enable\n"), Args({"--wall-limit", "inf"}), 2,
     "--wall-limit: 'inf' is not a number of seconds", Outputs::Absent},
    {"EmptyJsonName", WithModule("enable\n"), {"{scn}", "--json", "", "--svg", "{svg}"}, 2,
     "--json: an empty name names no file", Outputs::Absent},
    // A quoted string, as a .reg file writes it: the quotes are not part of the value.
    {"QuotedString", WithModule("set TouchButton0 string \"0,485,80,40,27\"  # the \"Esc\" button\n"
                                "enable\ncalibrate\ntap 40 500\n"),
     Args({}), 0, "swallowed by the touch button of vk 0x1b", Outputs::Whole},
    {"QuotedStringWithBlanksAndEscapes", WithModule("set Name string \"a \\\"b\\\" # c\\\\\"\nenable\n"),
     Args({}), 0, "set Name = a \"b\" # c\\", Outputs::Whole},
    // Shifts add up, and the note says where the panel is in all.
    {"PanelShiftsAddUp", WithModule("enable\npanel-shift 10 -5\npanel-shift 0 0\n"), Args({}), 0,
     "panel shifted by (0, 0) px, (10, -5) px in all", Outputs::Whole},
    {"QuotedStringNotClosed", WithModule("set Name string \"abc\n"), Args({}), 2,
     "case.scn:4: the quoted string at column 17 has no closing quote", Outputs::Absent},
    {"TextAfterTheClosingQuote", WithModule("set Name string \"abc\"def\n"), Args({}), 2,
     "case.scn:4: text right after the closing quote at column 21", Outputs::Absent},
    {"BadValueOnTheLastLine", WithModule("enable\ncalibrate\ntap 1 1\ntap 1 1 abc\n"), Args({}), 2,
     "case.scn:7: 'abc' is not a whole number (a duration in milliseconds)", Outputs::Untouched},
    {"DwordTooLarge", "set Samples dword 4294967296\n", Args({}), 2,
     "case.scn:1: '4294967296' is not a dword", Outputs::Absent},
    {"UnknownCommand", "frobnicate 1\n", Args({}), 2, "case.scn:1: unknown command 'frobnicate'",
     Outputs::Absent},
    {"ExpectFailOnAWait", "expect-fail wait 10\n", Args({}), 2,
     "case.scn:1: 'wait' cannot fail, so expect-fail does not apply", Outputs::Absent},
    {"ModuleChangedAfterItIsBuilt", "enable\ndisplay 320 240\n", Args({}), 2,
     "case.scn:2: 'display' must come before line 1 ('enable'), where the module is built",
     Outputs::Absent},
    {"TooManyCommands", "wait 1\nwait 1\nwait 1\nwait 1\n", Args({"--max-steps", "3"}), 2,
     "case.scn:4: more than 3 commands (--max-steps)", Outputs::Absent},
    {"ByteOrderMarkAccepted", "\xEF\xBB\xBF" + WithModule("enable\ntap 320 240\ndisable\n"), Args({}),
     0, "touchsim: ", Outputs::Whole},
    {"NotUtf8", WithModule("set Name string caf\xE9\n"), Args({}), 2,
     "case.scn:4: byte 0xE9 at column 20 is not UTF-8", Outputs::Absent},
    {"NulByte", WithModule(std::string("set Name string a\0b\n", 20)), Args({}), 2,
     "case.scn:4: NUL byte at column 18", Outputs::Absent},
    {"HugeWord", "set Name string " + std::string(1u << 20, 'A') + "\n", Args({}), 2,
     "case.scn:1: the line is 1048592 bytes long, more than 4096", Outputs::Absent},
    {"BadRegistryFile", WithModule("registry case.reg\n"), Args({}), 2,
     "case.reg:3: ", Outputs::Absent,
     "REGEDIT4\n\n\"Samples\"=dword:nonsense\n"},
    // .reg files are held to the line rules of every input.
    {"RegistryFileNotUtf8", WithModule("registry case.reg\n"), Args({}), 2,
     "case.reg:4: byte 0xE9 at column 12 is not UTF-8 (imported at {scn}:4)", Outputs::Absent,
     "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n\"Name\"=\"caf\xE9\"\n"},
    {"RegistryFileNul", WithModule("registry case.reg\n"), Args({}), 2, "case.reg:3: NUL byte at column 2",
     Outputs::Absent, std::string("REGEDIT4\n\n\"\0\"=\"x\"\n", 17)},
    {"RegistryFileLongLine", WithModule("registry case.reg\n"), Args({}), 2,
     "case.reg:4: the line is 6009 bytes long, more than 4096", Outputs::Absent,
     "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n\"Name\"=\"" + std::string(6000, 'a') +
         "\"\n"},
    {"RegistryValueNameTooLong", WithModule("registry case.reg\n"), Args({}), 2,
     "case.reg:4: a value name of 256 characters; the registry takes at most 255", Outputs::Absent,
     "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n\"" + std::string(256, 'n') +
         "\"=dword:1\n"},
    // Outputs that would destroy an input or each other.
    {"JsonOverTheScenario", WithModule("enable\n"), {"{scn}", "--json", "{scn}"}, 2,
     "--json {scn}: is an input of the run ({scn}); it would be overwritten", Outputs::Absent},
    {"SvgOverTheRegistryFile", WithModule("registry case.reg\nenable\n"),
     {"{scn}", "--svg", "{reg}"}, 2, "--svg {reg}: is an input of the run", Outputs::Absent,
     "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n\"Samples\"=dword:00000004\n"},
    {"BothOutputsOneFile", WithModule("enable\n"), {"{scn}", "--json", "{json}", "--svg", "{json}"},
     2, "--json {json}: is also the output of --svg", Outputs::Absent},
    {"OutputInAMissingFolder", WithModule("enable\n"), {"{scn}", "--json", "{dir}/no/such.json"}, 2,
     "--json {dir}/no/such.json: its folder does not exist", Outputs::Absent},
    {"OutputIsAFolder", WithModule("enable\n"), {"{scn}", "--svg", "{dir}"}, 2,
     "--svg {dir}: is a folder; an output must be a file", Outputs::Absent},
    {"OutputCannotBeCreated", WithModule("enable\n"), {"{scn}", "--json", "/proc/self/out.json"}, 2,
     "--json /proc/self/out.json: cannot be written", Outputs::Absent},
    // Usage.
    {"SeedNotANumber", WithModule("enable\n"), Args({"--seed", "abc"}), 2, "--seed", Outputs::Absent},
    {"UnknownOption", WithModule("enable\n"), Args({"--frobnicate"}), 2, "--frobnicate",
     Outputs::Absent},
    {"NoScenario", "", {}, 2, "SCENARIO is required", Outputs::Absent},
    {"Help", "", {"--help"}, 0, "Exit codes:", Outputs::Absent},
    {"Version", "", {"--version"}, 0, "touchsim ", Outputs::Absent},
};

// Replaces every occurrence, as a fragment may name the same placeholder twice
// (JsonOverTheScenario has {scn} two times). The text to look for must not be empty: an empty
// string is found at every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. Starting again at the same place would loop
    // forever if the replacement contained the text it replaces.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// gtest builds a new fixture object for each case, so files written by one case are not in the way
// of the next through a shared folder_ member.
class TouchsimCli : public ::testing::TestWithParam<Case> {
protected:
    // Used on the arguments and on the expected fragment alike, so both speak of the same paths.
    // Each pass scans the result of the one before; the folder's own path must therefore not
    // contain a placeholder.
    std::string Expand(const std::string& text) const {
        std::string expanded = Replace(text, "{scn}", folder_ / "case.scn");
        expanded = Replace(expanded, "{json}", folder_ / "out.json");
        expanded = Replace(expanded, "{svg}", folder_ / "out.svg");
        expanded = Replace(expanded, "{reg}", folder_ / "case.reg");
        return Replace(expanded, "{dir}", folder_.Path());
    }

    // Holds a case's inputs and outputs, and is also handed to RunTouchsim. Its path is known only
    // once the test runs, which is why the table uses placeholders.
    ScratchFolder folder_;
};

// The ASSERT macros return from this helper only, not from the test that called it; the caller
// goes on with its next check after a failure here.
void ExpectWholeJson(const std::string& text, int exitCode) {
    // Must come before the next check, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    // getline below also returns a last line without a newline, so a file cut just before its
    // final newline would otherwise go unnoticed.
    ASSERT_EQ('\n', text.back()) << "the last line is cut off";
    std::istringstream lines(text);
    nlohmann::json last;
    for (std::string line; std::getline(lines, line);) {
        // accept() reports bad JSON as false, where parse() would throw. Asking it first makes the
        // failure message show the offending line.
        ASSERT_TRUE(nlohmann::json::accept(line)) << "not JSON: " << line;
        // Overwritten on each round, so after the loop it holds the final record, the one that is
        // judged below.
        last = nlohmann::json::parse(line);
    }
    // value() with a default turns a missing key into a failed comparison instead of an exception.
    EXPECT_EQ("result", last.value("type", "")) << "the closing record is missing";
    // The record has to repeat the exit code of the process: a run that stopped at a failed step
    // closes its JSON with 1. The default of -1 matches no code expected here.
    EXPECT_EQ(exitCode, last.value("exit_code", -1));
}

// Looks at both ends only. A picture cut off midway lacks the closing tag, which is what this is
// meant to catch; the drawing between the ends is not examined.
void ExpectWholeSvg(const std::string& text) {
    // rfind with position 0 can match at the very start only, so this is a "starts with" test that
    // does not search the whole picture.
    EXPECT_EQ(0u, text.rfind("<svg ", 0)) << text.substr(0, 80);
    const std::string end = "</svg>\n";
    // The size is compared first because the subtraction is unsigned: for a 3-byte text, 3 - 7
    // would wrap to a huge offset and compare() would throw.
    EXPECT_TRUE(text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0);
}

// Sets up the folder as the case asks, runs touchsim once, then judges in turn the exit code, the
// message, the inputs, the outputs and what else lies in the folder. Most checks are EXPECTs, so
// one run shows all that went wrong with a case.
TEST_P(TouchsimCli, EndsAsItShould) {
    const Case& c = GetParam();
    // Cases without a scenario text get no case.scn, for example those that name a folder, a
    // device or a missing file.
    if (!c.scenario.empty()) WriteFile(folder_ / "case.scn", c.scenario);
    if (!c.reg.empty()) WriteFile(folder_ / "case.reg", c.reg);
    // Read before the run, to be compared with the file afterwards; SvgOverTheRegistryFile names
    // this very file as an output.
    const std::string reg = c.reg.empty() ? std::string() : ReadFile(folder_ / "case.reg");
    // In the other cases the folder starts without outputs, so finding one afterwards proves that
    // this run wrote it.
    if (c.outputs == Outputs::Untouched) {
        WriteFile(folder_ / "out.json", kOldContent);
        WriteFile(folder_ / "out.svg", kOldContent);
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(Expand(arg));
    const Outcome outcome = RunTouchsim(args, folder_);
    // The table does not say which stream carries a message, so both are searched as one text.
    const std::string all = outcome.out + outcome.err;

    EXPECT_EQ(c.exitCode, outcome.exitCode) << all.substr(0, 2000);
    // The output shown on failure is cut to 2000 characters, as a report can be much longer.
    EXPECT_NE(std::string::npos, all.find(Expand(c.fragment))) << all.substr(0, 2000);
    // Guards against a message that echoes its input: HugeWord has a word of 1 MiB, and quoting it
    // whole would break this limit.
    EXPECT_LT(outcome.err.size(), 2000u) << "messages stay brief";
    if (!c.scenario.empty()) {
        // Matters most for JsonOverTheScenario, where the scenario itself is named as the output.
        EXPECT_EQ(c.scenario, ReadFile(folder_ / "case.scn")) << "input changed";
    }
    if (!c.reg.empty()) {
        EXPECT_EQ(reg, ReadFile(folder_ / "case.reg")) << "input changed";
    }
    // Taken after the run has ended, and used both for the outputs and for the search for
    // leftovers at the end.
    const std::vector<std::string> names = folder_.Names();
    const bool json = std::count(names.begin(), names.end(), "out.json") > 0;
    const bool svg = std::count(names.begin(), names.end(), "out.svg") > 0;
    switch (c.outputs) {
        case Outputs::Absent:
            EXPECT_FALSE(json);
            EXPECT_FALSE(svg);
            break;
        case Outputs::Untouched:
            // Comparing the content also covers removal and truncation, not just overwriting.
            EXPECT_EQ(kOldContent, ReadFile(folder_ / "out.json"));
            EXPECT_EQ(kOldContent, ReadFile(folder_ / "out.svg"));
            break;
        case Outputs::Whole:
            // Demands both files, so a case marked Whole has to pass --json and --svg. The ASSERT
            // ends the test here rather than reading a file that is not there.
            ASSERT_TRUE(json && svg);
            // The case's exit code is passed on, so the closing record is checked for failed runs
            // as well.
            ExpectWholeJson(ReadFile(folder_ / "out.json"), c.exitCode);
            ExpectWholeSvg(ReadFile(folder_ / "out.svg"));
            break;
    }
    // A temporary file is recognised by the dot its name starts with. If the program named such
    // files differently, this check and those in the tests below would have to follow.
    for (const std::string& name : names)
        EXPECT_NE('.', name[0]) << "a temporary file was left behind: " << name;
}

// The name function gives readable names such as Cases/TouchsimCli.EndsAsItShould/TouchDisabled in
// place of a running index, so a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, TouchsimCli, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// --json -: standard output carries JSON lines only, the closing record last.
TEST(TouchsimCliStdout, JsonOnStandardOutputIsOnlyJson) {
    ScratchFolder folder;
    WriteFile(folder / "case.scn", WithModule("enable\ncalibrate\ntap 320 240\ndisable\n"));
    // The dash sends the records to standard output, where the readable report must then not
    // appear.
    const Outcome outcome = RunTouchsim({folder / "case.scn", "--json", "-"}, folder);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    // Every line of the output has to parse, so a single line of plain text among the records
    // fails the test.
    ExpectWholeJson(outcome.out, 0);
}

// A run ended by --max-events stops keeping its events: the stroke it was
// in is not judged (its delivered samples were not kept), so nothing counts
// as the driver's drops.
TEST(TouchsimCliLimits, EventsNotKeptAreNotTheDriversDrops) {
    ScratchFolder folder;
    WriteFile(folder / "case.scn",
              WithModule("enable\ncalibrate\nset SamplingInterval dword 10\nsettings-changed\n"
                         "tap 100 100 3000\n"));
    // A 3000 ms tap sampled every 10 ms gives about 300 samples, far more than the 100 events
    // allowed, so the limit falls inside the stroke.
    const Outcome outcome =
        RunTouchsim({folder / "case.scn", "--json", "-", "--max-events", "100"}, folder);
    EXPECT_EQ(1, outcome.exitCode) << outcome.err;
    EXPECT_NE(std::string::npos,
              outcome.err.find("case.scn:8: tap: more than 100 events (--max-events)"))
        << outcome.err;
    EXPECT_NE(std::string::npos, outcome.out.find("stroke 5 not judged"));
    const size_t summary = outcome.out.find("{\"type\":\"summary\"");
    // Has to be an ASSERT: substr() in the message below would throw if the summary had not been
    // found.
    ASSERT_NE(std::string::npos, summary);
    // The search starts at the summary, so the same text in an earlier record cannot satisfy it.
    // The comma makes sure the value is exactly 0.
    EXPECT_NE(std::string::npos, outcome.out.find("\"dropped_accepted\":0,", summary))
        << outcome.out.substr(summary);
    // Looks for a list with at least one entry; an empty list of faults is accepted.
    EXPECT_EQ(std::string::npos, outcome.out.find("\"faults\":[{"));
}

// A run stopped midway (once its first samples are reported, in real time so
// that it is still running) leaves the outputs of the run before it as they
// were, and no temporary file.
TEST(TouchsimCliInterrupted, LeavesTheOldOutputs) {
    ScratchFolder folder;
    // Both steps stay under the 30 s step limit, and together they last 40 s in real time, so the
    // run is still going when the signal arrives.
    WriteFile(folder / "case.scn", WithModule("enable\ntap 320 240 20000\nwait 20000\n"));
    WriteFile(folder / "out.json", kOldContent);
    WriteFile(folder / "out.svg", kOldContent);
    // SIGTERM can be handled by a program, SIGKILL cannot. The second round shows that the old
    // outputs survive without any clean-up code getting a chance to run.
    for (int signal : {SIGTERM, SIGKILL}) {
        TouchsimProcess process({folder / "case.scn", "--real-time", "--json", folder / "out.json",
                                 "--svg", folder / "out.svg"},
                                folder / "run.out", folder / "run.err");
        // Waits until the report shows that the driver was enabled. Running() ends the loop if the
        // process has died early, which would otherwise hang the test.
        while (ReadFile(folder / "run.out").find("TouchPanelEnable: 1") == std::string::npos &&
               process.Running())
            sched_yield();
        process.Kill(signal);
        // Wait() gives 1000 plus the signal number for a process ended by a signal, 1015 for
        // SIGTERM and 1009 for SIGKILL. A normal exit status is at most 255, so the two cannot be
        // confused.
        EXPECT_EQ(1000 + signal, process.Wait());
        EXPECT_EQ(kOldContent, ReadFile(folder / "out.json"));
        EXPECT_EQ(kOldContent, ReadFile(folder / "out.svg"));
        for (const std::string& name : folder.Names())
            EXPECT_NE('.', name[0]) << "a temporary file was left behind: " << name;
    }
}

// Stopped at any moment near its end, while its outputs are written, a run
// leaves its JSON and its picture both the earlier run's or both its own,
// never one of each, and no temporary file.
TEST(TouchsimCliInterrupted, NearItsEndNeverMixesTheOutputs) {
    ScratchFolder folder;
    // The noise makes the result depend on the seed. Without it, runs with seeds 1 and 2 could
    // come out alike and a mixture could not be told from a proper pair.
    WriteFile(folder / "case.scn", WithModule("panel noise 0.003\nenable\ncalibrate\ntap 320 240\ndrag 10 10 600 400 500\n"));
    // Runs differ in seed and output names alone. The test needs the same seed to give the same
    // bytes under another output name, since "out" is compared with "new".
    const auto run = [&](const std::string& seed, const std::string& prefix) {
        return std::vector<std::string>{folder / "case.scn", "--quiet", "--seed", seed, "--json",
                                        folder / (prefix + ".json"), "--svg", folder / (prefix + ".svg")};
    };
    ASSERT_EQ(0, RunTouchsim(run("2", "old"), folder).exitCode);
    // Times the whole reference run, process start included, to know when the end of a later run
    // is to be expected.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, RunTouchsim(run("1", "new"), folder).exitCode);
    const auto took = std::chrono::steady_clock::now() - start;
    const auto pair = [&](const std::string& prefix) {
        return std::make_pair(ReadFile(folder / (prefix + ".json")), ReadFile(folder / (prefix + ".svg")));
    };
    const auto old = pair("old"), fresh = pair("new");
    // Each file must differ between the two runs. If just one did, a JSON of one run beside a
    // picture of the other could equal a proper pair.
    ASSERT_NE(old.first, fresh.first);
    ASSERT_NE(old.second, fresh.second);
    // A fixed seed gives the same series of delays relative to the run time on each execution of
    // the test; the exact moment still varies with the machine.
    std::mt19937 random(11);
    int before = 0, after = 0;
    for (int attempt = 0; attempt < TOUCHSIM_INTERRUPT_TRIES; ++attempt) {
        // Restored for each attempt, because the one before may have got as far as replacing both
        // files.
        WriteFile(folder / "out.json", old.first);
        WriteFile(folder / "out.svg", old.second);
        TouchsimProcess process(run("1", "out"), folder / "run.out", folder / "run.err");
        // Sleeps for 70 to 119 percent of the reference time: with a run of 200 ms, between 140
        // and 238 ms. The signal thus lands before, during or after the writing of the outputs.
        std::this_thread::sleep_for(took * (70 + random() % 50) / 100);
        process.Kill(attempt % 2 ? SIGINT : SIGTERM);
        // The exit status is left unchecked, as the run may have finished before the signal came.
        // Waiting is still needed, so that the files are final when they are read.
        process.Wait();
        const auto now = pair("out");
        EXPECT_TRUE(now == old || now == fresh) << "attempt " << attempt << ": a JSON and a picture of two runs";
        // Each comparison adds 0 or 1, so the two totals show how the attempts were spread.
        before += now == old, after += now == fresh;
        for (const std::string& name : folder.Names())
            ASSERT_NE('.', name[0]) << "a temporary file was left behind: " << name;
    }
    // For information only: no spread is required, since it depends on the machine's timing.
    std::printf("stopped before the outputs were renamed: %d, after: %d\n", before, after);
}

// Neither output can be written (a file size limit, as a full disk): both
// are attempted and both failures named, and the earlier outputs stay.
TEST(TouchsimCliOutputs, EachOutputIsAttemptedWhenAnotherFails) {
    ScratchFolder folder;
    WriteFile(folder / "case.scn", WithModule("enable\ncalibrate\ntap 320 240\n"));
    WriteFile(folder / "out.json", kOldContent);
    WriteFile(folder / "out.svg", kOldContent);
    rlimit saved{};
    // Kept so that the limit can be put back right after the process is started.
    getrlimit(RLIMIT_FSIZE, &saved);
    // Lowers the soft limit alone. The hard limit stays as it was, because an unprivileged process
    // could not raise it again afterwards.
    const rlimit small{2000, saved.rlim_max};
    // Beyond the limit a write fails with EFBIG, once SIGXFSZ is ignored
    // (which the run inherits).
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    // Must be set before the process is started, which inherits it. The limit counts for each file
    // the run writes, so its messages in run.err have to fit in 2000 bytes too.
    setrlimit(RLIMIT_FSIZE, &small);
    Outcome outcome;
    {
        TouchsimProcess process({folder / "case.scn", "--quiet", "--json", folder / "out.json", "--svg", folder / "out.svg"},
                                folder / "run.out", folder / "run.err");
        // The started process keeps the limit it inherited; the test's own process is released at
        // once, as it may have to write larger files itself.
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &old, nullptr);
        // Called after the signal handling and the limit have been restored, so the wait does not
        // keep the test process under them.
        outcome.exitCode = process.Wait();
    }
    outcome.err = ReadFile(folder / "run.err");
    EXPECT_EQ(1, outcome.exitCode) << outcome.err;
    // "File too large" is the system's text for EFBIG. The slash binds more tightly than the plus,
    // so the path is complete before the message is put together.
    EXPECT_NE(std::string::npos, outcome.err.find("--json " + folder / "out.json" + ": cannot be written: File too large"))
        << outcome.err;
    // Finding this second message proves that the failure of the JSON did not stop the attempt at
    // the picture.
    EXPECT_NE(std::string::npos, outcome.err.find("--svg " + folder / "out.svg" + ": cannot be written: File too large"))
        << outcome.err;
    EXPECT_NE(std::string::npos, outcome.err.find("no output written: the outputs are written together or not at all; "
                                                  "the earlier ones are as they were"))
        << outcome.err;
    EXPECT_EQ(kOldContent, ReadFile(folder / "out.json"));
    EXPECT_EQ(kOldContent, ReadFile(folder / "out.svg"));
    for (const std::string& name : folder.Names())
        EXPECT_NE('.', name[0]) << "a temporary file was left behind: " << name;
}

// --help and --version that cannot be written are a failure, not a success.
TEST(TouchsimCliOutputs, HelpAndVersionToAFullDiskFail) {
    ScratchFolder folder;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--version"}, {"sweep", "--help"}, {"sweep", "merge", "--help"}}) {
        // Writes to /dev/full fail with "No space left on device". With buffered output such an
        // error may show up only at the flush, so the program has to check that as well before it
        // reports success.
        TouchsimProcess process(args, "/dev/full", folder / "err");
        EXPECT_EQ(2, process.Wait()) << args.back();
        // The complaint is looked for on standard error, since standard output is the stream that
        // fails.
        EXPECT_NE(std::string::npos,
                  ReadFile(folder / "err").find("could not be written: No space left on device"))
            << ReadFile(folder / "err");
    }
}

}  // namespace
