// touchsim - the simulator command line.
//
//   touchsim SCENARIO [--json FILE|-] [--svg FILE] [--seed N] [--set NAME=VALUE]...
//            [--real-time] [--quiet] [--step-limit S] [--run-limit S] [--wall-limit S]
//            [--max-events N] [--max-steps N]
//   touchsim sweep SCENARIO --vary NAME=VALUES... [-j N] [--best FIGURE]
//            [--require FIGURE<=X]... [--out PREFIX] ...   (sweep.h)
//   touchsim serve [SCENARIO] [--port N] [--host ADDR] [--sessions N] ... (serve/server.h)
//
// Loads TOUCH.dll as the window manager does, plays the window manager's role
// and runs the scenario over the simulated module; reports what the window
// manager and the rest of the system saw. Runs on the virtual clock unless
// --real-time is given. The scenario and its .reg files are checked whole,
// and the outputs prepared, before anything runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "host.h"
#include "observer.h"
#include "options.h"
#include "output_file.h"
#include "report.h"
#include "runner.h"
#include "scenario.h"
#include "serve/command.h"
#include "sweep.h"

namespace touchsim {
namespace {

// Real time the watchdog gives beyond the wall-clock limit, a tenth of it
// within these bounds: the run notices the limit itself when it waits for the
// other threads; the watchdog is for a run held where it cannot (inside a
// driver call, or asleep while a driver thread never waits).
const std::chrono::milliseconds kLeastGrace(500);
const std::chrono::milliseconds kMostGrace(5000);

std::chrono::milliseconds Grace(std::chrono::milliseconds limit) {
    return std::clamp(limit / 10, kLeastGrace, kMostGrace);
}

// The end of a run: the failure message, the outputs written whole, the
// summary, the exit code. Happens once, from the main thread, or from the
// thread that finds the run hung (which then ends the process).
class Ending {
public:
    Ending(const Scenario& scenario, const RunOptions& options, Report& report,
           const OutputFile& json, const OutputFile& svg)
        : scenario_(scenario), options_(options), report_(report), json_(json), svg_(svg) {}

    int Finish(const RunResult& result) {
        std::lock_guard<std::mutex> hold(lock_);
        int status = result.exitCode;
        const bool reportWritten = report_.Flush();  // before the message on stderr
        if (result.failed)
            std::fprintf(stderr, "%s:%d: %s: %s\n", scenario_.path.c_str(), result.failure.line,
                         result.failure.command.c_str(), result.failure.message.c_str());
        if (!reportWritten || std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "touchsim: standard output: the report could not be written\n");
            status = std::max(status, kExitStepFailed);
        }
        const JsonRecord summary = report_.SummaryRecord(options_.scenario, options_.seed);
        JsonRecord closing = ResultRecord(result, report_);
        closing["exit_code"] = status;
        std::string error;
        if (json_.IsStdout()) report_.EmitClosing({summary, closing});
        // Each output is made only when a file asks for it.
        if ((json_.IsFile() && !json_.Write(report_.JsonLines({summary, closing}), &error)) ||
            (svg_.IsFile() && !svg_.Write(report_.Svg(summary), &error))) {
            std::fprintf(stderr, "touchsim: %s\n", error.c_str());
            status = std::max(status, kExitStepFailed);
        }
        if (options_.TextReport()) {
            std::printf("%s\n", SummaryText(summary).c_str());
            std::printf("touchsim: %s\n", report_.Summary().c_str());
        }
        std::fflush(stdout);
        std::fflush(stderr);
        return status;
    }

    // The run cannot go on (every thread waits forever, or the wall clock ran
    // out inside a driver call): ends it at the current step and the process.
    [[noreturn]] void Abandon(const std::string& message) {
        RunResult result;
        result.exitCode = kExitStepFailed;
        result.failed = true;
        result.failure.line = report_.Line();
        result.failure.message = message;
        result.failure.limit = true;
        for (const Step& step : scenario_.steps) {
            ++result.stepsRun;
            if (step.line != result.failure.line) continue;
            result.failure.command = step.name;
            break;
        }
        report_.Note("line " + std::to_string(result.failure.line) + ": " +
                     result.failure.command + " failed: " + message);
        report_.Freeze();
        std::_Exit(Finish(result));
    }

private:
    std::mutex lock_;
    const Scenario& scenario_;
    const RunOptions& options_;
    Report& report_;
    const OutputFile& json_;
    const OutputFile& svg_;
};

// Ends a run that overran its real time and could not notice it itself.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds limit, Ending& ending, std::string message)
        : thread_([this, limit, &ending, message] {
              std::unique_lock<std::mutex> hold(lock_);
              if (done_.wait_for(hold, limit + Grace(limit), [this] { return stopped_; }))
                  return;
              const std::string settings = RunawaySettings(DriverSettings::FromRegistry());
              ending.Abandon(message + (settings.empty() ? "" : "; " + settings));
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopped_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool stopped_ = false;
    std::thread thread_;
};

// One run of a checked scenario, from its outputs' check to its exit code;
// the process is one run (the host layer, the registry and the loader are per
// process).
int RunLoadedScenario(const Scenario& scenario, const RunOptions& options) {
    std::string error;
    OutputFile json("--json", options.json);
    OutputFile svg("--svg", options.svg);
    if (!json.Prepare(scenario.inputs, {&svg}, &error) ||
        !svg.Prepare(scenario.inputs, {&json}, &error)) {
        std::fprintf(stderr, "touchsim: %s\n", error.c_str());
        return kExitBadInput;
    }

    host::SetClockMode(options.realTime ? host::ClockMode::Real : host::ClockMode::Virtual);
    host::SetThreadName("window-manager");
    host::SetDebugEcho(false);
    // Someone watches a run on the real clock or in a terminal: its lines
    // go out one by one.
    Report report(options.TextReport(), json.IsStdout(), options.limits.maxEvents,
                  options.realTime || isatty(STDOUT_FILENO));
    Ending ending(scenario, options, report, json, svg);
    RunResult result;
    {
        Watchdog watchdog(std::chrono::milliseconds(options.limits.WallMs()), ending,
                          "wall-clock limit of " + SecondsText(options.limits.WallMs()) +
                              " (--wall-limit) reached; the run was stopped where it stood");
        Runner runner(scenario, options, report,
                      [&ending](const std::string& message) { ending.Abandon(message); });
        result = runner.Run();
    }
    return ending.Finish(result);
}

// One run of one scenario, from its check to its exit code.
int RunScenario(const RunOptions& options) {
    ScenarioLimits limits;
    limits.stepLimitMs = options.limits.StepMs();
    limits.maxSteps = options.limits.maxSteps;
    Scenario scenario;
    std::string error;
    if (!LoadScenario(options.scenario, limits, &scenario, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitBadInput;
    }
    return RunLoadedScenario(scenario, options);
}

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
    app.set_version_flag("--version", Version());
    app.footer(HelpFooter());
    CLI::App* sweep = app.add_subcommand(
        "sweep", "runs the scenario for every combination of the settings given to vary, and "
                 "tabulates the runs' summaries (touchsim sweep --help)");
    AddSweepOptions(*sweep, sweepOptions);
    sweep->footer(SweepHelpFooter());
    const std::function<int()> runServe = serve::AddServeCommands(app);
    CLI::App* serveApp = app.get_subcommand("serve");
    const char* usage = "touchsim";
    try {
        app.parse(argc, argv);
        if (sweep->parsed() || serveApp->parsed()) {
            usage = sweep->parsed() ? "touchsim sweep" : "touchsim serve";
            const std::string early = RunOptionBeforeCommand(app);
            if (!early.empty())
                throw CLI::ParseError(early + " before '" + (sweep->parsed() ? "sweep" : "serve") +
                                          "' is an option of a single run; give its options "
                                          "after the command",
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
    const int served = runServe();
    if (served >= 0) return served;
    return RunScenario(options);
}

}  // namespace
}  // namespace touchsim

int main(int argc, char** argv) { return touchsim::Main(argc, argv); }
