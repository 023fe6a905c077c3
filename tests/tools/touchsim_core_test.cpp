// The simulator's core linked into the test: runs made in this process step
// by step through the runner, the record as its sinks get it, and the parts
// that make the record's outputs (the figure table's JSON read back, the
// picture's budget, an output file written as the run goes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "in_process_run.h"
#include "record/figure_table.h"
#include "sinks/svg_sink.h"
#include "touch_shared.h"

namespace {

using namespace touchsim_test;

const std::vector<std::string> kCalibratedTaps = {
    "processor pxa270", "codec wm9712", "display 640 480", "set SamplingInterval dword 20",
    "enable",           "calibrate",    "tap 320 240",     "tap 100 100 100",
};

TEST(TouchsimCore, RunsAScenarioInThisProcess) {
    const InProcessRun run = RunLines(kCalibratedTaps);
    ASSERT_EQ(kExitSuccess, run.result.exitCode) << run.result.failure.message;
    const Collected& c = run.collected;
    ASSERT_EQ(7u, c.strokes.size());  // five calibration points and two taps
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Outcome::Captured, c.strokes[i].outcome) << i;
    EXPECT_EQ(Outcome::Delivered, c.strokes[5].outcome);
    EXPECT_EQ(Outcome::Delivered, c.strokes[6].outcome);
    EXPECT_EQ(c.begun.size(), c.strokes.size());
    ASSERT_EQ(1u, c.calibrations.size());
    EXPECT_TRUE(c.calibrations[0].fitted);
    ASSERT_TRUE(c.summary && c.summary->error && c.result);
    EXPECT_EQ(7u, c.summary->strokes);
    EXPECT_LT(c.summary->error->p95, 1.0) << "a clean panel, calibrated";
    EXPECT_EQ(c.summary->samples, c.strokes[5].delivered + c.strokes[6].delivered +
                                      [&] {
                                          unsigned n = 0;
                                          for (size_t i = 0; i < 5; ++i) n += c.strokes[i].delivered;
                                          return n;
                                      }());
    // Every event in sequence order, numbered from 1, stamped with its line.
    ASSERT_FALSE(c.events.empty());
    EXPECT_EQ(1u, c.events.front().stamp.sequence);
    for (size_t i = 1; i < c.events.size(); ++i)
        EXPECT_LT(c.events[i - 1].stamp.sequence, c.events[i].stamp.sequence);
    EXPECT_EQ(c.result->counts.samples,
              static_cast<unsigned>(std::count_if(c.events.begin(), c.events.end(), [](const Event& e) {
                  return e.kind == EventKind::Sample;
              })));
}

// The host layer is one per process: each session starts it afresh (clock,
// registry, faults), so a run repeats byte for byte in the same process.
TEST(TouchsimCore, RunsInOneProcessRepeatByteForByte) {
    // Each run leaves a setting and a fault behind that would spoil the next.
    const std::vector<std::string> lines = {"codec wm9712", "panel noise 0.01", "enable",
                                            "calibrate",     "tap 200 200",      "disable",
                                            "set MinZValue dword 5000", "fault CreateThread every"};
    const InProcessRun first = RunLines(lines);
    const InProcessRun second = RunLines(lines);
    EXPECT_FALSE(first.json.text.empty());
    EXPECT_EQ(first.json.text, second.json.text);
    EXPECT_EQ(kExitSuccess, first.result.exitCode) << first.result.failure.message;
    EXPECT_EQ(kExitSuccess, second.result.exitCode) << second.result.failure.message;
}

// touch, move and lift as steps of their own make one stroke, which takes
// the driver's pen-up sample as the time line goes on.
TEST(TouchsimCore, PenGestureStepByStepIsOneStroke) {
    std::vector<std::string> lines = kCalibratedTaps;
    lines.resize(6);  // calibrated
    lines.insert(lines.end(), {"touch 200 200", "move 220 200 60", "move 240 210 60", "lift 60",
                               "touch 400 300 100", "lift 100", "wait 100"});
    const InProcessRun run = RunLines(lines);
    ASSERT_EQ(kExitSuccess, run.result.exitCode) << run.result.failure.message;
    const std::vector<Stroke>& strokes = run.collected.strokes;
    ASSERT_EQ(7u, strokes.size());
    const Stroke& gesture = strokes[5];
    EXPECT_EQ(Outcome::Delivered, gesture.outcome);
    EXPECT_EQ(7, gesture.line);
    EXPECT_EQ((std::vector<PixelPoint>{{200, 200}, {220, 200}, {240, 210}}), gesture.path);
    EXPECT_GE(gesture.delivered, 6u);  // 180 ms at 20 ms
    EXPECT_EQ(1u, gesture.deliveredUp);
    EXPECT_EQ(1u, strokes[6].deliveredUp);
    EXPECT_EQ(Outcome::Delivered, strokes[6].outcome);
}

TEST(TouchsimCore, PenGestureOutOfOrderFailsTheStep) {
    std::vector<std::string> lines = kCalibratedTaps;
    lines.resize(6);
    lines.push_back("move 100 100");
    const InProcessRun run = RunLines(lines);
    EXPECT_EQ(kExitStepFailed, run.result.exitCode);
    EXPECT_EQ(7, run.result.failure.line);
    EXPECT_EQ("the stylus is not down (touch first)", run.result.failure.message);
}

// --- the figure table ---------------------------------------------------------

Summary SummaryWithEveryFigure() {
    Summary s;
    s.strokes = 4, s.samples = 30, s.measured = 40;
    s.rejected.Add(Verdict::SpreadX);
    s.rejected.Add(Verdict::LowPressure);
    s.rejectionRate = 0.05;
    s.outcomes[static_cast<size_t>(Outcome::Delivered)] = 3;
    s.outcomes[static_cast<size_t>(Outcome::TouchButton)] = 1;
    s.error = ErrorSummary{0.5, 0.25, 1.125, 2.5, -0.125, 0.375, 28};
    s.jitterPx = 0.333;
    s.latencyMs = LatencySummary{1.875, 2.25};
    s.samplesPerSecond = 48.5;
    CalibrationSummary c;
    c.points = 5, c.fitted = true, c.maxCalError = 5, c.worstResidualPx = 0.354;
    c.worstSquared = 1, c.inForce = true, c.line = 6;
    c.coefficients = Coefficients{19353, -1, -968560, -1, 14515, -722936, 27870, true};
    s.calibration = c;
    return s;
}

// The summary record written by the table and read back by it gives every
// figure as the typed summary has it; a group without figures is null.
TEST(TouchsimFigureTable, SummaryRecordReadsBackEveryFigure) {
    const Summary summary = SummaryWithEveryFigure();
    std::string line;
    AppendSummaryJson(line, summary);
    const JsonRecord record = JsonRecord::parse(line);
    const FigureValues written = ValuesOf(summary);
    const FigureValues read = ValuesFromJson(record);
    for (const Figure& f : FigureTable()) {
        SCOPED_TRACE(f.json);
        ASSERT_TRUE(written[static_cast<size_t>(f.id)].has_value());
        EXPECT_EQ(written[static_cast<size_t>(f.id)], read[static_cast<size_t>(f.id)]);
    }
    Summary bare;
    std::string empty;
    AppendSummaryJson(empty, bare);
    const JsonRecord none = JsonRecord::parse(empty);
    for (const char* group : {"error_px", "latency_ms", "calibration", "jitter_px"})
        EXPECT_TRUE(none[group].is_null()) << group;
    EXPECT_EQ(0.0, none["rejection_rate"].get<double>());
}

// --- the picture's budget --------------------------------------------------------

// A run of `strokes` taps of `samples` calibrated samples each, fed to a sink.
void FeedTaps(SvgSink& sink, int strokes, int samples) {
    Frame frame;
    frame.width = 640, frame.height = 480;
    sink.OnFrame(frame);
    uint64_t sequence = 0;
    for (int s = 0; s < strokes; ++s) {
        StrokeStart start;
        start.index = s;
        start.at = {double(s % 600), 100};
        sink.OnStrokeBegin(start);
        for (int i = 0; i < samples; ++i) {
            Event e;
            e.kind = EventKind::Sample;
            e.stamp.sequence = ++sequence;
            e.stroke = s;
            e.sample.flags = SampleValid | SampleDown | SampleCalibrated;
            e.sample.x = 4 * (s % 600) + 2, e.sample.y = 402;
            e.sample.stylus = {true, double(s % 600), 100, 0.6};
            e.sample.error = ErrorVector{0.25, 0.25};
            sink.OnEvent(e);
        }
        Stroke stroke;
        stroke.index = s;
        stroke.ended = true;
        stroke.outcome = Outcome::Delivered;
        stroke.path = {start.at};
        sink.OnStroke(stroke);
    }
    Summary summary;
    summary.error = ErrorSummary{0.354, 0.354, 0.354, 0.354, 0.25, 0.25, size_t(strokes * samples)};
    sink.OnSummary(summary);
}

TEST(TouchsimPicture, ALongRunIsDrawnWithinItsBudgetAndSaysSo) {
    const OutputFile none("--svg", "");
    PictureBudget budget;
    budget.strokes = 50, budget.samples = 200, budget.errors = 100;
    SvgSink sink(none, budget);
    FeedTaps(sink, 400, 3);
    const PictureModel& m = sink.Model();
    EXPECT_LE(m.strokes.size(), 50u);
    EXPECT_EQ(400u, m.strokesSeen);
    EXPECT_EQ(1200u, m.errorsSeen);
    EXPECT_LE(m.errors.size(), 100u);
    size_t samples = 0;
    for (const PictureStroke& s : m.strokes) {
        EXPECT_EQ(0, s.index % static_cast<int>(m.strokeStride));
        samples += s.samples.size();
    }
    EXPECT_LE(samples, 200u);
    const std::string svg = DrawPicture(m);
    EXPECT_NE(std::string::npos, svg.find("drawn: every 8th stroke (50 of 400)"));
    EXPECT_NE(std::string::npos, svg.find("errors against the stylus, 75 of 1200 samples"));

    SvgSink whole(none);
    FeedTaps(whole, 40, 3);
    EXPECT_TRUE(whole.Model().Whole());
    EXPECT_EQ(std::string::npos, DrawPicture(whole.Model()).find("drawn:"));
}

// --- an output written as the run goes ----------------------------------------------

TEST(TouchsimOutputFile, StreamedFileAppearsWholeAtCommitOnly) {
    char pattern[] = "/tmp/touchsim_core_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        return found;
    };
    OutputFile output("--json", folder + "/out.json");
    std::string error;
    ASSERT_TRUE(output.Prepare({}, {}, &error)) << error;
    {
        StreamedFile abandoned(output);
        ASSERT_TRUE(abandoned.Open(&error)) << error;
        abandoned.Write("{\"a\":1}\n", true);
    }
    EXPECT_TRUE(names().empty()) << "an output not committed leaves nothing";
    StreamedFile file(output);
    ASSERT_TRUE(file.Open(&error)) << error;
    const std::string line(1000, 'x');
    for (int i = 0; i < 200; ++i) file.Write(line + "\n", true);  // past the buffer
    EXPECT_TRUE(names().empty()) << "nothing named before the commit";
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(std::vector<std::string>{"out.json"}, names());
    EXPECT_EQ(200u * 1001u, std::filesystem::file_size(folder + "/out.json"));
    std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

using namespace touchsim_test;

// Provenance: every value a setting had while the run's strokes were made,
// each with the line it came from (values set before the first stroke are
// where the run starts); a value the driver cannot read is its default with
// a note, in the text as in the JSON; the simulator, its clock and inputs.
TEST(TouchsimCore, ProvenanceListsEveryValueASettingHad) {
    const InProcessRun run = RunLines({"codec wm9712", "set Samples dword 8",  // before any stroke
                                       "set Events dword 3", "enable", "tap 10 10",
                                       "set Events dword 1", "set Samples string 2",
                                       "settings-changed", "tap 20 20", "set Events dword 0"});
    ASSERT_EQ(kExitSuccess, run.result.exitCode) << run.result.failure.message;
    const Provenance& p = run.Summary().provenance;
    std::map<std::string, SettingInForce> settings;
    for (const SettingInForce& s : p.settings) settings[s.name] = s;
    const SettingInForce& events = settings["Events"];
    EXPECT_EQ(0u, events.number);
    EXPECT_EQ(10, events.origin.line);
    ASSERT_EQ(2u, events.earlier.size());
    EXPECT_EQ(3u, events.earlier[0].number);
    EXPECT_EQ(3, events.earlier[0].origin.line);
    EXPECT_EQ(1u, events.earlier[1].number);
    EXPECT_EQ(6, events.earlier[1].origin.line);
    const SettingInForce& samples = settings["Samples"];
    EXPECT_EQ(4u, samples.number) << "a string counts as the default";
    EXPECT_FALSE(samples.note.empty());
    ASSERT_EQ(1u, samples.earlier.size());
    EXPECT_EQ(8u, samples.earlier[0].number);
    EXPECT_NE(std::string::npos,
              run.text.text.find("\"Events\" 0 (set on line 10; before: 3 (set on line 3), then 1 "
                                 "(set on line 6))"))
        << run.text.text;
    EXPECT_NE(std::string::npos,
              run.text.text.find("\"Samples\" 4 (default; set's value is not one the driver reads "
                                 "as a number; before: 8 (set on line 2))"));
    EXPECT_NE(std::string::npos, run.json.text.find("\"earlier\":[{\"value\":3,\"source\":\"set\",\"line\":3}"));
    EXPECT_EQ("touchsim 1.3", p.version);
    EXPECT_EQ("virtual", p.clock);
    EXPECT_NE(std::string::npos, run.text.text.find("  touchsim 1.3, build " + p.build + ", virtual clock"));
}

TEST(TouchsimCore, InputsAreHashedByTheirContent) {
    EXPECT_EQ("xxh128:99aa06d3014798d86001c324468d497f", ContentHash(""));  // as xxh128sum prints it
    EXPECT_NE(ContentHash("tap 1 1\n"), ContentHash("tap 1 2\n"));
}

}  // namespace
