// sweep.cpp - the combinations of a sweep run in child processes, and the
// outputs made of their summaries.
#include "sweep/sweep.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <CLI/CLI.hpp>

#include "host.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "sweep/sweep_plan.h"
#include "sweep/sweep_table.h"

namespace touchsim {
namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal) { gStopSignal = signal; }
void OnChildEnded(int) {}

unsigned Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// A child's report or messages; what cannot be read is reported in their place.
constexpr size_t kMaxReportBytes = size_t{1} << 30;
std::string ReadWhole(const std::string& path) {
    std::string text, error;
    return ReadInputFile(path, kMaxReportBytes, &text, nullptr, &error) ? text : error;
}

// A folder of the sweep's own for the runs' reports, removed at the end.
class RunFolder {
public:
    bool Create(std::string* error) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/touchsim-sweep.XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            *error = "touchsim sweep: no folder for the runs' reports in " + pattern.substr(0, pattern.rfind('/')) +
                     ": " + std::strerror(errno);
            return false;
        }
        path_ = pattern;
        return true;
    }
    ~RunFolder() { Remove(); }
    void Remove() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
        path_.clear();
    }
    std::string File(size_t index, const char* extension) const {
        return path_ + "/" + std::to_string(index) + extension;
    }

private:
    std::string path_;
};

// The terminal's progress line, on standard error when that is a terminal.
class Progress {
public:
    Progress(size_t total, unsigned jobs)
        : total_(total), jobs_(jobs), shown_(isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    void Update(size_t done, size_t failed) {
        if (!shown_) return;
        const size_t kWidth = 30;
        const size_t filled = total_ ? done * kWidth / total_ : kWidth;
        std::fprintf(stderr, "\rsweep [%s%s] %zu/%zu, %zu failed, %.0f s\x1b[K",
                     std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), done,
                     total_, failed, Seconds());
        std::fflush(stderr);
    }
    void Finish(size_t failed) {
        if (!shown_) return;
        std::fprintf(stderr, "\r\x1b[Ktouchsim sweep: %zu combinations in %.1f s, %u at a time; %zu failed\n",
                     total_, Seconds(), jobs_, failed);
    }
    void Clear() {
        if (shown_) std::fprintf(stderr, "\r\x1b[K");
    }

private:
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    size_t total_;
    unsigned jobs_;
    bool shown_;
    std::chrono::steady_clock::time_point start_;
};

// Signals the sweep handles while its children run: a stop signal ends the
// children and the sweep without outputs; SIGCHLD wakes the wait. All are
// blocked but inside the wait, so none is lost between a check and the wait.
class SignalGuard {
public:
    SignalGuard() {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGCHLD);
        for (int s : kStopSignals) sigaddset(&blocked, s);
        sigprocmask(SIG_BLOCK, &blocked, &old_);
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = OnStopSignal;
        for (size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &action, &oldStop_[i]);
        action.sa_handler = OnChildEnded;
        action.sa_flags = SA_NOCLDSTOP;
        sigaction(SIGCHLD, &action, &oldChild_);
    }
    ~SignalGuard() { Restore(); }

    // In the child, before it runs: the signals as they were.
    void Restore() {
        if (restored_) return;
        restored_ = true;
        for (size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &oldStop_[i], nullptr);
        sigaction(SIGCHLD, &oldChild_, nullptr);
        sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    // Waits for a signal (a child ended, or a stop).
    void Wait() const { sigsuspend(&old_); }

private:
    sigset_t old_;
    struct sigaction oldStop_[std::size(kStopSignals)];
    struct sigaction oldChild_;
    bool restored_ = false;
};

class Pool {
public:
    Pool(const Scenario& scenario, const CombinationRun& run, const RunFolder& folder,
         SignalGuard& signals)
        : scenario_(scenario), run_(run), folder_(folder), signals_(signals) {}

    // Starts the combination's run; false with the reason when no process could be made.
    bool Start(size_t row, size_t index, RunOptions options, std::string* reason) {
        options.json = folder_.File(index, ".json");
        options.svg.clear();
        options.quiet = true;
        options.realTime = false;
        const std::string errors = folder_.File(index, ".err");
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid < 0) {
            *reason = std::string("its process could not be started: ") + std::strerror(errno);
            return false;
        }
        if (pid == 0) RunChild(options, errors);
        children_[pid] = row;
        return true;
    }

    size_t Running() const { return children_.size(); }

    // Waits for the next child to end: its row, exit code and signal; false
    // when a stop signal came first.
    bool Reap(size_t* row, int* exitCode, int* signal) {
        for (;;) {
            if (gStopSignal) return false;
            int status = 0;
            const pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid > 0 && children_.count(pid)) {
                *row = children_[pid];
                children_.erase(pid);
                *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                return true;
            }
            if (pid > 0) continue;
            signals_.Wait();
        }
    }

    // Ends every child still running (the sweep was stopped).
    void StopAll() {
        for (const auto& child : children_) kill(child.first, SIGTERM);
        for (const auto& child : children_) {
            int status = 0;
            while (waitpid(child.first, &status, 0) < 0 && errno == EINTR) {
            }
        }
        children_.clear();
    }

private:
    // In the forked child: a process of its own simulated system, its
    // report in the folder, its messages in a file, nothing on the terminal.
    [[noreturn]] void RunChild(const RunOptions& options, const std::string& errors) {
        signals_.Restore();
        unsetenv(host::kSystemEnvironmentVariable);
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int messages = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (quiet < 0 || messages < 0 || dup2(quiet, STDOUT_FILENO) < 0 ||
            dup2(messages, STDERR_FILENO) < 0)
            _exit(kExitBadInput);
        std::fflush(nullptr);
        const int status = run_(scenario_, options);
        std::fflush(nullptr);
        _exit(status);
    }

    const Scenario& scenario_;
    const CombinationRun& run_;
    const RunFolder& folder_;
    SignalGuard& signals_;
    std::map<pid_t, size_t> children_;  // each running child's row
};

bool Refuse(const std::string& message) {
    std::fprintf(stderr, "touchsim sweep: %s\n", message.c_str());
    return false;
}

// The sweep's settings, criterion and combinations from its options.
bool Plan(const SweepOptions& options, SweepDescription* sweep,
          std::vector<Combination>* combinations) {
    std::string reason;
    for (const std::string& text : options.vary) {
        SweepAxis axis;
        if (!ParseSweepAxis(text, &axis, &reason)) return Refuse("--vary " + text + ": " + reason);
        sweep->axes.push_back(axis);
    }
    if (!ParseMetric(options.best, &sweep->criterion.best, &reason))
        return Refuse("--best: " + reason);
    for (const std::string& text : options.require) {
        Requirement requirement;
        if (!ParseRequirement(text, &requirement, &reason)) return Refuse("--require: " + reason);
        sweep->criterion.requirements.push_back(requirement);
    }
    if (!PlanCombinations(sweep->axes, sweep->fixed, combinations, &reason)) return Refuse(reason);
    return true;
}

// --out PREFIX names every output that is not named on its own.
std::string OutputPath(const SweepOptions& o, const std::string& given, const char* extension) {
    return !given.empty() || o.out.empty() ? given : o.out + extension;
}

struct Outputs {
    OutputFile table, csv, json, reg, plot;

    explicit Outputs(const SweepOptions& o)
        : table("--table", OutputPath(o, o.table, ".txt")),
          csv("--csv", OutputPath(o, o.csv, ".csv")),
          json("--json", OutputPath(o, o.json, ".json")),
          reg("--reg", OutputPath(o, o.reg, ".reg")),
          plot("--plot", OutputPath(o, o.plot, ".svg")) {}
    std::vector<OutputFile*> All() { return {&table, &csv, &json, &reg, &plot}; }

    bool Prepare(const std::vector<std::string>& inputs, std::string* error) {
        for (OutputFile* output : All()) {
            std::vector<const OutputFile*> others;
            for (const OutputFile* other : All())
                if (other != output) others.push_back(other);
            if (output->IsStdout()) {
                *error = output->Option() + ": standard output carries the text table; name a file";
                return false;
            }
            if (!output->Prepare(inputs, others, error)) return false;
        }
        return true;
    }
};

bool WriteOutput(const OutputFile& output, const std::string& content) {
    std::string error;
    if (output.Write(content, &error)) return true;
    std::fprintf(stderr, "touchsim sweep: %s\n", error.c_str());
    return false;
}

// Every combination's run, `jobs` at a time; the rows in combination order.
// False when a stop signal ended the sweep (the children are ended too).
bool RunAll(const Scenario& scenario, const SweepOptions& options, const SweepDescription& sweep,
            const std::vector<Combination>& combinations, unsigned jobs, const CombinationRun& run,
            const RunFolder& folder, std::vector<SweepRow>* rows) {
    SignalGuard signals;
    Pool pool(scenario, run, folder, signals);
    Progress progress(combinations.size(), jobs);
    rows->assign(combinations.size(), SweepRow());
    size_t next = 0, done = 0, failed = 0;
    progress.Update(done, failed);
    while (done < combinations.size()) {
        while (next < combinations.size() && pool.Running() < jobs) {
            const Combination& c = combinations[next];
            RunOptions child = options.run;
            child.settings = CombinationSettings(sweep.axes, sweep.fixed, c);
            std::string reason;
            if (!pool.Start(next, c.index, child, &reason)) {
                (*rows)[next] = ReadRun(c, kExitStepFailed, 0, "", reason);
                ++done, ++failed;
            }
            ++next;
        }
        if (pool.Running() == 0) continue;
        size_t row = 0;
        int exitCode = 0, signal = 0;
        if (!pool.Reap(&row, &exitCode, &signal)) {
            pool.StopAll();
            progress.Clear();
            return false;
        }
        const Combination& c = combinations[row];
        (*rows)[row] = ReadRun(c, exitCode, signal, ReadWhole(folder.File(c.index, ".json")),
                               ReadWhole(folder.File(c.index, ".err")));
        std::remove(folder.File(c.index, ".json").c_str());
        std::remove(folder.File(c.index, ".err").c_str());
        ++done;
        failed += !(*rows)[row].ok;
        progress.Update(done, failed);
    }
    progress.Finish(failed);
    return true;
}

}  // namespace

void AddSweepOptions(CLI::App& app, SweepOptions& o) {
    app.add_option("SCENARIO", o.run.scenario, "the scenario file")->required();
    app.add_option("--vary", o.vary,
                   "a setting and its values: NAME=1,2,4 | NAME=0..3 | NAME=100..500:100; "
                   "NAME+NAME=... gives several settings the same values (repeatable)")
        ->type_name("NAME=VALUES")
        ->allow_extra_args(false)
        ->required();
    AddSettingOption(app, o.run.settings, "a dword setting of the driver in every combination (repeatable)");
    app.add_option("--seed", o.run.seed, "the panel's noise and outliers, the same for every combination")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("-j,--jobs", o.jobs, "runs at once (default: one per processor)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    app.add_option("--best", o.best,
                   "the figure the best combination is chosen by: error (p95), mean-error, "
                   "max-error, jitter, latency, rejection (lowest) or rate (highest)")
        ->type_name("FIGURE")
        ->capture_default_str();
    app.add_option("--require", o.require,
                   "a bound the best must keep: FIGURE<=X or FIGURE>=X, e.g. rate>=40, "
                   "rejection<=5% (repeatable)")
        ->type_name("FIGURE<=X")
        ->allow_extra_args(false);
    app.add_option("--out", o.out, "writes PREFIX.txt, .csv, .json, .reg and .svg")->type_name("PREFIX");
    app.add_option("--table", o.table, "the text table (also on standard output)")->type_name("FILE");
    app.add_option("--csv", o.csv, "the table as CSV")->type_name("FILE");
    app.add_option("--json", o.json, "the table as JSON lines")->type_name("FILE");
    app.add_option("--reg", o.reg, "the best combination's settings as a .reg fragment")->type_name("FILE");
    app.add_option("--plot", o.plot, "SVG: error (p95) against samples per second")->type_name("FILE");
    AddLimitOptions(app, o.run.limits);
}

std::string SweepHelpFooter() {
    return R"(Runs the scenario once for every combination of the --vary values, each run
a process of its own with the combination's settings given as --set (over the
scenario's registry and set lines), on the virtual clock with the same seed.

  touchsim sweep panel.scn --vary Samples=1,2,4,8 --vary DummySamples=0..3 \
      --vary MaxXVariance+MaxYVariance=20,50,100 --best error --require rate>=40 \
      --out tuning/panel

The table (standard output, --table, --csv, --json) has one row per
combination, in the order of the cross product (the first --vary changes
slowest), the same for any -j: its summary figures, or why its run failed
(a failed combination is a row, not the end of the sweep). Rows marked * are
the front: no other combination is as good on error (p95), rejection rate and
samples per second and better on one of them. The best combination by --best
among those that ran whole and keep every --require (ties: lower error, lower
rejection rate, more samples per second, the earlier combination) is written
as a REGEDIT4 fragment (--reg) for the driver's key; --plot draws error
against samples per second, the front ringed in black, the best in blue.

Exit codes:
  0  every output written, and a best combination found
  1  the sweep ran, but no combination qualifies as the best (no .reg is
     written), or an output could not be written
  2  bad usage or bad input: nothing ran and no output was written

At most 10000 combinations. Outputs are checked before anything runs (not an
input, not each other, writable) and written through a temporary file renamed
over each. A stop (Ctrl-C) ends the runs and writes no output.)";
}

namespace {

// The front and the best marked, every output written, the table shown.
int WriteSweep(const SweepDescription& sweep, Outputs& outputs, std::vector<SweepRow>& rows) {
    MarkFront(&rows);
    const size_t best = SelectBest(&rows, sweep.criterion);
    int status = kExitSuccess;
    const std::string table = TextTable(sweep, rows);
    bool written = WriteOutput(outputs.table, table);
    written = WriteOutput(outputs.csv, CsvTable(sweep, rows)) && written;
    written = WriteOutput(outputs.json, JsonTable(sweep, rows)) && written;
    written = WriteOutput(outputs.plot, PlotSvg(sweep, rows)) && written;
    if (best != kNoRow) written = WriteOutput(outputs.reg, RegFragment(sweep, rows, rows[best])) && written;
    if (!written) status = kExitStepFailed;
    std::fputs(table.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "touchsim sweep: standard output: the table could not be written\n");
        status = kExitStepFailed;
    }
    if (best == kNoRow) {
        std::fprintf(stderr, "touchsim sweep: no combination qualifies as the best by %s%s\n",
                     sweep.criterion.Text().c_str(),
                     outputs.reg.IsFile() ? ("; " + outputs.reg.Path() + " not written").c_str() : "");
        status = kExitStepFailed;
    }
    return status;
}

}  // namespace

int RunSweep(const SweepOptions& options, const CombinationRun& run) {
    ScenarioLimits limits;
    limits.stepLimitMs = options.run.limits.StepMs();
    limits.maxSteps = options.run.limits.maxSteps;
    Scenario scenario;
    std::string error;
    if (!LoadScenario(options.run.scenario, limits, &scenario, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitBadInput;
    }
    SweepDescription sweep;
    sweep.scenario = options.run.scenario;
    sweep.seed = options.run.seed;
    sweep.fixed = options.run.settings;
    sweep.identity = IdentifyRun(scenario, false);
    std::vector<Combination> combinations;
    if (!Plan(options, &sweep, &combinations)) return kExitBadInput;
    Outputs outputs(options);
    if (!outputs.Prepare(scenario.inputs, &error)) {
        std::fprintf(stderr, "touchsim sweep: %s\n", error.c_str());
        return kExitBadInput;
    }
    const unsigned jobs = static_cast<unsigned>(
        std::min<size_t>(options.jobs ? options.jobs : Processors(), combinations.size()));

    RunFolder folder;
    if (!folder.Create(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitStepFailed;
    }
    std::vector<SweepRow> rows;
    if (!RunAll(scenario, options, sweep, combinations, jobs, run, folder, &rows)) {
        const int signal = gStopSignal;
        folder.Remove();
        std::fprintf(stderr, "touchsim sweep: stopped by signal %d; no output written\n", signal);
        ::signal(signal, SIG_DFL);
        raise(signal);
        return kExitStepFailed;
    }
    return WriteSweep(sweep, outputs, rows);
}

}  // namespace touchsim
