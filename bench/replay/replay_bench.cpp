// Replay speed of the simulated module.
//
// PenDownMinute: the simulator replays bench/replay/minute.scn (calibrate,
// then four 15 s drags at 10 ms sampling) in a child process; the figures are
// simulated seconds per wall second and CPU per delivered sample.
// Outputs/{Minute,Hour}/{text,quiet,json,svg}: the minute and an hour of the
// same writing (hour.scn) with the text report, none (--quiet), JSON lines
// or the picture: also the child's peak memory, what it wrote, and the CPU
// per line it wrote. REPLAY_TOUCHSIM names another simulator to measure.
// GetPointOnModule: one pen-down DigitiserGetPoint with the default
// conversions on the simulated module; CPU and register accesses per sample.
// GetPointDriverOnly: the same sample on a bus that plays back the reads the
// module answered, so the simulated hardware's own cost is taken out: what is
// left is the driver and its platform calls.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "sim/module.h"
#include "sim/touch_rig.h"
#include "touch.h"

extern char** environ;

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// The simulator that runs: this build's, or another (REPLAY_TOUCHSIM) to
// compare builds.
const char* Simulator() {
    const char* other = std::getenv("REPLAY_TOUCHSIM");
    return other && *other ? other : TOUCHSIM_PATH;
}

struct Replay {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double simulatedSeconds = 0;
    long samples = 0;
    double peakRssMiB = 0;  // the simulator's largest resident set
    double outputBytes = 0;  // of the outputs the run wrote (its report on stdout, --json, --svg)
    double outputLines = 0;
};

// What the run writes besides its report: nothing, JSON lines or the picture.
enum class Output { Text, Quiet, Json, Svg };
const char* const kOutputNames[] = {"text", "quiet", "json", "svg"};

// Size and lines of a file, and the file removed.
void Measure(const std::string& path, Replay* replay) {
    FILE* file = std::fopen(path.c_str(), "r");
    char buffer[1 << 16];
    size_t n = 0;
    while (file && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        replay->outputBytes += n;
        for (size_t i = 0; i < n; ++i) replay->outputLines += buffer[i] == '\n';
    }
    if (file) std::fclose(file);
    unlink(path.c_str());
}

// The report's samples and the simulated time of its last line.
void ReadReport(const std::string& path, Replay* replay) {
    FILE* report = std::fopen(path.c_str(), "r");
    char line[512];
    while (report && std::fgets(line, sizeof line, report)) {
        double at = 0;
        long samples = 0;
        if (std::sscanf(line, "[ %lf s]", &at) == 1) replay->simulatedSeconds = at;
        if (std::sscanf(line, "touchsim: %ld samples delivered", &samples) == 1) replay->samples = samples;
    }
    if (report) std::fclose(report);
}

// The arguments of a run of `scenario` with `output`, its files named after `base`.
std::vector<std::string> Arguments(const char* scenario, Output output, const std::string& base) {
    // Long enough for the hour, room for its events.
    std::vector<std::string> args = {Simulator(), scenario, "--run-limit", "4000", "--wall-limit",
                                     "3000", "--max-events", "10000000"};
    if (output != Output::Text) args.push_back("--quiet");
    if (output == Output::Json) args.insert(args.end(), {"--json", base + ".json"});
    if (output == Output::Svg) args.insert(args.end(), {"--svg", base + ".svg"});
    return args;
}

// Runs the simulator on the scenario in a child process: its times, its
// peak memory, what it wrote.
bool RunSimulator(const char* scenario, Output output, Replay* replay, std::string* error) {
    char outputName[] = "/tmp/replay_bench.XXXXXX";
    const int report = mkstemp(outputName);
    if (report < 0) {
        *error = "cannot create a temporary file";
        return false;
    }
    std::vector<std::string> args = Arguments(scenario, output, outputName);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report, STDOUT_FILENO);
    timespec begin{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    const bool ran = spawned == 0 && wait4(child, &status, 0, &usage) == child &&
                     WIFEXITED(status) && WEXITSTATUS(status) == 0;
    clock_gettime(CLOCK_MONOTONIC, &end);
    close(report);
    replay->wallSeconds = (end.tv_sec - begin.tv_sec) + (end.tv_nsec - begin.tv_nsec) / 1e9;
    replay->cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    replay->peakRssMiB = usage.ru_maxrss / 1024.0;  // KiB on Linux
    ReadReport(outputName, replay);
    Measure(outputName, replay);
    if (output == Output::Json) Measure(std::string(outputName) + ".json", replay);
    if (output == Output::Svg) Measure(std::string(outputName) + ".svg", replay);
    if (!ran) *error = std::string("the simulator failed on ") + scenario;
    return ran;
}

// The simulated time and samples of a scenario, from one run with its report.
const Replay& Reference(const char* scenario) {
    static std::map<std::string, Replay> known;
    auto found = known.find(scenario);
    if (found != known.end()) return found->second;
    Replay replay;
    std::string error;
    RunSimulator(scenario, Output::Text, &replay, &error);
    return known[scenario] = replay;
}

void ReplayCounters(benchmark::State& state, const Replay& total, const Replay& reference,
                    Output output) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["sim_s_per_wall_s"] = reference.simulatedSeconds * runs / total.wallSeconds;
    state.counters["cpu_us_per_sample"] = 1e6 * total.cpuSeconds / (reference.samples * runs);
    state.counters["samples"] = static_cast<double>(reference.samples);
    state.counters["peak_rss_mib"] = total.peakRssMiB / runs;
    state.counters["output_mib"] = total.outputBytes / runs / (1 << 20);
    if (output == Output::Text || output == Output::Json) {
        state.counters["lines"] = total.outputLines / runs;
        state.counters["cpu_us_per_line"] = 1e6 * total.cpuSeconds / total.outputLines;
    }
}

// The simulator on a scenario with one kind of output.
void Outputs(benchmark::State& state, const char* scenario, Output output) {
    const Replay& reference = Reference(scenario);
    if (reference.samples == 0 || reference.simulatedSeconds == 0) {
        state.SkipWithError("the simulator's report has no samples");
        return;
    }
    Replay total;
    for (auto _ : state) {
        Replay replay;
        std::string error;
        if (!RunSimulator(scenario, output, &replay, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(replay.wallSeconds);
        total.wallSeconds += replay.wallSeconds;
        total.cpuSeconds += replay.cpuSeconds;
        total.peakRssMiB += replay.peakRssMiB;
        total.outputBytes += replay.outputBytes;
        total.outputLines += replay.outputLines;
    }
    ReplayCounters(state, total, reference, output);
}

void PenDownMinute(benchmark::State& state) { Outputs(state, MINUTE_SCENARIO, Output::Text); }
BENCHMARK(PenDownMinute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The minute and the hour with each output: memory, speed, cost per line.
const struct {
    const char* name;
    const char* scenario;
    int iterations;
} kLengths[] = {{"Minute", MINUTE_SCENARIO, 3}, {"Hour", HOUR_SCENARIO, 1}};

int RegisterOutputs() {
    for (const auto& length : kLengths)
        for (Output output : {Output::Text, Output::Quiet, Output::Json, Output::Svg})
            benchmark::RegisterBenchmark(
                (std::string("Outputs/") + length.name + "/" + kOutputNames[static_cast<int>(output)])
                    .c_str(),
                [length, output](benchmark::State& state) { Outputs(state, length.scenario, output); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(length.iterations);
    return 0;
}
const int kRegistered = RegisterOutputs();

// Answers the reads of one recorded sample in order; writes are checked
// against the recording's addresses only.
class PlaybackBus : public host::Bus {
public:
    struct Access {
        bool write;
        uint32_t address;
        uint32_t value;
    };
    explicit PlaybackBus(std::vector<Access> accesses) : accesses_(std::move(accesses)) {}
    void Rewind() { next_ = 0; }
    size_t Size() const { return accesses_.size(); }
    uint32_t Read32(uint32_t address) override { return Take(false, address).value; }
    void Write32(uint32_t address, uint32_t) override { Take(true, address); }

private:
    const Access& Take(bool write, uint32_t address) {
        if (next_ >= accesses_.size() || accesses_[next_].write != write ||
            accesses_[next_].address != address) {
            std::fprintf(stderr, "replay_bench: the sample left its recording at access %zu\n", next_);
            std::abort();
        }
        return accesses_[next_++];
    }
    std::vector<Access> accesses_;
    size_t next_ = 0;
};

// Records every access it passes on.
class RecordingBus : public host::Bus {
public:
    explicit RecordingBus(host::Bus& inner) : inner_(inner) {}
    uint32_t Read32(uint32_t address) override {
        const uint32_t value = inner_.Read32(address);
        accesses.push_back({false, address, value});
        return value;
    }
    void Write32(uint32_t address, uint32_t value) override {
        inner_.Write32(address, value);
        accesses.push_back({true, address, value});
    }
    std::vector<PlaybackBus::Access> accesses;

private:
    host::Bus& inner_;
};

// The driver attached and enabled with the default settings on a PXA27x with
// a WM9712-class codec, the stylus down and the first sample (the pen-down
// interrupt's) taken: every later sample is a pen-down poll.
struct PenDown {
    PenDown() : module(), rig(module) {
        host::SetDebugEcho(false);
        host::RegClear();
        attached = DigitiserAttach() == DIGITISER_ATTACH_OK && DigitiserEnable();
        rig.Touch(320, 240);
        Sample();
    }
    ~PenDown() {
        host::SetBus(&module.GetBus());
        DigitiserDisable();
        DigitiserDetach();
    }
    static void Sample() {
        SampleFlags flags = 0;
        INT x = 0, y = 0;
        DigitiserGetPoint(&flags, &x, &y);
        benchmark::DoNotOptimize(x);
    }
    sim::Module module;
    sim::TouchRig rig;
    bool attached = false;
};

// False, with the benchmark skipped, when the driver did not come up.
bool Ready(const PenDown& pen, benchmark::State& state) {
    if (!pen.attached) state.SkipWithError("the digitiser did not attach");
    return pen.attached;
}

// The accesses of one sample on the module, as the module answered them.
std::vector<PlaybackBus::Access> RecordOneSample(PenDown& pen) {
    RecordingBus recording(pen.module.GetBus());
    host::SetBus(&recording);
    PenDown::Sample();
    host::SetBus(&pen.module.GetBus());
    return recording.accesses;
}

void GetPointOnModule(benchmark::State& state) {
    PenDown pen;
    if (!Ready(pen, state)) return;
    const size_t perSample = RecordOneSample(pen).size();
    for (auto _ : state) PenDown::Sample();
    state.counters["register_accesses_per_sample"] = static_cast<double>(perSample);
    if (pen.module.GetBus().ErrorCount() != 0) state.SkipWithError("bus errors");
}
BENCHMARK(GetPointOnModule)->Unit(benchmark::kMicrosecond);

void GetPointDriverOnly(benchmark::State& state) {
    PenDown pen;
    if (!Ready(pen, state)) return;
    PlaybackBus playback(RecordOneSample(pen));
    host::SetBus(&playback);
    for (auto _ : state) {
        playback.Rewind();
        PenDown::Sample();
    }
    state.counters["register_accesses_per_sample"] = static_cast<double>(playback.Size());
}
BENCHMARK(GetPointDriverOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
