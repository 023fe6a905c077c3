// Outputs written as one set (all renamed into place, or none; a failed
// rename put back; an omitted output's earlier file removed; a stop before
// the commit removes the temporary files), outputs claimed against a second
// writer, and the slices and parts of a sharded campaign.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "campaign/partial.h"
#include "campaign/progress.h"
#include "files/output_set.h"

namespace {

using namespace touchsim;

// Each instance makes a fresh directory of its own under /tmp and deletes it, with whatever it
// then holds, on destruction. The tests build paths in it with the slash operator and look through
// Names() for files that should not be there.
class Folder {
public:
    Folder() {
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable
        // array, and path_ may be taken from it only after the call.
        char pattern[] = "/tmp/output_set_test.XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(pattern)) << std::strerror(errno);
        path_ = pattern;
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Lists files and folders at every depth by their path below the folder, as in "b.txt/inside";
    // the + 1 drops the separating slash. Sorted, because directory iteration has no set order and
    // the tests compare whole lists.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
            names.push_back(e.path().string().substr(path_.size() + 1));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty string, so a missing output fails a comparison
// with its expected text instead of stopping the test.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on. An existing file is overwritten.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Two outputs that existed before, prepared and in one set.
struct Pair {
    // The set is declared after the outputs added to it, so it is destroyed before them.
    OutputFile a, b;
    OutputSet set;
    Pair(const Folder& f, const std::string& first, const std::string& second)
        : a("--a", f / first), b("--b", f / second) {
        // The earlier files are created before Prepare, so that the outputs are prepared over
        // files that exist. Building a second Pair on the same folder resets both to their old
        // text.
        Write(f / first, "old a\n");
        Write(f / second, "old b\n");
        std::string error;
        EXPECT_TRUE(a.Prepare({}, {&b}, &error)) << error;
        EXPECT_TRUE(b.Prepare({}, {&a}, &error)) << error;
        set.Add(a);
        set.Add(b);
    }
};

TEST(OutputSet, EveryOutputIsRenamedTogetherAtTheCommit) {
    Folder f;
    Pair p(f, "a.txt", "b.txt");
    std::string error;
    ASSERT_TRUE(p.a.Write("new a\n", &error)) << error;
    ASSERT_TRUE(p.b.Write("new b\n", &error)) << error;
    EXPECT_EQ("old a\n", Read(f / "a.txt")) << "nothing is renamed before the commit";
    std::vector<std::string> errors;
    ASSERT_TRUE(p.set.Commit(&errors)) << errors.front();
    EXPECT_EQ("new a\n", Read(f / "a.txt"));
    EXPECT_EQ("new b\n", Read(f / "b.txt"));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), f.Names());
}

// The second output cannot be written (its folder went away): the first is
// still attempted, and neither replaces its earlier file.
TEST(OutputSet, AnOutputThatCannotBeWrittenKeepsTheEarlierSetWhole) {
    Folder f;
    std::filesystem::create_directory(f / "gone");
    Pair p(f, "a.txt", "gone/b.txt");
    // The folder goes only after Prepare has succeeded, so the failure appears at the Write, which
    // is the case under test.
    std::filesystem::remove_all(f / "gone");
    std::string error;
    EXPECT_FALSE(p.b.Write("new b\n", &error));
    // The slash binds tighter than the plus, so the path is built first and the option's name is
    // then put before it.
    EXPECT_NE(std::string::npos, error.find("--b " + f / "gone/b.txt" + ": cannot be written")) << error;
    ASSERT_TRUE(p.a.Write("new a\n", &error)) << error;
    std::vector<std::string> errors;
    EXPECT_FALSE(p.set.Commit(&errors));
    // The failed Write is reported again by the commit, followed by one line for the set as a
    // whole.
    ASSERT_EQ(2u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("--b ")) << errors[0];
    EXPECT_EQ("no output written: the outputs are written together or not at all; the earlier ones are as "
              "they were",
              errors[1]);
    EXPECT_EQ("old a\n", Read(f / "a.txt"));
    EXPECT_EQ((std::vector<std::string>{"a.txt"}), f.Names()) << "no temporary file stays";
}

// A rename that fails halfway (the second output became a folder): the first
// output is put back as it was.
TEST(OutputSet, ARenameThatFailsPutsTheRenamedOnesBack) {
    Folder f;
    Pair p(f, "a.txt", "b.txt");
    std::string error;
    ASSERT_TRUE(p.a.Write("new a\n", &error));
    ASSERT_TRUE(p.b.Write("new b\n", &error));
    // Both writes have succeeded by now, so only the rename can fail: a file cannot be renamed
    // over a directory. The file inside shows afterwards that the failed commit left the directory
    // alone.
    std::filesystem::remove(f / "b.txt");
    std::filesystem::create_directory(f / "b.txt");
    Write(f / "b.txt/inside", "x");
    std::vector<std::string> errors;
    EXPECT_FALSE(p.set.Commit(&errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(std::string::npos, errors[0].find("--b " + f / "b.txt" + ": cannot be written")) << errors[0];
    EXPECT_EQ("old a\n", Read(f / "a.txt"));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "b.txt/inside"}), f.Names());
}

TEST(OutputSet, AnOmittedOutputLosesItsEarlierFileOnlyWithTheCommit) {
    Folder f;
    {
        // The inner scope destroys a set that was written and given an omission but never
        // committed; the Pair after it repeats the same steps with a commit.
        Pair p(f, "a.txt", "b.reg");
        std::string error;
        ASSERT_TRUE(p.a.Write("new a\n", &error));
        p.set.Omit(p.b);
        // Not committed: everything as it was.
    }
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.reg"}), f.Names());
    EXPECT_EQ("old a\n", Read(f / "a.txt"));
    Pair p(f, "a.txt", "b.reg");
    std::string error;
    ASSERT_TRUE(p.a.Write("new a\n", &error));
    p.set.Omit(p.b);
    std::vector<std::string> errors;
    ASSERT_TRUE(p.set.Commit(&errors));
    EXPECT_EQ((std::vector<std::string>{"a.txt"}), f.Names());
}

// A stop signal after the outputs were written but before the commit ends
// the process as the signal does, with the earlier files as they were and
// no temporary file.
TEST(OutputSet, AStopBeforeTheCommitRemovesTheTemporaryFiles) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        Folder f;
        Write(f / "a.txt", "old a\n");
        Write(f / "b.txt", "old b\n");
        // The signal has to end a whole process, so a child takes it and the parent examines the
        // folder. The parent's Folder outlives the child and does the cleaning up.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT would dump one
            Pair p(f, "a.txt", "b.txt");
            std::string error;
            p.a.Write("new a\n", &error);
            p.b.Write("new b\n", &error);
            raise(signal);
            // Reached only if the signal did not end the child. _exit skips the destructors, so
            // the child cannot delete the folder the parent is about to examine, and the normal
            // exit fails the WIFSIGNALED check.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // The process must die of the signal itself; a handler that cleaned up and then called
        // exit would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal);
        EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), f.Names()) << strsignal(signal);
        EXPECT_EQ("old a\n", Read(f / "a.txt"));
    }
}

TEST(OutputSet, AnOutputIsWrittenByOneSetAtATime) {
    Folder f;
    // Two outputs with different options but one path. Preparing both succeeds, since the claim is
    // made by Lock; it must hold between two sets of the same process as well as between
    // processes.
    OutputFile first("--json", f / "out.json"), second("--table", f / "out.json");
    std::string error;
    ASSERT_TRUE(first.Prepare({}, {}, &error));
    ASSERT_TRUE(second.Prepare({}, {}, &error));
    {
        OutputSet one, two;
        one.Add(first);
        two.Add(second);
        ASSERT_TRUE(one.Lock(&error)) << error;
        EXPECT_FALSE(two.Lock(&error));
        EXPECT_EQ("--table " + f / "out.json" + ": another touchsim process is writing it now; wait for it to end, "
                  "or choose another output",
                  error);
    }
    OutputSet three;
    three.Add(second);
    EXPECT_TRUE(three.Lock(&error)) << "given back with the set that held it: " << error;
    EXPECT_TRUE(f.Names().empty()) << "a claim leaves no file";
}

// --- shards and parts ------------------------------------------------------

TEST(CampaignShards, EachCellFallsToOneShard) {
    // Shards count from 1, so "0/8" and "9/8" are both out of range, and a leading zero is
    // refused. The numbers in the refused rows are not compared.
    const struct {
        const char* text;
        bool ok;
        unsigned index, count;
    } cases[] = {{"1/1", true, 1, 1}, {"3/8", true, 3, 8}, {"8/8", true, 8, 8}, {"0/8", false, 0, 0},
                 {"9/8", false, 0, 0}, {"1/0", false, 0, 0}, {"1/10001", false, 0, 0}, {"a/2", false, 0, 0},
                 {"1/2/3", false, 0, 0}, {"01/2", false, 0, 0}, {"1", false, 0, 0}};
    for (const auto& c : cases) {
        Shard shard;
        std::string reason;
        EXPECT_EQ(c.ok, ParseShard(c.text, &shard, &reason)) << c.text << ": " << reason;
        if (c.ok) {
            // Folds both numbers into one comparison: 3/8 gives 308. This is unambiguous while the
            // counts in the table stay below 100.
            EXPECT_EQ(c.index * 100 + c.count, shard.index * 100 + shard.count) << c.text;
        }
    }
    for (size_t cells : {0, 1, 7, 480}) {
        for (unsigned count : {1u, 3u, 8u, 500u}) {
            // A multiset keeps duplicates, so the right size together with one of each index
            // proves that no cell is lost or given twice. With more shards than cells, as 7 cells
            // in 500, some shards must come out empty.
            std::multiset<size_t> all;
            for (unsigned k = 1; k <= count; ++k)
                for (size_t cell : ShardCells(cells, Shard{k, count})) all.insert(cell);
            ASSERT_EQ(cells, all.size()) << cells << " cells in " << count;
            for (size_t i = 0; i < cells; ++i) EXPECT_EQ(1u, all.count(i));
        }
    }
}

// Another scenario hash makes a plan that counts as different. Five cells do not divide evenly by
// two, so shard 1/2 gets three of them and shard 2/2 gets two.
CampaignPlan Plan(const std::string& scenarioHash = "xxh128:1") {
    CampaignPlan plan;
    plan.command = "sweep";
    plan.version = "touchsim test";
    plan.description = {{"seeds", {1, 2}}};
    plan.cells = 5;
    plan.inputs = {{"panel.scn", scenarioHash}};
    return plan;
}

std::string PartOf(const CampaignPlan& plan, const Shard& shard) {
    std::vector<JsonRecord> records;
    for (size_t cell : ShardCells(plan.cells, shard)) records.push_back({{"cell", cell}});
    return PartialText(plan, shard, records);
}

TEST(CampaignParts, MergedTheyGiveEveryCellOnce) {
    Folder f;
    const CampaignPlan plan = Plan();
    std::vector<Partial> parts(2);
    for (unsigned k = 1; k <= 2; ++k) {
        Write(f / std::to_string(k), PartOf(plan, Shard{k, 2}));
        std::string error;
        ASSERT_TRUE(ReadPartial(f / std::to_string(k), &parts[k - 1], &error)) << error;
    }
    // The parts are handed over in reverse, so the records come out in cell order only if the
    // merge puts them there.
    CampaignPlan merged;
    std::vector<JsonRecord> records;
    std::string error;
    ASSERT_TRUE(MergeParts({parts[1], parts[0]}, &merged, &records, &error)) << error;
    EXPECT_EQ(plan.Hash(), merged.Hash());
    ASSERT_EQ(5u, records.size());
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(i, records[i]["cell"].get<size_t>());

    std::string reason;
    // File "1" holds shard 1/2 of this plan, so the same plan and shard match, while another shard
    // or a changed scenario hash gives Other with a reason. A missing file is None, not an error.
    EXPECT_EQ(EarlierPartial::Same, FindEarlierPartial(f / "1", plan, Shard{1, 2}, &reason));
    EXPECT_EQ(EarlierPartial::Other, FindEarlierPartial(f / "1", plan, Shard{2, 2}, &reason));
    EXPECT_NE(std::string::npos, reason.find("the result of shard 1/2, not 2/2")) << reason;
    EXPECT_EQ(EarlierPartial::Other, FindEarlierPartial(f / "1", Plan("xxh128:2"), Shard{1, 2}, &reason));
    EXPECT_NE(std::string::npos, reason.find("the result of another plan or build")) << reason;
    EXPECT_EQ(EarlierPartial::None, FindEarlierPartial(f / "none", plan, Shard{1, 2}, &reason));
}

TEST(CampaignParts, APartThatIsNotWholeIsRefusedWithItsLine) {
    Folder f;
    const std::string whole = PartOf(Plan(), Shard{1, 2});
    const std::string firstLine = whole.substr(0, whole.find('\n') + 1);
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", ":1: empty"},
        {whole.substr(0, whole.rfind("{\"type\":\"end\"")), ":4: the file has no end record: it is not whole"},
        {whole.substr(0, whole.size() - 5), ":5: not a JSON line"},
        {firstLine + "{\"type\":\"end\",\"cells\":0}\n", ":1: shard 1/2 of 5 cells has 3, the file 0"},
        {whole + "{}\n", ":6: a line after the end record"},
        {"{\"type\":\"summary\"}\n", ":1: not the first line of a shard's partial result"},
    };
    for (const auto& c : cases) {
        Write(f / "part", c.text);
        Partial part;
        std::string error;
        EXPECT_FALSE(ReadPartial(f / "part", &part, &error)) << c.reason;
        EXPECT_NE(std::string::npos, error.find(f / "part" + c.reason)) << error;
    }
}

// The terminal's line: runs done of the total, failed, the rate, the time left.
TEST(CampaignProgress, TheLineGivesTheRateAndTheTimeLeft) {
    // With no run done there is no rate to work from, so the rate and the time left are both
    // omitted.
    EXPECT_EQ("sweep [........................] 0/480 runs, 0 failed", Progress::Line("sweep", 0, 480, 0, 0));
    // 120 runs in 3 s are 40 a second, and the 360 left take 9 s. A quarter done fills 6 of the
    // bar's 24 places.
    EXPECT_EQ("sweep [######..................] 120/480 runs, 2 failed, 40.0 runs/s, about 9 s left",
              Progress::Line("sweep", 120, 480, 2, 3));
    // The time left comes from the unrounded rate, which prints as 0.0 here. Five runs took 119.5
    // s, so the other five take as long; that is rounded to 120 s before it is split, giving 2 min
    // 00 s and not 1 min 60 s.
    EXPECT_EQ("soak [############............] 5/10 runs, 0 failed, 0.0 runs/s, about 2 min 00 s left",
              Progress::Line("soak", 5, 10, 0, 119.5));
    EXPECT_EQ("sweep [############............] 1/2 runs, 0 failed, 0.0 runs/s, about 2 h 00 min left",
              Progress::Line("sweep", 1, 2, 0, 7200));
    // A finished campaign keeps its rate but has no time left to show.
    EXPECT_EQ("sweep [########################] 2/2 runs, 1 failed, 1.0 runs/s", Progress::Line("sweep", 2, 2, 1, 2));
}

}  // namespace
