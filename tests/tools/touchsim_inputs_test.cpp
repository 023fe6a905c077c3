// What a run is given besides its scenario lines, as a user meets it:
// recorded strokes (play FILE), refused line by line before anything runs
// and played at the rows' times, and driver settings from the command line
// (--set NAME=VALUE), which win over the scenario's registry and set lines.
#include <algorithm>

#include "touchsim_process.h"

namespace {

using namespace touchsim_test;

// Samples every 10 ms: a calibration point is captured after 25 of them, so
// holds of 300 ms do (short runs, also under emulation).
const char kModule[] =
    "processor pxa270\ncodec wm9712\ndisplay 640 480\nset SamplingInterval dword 10\n";  // lines 1-4

// --- stroke files refused ----------------------------------------------------

struct StrokeCase {
    // Becomes the test's name suffix through the generator below, so it must be unique and hold
    // only letters and digits.
    const char* name;
    std::string csv;
    const char* message;  // after "{dir}/case.csv:"
};

const StrokeCase kBadStrokes[] = {
    {"PenState", "0,10,10,down\n5,10,10,sideways\n",
     "2: 'sideways' is not a pen state (down or up, 1 or 0)"},
    {"TooFewFields", "0,10,10\n", "1: 3 fields; a row is time_ms,x,y,pen[,pressure]"},
    {"TooManyFields", "0,10,10,down,0.5,7\n", "1: 6 fields; a row is time_ms,x,y,pen[,pressure]"},
    {"NegativeTime", "-5,10,10,down\n", "1: '-5' is a negative time; times are milliseconds from 0"},
    {"TimeNotANumber", "soon,10,10,down\n", "1: 'soon' is not a time in milliseconds"},
    {"TimeInNanoseconds", "0.0001,10,10,down\n", "1: '0.0001' has more than three decimals (microseconds)"},
    {"TimeGoesBack", "0,1,1,down\n10,1,1,down\n10,1,1,up\n", "3: time 10 ms is not after the time of line 2"},
    {"PastTheStepLimit", "0,1,1,down\n30000.001,1,1,up\n",
     "2: the row comes 30 s after the first (line 1), later than the step limit of 30 s (--step-limit)"},
    {"AsLateAsTheStepLimit", "0,1,1,down\n30000,1,1,up\n",
     "2: the row comes 30 s after the first (line 1), as late as the step limit of 30 s (--step-limit); a step "
     "must end within it"},
    {"XOutOfRange", "0,40000,10,down\n9,,,up\n", "1: '40000' is out of range for an x position (-32768 to 32767)"},
    {"YNotANumber", "0,10,0x20,down\n9,,,up\n", "1: '0x20' is not a number (a y position)"},
    {"NoPositionWhileDown", "0,,,down\n9,,,up\n", "1: '' is not a number (an x position)"},
    {"PressureAboveOne", "0,10,10,down,1.5\n9,,,up\n", "1: '1.5' is out of range for a pressure (0 to 1)"},
    {"PressureWhileUp", "0,10,10,down\n9,10,10,up,0.4\n", "2: a pressure of 0.4 on a pen-up row (empty or 0 there)"},
    {"HeaderAfterARow", "0,10,10,down\ntime_ms,x,y,pen\n", "2: 'time_ms' is not a time in milliseconds"},
    {"EndsWithThePenDown", "time_ms,x,y,pen\n0,10,10,down\n5,11,10,down\n",
     "3: the last row leaves the pen down; end with a pen-up row"},
    {"NoPenDown", "# nothing but\n0,10,10,up\n", " no pen-down row: nothing to play"},
    {"Empty", "", " no pen-down row: nothing to play"},
    {"NotUtf8", "0,10,10,down\n9,10,10,up # caf\xE9\n", "2: byte 0xE9 at column 17 is not UTF-8"},
    {"NulByte", std::string("0,10,10,do\0wn\n", 14), "1: NUL byte at column 11"},
};

void PrintTo(const StrokeCase& c, std::ostream* out) { *out << c.name; }

class StrokeFileRefused : public ::testing::TestWithParam<StrokeCase> {};

// Exit 2 with "file:line: reason (played at scenario:line)", nothing run and
// no output written.
TEST_P(StrokeFileRefused, BeforeAnythingRuns) {
    const StrokeCase& c = GetParam();
    ScratchFolder folder;
    WriteFile(folder / "case.scn", std::string(kModule) + "enable\ncalibrate 300\nplay case.csv\n");
    WriteFile(folder / "case.csv", c.csv);
    const Outcome outcome =
        RunTouchsim({folder / "case.scn", "--json", folder / "out.json", "--svg", folder / "out.svg"}, folder);
    EXPECT_EQ(2, outcome.exitCode) << outcome.err;
    EXPECT_EQ("", outcome.out);
    // Equality, not a search: a second complaint or other text on standard error fails the case
    // too. The scenario names case.csv alone, and the message gives it below the scenario's
    // folder.
    EXPECT_EQ(folder.Path() + "/case.csv:" + c.message + " (played at " + folder.Path() + "/case.scn:7)\n",
              outcome.err);
    EXPECT_EQ(c.csv, ReadFile(folder / "case.csv"));
    // Names() is sorted. The touchsim files are the output streams captured by RunTouchsim;
    // out.json and out.svg must be absent, though both were asked for.
    EXPECT_EQ((std::vector<std::string>{"case.csv", "case.scn", "touchsim.err", "touchsim.out"}),
              folder.Names());
}

INSTANTIATE_TEST_SUITE_P(Cases, StrokeFileRefused, ::testing::ValuesIn(kBadStrokes),
                         [](const ::testing::TestParamInfo<StrokeCase>& info) { return info.param.name; });

TEST(StrokeFileInput, MissingOrAnOutputIsRefused) {
    ScratchFolder folder;
    WriteFile(folder / "case.scn", std::string(kModule) + "enable\nplay none.csv\n");
    Outcome outcome = RunTouchsim({folder / "case.scn"}, folder);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_NE(std::string::npos,
              outcome.err.find("case.scn:6: play " + folder.Path() + "/none.csv: cannot be read"))
        << outcome.err;

    WriteFile(folder / "case.scn", std::string(kModule) + "enable\nplay case.csv\n");
    WriteFile(folder / "case.csv", "0,1,1,down\n5,1,1,up\n");
    outcome = RunTouchsim({folder / "case.scn", "--svg", folder / "case.csv"}, folder);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_NE(std::string::npos, outcome.err.find("is an input of the run")) << outcome.err;
    // The recording must survive: opening the SVG for writing before the check would have emptied
    // it.
    EXPECT_EQ("0,1,1,down\n5,1,1,up\n", ReadFile(folder / "case.csv"));
}

// --- stroke files played -----------------------------------------------------

// Two strokes, recorded with a header, pressures and a device's time base;
// the pen-up rows repeat the last position or leave it out.
const char kTwoStrokes[] =
    "time_ms,x,y,pen,pressure\n"
    "# a stroke right and down, then a held dot\n"
    "5000,100,100,down,0.6\n"
    "5050.5,150,125,down,0.5\n"
    "5100,200,150,down\n"
    "5150,200,150,up,0\n"
    "5400,400,300,1\n"
    "5500,,,0\n";

// Rebuilds the strokes from the JSON sample records: a change from pen up to pen down opens a
// stroke, and each pen-down sample extends it. Only time differences are compared, so the
// recording's start at 5000 ms does not matter.
TEST(StrokeFileInput, PlaysTheRowsAtTheirTimes) {
    ScratchFolder folder;
    WriteFile(folder / "case.scn", std::string(kModule) + "enable\ncalibrate 300\nplay case.csv\n");
    WriteFile(folder / "case.csv", kTwoStrokes);
    const Outcome outcome = RunTouchsim({folder / "case.scn", "--json", "-"}, folder);
    ASSERT_EQ(0, outcome.exitCode) << outcome.err;
    struct Stroke {
        double firstMs = 0, lastMs = 0;  // pen-down samples
        std::vector<double> x, y;
    };
    std::vector<Stroke> strokes;
    bool down = false;
    for (const nlohmann::json& r : JsonRecords(outcome.out)) {
        if (r["type"] != "sample" || r["line"] != 7) continue;
        const unsigned flags = r["flags"];
        const bool sampleDown = (flags & 0x02) != 0;
        ASSERT_EQ(0u, flags & 0x10) << r.dump();
        // The comma makes both expressions the body of the if. Record times are microseconds, so
        // 5000 becomes 5 ms.
        if (sampleDown && !down) strokes.emplace_back(), strokes.back().firstMs = r["t_us"].get<double>() / 1000;
        if (sampleDown) {
            strokes.back().lastMs = r["t_us"].get<double>() / 1000;
            // Records hold positions in quarters of the file's units: a row's x of 100 is expected
            // as about 400, and 400 / 4 = 100.
            strokes.back().x.push_back(r["x"].get<double>() / 4);
            strokes.back().y.push_back(r["y"].get<double>() / 4);
        }
        down = sampleDown;
    }
    ASSERT_EQ(2u, strokes.size());
    // Samples every 10 ms while the pen is down: 150 ms and 100 ms of it.
    EXPECT_NEAR(150, strokes[0].lastMs - strokes[0].firstMs, 12);
    // Rows 5400 to 5500 give 100 ms, as 5000 to 5150 gave 150. The margin of 12 covers one
    // sampling interval of 10 ms and a little more.
    EXPECT_NEAR(100, strokes[1].lastMs - strokes[1].firstMs, 12);
    // The second stroke starts 400 ms after the first, as recorded.
    EXPECT_NEAR(400, strokes[1].firstMs - strokes[0].firstMs, 12);
    EXPECT_NEAR(100, strokes[0].x.front(), 2);
    EXPECT_NEAR(100, strokes[0].y.front(), 2);
    EXPECT_NEAR(200, strokes[0].x.back(), 2);
    EXPECT_NEAR(150, strokes[0].y.back(), 2);
    EXPECT_TRUE(std::is_sorted(strokes[0].x.begin(), strokes[0].x.end()));
    // The held dot has a single pen-down row and a pen-up row without a position, so every sample
    // in between must stay near (400, 300).
    for (double x : strokes[1].x) EXPECT_NEAR(400, x, 2);
    for (double y : strokes[1].y) EXPECT_NEAR(300, y, 2);
}

// --- --set -------------------------------------------------------------------

// "Samples" 0 from the .reg file, from a set line before the driver is
// enabled and from one read on "TouchSettingsChanged" later: every
// measurement would fail.
const char kNoSamplesReg[] =
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n\"Samples\"=dword:00000000\n";
const char kNoSamples[] =
    "registry case.reg\nset Samples dword 0\nenable\ncalibrate 300\n"  // lines 5-8
    "set Samples dword 0\nsettings-changed\ntap 320 240\n";         // lines 9-11

// Runs one scenario twice. The run without the option must fail, which proves that the zeros take
// effect; only then does success with the option show that it wins.
TEST(SettingOption, WinsOverTheScenariosRegistryAndSetLines) {
    ScratchFolder folder;
    WriteFile(folder / "case.scn", std::string(kModule) + kNoSamples);
    WriteFile(folder / "case.reg", kNoSamplesReg);
    const Outcome without = RunTouchsim({folder / "case.scn", "--quiet"}, folder, "without");
    EXPECT_EQ(1, without.exitCode);
    EXPECT_NE(std::string::npos, without.err.find("case.scn:8: calibrate: ")) << without.err;

    // The name is given in lower case, yet the first record must report it as Samples: names match
    // without regard to case.
    const Outcome with = RunTouchsim({folder / "case.scn", "--json", "-", "--set", "samples=4"}, folder);
    ASSERT_EQ(0, with.exitCode) << with.err;
    const std::vector<nlohmann::json> records = JsonRecords(with.out);
    EXPECT_EQ("--set Samples 4: over the scenario's registry and set lines", records.at(0).value("text", ""));
    unsigned tapSamples = 0;
    for (const nlohmann::json& r : records) {
        if (r["type"] != "sample" || r["line"] != 11) continue;
        ++tapSamples;
        EXPECT_EQ(0u, r["flags"].get<unsigned>() & 0x10) << "a sample of the tap was ignored: " << r.dump();
    }
    // Without this the loop would also pass if the tap gave no samples at all.
    EXPECT_GT(tapSamples, 10u);
}

// The reverse of the test above: no line of the scenario touches Samples, so the failing
// calibration can come only from the command line's 0. Exit code 1 is a run that failed, against 2
// for input refused.
TEST(SettingOption, SetsTheDriversSetting) {
    ScratchFolder folder;
    WriteFile(folder / "case.scn", std::string(kModule) + "enable\ncalibrate 300\n");
    const Outcome outcome = RunTouchsim({folder / "case.scn", "--quiet", "--set", "Samples=0"}, folder);
    EXPECT_EQ(1, outcome.exitCode);
    EXPECT_NE(std::string::npos, outcome.err.find("every measurement fails: \"Samples\" is 0")) << outcome.err;
}

TEST(SettingOption, RefusesWhatIsNoSetting) {
    const struct {
        // A list of words, since the last case needs the option twice; its two names differ only
        // in case and still count as the same setting.
        std::vector<std::string> args;
        // Searched for within standard error, so a message may stop early, as the first does in
        // the middle of its list of names. In the third, 0x100000000 is one more than the largest
        // 32-bit value, 0xFFFFFFFF.
        const char* message;
    } cases[] = {
        {{"--set", "Sample=4"}, "'Sample' is no dword setting of the driver (SamplingInterval, Samples,"},
        {{"--set", "Samples=four"}, "'four' is not a dword for Samples"},
        {{"--set", "Samples=0x100000000"}, "'0x100000000' is not a dword for Samples"},
        {{"--set", "Samples"}, "'Samples' is not NAME=VALUE"},
        {{"--set", "Samples=1", "--set", "samples=2"}, "Samples is given twice"},
    };
    ScratchFolder folder;
    WriteFile(folder / "case.scn", std::string(kModule) + "enable\n");
    for (const auto& c : cases) {
        std::vector<std::string> args = {folder / "case.scn", "--json", folder / "out.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = RunTouchsim(args, folder);
        EXPECT_EQ(2, outcome.exitCode) << c.message;
        EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << outcome.err;
        EXPECT_EQ("", outcome.out);
        const std::vector<std::string> names = folder.Names();
        EXPECT_EQ(0, std::count(names.begin(), names.end(), "out.json"));
    }
}

// --- calibrate play: the calibration screen with recorded strokes -------------

// The five targets of a 640 x 480 display, each held 1.8 s, 2.5 s apart: a
// point takes rows until it is captured and the pen is up.
std::string HeldTargets(int points) {
    // The order matters: the first is the centre, the others lie a fifth of the display in from
    // the edges (640 / 5 = 128, 480 / 5 = 96). Callers may ask for at most 5 points, the length of
    // this table.
    const int targets[][2] = {{320, 240}, {128, 96}, {128, 384}, {512, 384}, {512, 96}};
    std::string csv = "time_ms,x,y,pen\n";
    for (int k = 0; k < points; ++k) {
        const int t = k * 2500;
        csv += std::to_string(t) + "," + std::to_string(targets[k][0]) + "," +
               std::to_string(targets[k][1]) + ",down\n";
        // For k = 2 the pen goes down at 5000 ms and up at 6800, leaving 700 ms before the next
        // target at 7500. Ending each target with a lift also keeps the file from ending pen down,
        // which is refused.
        csv += std::to_string(t + 1800) + ",,,up\n";
    }
    return csv;
}

TEST(CalibratePlay, HeldTargetsFitAndShortRowsFail) {
    ScratchFolder folder;
    WriteFile(folder / "case.scn", std::string(kModule) + "enable\ncalibrate play held.csv\n");
    WriteFile(folder / "held.csv", HeldTargets(5));
    Outcome outcome = RunTouchsim({folder / "case.scn", "--json", "-"}, folder);
    ASSERT_EQ(0, outcome.exitCode) << outcome.err;
    unsigned calibrations = 0;
    for (const nlohmann::json& r : JsonRecords(outcome.out)) {
        if (r["type"] != "calibration") continue;
        ++calibrations;
        EXPECT_TRUE(r["fitted"].get<bool>()) << r.dump();
        EXPECT_EQ(5u, r["points"].size());
        for (const nlohmann::json& p : r["points"]) EXPECT_TRUE(p["captured"].get<bool>()) << p.dump();
    }
    EXPECT_EQ(1u, calibrations);

    // Rows for three points: the fourth is never touched, and not captured.
    WriteFile(folder / "held.csv", HeldTargets(3));
    outcome = RunTouchsim({folder / "case.scn"}, folder);
    EXPECT_EQ(1, outcome.exitCode);
    // Points are counted from 0: rows for points 0 to 2 leave point 3, the fourth target, at (512,
    // 384).
    EXPECT_NE(std::string::npos, outcome.err.find("case.scn:6: calibrate: point 3 of 5 at (512, 384) "
                                                  "not captured"))
        << outcome.err;

    // held.csv is still there, so only the word hold can be at fault, and the exit code is 2 as
    // for other refused input.
    WriteFile(folder / "case.scn", std::string(kModule) + "enable\ncalibrate hold held.csv\n");
    outcome = RunTouchsim({folder / "case.scn"}, folder);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_NE(std::string::npos, outcome.err.find("case.scn:6: calibrate takes HOLD_MS, 'play FILE' or HOLD_MS POINT moved|lifted|aborted"))
        << outcome.err;
}

}  // namespace
