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

SoakVerdict RunHere(const SoakRunInput& input, int reportFd) {
    const auto wallStart = std::chrono::steady_clock::now();
    RunOptions options;
    options.scenario = "soak.scn";
    options.seed = input.seed;
    options.quiet = true;
    options.limits.runSeconds = input.padHours * 3600 * 2 + 24 * 3600.0;
    options.limits.wallSeconds = input.wallSeconds;
    options.limits.maxEvents = SIZE_MAX;
    Scenario scenario;
    scenario.path = options.scenario;
    scenario.directory = input.directory;
    ScenarioLimits limits;
    limits.stepLimitMs = options.limits.StepMs();
    SoakVerdict v;
    HostSession session(false);
    StrokeCount count;
    Recorder recorder({&count}, options.limits.maxEvents, scenario.path, input.seed);
    int line = input.firstLine;
    const auto finish = [&](const RunResult& result, uint64_t checks) {
        v.virtualUs = host::NowMicroseconds();
        v.wallSeconds = SecondsSince(wallStart);
        v.strokes = count.strokes;
        v.checks = checks;
        // A step that failed, but not by a limit and not by an invariant, is
        // not the driver's failure: a candidate of a shrinking without
        // keep-going, say.
        const StepOutcome& f = result.failure;
        if (result.failed && (f.invariant || f.limit)) {
            v.passed = false;
            v.line = f.line;
            v.message = f.message;
            v.invariant = f.invariant.value_or(Invariant::Runaway);
        }
        Report(reportFd, "verdict " + JsonLine(VerdictRecord(v)));
    };
    {
        Runner runner(options, recorder, [&](const std::string& message) {
            // Every thread waits for ever, or past the step's end: the run
            // cannot go on, and it ran away.
            RunResult hung;
            hung.failed = true;
            hung.failure.line = line;
            hung.failure.message = message;
            hung.failure.limit = true;
            v.timeUs = host::NowMicroseconds();
            finish(hung, 0);
            _exit(0);
        });
        const auto execute = [&](const Step& step) {
            // The figures so far go with each step: a run that dies keeps them.
            ++v.steps;
            v.faults += InjectsFault(step);
            Report(reportFd, "step " + std::to_string(step.line) + " " +
                                 std::to_string(host::NowMicroseconds()) + " " +
                                 std::to_string(count.strokes) + " " + std::to_string(v.faults) +
                                 " " + std::to_string(runner.Checker().Checks()) + "\n");
            const StepOutcome outcome = runner.Execute(step);
            if (outcome.failed) v.timeUs = host::NowMicroseconds();
            return !outcome.failed;
        };
        bool going = true;
        for (size_t i = 0; going && i < input.lines.size(); ++i, ++line) {
            Step step;
            std::string reason;
            if (!ParseStepLine(input.lines[i], line, scenario, limits, &step, &reason)) {
                // A shrinking's candidate the scenario language refuses.
                v.message = "line " + std::to_string(line) + ": " + reason;
                Report(reportFd, "refused " + JsonLine(VerdictRecord(v)));
                return v;
            }
            going = execute(step);
        }
        const uint64_t padUs = static_cast<uint64_t>(input.padHours * 3600e6);
        for (uint64_t now; going && (now = host::NowMicroseconds()) < padUs; ++line) {
            Step wait;
            wait.verb = Verb::Wait;
            wait.name = "wait";
            wait.line = line;
            wait.ms = static_cast<int>(std::min<uint64_t>(kPadStepMs, (padUs - now + 999) / 1000));
            going = execute(wait);
        }
        const RunResult result = runner.End();
        if (result.failed && !v.timeUs) v.timeUs = host::NowMicroseconds();
        const uint64_t checks = runner.Checker().Checks();
        recorder.Close(result);
        finish(result, checks);
    }
    return v;
}

SoakVerdict RunInChild(const SoakRunInput& input) {
    SoakVerdict v;
    v.passed = false;
    int pipeFds[2];
    char errorsPath[] = "/tmp/touchsim-soak-errors.XXXXXX";
    const int errors = mkstemp(errorsPath);
    if (errors < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
        v.invariant = Invariant::Runaway;
        v.message = std::string("no child could be prepared: ") + std::strerror(errno);
        return v;
    }
    unlink(errorsPath);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        unsetenv(host::kSystemEnvironmentVariable);
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0) _exit(2);
        RunHere(input, pipeFds[1]);
        std::fflush(nullptr);
        _exit(0);
    }
    close(pipeFds[1]);
    const auto start = std::chrono::steady_clock::now();
    std::string pending, verdict;
    std::vector<std::pair<int, uint64_t>> recent;
    int lastLine = 0;
    uint64_t lastUs = 0;
    bool killed = false;
    for (;;) {
        pollfd p = {pipeFds[0], POLLIN, 0};
        const int deadlineMs = static_cast<int>(input.wallSeconds * 1000) + kKillGraceMs -
                               static_cast<int>(SecondsSince(start) * 1000);
        if (deadlineMs <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        const int ready = poll(&p, 1, deadlineMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
            const std::string text = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (text.compare(0, 5, "step ") == 0) {
                char* end = nullptr;
                lastLine = static_cast<int>(std::strtol(text.c_str() + 5, &end, 10));
                lastUs = std::strtoull(end, &end, 10);
                v.strokes = static_cast<unsigned>(std::strtoul(end, &end, 10));
                v.faults = static_cast<unsigned>(std::strtoul(end, &end, 10));
                v.checks = std::strtoull(end, &end, 10);
                recent.emplace_back(lastLine, lastUs);
                if (recent.size() > kRecentSteps) recent.erase(recent.begin());
                ++v.steps;
            } else if (text.compare(0, 8, "verdict ") == 0 || text.compare(0, 8, "refused ") == 0) {
                verdict = text;
            }
        }
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double wall = SecondsSince(start);
    v.recent = recent;
    if (!verdict.empty() && ReadVerdict(verdict.substr(8), &v)) {
        if (verdict.compare(0, 8, "refused ") == 0) {
            v.passed = true;  // not a failure of the driver
            v.refused = true;
        }
        close(errors);
        return v;
    }
    v.passed = false;
    v.line = lastLine;
    v.timeUs = lastUs;
    v.virtualUs = lastUs;
    v.wallSeconds = wall;
    if (killed) {
        v.invariant = Invariant::Runaway;
        v.message = "the run did not end within its wall-clock limit of " +
                    std::to_string(static_cast<int>(input.wallSeconds)) + " s";
    } else {
        v.invariant = Invariant::Crash;
        v.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        const std::string said = Steady(LastLine(errors));
        v.message = (v.signal ? "the process died of signal " + std::to_string(v.signal)
                              : "the process ended with exit code " +
                                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)) +
                    (said.empty() ? std::string() : ": " + said);
    }
    close(errors);
    return v;
}

}  // namespace touchsim
