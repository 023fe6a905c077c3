// sweep.cpp - a sweep's runs in child processes, one shard of them or all,
// the partial result of a shard, the merge of the parts, and the outputs
// made of the runs' summaries.
#include "sweep/sweep.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "campaign/cell_pool.h"
#include "campaign/partial.h"
#include "files/output_file.h"
#include "files/output_set.h"
#include "host.h"
#include "record/identity.h"
#include "sweep/sweep_plan.h"
#include "sweep/sweep_table.h"

namespace touchsim {
namespace {

// Also written into each partial result: RunMerge refuses parts whose command is not this one, so
// changing it makes the existing parts unusable.
const char kCommand[] = "sweep";

// Returns false on every call, so a function that reports failure as false can print and leave in
// one statement: `return Refuse(...)`.
bool Refuse(const std::string& message) {
    std::fprintf(stderr, "touchsim sweep: %s\n", message.c_str());
    return false;
}

// Refused before anything runs.
int BadInput(const std::string& message) {
    // Turns the message into an exit code where Refuse gives false. The two are not
    // interchangeable: false returned as an exit code would be 0.
    Refuse(message);
    return kExitBadInput;
}

// The sweep's settings, seeds, criterion and combinations from its options.
bool Plan(const SweepOptions& options, SweepDescription* sweep, std::vector<Combination>* combinations) {
    // Needs `fixed` filled in beforehand, since the combinations are planned from it and the axes
    // together. The first option that cannot be read is printed and ends the planning, with
    // `sweep` left partly filled.
    std::string reason;
    for (const std::string& text : options.vary) {
        SweepAxis axis;
        if (!ParseSweepAxis(text, &axis, &reason)) return Refuse("--vary " + text + ": " + reason);
        sweep->axes.push_back(axis);
    }
    if (!ParseMetric(options.best, &sweep->criterion.best, &reason)) return Refuse("--best: " + reason);
    for (const std::string& text : options.require) {
        Requirement requirement;
        if (!ParseRequirement(text, &requirement, &reason)) return Refuse("--require: " + reason);
        sweep->criterion.requirements.push_back(requirement);
    }
    if (!ParseJudge(options.judge, &sweep->judge, &reason)) return Refuse("--judge: " + reason);
    // The single --seed is the default list of one, so the rest of the sweep handles one seed and
    // many alike.
    sweep->seeds = {options.run.seed};
    if (!options.seeds.empty() && !ParseValueList(options.seeds, "--seeds", &sweep->seeds, &reason))
        return Refuse("--seeds " + options.seeds + ": " + reason);
    if (!PlanCombinations(sweep->axes, sweep->fixed, combinations, &reason)) return Refuse(reason);
    // Counts runs, not combinations: 2000 combinations are within the help's limit of 10000, but
    // at 60 seeds they make 120000 runs, above its 100000.
    if (combinations->size() * sweep->seeds.size() > kMaxRuns)
        return Refuse(std::to_string(combinations->size()) + " combinations at " +
                      std::to_string(sweep->seeds.size()) + " seeds are more than " + std::to_string(kMaxRuns) +
                      " runs");
    return true;
}

// What decides the runs and the outputs, as the parts of a sharded sweep
// carry it, and back.
JsonRecord DescriptionRecord(const SweepDescription& sweep, const RunLimits& limits) {
    // Starts out as an array, as do the lists below, so that an empty one is still written as a
    // list and the reader's loops find nothing to do.
    JsonRecord axes = JsonRecord::array();
    for (const SweepAxis& axis : sweep.axes) axes.push_back({{"settings", axis.names}, {"values", axis.values}});
    JsonRecord fixed = JsonRecord::array();
    for (const SettingOverride& s : sweep.fixed) fixed.push_back({{"name", s.name}, {"value", s.value}});
    JsonRecord requirements = JsonRecord::array();
    // A requirement is stored as the text --require takes, such as "rate>=40", so that
    // DescriptionFromRecord can read it back with the same parser. The direction of the bound is
    // in the operator alone.
    for (const Requirement& r : sweep.criterion.requirements) {
        std::string bound;
        AppendJsonNumber(bound, r.bound);
        requirements.push_back(MetricName(r.metric) + (r.atMost ? "<=" : ">=") + bound);
    }
    // The keys must match those DescriptionFromRecord looks up. The limits are the exception: they
    // are not read back, as no output needs them, but shards run under different limits must not
    // pass for one plan.
    return {{"scenario", sweep.scenario},
            {"seeds", sweep.seeds},
            {"judge", sweep.judge.Name()},
            {"varied", axes},
            {"set", fixed},
            {"best", MetricName(sweep.criterion.best)},
            {"require", requirements},
            {"limits",
             {{"step_s", limits.stepSeconds},
              {"run_s", limits.runSeconds},
              {"wall_s", limits.wallSeconds},
              {"max_events", limits.maxEvents},
              {"max_steps", limits.maxSteps}}}};
}

// The inverse of DescriptionRecord, for a merge, which has no options of its own to plan from.
// Axes, settings and requirements are appended, so `sweep` must come in with those lists empty. On
// failure `reason` is set and `sweep` may be partly filled.
bool DescriptionFromRecord(const JsonRecord& record, SweepDescription* sweep, std::string* reason) {
    // Missing keys and values of the wrong type surface as exceptions from `at` and `get`; caught
    // below, they become an ordinary refusal that names the part.
    try {
        sweep->scenario = record.at("scenario").get<std::string>();
        sweep->seeds = record.at("seeds").get<std::vector<uint32_t>>();
        if (!ParseJudge(record.at("judge").get<std::string>(), &sweep->judge, reason)) return false;
        for (const JsonRecord& a : record.at("varied")) {
            SweepAxis axis;
            axis.names = a.at("settings").get<std::vector<std::string>>();
            axis.values = a.at("values").get<std::vector<uint32_t>>();
            sweep->axes.push_back(axis);
        }
        for (const JsonRecord& s : record.at("set"))
            sweep->fixed.push_back({s.at("name").get<std::string>(), s.at("value").get<uint32_t>()});
        if (!ParseMetric(record.at("best").get<std::string>(), &sweep->criterion.best, reason)) return false;
        for (const JsonRecord& r : record.at("require")) {
            Requirement requirement;
            if (!ParseRequirement(r.get<std::string>(), &requirement, reason)) return false;
            sweep->criterion.requirements.push_back(requirement);
        }
    } catch (const JsonRecord::exception& e) {
        *reason = std::string("its description is not a sweep's: ") + e.what();
        return false;
    }
    // Without seeds the expected number of runs would be 0 for any number of combinations, so an
    // empty set of records would pass the count in RowsFromRecords and give rows made of no runs.
    if (sweep->seeds.empty()) {
        *reason = "its description names no seed";
        return false;
    }
    return true;
}

// The sweep as a campaign: its description, its runs, and who runs it on what.
CampaignPlan CampaignOf(const SweepDescription& sweep, const RunLimits& limits, size_t combinations) {
    // A cell is one combination at one seed. The help's example has 4 x 4 x 3 = 48 combinations,
    // which at 10 seeds make 480 cells. The sharded run and its merge both rely on this count and
    // on the numbering in RowsFromRecords.
    CampaignPlan plan;
    plan.command = kCommand;
    plan.version = sweep.identity.version;
    plan.build = sweep.identity.build;
    plan.description = DescriptionRecord(sweep, limits);
    plan.cells = combinations * sweep.seeds.size();
    plan.inputs = sweep.identity.inputs;
    return plan;
}

// --out PREFIX names every output that is not named on its own.
std::string OutputPath(const SweepOutputOptions& o, const std::string& given, const char* extension) {
    // With --out tuning/panel the CSV goes to tuning/panel.csv, unless --csv names another file.
    // With neither given the path is empty.
    return !given.empty() || o.out.empty() ? given : o.out + extension;
}

// A sweep's or a merge's outputs, written as one set.
struct Outputs {
    OutputFile table, csv, json, reg, plot;
    OutputSet set;

    explicit Outputs(const SweepOutputOptions& o)
        : table("--table", OutputPath(o, o.table, ".txt")), csv("--csv", OutputPath(o, o.csv, ".csv")),
          json("--json", OutputPath(o, o.json, ".json")), reg("--reg", OutputPath(o, o.reg, ".reg")),
          plot("--plot", OutputPath(o, o.plot, ".svg")) {}
    // The pointers lead into this object, so they are good only while it lives and stays in place.
    std::vector<OutputFile*> All() { return {&table, &csv, &json, &reg, &plot}; }

    // Called before any run, so that a bad path costs no simulation time. Each output is checked
    // against the inputs and against the other four, and the set is locked only once all of them
    // are accepted.
    bool Prepare(const std::vector<std::string>& inputs, std::string* error) {
        for (OutputFile* output : All()) {
            std::vector<const OutputFile*> others;
            for (const OutputFile* other : All())
                if (other != output) others.push_back(other);
            // The text table is always printed to standard output, and a second output there would
            // be mixed into it.
            if (output->IsStdout()) {
                *error = output->Option() + ": standard output carries the text table; name a file";
                return false;
            }
            if (!output->Prepare(inputs, others, error)) return false;
            set.Add(*output);
        }
        return set.Lock(error);
    }
};

void PrintErrors(const std::vector<std::string>& errors) {
    for (const std::string& e : errors) std::fprintf(stderr, "touchsim sweep: %s\n", e.c_str());
}

// The front and the best marked, every output written as one set, the table shown.
int WriteSweep(const SweepDescription& sweep, Outputs& outputs, std::vector<SweepRow>& rows) {
    // Marking comes before any output is made: the front and the best are recorded in the rows,
    // which the tables and the plot are then drawn from.
    MarkFront(&rows);
    const size_t best = SelectBest(&rows, sweep.criterion);
    int status = kExitSuccess;
    const std::string table = TextTable(sweep, rows);
    std::string error;
    // Write's result is not acted on here, so the remaining outputs are still prepared; Commit
    // then tells what went wrong and whether the set went into place.
    const auto write = [&](const OutputFile& output, const std::string& content) {
        error.clear();
        output.Write(content, &error);  // a failure is the set's to report
    };
    write(outputs.table, table);
    write(outputs.csv, CsvTable(sweep, rows));
    write(outputs.json, JsonTable(sweep, rows));
    write(outputs.plot, PlotSvg(sweep, rows));
    // Has to be asked before Commit, which removes an earlier .reg when the output is omitted.
    // Afterwards the message below could not tell a removed file from one that never existed.
    const bool earlierReg = outputs.reg.IsFile() && IdentityOf(outputs.reg.Target()).exists;
    // Without a best there are no settings to write. Omitting the output, rather than leaving it
    // unwritten, lets the set commit the other files and keeps no fragment of an earlier sweep
    // beside the new table.
    if (best != kNoRow) write(outputs.reg, RegFragment(sweep, rows, rows[best]));
    else outputs.set.Omit(outputs.reg);
    std::vector<std::string> errors;
    const bool written = outputs.set.Commit(&errors);
    if (!written) {
        PrintErrors(errors);
        status = kExitStepFailed;
    }
    // Shown even when the files could not be written, so the results of a long sweep are not lost
    // with them.
    std::fputs(table.c_str(), stdout);
    // Output is buffered, so a full disk or a closed pipe may show only at the flush; both the
    // flush and the stream's error flag are looked at.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "touchsim sweep: standard output: the table could not be written\n");
        status = kExitStepFailed;
    }
    // Finding no best is a failed step even though the table and the other outputs are written: a
    // script can tell by the exit code that there are no settings to use.
    if (best == kNoRow) {
        std::string reg;
        if (outputs.reg.IsFile())
            reg = "; " + outputs.reg.Path() + (written && earlierReg ? ", the earlier sweep's, removed" : " not written");
        std::fprintf(stderr, "touchsim sweep: no combination qualifies as the best by %s%s\n",
                     sweep.criterion.Text().c_str(), reg.c_str());
        status = kExitStepFailed;
    }
    return status;
}

// The rows of the whole sweep from its runs' records, cell by cell
// (combination-major, then seed).
bool RowsFromRecords(const SweepDescription& sweep, const std::vector<Combination>& combinations,
                     const std::vector<JsonRecord>& records, std::vector<SweepRow>* rows, std::string* reason) {
    // A record has no combination of its own checked here: its place in the list decides. The
    // count must therefore match exactly, or rows would be built from the wrong runs.
    const size_t seeds = sweep.seeds.size();
    if (records.size() != combinations.size() * seeds) {
        *reason = std::to_string(records.size()) + " runs for " + std::to_string(combinations.size()) +
                  " combinations at " + std::to_string(seeds) + " seeds";
        return false;
    }
    rows->clear();
    for (size_t c = 0; c < combinations.size(); ++c) {
        std::vector<SeedRun> runs(seeds);
        for (size_t k = 0; k < seeds; ++k) {
            // With 10 seeds, combination 3 at seed index 4 is cell 3 * 10 + 4 = 34. RunCellsOf
            // undoes this with 34 / 10 = 3 and 34 % 10 = 4, so the two must change together.
            const size_t cell = c * seeds + k;
            // An empty reason means that the record was read but carries another seed than its
            // cell should have, which shows records out of order.
            if (!SeedRunFromRecord(records[cell], &runs[k], reason) || runs[k].seed != sweep.seeds[k]) {
                *reason = "run " + std::to_string(cell) + ": " +
                          (reason->empty() ? "not at seed " + std::to_string(sweep.seeds[k]) : *reason);
                return false;
            }
        }
        rows->push_back(CombineRuns(combinations[c], std::move(runs), sweep.judge));
    }
    return true;
}

// A run's report: the summary and result records, which are all a row needs.
bool KeepLine(std::string_view line) {
    // Compares the start of the raw line instead of parsing it, so it depends on "type" being the
    // first key and on there being no spaces. The other lines of a run's report are dropped, which
    // keeps little in memory over thousands of runs.
    return line.rfind("{\"type\":\"summary\"", 0) == 0 || line.rfind("{\"type\":\"result\"", 0) == 0;
}

// Every cell of `cells`: the run of its combination at its seed, in a child
// process; the runs' records. False when a stop signal ended the sweep.
bool RunCellsOf(const Scenario& scenario, const SweepOptions& options, const SweepDescription& sweep,
                const std::vector<Combination>& combinations, const std::vector<size_t>& cells,
                const CombinationRun& run, std::vector<JsonRecord>* records, int* stopSignal) {
    // `cells` holds numbers in the whole sweep, whether all of them or one shard's. Records come
    // back in the order of `cells`, whichever run ends first, which is what makes the outputs the
    // same for any -j.
    const size_t seeds = sweep.seeds.size();
    CellPoolOptions pool;
    pool.command = kCommand;
    // No more jobs than cells, and at least one: 8 processors give 8 jobs for 480 cells and 3 for
    // 3 cells, and an empty shard still has a valid count of 1.
    pool.jobs = static_cast<unsigned>(std::min<size_t>(options.jobs ? options.jobs : Processors(),
                                                       std::max<size_t>(cells.size(), 1)));
    pool.keep = KeepLine;
    const auto child = [&](size_t cell) {
        // A process of its own simulated system: the parent has made no host
        // call that builds one, so nothing is shared.
        unsetenv(host::kSystemEnvironmentVariable);
        // A copy, changed for this cell alone: its settings and seed are set, the JSON report goes
        // to standard output where the pool collects it, and whatever would write a file, add text
        // or slow the run to real time is turned off.
        RunOptions o = options.run;
        o.settings = CombinationSettings(sweep.axes, sweep.fixed, combinations[cell / seeds]);
        o.seed = sweep.seeds[cell % seeds];
        o.json = "-";
        o.svg.clear();
        o.quiet = true;
        o.realTime = false;
        return run(scenario, o);
    };
    std::vector<CellOutcome> outcomes;
    if (!RunCells(cells, pool, child, &outcomes, stopSignal)) return false;
    records->clear();
    for (size_t i = 0; i < cells.size(); ++i) {
        const CellOutcome& o = outcomes[i];
        const uint32_t seed = sweep.seeds[cells[i] % seeds];
        // A cell with a failure text has no output worth reading, so it becomes a failed run
        // carrying that text as its error. It still takes its place in the records, and the sweep
        // goes on with the others.
        SeedRun r = o.failure.empty() ? ReadSeedRun(seed, o.exitCode, o.signal, o.output, o.errors)
                                      : ReadSeedRun(seed, kExitStepFailed, 0, "", o.failure);
        records->push_back(SeedRunRecord(r));
    }
    return true;
}

// --shard K/N: this shard's runs into PREFIX.shard-K-of-N.json, unless this
// shard's result of this plan and build is there already.
int RunShard(const Scenario& scenario, const SweepOptions& options, const SweepDescription& sweep,
             const std::vector<Combination>& combinations, const Shard& shard, const CombinationRun& run) {
    // The plan is built before anything is run because it is what an earlier partial result is
    // compared with.
    const CampaignPlan plan = CampaignOf(sweep, options.run.limits, combinations.size());
    const std::string path = PartialPath(options.outputs.out, shard);
    std::string why;
    // The same result is kept, so a shard can be started again after an interruption at no cost. A
    // file that belongs to something else is neither overwritten nor merged: the user has to
    // remove it.
    switch (FindEarlierPartial(path, plan, shard, &why)) {
        case EarlierPartial::Same:
            std::printf("touchsim sweep: shard %s: %s holds its result for this plan and build already; "
                        "not run again\n",
                        shard.Text().c_str(), path.c_str());
            return std::fflush(stdout) == 0 ? kExitSuccess : kExitStepFailed;
        case EarlierPartial::Other:
            return BadInput(why + "; remove it to run shard " + shard.Text() + " of this plan");
        case EarlierPartial::None: break;
    }
    OutputFile part("--out", path);
    OutputSet set;
    std::string error;
    if (!part.Prepare(scenario.inputs, {}, &error)) return BadInput(error);
    set.Add(part);
    // Taken before the runs, so that another touchsim writing the same partial result is found out
    // now and not after the work is done.
    if (!set.Lock(&error)) return BadInput(error);
    const std::vector<size_t> cells = ShardCells(plan.cells, shard);
    std::vector<JsonRecord> records;
    int stop = 0;
    // A stop leaves here, before the partial result is written, so no part with runs missing can
    // reach a merge.
    if (!RunCellsOf(scenario, options, sweep, combinations, cells, run, &records, &stop)) EndByStop("sweep", stop);
    // The error is not looked at here, as in WriteSweep: Commit reports a failed write.
    part.Write(PartialText(plan, shard, records), &error);
    std::vector<std::string> errors;
    if (!set.Commit(&errors)) {
        PrintErrors(errors);
        return kExitStepFailed;
    }
    size_t failed = 0;
    // Each comparison adds 0 or 1, and a record without "ok" counts as failed. Failed runs are
    // only reported: the shard still succeeds, as they are rows of the merged table like any
    // others.
    for (const JsonRecord& r : records) failed += !r.value("ok", false);
    const std::string& out = options.outputs.out;
    std::printf("touchsim sweep: shard %s: %zu of %zu runs, %zu failed, into %s; once every shard ran: "
                "touchsim sweep merge %s.shard-*-of-%u.json --out %s\n",
                shard.Text().c_str(), cells.size(), plan.cells, failed, path.c_str(), out.c_str(), shard.count,
                out.c_str());
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitStepFailed;
}

// Shared by the sweep and the merge, so both offer the same outputs. CLI11 fills `out` in when the
// command line is parsed, so it must outlive this call and the parse.
void AddOutputOptions(CLI::App& app, SweepOutputOptions& out) {
    NamesAFile(app.add_option("--out", out.out, "writes PREFIX.txt, .csv, .json, .reg and .svg")
                   ->type_name("PREFIX"),
               true);
    NamesAFile(app.add_option("--table", out.table, "the text table (also on standard output)")->type_name("FILE"));
    NamesAFile(app.add_option("--csv", out.csv, "the table as CSV")->type_name("FILE"));
    NamesAFile(app.add_option("--json", out.json, "the table as JSON lines")->type_name("FILE"));
    NamesAFile(app.add_option("--reg", out.reg, "the best combination's settings as a .reg fragment")
                   ->type_name("FILE"));
    NamesAFile(app.add_option("--plot", out.plot, "SVG: error (p95) against samples per second")
                   ->type_name("FILE"));
}

}  // namespace

// Binds the options to `o`, which must live until the command line is parsed. SCENARIO and --vary
// are not marked as required here; RunSweep checks for them itself and answers with its own
// message.
void AddSweepOptions(CLI::App& app, SweepOptions& o) {
    app.add_option("SCENARIO", o.run.scenario, "the scenario file");
    // An option bound to a vector would otherwise go on taking the arguments after it. With one
    // value for each --vary, a SCENARIO that follows is not swallowed as another value.
    app.add_option("--vary", o.vary,
                   "a setting and its values: NAME=1,2,4 | NAME=0..3 | NAME=100..500:100; "
                   "NAME+NAME=... gives several settings the same values (repeatable)")
        ->type_name("NAME=VALUES")
        ->allow_extra_args(false);
    AddSettingOption(app, o.run.settings, "a dword setting of the driver in every combination (repeatable)");
    // The pointer is kept because --seeds excludes this option below: one seed or a list, not
    // both.
    CLI::Option* seed =
        app.add_option("--seed", o.run.seed, "the panel's noise and outliers, the same for every combination")
            ->type_name("N")
            ->capture_default_str();
    app.add_option("--seeds", o.seeds,
                   "runs every combination at each of these seeds (1..10, or a list) and judges it over them")
        ->type_name("SEEDS")
        ->excludes(seed);
    app.add_option("--judge", o.judge,
                   "how a combination's figures over its seeds are taken: worst, median, mean, or pNN "
                   "(the value NN % of the seeds are as good as)")
        ->type_name("WORST|pNN|MEAN")
        ->capture_default_str();
    // The range refuses 0 from the command line, which leaves a 0 in `o.jobs` free to mean one job
    // per processor in RunCellsOf.
    app.add_option("-j,--jobs", o.jobs, "runs at once (default: one per processor)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    app.add_option("--best", o.best,
                   "the figure the best combination is chosen by: " + MetricHelp())
        ->type_name("FIGURE")
        ->capture_default_str();
    app.add_option("--require", o.require,
                   "a bound the best must keep: FIGURE<=X or FIGURE>=X, e.g. rate>=40, "
                   "rejection<=5% (repeatable)")
        ->type_name("FIGURE<=X")
        ->allow_extra_args(false);
    app.add_option("--shard", o.shard,
                   "runs only shard K of N of the runs and writes PREFIX.shard-K-of-N.json (merge them "
                   "with touchsim sweep merge)")
        ->type_name("K/N");
    AddOutputOptions(app, o.outputs);
    AddLimitOptions(app, o.run.limits);
}

void AddMergeOptions(CLI::App& app, MergeOptions& o) {
    app.add_option("PARTS", o.parts, "the shards' partial results (PREFIX.shard-K-of-N.json), every K of N")
        ->required();
    AddOutputOptions(app, o.outputs);
}

std::string SweepHelpFooter() {
    // Plain text that nothing ties to the code: the limits, exit codes, file names, tie order and
    // stop behaviour stated here have to be kept in step by hand when the code changes.
    return R"(Runs the scenario once for every combination of the --vary values, at every
seed of --seeds (or at the one --seed), each run a process of its own with
the combination's settings given as --set (over the scenario's registry and
set lines), on the virtual clock.

  touchsim sweep panel.scn --vary Samples=1,2,4,8 --vary DummySamples=0..3 \
      --vary MaxXVariance+MaxYVariance=20,50,100 --seeds 1..10 \
      --best error --require rate>=40 --out tuning/panel

The table (standard output, --table, --csv, --json) has one row per
combination, in the order of the cross product (the first --vary changes
slowest), the same for any -j: its summary figures, or why a run failed
(a failed combination is a row, not the end of the sweep). With several
seeds a row's figures are taken over its seeds as --judge says (the worst
seed unless told otherwise), the table gives the --best figure's mean,
spread (sd), range and worst seed, and says how sure the best is against
the runner-up (their ranges over the seeds, and on how many seeds the best
did better). Rows marked * are the front: no other combination is as good
on error (p95), rejection rate and samples per second and better on one of
them. The best combination by --best among those that ran whole and keep
every --require (ties: lower error, lower rejection rate, more samples per
second, the earlier combination) is written as a REGEDIT4 fragment (--reg)
for the driver's key; --plot draws error against samples per second, the
front joined and ringed in black, the best in blue.

--shard K/N runs the K-th of N slices of the runs (every N-th run from the
K-th) and writes PREFIX.shard-K-of-N.json with what identifies the plan
(its settings, seeds, criterion, limits, the inputs' content hashes) and
the build; a shard whose result of this plan and build exists is not run
again. touchsim sweep merge PARTS... --out PREFIX writes from the N parts
what one unsharded sweep writes, byte for byte.

Exit codes:
  0  every output written, and a best combination found (a shard: its
     result written, or there already)
  1  the sweep ran, but no combination qualifies as the best (no .reg is
     written, and an earlier one of the same name is removed), or an output
     could not be written
  2  bad usage or bad input: nothing ran and no output was written

At most 10000 combinations and 100000 runs. Outputs are checked before
anything runs (not an input, not each other, writable, not written by
another touchsim now) and written as one set: each into a temporary file,
all renamed into place together at the end, or none. A stop (Ctrl-C, TERM,
HUP, QUIT) ends the runs and writes no output.)";
}

std::string MergeHelpFooter() {
    // The promise of identical bytes holds because RunMerge and RunSweep both go through
    // RowsFromRecords and WriteSweep; an output made in only one of them would break it.
    return R"(Merges the partial results of a sweep run as N shards (--shard K/N) into the
outputs one unsharded sweep writes, byte for byte: the table, CSV, JSON lines,
the best combination's .reg and the plot. The parts must be of one plan (the
same scenario and inputs, settings, seeds, criterion and limits) and one
build, every shard of the N once. Exit codes as the sweep's.)";
}

// Goes from the cheap checks to the costly ones: options, scenario, plan, outputs, then the runs.
// Whatever is refused before the runs returns kExitBadInput; trouble after them returns
// kExitStepFailed.
int RunSweep(const SweepOptions& options, const CombinationRun& run) {
    if (options.run.scenario.empty()) return BadInput("SCENARIO is required");
    if (options.vary.empty()) return BadInput("--vary is required");
    Shard shard;
    std::string error;
    if (!options.shard.empty()) {
        if (!ParseShard(options.shard, &shard, &error)) return BadInput("--shard: " + error);
        const SweepOutputOptions& o = options.outputs;
        // A shard sees only some of the runs and cannot make a table or choose a best, so the
        // outputs named one by one are refused instead of being ignored.
        if (o.out.empty() || !o.table.empty() || !o.csv.empty() || !o.json.empty() || !o.reg.empty() ||
            !o.plot.empty())
            return Refuse("--shard writes PREFIX.shard-K-of-N.json: give --out PREFIX and no other output"),
                   kExitBadInput;
    }
    // The scenario is loaded under the limits its runs will have, so a script that breaks them is
    // refused once here and not by every run.
    ScenarioLimits limits;
    limits.stepLimitMs = options.run.limits.StepMs();
    limits.maxSteps = options.run.limits.maxSteps;
    Scenario scenario;
    if (!LoadScenario(options.run.scenario, limits, &scenario, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitBadInput;
    }
    SweepDescription sweep;
    sweep.scenario = options.run.scenario;
    // Set before Plan, which combines these fixed settings with the varied ones.
    sweep.fixed = options.run.settings;
    sweep.identity = IdentifyRun(InputHashes(scenario), false);
    std::vector<Combination> combinations;
    if (!Plan(options, &sweep, &combinations)) return kExitBadInput;
    // Leaves before the outputs are prepared: a shard writes its partial result alone and does its
    // own checks and locking.
    if (!options.shard.empty()) return RunShard(scenario, options, sweep, combinations, shard, run);

    Outputs outputs(options.outputs);
    if (!outputs.Prepare(scenario.inputs, &error)) return BadInput(error);
    // An unsharded sweep is every cell in order, 0 to n - 1, so records[i] belongs to cell i as
    // RowsFromRecords expects.
    std::vector<size_t> cells(combinations.size() * sweep.seeds.size());
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = i;
    std::vector<JsonRecord> records;
    int stop = 0;
    if (!RunCellsOf(scenario, options, sweep, combinations, cells, run, &records, &stop)) EndByStop("sweep", stop);
    // The rows come from the runs' records as a merge reads them from the
    // parts: one way to the outputs, so both write the same bytes.
    std::vector<SweepRow> rows;
    if (!RowsFromRecords(sweep, combinations, records, &rows, &error)) {
        Refuse(error);
        return kExitStepFailed;
    }
    return WriteSweep(sweep, outputs, rows);
}

// Runs no simulation: it reads all the parts, checks that they belong together and to this build,
// rebuilds the sweep from their description and ends in the same WriteSweep. Every refusal up to
// there is bad input, with no output written.
int RunMerge(const MergeOptions& options) {
    std::vector<Partial> parts(options.parts.size());
    std::string error;
    for (size_t i = 0; i < parts.size(); ++i)
        if (!ReadPartial(options.parts[i], &parts[i], &error)) return BadInput(error);
    CampaignPlan plan;
    std::vector<JsonRecord> records;
    if (!MergeParts(parts, &plan, &records, &error)) return BadInput(error);
    if (plan.command != kCommand)
        return BadInput(parts.front().path + ": the parts of a " + plan.command + ", not of a sweep");
    // The merge writes what this build's sweep would: the parts' build must be it.
    if (plan.version != SimulatorVersion() || plan.build != BuildDescription())
        return BadInput(parts.front().path + ": made by " + plan.version + " (build " + plan.build +
                        "), not by this " + VersionLine());
    SweepDescription sweep;
    sweep.identity.version = plan.version;
    sweep.identity.build = plan.build;
    sweep.identity.clock = "virtual";  // a sweep's runs are on the virtual clock
    sweep.identity.inputs = plan.inputs;
    std::vector<Combination> combinations;
    // The combinations are not stored in the parts but planned again from the axes and settings.
    // Their order must be the one the shards used, since a record is matched to its combination by
    // position alone.
    if (!DescriptionFromRecord(plan.description, &sweep, &error) ||
        !PlanCombinations(sweep.axes, sweep.fixed, &combinations, &error))
        return BadInput(parts.front().path + ": " + error);
    std::vector<SweepRow> rows;
    if (!RowsFromRecords(sweep, combinations, records, &rows, &error))
        return BadInput(parts.front().path + ": " + error);
    Outputs outputs(options.outputs);
    // The parts are the inputs here, so an output that would overwrite one of them is refused.
    if (!outputs.Prepare(options.parts, &error)) return BadInput(error);
    return WriteSweep(sweep, outputs, rows);
}

}  // namespace touchsim
