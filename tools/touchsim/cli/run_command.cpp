// run_command.cpp - one run from the command line: its outputs, its
// watchdog, its end.
#include "cli/run_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "files/line_output.h"
#include "files/output_file.h"
#include "files/output_set.h"
#include "run/host_session.h"
#include "run/runner.h"
#include "sinks/json_sink.h"
#include "sinks/svg_sink.h"
#include "sinks/text_sink.h"
#include "text/number_text.h"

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

// The run's outputs and the sinks that make them.
class RunOutputs {
public:
    explicit RunOutputs(const RunOptions& options)
        : options_(options), json_("--json", options.json), svg_("--svg", options.svg) {}

    // Checked before the run: not an input, not each other, writable; the
    // JSON file opened to be written as the run goes.
    bool Prepare(const std::vector<std::string>& inputs, std::string* error);
    void MakeSinks(bool lineByLine);
    std::vector<RecordSink*> Sinks() const { return sinks_; }
    // Standard output's lines written; false when a write failed.
    bool FlushStdout() { return !stdout_ || stdout_->Flush(); }
    // The files committed together (the JSON and the picture), or neither;
    // false with the errors.
    bool FinishFiles(std::vector<std::string>* errors);
    void FinishText();

private:
    const RunOptions& options_;
    OutputFile json_, svg_;
    OutputSet set_;
    std::unique_ptr<StdoutLines> stdout_;
    std::unique_ptr<StreamedFile> jsonFile_;
    std::unique_ptr<TextSink> text_;
    std::unique_ptr<JsonSink> jsonSink_;
    std::unique_ptr<SvgSink> svgSink_;
    std::vector<RecordSink*> sinks_;
};

bool RunOutputs::Prepare(const std::vector<std::string>& inputs, std::string* error) {
    if (!json_.Prepare(inputs, {&svg_}, error) || !svg_.Prepare(inputs, {&json_}, error))
        return false;
    set_.Add(json_);
    set_.Add(svg_);
    if (!set_.Lock(error)) return false;
    if (!json_.IsFile()) return true;
    jsonFile_ = std::make_unique<StreamedFile>(json_);
    return jsonFile_->Open(error);
}

void RunOutputs::MakeSinks(bool lineByLine) {
    if (options_.TextReport() || json_.IsStdout()) stdout_ = std::make_unique<StdoutLines>(lineByLine);
    if (options_.TextReport()) {
        text_ = std::make_unique<TextSink>(*stdout_);
        sinks_.push_back(text_.get());
    }
    if (json_.IsStdout() || jsonFile_) {
        LineOutput& out = jsonFile_ ? static_cast<LineOutput&>(*jsonFile_) : *stdout_;
        jsonSink_ = std::make_unique<JsonSink>(out, jsonFile_.get());
        sinks_.push_back(jsonSink_.get());
    }
    if (svg_.IsFile()) {
        svgSink_ = std::make_unique<SvgSink>(svg_);
        sinks_.push_back(svgSink_.get());
    }
}

// Each file attempted, whatever became of the other.
bool RunOutputs::FinishFiles(std::vector<std::string>* errors) {
    std::string error;
    if (jsonFile_ && !jsonSink_->Finish(&error)) errors->push_back(error);
    error.clear();
    if (svgSink_ && !svgSink_->Finish(&error)) errors->push_back(error);
    std::vector<std::string> unwritten;
    if (set_.Commit(&unwritten)) return errors->empty();
    for (const std::string& e : unwritten)
        if (std::find(errors->begin(), errors->end(), e) == errors->end()) errors->push_back(e);
    return false;
}

void RunOutputs::FinishText() {
    std::string ignored;
    if (text_) text_->Finish(&ignored);
    if (stdout_) stdout_->Flush();
}

// The end of a run: the failure message, the record closed, the outputs
// written whole, the exit code. Happens once, from the main thread, or from
// the thread that finds the run hung (which then ends the process).
class Ending {
public:
    Ending(const Scenario& scenario, Recorder& recorder, RunOutputs& outputs)
        : scenario_(scenario), recorder_(recorder), outputs_(outputs) {}

    int Finish(RunResult result) {
        std::lock_guard<std::mutex> hold(lock_);
        int status = result.exitCode;
        const bool reportWritten = outputs_.FlushStdout();  // before the message on stderr
        if (result.failed)
            std::fprintf(stderr, "%s:%d: %s: %s\n", scenario_.path.c_str(), result.failure.line,
                         result.failure.command.c_str(), result.failure.message.c_str());
        if (!reportWritten || std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "touchsim: standard output: the report could not be written\n");
            status = std::max(status, kExitStepFailed);
        }
        result.exitCode = status;
        recorder_.Close(result);
        std::vector<std::string> errors;
        if (!outputs_.FinishFiles(&errors)) {
            for (const std::string& e : errors) std::fprintf(stderr, "touchsim: %s\n", e.c_str());
            status = std::max(status, kExitStepFailed);
        }
        outputs_.FinishText();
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
        result.failure.line = recorder_.Line();
        result.failure.message = message;
        result.failure.limit = true;
        for (const Step& step : scenario_.steps) {
            ++result.stepsRun;
            if (step.line != result.failure.line) continue;
            result.failure.command = step.name;
            break;
        }
        recorder_.Note("line " + std::to_string(result.failure.line) + ": " +
                       result.failure.command + " failed: " + message);
        recorder_.Freeze();
        std::_Exit(Finish(result));
    }

private:
    std::mutex lock_;
    const Scenario& scenario_;
    Recorder& recorder_;
    RunOutputs& outputs_;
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

}  // namespace

int RunLoadedScenario(const Scenario& scenario, const RunOptions& options) {
    std::string error;
    RunOutputs outputs(options);
    if (!outputs.Prepare(scenario.inputs, &error)) {
        std::fprintf(stderr, "touchsim: %s\n", error.c_str());
        return kExitBadInput;
    }
    HostSession session(options.realTime);
    // Someone watches a run on the real clock or in a terminal: its lines
    // go out one by one.
    outputs.MakeSinks(options.realTime || isatty(STDOUT_FILENO));
    Recorder recorder(outputs.Sinks(), options.limits.maxEvents, options.scenario, options.seed);
    Ending ending(scenario, recorder, outputs);
    RunResult result;
    {
        Watchdog watchdog(std::chrono::milliseconds(options.limits.WallMs()), ending,
                          "wall-clock limit of " + SecondsText(options.limits.WallMs()) +
                              " (--wall-limit) reached; the run was stopped where it stood");
        Runner runner(options, recorder,
                      [&ending](const std::string& message) { ending.Abandon(message); });
        result = runner.Run(scenario);
    }
    return ending.Finish(result);
}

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

}  // namespace touchsim
