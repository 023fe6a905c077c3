// touchsim sweep end to end: a small sweep over a noisy, settling panel
// gives the same table and outputs for any -j, keeps a failing combination
// as a row with its reason, and its .reg fragment, replayed as a scenario,
// gives the summary the table promised, at every seed of a sweep over
// several. Bad usage and bad input end before anything runs; a sweep with no
// best removes an earlier .reg; a stopped or killed sweep ends its runs and
// writes nothing; its outputs are one set, never mixed with another
// sweep's; shards merged give the bytes of the whole.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "record/figure_table.h"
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
// The help offers every figure --best takes, as the figure table has them.
TEST(TouchsimSweep, HelpNamesEveryFigureToChooseBy) {
    touchsim_test::ScratchFolder folder;
    const touchsim_test::Outcome help = touchsim_test::RunTouchsim({"sweep", "--help"}, folder);
    EXPECT_EQ(0, help.exitCode);
    std::string flat;  // the help's lines wrapped: words joined again
    for (char c : help.out) flat += c == '\n' ? ' ' : c;
    for (touchsim::FigureId id : touchsim::Metrics()) {
        const touchsim::Figure& f = touchsim::FigureOf(id);
        EXPECT_NE(std::string::npos, flat.find(std::string(f.metric) + ": " + f.description))
            << f.metric;
    }
}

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
        {{"sweep", scn, "--vary", "Samples=1", "--out", ""}, "--out: an empty name names no file"},
        {{"sweep", scn, "--vary", "Samples=1", "--out", folder.Path() + "/"},
         "names a folder; give a prefix in it, such as " + folder.Path() + "/panel"},
        {{"sweep", scn, "--vary", "Samples=1", "--table", folder.Path() + "/"}, "names a folder, not a file"},
        {{"sweep", scn, "--vary", "Samples=1", "--step-limit", "nan"}, "'nan' is not a number of seconds"},
        {{"sweep", scn, "--vary", "Samples=1", "--run-limit", "inf"}, "'inf' is not a number of seconds"},
        {{"sweep", scn, "--vary", "Samples=1", "--seeds", "1..3", "--seed", "4"}, "excludes"},
        {{"sweep", scn, "--vary", "Samples=1", "--seeds", "3..1"}, "--seeds 3..1: the range '3..1' runs backwards"},
        {{"sweep", scn, "--vary", "Samples=1", "--seeds", "1,1"}, "the value 1 of --seeds is given twice"},
        {{"sweep", scn, "--vary", "Samples=1", "--judge", "p0"}, "--judge: 'p0' is not worst, median, mean or pNN"},
        {{"sweep", scn, "--vary", "WaitX=1..1000", "--seeds", "1..101"}, "are more than 100000 runs"},
        {{"sweep", scn, "--vary", "Samples=1", "--shard", "3/2", "--out", out}, "--shard: '3/2': K is more than N"},
        {{"sweep", scn, "--vary", "Samples=1", "--shard", "1/2"}, "--shard writes PREFIX.shard-K-of-N.json: give --out"},
        {{"sweep", scn, "--vary", "Samples=1", "--shard", "1/2", "--out", out, "--csv", out + ".csv"},
         "and no other output"},
        {{"sweep", "merge"}, "PARTS is required"},
        {{"sweep", "merge", scn, "--out", out}, scn + ":1: not a JSON line"},
        {{"sweep", "--vary", "Samples=1", "merge", scn}, "--vary before 'merge' is an option of a sweep that runs"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunTouchsim(c.args, folder);
        EXPECT_EQ(2, outcome.exitCode) << c.message << "\n" << outcome.err;
        EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << outcome.err;
        EXPECT_EQ("", outcome.out);
        EXPECT_EQ((std::vector<std::string>{"bad.scn", "panel.scn", "touchsim.err", "touchsim.out"}),
                  folder.Names())
            << c.message;
    }
}

// With several seeds a row holds each seed's run and judges its figures
// over them (the worst by default); the best's .reg, replayed at each seed,
// gives that seed's summary.
TEST(TouchsimSweep, SeveralSeedsAreJudgedAndTheBestReplaysAtEachSeed) {
    ScratchFolder folder;
    WriteFile(folder / "panel.scn", kScenario);
    const Outcome sweep = RunTouchsim(
        {"sweep", folder / "panel.scn", "--vary", "Samples=2,4", "--vary", "DummySamples=2,3", "--seeds", "1..3",
         "--out", folder / "out"},
        folder);
    ASSERT_EQ(0, sweep.exitCode) << sweep.err;
    EXPECT_NE(std::string::npos, sweep.out.find("seeds 1..3: 4 combinations")) << sweep.out;
    EXPECT_NE(std::string::npos, sweep.out.find("its figures are the worst of 3 seeds")) << sweep.out;
    EXPECT_NE(std::string::npos, sweep.out.find("\nranking: over the seeds the error (p95) of #")) << sweep.out;
    const std::vector<nlohmann::json> table = JsonRecords(ReadFile(folder / "out.json"));
    ASSERT_EQ(5u, table.size());
    const nlohmann::json& closing = table.back();
    EXPECT_EQ((std::vector<int>{1, 2, 3}), closing["seeds"].get<std::vector<int>>());
    EXPECT_EQ("worst", closing["judge"]);
    ASSERT_TRUE(closing["ranking"].is_object()) << closing.dump();
    for (size_t i = 0; i < 4; ++i) {
        const nlohmann::json& row = table[i];
        ASSERT_EQ(3u, row["runs"].size()) << row.dump();
        double worst = 0, sum = 0;
        for (const nlohmann::json& run : row["runs"]) {
            const double p95 = run["summary"]["error_px"]["p95"];
            worst = std::max(worst, p95);
            sum += p95;
        }
        EXPECT_EQ(worst, row["judged"]["error_px"]["p95"].get<double>()) << row.dump();
        EXPECT_NEAR(sum / 3, row["over_seeds"]["error_px.p95"]["mean"].get<double>(), 0.001);
        EXPECT_EQ(worst, row["over_seeds"]["error_px.p95"]["max"].get<double>());
    }
    const nlohmann::json& best = table[closing["best"].get<size_t>() - 1];
    WriteFile(folder / "replay.scn", std::string(kPanel) + "registry out.reg\n" + kStrokes);
    for (const nlohmann::json& run : best["runs"]) {
        const std::string seed = std::to_string(run["seed"].get<int>());
        const Outcome replay = RunTouchsim({folder / "replay.scn", "--seed", seed, "--json", "-"}, folder, "replay");
        ASSERT_EQ(0, replay.exitCode) << replay.err;
        nlohmann::json promised = run["summary"];
        nlohmann::json got = SummaryOf(JsonRecords(replay.out));
        for (nlohmann::json* summary : {&promised, &got}) summary->erase("provenance");
        EXPECT_EQ(promised.dump(), got.dump()) << "seed " << seed;
    }
}

// No combination qualifies: the table says so, and the .reg of an earlier
// sweep of the same prefix does not stay beside it.
TEST(TouchsimSweep, WithNoBestAnEarlierRegIsRemoved) {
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
                               "rate >= 1000; " + folder / "out.reg" + ", the earlier sweep's, removed"))
        << outcome.err;
    EXPECT_NE(std::string::npos, outcome.out.find("none qualifies"));
    EXPECT_FALSE(std::filesystem::exists(folder / "out.reg"));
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

// The processes `pid` started, as the kernel lists them.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::istringstream list(ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    for (pid_t child; list >> child;) children.push_back(child);
    return children;
}

// Ended (a zombie no one has collected yet counts as ended).
bool Ended(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

// Until `done` holds, for at most 20 s.
template <typename Done>
bool Within20s(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs that would go on for a minute or more each (a stylus held for ten
// days of the virtual clock), two at once.
std::vector<std::string> SlowSweep(const ScratchFolder& folder) {
    std::string scenario = std::string(kPanel) + "enable\n";
    for (int day = 0; day < 10; ++day) scenario += "hold 10 10 86000000\n";
    WriteFile(folder / "slow.scn", scenario);
    return {"sweep", folder / "slow.scn", "--vary", "Samples=1,2", "-j", "2", "--step-limit", "86400",
            "--run-limit", "864000", "--max-events", "100000000", "--out", folder / "out"};
}

// Stopped by any stop signal while its runs go on, or killed outright, the
// sweep ends every run, writes no output and leaves no file behind (it has
// no folder of reports: the runs' reports come through pipes).
TEST(TouchsimSweep, AStoppedOrKilledSweepEndsItsRunsAndWritesNothing) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // a sweep ended by SIGQUIT would dump one
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
        ScratchFolder folder;
        WriteFile(folder / "panel.scn", kScenario);
        WriteFile(folder / "out.txt", "an earlier sweep's\n");
        TouchsimProcess sweep(SlowSweep(folder), folder / "sweep.out", folder / "sweep.err");
        std::vector<pid_t> runs;
        ASSERT_TRUE(Within20s([&] { return (runs = ChildrenOf(sweep.Pid())).size() == 2 || !sweep.Running(); }));
        ASSERT_TRUE(sweep.Running()) << ReadFile(folder / "sweep.err");
        sweep.Kill(signal);
        EXPECT_EQ(1000 + signal, sweep.Wait()) << strsignal(signal);
        for (pid_t run : runs) {
            EXPECT_TRUE(Within20s([&] { return Ended(run); })) << strsignal(signal) << ": run " << run;
        }
        if (signal != SIGKILL) {
            EXPECT_NE(std::string::npos, ReadFile(folder / "sweep.err")
                                             .find("stopped by signal " + std::to_string(signal) + "; no output written"));
        }
        EXPECT_EQ("an earlier sweep's\n", ReadFile(folder / "out.txt"));
        EXPECT_EQ((std::vector<std::string>{"out.txt", "panel.scn", "slow.scn", "sweep.err", "sweep.out"}),
                  folder.Names())
            << strsignal(signal);
    }
}

// A second sweep on the outputs of one that runs is refused before it runs
// anything; four at once leave the outputs of one of them, whole.
TEST(TouchsimSweep, TwoSweepsNeverWriteOnePrefix) {
    ScratchFolder folder;
    WriteFile(folder / "panel.scn", kScenario);
    {
        TouchsimProcess first(SlowSweep(folder), folder / "first.out", folder / "first.err");
        ASSERT_TRUE(Within20s([&] { return !ChildrenOf(first.Pid()).empty() || !first.Running(); }));
        const Outcome second = RunTouchsim(With({"sweep", folder / "panel.scn"}, With(kVary, {"--out", folder / "out"})),
                                           folder, "second");
        EXPECT_EQ(2, second.exitCode) << second.err;
        EXPECT_NE(std::string::npos, second.err.find("--table " + folder / "out.txt" +
                                                     ": another touchsim process is writing it now"))
            << second.err;
        first.Kill(SIGTERM);
        first.Wait();
    }
    std::vector<std::unique_ptr<TouchsimProcess>> sweeps;
    for (int seed = 1; seed <= 4; ++seed) {
        const std::string name = "sweep" + std::to_string(seed);
        sweeps.push_back(std::make_unique<TouchsimProcess>(
            With({"sweep", folder / "panel.scn"}, With(kVary, {"--seed", std::to_string(seed), "--out", folder / "out"})),
            folder / (name + ".out"), folder / (name + ".err")));
    }
    int written = 0;
    for (size_t i = 0; i < sweeps.size(); ++i) {
        const int status = sweeps[i]->Wait();
        const std::string err = ReadFile(folder / ("sweep" + std::to_string(i + 1) + ".err"));
        if (status == 0) ++written;
        else {
            EXPECT_TRUE(status == 2 && err.find("another touchsim process is writing it now") != std::string::npos) << err;
        }
    }
    EXPECT_GE(written, 1);
    // The outputs are all of one sweep: the one whose seed the table names.
    const std::string table = ReadFile(folder / "out.txt");
    const size_t at = table.find(", seed ");
    ASSERT_NE(std::string::npos, at) << table;
    const std::string seed = table.substr(at + 7, 1);
    const Outcome reference = RunTouchsim(
        With({"sweep", folder / "panel.scn"}, With(kVary, {"--seed", seed, "--out", folder / "reference"})), folder,
        "reference");
    ASSERT_EQ(0, reference.exitCode) << reference.err;
    for (const char* output : kOutputs) {
        const std::string got = ReadFile(folder / (std::string("out") + output));
        std::string want = ReadFile(folder / (std::string("reference") + output));
        EXPECT_EQ(want, got) << output << " is not of the sweep at seed " << seed;
    }
}

// Stopped at any moment, also while it writes its outputs, a sweep leaves
// either the earlier set whole or its own set whole, and no temporary file.
TEST(TouchsimSweep, AnInterruptedSweepNeverMixesItsOutputsWithTheEarlierOnes) {
    ScratchFolder folder;
    WriteFile(folder / "panel.scn", kScenario);
    const std::vector<std::string> sweep = With({"sweep", folder / "panel.scn"}, kVary);
    ASSERT_EQ(0, RunTouchsim(With(sweep, {"--seed", "2", "--out", folder / "old"}), folder).exitCode);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, RunTouchsim(With(sweep, {"--out", folder / "new"}), folder).exitCode);
    const auto took = std::chrono::steady_clock::now() - start;
    const auto set = [&](const std::string& prefix) {
        std::vector<std::string> files;
        for (const char* output : kOutputs) files.push_back(ReadFile(folder / (prefix + output)));
        return files;
    };
    const std::vector<std::string> old = set("old"), fresh = set("new");
    std::mt19937 random(7);
    int before = 0, after = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        for (const char* output : kOutputs)
            std::filesystem::copy_file(folder / (std::string("old") + output), folder / (std::string("out") + output),
                                       std::filesystem::copy_options::overwrite_existing);
        TouchsimProcess process(With(sweep, {"--out", folder / "out"}), folder / "run.out", folder / "run.err");
        // Near the end of the sweep, where its outputs are written.
        std::this_thread::sleep_for(took * (60 + random() % 60) / 100);
        process.Kill(SIGINT);
        process.Wait();
        const std::vector<std::string> now = set("out");
        EXPECT_TRUE(now == old || now == fresh) << "attempt " << attempt << ": a mixed set";
        before += now == old, after += now == fresh;
        for (const std::string& name : folder.Names())
            ASSERT_NE('.', name[0]) << "a temporary file was left behind: " << name;
    }
    std::printf("interrupted before the outputs were renamed: %d, after: %d\n", before, after);
}

// The shards' parts merged give the bytes of the whole sweep; a shard whose
// result exists is not run again; parts that do not make one whole are refused.
TEST(TouchsimSweep, ShardsMergedGiveTheWholeSweepByteForByte) {
    ScratchFolder folder;
    WriteFile(folder / "panel.scn", kScenario);
    const std::vector<std::string> sweep =
        With({"sweep", folder / "panel.scn"}, With(kVary, {"--seeds", "1..2", "--require", "rejection<=50%"}));
    ASSERT_EQ(0, RunTouchsim(With(sweep, {"--out", folder / "whole"}), folder).exitCode);
    for (const char* shard : {"1/3", "2/3", "3/3"}) {
        const Outcome part = RunTouchsim(With(sweep, {"--shard", shard, "--out", folder / "part"}), folder);
        ASSERT_EQ(0, part.exitCode) << part.err;
    }
    const std::string second = ReadFile(folder / "part.shard-2-of-3.json");
    const Outcome again = RunTouchsim(With(sweep, {"-j", "1", "--shard", "2/3", "--out", folder / "part"}), folder);
    EXPECT_EQ(0, again.exitCode) << again.err;
    EXPECT_NE(std::string::npos, again.out.find("holds its result for this plan and build already; not run again"));
    EXPECT_EQ(second, ReadFile(folder / "part.shard-2-of-3.json"));

    const std::string p1 = folder / "part.shard-1-of-3.json", p2 = folder / "part.shard-2-of-3.json",
                      p3 = folder / "part.shard-3-of-3.json";
    const Outcome merged = RunTouchsim({"sweep", "merge", p3, p1, p2, "--out", folder / "merged"}, folder, "merge");
    ASSERT_EQ(0, merged.exitCode) << merged.err;
    for (const char* output : kOutputs)
        EXPECT_EQ(ReadFile(folder / (std::string("whole") + output)), ReadFile(folder / (std::string("merged") + output)))
            << output;
    EXPECT_EQ(ReadFile(folder / "whole.txt"), merged.out);

    // Another plan's shard: the same settings at other seeds.
    ASSERT_EQ(0, RunTouchsim(With({"sweep", folder / "panel.scn"}, With(kVary, {"--seeds", "3..4", "--require",
                                                                              "rejection<=50%", "--shard", "2/3",
                                                                              "--out", folder / "other"})),
                             folder)
                     .exitCode);
    const struct {
        std::vector<std::string> parts;
        std::string message;
    } refused[] = {
        {{p1, p2}, "shards missing of 3: 3"},
        {{p1, p2, p2, p3}, "shard 2/3 is given twice"},
        {{p1, folder / "other.shard-2-of-3.json", p3}, "not of the plan and build of " + p1},
    };
    for (const auto& r : refused) {
        const Outcome outcome = RunTouchsim(With({"sweep", "merge"}, With(r.parts, {"--out", folder / "bad"})), folder);
        EXPECT_EQ(2, outcome.exitCode) << outcome.err;
        EXPECT_NE(std::string::npos, outcome.err.find(r.message)) << outcome.err;
        EXPECT_FALSE(std::filesystem::exists(folder / "bad.txt"));
    }
    // The scenario changed since the shard ran: its result is another plan's, kept and refused.
    WriteFile(folder / "panel.scn", kScenario + "wait 1\n");
    const Outcome changed = RunTouchsim(With(sweep, {"--shard", "2/3", "--out", folder / "part"}), folder);
    EXPECT_EQ(2, changed.exitCode);
    EXPECT_NE(std::string::npos, changed.err.find(p2 + ": the result of another plan or build")) << changed.err;
    EXPECT_EQ(second, ReadFile(folder / "part.shard-2-of-3.json"));
}

// On a terminal, the sweep shows how far it got: runs done of the total,
// the rate, the time left, and at the end its account.
TEST(TouchsimSweep, ShowsItsProgressOnATerminal) {
    ScratchFolder folder;
    WriteFile(folder / "panel.scn", kScenario);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    const std::string terminal = ptsname(master);
    std::string shown;
    {
        TouchsimProcess sweep(With({"sweep", folder / "panel.scn"}, With(kVary, {"-j", "1", "--out", folder / "out"})),
                              folder / "sweep.out", terminal);
        while (sweep.Running() || shown.find("failed\n") == std::string::npos) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 200) <= 0) {
                if (!sweep.Running()) break;
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            shown.append(buffer, static_cast<size_t>(got));
        }
        EXPECT_EQ(0, sweep.Wait());
    }
    close(master);
    EXPECT_NE(std::string::npos, shown.find("sweep [")) << shown;
    EXPECT_NE(std::string::npos, shown.find("/6 runs, ")) << shown;
    EXPECT_NE(std::string::npos, shown.find("touchsim sweep: 6 runs in ")) << shown;
    EXPECT_EQ(std::string::npos, ReadFile(folder / "sweep.out").find("runs in")) << "the table alone on standard output";
}

// The runs' reports go through pipes: a sweep needs no temporary folder (a
// full or missing one made every row "exit code 1").
TEST(TouchsimSweep, NeedsNoTemporaryFolder) {
    ScratchFolder folder;
    WriteFile(folder / "panel.scn", kScenario);
    ScopedVariable tmpdir("TMPDIR", folder / "missing");
    const Outcome outcome = RunTouchsim(With({"sweep", folder / "panel.scn"}, With(kVary, {"--out", folder / "out"})),
                                        folder);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    EXPECT_EQ(std::string::npos, outcome.out.find("exit code")) << outcome.out;
}

}  // namespace
