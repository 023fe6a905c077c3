// The sweep's pieces over records made here: what --vary, --require and
// --best accept and refuse, the order of the combinations, a run's row from
// its report, the front and the best, and the outputs (the .reg fragment
// imported by the host's importer into the driver's key, CSV that keeps its
// columns, JSON lines that parse, an SVG that escapes outside text).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host.h"
#include "sweep/sweep.h"
#include "sweep/sweep_plan.h"
#include "sweep/sweep_table.h"

namespace {

using namespace touchsim;

// --- --vary -----------------------------------------------------------------

struct AxisCase {
    // Names the case in a failure message, through PrintTo, as well as being the input.
    const char* text;
    std::vector<std::string> names;  // empty: refused
    // What the text expands to, in the order written: ranges and single values are joined into one
    // list, so "1,4..8:2,0x10" gives 1, 4, 6, 8, 16.
    std::vector<uint32_t> values;
    const char* reason;  // part of the reason when refused
};

// A range includes its end only when the step lands on it: 100..500:200 gives 100, 300, 500 but
// 100..400:200 stops at 300. Names match in any case and come back in the driver's spelling, which
// is why "Samples+samples" counts as one name given twice. A duplicate is also caught between a
// range and a single value, as in "1..4,3".
const AxisCase kAxes[] = {
    {"Samples=1,2,4,8", {"Samples"}, {1, 2, 4, 8}, ""},
    {"DummySamples=0..3", {"DummySamples"}, {0, 1, 2, 3}, ""},
    {"WaitX=100..500:200", {"WaitX"}, {100, 300, 500}, ""},
    {"WaitX=100..400:200", {"WaitX"}, {100, 300}, ""},
    {"samples=1,4..8:2,0x10", {"Samples"}, {1, 4, 6, 8, 16}, ""},
    {"MaxXVariance+maxyvariance=20,50", {"MaxXVariance", "MaxYVariance"}, {20, 50}, ""},
    {"WaitX=4294967295", {"WaitX"}, {4294967295u}, ""},
    {"Samples", {}, {}, "is not NAME=VALUES"},
    {"Samples=", {}, {}, "is not NAME=VALUES"},
    {"Sample=1,2", {}, {}, "'Sample' is no dword setting of the driver (SamplingInterval, Samples, DummySamples"},
    {"TouchButton0=1", {}, {}, "is no dword setting"},
    {"Samples=1,,2", {}, {}, "'' is not a dword"},
    {"Samples=-1", {}, {}, "'-1' is not a dword"},
    {"Samples=4294967296", {}, {}, "'4294967296' is not a dword"},
    {"Samples=3..1", {}, {}, "the range '3..1' runs backwards"},
    {"Samples=1..3:0", {}, {}, "has a step of 0"},
    {"Samples=1..3:", {}, {}, "'' is not a dword"},
    {"Samples=0..4294967295", {}, {}, "has more than 10000 values"},
    {"Samples=1,2,1", {}, {}, "the value 1 of Samples is given twice"},
    {"Samples=1..4,3", {}, {}, "the value 3 of Samples is given twice"},
    {"Samples+samples=1", {}, {}, "Samples is named twice"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AxisCase. With it a failing case is reported by its text rather than by a dump of the struct.
void PrintTo(const AxisCase& c, std::ostream* out) { *out << c.text; }

// Holds no state of its own; it only binds the parameter type so that TEST_P can call GetParam.
class SweepAxisText : public ::testing::TestWithParam<AxisCase> {};

// Each row runs as a test of its own, so one bad axis text does not hide the others.
TEST_P(SweepAxisText, IsReadOrRefusedWithItsReason) {
    const AxisCase& c = GetParam();
    SweepAxis axis;
    std::string reason;
    const bool ok = ParseSweepAxis(c.text, &axis, &reason);
    // The table has no separate flag for the outcome: a row with names must be accepted, a row
    // without them refused.
    EXPECT_EQ(!c.names.empty(), ok) << reason;
    if (ok) {
        EXPECT_EQ(c.names, axis.names);
        EXPECT_EQ(c.values, axis.values);
    } else {
        // Only a part of the reason is compared, so the wording around it may change without
        // touching the table.
        EXPECT_NE(std::string::npos, reason.find(c.reason)) << reason;
    }
}

// TEST_P alone defines a pattern with nothing to run; this line supplies the rows of kAxes as its
// parameters.
INSTANTIATE_TEST_SUITE_P(Cases, SweepAxisText, ::testing::ValuesIn(kAxes));

// Parses an axis the calling test takes to be valid. It uses EXPECT because ASSERT needs a
// function returning void; on a bad text the test is marked failed and carries on with whatever
// the axis then holds.
SweepAxis Axis(const std::string& text) {
    SweepAxis axis;
    std::string reason;
    EXPECT_TRUE(ParseSweepAxis(text, &axis, &reason)) << reason;
    return axis;
}

// Combinations count up like an odometer whose last axis is the fastest wheel, and their indexes
// start at 1, not 0.
TEST(SweepCombinations, TheFirstSettingChangesSlowest) {
    const std::vector<SweepAxis> axes = {Axis("Samples=1,2"), Axis("DummySamples=0..2")};
    std::vector<Combination> combinations;
    std::string reason;
    // ASSERT rather than EXPECT, since combinations[4] is read further down and must exist.
    ASSERT_TRUE(PlanCombinations(axes, {}, &combinations, &reason)) << reason;
    std::vector<std::vector<uint32_t>> values;
    for (size_t i = 0; i < combinations.size(); ++i) {
        EXPECT_EQ(i + 1, combinations[i].index);
        values.push_back(combinations[i].values);
    }
    EXPECT_EQ((std::vector<std::vector<uint32_t>>{{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}),
              values);
    // combinations[4] is the fifth, with values {2, 1}. The fixed setting comes first and the
    // varied ones follow in axis order, hence SamplingInterval 10, Samples 2, DummySamples 1.
    const std::vector<SettingOverride> settings =
        CombinationSettings(axes, {{"SamplingInterval", 10}}, combinations[4]);
    ASSERT_EQ(3u, settings.size());
    EXPECT_EQ("SamplingInterval", settings[0].name);
    EXPECT_EQ("Samples", settings[1].name);
    EXPECT_EQ(2u, settings[1].value);
    EXPECT_EQ("DummySamples", settings[2].name);
    EXPECT_EQ(1u, settings[2].value);
}

// A clash is looked for by setting, not by axis text: "samples" inside a linked pair still
// collides with an axis of its own, and a fixed setting collides with a varied one. The last case
// has 100 x 100 x 2 = 20000 combinations, over the limit of 10000 although each axis alone is well
// below it.
TEST(SweepCombinations, RefusesASettingTwiceAndTooManyCombinations) {
    const struct {
        std::vector<SweepAxis> axes;
        std::vector<SettingOverride> fixed;
        const char* reason;
    } cases[] = {
        {{Axis("Samples=1,2"), Axis("MaxXVariance+samples=3")}, {}, "Samples is varied twice"},
        {{Axis("Samples=1,2")}, {{"Samples", 4}}, "Samples is varied and also set (--set)"},
        {{Axis("WaitX=1..100"), Axis("WaitY=1..100"), Axis("WaitZ=1,2")}, {},
         "more than 10000 combinations"},
    };
    for (const auto& c : cases) {
        std::vector<Combination> combinations;
        std::string reason;
        EXPECT_FALSE(PlanCombinations(c.axes, c.fixed, &combinations, &reason));
        EXPECT_NE(std::string::npos, reason.find(c.reason)) << reason;
    }
}

// --- --best, --require ------------------------------------------------------

TEST(SweepCriterion, FiguresAndBounds) {
    // The bound is inclusive in both directions, and only <= and >= are accepted. A percent sign
    // divides by 100, so "5%" and "0.05" are the same bound, but it is taken only for a rejection
    // rate: "error<=5%" is refused. Exponents such as 1e3 are refused too.
    const struct {
        const char* text;
        bool ok;
        // In refused rows this and the two fields after it are fillers, because the loop moves on
        // before comparing them.
        FigureId metric;
        // True for <=, false for >=.
        bool atMost;
        double bound;
    } cases[] = {
        {"rate>=40", true, FigureId::Rate, false, 40},
        {"error<=1.5", true, FigureId::ErrorP95, true, 1.5},
        {"rejection<=5%", true, FigureId::RejectionRate, true, 0.05},
        {"rejection<=0.05", true, FigureId::RejectionRate, true, 0.05},
        {"latency<=12", true, FigureId::LatencyMean, true, 12},
        {"rate=40", false, FigureId::Rate, false, 0},
        {"rate>40", false, FigureId::Rate, false, 0},
        {"speed>=40", false, FigureId::Rate, false, 0},
        {"rate>=fast", false, FigureId::Rate, false, 0},
        {"rate>=1e3", false, FigureId::Rate, false, 0},
        {"error<=5%", false, FigureId::ErrorP95, false, 0},
        {"user-rejection<=15%", true, FigureId::UserRejectionRate, true, 0.15},
    };
    for (const auto& c : cases) {
        Requirement r;
        std::string reason;
        EXPECT_EQ(c.ok, ParseRequirement(c.text, &r, &reason)) << c.text << ": " << reason;
        if (!c.ok) {
            // A refusal has to explain itself; nothing else about a refused requirement is looked
            // at.
            EXPECT_FALSE(reason.empty());
            continue;
        }
        EXPECT_EQ(c.metric, r.metric) << c.text;
        EXPECT_EQ(c.atMost, r.atMost) << c.text;
        EXPECT_DOUBLE_EQ(c.bound, r.bound) << c.text;
    }
    FigureId metric;
    std::string reason;
    // An unknown metric is answered with the complete list of accepted names, so a new metric has
    // to be added to this expected text as well.
    EXPECT_FALSE(ParseMetric("speed", &metric, &reason));
    EXPECT_NE(std::string::npos, reason.find("(error, mean-error, max-error, jitter, latency, "
                                             "rejection, user-rejection, rate)"))
        << reason;
}

// --- a run's row ------------------------------------------------------------

// A summary record with the figures that matter here.
JsonRecord Summary(double p95, double rejection, double rate) {
    // The arguments are the three figures that the front and the best are judged by. The other
    // values are constants or derived from them, so a test can predict every figure it reads back.
    JsonRecord s;
    s["type"] = "summary";
    s["strokes"] = 7;
    s["samples"] = 120;
    s["rejected"] = static_cast<int>(rejection * 100);
    s["rejected_by"] = {{"spread_x", 1}, {"spread_y", 0}, {"spread_pressure", 0}, {"pressure", 0},
                        {"conversion", 0}};
    s["rejection_rate"] = rejection;
    // The other error figures hang on p95 by fixed ratios: a p95 of 1.25 gives a mean of 0.625 and
    // a maximum of 2.5.
    s["error_px"] = {{"mean", p95 / 2}, {"p50", p95 / 3}, {"p95", p95}, {"max", p95 * 2}};
    s["jitter_px"] = 0.5;
    s["latency_ms"] = {{"mean", 10.5}, {"max", 20}};
    s["samples_per_second"] = rate;
    // There is no matches_driver here. A summary without that field still makes an ok row; only an
    // explicit false spoils it, as a later test shows.
    s["calibration"] = {{"points", 5}, {"fitted", true}, {"max_cal_error", 5}, {"worst_residual_px", 0.7}};
    return s;
}

std::string Result(int exitCode, const std::string& failure = "") {
    JsonRecord r;
    r["type"] = "result";
    r["exit_code"] = exitCode;
    if (failure.empty()) r["failure"] = nullptr;
    else r["failure"] = {{"line", 6}, {"command", "calibrate"}, {"message", failure}, {"limit", false}};
    return JsonLine(r);
}

// The line end is a separate ordinary literal because inside the raw string \n would stay a
// backslash and an n.
const std::string kSample = R"({"t_us":1,"seq":1,"type":"sample","line":7,"flags":3,"x":1,"y":2})" "\n";

// The cause of a failure is taken from the best source there is: the result record's failure, else
// the first non-empty line of the error output, else the bare exit code. A run that exited 0 still
// fails when its report lacks the summary or ends in a broken line. Line breaks inside a message
// become spaces, so a reason stays on one line.
TEST(SweepRunRow, FromTheRunsReport) {
    const std::string summary = JsonLine(Summary(1.25, 0.1, 42.5));
    const struct {
        const char* name;
        // A signal other than 0 means the run was killed; its exit code then has no meaning and
        // the row carries -1.
        int exitCode, signal;
        std::string json, errors;
        bool ok;
        std::string reason;
    } cases[] = {
        {"whole", 0, 0, kSample + summary + Result(0), "", true, ""},
        {"failed step", 1, 0, kSample + summary + Result(1, "point 0 not\ncaptured"), "case.scn:6: ...",
         false, "line 6: calibrate: point 0 not captured"},
        {"no result record", 2, 0, "", "\ncase.scn:3: 'x' is not a whole number\nmore\n", false,
         "case.scn:3: 'x' is not a whole number"},
        {"nothing at all", 1, 0, "", "", false, "exit code 1"},
        {"signal", 0, 9, kSample, "", false, "ended by signal 9"},
        {"no summary", 0, 0, kSample + Result(0), "", false, "its report has no summary record"},
        {"cut short", 0, 0, kSample + summary + "{\"type\":\"res", "", false,
         "its report is not whole: '{\"type\":\"res' is not a JSON line"},
    };
    Combination combination;
    combination.index = 3;
    combination.values = {4};
    for (const auto& c : cases) {
        const SweepRow row = ReadRun(combination, c.exitCode, c.signal, c.json, c.errors);
        EXPECT_EQ(c.ok, row.ok) << c.name << ": " << row.reason;
        // Position 0 means that the row's reason starts with the expected text; more may follow
        // it.
        EXPECT_EQ(0u, row.reason.find(c.reason)) << c.name << ": " << row.reason;
        EXPECT_EQ(c.signal ? -1 : c.exitCode, row.exitCode) << c.name;
        EXPECT_EQ(3u, row.combination.index);
    }
    const SweepRow row = ReadRun(combination, 0, 0, kSample + summary + Result(0), "");
    const auto figure = [&](FigureId id) { return Of(row.figures, id); };
    // The optionals are dereferenced below, and reading an empty one is undefined, so the test
    // stops here if a figure is missing.
    ASSERT_TRUE(figure(FigureId::ErrorP95) && figure(FigureId::Rate) &&
                figure(FigureId::RejectionRate));
    EXPECT_DOUBLE_EQ(1.25, *figure(FigureId::ErrorP95));
    EXPECT_DOUBLE_EQ(0.625, *figure(FigureId::ErrorMean));
    EXPECT_DOUBLE_EQ(42.5, *figure(FigureId::Rate));
    EXPECT_DOUBLE_EQ(10.5, *figure(FigureId::LatencyMean));
    // value_or turns a missing figure into a plain mismatch, so these two need no check
    // beforehand. The boolean "fitted" is read as the number 1.
    EXPECT_EQ(7, figure(FigureId::Strokes).value_or(0));
    EXPECT_EQ(1, figure(FigureId::CalibrationFitted).value_or(0));
}

// A run whose calibration's fit is not the driver's transform gives figures
// through a transform nobody has: its row is never ok, even when its
// scenario expected the fault and it exited 0.
TEST(SweepRunRow, AFitThatIsNotTheDriversIsNeverOk) {
    JsonRecord s = Summary(1.25, 0.1, 42.5);
    // The only difference from the report that passes as "whole" above, so nothing else can be
    // what makes the row fail.
    s["calibration"]["matches_driver"] = false;
    Combination combination;
    const SweepRow row = ReadRun(combination, 0, 0, kSample + JsonLine(s) + Result(0), "");
    EXPECT_FALSE(row.ok);
    EXPECT_EQ("the calibration's fit is not the driver's transform (calibration.matches_driver)",
              row.reason);
    std::vector<SweepRow> rows = {row};
    Criterion criterion;
    // The row still has good figures, yet with no other candidate the answer is no row at all:
    // being ok comes before any comparison.
    EXPECT_EQ(kNoRow, SelectBest(&rows, criterion));
}

// The rejection of the user's strokes is not diluted by the calibration's
// holds: 13.8 % of everything measured can be 17 % of what the user wrote.
TEST(SweepBest, TheUsersRejectionApartFromCalibrationHolds) {
    JsonRecord s = Summary(1.0, 0.138, 50);
    // 26 of 153 is 0.17, kept apart from the overall rate of 0.138. Against a bound of 15% the
    // overall rate passes and the user's does not, and "user-rejection<=17%" shows that a value
    // equal to the bound qualifies.
    s["user"] = {{"measured", 153}, {"rejected", 26}, {"rejection_rate", 0.17}};
    Combination combination;
    combination.index = 1;
    std::vector<SweepRow> rows = {ReadRun(combination, 0, 0, JsonLine(s) + Result(0), "")};
    ASSERT_TRUE(rows[0].ok) << rows[0].reason;
    EXPECT_DOUBLE_EQ(0.17, *Of(rows[0].figures, FigureId::UserRejectionRate));
    const struct {
        const char* requirement;
        bool qualifies;
    } cases[] = {{"rejection<=15%", true}, {"user-rejection<=15%", false}, {"user-rejection<=17%", true}};
    for (const auto& c : cases) {
        Criterion criterion;
        Requirement r;
        std::string reason;
        ASSERT_TRUE(ParseRequirement(c.requirement, &r, &reason)) << reason;
        // The criterion is made anew in each round, so every requirement is tried alone on the
        // same row.
        criterion.requirements = {r};
        EXPECT_EQ(c.qualifies, SelectBest(&rows, criterion) != kNoRow) << c.requirement;
    }
}

// A null must not turn into 0: an error of 0 would look like the best result possible. The
// rejection rate here is a real 0 and has to be present, which shows that zero and absent are kept
// apart.
TEST(SweepRunRow, NullFiguresStayAbsent) {
    JsonRecord s = Summary(1, 0, 10);
    s["error_px"] = nullptr;
    s["samples_per_second"] = nullptr;
    s["calibration"] = nullptr;
    const FigureValues f = ValuesFromJson(s);
    for (FigureId absent : {FigureId::ErrorP95, FigureId::ErrorMean, FigureId::Rate,
                            FigureId::CalibrationFitted, FigureId::CalibrationWorstResidual})
        EXPECT_FALSE(Of(f, absent).has_value()) << FigureOf(absent).json;
    EXPECT_TRUE(Of(f, FigureId::RejectionRate).has_value());
}

// --- the front and the best --------------------------------------------------

SweepRow Row(size_t index, double p95, double rejection, double rate, bool ok = true) {
    // The index doubles as the combination's one value, so rows are easy to tell apart.
    Combination c;
    c.index = index;
    c.values = {static_cast<uint32_t>(index)};
    // A failed row keeps its full summary, so the tests can show that good figures do not help a
    // run that failed.
    const std::string json = JsonLine(Summary(p95, rejection, rate)) + Result(ok ? 0 : 1, ok ? "" : "no");
    return ReadRun(c, ok ? 0 : 1, 0, json, "");
}

// Gives combination indexes, which start at 1, and not positions in the vector.
std::vector<size_t> Front(const std::vector<SweepRow>& rows) {
    std::vector<size_t> front;
    for (const SweepRow& row : rows)
        if (row.front) front.push_back(row.combination.index);
    return front;
}

TEST(SweepFront, NoOtherIsAsGoodOnAllThreeAndBetterOnOne) {
    std::vector<SweepRow> rows = {
        Row(1, 1.0, 0.00, 40),  // front: the lowest error with no rejections
        Row(2, 1.0, 0.00, 30),  // beaten by 1 on rate alone
        Row(3, 2.0, 0.00, 60),  // front: faster
        Row(4, 0.5, 0.20, 20),  // front: the lowest error, at a cost
        Row(5, 2.0, 0.00, 60),  // the same as 3: neither beats the other
        Row(6, 0.1, 0.00, 90, false),  // failed: beats everything, counts for nothing
        Row(7, 3.0, 0.10, 50),  // beaten by 3 on all three
    };
    JsonRecord noError = Summary(1, 0, 100);
    // A row lacking one of the three figures can neither beat another nor be beaten, so it stays
    // off the front despite its rate of 100.
    noError["error_px"] = nullptr;
    Combination c;
    c.index = 8;
    c.values = {8};
    rows.push_back(ReadRun(c, 0, 0, JsonLine(noError) + Result(0), ""));  // no error: not comparable
    MarkFront(&rows);
    EXPECT_EQ((std::vector<size_t>{1, 3, 4, 5}), Front(rows));
}

// Ties fall to the error first and then to the rate. By rejection, rows 1, 2, 3 and 5 tie at 0;
// the error leaves 1 and 2 at 1.0, and the rate picks 2 with 45. A full tie goes to the earlier
// row, and the failed row 6 is passed over although it leads on error and rate.
TEST(SweepBest, ByTheCriterionWithinTheRequirements) {
    std::vector<SweepRow> rows = {
        Row(1, 1.0, 0.00, 40), Row(2, 1.0, 0.00, 45), Row(3, 2.0, 0.00, 60),
        Row(4, 0.5, 0.20, 20), Row(5, 2.0, 0.00, 60), Row(6, 0.1, 0.00, 90, false),
    };
    const auto requirement = [](const char* text) {
        Requirement r;
        std::string reason;
        EXPECT_TRUE(ParseRequirement(text, &r, &reason)) << reason;
        return r;
    };
    const struct {
        FigureId best;
        std::vector<Requirement> requirements;
        // Zero can stand for "none" because combination indexes start at 1.
        size_t index;  // 0: none
    } cases[] = {
        {FigureId::ErrorP95, {}, 4},
        {FigureId::ErrorP95, {requirement("rejection<=5%")}, 2},  // 1 and 2 tie on error: the faster
        {FigureId::Rate, {}, 3},                                // 3 and 5 tie on everything: the first
        {FigureId::RejectionRate, {}, 2},
        {FigureId::ErrorP95, {requirement("rate>=50"), requirement("error<=2")}, 3},
        {FigureId::ErrorP95, {requirement("rate>=100")}, 0},
    };
    // The same rows go through every case, so each selection has to clear the mark left by the one
    // before it.
    for (const auto& c : cases) {
        Criterion criterion;
        criterion.best = c.best;
        criterion.requirements = c.requirements;
        const size_t best = SelectBest(&rows, criterion);
        // SelectBest returns a position in the vector or kNoRow, which is translated here to the
        // combination's index.
        EXPECT_EQ(c.index, best == kNoRow ? 0 : rows[best].combination.index) << criterion.Text();
        EXPECT_EQ(c.index ? 1 : 0, std::count_if(rows.begin(), rows.end(),
                                                 [](const SweepRow& r) { return r.best; }));
    }
}

// --- the outputs -------------------------------------------------------------

SweepDescription Description() {
    SweepDescription sweep;
    // The name carries what each output has to neutralise: quotes, angle brackets and an ampersand
    // for the SVG, and a line that would open another registry key if it left its comment in the
    // .reg text.
    sweep.scenario = "panel <\"one\" & two>\n[HKEY_LOCAL_MACHINE\\Evil]\n.scn";
    sweep.seeds = {7};
    // Two axes of two values make four combinations: {4, 20}, {4, 50}, {8, 20}, {8, 50}. The
    // linked pair is one axis, so both variances always move together.
    sweep.axes = {Axis("Samples=4,8"), Axis("MaxXVariance+MaxYVariance=20,50")};
    sweep.fixed = {{"SamplingInterval", 10}};
    sweep.identity.version = "touchsim 1.3";
    sweep.identity.build = "v1-2-gabc";
    sweep.identity.clock = "virtual";
    sweep.identity.inputs = {{"panel.scn", "xxh128:00112233445566778899aabbccddeeff"},
                             {"panel.reg", "xxh128:ffeeddccbbaa99887766554433221100"}};
    return sweep;
}

std::vector<SweepRow> Rows(const SweepDescription& sweep) {
    std::vector<Combination> combinations;
    std::string reason;
    EXPECT_TRUE(PlanCombinations(sweep.axes, sweep.fixed, &combinations, &reason)) << reason;
    // One line per combination, in planning order. The first three each win on something the
    // others lack, so all are on the front: the first is faster than the third, the second is the
    // fastest, the third has the lowest error. The fourth fails, so its zeros must not count.
    const double figures[][3] = {{2.0, 0.0, 40}, {1.5, 0.1, 45}, {1.0, 0.0, 30}, {0, 0, 0}};
    std::vector<SweepRow> rows;
    for (size_t i = 0; i < combinations.size(); ++i) {
        const bool ok = i != 3;
        // The failure text holds quotes, a comma and a line break, the characters that would break
        // a CSV record if written as they are.
        const std::string json = JsonLine(Summary(figures[i][0], figures[i][1], figures[i][2])) +
                                 Result(ok ? 0 : 1, ok ? "" : "the \"fit\", failed\nbadly");
        rows.push_back(ReadRun(combinations[i], ok ? 0 : 1, 0, json, ""));
    }
    // Both calls write flags into the rows, and the outputs only show what is flagged, so they
    // have to run before any table or plot is made.
    MarkFront(&rows);
    SelectBest(&rows, sweep.criterion);
    return rows;
}

TEST(SweepOutputs, TheRegFragmentSetsTheBestCombinationInTheDriversKey) {
    const SweepDescription sweep = Description();
    const std::vector<SweepRow> rows = Rows(sweep);
    // The third combination, {8, 20}, has the lowest error; the expected registry values below
    // rest on this choice.
    ASSERT_TRUE(rows[2].best);
    const std::string reg = RegFragment(sweep, rows, rows[2]);
    EXPECT_EQ(0u, reg.find("REGEDIT4\r\n"));
    // The host's registry outlives a single test, so it is emptied first to be sure that the
    // values come from this fragment, and again afterwards so that they do not reach other tests.
    host::RegClear();
    host::RegImportError error;
    ASSERT_TRUE(host::RegImportText(reg, "best.reg", &error)) << error.ToString() << "\n" << reg;
    const struct {
        const wchar_t* name;
        uint32_t value;
    } expected[] = {{L"SamplingInterval", 10}, {L"Samples", 8}, {L"MaxXVariance", 20}, {L"MaxYVariance", 20}};
    for (const auto& e : expected) {
        DWORD type = 0;
        std::vector<uint8_t> bytes;
        // ASSERT for the read and for the size, because four bytes are indexed right after.
        ASSERT_TRUE(host::RegGetRaw(L"HARDWARE\\DEVICEMAP\\TOUCH", e.name, &type, &bytes));
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
        ASSERT_EQ(4u, bytes.size());
        // A dword is stored lowest byte first, so 10 is 0a 00 00 00. The top byte is widened
        // before the shift because moving it 24 places in a signed int could overflow.
        EXPECT_EQ(e.value, bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    }
    host::RegClear();
    // The scenario's name stays inside its comment: one key line, the driver's.
    std::istringstream lines(reg);
    int keys = 0;
    // Each line that begins with a bracket counts as a key, so the bracketed line in the
    // scenario's name would raise the count to 2 if it broke out.
    for (std::string line; std::getline(lines, line);) keys += !line.empty() && line[0] == '[';
    EXPECT_EQ(1, keys) << reg;
    // Which sweep made it: the simulator, its build, what it varied, its inputs.
    for (const char* said : {"; Made by touchsim 1.3 (build v1-2-gabc), virtual clock, varying "
                             "Samples=4,8 MaxXVariance+MaxYVariance=20,50, from:\r\n",
                             ";   panel.reg xxh128:ffeeddccbbaa99887766554433221100\r\n"})
        EXPECT_NE(std::string::npos, reg.find(said)) << reg;
}

// Splits CSV at line ends outside quotes and counts the fields of each record. The records stay
// raw, with their quotes, so a test can check the quoting itself.
std::vector<std::string> CsvRecords(const std::string& csv, std::vector<size_t>* fields) {
    std::vector<std::string> records;
    std::string record;
    // One more than the commas, since a record without any still has one field.
    size_t count = 1;
    bool quoted = false;
    for (size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        // A doubled quote inside a field flips the state twice and leaves it as it was, so escaped
        // quotes need no case of their own.
        if (c == '"') quoted = !quoted;
        if (!quoted && c == ',') ++count;
        if (!quoted && c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
            records.push_back(record);
            fields->push_back(count);
            record.clear();
            count = 1;
            ++i;
            continue;
        }
        record += c;
    }
    // Records are stored only when their line end is met, so text left over here means the table
    // does not finish with one.
    EXPECT_TRUE(record.empty()) << "the last record has no line end";
    return records;
}

TEST(SweepOutputs, TableCsvJsonAndPlotHoldEveryRow) {
    const SweepDescription sweep = Description();
    const std::vector<SweepRow> rows = Rows(sweep);

    std::vector<size_t> fields;
    const std::vector<std::string> records = CsvRecords(CsvTable(sweep, rows), &fields);
    ASSERT_EQ(rows.size() + 1, records.size());
    for (size_t f : fields) EXPECT_EQ(fields[0], f) << "every record has the header's columns";
    // Record 0 is the header, so record 4 is the failed combination. Its quotes are doubled and
    // its line break has become a space.
    EXPECT_NE(std::string::npos, records[4].find("\"line 6: calibrate: the \"\"fit\"\", failed badly\""))
        << records[4];

    std::istringstream lines(JsonTable(sweep, rows));
    std::vector<nlohmann::json> records_json;
    for (std::string line; std::getline(lines, line);) records_json.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(rows.size() + 1, records_json.size());
    // The JSON lines have no header, so position 2 is the third combination; the extra record is
    // the closing one at the end.
    EXPECT_EQ(8, records_json[2]["settings"]["Samples"]);
    EXPECT_EQ(20, records_json[2]["settings"]["MaxYVariance"]);
    const nlohmann::json& closing = records_json.back();
    EXPECT_EQ("sweep", closing["type"]);
    // The best and the front are given as combination indexes from 1, not as line positions.
    EXPECT_EQ(3, closing["best"]);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), closing["front"].get<std::vector<int>>());
    EXPECT_EQ(1, closing["failed"]);
    EXPECT_EQ("v1-2-gabc", closing["provenance"]["build"]);
    EXPECT_EQ("xxh128:00112233445566778899aabbccddeeff", closing["provenance"]["inputs"][0]["hash"]);

    const std::string text = TextTable(sweep, rows);
    EXPECT_NE(std::string::npos, text.find("best by the lowest error (p95): #3 Samples 8, "
                                           "MaxXVariance+MaxYVariance 20"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("\n[HKEY")) << "outside text stays on its line";

    const std::string svg = PlotSvg(sweep, rows);
    EXPECT_EQ(0u, svg.find("<svg "));
    // Checked together with the next line: the escaped form is there and the raw one is not, so
    // the name cannot open a tag in the SVG.
    EXPECT_NE(std::string::npos, svg.find("panel &lt;&quot;one&quot; &amp; two&gt;"));
    EXPECT_EQ(std::string::npos, svg.find("<\"one\""));
    size_t points = 0;
    // Each drawn point has one title element, so counting titles counts points: three here, with
    // the failed combination named only as not drawn.
    for (size_t at = svg.find("<title>"); at != std::string::npos; at = svg.find("<title>", at + 1))
        ++points;
    EXPECT_EQ(3u, points) << "one point per combination with figures";
    EXPECT_NE(std::string::npos, svg.find("1 not drawn"));
}

// --- several seeds ---------------------------------------------------------

SeedRun SeedRunOf(uint32_t seed, double p95, double rejection, double rate, bool ok = true) {
    const std::string json = JsonLine(Summary(p95, rejection, rate)) + Result(ok ? 0 : 1, ok ? "" : "no");
    return ReadSeedRun(seed, ok ? 0 : 1, 0, json, "");
}

Judge JudgeOf(const char* text) {
    Judge judge;
    std::string reason;
    EXPECT_TRUE(ParseJudge(text, &judge, &reason)) << reason;
    return judge;
}

TEST(SweepSeeds, AJudgeIsTheWorstSeedAQuantileOrTheMean) {
    // Names are normalised, so p50 becomes "median" and p100 "worst". The accepted quantiles end
    // at p100; p0, p101 and the zero-padded p09 are refused.
    const struct {
        const char* text;
        bool ok;
        const char* name;
    } cases[] = {{"worst", true, "worst"}, {"median", true, "median"}, {"p50", true, "median"},
                 {"p90", true, "p90"},      {"p100", true, "worst"},   {"mean", true, "mean"},
                 {"p0", false, ""},         {"p101", false, ""},       {"p09", false, ""},
                 {"best", false, ""},       {"p", false, ""}};
    for (const auto& c : cases) {
        Judge judge;
        std::string reason;
        EXPECT_EQ(c.ok, ParseJudge(c.text, &judge, &reason)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.name, judge.Name()) << c.text;
        }
    }
    Combination c;
    c.index = 1;
    c.values = {1};
    // The error: lower is better, so the worst is the highest; the rate: the lowest.
    const std::vector<SeedRun> runs = {SeedRunOf(4, 1.0, 0.1, 50), SeedRunOf(5, 3.0, 0.3, 40), SeedRunOf(6, 2.0, 0.2, 60)};
    // Quantiles run from the best seed to the worst in each figure's own direction, so p90 means a
    // high error and a low rate. The result is a value some seed really had: with three seeds p90
    // is the third, 3.0, where interpolating would give 2.8, and p34 is the second, because 0.34 x
    // 3 = 1.02 is just past the first.
    const struct {
        const char* judge;
        double p95, rate;
    } judged[] = {{"worst", 3.0, 40}, {"p90", 3.0, 40}, {"median", 2.0, 50}, {"mean", 2.0, 50}, {"p34", 2.0, 50}};
    for (const auto& j : judged) {
        const SweepRow row = CombineRuns(c, runs, JudgeOf(j.judge));
        EXPECT_DOUBLE_EQ(j.p95, *Of(row.figures, FigureId::ErrorP95)) << j.judge;
        EXPECT_DOUBLE_EQ(j.rate, *Of(row.figures, FigureId::Rate)) << j.judge;
        EXPECT_EQ(120, *Of(row.figures, FigureId::Samples)) << "a count better neither way: the median";
    }
    const SweepRow row = CombineRuns(c, runs, Judge());
    // The spread is an array indexed by the figure's id and is filled whatever the judge is.
    const Spread& error = row.spread[static_cast<size_t>(FigureId::ErrorP95)];
    EXPECT_EQ(3u, error.count);
    EXPECT_DOUBLE_EQ(2.0, error.mean);
    // The sample deviation, divided by n - 1: the errors 1, 3, 2 lie 1, 1 and 0 from their mean,
    // and 2 / 2 = 1. Dividing by 3 would give about 0.82.
    EXPECT_DOUBLE_EQ(1.0, error.sd);
    EXPECT_DOUBLE_EQ(1.0, error.min);
    EXPECT_DOUBLE_EQ(3.0, error.max);
    // Seed 5 is the worst on both figures for opposite reasons: the highest error, 3.0, and the
    // lowest rate, 40. The sample count has no worse direction and so no worst seed.
    EXPECT_EQ(5u, error.worstSeed.value_or(0));
    EXPECT_EQ(5u, row.spread[static_cast<size_t>(FigureId::Rate)].worstSeed.value_or(0));
    EXPECT_FALSE(row.spread[static_cast<size_t>(FigureId::Samples)].worstSeed.has_value());
    EXPECT_TRUE(row.ok);
}

TEST(SweepSeeds, ARowFailsWithItsFirstFailedSeed) {
    Combination c;
    c.index = 2;
    c.values = {2};
    const SweepRow row =
        CombineRuns(c, {SeedRunOf(1, 1, 0, 50), SeedRunOf(2, 1, 0, 50, false), SeedRunOf(3, 1, 0, 50, false)}, Judge());
    EXPECT_FALSE(row.ok);
    EXPECT_EQ(1, row.exitCode);
    // The reason quotes the first failed seed and counts them all, so seed 3 appears only in "2 of
    // 3".
    EXPECT_EQ("seed 2: line 6: calibrate: no (2 of 3 seeds failed)", row.reason);
    EXPECT_TRUE(row.hasSummary);
}

// A run's record as a campaign's cell keeps what a row is made of.
TEST(SweepSeeds, ARunsRecordGivesTheSameRun) {
    // A failed run is used so that the exit code and the reason hold something other than their
    // defaults and a lost field would show.
    const SeedRun run = SeedRunOf(7, 1.5, 0.25, 33, false);
    SeedRun back;
    std::string reason;
    // The record goes through its text form and back, as it would when stored in a file, so a
    // value that changes in writing or parsing is caught.
    ASSERT_TRUE(SeedRunFromRecord(JsonRecord::parse(JsonLine(SeedRunRecord(run))), &back, &reason)) << reason;
    EXPECT_EQ(run.seed, back.seed);
    EXPECT_EQ(run.ok, back.ok);
    EXPECT_EQ(run.exitCode, back.exitCode);
    EXPECT_EQ(run.reason, back.reason);
    EXPECT_EQ(run.summary.dump(), back.summary.dump());
    EXPECT_EQ(run.figures, back.figures);
    // A record with nothing but a seed is refused rather than filled up with defaults.
    EXPECT_FALSE(SeedRunFromRecord(JsonRecord{{"seed", 1}}, &back, &reason));
}

TEST(SweepSeeds, TheRankingSaysWhetherTheBestIsSure) {
    // Makes a row from one error per seed, with seeds numbered from 1. Rejection and rate are
    // equal everywhere, so only the error can rank the rows.
    const auto row = [](size_t index, std::vector<double> p95) {
        Combination c;
        c.index = index;
        c.values = {static_cast<uint32_t>(index)};
        std::vector<SeedRun> runs;
        for (size_t i = 0; i < p95.size(); ++i) runs.push_back(SeedRunOf(static_cast<uint32_t>(i + 1), p95[i], 0, 50));
        return CombineRuns(c, runs, Judge());
    };
    Criterion criterion;
    {
        // The worst seeds give 2.5, 1.4 and 1.4. The second and third rows tie and the earlier one
        // wins; since the third matches it at every seed it is counted as the same, and the
        // runner-up is the first row. Its range 2.0..2.5 lies clear of 1.0..1.4, and it loses at
        // all three seeds.
        std::vector<SweepRow> rows = {row(1, {2.0, 2.5, 2.2}), row(2, {1.0, 1.4, 1.2}), row(3, {1.0, 1.4, 1.2})};
        ASSERT_EQ(1u, SelectBest(&rows, criterion));
        const Ranking r = RankingOf(rows, criterion);
        EXPECT_EQ(0u, r.runnerUp) << "the same figures at every seed are no rival";
        EXPECT_EQ(1u, r.sameAsBest);
        EXPECT_FALSE(r.overlap);
        EXPECT_EQ(3u, r.betterOn);
        EXPECT_EQ(3u, r.compared);
    }
    std::vector<SweepRow> rows = {row(1, {1.0, 2.0, 1.1}), row(2, {1.5, 1.2, 1.9})};
    ASSERT_EQ(1u, SelectBest(&rows, criterion)) << "the worst seed decides: 1.9 against 2.0";
    // Seeds are compared in pairs: 1.5 against 1.0 is worse, 1.2 against 2.0 better, 1.9 against
    // 1.1 worse. So the best row by its worst seed loses at two of the three, and the ranges
    // 1.2..1.9 and 1.0..2.0 overlap.
    const Ranking r = RankingOf(rows, criterion);
    EXPECT_EQ(0u, r.runnerUp);
    EXPECT_TRUE(r.overlap);
    EXPECT_EQ(1u, r.betterOn);
    EXPECT_EQ(2u, r.worseOn);
    SweepDescription sweep;
    sweep.seeds = {1, 2, 3};
    sweep.axes = {Axis("Samples=1,2")};
    MarkFront(&rows);
    const std::string text = TextTable(sweep, rows);
    EXPECT_NE(std::string::npos, text.find("ranking: over the seeds the error (p95) of #2 is 1.20..1.90 px, of the "
                                           "runner-up #1 1.00..2.00 px; the ranges overlap and #2 is better at 1 and "
                                           "worse at 2 of the 3 seeds: not a sure ranking"))
        << text;
    EXPECT_NE(std::string::npos, text.find("p95 mean +-sd (range)  worst seed")) << text;
    // From the errors 1.5, 1.2 and 1.9: the mean is 4.6 / 3 = 1.53 and the sample deviation about
    // 0.35. The number at the end is the worst seed, 3, with 1.9.
    EXPECT_NE(std::string::npos, text.find("1.53 +-0.35 (1.20..1.90)           3")) << text;
    std::vector<size_t> fields;
    const std::vector<std::string> csv = CsvRecords(CsvTable(sweep, rows), &fields);
    for (size_t f : fields) EXPECT_EQ(fields[0], f);
    // With several seeds a figure's column is followed by its spread, so the header grows; the
    // loop above makes sure that the rows grow with it.
    EXPECT_NE(std::string::npos, csv[0].find(",error_p95_px,error_p95_px_mean,error_p95_px_sd,error_p95_px_min,"
                                             "error_p95_px_max,error_p95_px_worst_seed,"))
        << csv[0];
    std::istringstream lines(JsonTable(sweep, rows));
    std::string line;
    std::getline(lines, line);
    // The second read overwrites the first on purpose: combination 2, the best, is the one looked
    // at.
    std::getline(lines, line);
    const nlohmann::json second = nlohmann::json::parse(line);
    EXPECT_EQ(3u, second["runs"].size());
    EXPECT_EQ(1.9, second["judged"]["error_px"]["p95"].get<double>());
}

// The error axis shows the bulk: a point far above it sits on its top edge
// with its value written; labels never overlap.
TEST(SweepPlot, AnOutlierDoesNotSquashTheRestAndLabelsDoNotCollide) {
    SweepDescription sweep;
    sweep.axes = {Axis("WaitX=1..40")};
    std::vector<SweepRow> rows;
    for (size_t i = 1; i <= 40; ++i) {
        // The errors lie between 1.00 and 1.04 except for the seventh at 132.4, about a hundred
        // times higher.
        const double p95 = i == 7 ? 132.4 : 1.0 + 0.01 * static_cast<double>(i % 5);
        // Rejection and rate both rise with the index, so a row with fewer rejections is also
        // slower and no row beats another. All 40 are on the front, the outlier included, which
        // crowds the plot for the label check.
        rows.push_back(Row(i, p95, 0.001 * static_cast<double>(i), 40 + 0.05 * static_cast<double>(i)));
    }
    MarkFront(&rows);
    SelectBest(&rows, sweep.criterion);
    const std::string svg = PlotSvg(sweep, rows);
    EXPECT_NE(std::string::npos, svg.find(">#7 132.4 px</text>")) << "the outlier's value beside it";
    EXPECT_NE(std::string::npos, svg.find("1 above the error axis"));
    // A tick at 100.0 would mean that the axis was stretched to reach the outlier, pressing the
    // other points together at the bottom.
    EXPECT_EQ(std::string::npos, svg.find(">100.0</text>")) << "the axis stops at the bulk";
    // Every label's box (6.2 px a character at font-size 10) clear of every other.
    struct Label {
        double x, y, w;
    };
    std::vector<Label> labels;
    const std::string mark = "<text x=\"";
    for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
        const size_t end = svg.find("</text>", at);
        const std::string element = svg.substr(at, end - at);
        // Only the small labels are checked; text in other sizes is left out of the comparison.
        if (element.find("font-size=\"10\"") == std::string::npos) continue;
        double x = 0, y = 0;
        ASSERT_EQ(2, std::sscanf(element.c_str(), "<text x=\"%lf\" y=\"%lf\"", &x, &y)) << element;
        // The width is estimated from the characters after the tag's closing bracket: "#7 132.4
        // px" has 11, which makes 68.2 px.
        labels.push_back({x, y, 6.2 * static_cast<double>(element.size() - element.find('>') - 1)});
    }
    // With fewer labels the pairwise check below would pass while proving little.
    ASSERT_GE(labels.size(), 3u);
    for (size_t i = 0; i < labels.size(); ++i)
        for (size_t j = i + 1; j < labels.size(); ++j) {
            const Label &a = labels[i], &b = labels[j];
            // y is the baseline, and a box reaches from 9 above it to 2 below. Two boxes are apart
            // if they clear each other on either axis: labels at the same x need baselines at
            // least 11 apart.
            const bool apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + 2 <= b.y - 9 || b.y + 2 <= a.y - 9;
            EXPECT_TRUE(apart) << "labels at (" << a.x << ", " << a.y << ") and (" << b.x << ", " << b.y << ")";
        }
}

// --- a sweep's runs through its pipes ----------------------------------------

// Each run's cause reaches its row: the first line of its messages when it
// wrote no result, the signal that ended it with what it said first.
TEST(SweepRuns, ARowNamesWhyItsRunFailed) {
    // An array and not a pointer to a literal, because mkdtemp writes the real name over the X
    // characters.
    char pattern[] = "/tmp/sweep_table_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    // The temporary stream closes at the end of this statement, so the scenario is complete on
    // disk before the sweep opens it.
    std::ofstream(folder + "/panel.scn") << "processor pxa270\nenable\n";
    SweepOptions options;
    options.run.scenario = folder + "/panel.scn";
    options.vary = {"Samples=1,2,3"};
    options.outputs.out = folder + "/out";
    options.jobs = 3;
    // Stands in for the simulation and acts out one outcome per value: 1 reports success, 2 writes
    // messages and exits 1, 3 writes the same messages and dies by a signal. The crash must end
    // only its own run, while the test process goes on to read the results.
    const CombinationRun run = [](const Scenario&, const RunOptions& o) {
        // Samples is the only setting varied, and varied settings come after the fixed ones, so it
        // is the last entry.
        const uint32_t samples = o.settings.back().value;
        if (samples == 1) {
            std::fputs(JsonLine(Summary(1.0, 0, 50)).c_str(), stdout);
            std::fputs(Result(0).c_str(), stdout);
            return 0;
        }
        std::fputs("\n/tmp/x/1.json: cannot be written: No space left on device\nand more\n", stderr);
        // A process killed by a signal does not flush its streams, so the message has to be out
        // before the raise below.
        std::fflush(stderr);
        if (samples == 3) {
            // A core size limit of 0 keeps the deliberate crash from leaving a core file behind.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            raise(SIGSEGV);
        }
        return 1;
    };
    // Keeps a copy of the real standard output so that it can be restored after the sweep's own
    // printing has gone to /dev/null.
    const int out = dup(STDOUT_FILENO);
    const int none = open("/dev/null", O_WRONLY);
    // The flush comes before the switch so that test output still in the buffer reaches the real
    // output; the one after the sweep sends its leftovers to /dev/null before the switch back.
    std::fflush(stdout);
    dup2(none, STDOUT_FILENO);
    const int status = RunSweep(options, run);
    std::fflush(stdout);
    dup2(out, STDOUT_FILENO);
    close(out);
    close(none);
    // Two of the three runs failed, yet the sweep itself counts as done: failed runs are reported
    // in their rows and not in this status.
    EXPECT_EQ(0, status);
    std::ifstream json(folder + "/out.json");
    std::vector<nlohmann::json> rows;
    for (std::string line; std::getline(json, line);) rows.push_back(nlohmann::json::parse(line));
    // Three combinations and the closing record; the rows keep the planning order although three
    // jobs run at once.
    ASSERT_EQ(4u, rows.size());
    EXPECT_TRUE(rows[0]["ok"].get<bool>());
    // The message began with an empty line and had a second one after it; the reason is the first
    // line with text, and nothing more.
    EXPECT_EQ("/tmp/x/1.json: cannot be written: No space left on device", rows[1]["reason"]);
    EXPECT_EQ("ended by signal 11 (Segmentation fault): /tmp/x/1.json: cannot be written: No space left on device",
              rows[2]["reason"]);
    std::filesystem::remove_all(folder);
}

}  // namespace
