// touchsim sweep end to end: a small sweep over a noisy, settling panel
// gives the same table and outputs for any -j, keeps a failing combination
// as a row with its reason, and its .reg fragment, replayed as a scenario,
// gives the summary the table promised. Bad usage and bad input end before
// anything runs; a sweep with no best writes no .reg; a stopped sweep writes
// nothing and leaves nothing behind.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "touchsim_process.h"

namespace {

using namespace touchsim_test;

// A settling panel (the first two conversions of each axis read off), noisy,
// with an outlier now and then; samples every 20 ms. A replay puts its .reg
// on line 6, so every line keeps its number.
const char kPanel[] =
    "processor pxa270\ncodec wm9712\ndisplay 320 240\n"
    "panel noise 0.003 outliers 0.01 settling 2\nset SamplingInterval dword 20\n";  // lines 1-5
const char kStrokes[] = "enable\ncalibrate 800\ntap 160 120 300\ndrag 40 40 280 200 300\n";  // 7-10
const std::string kScenario = std::string(kPanel) + "\n" + kStrokes;

// "Samples" 0 fails every measurement; without "DummySamples" the settling
// fails the spread test.
const std::vector<std::string> kVary = {"--vary", "Samples=0,2,4", "--vary", "DummySamples=0,2"};

nlohmann::json SummaryOf(const std::vector<nlohmann::json>& records) {
    for (const nlohmann::json& r : records)
        if (r.value("type", "") == "summary") return r;
    return nlohmann::json();
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const char* const kOutputs[] = {".txt", ".csv", ".json", ".reg", ".svg"};

TEST(TouchsimSweep, TheSameTableForAnyJobsAndTheBestReplaysAsPromised) {
    ScratchFolder folder;
    WriteFile(folder / "panel.scn", kScenario);
    const std::vector<std::string> sweep = With({"sweep", folder / "panel.scn"}, kVary);
    // Both at once: the test stays short under sanitizers.
    Outcome one, two;
    {
        TouchsimProcess first(With(sweep, {"-j", "1", "--out", folder / "one"}), folder / "one.out",
                              folder / "one.err");
        TouchsimProcess second(With(sweep, {"-j", "2", "--out", folder / "two"}), folder / "two.out",
                               folder / "two.err");
        one.exitCode = first.Wait();
        two.exitCode = second.Wait();
    }
    for (Outcome* outcome : {&one, &two}) {
        const std::string name = outcome == &one ? "one" : "two";
        outcome->out = ReadFile(folder / (name + ".out"));
        outcome->err = ReadFile(folder / (name + ".err"));
    }
    ASSERT_EQ(0, one.exitCode) << one.err;
    ASSERT_EQ(0, two.exitCode) << two.err;
    EXPECT_EQ("", one.err) << "no terminal: no progress";
    EXPECT_EQ(one.out, two.out);
    EXPECT_EQ(one.out, ReadFile(folder / "one.txt"));
    for (const char* output : kOutputs) {
        const std::string first = ReadFile(folder / (std::string("one") + output));
        EXPECT_FALSE(first.empty()) << output;
        EXPECT_EQ(first, ReadFile(folder / (std::string("two") + output))) << output << " differs with -j 2";
    }

    // Every combination is a row, in the order of the cross product; the
    // failing ones with their reasons.
    const std::vector<nlohmann::json> table = JsonRecords(ReadFile(folder / "one.json"));
    ASSERT_EQ(7u, table.size());
    const struct {
        int samples, dummies;
        bool ok;
        const char* reason;
    } expected[] = {
        {0, 0, false, "line 8: calibrate: point 0 of 5 at (160, 120) not captured: every measurement "
                      "fails: \"Samples\" is 0"},
        {0, 2, false, "line 8: calibrate: point 0 of 5 at (160, 120) not captured: "},
        {2, 0, false, "line 8: calibrate: point 0 of 5 at (160, 120) not captured: "},
        {2, 2, true, ""},
        {4, 0, false, "line 8: calibrate: point 0 of 5 at (160, 120) not captured: "},
        {4, 2, true, ""},
    };
    for (size_t i = 0; i < 6; ++i) {
        const nlohmann::json& row = table[i];
        EXPECT_EQ(i + 1, row["index"].get<size_t>());
        EXPECT_EQ(expected[i].samples, row["settings"]["Samples"]);
        EXPECT_EQ(expected[i].dummies, row["settings"]["DummySamples"]);
        EXPECT_EQ(expected[i].ok, row["ok"]) << row.dump();
        if (!expected[i].ok) {
            EXPECT_EQ(0u, row["reason"].get<std::string>().find(expected[i].reason)) << row.dump();
        }
        EXPECT_EQ(expected[i].ok ? 0 : 1, row["exit_code"]);
    }
    EXPECT_NE(std::string::npos, one.out.find("every measurement fails")) << one.out;
    const nlohmann::json& closing = table.back();
    ASSERT_EQ("sweep", closing["type"]);
    ASSERT_TRUE(closing["best"].is_number()) << closing.dump();
    const nlohmann::json& best = table[closing["best"].get<size_t>() - 1];
    ASSERT_TRUE(best["best"].get<bool>());
    ASSERT_TRUE(best["summary"].is_object());

    // The settings reach the run as "option", over the scenario's own.
    bool optionSource = false;
    for (const nlohmann::json& s : best["summary"]["provenance"]["settings"])
        if (s["name"] == "DummySamples") optionSource = s["source"] == "option" && s["value"] == 2;
    EXPECT_TRUE(optionSource) << best["summary"]["provenance"].dump();

    // Replayed with its .reg fragment, the best combination's run has the
    // summary the table promised; only where its settings came from differs.
    WriteFile(folder / "replay.scn", std::string(kPanel) + "registry one.reg\n" + kStrokes);
    const Outcome replay = RunTouchsim({folder / "replay.scn", "--json", "-"}, folder, "replay");
    ASSERT_EQ(0, replay.exitCode) << replay.err;
    nlohmann::json promised = best["summary"];
    nlohmann::json got = SummaryOf(JsonRecords(replay.out));
    ASSERT_TRUE(got.is_object());
    for (nlohmann::json* summary : {&promised, &got}) summary->erase("provenance");
    EXPECT_EQ(promised.dump(), got.dump());
}

// Bad usage and bad input: exit 2 with the message, nothing run, no output.
TEST(TouchsimSweep, RefusesBadUsageBeforeAnythingRuns) {
    ScratchFolder folder;
    WriteFile(folder / "panel.scn", kScenario);
    WriteFile(folder / "bad.scn", std::string(kPanel) + "\nenable\ntap 1 1 soon\n");
    const std::string scn = folder / "panel.scn", out = folder / "out";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"sweep", scn, "--vary", "Sample=1,2"},
         "touchsim sweep: --vary Sample=1,2: 'Sample' is no dword setting of the driver"},
        {{"sweep", scn, "--vary", "Samples=4..1"}, "the range '4..1' runs backwards"},
        {{"sweep", scn}, "--vary is required"},
        {{"sweep", scn, "--vary", "Samples=1", "--best", "speed"},
         "touchsim sweep: --best: 'speed' is not a figure of a combination"},
        {{"sweep", scn, "--vary", "Samples=1", "--require", "rate>40"},
         "touchsim sweep: --require: 'rate>40' is not METRIC<=X or METRIC>=X"},
        {{"sweep", scn, "--vary", "Samples=1,2", "--set", "Samples=4"},
         "touchsim sweep: Samples is varied and also set (--set)"},
        {{"sweep", scn, "--vary", "WaitX=0..9999", "--vary", "WaitY=1,2"},
         "touchsim sweep: more than 10000 combinations"},
        {{"sweep", scn, "--vary", "Samples=1", "-j", "0"}, "-j"},
        {{"--seed", "2", "sweep", scn, "--vary", "Samples=1"}, "--seed before 'sweep' is an option of a single run"},
        {{"sweep", folder / "bad.scn", "--vary", "Samples=1", "--out", out},
         folder / "bad.scn:8: 'soon' is not a whole number"},
        {{"sweep", scn, "--vary", "Samples=1", "--out", out, "--table", scn},
         "--table " + scn + ": is an input of the run"},
        {{"sweep", scn, "--vary", "Samples=1", "--csv", out, "--json", out}, "is also the output of"},
        {{"sweep", scn, "--vary", "Samples=1", "--plot", "-"},
         "--plot: standard output carries the text table; name a file"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunTouchsim(c.args, folder);
        EXPECT_EQ(2, outcome.exitCode) << c.message << "\n" << outcome.err;
        EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << outcome.err;
        EXPECT_EQ("", outcome.out);
        EXPECT_EQ((std::vector<std::string>{"bad.scn", "panel.scn", "touchsim.err", "touchsim.out"}),
                  folder.Names());
    }
}

TEST(TouchsimSweep, WithNoBestTheTableIsWrittenAndTheRegIsNot) {
    ScratchFolder folder;
    WriteFile(folder / "panel.scn", kScenario);
    WriteFile(folder / "out.reg", "an earlier sweep's\n");
    const Outcome outcome = RunTouchsim(
        {"sweep", folder / "panel.scn", "--vary", "Samples=0,4", "--vary", "DummySamples=2", "--require",
         "rate>=1000", "--out", folder / "out"},
        folder);
    EXPECT_EQ(1, outcome.exitCode);
    EXPECT_NE(std::string::npos,
              outcome.err.find("no combination qualifies as the best by the lowest error (p95) with "
                               "rate >= 1000; " + folder / "out.reg" + " not written"))
        << outcome.err;
    EXPECT_NE(std::string::npos, outcome.out.find("none qualifies"));
    EXPECT_EQ("an earlier sweep's\n", ReadFile(folder / "out.reg"));
    for (const char* output : {".txt", ".csv", ".json", ".svg"})
        EXPECT_FALSE(ReadFile(folder / (std::string("out") + output)).empty()) << output;
}

// Sets an environment variable for the processes a test starts.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Stopped while its runs go on (each would busy-wait for a minute), the
// sweep ends them, writes no output and removes its folder of reports.
TEST(TouchsimSweep, AStoppedSweepWritesNothingAndLeavesNothing) {
    ScratchFolder folder;
    ScratchFolder reports;
    WriteFile(folder / "panel.scn", kScenario);
    WriteFile(folder / "out.txt", "an earlier sweep's\n");
    ScopedVariable tmpdir("TMPDIR", reports.Path());
    TouchsimProcess sweep({"sweep", folder / "panel.scn", "--vary", "SamplingInterval=0,1", "-j", "2",
                           "--step-limit", "60", "--out", folder / "out"},
                          folder / "sweep.out", folder / "sweep.err");
    // Both runs have started once their message files are there.
    const auto started = [&] {
        for (const std::string& name : reports.Names()) {
            std::vector<std::string> files;
            for (const auto& entry : std::filesystem::directory_iterator(reports / name))
                files.push_back(entry.path().filename().string());
            if (files.size() == 2) return true;
        }
        return false;
    };
    while (!started() && sweep.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(sweep.Running()) << ReadFile(folder / "sweep.err");
    sweep.Kill(SIGTERM);
    EXPECT_EQ(1000 + SIGTERM, sweep.Wait());
    EXPECT_NE(std::string::npos, ReadFile(folder / "sweep.err").find("stopped by signal 15; no output written"));
    EXPECT_EQ("an earlier sweep's\n", ReadFile(folder / "out.txt"));
    EXPECT_EQ((std::vector<std::string>{"out.txt", "panel.scn", "sweep.err", "sweep.out"}), folder.Names());
    EXPECT_TRUE(reports.Names().empty()) << reports.Names().front();
}

}  // namespace
