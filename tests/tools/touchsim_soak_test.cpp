// The soak: the scenario commands it runs on, each invariant made to fire by
// a planted fault (a stand-in TOUCH.dll with one fault in it, or a record
// made by hand that shows the fault), a seed's schedule and its run the same
// byte for byte, the shrinking, and the campaign's command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check/checker.h"
#include "host.h"
#include "soak/generator.h"
#include "soak/shrink.h"
#include "soak/soak_run.h"
#include "soak/soak_seed.h"
#include "touchsim_process.h"

namespace {

using namespace touchsim;

std::string ExecutableDirectory() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

Step Parsed(const std::string& line) {
    Scenario scenario;
    scenario.path = "soak-test.scn";
    scenario.directory = std::string(TOUCH_SOURCE_DIR) + "/sim/scenarios";
    Step step;
    std::string reason;
    EXPECT_TRUE(ParseStepLine(line, 1, scenario, ScenarioLimits(), &step, &reason)) << line << ": " << reason;
    return step;
}

std::string Refusal(const std::string& line) {
    Scenario scenario;
    scenario.path = "soak-test.scn";
    scenario.directory = ".";
    Step step;
    std::string reason;
    EXPECT_FALSE(ParseStepLine(line, 1, scenario, ScenarioLimits(), &step, &reason)) << line;
    return reason;
}

// ------------------------------------------------------- the scenario commands

TEST(SoakCommands, EachReadsAsWritten) {
    Step s = Parsed("call 12.345 calibrate-point 100 -7");
    EXPECT_EQ(s.verb, Verb::Call);
    EXPECT_EQ(s.call.what, Export::CalibrateAPoint);
    EXPECT_EQ(s.call.delayUs, 12345u);
    EXPECT_EQ(s.call.x, 100);
    EXPECT_EQ(s.call.y, -7);
    s = Parsed("call 0 caps 2 3");
    EXPECT_EQ(s.call.what, Export::GetDeviceCaps);
    EXPECT_EQ(s.call.index, 2);
    EXPECT_EQ(s.call.point, 3);
    s = Parsed("call 1 power off");
    EXPECT_EQ(s.call.what, Export::PowerHandler);
    EXPECT_TRUE(s.call.off);
    s = Parsed("call 0 set-calibration 1,2,3,4 -5,6,7,8");
    ASSERT_EQ(s.call.pairs.size(), 2u);
    EXPECT_EQ(s.call.pairs[1].screenX, -5);
    EXPECT_EQ(s.call.pairs[1].rawY, 8);
    s = Parsed("set-calibration 320,240,-32768,32767");
    EXPECT_EQ(s.verb, Verb::SetCalibration);
    ASSERT_EQ(s.pairs.size(), 1u);
    EXPECT_EQ(s.pairs[0].rawX, -32768);
    EXPECT_TRUE(Parsed("set-calibration").pairs.empty()) << "no pairs at all";
    EXPECT_EQ(Parsed("ac97-fault claim-stuck").ac97, Ac97FaultKind::ClaimStuck);
    EXPECT_EQ(Parsed("ac97-fault not-ready").ac97, Ac97FaultKind::NotReady);
    s = Parsed("audio hold 250");
    EXPECT_EQ(s.audio, AudioAction::Hold);
    EXPECT_EQ(s.ms, 250);
    EXPECT_EQ(Parsed("audio die-holding").audio, AudioAction::DieHolding);
    s = Parsed("calibrate 1700 3 moved");
    EXPECT_EQ(s.ms, 1700);
    EXPECT_EQ(s.spoilPoint, 3);
    EXPECT_EQ(s.spoil, Spoil::Moved);
    s = Parsed("invariants pen-up caller-released");
    EXPECT_EQ(s.invariants, (std::vector<Invariant>{Invariant::PenUp, Invariant::CallerReleased}));
    EXPECT_EQ(Parsed("invariants all").invariants.size(), kCheckedInvariants);
    EXPECT_EQ(Parsed("keep-going").verb, Verb::KeepGoing);
}

TEST(SoakCommands, BadLinesAreRefusedWithTheirReason) {
    const struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"call 1.2345 enable", "three decimals"},
        {"call 0 launch", "enable"},
        {"call 0 caps", "INDEX"},
        {"call 0 power dim", "off"},
        {"call 0 calibrate-point 1", "X Y"},
        {"set-calibration 1,2,3", "SX,SY,RX,RY"},
        {"set-calibration 1,2,3,40000", "-32768"},
        {"ac97-fault melted", "not-ready"},
        {"audio hold", "MS"},
        {"calibrate 1700 2 smudged", "moved"},
        {"invariants crash", "crash"},
        {"invariants", "all"},
        {"keep-going now", "no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(Refusal(c.line).find(c.says), std::string::npos) << Refusal(c.line);
    }
}

// Every line a schedule is made of is a scenario line, read as touchsim
// reads it: a seed's schedule is a scenario.
TEST(SoakSchedule, EveryLineIsAScenarioLine) {
    GeneratorOptions o;
    o.strokeFiles = StrokeFilesIn(std::string(TOUCH_SOURCE_DIR) + "/sim/scenarios");
    // Seed 190 draws an idle wait of the longest length in its fifth hour.
    for (const auto& [seed, hours] : {std::pair{1u, 0.2}, {2u, 0.2}, {3u, 0.2}, {190u, 5.0}}) {
        o.seed = seed;
        o.hours = hours;
        for (const ScheduleLine& line : Lines(GenerateSchedule(o))) Parsed(line.text);
    }
}

// ------------------------------------------------------- planted in a driver

// A stand-in TOUCH.dll with one fault planted (tests/tools/doubles), loaded
// by the window manager of a run in a child process, as the soak runs.
class PlantedDriver : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("TOUCH_PLANT");
        host::SetLibraryDirectory(std::string());
    }
    static SoakVerdict Run(const char* plant, const std::vector<std::string>& lines,
                           double wallSeconds = 60) {
        setenv("TOUCH_PLANT", plant, 1);
        host::SetLibraryDirectory(ExecutableDirectory() + "/planted");
        SoakRunInput input;
        input.lines = {"invariants all"};
        input.lines.insert(input.lines.end(), lines.begin(), lines.end());
        input.wallSeconds = wallSeconds;
        return RunInChild(input);
    }
};

TEST_F(PlantedDriver, NoneFiresWithoutAFault) {
    const SoakVerdict v = Run("none", {"enable", "call 0 caps 1", "call 0 read-point", "wait 50",
                                       "call 0 abort", "wait 10", "disable", "enable", "disable", "unload"});
    EXPECT_TRUE(v.passed) << InvariantName(v.invariant) << ": " << v.message;
    EXPECT_GT(v.checks, 0u);
}

TEST_F(PlantedDriver, EachFaultFiresItsInvariant) {
    const struct {
        const char* plant;
        std::vector<std::string> lines;
        Invariant invariant;
        const char* says;
    } cases[] = {
        {"crash-at-enable", {"enable"}, Invariant::Crash, "signal 11"},
        {"slow-caps", {"enable", "call 0 caps 1", "wait 500"}, Invariant::ExportReturns, "has not returned"},
        {"stranded-reader", {"enable", "call 0 read-point", "wait 100", "disable", "wait 300"},
         Invariant::CallerReleased, "TouchPanelReadCalibrationPoint"},
        {"leak-at-enable", {"enable", "disable"}, Invariant::Resources, "1 event"},
        {"leak-at-attach", {"enable", "disable", "unload"}, Invariant::Resources, "1 event"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plant);
        const SoakVerdict v = Run(c.plant, c.lines);
        EXPECT_FALSE(v.passed);
        EXPECT_EQ(InvariantName(v.invariant), std::string(InvariantName(c.invariant)));
        EXPECT_NE(v.message.find(c.says), std::string::npos) << v.message;
    }
}

// A call that never returns holds the run at its step limit: the run is a
// runaway, found on the virtual clock, not by waiting in real time.
TEST_F(PlantedDriver, ADriverThatNeverReturnsIsARunaway) {
    const SoakVerdict v = Run("spin-at-enable", {"enable"}, 120);
    EXPECT_FALSE(v.passed);
    EXPECT_EQ(v.invariant, Invariant::Runaway) << v.message;
    EXPECT_NE(v.message.find("step limit"), std::string::npos) << v.message;
}

// ------------------------------------------------------- planted in the record

// A checker fed by hand: the window manager's and the record's side of a run
// whose driver shows one fault, as the record would show it.
class CheckerFed : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    // A checker of its own, every invariant checked.
    void Fresh() {
        checker = std::make_unique<InvariantChecker>();
        std::vector<Invariant> all;
        for (size_t i = 0; i < kCheckedInvariants; ++i) all.push_back(static_cast<Invariant>(i));
        checker->Check(all);
        sim::PanelConfig panel;
        panel.noise = 0;
        checker->SetModule(640, 480, panel);
        checker->SetSamplingIntervalMs(10);
    }
    // Loaded, enabled, calibrated from a clean screen.
    void Calibrated() {
        checker->Loaded();
        checker->Enabled(true, false, {}, false, At(0));
        checker->StepBegins(Parsed("calibrate 1700"), false, false, At(1));
        Calibration c;
        c.pointsAsked = 5;
        c.points.resize(5);
        for (Calibration::Point& p : c.points) p.captured = true;
        c.fitCalled = c.fitted = true;
        c.stamp.timeUs = At(10);
        checker->OnCalibration(c);
        checker->StepEnded(At(10));
    }
    static uint64_t At(double seconds) { return static_cast<uint64_t>(seconds * 1e6); }
    // A tap of 200 ms at (300, 200) beginning at `t` seconds, delivered unless
    // the stroke says otherwise.
    static Stroke Tap(double t) {
        Stroke s;
        s.index = 7;
        s.line = 9;
        s.command = "tap";
        s.downUs = At(t);
        s.upUs = At(t + 0.2);
        s.downSeconds = 0.2;
        s.path = {{300, 200}};
        s.outcome = Outcome::Delivered;
        s.stamp.timeUs = At(t + 0.25);
        return s;
    }
    void Stroked(const Stroke& s) {
        checker->StepBegins(Parsed("tap 300 200 200"), false, false, s.downUs);
        StrokeStart start;
        start.index = s.index;
        start.line = s.line;
        start.command = s.command;
        start.downUs = s.downUs;
        start.at = s.path.front();
        checker->OnStrokeBegin(start);
        checker->OnStroke(s);
        checker->StepEnded(s.stamp.timeUs);
    }
    std::string Fired() const {
        const auto v = checker->First();
        return v ? InvariantName(v->invariant) : "none";
    }
    std::unique_ptr<InvariantChecker> checker;
};

TEST_F(CheckerFed, ASoundStrokeFiresNothing) {
    Calibrated();
    Stroke s = Tap(20);
    s.errors.count = 10;
    s.errors.max = 1.0;
    Stroked(s);
    EXPECT_EQ(Fired(), "none");
    EXPECT_GT(checker->Checks(), 8u);
}

TEST_F(CheckerFed, EachStrokeFaultFiresItsInvariant) {
    const struct {
        const char* what;
        std::function<void(Stroke&)> plant;
        const char* invariant;
    } cases[] = {
        {"no pen-up", [](Stroke& s) { s.integrity.noPenUp = true; }, "pen-up"},
        {"a continuation", [](Stroke& s) { s.integrity.continuation = true; }, "continuation"},
        {"a key still down", [](Stroke& s) { s.integrity.keyStillDown = true; }, "key-released"},
        {"off the display, not held", [](Stroke& s) { s.integrity.unheldOffDisplay = 2; }, "held-at-edge"},
        {"delivered what the rule rejects", [](Stroke& s) { s.agreement.deliveredRejected = 1; }, "rule"},
        {"dropped what the rule accepts", [](Stroke& s) { s.agreement.droppedAccepted = 3; }, "rule"},
        {"misrouted", [](Stroke& s) { s.integrity.misrouted = true; }, "rule"},
        {"far from the stylus",
         [](Stroke& s) {
             s.errors.count = 10;
             s.errors.max = 40;
         },
         "error-bound"},
        {"clean, yet nothing measured", [](Stroke& s) { s.outcome = Outcome::NoSamples; }, "delivered"},
        {"clean, yet swallowed as outside", [](Stroke& s) { s.outcome = Outcome::OutsideDisplay; }, "delivered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Calibrated();
        Stroke s = Tap(20);
        c.plant(s);
        Stroked(s);
        EXPECT_EQ(Fired(), c.invariant);
    }
}

// A stroke the driver swallows for a reason that did not hold: "Disabled"
// was not set, yet the stroke went as disabled.
TEST_F(CheckerFed, ASwallowedStrokeWithoutItsReasonFiresAccounted) {
    checker->Loaded();
    checker->Enabled(true, false, {}, false, At(0));  // not calibrated: no stroke is clean
    Stroke s = Tap(1);
    s.outcome = Outcome::Disabled;
    Stroked(s);
    EXPECT_EQ(Fired(), "accounted");
}

// After a fault ends, the first clean stroke must be delivered.
TEST_F(CheckerFed, AFaultEndedWithoutRecoveryFiresRecovery) {
    Calibrated();
    checker->Ac97Faults(true);
    Stroke during = Tap(20);
    during.outcome = Outcome::NoSamples;
    Stroked(during);
    EXPECT_EQ(Fired(), "none") << "under the fault it may not be";
    checker->Ac97Faults(false);
    Stroke after = Tap(30);
    after.outcome = Outcome::NoSamples;
    Stroked(after);
    EXPECT_EQ(Fired(), "recovery");
}

// A stroke lifted under a link fault: the driver cannot have measured the
// lift, so the touch right after the fault may go on as that stroke; one
// long enough after the fault's end for the driver to see the stylus up
// may not.
TEST_F(CheckerFed, AContinuationIsExcusedOnlyWhereTheLiftWasUnmeasurable) {
    for (const double touchAfterS : {0.005, 0.5}) {
        SCOPED_TRACE(touchAfterS);
        Fresh();
        Calibrated();
        Stroke before = Tap(20);
        before.outcome = Outcome::NoSamples;
        checker->StepBegins(Parsed("tap 300 200 200"), false, false, before.downUs);
        StrokeStart start;
        start.downUs = before.downUs;
        start.at = before.path.front();
        checker->OnStrokeBegin(start);
        checker->Ac97Faults(true);
        checker->OnStroke(before);
        checker->Ac97Faults(false);  // the fault's end: the clock reads its time
        Stroke next = Tap(host::NowMicroseconds() / 1e6 + touchAfterS);
        next.integrity.continuation = true;
        Stroked(next);
        EXPECT_EQ(Fired(), touchAfterS < 0.02 ? "none" : "continuation");
    }
}

TEST_F(CheckerFed, ACalibrationFaultFiresItsInvariant) {
    const struct {
        const char* what;
        bool captureAll;
        bool matchesDriver;
        const char* invariant;
    } cases[] = {{"a clean screen that captured nothing", false, true, "delivered"},
                 {"a fit unlike the driver's transform", true, false, "rule"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        checker->Loaded();
        checker->Enabled(true, false, {}, false, At(0));
        checker->StepBegins(Parsed("calibrate 1700"), false, false, At(1));
        Calibration cal;
        cal.pointsAsked = 5;
        cal.points.resize(c.captureAll ? 5 : 1);
        for (Calibration::Point& p : cal.points) p.captured = c.captureAll;
        cal.fitCalled = cal.fitted = c.captureAll;
        cal.matchesDriver = c.matchesDriver;
        cal.stamp.timeUs = At(10);
        checker->OnCalibration(cal);
        EXPECT_EQ(Fired(), c.invariant);
    }
}

TEST_F(CheckerFed, AnExportTooSlowFiresExportReturns) {
    checker->Loaded();
    checker->ExportReturned("TouchPanelGetDeviceCaps", At(1), At(1.1));
    EXPECT_EQ(Fired(), "none");
    checker->ExportReturned("TouchPanelGetDeviceCaps", At(2), At(2.5));
    EXPECT_EQ(Fired(), "export-returns");
}

// ------------------------------------------------------- the same, every time

// A seed's schedule, and what its run came to, are the same on every run.
TEST(SoakRepeats, TheSameSeedGivesTheSameScheduleAndResult) {
    GeneratorOptions o;
    o.seed = 5;
    o.hours = 0.05;
    o.strokeFiles = StrokeFilesIn(std::string(TOUCH_SOURCE_DIR) + "/sim/scenarios");
    const Schedule first = GenerateSchedule(o);
    EXPECT_EQ(ScenarioText(first, "#"), ScenarioText(GenerateSchedule(o), "#"));
    o.seed = 6;
    EXPECT_NE(ScenarioText(first, "#"), ScenarioText(GenerateSchedule(o), "#"));
    SoakRunInput input;
    for (const ScheduleLine& line : Lines(first)) input.lines.push_back(line.text);
    input.directory = std::string(TOUCH_SOURCE_DIR) + "/sim/scenarios";
    input.seed = 5;
    input.padHours = 0.05;
    const SoakVerdict a = RunInChild(input), b = RunInChild(input);
    EXPECT_TRUE(a.passed) << a.message;
    EXPECT_EQ(a.virtualUs, b.virtualUs);
    EXPECT_EQ(a.steps, b.steps);
    EXPECT_EQ(a.strokes, b.strokes);
    EXPECT_EQ(a.faults, b.faults);
    EXPECT_EQ(a.checks, b.checks);
    EXPECT_GT(a.strokes, 20u);
}

// ------------------------------------------------------- the shrinking

Schedule ScheduleOf(const std::vector<std::vector<std::string>>& actions) {
    Schedule s;
    s.prelude = {"invariants all", "keep-going", "enable"};
    for (const auto& lines : actions) s.actions.push_back(Action{"a", lines});
    return s;
}

bool Has(const Schedule& s, const std::string& text) {
    for (const ScheduleLine& line : Lines(s))
        if (line.text == text) return true;
    return false;
}

// A stand-in for the run: it fails when the schedule holds both a `wait`
// of at least 300 and `display-power off`, the same way whatever the numbers.
SoakVerdict FakeRun(const Schedule& s) {
    SoakVerdict v;
    bool longWait = false;
    for (const ScheduleLine& line : Lines(s))
        if (line.text.compare(0, 5, "wait ") == 0 && std::atoi(line.text.c_str() + 5) >= 300) longWait = true;
    if (longWait && Has(s, "display-power off")) {
        v.passed = false;
        v.invariant = Invariant::PenUp;
        v.message = "stroke 12 at 3.5 s";
    }
    return v;
}

TEST(SoakShrink, ToTheLinesThatFailAndTheirRoundestNumbers) {
    Schedule failing = ScheduleOf({{"tap 10 10 100"},
                                   {"wait 4321", "tap 20 20 50"},
                                   {"drag 1 2 3 4 500"},
                                   {"display-power off", "wait 77", "display-power on"},
                                   {"tap 30 30 60"},
                                   {"hold 5 5 900"}});
    SoakVerdict failure;
    failure.passed = false;
    failure.invariant = Invariant::PenUp;
    failure.message = "stroke 40 at 17.25 s";
    for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        ShrinkOptions options;
        options.jobs = jobs;
        const ShrinkResult r = Shrink(failing, failure, 4, FakeRun, options);
        std::vector<std::string> lines;
        for (const ScheduleLine& line : Lines(r.schedule)) lines.push_back(line.text);
        EXPECT_EQ(lines, (std::vector<std::string>{"invariants all", "keep-going", "wait 1000",
                                                   "display-power off"}));
        EXPECT_TRUE(r.verdict.SameFailure(failure));
        EXPECT_GT(r.runs, 5u);
    }
}

// A real seed that fails, end to end: with a stand-in TOUCH.dll whose fault
// fires after some use, the soak reports the invariant and the actions that
// led there, shrinks the schedule to a few lines, writes them with the
// stroke files they play, and plain touchsim replays that scenario with the
// same failure (a table: other plants and mixes fit it).
TEST(SoakShrink, AFailingSeedBecomesAScenarioTouchsimReplays) {
    const struct {
        const char* plant;
        const char* action;  // the only action of the mix
        const char* invariant;
        const char* strokeFile;  // copied beside the scenario, when it plays one
    } cases[] = {
        // A driver that measures nothing swallows a played stroke for no reason.
        {"none", "play", "accounted", ".csv"},
    };
    setenv(host::kLibraryDirectoryEnvironmentVariable, (ExecutableDirectory() + "/planted").c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plant);
        setenv("TOUCH_PLANT", c.plant, 1);
        touchsim_test::ScratchFolder folder;
        // One candidate at a time: several at once fork from threads, which a
        // sanitizer's build may hang in (its own locks taken in another thread).
        std::vector<std::string> args = {"soak", "--seed", "3", "--hours", "0.2", "-j", "1", "--out",
                                         folder.Path(), "--strokes",
                                         std::string(TOUCH_SOURCE_DIR) + "/sim/scenarios"};
        for (const MixEntry& m : DefaultMix()) {
            args.push_back("--mix");
            args.push_back(std::string(m.name) + "=" + (std::string(m.name) == c.action ? "1" : "0"));
        }
        const touchsim_test::Outcome soak = touchsim_test::RunTouchsim(args, folder, "soak");
        EXPECT_EQ(soak.exitCode, 1) << soak.out << soak.err;
        EXPECT_NE(soak.out.find(std::string("invariant ") + c.invariant + " violated"), std::string::npos)
            << soak.out;
        EXPECT_NE(soak.out.find("the actions that led there"), std::string::npos) << soak.out;
        // Under emulation the soak's own replay cannot start the simulator (it
        // runs itself again, an ARM program the host does not run): the
        // replay below, through the emulator, is the one that counts there.
        if (test_support::PeerEmulator().empty()) {
            EXPECT_NE(soak.out.find("plain touchsim replays it with the same failure"), std::string::npos)
                << soak.out;
        }
        const std::string scenario = touchsim_test::ReadFile(folder / "seed-3.scn");
        size_t steps = 0;
        for (size_t at = 0; at < scenario.size(); at = scenario.find('\n', at) + 1)
            steps += scenario[at] != '#';
        EXPECT_LE(steps, 8u) << scenario;
        if (c.strokeFile) {
            bool copied = false;
            for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
                copied = copied || entry.path().extension() == c.strokeFile;
            EXPECT_TRUE(copied) << scenario;
        }
        const touchsim_test::Outcome replay =
            touchsim_test::RunTouchsim({folder / "seed-3.scn", "--seed", "3", "--quiet"}, folder, "replay");
        EXPECT_EQ(replay.exitCode, 1) << replay.err;
        EXPECT_NE(replay.err.find(std::string("invariant ") + c.invariant + " violated"), std::string::npos)
            << replay.err;
    }
    unsetenv("TOUCH_PLANT");
    unsetenv(host::kLibraryDirectoryEnvironmentVariable);
}

// A failure found only with every action in place is kept whole.
TEST(SoakShrink, AFailureOnlyTheWholeShowsIsKept) {
    const Schedule failing = ScheduleOf({{"tap 10 10 100"}, {"tap 20 20 100"}});
    SoakVerdict failure;
    failure.passed = false;
    failure.invariant = Invariant::Recovery;
    failure.message = "never again";
    const ShrinkResult r =
        Shrink(failing, failure, 1, [](const Schedule&) { return SoakVerdict(); }, ShrinkOptions());
    EXPECT_EQ(ScenarioText(r.schedule, ""), ScenarioText(failing, ""));
    EXPECT_EQ(r.runs, 1u);
}

// ------------------------------------------------------- the command line

TEST(SoakCommandLine, ACampaignTabulatesItsSeedsAndWritesItsRecords) {
    touchsim_test::ScratchFolder folder;
    const std::string json = folder / "campaign.json";
    const touchsim_test::Outcome r = touchsim_test::RunTouchsim(
        {"soak", "--seeds", "3..5", "-j", "2", "--hours", "0.02", "--json", json, "--out", folder.Path(),
         "--strokes", std::string(TOUCH_SOURCE_DIR) + "/sim/scenarios"},
        folder);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("soak campaign: seeds 3..5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 passed"), std::string::npos) << r.out;
    const std::vector<nlohmann::json> records = touchsim_test::JsonRecords(touchsim_test::ReadFile(json));
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i]["type"], "seed");
        EXPECT_EQ(records[i]["seed"], 3 + i);
        EXPECT_EQ(records[i]["passed"], true);
    }
    EXPECT_EQ(records[3]["type"], "campaign");
    EXPECT_EQ(records[3]["passed"], 3);
}

// The seeds of a campaign run as two shards, anywhere, and merged: the same
// seeds' records and totals as the whole campaign run at once (the wall
// times aside), and a shard already run is not run again.
TEST(SoakCommandLine, ShardsMergedGiveTheWholeCampaignsRecords) {
    touchsim_test::ScratchFolder folder;
    // Small: it runs four times, and under emulation each run is slow.
    const std::vector<std::string> campaign = {"soak", "--seeds", "3..5", "--hours", "0.01", "-j", "2",
                                               "--strokes", std::string(TOUCH_SOURCE_DIR) + "/sim/scenarios"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = campaign;
        args.insert(args.end(), more.begin(), more.end());
        return touchsim_test::RunTouchsim(args, folder);
    };
    const std::string prefix = folder / "part";
    ASSERT_EQ(with({"--json", folder / "whole.json"}).exitCode, 0);
    for (const char* shard : {"1/2", "2/2"}) {
        const touchsim_test::Outcome r = with({"--shard", shard, "--out", prefix});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    const touchsim_test::Outcome again = with({"--shard", "2/2", "--out", prefix});
    EXPECT_NE(again.out.find("not run again"), std::string::npos) << again.out;
    const touchsim_test::Outcome merged = touchsim_test::RunTouchsim(
        {"soak", "merge", prefix + ".shard-2-of-2.json", prefix + ".shard-1-of-2.json", "--out", prefix}, folder);
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_NE(merged.out.find("merged from 2 shards"), std::string::npos) << merged.out;
    EXPECT_EQ(touchsim_test::ReadFile(prefix + ".txt"), merged.out);
    const auto steady = [](std::vector<nlohmann::json> records) {
        for (nlohmann::json& r : records)
            for (const char* wall : {"wall_s", "seeds_wall_s", "virtual_hours_per_wall_minute",
                                     "virtual_hours_per_process_minute", "jobs"})
                r.erase(wall);
        return records;
    };
    EXPECT_EQ(steady(touchsim_test::JsonRecords(touchsim_test::ReadFile(prefix + ".json"))),
              steady(touchsim_test::JsonRecords(touchsim_test::ReadFile(folder / "whole.json"))));
    const touchsim_test::Outcome missing =
        touchsim_test::RunTouchsim({"soak", "merge", prefix + ".shard-1-of-2.json"}, folder);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("shards missing of 2: 2"), std::string::npos) << missing.err;
}

TEST(SoakCommandLine, BadOptionsAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"soak", "--seeds", "5..1"}, "--seeds"},
        {{"soak", "--seeds", "1-5"}, "--seeds"},
        {{"soak", "--mix", "tap"}, "--mix"},
        {{"soak", "--mix", "juggle=3"}, "juggle"},
        {{"soak", "--json", "-"}, "name a file"},
        {{"soak", "--shard", "1/2"}, "--seeds"},
        {{"soak", "--seeds", "1..4", "--shard", "3/2"}, "--shard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        touchsim_test::ScratchFolder folder;
        const touchsim_test::Outcome r = touchsim_test::RunTouchsim(c.args, folder);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
