// The record's figures tested by their definitions, not by golden files: a
// table of small runs made by hand through the recorder (samples with the
// stylus where the test puts it, at the times it gives), whose figures the
// test works out itself - the error's mean, percentiles by nearest rank and
// bias, the jitter of a still stylus, the latency from the touch, the rate
// from the intervals between samples, rejections by reason and apart from
// calibration holds, each measurement delivered or dropped against the rule.
// Then the driver's rule over a sample's readings, and a stroke's delivery
// judged against where the driver's own rules send it, case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host.h"
#include "in_process_run.h"
#include "record/delivery.h"
#include "run/observer.h"
#include "touch_shared.h"

namespace {

using namespace touchsim_test;

// A transform that gives raw readings back as quarter pixels.
const Coefficients kQuarterPixels{1, 0, 0, 0, 1, 0, 4, true};
const uint64_t kInterval = 20000;  // "SamplingInterval" 20 ms

// One stroke of a run made by hand: where the stylus touches, the samples
// the window manager gets (quarter pixels, and where the stylus was), the
// driver's measurements as the rule judges them.
struct HandSample {
    uint64_t us;
    int qx, qy;
    double stylusX, stylusY;  // display pixels
    int measurement;
};
struct HandStroke {
    std::string role;  // "" or a calibration point
    uint64_t downUs;
    double x, y;  // the touch
    std::vector<HandSample> samples;
    uint64_t upUs, endUs;
    std::vector<Verdict> verdicts;  // each measurement's
};

// The run's record as the recorder makes it of these strokes.
Summary RecordOf(const std::vector<HandStroke>& strokes, std::vector<Stroke>* records = nullptr) {
    HostSession session(false);
    Collected collected;
    Recorder recorder({&collected}, 10000, "hand.scn", 1);
    recorder.SetDisplay(640, 480);
    recorder.SetDriverDisplay(640, 480);
    recorder.SetTransform(kQuarterPixels, true);
    for (const HandStroke& h : strokes) {
        host::SetVirtualTime(h.downUs);
        recorder.BeginStroke({h.x, h.y}, h.role, false);
        for (const HandSample& s : h.samples) {
            Event e;
            e.kind = EventKind::Sample;
            e.stamp.timeUs = s.us;
            e.sample.flags = SampleValid | SampleDown | SampleCalibrated;
            if (&s != &h.samples.front()) e.sample.flags |= SamplePreviousDown;
            e.sample.x = s.qx, e.sample.y = s.qy;
            e.sample.stylus = sim::Stylus{true, s.stylusX, s.stylusY, 0.6};
            e.sample.measurement = s.measurement;
            recorder.Add(e);
        }
        host::SetVirtualTime(h.upUs);
        recorder.LiftStylus();
        Event up;
        up.kind = EventKind::Sample;
        up.stamp.timeUs = h.upUs + kInterval / 2;
        up.sample.flags = SampleValid | SampleCalibrated | SamplePreviousDown;
        if (!h.samples.empty()) up.sample.x = h.samples.back().qx, up.sample.y = h.samples.back().qy;
        recorder.Add(up);
        host::SetVirtualTime(h.endUs);
        StrokeEnding ending;
        ending.samplingIntervalUs = kInterval;
        ending.captured = h.role.empty() ? -1 : 1;
        for (Verdict v : h.verdicts) {
            ++ending.measured.measured;
            ending.measured.rejected.Add(v);
            ending.verdicts.push_back(MeasurementVerdict{v, 400, 400});
        }
        recorder.EndStroke(ending);
    }
    recorder.Close(RunResult());
    if (records) *records = collected.strokes;
    return *collected.summary;
}

// A still tap at pixel (100, 100), its stylus at (100.5, 100.5): four
// samples 20 ms apart, the first 1.875 ms after the touch, with errors
// (0, 0), (0.25, 0), (0, 0.5), (-0.25, 0).
HandStroke StillTap(uint64_t at) {
    HandStroke h;
    h.downUs = at, h.x = 100, h.y = 100;
    const int q[][2] = {{402, 402}, {403, 402}, {402, 404}, {401, 402}};
    for (int i = 0; i < 4; ++i)
        h.samples.push_back({at + 1875 + uint64_t(i) * kInterval, q[i][0], q[i][1], 100, 100, i});
    h.upUs = at + 80000, h.endUs = at + 160000;
    h.verdicts.assign(4, Verdict::Accepted);
    return h;
}

// Distances 0.05, 0.10, ... 1.00 px along X, in a scrambled order.
HandStroke TwentyErrors(uint64_t at) {
    HandStroke h;
    h.downUs = at, h.x = 300, h.y = 300;
    for (int i = 0; i < 20; ++i) {
        const int k = (i * 7) % 20 + 1;  // 1..20, each once
        // The sample at 300.5; the stylus k/20 px to its left.
        h.samples.push_back({at + 3000 + uint64_t(i) * 25000, 1202, 1202, 300 - k * 0.05, 300, i});
    }
    h.upUs = at + 520000, h.endUs = at + 600000;
    h.verdicts.assign(20, Verdict::Accepted);
    return h;
}

TEST(TouchsimFigures, AStillTapByDefinition) {
    std::vector<Stroke> strokes;
    const Summary s = RecordOf({StillTap(1000)}, &strokes);
    ASSERT_TRUE(s.error);
    // Distances 0, 0.25, 0.5, 0.25: sorted 0, 0.25, 0.25, 0.5.
    EXPECT_DOUBLE_EQ(0.25, s.error->mean);
    EXPECT_DOUBLE_EQ(0.25, s.error->p50);  // rank ceil(0.50 * 4) = 2
    EXPECT_DOUBLE_EQ(0.5, s.error->p95);   // rank ceil(0.95 * 4) = 4
    EXPECT_DOUBLE_EQ(0.5, s.error->max);
    EXPECT_DOUBLE_EQ(0, s.error->biasX);
    EXPECT_DOUBLE_EQ(0.125, s.error->biasY);
    // Around the mean (100.5, 100.625): squares 1/64, 5/64, 9/64, 5/64.
    ASSERT_TRUE(s.jitterPx);
    EXPECT_DOUBLE_EQ(Fixed(std::sqrt(20.0 / 64 / 4)), *s.jitterPx);  // 0.280
    ASSERT_TRUE(s.latencyMs && s.samplesPerSecond);
    EXPECT_DOUBLE_EQ(1.875, s.latencyMs->mean);
    EXPECT_DOUBLE_EQ(50, *s.samplesPerSecond);  // 3 intervals over 60 ms
    ASSERT_EQ(1u, strokes.size());
    EXPECT_EQ(Outcome::Delivered, strokes[0].outcome);
    EXPECT_EQ(3u, strokes[0].intervals);
    EXPECT_DOUBLE_EQ(50, *strokes[0].samplesPerSecond);
    EXPECT_EQ(4u, s.agreement.deliveredAccepted);
    EXPECT_EQ(0u, s.agreement.Disagreements());
}

TEST(TouchsimFigures, PercentilesByNearestRank) {
    const Summary s = RecordOf({TwentyErrors(0)});
    ASSERT_TRUE(s.error);
    EXPECT_EQ(20u, s.error->samples);
    EXPECT_DOUBLE_EQ(0.5, s.error->p50);    // rank 10 of 20
    EXPECT_DOUBLE_EQ(0.95, s.error->p95);   // rank 19 of 20
    EXPECT_DOUBLE_EQ(1.0, s.error->max);
    EXPECT_DOUBLE_EQ(0.525, s.error->mean);  // (1 + ... + 20) / 20 * 0.05
    EXPECT_DOUBLE_EQ(0.525, s.error->biasX);
    EXPECT_DOUBLE_EQ(0, *s.jitterPx) << "every sample at one place";
    EXPECT_DOUBLE_EQ(40, *s.samplesPerSecond);  // 19 intervals of 25 ms
}

// Strokes pooled: the latency's mean and max over delivered strokes, the
// rate as their intervals over their spans, the jitter as the root of all
// squares over all samples.
TEST(TouchsimFigures, StrokesPooled) {
    HandStroke late = StillTap(1000000);
    for (HandSample& s : late.samples) s.us += 2000;  // latency 3.875 ms
    const Summary s = RecordOf({StillTap(1000), TwentyErrors(500000), late});
    EXPECT_DOUBLE_EQ(Fixed((1.875 + 3.0 + 3.875) / 3), s.latencyMs->mean);
    EXPECT_DOUBLE_EQ(3.875, s.latencyMs->max);
    // 3 + 19 + 3 intervals over 60 + 475 + 60 ms.
    EXPECT_DOUBLE_EQ(Fixed(25 / 0.595), *s.samplesPerSecond);
    // Squares 20/64 in each tap, none in the twenty: over 28 samples.
    EXPECT_DOUBLE_EQ(Fixed(std::sqrt(40.0 / 64 / 28)), *s.jitterPx);
    EXPECT_EQ(3u, s.outcomes[static_cast<size_t>(Outcome::Delivered)]);
}

// Rejections by reason; the user's strokes apart from a calibration hold;
// each measurement delivered or dropped against the rule's verdict.
TEST(TouchsimFigures, RejectionsAndTheDriverAgainstItsRule) {
    HandStroke hold;  // a calibration point: 6 measured, 2 rejected, none delivered
    hold.role = "calibration point 0";
    hold.downUs = 0, hold.x = 320, hold.y = 240, hold.upUs = 200000, hold.endUs = 300000;
    hold.verdicts = {Verdict::Accepted, Verdict::SpreadX, Verdict::Accepted,
                     Verdict::SpreadX, Verdict::Accepted, Verdict::Accepted};
    HandStroke tap = StillTap(1000000);  // 6 measured: 4 delivered, 2 rejected
    tap.verdicts = {Verdict::Accepted, Verdict::LowPressure, Verdict::Accepted,
                    Verdict::SpreadY, Verdict::Accepted, Verdict::Accepted};
    for (int i = 0; i < 4; ++i) tap.samples[i].measurement = std::vector<int>{0, 2, 4, 5}[i];
    HandStroke lenient = StillTap(2000000);  // delivers a rejected one, drops an accepted one
    lenient.verdicts = {Verdict::Accepted, Verdict::NoReading, Verdict::Accepted,
                        Verdict::Accepted, Verdict::Accepted};
    for (int i = 0; i < 4; ++i) lenient.samples[i].measurement = std::vector<int>{0, 1, 2, 4}[i];
    std::vector<Stroke> strokes;
    const Summary s = RecordOf({hold, tap, lenient}, &strokes);
    EXPECT_EQ(17u, s.measured);
    EXPECT_EQ(5u, s.rejected.Total());
    const std::array<unsigned, kReasons> byReason = {2, 1, 0, 1, 1};
    EXPECT_EQ(byReason, s.rejected.by);
    EXPECT_DOUBLE_EQ(Fixed(5.0 / 17), s.rejectionRate);
    EXPECT_EQ(11u, s.userMeasured);
    EXPECT_EQ(3u, s.userRejected.Total());
    EXPECT_DOUBLE_EQ(Fixed(3.0 / 11), s.userRejectionRate);
    // The hold withholds its 4 accepted; the tap agrees; the lenient one
    // delivers measurement 1 (no reading) and drops measurement 3.
    EXPECT_EQ(4u, strokes[0].agreement.withheld);
    EXPECT_EQ(2u, strokes[0].agreement.droppedRejected);
    EXPECT_EQ(4u, strokes[1].agreement.deliveredAccepted);
    EXPECT_EQ(2u, strokes[1].agreement.droppedRejected);
    EXPECT_EQ(1u, strokes[2].agreement.deliveredRejected);
    EXPECT_EQ(1u, strokes[2].agreement.droppedAccepted);
    EXPECT_EQ(3u, strokes[2].agreement.deliveredAccepted);
    EXPECT_EQ(2u, s.agreement.Disagreements());
    EXPECT_EQ(1u, s.Seen(Fault::DeliveredRejected).count);
    EXPECT_EQ(1u, s.Seen(Fault::DroppedAccepted).count);
}

// --- the driver's rule over one sample's readings --------------------------------

TEST(TouchsimRule, JudgesReadingsAsTheDriverDoes) {
    DriverSettings settings;
    settings.samples = 4, settings.dummySamples = 1, settings.bitDepth = 10;
    settings.maxXVariance = 10, settings.maxYVariance = 10, settings.maxZVariance = 20;
    const struct {
        const char* name;
        std::vector<uint32_t> x, y, pressure;
        uint32_t minZ;
        Verdict verdict;
        int32_t rawX, rawY;
    } cases[] = {
        // The dummy conversion (999) is not judged; the mean truncates: 4002 / 4.
        {"Accepted", {999, 1000, 1000, 1001, 1001}, {500, 500, 500, 500, 500}, {}, 0,
         Verdict::Accepted, 1000, 500},
        {"SpreadEqualToTheLimitPasses", {0, 100, 110, 105, 100}, {5, 5, 5, 5, 5}, {}, 0,
         Verdict::Accepted, 103, 5},
        {"SpreadX", {0, 100, 111}, {5, 5, 5, 5, 5}, {}, 0, Verdict::SpreadX, -1, 5},
        {"SpreadY", {0, 1, 1, 1, 1}, {0, 50, 70}, {}, 0, Verdict::SpreadY, 1, -1},
        {"NoConversionAfterTheDummy", {7}, {0, 5, 5, 5, 5}, {}, 0, Verdict::NoReading, -1, 5},
        // The 10-bit class reports the pressure itself.
        {"LowPressure", {0, 1, 1, 1, 1}, {0, 1, 1, 1, 1}, {0, 300, 300, 300, 300}, 301,
         Verdict::LowPressure, 1, 1},
        {"PressureEqualToMinZValuePasses", {0, 1, 1, 1, 1}, {0, 1, 1, 1, 1}, {0, 301, 301, 301, 301},
         301, Verdict::Accepted, 1, 1},
        {"SpreadPressure", {0, 1, 1, 1, 1}, {0, 1, 1, 1, 1}, {0, 300, 330}, 1,
         Verdict::SpreadPressure, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeasuredSample sample;
        sample.x = c.x, sample.y = c.y, sample.pressure = c.pressure, sample.fullScale = 1023;
        settings.minZValue = c.minZ;
        const Judged j = JudgeSample(sample, settings);
        EXPECT_EQ(c.verdict, j.verdict);
        EXPECT_EQ(c.rawX, j.rawX);
        EXPECT_EQ(c.rawY, j.rawY);
    }
}

// --- a stroke's delivery against the driver's routing -----------------------------

const uint32_t kDown = SampleValid | SampleDown | SampleCalibrated;
const uint32_t kDownAfter = kDown | SamplePreviousDown;
const uint32_t kUp = SampleValid | SampleCalibrated | SamplePreviousDown;

DriverView View() {
    DriverView v;
    v.transform = kQuarterPixels;
    v.width = 640, v.height = 480;
    v.buttons = {TouchButtonRect{0, 485, 80, 40, 0x11B}};  // vk 0x1b once reduced
    return v;
}

StrokeDelivery Delivered(std::vector<DeliveredSample> samples) {
    StrokeDelivery d;
    d.samples = std::move(samples);
    d.penUpDue = d.upBefore = true;
    return d;
}

std::vector<MeasurementVerdict> AcceptedAt(int32_t x, int32_t y, size_t n) {
    return std::vector<MeasurementVerdict>(n, MeasurementVerdict{Verdict::Accepted, x, y});
}

TEST(TouchsimDelivery, EachFaultByItsDefinition) {
    const auto tap = [](int32_t x, int32_t y) {
        return Delivered({{kDown, x, y, 0}, {kDownAfter, x, y, 1}, {kUp, x, y, 1}});
    };
    struct Case {
        const char* name;
        StrokeDelivery delivery;
        std::vector<MeasurementVerdict> verdicts;
        Fault fault;
        unsigned count;     // 0: the stroke shows no fault at all
        bool alone = true;  // and no other fault
    };
    std::vector<Case> cases;
    cases.push_back({"Sound", tap(400, 400), AcceptedAt(400, 400, 2), Fault::NoPenUp, 0});
    {
        StrokeDelivery d = tap(400, 400);
        d.samples.pop_back();
        cases.push_back({"NoPenUp", d, AcceptedAt(400, 400, 2), Fault::NoPenUp, 1});
        d.penUpDue = false;  // lifted too shortly before the stroke ended to judge
        cases.push_back({"PenUpNotDueYet", d, AcceptedAt(400, 400, 2), Fault::NoPenUp, 0});
    }
    {
        StrokeDelivery d = tap(400, 400);
        d.samples[0].flags |= SamplePreviousDown;
        cases.push_back({"Continuation", d, AcceptedAt(400, 400, 2), Fault::Continuation, 1});
        d.upBefore = false;  // the stylus was up too short a time for the driver to see
        cases.push_back({"TooShortALiftToJudge", d, AcceptedAt(400, 400, 2), Fault::Continuation, 0});
    }
    {
        StrokeDelivery d = Delivered({});
        d.keysDown = 1, d.firstKey = 0x1B;
        cases.push_back({"KeyStillDown", d, AcceptedAt(100, 2000, 3), Fault::KeyStillDown, 1});
        d.keysUp = 1;
        cases.push_back({"KeyReleased", d, AcceptedAt(100, 2000, 3), Fault::KeyStillDown, 0});
        d.firstKey = 0x0D;
        cases.push_back({"AnotherKey", d, AcceptedAt(100, 2000, 3), Fault::Misrouted, 1});
    }
    // Off the display at 2600 (4 W = 2560): held at 2556, not 2560 or 2552.
    std::vector<MeasurementVerdict> off = AcceptedAt(2000, 400, 1);
    off.push_back({Verdict::Accepted, 2600, 400});
    cases.push_back({"Held", Delivered({{kDown, 2000, 400, 0}, {kDownAfter, 2556, 400, 1}, {kUp, 2556, 400, 1}}),
                     off, Fault::UnheldOffDisplay, 0});
    cases.push_back({"HeldAtWidth", Delivered({{kDown, 2000, 400, 0}, {kDownAfter, 2560, 400, 1}, {kUp, 2560, 400, 1}}),
                     off, Fault::UnheldOffDisplay, 2});
    cases.push_back({"HeldShort", Delivered({{kDown, 2000, 400, 0}, {kDownAfter, 2552, 400, 1}, {kUp, 2556, 400, 1}}),
                     off, Fault::UnheldOffDisplay, 1});
    // Its first accepted sample on the button (inclusive bounds: X 0..320, Y 1940..2100).
    cases.push_back({"ButtonMissed", Delivered({}), AcceptedAt(320, 2100, 3), Fault::Misrouted, 1});
    // Delivered outside the display, where it had to be swallowed: each of
    // its samples is off the display too.
    cases.push_back({"SwallowedButDelivered", tap(321, 2101), AcceptedAt(321, 2101, 2),
                     Fault::Misrouted, 1, false});
    {
        // Touched again too soon after the last lift for the driver to see
        // it: the stroke before going on, delivered where that one was.
        StrokeDelivery d = tap(321, 2101);
        d.upBefore = false;
        for (DeliveredSample& s : d.samples) s.flags |= SamplePreviousDown;
        cases.push_back({"GoesOnFromTheStrokeBefore", d, AcceptedAt(321, 2101, 2), Fault::Misrouted, 0, false});
    }
    // The rule has no position for an axis it rejects (-1, as the observer
    // judges it): the sample delivered from it is that fault alone.
    cases.push_back({"RejectedDelivered", tap(400, 400),
                     {{Verdict::SpreadX, -1, 400}, {Verdict::Accepted, 400, 400}},
                     Fault::DeliveredRejected, 1});
    cases.push_back({"AcceptedDropped", tap(400, 400),
                     {{Verdict::Accepted, 400, 400}, {Verdict::Accepted, 400, 400},
                      {Verdict::Accepted, 400, 400}},
                     Fault::DroppedAccepted, 1});
    cases.push_back({"AllDroppedInside", Delivered({}), AcceptedAt(400, 400, 3),
                     Fault::DroppedAccepted, 3});
    {
        // The display went dark after the first measurement: the rest of the
        // stroke is suppressed by design, its pen-up still delivered; an
        // accepted measurement dropped before the last delivered one is not.
        StrokeDelivery d = Delivered({{kDown, 400, 400, 0}, {kUp, 400, 400, 0}});
        d.darkened = true;
        cases.push_back({"DarkenedMidStroke", d, AcceptedAt(400, 400, 4), Fault::DroppedAccepted, 0});
        d = Delivered({{kDown, 400, 400, 1}, {kUp, 400, 400, 1}});
        d.darkened = true;
        cases.push_back({"DroppedBeforeTheDark", d, AcceptedAt(400, 400, 4), Fault::DroppedAccepted, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeliveryJudgement j = JudgeDelivery(c.delivery, c.verdicts, View());
        Stroke stroke;
        stroke.agreement = j.agreement;
        stroke.integrity = j.integrity;
        EXPECT_EQ(c.count, stroke.FaultCount(c.fault));
        unsigned others = 0;
        for (size_t f = 0; f < kFaults; ++f)
            if (static_cast<Fault>(f) != c.fault) others += stroke.FaultCount(static_cast<Fault>(f));
        if (c.alone) {
            EXPECT_EQ(0u, others) << "no other fault";
        }
    }
}

// A calibration point's samples go to the capture, not to the window
// manager: what the rule accepts is withheld, and only a sample delivered
// against the rule counts.
TEST(TouchsimDelivery, ACaptureWithholdsByDesign) {
    StrokeDelivery d = Delivered({{kDownAfter, 1280, 960, 2}, {kUp, 1280, 960, 2}});
    d.withheld = true;
    const DeliveryJudgement j = JudgeDelivery(d, AcceptedAt(1280, 960, 3), View());
    EXPECT_EQ(2u, j.agreement.withheld);
    EXPECT_EQ(1u, j.agreement.deliveredAccepted);
    EXPECT_FALSE(j.integrity.Any()) << "a capture's late samples come with previous-down";
}

}  // namespace
