// The accuracy figures against panels whose answer is known in closed form:
// a clean panel is off by no more than the chain's rounding (the converter's
// step and the quarter pixel), a panel that slipped after its calibration
// is off by exactly the slip, and a settling panel reads as a clean one once
// "DummySamples" covers its settling (short of it, the spread test rejects
// the samples, or a calibration made with the settling covered shows its
// bias). Then what each stroke, the calibration and the summary report:
// outcomes, sources of settings, the fit.
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "touchsim_process.h"

namespace {

using namespace touchsim_test;
using Json = nlohmann::json;

// One run of a scenario: exit code, text report, JSON records.
struct RunRecords {
    int exitCode = -1;
    std::string text, errors;
    std::vector<Json> records;

    std::vector<Json> OfType(const std::string& type) const {
        std::vector<Json> found;
        for (const Json& r : records)
            if (r.value("type", "") == type) found.push_back(r);
        return found;
    }
    Json Summary() const {
        const std::vector<Json> s = OfType("summary");
        return s.size() == 1 ? s[0] : Json();
    }
    // Calibrated pen-down samples with an error against the stylus, in order.
    std::vector<Json> Errors() const {
        std::vector<Json> errors;
        for (const Json& r : OfType("sample"))
            if (!r["error_px"].is_null()) errors.push_back(r["error_px"]);
        return errors;
    }
};

RunRecords Collect(const ScratchFolder& folder, const std::string& name, int exitCode) {
    RunRecords run;
    run.exitCode = exitCode;
    run.text = ReadFile(folder / (name + ".out"));
    run.errors = ReadFile(folder / (name + ".err"));
    std::istringstream lines(ReadFile(folder / (name + ".json")));
    for (std::string line; std::getline(lines, line);) run.records.push_back(Json::parse(line));
    return run;
}

std::vector<std::string> Arguments(const ScratchFolder& folder, const std::string& name,
                                   const std::string& scenario) {
    WriteFile(folder / (name + ".scn"), scenario);
    return {folder / (name + ".scn"), "--json", folder / (name + ".json")};
}

RunRecords RunScenario(const ScratchFolder& folder, const std::string& name,
                       const std::string& scenario, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = Arguments(folder, name, scenario);
    args.insert(args.end(), extra.begin(), extra.end());
    return Collect(folder, name, RunTouchsim(args, folder, name).exitCode);
}

// Two runs at once (the slow builds run a scenario for many seconds).
std::pair<RunRecords, RunRecords> RunBoth(const ScratchFolder& folder, const std::string& first,
                                          const std::string& second) {
    TouchsimProcess a(Arguments(folder, "first", first), folder / "first.out", folder / "first.err");
    TouchsimProcess b(Arguments(folder, "second", second), folder / "second.out",
                      folder / "second.err");
    const int exitA = a.Wait(), exitB = b.Wait();
    return {Collect(folder, "first", exitA), Collect(folder, "second", exitB)};
}

// Taps inside the calibration points' hull, where the fit interpolates.
const char kTaps[] = "tap 200 150\ntap 320 240\ntap 440 330\ntap 260 300\ntap 380 180\n";

struct PanelCase {
    const char* name;
    std::string module;  // processor, codec, display, panel, settings
    double width, height, scaleX, scaleY;
    int bits;  // "BitDepth"
};

void PrintTo(const PanelCase& c, std::ostream* out) { *out << c.name; }

// Pixels per step of the reading the driver delivers, along each display axis.
double Step(double pixels, double scale, int bits) { return pixels / (scale * (1 << bits)); }

const PanelCase kCleanPanels[] = {
    {"Wm9712At12Bits", "codec wm9712\ndisplay 640 480\nset BitDepth dword 12\n", 640, 480, 0.9, 0.9, 12},
    {"Ucb1400Rotated", "processor pxa320\ncodec ucb1400\ndisplay 480 272\npanel swap mirror-x\n", 480,
     272, 0.9, 0.9, 10},
    {"Wm9713Mirrored", "processor pxa310\ncodec wm9713\ndisplay 800 480\npanel mirror-y offset 0.1 "
                       "0.07 scale 0.8 0.85\n",
     800, 480, 0.8, 0.85, 10},
};

class TouchsimAccuracyClean : public ::testing::TestWithParam<PanelCase> {
protected:
    ScratchFolder folder_;
};

// Each axis is off by the quarter pixel the driver truncates to (0 to -0.25)
// and the reading's own rounding: a step of the converter either way, and as
// much again for the fit made from rounded readings. A moving stylus adds how
// far it moves while one sample is measured (its stylus is where the first
// conversion saw it; the other axis is converted up to 2 ms later). A
// reading that puts a stylus in the display's last pixel past the display is
// held in that pixel (4 W - 4): up to a pixel short, on that axis.
TEST_P(TouchsimAccuracyClean, ErrorIsWithinTheRounding) {
    const PanelCase& c = GetParam();
    const double dragMs = 6000, dragX = 350, dragY = 240, sampleMs = 2;
    const RunRecords run = RunScenario(folder_, "clean",
                                c.module + "set SamplingInterval dword 20\nenable\ncalibrate\n" +
                                    kTaps + "drag 150 120 500 360 6000\n");
    ASSERT_EQ(0, run.exitCode) << run.errors;
    const double stepX = Step(c.width, c.scaleX, c.bits), stepY = Step(c.height, c.scaleY, c.bits);
    const double movedX = dragX / dragMs * sampleMs, movedY = dragY / dragMs * sampleMs;
    const std::vector<Json> errors = run.Errors();
    ASSERT_GT(errors.size(), 40u);
    const auto heldInLastPixel = [](const Json& sample, const char* axis, double pixels) {
        return sample[axis].get<int>() == 4 * static_cast<int>(pixels) - 4;
    };
    for (const Json& sample : run.OfType("sample")) {
        if (sample["error_px"].is_null()) continue;
        const Json& e = sample["error_px"];
        const double shortX = heldInLastPixel(sample, "x", c.width) ? 1.0 : 0.25 + 1.5 * stepX;
        const double shortY = heldInLastPixel(sample, "y", c.height) ? 1.0 : 0.25 + 1.5 * stepY;
        EXPECT_LE(e["x"].get<double>(), 1.5 * stepX + movedX) << sample;
        EXPECT_GE(e["x"].get<double>(), -shortX) << sample;
        EXPECT_LE(e["y"].get<double>(), 1.5 * stepY + movedY) << sample;
        EXPECT_GE(e["y"].get<double>(), -shortY) << sample;
    }
    const Json summary = run.Summary();
    const Json error = summary["error_px"];
    EXPECT_EQ(errors.size(), error["samples"].get<size_t>());
    EXPECT_NEAR(-0.125, error["bias_x"].get<double>(), 0.125 + stepX) << error;
    EXPECT_NEAR(-0.125, error["bias_y"].get<double>(), 0.125 + stepY) << error;
    EXPECT_LE(error["max"].get<double>(),
              std::hypot(0.25 + 1.5 * stepX + movedX, 0.25 + 1.5 * stepY + movedY));
    EXPECT_EQ(0.0, summary["jitter_px"].get<double>()) << "a still stylus on a clean panel";
    EXPECT_EQ(0u, summary["rejected"].get<unsigned>());
    EXPECT_EQ(5u, summary["calibration"]["points"].get<unsigned>());
    EXPECT_LE(summary["calibration"]["worst_residual_px"].get<double>(),
              std::hypot(0.25 + stepX, 0.25 + stepY));
}

INSTANTIATE_TEST_SUITE_P(Panels, TouchsimAccuracyClean, ::testing::ValuesIn(kCleanPanels),
                         [](const ::testing::TestParamInfo<PanelCase>& info) {
                             return std::string(info.param.name);
                         });

const char kModule12[] =
    "codec wm9712\ndisplay 640 480\nset BitDepth dword 12\nset SamplingInterval dword 20\n";

// Taps at these points, each moved by (dx, dy).
std::string TapsAt(const std::vector<std::pair<int, int>>& points, int dx, int dy) {
    std::string taps;
    for (const auto& p : points)
        taps += "tap " + std::to_string(p.first + dx) + " " + std::to_string(p.second + dy) + "\n";
    return taps;
}

const std::vector<std::pair<int, int>> kPoints = {{200, 150}, {320, 240}, {440, 330}, {260, 300}};

struct Shift {
    int dx, dy;
};

void PrintTo(const Shift& s, std::ostream* out) { *out << s.dx << ", " << s.dy; }

class TouchsimAccuracyShift : public ::testing::TestWithParam<Shift> {
protected:
    ScratchFolder folder_;
};

// A panel that slipped by (dx, dy) after its calibration reads at each point
// what a panel that did not reads at the point (dx, dy) further: every sample's
// error is that of the unshifted panel there, plus the slip.
TEST_P(TouchsimAccuracyShift, FixedOffsetGivesThatOffset) {
    const Shift& s = GetParam();
    const std::string calibrated = std::string(kModule12) + "enable\ncalibrate\n";
    const auto runs = RunBoth(folder_,
                              calibrated + "panel-shift " + std::to_string(s.dx) + " " +
                                  std::to_string(s.dy) + "\n" + TapsAt(kPoints, 0, 0),
                              calibrated + TapsAt(kPoints, s.dx, s.dy));
    const RunRecords& shifted = runs.first;
    const RunRecords& reference = runs.second;
    ASSERT_EQ(0, shifted.exitCode) << shifted.errors;
    ASSERT_EQ(0, reference.exitCode) << reference.errors;
    const std::vector<Json> a = shifted.Errors(), b = reference.Errors();
    ASSERT_EQ(b.size(), a.size());
    ASSERT_FALSE(a.empty());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(b[i]["x"].get<double>() + s.dx, a[i]["x"].get<double>(), 0.0015) << i;
        EXPECT_NEAR(b[i]["y"].get<double>() + s.dy, a[i]["y"].get<double>(), 0.0015) << i;
    }
    const Json bias = shifted.Summary()["error_px"];
    const Json clean = reference.Summary()["error_px"];
    EXPECT_NEAR(clean["bias_x"].get<double>() + s.dx, bias["bias_x"].get<double>(), 0.002);
    EXPECT_NEAR(clean["bias_y"].get<double>() + s.dy, bias["bias_y"].get<double>(), 0.002);
    EXPECT_NEAR(std::hypot(s.dx, s.dy), bias["mean"].get<double>(), 0.5);
    EXPECT_EQ(s.dx, shifted.Summary()["provenance"]["module"]["panel"]["shift"][0].get<int>());
}

INSTANTIATE_TEST_SUITE_P(Shifts, TouchsimAccuracyShift,
                         ::testing::Values(Shift{3, -4}, Shift{-7, 2}, Shift{0, 10}));

struct Settling {
    const char* name;
    unsigned calibrated, used;  // "DummySamples" while calibrating, and after
    double settled;             // the averaged readings' error, fraction of full scale
};

void PrintTo(const Settling& s, std::ostream* out) { *out << s.name; }

class TouchsimAccuracySettling : public ::testing::TestWithParam<Settling> {
protected:
    ScratchFolder folder_;
};

// A panel that settles over its first two conversions after the plates
// change reads 0.1 and then 0.05 of full scale low. "DummySamples" 2 or more
// discard both: the samples are those of a clean panel, error for error.
// With one or none the four averaged conversions read low by 0.05 / 4 or
// 0.15 / 4 of full scale, which a calibration made with them absorbs, but
// one made with the settling covered shows: -settled * display / scale.
TEST_P(TouchsimAccuracySettling, CoveredByDummySamplesGivesNoBias) {
    const Settling& c = GetParam();
    const std::string wide = "set MaxXVariance dword 1000\nset MaxYVariance dword 1000\n";
    std::string scenario = std::string(kModule12) + "panel settling 2\n" + wide +
                           "set DummySamples dword " + std::to_string(c.calibrated) +
                           "\nenable\ncalibrate\n";
    if (c.used != c.calibrated)
        scenario += "set DummySamples dword " + std::to_string(c.used) + "\nsettings-changed\n";
    const auto runs = RunBoth(folder_, scenario + TapsAt(kPoints, 0, 0),
                              std::string(kModule12) + wide + "enable\ncalibrate\n" +
                                  TapsAt(kPoints, 0, 0));
    const RunRecords& run = runs.first;
    const RunRecords& clean = runs.second;
    ASSERT_EQ(0, run.exitCode) << run.errors;
    ASSERT_EQ(0, clean.exitCode) << clean.errors;
    const Json error = run.Summary()["error_px"];
    const Json cleanError = clean.Summary()["error_px"];
    if (c.settled == 0) {
        // The same errors; more dummy conversions may fit fewer samples into a tap.
        for (const char* figure : {"mean", "p50", "p95", "max", "bias_x", "bias_y"})
            EXPECT_EQ(cleanError[figure], error[figure]) << figure;
        return;
    }
    const double stepX = Step(640, 0.9, 12), stepY = Step(480, 0.9, 12);
    EXPECT_NEAR(cleanError["bias_x"].get<double>() - c.settled * 640 / 0.9,
                error["bias_x"].get<double>(), 0.25 + 2 * stepX);
    EXPECT_NEAR(cleanError["bias_y"].get<double>() - c.settled * 480 / 0.9,
                error["bias_y"].get<double>(), 0.25 + 2 * stepY);
}

INSTANTIATE_TEST_SUITE_P(Cases, TouchsimAccuracySettling,
                         ::testing::Values(Settling{"Covered", 2, 2, 0},
                                           Settling{"MoreThanCovered", 3, 3, 0},
                                           Settling{"OneShortAfterCalibration", 2, 1, 0.05 / 4},
                                           Settling{"NoneAfterCalibration", 2, 0, 0.15 / 4}),
                         [](const ::testing::TestParamInfo<Settling>& info) {
                             return std::string(info.param.name);
                         });

// With the default 10 bits, one dummy conversion leaves the second settling
// one in the average: its reading lies 0.05 of 1023, 51 or 52, below the
// others, so a "MaxXVariance" of 50 rejects every sample by the X spread and
// one of 52 none.
TEST(TouchsimAccuracy, SettlingShortOfDummySamplesFailsTheSpreadTest) {
    const struct {
        unsigned limit;
        int exitCode;
        bool rejected;
    } cases[] = {{50, 1, true}, {52, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("MaxXVariance " + std::to_string(c.limit));
        ScratchFolder folder;
        const RunRecords run = RunScenario(
            folder, "settling",
            "codec wm9712\npanel settling 2\nset DummySamples dword 1\nset MaxYVariance dword 100\n"
            "set MaxXVariance dword " + std::to_string(c.limit) + "\nenable\ncalibrate\n");
        EXPECT_EQ(c.exitCode, run.exitCode) << run.errors;
        const Json summary = run.Summary();
        const unsigned measured = summary["measured"].get<unsigned>();
        EXPECT_GT(measured, 10u);
        EXPECT_EQ(c.rejected ? measured : 0u, summary["rejected"].get<unsigned>());
        EXPECT_EQ(c.rejected ? measured : 0u, summary["rejected_by"]["spread_x"].get<unsigned>());
        EXPECT_EQ(c.rejected ? 1.0 : 0.0, summary["rejection_rate"].get<double>());
        if (c.rejected) {
            EXPECT_EQ("not_captured", run.OfType("stroke").at(0)["outcome"]);
            EXPECT_FALSE(summary["calibration"]["fitted"].get<bool>());
            EXPECT_EQ(0u, summary["calibration"]["points"].get<unsigned>());
        }
    }
}

// What became of each stroke, with the line that made it; the samples and
// keys of a stroke point back to it; samples before the fit are raw.
TEST(TouchsimAccuracy, EachStrokeSaysWhatBecameOfIt) {
    ScratchFolder folder;
    const RunRecords run = RunScenario(folder, "outcomes",
                                "codec wm9712\nset SamplingInterval dword 20\n"
                                "set TouchButton0 string 0,485,80,40,27\n"
                                "watch PowerManager/ActivityTimer/UserActivity\n"
                                "enable\n"
                                "tap 320 240\n"                 // 6: no display size yet
                                "calibrate\n"                   // 7
                                "tap 320 240\n"                 // 8
                                "tap 40 500\n"                  // 9: the touch button
                                "display-power off\ntap 320 240\ndisplay-power on\n"  // 11
                                "set Disabled dword 1\nsettings-changed\ntap 320 240\n"  // 15
                                "set Disabled dword 0\nset MinZValue dword 1000\n"
                                "settings-changed\ntap 320 240\n"  // 19
                                "set MinZValue dword 0\nsettings-changed\n"
                                "power off\ntap 320 240\npower on\n"  // 23
                                "drag 100 100 500 300 300\n");  // 25
    ASSERT_EQ(0, run.exitCode) << run.errors;
    const struct {
        int line;
        const char* outcome;
    } expected[] = {{6, "outside_display"}, {7, "captured"},       {7, "captured"},
                    {7, "captured"},        {7, "captured"},       {7, "captured"},
                    {8, "delivered"},       {9, "touch_button"},   {11, "display_off"},
                    {15, "disabled"},       {19, "rejected"},      {23, "no_samples"},
                    {25, "delivered"}};
    const std::vector<Json> strokes = run.OfType("stroke");
    ASSERT_EQ(std::size(expected), strokes.size());
    for (size_t i = 0; i < strokes.size(); ++i) {
        SCOPED_TRACE(strokes[i].dump());
        EXPECT_EQ(static_cast<int>(i), strokes[i]["stroke"].get<int>());
        EXPECT_EQ(expected[i].line, strokes[i]["line"].get<int>());
        EXPECT_EQ(expected[i].outcome, strokes[i]["outcome"].get<std::string>());
    }
    // Every sample of the tap fails the pressure test, and nothing else fails it.
    EXPECT_GE(strokes[10]["measured"].get<unsigned>(), 8u);
    EXPECT_EQ(strokes[10]["measured"], strokes[10]["rejected_by"]["pressure"]);
    EXPECT_EQ(strokes[10]["measured"], strokes[10]["rejected"]);
    EXPECT_EQ(std::vector<int>{27}, strokes[7]["keys"].get<std::vector<int>>());
    EXPECT_FALSE(strokes[12]["still"].get<bool>());
    EXPECT_TRUE(strokes[12]["jitter_px"].is_null()) << "no jitter of a moving stylus";
    EXPECT_FALSE(strokes[6]["jitter_px"].is_null());
    EXPECT_FALSE(strokes[6]["latency_ms"].is_null());
    EXPECT_TRUE(strokes[1]["latency_ms"].is_null()) << "a calibration point's samples wait for it";
    for (const Json& key : run.OfType("key")) EXPECT_EQ(7, key["stroke"].get<int>());
    unsigned delivered = 0;
    for (const Json& sample : run.OfType("sample")) {
        if (sample["stroke"].is_null()) continue;
        const int stroke = sample["stroke"].get<int>();
        EXPECT_EQ(strokes[stroke]["line"], sample["line"]);
        EXPECT_EQ(stroke >= 1 && stroke <= 5, sample["raw"].get<bool>()) << sample;
        delivered += (sample["flags"].get<unsigned>() & 2u) != 0;
        if (sample["raw"].get<bool>()) {
            EXPECT_TRUE(sample["error_px"].is_null());
        }
    }
    const Json summary = run.Summary();
    EXPECT_EQ(delivered, summary["samples"].get<unsigned>());
    EXPECT_EQ(13u, summary["strokes"].get<unsigned>());
    EXPECT_EQ(2u, summary["outcomes"]["delivered"].get<unsigned>());
    EXPECT_NE(std::string::npos, run.text.find("  raw  stylus (320.500, 240.500)"))
        << "a sample before the fit is no position on the display";
    EXPECT_NE(std::string::npos, run.text.find("swallowed by the touch button of vk 0x1b"));
}

// The summary record carries the keys a sweep reads, each of its type, and
// says where every setting came from.
TEST(TouchsimAccuracy, SummaryNamesEverySettingAndWhereItCameFrom) {
    ScratchFolder folder;
    WriteFile(folder / "first.reg",
              "REGEDIT4\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n"
              "\"Samples\"=dword:00000008\n\"SamplingInterval\"=dword:00000014\n"
              "\"DummySamples\"=dword:00000001\n\"WaitX\"=dword:00000200\n");
    WriteFile(folder / "second.reg",
              "REGEDIT4\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n\"DummySamples\"=-\n"
              "\"WaitX\"=dword:00000200\n");
    const RunRecords run = RunScenario(folder, "provenance",
                                "processor pxa320\ncodec wm9713\ndisplay 800 480\n"
                                "panel noise 0.001 settling 1\n"
                                "registry first.reg\n"           // 5
                                "set Samples dword 6\n"          // 6
                                "registry second.reg\n"          // 7
                                "set MaxYVariance string 80\n"   // 8: text, not read as a number
                                "set Sampels dword 9\n"          // 9: a name the driver never reads
                                "enable\ntap 10 10\n",
                                {"--seed", "7"});
    ASSERT_EQ(0, run.exitCode) << run.errors;
    const Json s = run.Summary();
    // The contract with readers of the record.
    for (const char* key : {"strokes", "samples", "rejected", "measured"})
        EXPECT_TRUE(s[key].is_number_unsigned()) << key;
    for (const char* key : {"spread_x", "spread_y", "spread_pressure", "pressure", "conversion"})
        EXPECT_TRUE(s["rejected_by"][key].is_number_unsigned()) << key;
    EXPECT_TRUE(s["rejection_rate"].is_number());
    for (const char* key : {"error_px", "jitter_px", "latency_ms", "samples_per_second", "calibration"})
        EXPECT_TRUE(s.contains(key)) << key;
    EXPECT_TRUE(s["calibration"].is_null()) << "no calibration ran";
    EXPECT_TRUE(s["error_px"].is_null()) << "no sample was calibrated";
    EXPECT_EQ("summary", run.records.at(run.records.size() - 2)["type"]) << "just before the result";

    const Json& p = s["provenance"];
    EXPECT_EQ(folder / "provenance.scn", p["scenario"]);
    EXPECT_EQ(7, p["seed"]);
    EXPECT_EQ("pxa320", p["module"]["processor"]);
    EXPECT_EQ("wm9713", p["module"]["codec"]);
    EXPECT_EQ(800, p["module"]["display"]["width"]);
    EXPECT_EQ(36, p["module"]["pen_gpio"]);
    EXPECT_EQ(0.001, p["module"]["panel"]["noise"]);
    EXPECT_EQ(1, p["module"]["panel"]["settling"]);
    std::map<std::string, Json> settings;
    for (const Json& setting : p["settings"]) settings[setting["name"]] = setting;
    const struct {
        const char* name;
        Json value;
        const char* source;
        int line;  // 0: none
    } expected[] = {
        {"Samples", 6, "set", 6},
        {"SamplingInterval", 20, "first.reg", 5},
        {"WaitX", 512, "second.reg", 7},    // written again with the same value
        {"DummySamples", 0, "default", 0},  // deleted by second.reg
        {"MaxYVariance", 50, "default", 0},
        {"MaxCalError", 5, "default", 0},
        {"IntGPIO", 36, "default", 0},
        {"Sampels", 9, "set", 9},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(1u, settings.count(e.name));
        const Json& setting = settings[e.name];
        EXPECT_EQ(e.value, setting["value"]);
        EXPECT_EQ(e.source, setting["source"]);
        EXPECT_EQ(e.line, setting.value("line", 0));
    }
    EXPECT_TRUE(settings["Sampels"].value("unknown", false));
    EXPECT_NE(std::string::npos, settings["MaxYVariance"].value("note", "").find("set's value"));
    EXPECT_NE(std::string::npos, run.text.find("\"Samples\" 6 (set on line 6)"));
    EXPECT_NE(std::string::npos, run.text.find("\"SamplingInterval\" 20 (first.reg, imported on line 5)"));
}

struct CalibrationCase {
    const char* name;
    std::string settings;
    int exitCode;
    bool fitted, inForce, restarts;
};

void PrintTo(const CalibrationCase& c, std::ostream* out) { *out << c.name; }

class TouchsimAccuracyCalibration : public ::testing::TestWithParam<CalibrationCase> {
protected:
    ScratchFolder folder_;
};

// The calibration as the driver made it: each point's capture and its
// residual through the driver's own transform, the "MaxCalError" check, and
// coefficients that give what the driver's transform gives.
TEST_P(TouchsimAccuracyCalibration, RecordShowsTheFitAndItsCheck) {
    const CalibrationCase& c = GetParam();
    const RunRecords run = RunScenario(folder_, "calibration",
                                       "codec wm9712\nset SamplingInterval dword 20\n" + c.settings +
                                           "enable\ncalibrate 1700\n");
    EXPECT_EQ(c.exitCode, run.exitCode) << run.errors;
    const std::vector<Json> calibrations = run.OfType("calibration");
    ASSERT_EQ(1u, calibrations.size());
    const Json& cal = calibrations[0];
    EXPECT_EQ(4 + std::count(c.settings.begin(), c.settings.end(), '\n'), cal["line"].get<int>());
    EXPECT_EQ(c.fitted, cal["fitted"].get<bool>());
    EXPECT_EQ(c.inForce, cal["in_force"].get<bool>());
    EXPECT_TRUE(cal["matches_driver"].get<bool>());
    ASSERT_EQ(5u, cal["points"].size());
    unsigned restarts = 0, worst = 0;
    for (const Json& point : cal["points"]) {
        EXPECT_TRUE(point["captured"].get<bool>());
        restarts += point["restarts"].get<unsigned>();
        // The hold ends at the first sample more than 1.5 s after the hold began.
        if (point["restarts"] == 0) {
            EXPECT_NEAR(1510, point["hold_ms"].get<double>(), 15);
        }
        const int tx = point["target"][0], ty = point["target"][1];
        const int qx = point["calibrated"][0], qy = point["calibrated"][1];
        EXPECT_NEAR(qx / 4.0 - tx - 0.5, point["residual_px"]["x"].get<double>(), 0.0005);
        EXPECT_NEAR(qy / 4.0 - ty - 0.5, point["residual_px"]["y"].get<double>(), 0.0005);
        const unsigned dx = qx / 4 - tx, dy = qy / 4 - ty;
        worst = std::max(worst, dx * dx + dy * dy);
    }
    EXPECT_EQ(worst, cal["worst_squared_error"].get<unsigned>());
    EXPECT_EQ(c.restarts, restarts > 0) << "readings that moved more than 20";
    const Json summary = run.Summary();
    EXPECT_EQ(cal["coefficients"], summary["calibration"]["coefficients"]);
    EXPECT_EQ(c.fitted, summary["calibration"]["fitted"].get<bool>());
}

const CalibrationCase kCalibrations[] = {
    {"Clean", "", 0, true, true, false},
    {"NoisyHolds",
     "panel noise 0.02\nset MaxXVariance dword 500\nset MaxYVariance dword 500\n"
     "set MaxCalError dword 20\n",
     0, true, true, true},
    {"MaxCalErrorZero", "set MaxCalError dword 0\n", 1, false, true, false},
    {"Singular", "panel scale 0 0\n", 1, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, TouchsimAccuracyCalibration, ::testing::ValuesIn(kCalibrations),
                         [](const ::testing::TestParamInfo<CalibrationCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
