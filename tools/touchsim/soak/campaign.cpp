// campaign.cpp - seeds in child processes, the progress line, the summary.
#include "soak/campaign.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <CLI/CLI.hpp>

#include "files/input_file.h"
#include "files/output_file.h"
#include "text/number_text.h"

namespace touchsim {
namespace {

unsigned Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return 1;
}

bool ParseSeeds(const std::string& text, uint32_t* first, uint32_t* last, std::string* reason) {
    const size_t dots = text.find("..");
    char* end = nullptr;
    const unsigned long a = std::strtoul(text.c_str(), &end, 10);
    const bool firstOk = dots != std::string::npos && end == text.c_str() + dots && dots > 0;
    const std::string rest = dots == std::string::npos ? "" : text.substr(dots + 2);
    const unsigned long b = std::strtoul(rest.c_str(), &end, 10);
    if (!firstOk || rest.empty() || *end != '\0' || a > UINT32_MAX || b > UINT32_MAX || b < a ||
        b - a >= 1000000) {
        *reason = "'" + text + "' is not a range of seeds A..B (A <= B, at most 1000000 seeds)";
        return false;
    }
    *first = static_cast<uint32_t>(a);
    *last = static_cast<uint32_t>(b);
    return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Hours(double hours) {
    std::string text;
    AppendFixed(text, hours, 3);
    return text;
}

// The terminal's progress line, on standard error when that is a terminal.
class Progress {
public:
    explicit Progress(size_t total)
        : total_(total), shown_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}
    void Update(size_t done, size_t failed, double virtualHours) {
        if (!shown_) return;
        const size_t kWidth = 30;
        const size_t filled = total_ ? done * kWidth / total_ : kWidth;
        std::fprintf(stderr, "\rsoak [%s%s] %zu/%zu seeds, %zu failed, %s virtual h, %.0f s\x1b[K",
                     std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), done,
                     total_, failed, Hours(virtualHours).c_str(), SecondsSince(start_));
        std::fflush(stderr);
    }
    void Clear() {
        if (shown_) std::fprintf(stderr, "\r\x1b[K");
    }

private:
    size_t total_;
    bool shown_;
    std::chrono::steady_clock::time_point start_;
};

// One seed's soak in a child process: its record comes back as one JSON
// line on a pipe.
struct SeedChild {
    pid_t pid = 0;
    int fd = -1;
    uint32_t seed = 0;
    std::string text;
};

// How one seed of a campaign is run alone, for its scenario's header.
std::string SeedCommand(uint32_t seed, double hours, const std::string& mixText) {
    return "touchsim soak --seed " + std::to_string(seed) + " --hours " + Hours(hours) + mixText;
}

SeedChild StartSeed(const SoakOptions& options, uint32_t seed) {
    SeedChild child;
    child.seed = seed;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return child;
    std::fflush(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        close(fds[0]);
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0) _exit(2);
        SoakOptions o = options;
        o.seed = seed;
        o.command = SeedCommand(seed, o.hours, o.mixText);
        const std::string line = JsonLine(SeedRecord(SoakSeed(o)));
        const bool written = WriteAll(fds[1], line.data(), line.size());
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    child.fd = child.pid > 0 ? fds[0] : -1;
    if (child.pid < 0) close(fds[0]);
    return child;
}

// A seed whose child could not run or said nothing: a report of that.
SeedReport Unfinished(uint32_t seed, const std::string& why) {
    SeedReport r;
    r.seed = seed;
    r.verdict.passed = false;
    r.verdict.invariant = Invariant::Crash;
    r.verdict.message = why;
    r.error = why;
    return r;
}

std::vector<SeedReport> RunSeeds(const CampaignOptions& o, uint32_t first, uint32_t last,
                                 unsigned jobs) {
    const size_t total = static_cast<size_t>(last - first) + 1;
    std::map<uint32_t, SeedReport> reports;
    std::vector<SeedChild> running;
    Progress progress(total);
    uint64_t next = first;
    size_t failed = 0;
    double hours = 0;
    progress.Update(0, 0, 0);
    while (reports.size() < total) {
        while (next <= last && running.size() < jobs) {
            SeedChild child = StartSeed(o.soak, static_cast<uint32_t>(next));
            if (child.pid <= 0) reports[child.seed] = Unfinished(child.seed, "its process could not be started");
            else running.push_back(child);
            ++next;
        }
        if (running.empty()) continue;
        std::vector<pollfd> polls;
        for (const SeedChild& c : running) polls.push_back(pollfd{c.fd, POLLIN, 0});
        if (poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR) break;
        for (size_t i = polls.size(); i-- > 0;) {
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            SeedChild& c = running[i];
            char buffer[65536];
            const ssize_t n = read(c.fd, buffer, sizeof buffer);
            if (n > 0) {
                c.text.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            close(c.fd);
            int status = 0;
            while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
            }
            const JsonRecord record = JsonRecord::parse(c.text, nullptr, false);
            SeedReport report = record.is_object() ? SeedFromRecord(record)
                                                   : Unfinished(c.seed, "its process ended without a report");
            failed += !report.verdict.passed;
            hours += report.verdict.virtualUs / 3.6e9;
            reports[c.seed] = report;
            running.erase(running.begin() + static_cast<long>(i));
            progress.Update(reports.size(), failed, hours);
        }
    }
    progress.Clear();
    std::vector<SeedReport> ordered;
    for (auto& entry : reports) ordered.push_back(entry.second);
    return ordered;
}

std::string MixText(const std::vector<std::string>& mix) {
    std::string text;
    for (const std::string& m : mix) text += " --mix " + m;
    return text;
}

}  // namespace

void AddSoakOptions(CLI::App& app, CampaignOptions& o) {
    app.add_option("--seed", o.seed, "the seed of one soak")->type_name("N")->capture_default_str();
    app.add_option("--seeds", o.seeds, "a campaign: every seed from A to B")->type_name("A..B");
    app.add_option("--hours", o.soak.hours, "virtual hours of each seed's schedule")
        ->check(CLI::Range(0.001, 10000.0))
        ->type_name("H")
        ->capture_default_str();
    app.add_option("--mix", o.mix, "an action's weight over the default mix (repeatable)")
        ->type_name("NAME=WEIGHT")
        ->allow_extra_args(false);
    app.add_option("--out", o.soak.out, "the folder shrunk failures are written to")
        ->type_name("DIR")
        ->capture_default_str();
    app.add_option("--strokes", o.soak.strokes, "the folder of stroke files (*.csv) `play` draws from")
        ->type_name("DIR")
        ->capture_default_str();
    app.add_option("-j,--jobs", o.jobs,
                   "seeds at once (one seed: shrinking candidates at once); default: one per processor")
        ->type_name("N")
        ->check(CLI::Range(1u, 256u));
    app.add_option("--json", o.json, "the records as JSON lines")->type_name("FILE");
    app.add_flag("--no-shrink", o.noShrink, "report a failure without shrinking it");
    app.add_option("--schedule", o.soak.scheduleFile,
                   "one seed: its whole schedule written as a scenario (its lines numbered as the "
                   "soak's report numbers them)")
        ->type_name("FILE");
    app.add_option("--shrink-runs", o.soak.shrinkOptions.maxRuns, "candidate runs a shrinking may make")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--shrink-seconds", o.soak.shrinkOptions.maxSeconds,
                   "real seconds a shrinking may take")
        ->type_name("S")
        ->capture_default_str();
    app.add_option("--wall-limit", o.soak.wallSeconds, "real seconds one run of a schedule may take")
        ->check(CLI::Range(1.0, 864000.0))
        ->type_name("S")
        ->capture_default_str();
}

std::string SoakHelpFooter() {
    std::string mix;
    for (const MixEntry& m : DefaultMix())
        mix += "  " + std::string(m.name) + std::string(22 - std::min<size_t>(21, std::strlen(m.name)), ' ') +
               std::to_string(m.weight) + "  " + m.what + "\n";
    return R"(Generates from the seed a schedule of use and faults on the virtual clock and
runs it with TOUCH.dll as the window manager runs it, every invariant checked
as it goes (see `invariants` in `touchsim --help`'s scenario language). A
violation stops the run; the schedule is then shrunk to a small scenario that
fails the same way, written to --out as seed-N.scn with the stroke files it
plays, and replayed by plain touchsim to show the same failure.

  touchsim soak --seed 7 --hours 2 --out build/soak
  touchsim soak --seeds 1..16 --hours 1 -j 2 --json build/soak/campaign.jsonl

The same seed gives the same schedule and the same result, byte for byte.
Actions and their default weights (--mix NAME=WEIGHT changes one; 0 leaves it out):
)" + mix + R"(
Exit codes: 0 every seed passed; 1 a seed failed (its report says how, and where
its shrunk scenario is); 2 bad usage.)";
}

CampaignTotals Totals(const std::vector<SeedReport>& reports) {
    CampaignTotals t;
    for (const SeedReport& r : reports) {
        ++t.seeds;
        const bool passed = r.verdict.passed && r.error.empty();
        t.passed += passed;
        t.failed += !passed;
        t.shrunk += r.shrunk && !r.scenario.empty();
        t.virtualHours += r.verdict.virtualUs / 3.6e9;
        t.wallSeconds += r.verdict.wallSeconds;
        t.actions += r.actions;
        t.steps += r.verdict.steps;
        t.strokes += r.verdict.strokes;
        t.faults += r.verdict.faults;
        t.checks += r.verdict.checks;
    }
    return t;
}

std::string CampaignTable(const std::string& title, const std::vector<SeedReport>& reports,
                          double campaignWallSeconds) {
    std::string t = title + "\n\n";
    t += "      seed  virtual h  wall s   actions   strokes  faults     checks  outcome\n";
    for (const SeedReport& r : reports) {
        const SoakVerdict& v = r.verdict;
        size_t at = t.size();
        AppendInt(t, r.seed, 10);
        AppendFixed(t, v.virtualUs / 3.6e9, 3, 11);
        AppendFixed(t, v.wallSeconds, 1, 8);
        AppendInt(t, r.actions, 10);
        AppendInt(t, v.strokes, 10);
        AppendInt(t, v.faults, 8);
        AppendInt(t, static_cast<long long>(v.checks), 11);
        (void)at;
        t += "  ";
        t += v.passed && r.error.empty() ? std::string("passed")
                                         : std::string("FAILED: ") + InvariantName(v.invariant);
        t += "\n";
    }
    const CampaignTotals s = Totals(reports);
    t += "\n" + std::to_string(s.seeds) + " seeds, " + std::to_string(s.passed) + " passed, " +
         std::to_string(s.failed) + " failed (" + std::to_string(s.shrunk) + " shrunk); " +
         Hours(s.virtualHours) + " virtual hours in ";
    AppendFixed(t, campaignWallSeconds, 1);
    t += " s of wall time (";
    AppendFixed(t, campaignWallSeconds > 0 ? s.virtualHours / (campaignWallSeconds / 60) : 0, 1);
    t += " virtual hours per wall minute; ";
    AppendFixed(t, s.wallSeconds > 0 ? s.virtualHours / (s.wallSeconds / 60) : 0, 1);
    t += " per minute of one process)\n" + std::to_string(s.actions) + " actions, " +
         std::to_string(s.steps) + " steps, " + std::to_string(s.strokes) + " strokes, " +
         std::to_string(s.faults) + " faults injected, " + std::to_string(s.checks) +
         " invariant checks\n";
    for (const SeedReport& r : reports) {
        if (r.verdict.passed && r.error.empty()) continue;
        t += "\nseed " + std::to_string(r.seed) + ": " + r.verdict.message + "\n";
        if (!r.scenario.empty()) {
            std::string text, error;
            t += "shrunk to " + std::to_string(r.shrunkLines) + " lines, " + r.scenario +
                 (r.replayed ? " (plain touchsim replays the same failure)" : " (NOT replayed so)") + ":\n";
            if (ReadInputFile(r.scenario, 1u << 20, &text, nullptr, &error)) t += text;
        }
    }
    return t;
}

JsonRecord CampaignRecord(const std::vector<SeedReport>& reports, double campaignWallSeconds,
                          const CampaignOptions& o) {
    const CampaignTotals s = Totals(reports);
    JsonRecord j;
    j["type"] = "campaign";
    j["seeds"] = o.seeds.empty() ? std::to_string(o.seed) : o.seeds;
    j["hours"] = o.soak.hours;
    j["mix"] = o.mix;
    j["jobs"] = o.jobs;
    j["passed"] = s.passed;
    j["failed"] = s.failed;
    j["shrunk"] = s.shrunk;
    j["virtual_hours"] = s.virtualHours;
    j["wall_s"] = campaignWallSeconds;
    j["virtual_hours_per_wall_minute"] = campaignWallSeconds > 0 ? s.virtualHours / (campaignWallSeconds / 60) : 0;
    j["actions"] = s.actions;
    j["steps"] = s.steps;
    j["strokes"] = s.strokes;
    j["faults"] = s.faults;
    j["checks"] = s.checks;
    return j;
}

int RunSoak(CampaignOptions o) {
    for (const std::string& m : o.mix) {
        std::string reason;
        if (!ApplyMixSetting(m, &o.soak.mix, &reason)) {
            std::fprintf(stderr, "touchsim soak: --mix %s\n", reason.c_str());
            return 2;
        }
    }
    uint32_t first = o.seed, last = o.seed;
    std::string reason;
    if (!o.seeds.empty() && !ParseSeeds(o.seeds, &first, &last, &reason)) {
        std::fprintf(stderr, "touchsim soak: --seeds %s\n", reason.c_str());
        return 2;
    }
    OutputFile json("--json", o.json);
    if (json.Requested() && (json.IsStdout() || !json.Prepare({}, {}, &reason))) {
        std::fprintf(stderr, "touchsim soak: %s\n",
                     json.IsStdout() ? "--json: name a file" : reason.c_str());
        return 2;
    }
    o.soak.shrink = !o.noShrink;
    const unsigned jobs = o.jobs ? o.jobs : Processors();
    const std::string hours = Hours(o.soak.hours);
    o.soak.mixText = MixText(o.mix);
    const auto start = std::chrono::steady_clock::now();
    std::vector<SeedReport> reports;
    if (o.seeds.empty()) {
        o.soak.seed = o.seed;
        o.soak.shrinkOptions.jobs = jobs;
        o.soak.command = SeedCommand(o.seed, o.soak.hours, o.soak.mixText);
        reports.push_back(SoakSeed(o.soak));
        std::fputs(SeedText(reports.back()).c_str(), stdout);
    } else {
        o.soak.shrinkOptions.jobs = 1;
        reports = RunSeeds(o, first, last, std::min<uint64_t>(jobs, uint64_t{last} - first + 1));
        const std::string title = "soak campaign: seeds " + o.seeds + ", " + hours +
                                  " virtual hours each, " + std::to_string(jobs) + " at a time" + MixText(o.mix);
        std::fputs(CampaignTable(title, reports, SecondsSince(start)).c_str(), stdout);
    }
    const double wall = SecondsSince(start);
    if (json.Requested()) {
        std::string lines;
        for (const SeedReport& r : reports) lines += JsonLine(SeedRecord(r));
        lines += JsonLine(CampaignRecord(reports, wall, o));
        if (!json.Write(lines, &reason)) {
            std::fprintf(stderr, "touchsim soak: %s\n", reason.c_str());
            return 1;
        }
    }
    std::fflush(stdout);
    return Totals(reports).failed ? 1 : 0;
}

}  // namespace touchsim
