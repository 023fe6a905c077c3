// touchsim - the simulator command line.
//
//   touchsim SCENARIO [--json FILE|-] [--svg FILE] [--seed N] [--set NAME=VALUE]...
//            [--real-time] [--quiet] [--step-limit S] [--run-limit S] [--wall-limit S]
//            [--max-events N] [--max-steps N]
//   touchsim sweep SCENARIO --vary NAME=VALUES... [--seeds SEEDS] [-j N] [--best FIGURE]
//            [--require FIGURE<=X]... [--shard K/N] [--out PREFIX] ...   (sweep.h)
//   touchsim sweep merge PARTS... --out PREFIX
//   touchsim soak --seed S | --seeds A..B [--hours H] [--mix NAME=WEIGHT]...
//            [-j N] [--shard K/N] [--out DIR] [--json FILE] ...   (soak/campaign.h)
//   touchsim soak merge PARTS... [--out DIR] [--json FILE]
//
// Loads TOUCH.dll as the window manager does, plays the window manager's role
// and runs the scenario over the simulated module; reports what the window
// manager and the rest of the system saw. Runs on the virtual clock unless
// --real-time is given. The scenario and its .reg files are checked whole,
// and the outputs prepared, before anything runs.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/options.h"
#include "cli/run_command.h"
#include "record/identity.h"
#include "record/run_record.h"
#include "serve/command.h"
#include "soak/campaign.h"
#include "sweep/sweep.h"

namespace touchsim {
namespace {

// Options given before `sweep`, `soak` or `serve` belong to a single run: refused there.
std::string RunOptionBeforeCommand(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options())
        if (option->count() > 0) return option->get_name();
    return std::string();
}

// --help and --version: their text on standard output, which must take it
// (a full disk is an error, not a success).
int ShowText(const CLI::App& app, const CLI::Success& success) {
    std::ostringstream out, err;
    const int status = app.exit(success, out, err);
    const std::string text = out.str();
    errno = 0;
    if ((!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) ||
        std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "touchsim: standard output: the %s could not be written: %s\n",
                     text.rfind("touchsim ", 0) == 0 && text.find('\n') == text.size() - 1 ? "version" : "help",
                     errno ? std::strerror(errno) : "a write failed");
        return kExitBadInput;
    }
    std::fputs(err.str().c_str(), stderr);
    return status;
}

// What CLI11 does not check itself: an option before a command that is not
// the command's, and what a sweep that runs (not a merge) needs.
void CheckCommands(const CLI::App& app, const CLI::App& sweep, const CLI::App& merge, const CLI::App& serve,
                   const CLI::App& soak, const CLI::App& soakMerge, const SweepOptions& sweepOptions,
                   const RunOptions& options) {
    if (!sweep.parsed() && !serve.parsed() && !soak.parsed()) {
        if (app.get_subcommands().empty() && options.scenario.empty()) throw CLI::RequiredError("SCENARIO");
        return;
    }
    const std::string command = sweep.parsed() ? "sweep" : soak.parsed() ? "soak" : "serve";
    const std::string early = RunOptionBeforeCommand(app);
    if (!early.empty())
        throw CLI::ParseError(early + " before '" + command + "' is an option of a single run; give the " +
                                  command + "'s options after '" + command + "'",
                              CLI::ExitCodes::ArgumentMismatch);
    if (soakMerge.parsed()) {
        const std::string before = RunOptionBeforeCommand(soak);
        if (!before.empty())
            throw CLI::ParseError(before + " before 'merge' is an option of a soak that runs; a merge takes "
                                           "only its parts and outputs",
                                  CLI::ExitCodes::ArgumentMismatch);
        return;
    }
    if (!sweep.parsed()) return;
    if (merge.parsed()) {
        const std::string before = RunOptionBeforeCommand(sweep);
        if (!before.empty())
            throw CLI::ParseError(before + " before 'merge' is an option of a sweep that runs; a merge takes "
                                           "only its parts and outputs",
                                  CLI::ExitCodes::ArgumentMismatch);
        return;
    }
    if (sweepOptions.run.scenario.empty()) throw CLI::RequiredError("SCENARIO");
    if (sweepOptions.vary.empty()) throw CLI::RequiredError("--vary");
}

int Main(int argc, char** argv) {
    // A reader of standard output that goes away (| head) must not end the
    // run before its output files are written: the failed write is reported.
    std::signal(SIGPIPE, SIG_IGN);
    RunOptions options;
    SweepOptions sweepOptions;
    MergeOptions mergeOptions;
    CLI::App app{"Runs a scenario over the simulated module with TOUCH.dll loaded as the window\n"
                 "manager loads it, and reports what the window manager and the rest of the\n"
                 "system saw. `touchsim sweep` runs it for every combination of settings.",
                 "touchsim"};
    AddRunOptions(app, options);
    app.set_version_flag("--version", VersionLine());
    app.footer(HelpFooter());
    CLI::App* sweep = app.add_subcommand(
        "sweep", "runs the scenario for every combination of the settings given to vary, and "
                 "tabulates the runs' summaries (touchsim sweep --help)");
    AddSweepOptions(*sweep, sweepOptions);
    sweep->footer(SweepHelpFooter());
    CLI::App* merge = sweep->add_subcommand(
        "merge", "writes the outputs of a sweep run as shards from their partial results "
                 "(touchsim sweep merge --help)");
    AddMergeOptions(*merge, mergeOptions);
    merge->footer(MergeHelpFooter());
    CampaignOptions soakOptions;
    CLI::App* soak = app.add_subcommand(
        "soak", "runs hours of random use and faults from a seed, every invariant checked, and "
                "shrinks a failure to a scenario (touchsim soak --help)");
    AddSoakOptions(*soak, soakOptions);
    soak->footer(SoakHelpFooter());
    SoakMergeOptions soakMergeOptions;
    CLI::App* soakMerge = soak->add_subcommand(
        "merge", "puts the parts of a soak campaign run as shards together into its table and records");
    AddSoakMergeOptions(*soakMerge, soakMergeOptions);
    const std::function<int()> runServe = serve::AddServeCommands(app);
    CLI::App* serveApp = app.get_subcommand("serve");
    try {
        app.parse(argc, argv);
        CheckCommands(app, *sweep, *merge, *serveApp, *soak, *soakMerge, sweepOptions, options);
    } catch (const CLI::Success& success) {
        return ShowText(app, success);  // --help, --version
    } catch (const CLI::ParseError& e) {
        const char* usage = sweep->parsed() ? (merge->parsed() ? "touchsim sweep merge" : "touchsim sweep")
                            : serveApp->parsed() ? "touchsim serve"
                            : soakMerge->parsed() ? "touchsim soak merge"
                            : soak->parsed()     ? "touchsim soak"
                                                 : "touchsim";
        std::fprintf(stderr, "touchsim: %s\nRun %s --help for the options.\n", e.what(), usage);
        return kExitBadInput;
    }
    if (merge->parsed()) return RunMerge(mergeOptions);
    if (sweep->parsed()) return RunSweep(sweepOptions, RunLoadedScenario);
    if (soakMerge->parsed()) return RunSoakMerge(soakMergeOptions);
    if (soak->parsed()) return RunSoak(soakOptions);
    const int served = runServe();
    if (served >= 0) return served;
    return RunScenario(options);
}

}  // namespace
}  // namespace touchsim

int main(int argc, char** argv) { return touchsim::Main(argc, argv); }
