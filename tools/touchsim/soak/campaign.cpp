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
#include <csignal>
#include <string_view>

#include <CLI/CLI.hpp>

#include "campaign/cell_pool.h"
#include "campaign/partial.h"
#include "files/content_hash.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "files/output_set.h"
#include "host.h"
#include "record/identity.h"
#include "record/run_record.h"
#include "text/number_text.h"

namespace touchsim {
namespace {

// Soaks one seed or a range of seeds and reports how they ended. RunSoak checks the options, then
// runs a single seed in this process, while RunSeeds gives each seed of a range its own child and
// rebuilds the report from the last line the child printed. A shard runs its share of the range
// and stores the records with the plan; RunSoakMerge joins such parts and prints the table from
// them. Cells tie it together: cell 0 is the first seed, and reports stay in the order of the
// cells asked for.
bool ParseSeeds(const std::string& text, uint32_t* first, uint32_t* last, std::string* reason) {
    const size_t dots = text.find("..");
    char* end = nullptr;
    const unsigned long a = std::strtoul(text.c_str(), &end, 10);
    // The first number has to end exactly at the dots: in 1..16 the parse stops there, while in
    // 1x..16 it stops at the x and the range is refused.
    const bool firstOk = dots != std::string::npos && end == text.c_str() + dots && dots > 0;
    const std::string rest = dots == std::string::npos ? "" : text.substr(dots + 2);
    const unsigned long b = std::strtoul(rest.c_str(), &end, 10);
    // The order of the tests matters: b < a is ruled out before the subtraction, which is unsigned
    // and would wrap. 0..999999 is accepted, being a million seeds, and 0..1000000 is refused.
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
    // The steady clock only moves forward, so a change of the system time during a long campaign
    // cannot distort the result.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Hours(double hours) {
    std::string text;
    // Three decimals keep the smallest --hours value, 0.001, from being printed as zero.
    AppendFixed(text, hours, 3);
    return text;
}

// How one seed of a campaign is run alone, for its scenario's header.
std::string SeedCommand(uint32_t seed, double hours, const std::string& mixText) {
    // mixText brings its own leading space for each entry, so an empty mix adds nothing to the
    // command.
    return "touchsim soak --seed " + std::to_string(seed) + " --hours " + Hours(hours) + mixText;
}

// A seed whose child could not run or said nothing: a report of that.
SeedReport Unfinished(uint32_t seed, const std::string& why) {
    SeedReport r;
    r.seed = seed;
    // Either of these, a failed verdict or a non-empty error, makes Totals count the seed as
    // failed. The reason is stored twice because the table prints the verdict's message while the
    // error travels as a field of its own.
    r.verdict.passed = false;
    r.verdict.invariant = Invariant::Crash;
    r.verdict.message = why;
    r.error = why;
    return r;
}

// Searching backwards from position 0 tests the prefix only. It relies on type being the first key
// written in the record and on there being no space after the colon.
bool SeedLine(std::string_view line) { return line.rfind("{\"type\":\"seed\"", 0) == 0; }

// What became of a seed's child: its record, or why there is none.
SeedReport ReportOf(uint32_t seed, const CellOutcome& o) {
    // The search starts before the closing newline, or it would find that one and leave an empty
    // line. For "a\nb\n", four characters, it starts at 2, finds the newline at 1 and takes "b\n".
    // Output of one character or none starts at 0.
    const size_t last = o.output.rfind('\n', o.output.size() > 1 ? o.output.size() - 2 : 0);
    const std::string line = o.output.substr(last == std::string::npos ? 0 : last + 1);
    // Parsing is told not to throw: a line cut short by a dying child gives a value that is no
    // object, and the code falls through to the reasons below.
    const JsonRecord record = JsonRecord::parse(line, nullptr, false);
    // A readable record counts whatever the exit code, since a child whose seed failed ends with 1
    // and still has a full report.
    if (record.is_object() && SeedLine(line)) return SeedFromRecord(record);
    std::string why = !o.failure.empty() ? o.failure
                      : o.signal         ? "its process died of signal " + std::to_string(o.signal)
                                         : "its process ended with exit code " + std::to_string(o.exitCode);
    // Only the first line of the child's error output is quoted, which keeps the message to one
    // line.
    const std::string said = o.errors.substr(0, o.errors.find('\n'));
    return Unfinished(seed, why + " without a report" + (said.empty() ? std::string() : ": " + said));
}

// The seeds of `cells` (seed `first` is cell 0), each soaked in a child
// process of its own, `jobs` at once; their reports in cell order. False
// when a stop signal ended the campaign.
bool RunSeeds(const CampaignOptions& o, uint32_t first, const std::vector<size_t>& cells, unsigned jobs,
              std::vector<SeedReport>* reports, int* stopSignal) {
    CellPoolOptions pool;
    pool.command = "soak";
    // No more workers than seeds, and at least one: 8 jobs for 3 seeds become 3, and an empty list
    // still gives 1.
    pool.jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(cells.size())));
    pool.keep = SeedLine;
    const auto child = [&](size_t cell) {
        // A process of its own simulated system, as every run of the soak is.
        unsetenv(host::kSystemEnvironmentVariable);
        // Each cell changes its own copy, so the seed and command set for one do not show up in
        // the shared options.
        SoakOptions s = o.soak;
        // In a campaign from seed 10, cell 4 is seed 14.
        s.seed = first + static_cast<uint32_t>(cell);
        s.command = SeedCommand(s.seed, s.hours, s.mixText);
        const SeedReport report = SoakSeed(s);
        const std::string line = JsonLine(SeedRecord(report));
        // The flush is part of the test because a buffered line can still fail to leave the
        // process; without it a lost report would end with a code that speaks of the seed.
        const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                             std::fflush(stdout) == 0;
        // 2 stands for a report that could not be written, 1 for a failed seed and 0 for a passed
        // one.
        return !written ? 2 : report.verdict.passed && report.error.empty() ? 0 : 1;
    };
    std::vector<CellOutcome> outcomes;
    // After a stop the caller's reports are left untouched; the outcomes gathered so far are
    // dropped.
    if (!RunCells(cells, pool, child, &outcomes, stopSignal)) return false;
    reports->clear();
    // Outcomes are matched by position in the list, not by cell number: a shard may hold cells 1,
    // 4 and 7, whose outcomes are at 0, 1 and 2.
    for (size_t i = 0; i < cells.size(); ++i)
        reports->push_back(ReportOf(first + static_cast<uint32_t>(cells[i]), outcomes[i]));
    return true;
}

// The campaign as a plan of runs, one per seed: what decides them (the
// seeds, the hours, the mix, the limits, the shrinking) and the stroke
// files they play, by content.
bool PlanOf(const CampaignOptions& o, uint32_t first, uint32_t last, CampaignPlan* plan, std::string* error) {
    plan->command = "soak";
    plan->version = SimulatorVersion();
    plan->build = BuildDescription();
    JsonRecord d;
    // Only what can change a result goes in, because a shard's earlier part is compared with this
    // plan. The number of jobs and the output paths are left out, so another value there does not
    // by itself make a different plan.
    d["seeds"] = o.seeds;
    d["hours"] = o.soak.hours;
    d["mix"] = o.mix;
    d["wall_limit_s"] = o.soak.wallSeconds;
    d["shrink"] = o.soak.shrink;
    d["shrink_runs"] = o.soak.shrinkOptions.maxRuns;
    d["shrink_seconds"] = o.soak.shrinkOptions.maxSeconds;
    plan->description = d;
    // Both ends count: 1..16 gives 16 cells, and a range of one seed gives 1.
    plan->cells = static_cast<size_t>(last - first) + 1;
    plan->inputs.clear();
    // Hashing the content means that an edited stroke file changes the plan even under the same
    // name. A file that cannot be read fails the plan before any seed runs.
    for (const std::string& file : StrokeFilesIn(o.soak.strokes)) {
        const std::string path = o.soak.strokes + "/" + file;
        std::string text;
        if (!ReadInputFile(path, kMaxStrokeFileBytes, &text, nullptr, error)) return false;
        plan->inputs.push_back(InputHash{path, ContentHash(text)});
    }
    return true;
}

std::string CampaignTitle(const std::string& seeds, double hours, const std::string& how,
                          const std::string& mixText) {
    return "soak campaign: seeds " + seeds + ", " + Hours(hours) + " virtual hours each, " + how + mixText;
}

std::string MixText(const std::vector<std::string>& mix) {
    std::string text;
    for (const std::string& m : mix) text += " --mix " + m;
    return text;
}

}  // namespace

void AddSoakOptions(CLI::App& app, CampaignOptions& o) {
    // The options are bound to the fields themselves, so the struct has to outlive the parsing,
    // and the defaults shown in the help are the values the fields hold at this moment.
    app.add_option("--seed", o.seed, "the seed of one soak")->type_name("N")->capture_default_str();
    app.add_option("--seeds", o.seeds, "a campaign: every seed from A to B")->type_name("A..B");
    app.add_option("--hours", o.soak.hours, "virtual hours of each seed's schedule")
        ->check(CLI::Range(0.001, 10000.0))
        ->type_name("H")
        ->capture_default_str();
    // Each --mix takes one value, so the words after it are not swallowed as further weights;
    // several weights need the option repeated.
    app.add_option("--mix", o.mix, "an action's weight over the default mix (repeatable)")
        ->type_name("NAME=WEIGHT")
        ->allow_extra_args(false);
    app.add_option("--out", o.soak.out,
                   "the folder shrunk failures are written to (with --shard K/N, the shard's part "
                   "beside it: DIR.shard-K-of-N.json)")
        ->type_name("DIR")
        ->capture_default_str();
    app.add_option("--shard", o.shard,
                   "a campaign: run only shard K of N of its seeds (every N-th from the K-th) and "
                   "write their records as a part, for `touchsim soak merge`")
        ->type_name("K/N");
    app.add_option("--strokes", o.soak.strokes, "the folder of stroke files (*.csv) `play` draws from")
        ->type_name("DIR")
        ->capture_default_str();
    // No default is shown because 0 in the field means not given, and RunSoak then uses the
    // processor count. The range check keeps a user from entering that 0.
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
    // Names are padded to 22 columns: a name of 4 letters gets 18 spaces. The cap at 21 leaves at
    // least one space after a long name and keeps the unsigned subtraction from wrapping.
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
        // A seed passes only if its verdict does and no error was recorded. The two counters add
        // the bool and its opposite, so together they equal the number of seeds.
        const bool passed = r.verdict.passed && r.error.empty();
        t.passed += passed;
        t.failed += !passed;
        t.shrunk += r.shrunk && !r.scenario.empty();
        // Virtual time is in microseconds, 3.6e9 to the hour: 7.2e9 adds 2 hours.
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
    // Zero is how the merge says that no common wall time exists. With one, 32 virtual hours in
    // 600 seconds come out as 3.2 per wall minute.
    if (campaignWallSeconds > 0) {
        AppendFixed(t, campaignWallSeconds, 1);
        t += " s of wall time (";
        AppendFixed(t, s.virtualHours / (campaignWallSeconds / 60), 1);
        t += " virtual hours per wall minute; ";
    } else {
        // Merged from shards run wherever: only the seeds' own times are known.
        AppendFixed(t, s.wallSeconds, 1);
        t += " s of the seeds' wall time (";
    }
    // This rate is over the seeds' added times, so with several at once it differs from the wall
    // rate. The test avoids dividing by zero when no seed recorded any time.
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
            // Text already in the report is preferred; otherwise the file is read, up to 1 MiB. If
            // that fails the heading stands alone, and the table is still finished.
            if (!r.scenarioText.empty()) t += r.scenarioText;
            else if (ReadInputFile(r.scenario, 1u << 20, &text, nullptr, &error)) t += text;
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
    // Written only when --jobs was given, so a reader has to treat the key as optional, as with
    // the wall time keys below.
    if (o.jobs) j["jobs"] = o.jobs;
    j["passed"] = s.passed;
    j["failed"] = s.failed;
    j["shrunk"] = s.shrunk;
    j["virtual_hours"] = s.virtualHours;
    if (campaignWallSeconds > 0) {
        j["wall_s"] = campaignWallSeconds;
        j["virtual_hours_per_wall_minute"] = s.virtualHours / (campaignWallSeconds / 60);
    }
    j["seeds_wall_s"] = s.wallSeconds;
    j["virtual_hours_per_process_minute"] = s.wallSeconds > 0 ? s.virtualHours / (s.wallSeconds / 60) : 0;
    j["actions"] = s.actions;
    j["steps"] = s.steps;
    j["strokes"] = s.strokes;
    j["faults"] = s.faults;
    j["checks"] = s.checks;
    return j;
}

namespace {

int Usage(const std::string& message) {
    std::fprintf(stderr, "touchsim soak: %s\n", message.c_str());
    return kExitBadInput;
}

// The table on standard output, the records into --json.
int Report(const std::string& table, const std::vector<SeedReport>& reports, double wallSeconds,
           const CampaignOptions& o, OutputFile& json) {
    // The table goes out before the records are written, so a failing --json file does not cost
    // the user the result on screen.
    std::fputs(table.c_str(), stdout);
    if (json.Requested()) {
        std::string lines, reason;
        for (const SeedReport& r : reports) lines += JsonLine(SeedRecord(r));
        lines += JsonLine(CampaignRecord(reports, wallSeconds, o));
        if (!json.Write(lines, &reason)) {
            std::fprintf(stderr, "touchsim soak: %s\n", reason.c_str());
            return kExitStepFailed;
        }
    }
    // Output is buffered, so a full disk or a closed pipe may show only at this flush; it is
    // reported as a failure even if every seed passed.
    if (std::fflush(stdout) != 0) return kExitStepFailed;
    return Totals(reports).failed ? kExitStepFailed : kExitSuccess;
}

// --shard K/N: its seeds' records into DIR.shard-K-of-N.json, unless this
// shard's part of this plan and build is there already.
int RunShard(const CampaignOptions& o, const CampaignPlan& plan, uint32_t first, const Shard& shard,
             unsigned jobs) {
    const std::string path = PartialPath(o.soak.out, shard);
    std::string why;
    // Looked up before any work: a matching part ends the shard at once with success, and one of
    // another plan is refused, not overwritten.
    switch (FindEarlierPartial(path, plan, shard, &why)) {
        case EarlierPartial::Same:
            std::printf("touchsim soak: shard %s: %s holds its result for this plan and build already; "
                        "not run again\n",
                        shard.Text().c_str(), path.c_str());
            return std::fflush(stdout) == 0 ? kExitSuccess : kExitStepFailed;
        case EarlierPartial::Other: return Usage(why + "; remove it to run shard " + shard.Text() + " of this plan");
        case EarlierPartial::None: break;
    }
    OutputFile part("--out", path);
    OutputSet set;
    std::string error;
    std::vector<std::string> inputs;
    for (const InputHash& input : plan.inputs) inputs.push_back(input.path);
    if (!part.Prepare(inputs, {}, &error)) return Usage(error);
    set.Add(part);
    // Locked before the seeds run, so a trouble with the output shows up before the hours of
    // soaking and not after them.
    if (!set.Lock(&error)) return Usage(error);
    const std::vector<size_t> cells = ShardCells(plan.cells, shard);
    std::vector<SeedReport> reports;
    int stop = 0;
    // The code after this counts on EndByStop not coming back: the reports would be empty and a
    // part without records would be written.
    if (!RunSeeds(o, first, cells, jobs, &reports, &stop)) EndByStop("soak", stop);
    std::vector<JsonRecord> records;
    for (const SeedReport& r : reports) records.push_back(SeedRecord(r));
    part.Write(PartialText(plan, shard, records), &error);
    std::vector<std::string> errors;
    if (!set.Commit(&errors)) {
        for (const std::string& e : errors) std::fprintf(stderr, "touchsim soak: %s\n", e.c_str());
        return kExitStepFailed;
    }
    const CampaignTotals t = Totals(reports);
    std::printf("touchsim soak: shard %s: %zu of %zu seeds, %u failed, into %s; once every shard ran: "
                "touchsim soak merge %s.shard-*-of-%u.json --out %s\n",
                shard.Text().c_str(), cells.size(), plan.cells, t.failed, path.c_str(), o.soak.out.c_str(),
                shard.count, o.soak.out.c_str());
    // Failed seeds do not make the shard itself fail: they are counted in the line above, and the
    // merge turns them into its exit code.
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitStepFailed;
}

}  // namespace

int RunSoak(CampaignOptions o) {
    // The options are taken by value because the run fills in derived fields such as the mix, its
    // text and the command.
    for (const std::string& m : o.mix) {
        std::string reason;
        if (!ApplyMixSetting(m, &o.soak.mix, &reason)) return Usage("--mix " + reason);
    }
    uint32_t first = o.seed, last = o.seed;
    std::string reason;
    // --seeds takes precedence: when it is given, the range replaces the single --seed set just
    // above.
    if (!o.seeds.empty() && !ParseSeeds(o.seeds, &first, &last, &reason)) return Usage("--seeds " + reason);
    Shard shard;
    if (!o.shard.empty()) {
        if (o.seeds.empty()) return Usage("--shard: a shard is of a campaign (--seeds A..B)");
        if (!ParseShard(o.shard, &shard, &reason)) return Usage("--shard " + reason);
        if (!o.json.empty()) return Usage("--json: a shard writes its part; the merge writes the records");
    }
    OutputFile json("--json", o.json);
    // Standard output is refused because the table goes there and would be mixed with the records.
    // It is tested first, so the message below can tell this case from a failed Prepare.
    if (json.Requested() && (json.IsStdout() || !json.Prepare({}, {}, &reason)))
        return Usage(json.IsStdout() ? "--json: name a file" : reason);
    o.soak.shrink = !o.noShrink;
    const unsigned jobs = o.jobs ? o.jobs : Processors();
    o.soak.mixText = MixText(o.mix);
    const auto start = std::chrono::steady_clock::now();
    std::vector<SeedReport> reports;
    if (o.seeds.empty()) {
        o.soak.seed = o.seed;
        // A single seed has no other seeds to share the processors with, so all jobs go to trying
        // shrinking candidates.
        o.soak.shrinkOptions.jobs = jobs;
        o.soak.command = SeedCommand(o.seed, o.soak.hours, o.soak.mixText);
        reports.push_back(SoakSeed(o.soak));
        return Report(SeedText(reports.back()), reports, SecondsSince(start), o, json);
    }
    // Each child shrinks with one job, since the seeds already run side by side: 8 seeds with 8
    // jobs each could mean 64 runs at once.
    o.soak.shrinkOptions.jobs = 1;
    CampaignPlan plan;
    if (!PlanOf(o, first, last, &plan, &reason)) return Usage(reason);
    if (!o.shard.empty()) return RunShard(o, plan, first, shard, jobs);
    std::vector<size_t> cells(plan.cells);
    // A whole campaign is every cell in order; a shard passes a selection to the same RunSeeds
    // instead.
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = i;
    int stop = 0;
    if (!RunSeeds(o, first, cells, jobs, &reports, &stop)) EndByStop("soak", stop);
    const unsigned atOnce = static_cast<unsigned>(std::min<size_t>(jobs, cells.size()));
    const double wall = SecondsSince(start);
    const std::string title =
        CampaignTitle(o.seeds, o.soak.hours, std::to_string(atOnce) + " at a time", o.soak.mixText);
    return Report(CampaignTable(title, reports, wall), reports, wall, o, json);
}

void AddSoakMergeOptions(CLI::App& merge, SoakMergeOptions& o) {
    merge.add_option("PARTS", o.parts, "the parts of every shard (DIR.shard-K-of-N.json)")
        ->required()
        ->type_name("PART");
    merge.add_option("--out", o.out, "also writes the table to DIR.txt and the records to DIR.json")
        ->type_name("DIR");
    merge.add_option("--json", o.json, "the records as JSON lines")->type_name("FILE");
}

int RunSoakMerge(const SoakMergeOptions& o) {
    std::vector<Partial> parts(o.parts.size());
    std::string error;
    for (size_t i = 0; i < parts.size(); ++i)
        if (!ReadPartial(o.parts[i], &parts[i], &error)) return Usage(error);
    CampaignPlan plan;
    std::vector<JsonRecord> records;
    if (!MergeParts(parts, &plan, &records, &error)) return Usage(error);
    // The parts agree with each other by now, but they may agree on a different command, whose
    // records are not seed reports.
    if (plan.command != "soak")
        return Usage(parts.front().path + ": the parts of a " + plan.command + ", not of a soak");
    const JsonRecord& d = plan.description;
    // The options are rebuilt from the stored plan, so the title and the campaign record name the
    // seeds, hours and mix that were run. A missing key gives an empty or zero value.
    CampaignOptions c;
    c.seeds = d.value("seeds", std::string());
    c.soak.hours = d.value("hours", 0.0);
    if (d.contains("mix") && d["mix"].is_array()) c.mix = d["mix"].get<std::vector<std::string>>();
    std::vector<SeedReport> reports;
    for (const JsonRecord& r : records) reports.push_back(SeedFromRecord(r));
    const std::string table =
        CampaignTable(CampaignTitle(c.seeds, c.soak.hours,
                                    "merged from " + std::to_string(parts.front().shard.count) + " shards",
                                    MixText(c.mix)),
                      reports, 0);
    // An explicit --json wins over the name made from --out. With neither, the name is empty and
    // the records are not written to a file.
    OutputFile json("--json", !o.json.empty() ? o.json : o.out.empty() ? "" : o.out + ".json");
    OutputFile text("--out", o.out.empty() ? "" : o.out + ".txt");
    OutputSet set;
    // Both files go into one set, to be locked and committed together. An output that was not
    // asked for is passed over.
    for (OutputFile* f : {&json, &text}) {
        if (!f->Requested()) continue;
        if (f->IsStdout()) return Usage(f->Option() + ": name a file");
        if (!f->Prepare(o.parts, {}, &error)) return Usage(error);
        set.Add(*f);
    }
    if (!set.Lock(&error)) return Usage(error);
    std::string lines;
    for (const SeedReport& r : reports) lines += JsonLine(SeedRecord(r));
    lines += JsonLine(CampaignRecord(reports, 0, c));
    if (json.Requested()) json.Write(lines, &error);
    if (text.Requested()) text.Write(table, &error);
    std::vector<std::string> errors;
    // The table is printed only after the files are committed, so a failed merge shows its errors
    // and no result.
    if (!set.Commit(&errors)) {
        for (const std::string& e : errors) std::fprintf(stderr, "touchsim soak merge: %s\n", e.c_str());
        return kExitStepFailed;
    }
    std::fputs(table.c_str(), stdout);
    if (std::fflush(stdout) != 0) return kExitStepFailed;
    // Here failed seeds do decide the exit code, including those from shards that ended with
    // success themselves.
    return Totals(reports).failed ? kExitStepFailed : kExitSuccess;
}

}  // namespace touchsim
