// Runs made in the test's own process with the simulator's core linked in:
// each a HostSession, the sinks that collect the record (every part as a
// sink gets it, the JSON lines, the text), a Recorder and a Runner.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "files/line_output.h"
#include "run/host_session.h"
#include "run/runner.h"
#include "sinks/json_sink.h"
#include "sinks/text_sink.h"

namespace touchsim_test {

using namespace touchsim;

// Lines kept in memory.
class StringLines : public LineOutput {
public:
    void Write(std::string_view lines, bool) override { text.append(lines); }
    std::string text;
};

// What a sink got, part by part.
class Collected : public RecordSink {
public:
    void OnEvent(const Event& e) override { events.push_back(e); }
    void OnStrokeBegin(const StrokeStart& s) override { begun.push_back(s); }
    void OnStroke(const Stroke& s) override { strokes.push_back(s); }
    void OnCalibration(const Calibration& c) override { calibrations.push_back(c); }
    void OnSummary(const Summary& s) override { summary = s; }
    void OnResult(const RunResult& r) override { result = r; }
    std::vector<Event> events;
    std::vector<StrokeStart> begun;
    std::vector<Stroke> strokes;
    std::vector<Calibration> calibrations;
    std::optional<Summary> summary;
    std::optional<RunResult> result;
};

struct InProcessRun {
    Collected collected;
    StringLines json, text;
    RunResult result;
    const touchsim::Summary& Summary() const { return *collected.summary; }
};

// A scenario of `lines`, parsed as a scenario's lines are (files named
// relative to `directory`).
inline Scenario ScenarioOf(const std::vector<std::string>& lines,
                           const std::string& directory = ".") {
    Scenario scenario;
    scenario.path = directory + "/in-process.scn";
    scenario.directory = directory;
    for (size_t i = 0; i < lines.size(); ++i) {
        Step step;
        std::string reason;
        EXPECT_TRUE(ParseStepLine(lines[i], static_cast<int>(i + 1), scenario, ScenarioLimits(),
                                  &step, &reason))
            << lines[i] << ": " << reason;
        scenario.steps.push_back(step);
    }
    return scenario;
}

// A run of the scenario in this process, each step executed in turn.
inline InProcessRun RunInProcess(const Scenario& scenario) {
    InProcessRun run;
    RunOptions options;
    options.scenario = scenario.path;
    HostSession session(false);
    JsonSink json(run.json, nullptr);
    TextSink text(run.text);
    Recorder recorder({&run.collected, &json, &text}, options.limits.maxEvents, options.scenario,
                      1);
    {
        Runner runner(options, recorder, [](const std::string& message) {
            ADD_FAILURE() << message;
            std::abort();
        });
        run.result = runner.Run(scenario);
    }
    recorder.Close(run.result);
    std::string ignored;
    text.Finish(&ignored);
    return run;
}

inline InProcessRun RunLines(const std::vector<std::string>& lines) {
    return RunInProcess(ScenarioOf(lines));
}

}  // namespace touchsim_test
