// soak_seed.cpp - one seed: run, history, shrink, write, replay.
#include "soak/soak_seed.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "files/input_file.h"
#include "files/output_file.h"
#include "text/number_text.h"

namespace touchsim {
namespace {

// The header of a shrunk scenario: two comment lines, so its steps begin on line 3.
const int kHeaderLines = 2;
// Actions of the history a failure reports, the last being the one it was found in.
const size_t kHistoryActions = 12;

// Serves both the whole schedule and each candidate of the shrinking, so their runs differ only in
// the lines, the seed the schedule carries, the first line number and the idle time. Strokes are
// read from the soak's own folder either way: the copies beside the written scenario are made only
// after the shrinking.
SoakRunInput InputOf(const Schedule& schedule, const SoakOptions& o, int firstLine, double pad) {
    SoakRunInput input;
    for (const ScheduleLine& line : Lines(schedule)) input.lines.push_back(line.text);
    input.firstLine = firstLine;
    input.directory = o.strokes;
    input.seed = schedule.seed;
    input.padHours = pad;
    input.wallSeconds = o.wallSeconds;
    return input;
}

// Each action up to the failing one, with when it began.
std::vector<std::string> History(const Schedule& schedule, const SoakVerdict& v, unsigned* failing) {
    // The action is an index from 0, capped at the schedule's last one, while `failing` counts
    // from 1: an index of 14 gives 15. An index of -1 gives a count of 0 and an empty history.
    const int last = std::min<int>(ActionOfLine(schedule, v.line, 1),
                                   static_cast<int>(schedule.actions.size()) - 1);
    *failing = static_cast<unsigned>(std::max(last + 1, 0));
    std::vector<std::string> history;
    // The window ends with the failing action. With last = 14, first is 15 - 12 = 3 and actions 4
    // to 15 are reported; with last = 4 it is max(0, -7) = 0 and all five are.
    const int first = std::max(0, last + 1 - static_cast<int>(kHistoryActions));
    // Numbers lines as the whole schedule ran them, from 1 with the prelude ahead of the actions.
    // The lines of the actions left out are added too, or the numbers shown, and the times looked
    // up by them, would belong to other steps.
    int line = 1 + static_cast<int>(schedule.prelude.size());
    for (int a = 0; a < first; ++a) line += static_cast<int>(schedule.actions[a].lines.size());
    for (int a = first; a <= last; ++a) {
        const Action& action = schedule.actions[a];
        std::string when;
        // The verdict keeps only the steps begun last, so an action whose first line is not among
        // them is listed without a time.
        for (const auto& step : v.recent)
            if (step.first == line) when = " at " + TimeText(step.second);
        std::string text = "action " + std::to_string(a + 1) + " (" + action.kind + ", line " +
                           std::to_string(line) + when + "):";
        for (const std::string& l : action.lines) text += " " + l + ";";
        text.pop_back();
        history.push_back(text);
        line += static_cast<int>(action.lines.size());
    }
    return history;
}

// Must stay at kHeaderLines lines: the shrinking numbers its candidates' steps from kHeaderLines +
// 1, and another line here would put the written scenario's steps on other lines than those runs
// had.
std::string Header(const SoakOptions& o, const SeedReport& r, const SoakVerdict& v) {
    return o.command + ": invariant " + InvariantName(v.invariant) + " violated; shrunk from " +
           std::to_string(r.lines) + " lines (" + std::to_string(r.actions) + " actions)\n" +
           "replay: touchsim seed-" + std::to_string(r.seed) + ".scn --seed " + std::to_string(r.seed);
}

bool WriteFile(const std::string& path, const std::string& content, std::string* error) {
    OutputFile file("--out", path);
    return file.Prepare({}, {}, error) && file.Write(content, error);
}

// The scenario and the stroke files it plays, into the output folder.
bool WriteScenario(const Schedule& s, const SoakOptions& o, const std::string& header,
                   std::string* path, std::string* error) {
    std::error_code ignored;
    // A failure here is left to the writes below, which cannot succeed without the folder and give
    // the error.
    std::filesystem::create_directories(o.out, ignored);
    *path = o.out + "/seed-" + std::to_string(s.seed) + ".scn";
    // The stroke files go first, so the scenario is not written when one of the files it plays
    // could not be read or copied.
    for (const std::string& file : PlayedFiles(s)) {
        std::string text;
        if (!ReadInputFile(o.strokes + "/" + file, kMaxStrokeFileBytes, &text, nullptr, error) ||
            !WriteFile(o.out + "/" + file, text, error))
            return false;
    }
    return WriteFile(*path, ScenarioText(s, header), error);
}

// Plain touchsim replays the scenario: the same invariant violated (a
// crash: the same message on standard error).
bool Replay(const std::string& touchsim, const std::string& path, uint32_t seed, const SoakVerdict& v,
            std::string* said) {
    char errorsPath[] = "/tmp/touchsim-replay.XXXXXX";
    const int errors = mkstemp(errorsPath);
    if (errors < 0) return false;
    // Without a name the file lasts only as long as its descriptors, so nothing is left in /tmp
    // however the replay ends. Being a file and not a pipe, it cannot fill up and block the child
    // while the parent waits for it to exit before reading.
    unlink(errorsPath);
    // Empties the stdio buffers before the fork, so that no pending output exists in both
    // processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // The copies dup2 makes do not carry close-on-exec, so they survive the exec while `quiet`
        // itself is closed by it.
        if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0) _exit(2);
        unsetenv("CE_SYSTEM");
        // The run's seed too: the panel's noise is drawn from it.
        const std::string seedText = std::to_string(seed);
        execl(touchsim.c_str(), "touchsim", path.c_str(), "--seed", seedText.c_str(), "--quiet",
              "--wall-limit", "3600", static_cast<char*>(nullptr));
        // Reached only when the exec failed. _exit skips the parent's exit handlers and stdio
        // buffers, and 127 is neither a signal nor the status 1 looked for below, so the replay
        // counts as not the same.
        _exit(127);
    }
    int status = 0;
    // Waits again when a signal interrupts the wait. After a failed fork the loop is skipped and
    // status stays 0, which reads as a normal exit with 0 and matches no failure.
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string text;
    char buffer[4096];
    // The child's standard error shares this descriptor's file offset, which its writes have moved
    // to the end; without the seek nothing would be read.
    lseek(errors, 0, SEEK_SET);
    for (ssize_t n; (n = read(errors, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(errors);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Only the last line counts, once trailing newlines are gone: "a\nb\n" gives "b".
    const size_t newline = text.rfind('\n');
    *said = newline == std::string::npos ? text : text.substr(newline + 1);
    // A crash must end by the same signal, and the text up to the first "0x" must occur in the
    // verdict's message. What follows is left out because addresses may differ between two
    // processes.
    if (v.invariant == Invariant::Crash)
        return WIFSIGNALED(status) && v.signal == WTERMSIG(status) &&
               v.message.find(said->substr(0, said->find("0x"))) != std::string::npos;
    const std::string expected = std::string("invariant ") + InvariantName(v.invariant) + " violated";
    // A runaway may also be stopped by one of the simulator's own limits, whose message need not
    // name the invariant.
    const bool limit = v.invariant == Invariant::Runaway && said->find("limit") != std::string::npos;
    return WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
           (said->find(expected) != std::string::npos || limit);
}

}  // namespace

std::vector<std::string> StrokeFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error) && entry.path().extension() == ".csv")
            files.push_back(entry.path().filename().string());
    // The order a directory is read in is unspecified. Sorting gives the generator the same list
    // for the same files, so a seed's schedule does not depend on the file system.
    std::sort(files.begin(), files.end());
    return files;
}

// Generates, runs, then for a failure shrinks, writes and replays, returning early with what is
// known so far. A schedule that could not be written leaves the verdict at its default, passed,
// with `error` set; SeedText tells that case from a real pass by the error.
SeedReport SoakSeed(const SoakOptions& o) {
    SeedReport r;
    r.seed = o.seed;
    r.hours = o.hours;
    GeneratorOptions g;
    g.seed = o.seed;
    g.hours = o.hours;
    g.mix = o.mix;
    g.strokeFiles = StrokeFilesIn(o.strokes);
    const Schedule schedule = GenerateSchedule(g);
    r.actions = static_cast<unsigned>(schedule.actions.size());
    r.lines = static_cast<unsigned>(Lines(schedule).size());
    if (!o.scheduleFile.empty() && !WriteFile(o.scheduleFile, ScenarioText(schedule, ""), &r.error))
        return r;
    // Only the whole run is padded up to the soak's hours. The shrinking's candidates get no idle
    // time, as each must be quick to run many times.
    r.verdict = RunInChild(InputOf(schedule, o, 1, o.hours));
    if (r.verdict.refused) {
        // The generator wrote a line the scenario language refuses: the soak's own fault.
        r.error = "the schedule is refused: " + r.verdict.message;
        return r;
    }
    if (r.verdict.passed) return r;
    r.history = History(schedule, r.verdict, &r.failingAction);
    if (!o.shrink) return r;
    ShrinkOptions shrinkOptions = o.shrinkOptions;
    shrinkOptions.firstLine = kHeaderLines + 1;
    const ShrinkResult shrunk = Shrink(
        schedule, r.verdict, static_cast<int>(r.failingAction) - 1,
        [&](const Schedule& candidate) { return RunInChild(InputOf(candidate, o, kHeaderLines + 1, 0)); },
        shrinkOptions);
    r.shrunk = true;
    r.shrunkLines = static_cast<unsigned>(Lines(shrunk.schedule).size());
    r.shrinkRuns = shrunk.runs;
    r.shrinkSeconds = shrunk.wallSeconds;
    std::string error;
    const std::string header = Header(o, r, r.verdict);
    if (!WriteScenario(shrunk.schedule, o, header, &r.scenario, &error)) {
        r.error = error;
        return r;
    }
    r.scenarioText = ScenarioText(shrunk.schedule, header);
    r.replayed = Replay(o.touchsim, r.scenario, r.seed, r.verdict, &r.replay);
    return r;
}

std::string SeedText(const SeedReport& r) {
    const SoakVerdict& v = r.verdict;
    std::string text = "seed " + std::to_string(r.seed) + ": ";
    // One hour is 3.6e9 microseconds: 5400000000 gives 1.500.
    AppendFixed(text, v.virtualUs / 3.6e9, 3);
    text += " virtual hours in ";
    AppendFixed(text, v.wallSeconds, 1);
    text += " s; " + std::to_string(r.actions) + " actions, " + std::to_string(v.steps) + " steps, " +
            std::to_string(v.strokes) + " strokes, " + std::to_string(v.faults) + " faults injected, " +
            std::to_string(v.checks) + " invariant checks: ";
    if (!r.error.empty() && v.passed) return text + "not run: " + r.error + "\n";
    if (v.passed) return text + "passed\n";
    text += "FAILED\n  " + v.message + "\n  found at line " + std::to_string(v.line) + ", " +
            TimeText(v.timeUs) + " on the virtual clock, after " + std::to_string(r.failingAction) +
            " actions\n  the actions that led there:\n";
    for (const std::string& h : r.history) text += "    " + h + "\n";
    if (r.shrunk)
        text += "  shrunk to " + std::to_string(r.shrunkLines) + " lines in " +
                std::to_string(r.shrinkRuns) + " runs (" + std::to_string(static_cast<int>(r.shrinkSeconds)) +
                " s): " + (r.scenario.empty() ? "not written: " + r.error : r.scenario) + "\n" +
                "  plain touchsim " + (r.replayed ? "replays it with the same failure" : "does NOT replay it so") +
                (r.replay.empty() ? std::string() : ": " + r.replay) + "\n";
    return text;
}

JsonRecord SeedRecord(const SeedReport& r) {
    const SoakVerdict& v = r.verdict;
    JsonRecord j;
    j["type"] = "seed";
    j["seed"] = r.seed;
    j["hours"] = r.hours;
    j["passed"] = v.passed && r.error.empty();
    j["virtual_s"] = v.virtualUs / 1e6;
    j["wall_s"] = v.wallSeconds;
    j["actions"] = r.actions;
    j["steps"] = v.steps;
    j["strokes"] = v.strokes;
    j["faults"] = v.faults;
    j["checks"] = v.checks;
    if (!r.error.empty()) j["error"] = r.error;
    // Only a failed run has a "failure" object, and the shrinking's fields are in it only when
    // there was one. SeedFromRecord reads the presence of "shrunk_lines" as the `shrunk` flag, so
    // that key must stay tied to it.
    if (v.passed) return j;
    JsonRecord f;
    f["invariant"] = InvariantName(v.invariant);
    f["message"] = v.message;
    f["line"] = v.line;
    f["time_s"] = v.timeUs / 1e6;
    f["after_actions"] = r.failingAction;
    f["history"] = r.history;
    if (r.shrunk) {
        f["shrunk_lines"] = r.shrunkLines;
        f["shrink_runs"] = r.shrinkRuns;
        f["shrink_s"] = r.shrinkSeconds;
        f["scenario"] = r.scenario;
        f["scenario_text"] = r.scenarioText;
        f["replayed"] = r.replayed;
        f["replay"] = r.replay;
    }
    j["failure"] = f;
    return j;
}

// Keys that are absent take the defaults given here. The schedule's line count is not in the
// record, so `lines` stays 0; SeedText does not print it.
SeedReport SeedFromRecord(const JsonRecord& j) {
    SeedReport r;
    r.seed = j.value("seed", 0u);
    r.hours = j.value("hours", 0.0);
    SoakVerdict& v = r.verdict;
    v.passed = j.value("passed", false);
    // Rounds to the nearest microsecond. A time such as 1.234567 s may come out of the
    // multiplication just below 1234567, and plain truncation would lose one.
    v.virtualUs = static_cast<uint64_t>(j.value("virtual_s", 0.0) * 1e6 + 0.5);
    v.wallSeconds = j.value("wall_s", 0.0);
    r.actions = j.value("actions", 0u);
    v.steps = j.value("steps", 0u);
    v.strokes = j.value("strokes", 0u);
    v.faults = j.value("faults", 0u);
    v.checks = j.value("checks", uint64_t{0});
    r.error = j.value("error", std::string());
    if (!j.contains("failure")) return r;
    const JsonRecord& f = j["failure"];
    const std::string name = f.value("invariant", std::string());
    // Finds the invariant by its printed name, the inverse of InvariantName. A name that matches
    // none leaves the verdict's default, Crash.
    for (size_t i = 0; i < kInvariants; ++i)
        if (name == InvariantName(static_cast<Invariant>(i))) v.invariant = static_cast<Invariant>(i);
    v.message = f.value("message", std::string());
    v.line = f.value("line", 0);
    v.timeUs = static_cast<uint64_t>(f.value("time_s", 0.0) * 1e6 + 0.5);
    r.failingAction = f.value("after_actions", 0u);
    if (f.contains("history")) r.history = f["history"].get<std::vector<std::string>>();
    r.shrunk = f.contains("shrunk_lines");
    r.shrunkLines = f.value("shrunk_lines", 0u);
    r.shrinkRuns = f.value("shrink_runs", 0u);
    r.shrinkSeconds = f.value("shrink_s", 0.0);
    r.scenario = f.value("scenario", std::string());
    r.scenarioText = f.value("scenario_text", std::string());
    r.replayed = f.value("replayed", false);
    r.replay = f.value("replay", std::string());
    return r;
}

}  // namespace touchsim
