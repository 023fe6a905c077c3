// soak_run.cpp - a schedule run in a child process, held to its invariants.
#include "soak/soak_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "host.h"
#include "run/host_session.h"
#include "run/runner.h"
#include "text/json_writer.h"

namespace touchsim {
namespace {

// The longest idle step the padding makes, within the default step limit.
const uint64_t kPadStepMs = 20000;
// Real time a child gets beyond its wall limit before it is killed: it
// notices the limit itself when it next waits for the other threads.
const int kKillGraceMs = 5000;
// Steps a verdict remembers, for the history of a failure.
const size_t kRecentSteps = 64;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The record's strokes, counted; nothing else is kept.
class StrokeCount : public RecordSink {
public:
    void OnStroke(const Stroke&) override { ++strokes; }
    unsigned strokes = 0;
};

// A step that injects a fault: a host service or the AC97 link failing, the
// audio driver holding the link or dying, a spoiled or bad calibration.
bool InjectsFault(const Step& step) {
    switch (step.verb) {
        case Verb::Fault: return step.fault != FaultAction::Clear;
        case Verb::Ac97Fault: return step.ac97 != Ac97FaultKind::Clear;
        case Verb::Audio:
            return step.audio == AudioAction::Hold || step.audio == AudioAction::DieHolding;
        case Verb::SetCalibration: return true;
        case Verb::Calibrate: return step.spoil != Spoil::None;
        case Verb::Call: return step.call.what == Export::SetCalibration;
        default: return false;
    }
}

void Report(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

JsonRecord VerdictRecord(const SoakVerdict& v) {
    JsonRecord r;
    r["passed"] = v.passed;
    r["invariant"] = InvariantName(v.invariant);
    r["message"] = v.message;
    r["line"] = v.line;
    r["time_us"] = v.timeUs;
    r["virtual_us"] = v.virtualUs;
    r["wall_s"] = v.wallSeconds;
    r["steps"] = v.steps;
    r["strokes"] = v.strokes;
    r["faults"] = v.faults;
    r["checks"] = v.checks;
    return r;
}

bool InvariantNamed(const std::string& name, Invariant* invariant) {
    for (size_t i = 0; i < kInvariants; ++i) {
        if (name != InvariantName(static_cast<Invariant>(i))) continue;
        *invariant = static_cast<Invariant>(i);
        return true;
    }
    return false;
}

bool ReadVerdict(const std::string& line, SoakVerdict* v) {
    const JsonRecord r = JsonRecord::parse(line, nullptr, false);
    if (r.is_discarded() || !r.is_object()) return false;
    v->passed = r.value("passed", true);
    InvariantNamed(r.value("invariant", std::string()), &v->invariant);
    v->message = r.value("message", std::string());
    v->line = r.value("line", 0);
    v->timeUs = r.value("time_us", uint64_t{0});
    v->virtualUs = r.value("virtual_us", uint64_t{0});
    v->wallSeconds = r.value("wall_s", 0.0);
    v->steps = r.value("steps", 0u);
    v->strokes = r.value("strokes", 0u);
    v->faults = r.value("faults", 0u);
    v->checks = r.value("checks", uint64_t{0});
    return true;
}

// A crash's message without what differs from run to run (addresses).
std::string Steady(const std::string& text) {
    static const std::regex kAddress("0x[0-9a-fA-F]+");
    return std::regex_replace(text, kAddress, "0x...");
}

// The last line of what the child wrote to its standard error.
std::string LastLine(int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

}  // namespace

// A failure's message with its numbers left out.
static std::string Words(const std::string& message) {
    static const std::regex kNumber("-?[0-9]+(\\.[0-9]+)?");
    return std::regex_replace(message, kNumber, "#");
}

bool SoakVerdict::SameFailure(const SoakVerdict& other) const {
    if (passed || other.passed || invariant != other.invariant) return false;
    return Words(message) == Words(other.message);
}

namespace {

RunOptions SoakRunOptions(const SoakRunInput& input) {
    RunOptions options;
    options.scenario = "soak.scn";
    options.seed = input.seed;
    options.quiet = true;
    options.limits.runSeconds = input.padHours * 3600 * 2 + 24 * 3600.0;
    options.limits.wallSeconds = input.wallSeconds;
    options.limits.maxEvents = SIZE_MAX;
    return options;
}

// The run itself: the lines as steps through the runner, then idle steps to
// the padding's hours, each step and the verdict reported as they come.
class LocalRun {
public:
    LocalRun(const SoakRunInput& input, int reportFd)
        : input_(input),
          reportFd_(reportFd),
          options_(SoakRunOptions(input)),
          recorder_({&count_}, options_.limits.maxEvents, options_.scenario, input.seed),
          line_(input.firstLine) {
        scenario_.path = options_.scenario;
        scenario_.directory = input.directory;
        limits_.stepLimitMs = options_.limits.StepMs();
    }

    SoakVerdict Run() {
        {
            Runner runner(options_, recorder_,
                          [this](const std::string& message) { RanAway(message); });
            if (!RunLines(runner)) return v_;
            Pad(runner);
            End(runner);
        }
        return v_;
    }

private:
    // The schedule's lines; false when the scenario language refuses one (a
    // shrinking's candidate, say), with nothing run past it.
    bool RunLines(Runner& runner) {
        for (size_t i = 0; going_ && i < input_.lines.size(); ++i, ++line_) {
            Step step;
            std::string reason;
            if (!ParseStepLine(input_.lines[i], line_, scenario_, limits_, &step, &reason)) {
                v_.message = "line " + std::to_string(line_) + ": " + reason;
                Report(reportFd_, "refused " + JsonLine(VerdictRecord(v_)));
                return false;
            }
            going_ = Execute(runner, step);
        }
        return true;
    }

    // Idle steps until the clock reads the padding's hours.
    void Pad(Runner& runner) {
        const uint64_t padUs = static_cast<uint64_t>(input_.padHours * 3600e6);
        for (uint64_t now; going_ && (now = host::NowMicroseconds()) < padUs; ++line_) {
            Step wait;
            wait.verb = Verb::Wait;
            wait.name = "wait";
            wait.line = line_;
            wait.ms = static_cast<int>(std::min<uint64_t>(kPadStepMs, (padUs - now + 999) / 1000));
            going_ = Execute(runner, wait);
        }
    }

    bool Execute(Runner& runner, const Step& step) {
        // The figures so far go with each step: a run that dies keeps them.
        ++v_.steps;
        v_.faults += InjectsFault(step);
        Report(reportFd_, "step " + std::to_string(step.line) + " " +
                              std::to_string(host::NowMicroseconds()) + " " +
                              std::to_string(count_.strokes) + " " + std::to_string(v_.faults) +
                              " " + std::to_string(runner.Checker().Checks()) + "\n");
        const StepOutcome outcome = runner.Execute(step);
        if (outcome.failed) v_.timeUs = host::NowMicroseconds();
        return !outcome.failed;
    }

    void End(Runner& runner) {
        const RunResult result = runner.End();
        if (result.failed && !v_.timeUs) v_.timeUs = host::NowMicroseconds();
        const uint64_t checks = runner.Checker().Checks();
        recorder_.Close(result);
        Finish(result, checks);
    }

    // Every thread waits for ever, or past the step's end: the run cannot go
    // on, and it ran away.
    [[noreturn]] void RanAway(const std::string& message) {
        RunResult hung;
        hung.failed = true;
        hung.failure.line = line_;
        hung.failure.message = message;
        hung.failure.limit = true;
        v_.timeUs = host::NowMicroseconds();
        Finish(hung, 0);
        _exit(0);
    }

    void Finish(const RunResult& result, uint64_t checks) {
        v_.virtualUs = host::NowMicroseconds();
        v_.wallSeconds = SecondsSince(wallStart_);
        v_.strokes = count_.strokes;
        v_.checks = checks;
        // A step that failed, but not by a limit and not by an invariant, is
        // not the driver's failure: a candidate of a shrinking without
        // keep-going, say.
        const StepOutcome& f = result.failure;
        if (result.failed && (f.invariant || f.limit)) {
            v_.passed = false;
            v_.line = f.line;
            v_.message = f.message;
            v_.invariant = f.invariant.value_or(Invariant::Runaway);
        }
        Report(reportFd_, "verdict " + JsonLine(VerdictRecord(v_)));
    }

    const std::chrono::steady_clock::time_point wallStart_ = std::chrono::steady_clock::now();
    const SoakRunInput& input_;
    const int reportFd_;
    const RunOptions options_;
    Scenario scenario_;
    ScenarioLimits limits_;
    SoakVerdict v_;
    HostSession session_{false};
    StrokeCount count_;
    Recorder recorder_;
    int line_;
    bool going_ = true;
};

// The child's side: its output to nowhere, its errors to `errors`, and the
// run reported on the pipe.
[[noreturn]] void RunAsChild(const SoakRunInput& input, const int pipeFds[2], int errors) {
    close(pipeFds[0]);
    unsetenv(host::kSystemEnvironmentVariable);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0) _exit(2);
    RunHere(input, pipeFds[1]);
    std::fflush(nullptr);
    _exit(0);
}

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A run in a child process, seen from the parent: the child's reports read
// as they come, and what it came to.
class ChildRun {
public:
    explicit ChildRun(const SoakRunInput& input) : input_(input) { v_.passed = false; }

    SoakVerdict Run() {
        int pipeFds[2];
        char errorsPath[] = "/tmp/touchsim-soak-errors.XXXXXX";
        errors_ = mkstemp(errorsPath);
        if (errors_ < 0) return NoChild();
        unlink(errorsPath);
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return NoChild();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            // No child to watch: a kill or wait on -1 would reach every process.
            close(pipeFds[0]);
            close(pipeFds[1]);
            return NoChild();
        }
        if (pid == 0) RunAsChild(input_, pipeFds, errors_);
        close(pipeFds[1]);
        start_ = std::chrono::steady_clock::now();
        const bool killed = Watch(pid, pipeFds[0]);
        close(pipeFds[0]);
        const int status = Reap(pid);
        const double wall = SecondsSince(start_);
        v_.recent = recent_;
        if (!TookVerdict()) Died(killed, status, wall);
        close(errors_);
        return v_;
    }

private:
    SoakVerdict NoChild() {
        v_.invariant = Invariant::Runaway;
        v_.message = std::string("no child could be prepared: ") + std::strerror(errno);
        if (errors_ >= 0) close(errors_);
        return v_;
    }

    // The child's reports until its pipe closes; true when it ran past its
    // wall limit and was killed.
    bool Watch(pid_t pid, int fd) {
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            const int deadlineMs = static_cast<int>(input_.wallSeconds * 1000) + kKillGraceMs -
                                   static_cast<int>(SecondsSince(start_) * 1000);
            if (deadlineMs <= 0) {
                kill(pid, SIGKILL);
                return true;
            }
            const int ready = poll(&p, 1, deadlineMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char buffer[65536];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            Take(buffer, static_cast<size_t>(n));
        }
    }

    void Take(const char* data, size_t size) {
        pending_.append(data, size);
        for (size_t newline; (newline = pending_.find('\n')) != std::string::npos;) {
            const std::string text = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            if (text.compare(0, 5, "step ") == 0) {
                TakeStep(text);
            } else if (text.compare(0, 8, "verdict ") == 0 || text.compare(0, 8, "refused ") == 0) {
                verdict_ = text;
            }
        }
    }

    // "step LINE TIME_US STROKES FAULTS CHECKS": the figures so far.
    void TakeStep(const std::string& text) {
        char* end = nullptr;
        lastLine_ = static_cast<int>(std::strtol(text.c_str() + 5, &end, 10));
        lastUs_ = std::strtoull(end, &end, 10);
        v_.strokes = static_cast<unsigned>(std::strtoul(end, &end, 10));
        v_.faults = static_cast<unsigned>(std::strtoul(end, &end, 10));
        v_.checks = std::strtoull(end, &end, 10);
        recent_.emplace_back(lastLine_, lastUs_);
        if (recent_.size() > kRecentSteps) recent_.erase(recent_.begin());
        ++v_.steps;
    }

    // The verdict the child sent, if it sent one.
    bool TookVerdict() {
        if (verdict_.empty() || !ReadVerdict(verdict_.substr(8), &v_)) return false;
        if (verdict_.compare(0, 8, "refused ") == 0) {
            v_.passed = true;  // not a failure of the driver
            v_.refused = true;
        }
        return true;
    }

    // A child that sent no verdict: it was killed, or it died in its last step.
    void Died(bool killed, int status, double wall) {
        v_.passed = false;
        v_.line = lastLine_;
        v_.timeUs = lastUs_;
        v_.virtualUs = lastUs_;
        v_.wallSeconds = wall;
        if (killed) {
            v_.invariant = Invariant::Runaway;
            v_.message = "the run did not end within its wall-clock limit of " +
                         std::to_string(static_cast<int>(input_.wallSeconds)) + " s";
            return;
        }
        v_.invariant = Invariant::Crash;
        v_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        const std::string said = Steady(LastLine(errors_));
        v_.message =
            (v_.signal ? "the process died of signal " + std::to_string(v_.signal)
                       : "the process ended with exit code " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)) +
            (said.empty() ? std::string() : ": " + said);
    }

    const SoakRunInput& input_;
    SoakVerdict v_;
    int errors_ = -1;
    std::chrono::steady_clock::time_point start_;
    std::string pending_, verdict_;
    std::vector<std::pair<int, uint64_t>> recent_;
    int lastLine_ = 0;
    uint64_t lastUs_ = 0;
};

}  // namespace

SoakVerdict RunHere(const SoakRunInput& input, int reportFd) {
    return LocalRun(input, reportFd).Run();
}

SoakVerdict RunInChild(const SoakRunInput& input) { return ChildRun(input).Run(); }

}  // namespace touchsim
