// Repeatability under load: every shipped scenario, and one made for the
// purpose (system actions at the very instants of stylus actions), run many
// times at once on the virtual clock; every run's text report, JSON lines and
// SVG must be byte for byte the same.
#include <memory>

#include "touchsim_process.h"

#ifndef TOUCHSIM_REPEAT_RUNS
#define TOUCHSIM_REPEAT_RUNS 16
#endif

namespace {

using namespace touchsim_test;

constexpr int kRuns = TOUCHSIM_REPEAT_RUNS;

struct Scenario {
    const char* name;
    const char* path;  // below the source folder
};

const Scenario kScenarios[] = {
    {"demo", "sim/scenarios/demo.scn"},
    {"system", "sim/scenarios/system.scn"},
    {"pxa320", "sim/scenarios/pxa320.scn"},
    {"noisy", "sim/scenarios/noisy.scn"},
    {"settling", "sim/scenarios/settling.scn"},  // plays recorded strokes
    {"edges", "sim/scenarios/edges.scn"},
    {"same_instant", "tests/tools/scenarios/same_instant.scn"},
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

class TouchsimRepeat : public ::testing::TestWithParam<Scenario> {};

TEST_P(TouchsimRepeat, ManyRunsAtOnceGiveTheSameOutputs) {
    ScratchFolder folder;
    const std::string scenario = std::string(TOUCH_SOURCE_DIR) + "/" + GetParam().path;
    std::vector<std::unique_ptr<TouchsimProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        const std::string run = folder / std::to_string(i);
        runs.push_back(std::make_unique<TouchsimProcess>(
            std::vector<std::string>{scenario, "--json", run + ".json", "--svg", run + ".svg"},
            run + ".txt", run + ".err"));
    }
    for (auto& run : runs) EXPECT_EQ(0, run->Wait());
    for (const char* output : {".txt", ".json", ".svg"}) {
        const std::string first = ReadFile(folder / ("0" + std::string(output)));
        ASSERT_FALSE(first.empty()) << output;
        int differing = 0;
        for (int i = 1; i < kRuns; ++i)
            differing += ReadFile(folder / (std::to_string(i) + output)) != first;
        EXPECT_EQ(0, differing) << differing << " of " << kRuns << " " << output
                                << " outputs differ from the first";
    }
    for (int i = 0; i < kRuns; ++i)
        EXPECT_EQ("", ReadFile(folder / (std::to_string(i) + ".err"))) << "run " << i;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TouchsimRepeat, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
