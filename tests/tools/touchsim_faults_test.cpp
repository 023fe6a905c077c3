// Faults of a driver that the simulator's figures must not hide. Each case
// runs the real driver through scenarios that exercise what the fault would
// break, and holds the figure that names the fault at zero with the run
// passing; the fault planted in the driver makes that figure count and the
// run fail with its name (each was planted by hand to see it, and taken out):
//
//   the spread test made 4 times too lenient   agreement.delivered_rejected
//   the pen-up sample not delivered            integrity.no_pen_up
//   a calibration fit missing a term           calibration.matches_driver
//   a transform 2 px off above raw X 3500      calibration.matches_driver
//   the hold at 4 W instead of 4 W - 4         integrity.unheld_off_display
//   touch-button bounds one pixel short        integrity.misrouted
//
// and the simulator's own: the off-display test half a pixel off the
// pixel frame, and a fault hidden by an expectation the run does not meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "in_process_run.h"
#include "record/figure_table.h"
#include "touch_shared.h"

namespace {

using namespace touchsim_test;

Scenario Shipped(const std::string& name) {
    Scenario scenario;
    std::string error;
    EXPECT_TRUE(LoadScenario(std::string(TOUCH_SOURCE_DIR) + "/sim/scenarios/" + name,
                             ScenarioLimits(), &scenario, &error))
        << error;
    return scenario;
}

// The run passed and showed none of the faults of the driver's delivery.
void ExpectSound(const InProcessRun& run) {
    EXPECT_EQ(kExitSuccess, run.result.exitCode) << run.result.failure.message;
    EXPECT_TRUE(run.result.faults.empty());
    for (size_t f = 0; f < kFaults; ++f)
        EXPECT_EQ(0u, run.Summary().Seen(static_cast<Fault>(f)).count)
            << FaultName(static_cast<Fault>(f));
}

// A settling, noisy panel: the rule rejects some of the user's samples (an
// outlier, a settling one), each of which a lenient spread test delivers.
TEST(TouchsimDriverFaults, WhatTheRuleRejectsIsNotDelivered) {
    const InProcessRun run = RunInProcess(Shipped("settling.scn"));
    ExpectSound(run);
    const Summary& s = run.Summary();
    EXPECT_GT(s.userRejected.Total(), 10u);
    EXPECT_EQ(s.agreement.Delivered(), s.samples) << "every delivered sample judged";
    EXPECT_EQ(s.agreement.deliveredAccepted + s.agreement.droppedRejected + s.agreement.withheld,
              s.measured);
    EXPECT_EQ(s.rejected.Total(), s.agreement.droppedRejected);
}

// Every delivered stroke ends in the driver's pen-up sample, which a driver
// that drops it does not deliver.
TEST(TouchsimDriverFaults, EveryDeliveredStrokeEndsInAPenUp) {
    const InProcessRun run = RunInProcess(Shipped("demo.scn"));
    ExpectSound(run);
    unsigned delivered = 0;
    for (const Stroke& s : run.collected.strokes) {
        if (s.outcome != Outcome::Delivered) continue;
        ++delivered;
        EXPECT_EQ(1u, s.deliveredUp) << "stroke " << s.index;
    }
    EXPECT_EQ(3u, delivered);
}

// The driver's last wake, as it is disabled, takes one sample: the pen is
// up, and that pen-up comes outside any stroke, at the last measured place
// (after the demo's touch-button press, off the display). The record counts
// it apart from the strokes, as no fault.
TEST(TouchsimDriverFaults, ThePenUpOfTheLastWakeIsCountedApart) {
    const InProcessRun run = RunInProcess(Shipped("demo.scn"));
    ExpectSound(run);
    EXPECT_EQ(1u, run.Summary().penUpsOutsideStrokes);
    const std::vector<Event>& events = run.collected.events;
    const auto disable = std::find_if(events.begin(), events.end(), [](const Event& e) {
        return e.kind == EventKind::Note && e.text == "TouchPanelDisable";
    });
    ASSERT_NE(events.end(), disable);
    auto sample = std::find_if(std::make_reverse_iterator(disable), events.rend(),
                               [](const Event& e) { return e.kind == EventKind::Sample; });
    ASSERT_NE(events.rend(), sample);
    EXPECT_EQ(-1, sample->stroke);
    EXPECT_EQ(unsigned(SampleValid | SampleCalibrated), sample->sample.flags);
}

// A setting written to the registry is what the driver works by only once
// it has read it: at its next reload (or enabling). Judged by the registry
// instead, a tighter spread limit the driver has not reloaded would make
// every delivered sample a fault. Its settings reload is seen as it opens
// its key; when that open fails the driver has the defaults.
TEST(TouchsimDriverSettings, AreJudgedAsTheDriverLoadedThem) {
    const std::vector<std::string> base = {
        "processor pxa270",
        "codec wm9712",
        "display 640 480",
        "panel mirror-y offset 0.06 0.04 scale 0.88 0.84 noise 0.004 settling 3",
        "set SamplingInterval dword 10",
        "set DummySamples dword 1",
        "set MaxXVariance dword 100",
        "set MaxYVariance dword 100",
        "enable",
        "calibrate",
        "set MaxXVariance dword 2"};
    struct Case {
        const char* name;
        std::vector<std::string> then;
        bool tighter;  // the driver works by the limit of 2
    };
    const Case cases[] = {
        {"written, not reloaded", {}, false},
        {"reloaded", {"settings-changed"}, true},
        {"reloaded without its key", {"fault RegOpenKeyExW every", "settings-changed"}, false},
        {"reloaded after a refused open",
         {"fault RegOpenKeyExW 1", "settings-changed", "settings-changed"},
         true},
    };
    unsigned looser = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = base;
        lines.insert(lines.end(), c.then.begin(), c.then.end());
        lines.insert(lines.end(), {"drag 80 400 560 80 600", "tap 320 240"});
        const InProcessRun run = RunInProcess(ScenarioOf(lines));
        ExpectSound(run);
        const unsigned rejected = run.Summary().userRejected.Total();
        if (c.tighter) {
            EXPECT_GT(rejected, looser + 10);
        } else {
            looser = rejected;
        }
    }
}

// The fit is the driver's transform over every raw reading of the converter
// at the "BitDepth" in force: 10 bits, and 12 (where the driver's transform
// of raw X above 3500 is off if it is anywhere).
TEST(TouchsimDriverFaults, TheFitIsTheDriversOverTheWholeRawRange) {
    const struct {
        const char* scenario;
        int32_t rawMax;
    } cases[] = {{"demo.scn", 1023}, {"edges.scn", 4095}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const InProcessRun run = RunInProcess(Shipped(c.scenario));
        ExpectSound(run);
        ASSERT_EQ(1u, run.collected.calibrations.size());
        const Calibration& calibration = run.collected.calibrations[0];
        EXPECT_TRUE(calibration.matchesDriver);
        EXPECT_FALSE(calibration.mismatch);
        EXPECT_EQ(c.rawMax, calibration.rawMax);
        ASSERT_TRUE(run.Summary().calibration);
        EXPECT_TRUE(run.Summary().calibration->matchesDriver);
    }
}

// Strokes dragged off each edge of the display are held at it, and taps on
// a touch button's first and last pixels send its key, those just past it
// are swallowed: where the driver's own transform puts each.
TEST(TouchsimDriverFaults, TheDisplaysAndButtonsEdgesHold) {
    const InProcessRun run = RunInProcess(Shipped("edges.scn"));
    ExpectSound(run);
    const std::vector<Stroke>& strokes = run.collected.strokes;
    ASSERT_EQ(15u, strokes.size());
    for (int i = 5; i <= 8; ++i) {
        EXPECT_EQ(Outcome::Delivered, strokes[i].outcome) << i;
        EXPECT_GT(strokes[i].held, 0u) << "dragged off the display: " << i;
    }
    const Outcome taps[] = {Outcome::Delivered,   Outcome::Delivered,      Outcome::TouchButton,
                            Outcome::TouchButton, Outcome::OutsideDisplay, Outcome::OutsideDisplay};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(taps[i], strokes[9 + i].outcome) << 9 + i;
    // The held samples lie on the display's last quarter pixel (or its first).
    for (const Event& e : run.collected.events) {
        if (e.kind != EventKind::Sample || e.stroke < 5 || e.stroke > 8) continue;
        EXPECT_GE(e.sample.x, 0);
        EXPECT_LE(e.sample.x, 640 * 4 - 4);
        EXPECT_GE(e.sample.y, 0);
        EXPECT_LE(e.sample.y, 480 * 4 - 4);
    }
}

// A stylus on the display's last pixel column (639.5 to 640.0 in the pixel
// frame) is on the display: its samples have an error and are not held; one
// past it (640.1) is off the display, held at its edge.
TEST(TouchsimDriverFaults, OffTheDisplayInThePixelFrame) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("touchsim_faults_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "edge.csv") << "time_ms,x,y,pen\n0,639.02,240,down\n"
                                          "100,639.42,240,down\n200,639.6,240,down\n300,639.6,240,up\n";
    const Scenario scenario = ScenarioOf(
        {"codec wm9712", "display 640 480", "panel scale 0.9 0.9 offset 0.05 0.05",
         "set BitDepth dword 12", "set SamplingInterval dword 20", "enable", "calibrate",
         "play edge.csv"},
        folder.string());
    const InProcessRun run = RunInProcess(scenario);
    std::filesystem::remove_all(folder);
    ExpectSound(run);
    unsigned on = 0, off = 0;
    for (const Event& e : run.collected.events) {
        if (e.kind != EventKind::Sample || e.stroke != 5 || !(e.sample.flags & SampleDown)) continue;
        const bool onDisplay = Centre(e.sample.stylus.x) < 640;
        EXPECT_EQ(!onDisplay, e.sample.held) << e.sample.stylus.x;
        EXPECT_EQ(onDisplay, e.sample.error.has_value()) << e.sample.stylus.x;
        if (e.sample.error) {
            EXPECT_LT(e.sample.error->Distance(), 1.0);
        }
        ++(onDisplay ? on : off);
    }
    EXPECT_GE(on, 8u);
    EXPECT_GE(off, 3u);
}

// --- a bus error ------------------------------------------------------------------

// An access the module's bus does not decode fails the step during which it
// came (exit 1), whatever the step was for and even when it was expected to
// fail, naming the scenario line, the access and its width, the address and
// the block; the result lists it. (The access is made here, between two
// steps, as a driver's stray access would be made during one.)
TEST(TouchsimBusError, FailsTheRunWithWhatWasAccessed) {
    const Scenario scenario = ScenarioOf(
        {"codec wm9712", "enable", "expect-fail tap 100 100", "tap 100 100"});
    RunOptions options;
    HostSession session(false);
    StringLines json;
    JsonSink sink(json, nullptr);
    Recorder recorder({&sink}, options.limits.maxEvents, "bus.scn", 1);
    RunResult result;
    {
        Runner runner(options, recorder, [](const std::string& message) {
            ADD_FAILURE() << message;
            std::abort();
        });
        ASSERT_FALSE(runner.Execute(scenario.steps[0]).failed);
        ASSERT_FALSE(runner.Execute(scenario.steps[1]).failed);
        host::CurrentBus().Read32(0x10000000);  // no block claims it
        host::CurrentBus().Write32(0x40E00FF0, 5);  // in the GPIO block, no register there
        const StepOutcome tap = runner.Execute(scenario.steps[2]);
        EXPECT_TRUE(tap.failed) << "an expect-fail does not excuse it";
        EXPECT_TRUE(tap.busError);
        EXPECT_EQ(3, tap.line);
        EXPECT_EQ("bus error: the driver made a 32-bit read of 0x10000000 (no block claims the "
                  "address) and 1 more",
                  tap.message);
        EXPECT_TRUE(runner.Execute(scenario.steps[3]).failed) << "the run has ended";
        result = runner.End();
    }
    recorder.Close(result);
    EXPECT_EQ(kExitStepFailed, result.exitCode);
    ASSERT_EQ(2u, result.busFaults.size());
    EXPECT_EQ(2u, result.busFaultCount);
    const BusFault& write = result.busFaults[1];
    EXPECT_EQ(3, write.line);
    EXPECT_TRUE(write.write);
    EXPECT_EQ(32u, write.widthBits);
    EXPECT_EQ(0x40E00FF0u, write.address);
    EXPECT_EQ("GPIO", write.block);
    EXPECT_NE(std::string::npos,
              json.text.find("\"bus_errors\":[{\"line\":3,\"access\":\"read\",\"width_bits\":32,"
                             "\"address\":268435456,\"block\":null"))
        << json.text;
    EXPECT_NE(std::string::npos, json.text.find("\"text\":\"bus error: a 32-bit write of 0x40E00FF0 (GPIO "
                                                "has no such register)\""));
}

// --- expectations ---------------------------------------------------------------

// An expected fault the run does not show fails it, naming the expectation;
// the result lists it as not met.
TEST(TouchsimExpect, AnExpectedFaultThatDoesNotShowFailsTheRun) {
    const InProcessRun run = RunLines({"codec wm9712", "set SamplingInterval dword 20", "enable",
                                       "calibrate", "tap 320 240", "expect integrity.no_pen_up"});
    EXPECT_EQ(kExitStepFailed, run.result.exitCode);
    EXPECT_EQ(6, run.result.failure.line);
    EXPECT_EQ("expect", run.result.failure.command);
    EXPECT_EQ("expected integrity.no_pen_up (line 6), but the run did not show it",
              run.result.failure.message);
    ASSERT_EQ(1u, run.result.faults.size());
    EXPECT_TRUE(run.result.faults[0].expected);
    EXPECT_FALSE(run.result.faults[0].Met());
    EXPECT_NE(std::string::npos, run.json.text.find("\"fault\":\"integrity.no_pen_up\""));
    EXPECT_NE(std::string::npos,
              run.text.text.find("touchsim: expected (line 6): integrity.no_pen_up 0, not as expected"));
}

TEST(TouchsimExpect, RefusesWhatIsNoFault) {
    Scenario scenario;
    scenario.directory = ".";
    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"expect integrity.no_pen", "unknown fault 'integrity.no_pen' (agreement.delivered_rejected"},
        {"expect calibration.matches_driver 2", "is a yes or no: it takes no count"},
        {"expect integrity.no_pen_up 0", "out of range"},
        {"expect-fail expect integrity.no_pen_up", "cannot fail"},
    };
    for (const auto& c : cases) {
        Step step;
        std::string reason;
        EXPECT_FALSE(ParseStepLine(c.line, 1, scenario, ScenarioLimits(), &step, &reason)) << c.line;
        EXPECT_NE(std::string::npos, reason.find(c.reason)) << c.line << ": " << reason;
    }
}

// Every fault has a figure of the summary record by its name, which counts
// it (a fit: says whether it matches), so `expect` names what the JSON shows.
TEST(TouchsimExpect, EveryFaultIsAFigureByItsName) {
    for (size_t f = 0; f < kFaults; ++f) {
        const Fault fault = static_cast<Fault>(f);
        const Figure& figure = FigureOf(FaultFigure(fault));
        EXPECT_EQ(FaultName(fault), figure.json);
        ASSERT_TRUE(figure.fault);
        EXPECT_EQ(fault, *figure.fault);
        Fault parsed;
        EXPECT_TRUE(FaultFromName(FaultName(fault), &parsed));
        EXPECT_EQ(fault, parsed);
    }
}

}  // namespace
