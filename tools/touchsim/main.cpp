// touchsim - the simulator command line.
//
//   touchsim SCENARIO [--json FILE|-] [--svg FILE] [--seed N] [--set NAME=VALUE]...
//            [--real-time] [--quiet] [--step-limit S] [--run-limit S] [--wall-limit S]
//            [--max-events N] [--max-steps N]
//   touchsim sweep SCENARIO --vary NAME=VALUES... [-j N] [--best FIGURE]
//            [--require FIGURE<=X]... [--out PREFIX] ...   (sweep.h)
//   touchsim soak --seed S | --seeds A..B [--hours H] [--mix NAME=WEIGHT]...
//            [-j N] [--out DIR] [--json FILE] ...   (soak/campaign.h)
//
// Loads TOUCH.dll as the window manager does, plays the window manager's role
// and runs the scenario over the simulated module; reports what the window
// manager and the rest of the system saw. Runs on the virtual clock unless
// --real-time is given. The scenario and its .reg files are checked whole,
// and the outputs prepared, before anything runs.
#include <csignal>
#include <cstdio>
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

// Options given before `sweep` or `serve` belong to a single run: refused there.
std::string RunOptionBeforeCommand(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options())
        if (option->count() > 0) return option->get_name();
    return std::string();
}

int Main(int argc, char** argv) {
    // A reader of standard output that goes away (| head) must not end the
    // run before its output files are written: the failed write is reported.
    std::signal(SIGPIPE, SIG_IGN);
    RunOptions options;
    SweepOptions sweepOptions;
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
    CampaignOptions soakOptions;
    CLI::App* soak = app.add_subcommand(
        "soak", "runs hours of random use and faults from a seed, every invariant checked, and "
                "shrinks a failure to a scenario (touchsim soak --help)");
    AddSoakOptions(*soak, soakOptions);
    soak->footer(SoakHelpFooter());
    const std::function<int()> runServe = serve::AddServeCommands(app);
    CLI::App* serveApp = app.get_subcommand("serve");
    const char* usage = "touchsim";
    try {
        app.parse(argc, argv);
        if (sweep->parsed() || serveApp->parsed() || soak->parsed()) {
            const std::string command = sweep->parsed() ? "sweep" : soak->parsed() ? "soak" : "serve";
            usage = sweep->parsed() ? "touchsim sweep" : soak->parsed() ? "touchsim soak" : "touchsim serve";
            const std::string early = RunOptionBeforeCommand(app);
            if (!early.empty())
                throw CLI::ParseError(early + " before '" + command + "' is an option of a single "
                                          "run; give the " + command + "'s options after '" +
                                          command + "'",
                                      CLI::ExitCodes::ArgumentMismatch);
        } else if (app.get_subcommands().empty() && options.scenario.empty()) {
            throw CLI::RequiredError("SCENARIO");
        }
    } catch (const CLI::Success& success) {
        return app.exit(success);  // --help, --version
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "touchsim: %s\nRun %s --help for the options.\n", e.what(), usage);
        return kExitBadInput;
    }
    if (sweep->parsed()) return RunSweep(sweepOptions, RunLoadedScenario);
    if (soak->parsed()) return RunSoak(soakOptions);
    const int served = runServe();
    if (served >= 0) return served;
    return RunScenario(options);
}

}  // namespace
}  // namespace touchsim

int main(int argc, char** argv) { return touchsim::Main(argc, argv); }
