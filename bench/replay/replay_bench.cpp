// Replay speed of the simulated module.
//
// PenDownMinute: the simulator replays bench/replay/minute.scn (calibrate,
// then four 15 s drags at 10 ms sampling) in a child process; the figures are
// simulated seconds per wall second and CPU per delivered sample.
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
#include <string>
#include <vector>

#include "host.h"
#include "sim/module.h"
#include "sim/touch_rig.h"
#include "touch.h"

extern char** environ;

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

struct Replay {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double simulatedSeconds = 0;
    long samples = 0;
};

// Runs the simulator on the scenario; its report gives the samples and the
// simulated time of the last line.
bool RunSimulator(Replay* replay, std::string* error) {
    char outputName[] = "/tmp/replay_bench.XXXXXX";
    const int output = mkstemp(outputName);
    if (output < 0) {
        *error = "cannot create a temporary file";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    const char* argv[] = {TOUCHSIM_PATH, MINUTE_SCENARIO, nullptr};
    timespec begin{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, TOUCHSIM_PATH, &actions, nullptr,
                                    const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (spawned != 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        close(output);
        unlink(outputName);
        *error = std::string("the simulator failed on ") + MINUTE_SCENARIO;
        return false;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    replay->wallSeconds = (end.tv_sec - begin.tv_sec) + (end.tv_nsec - begin.tv_nsec) / 1e9;
    replay->cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    FILE* report = std::fopen(outputName, "r");
    char line[512];
    while (report && std::fgets(line, sizeof line, report)) {
        double at = 0;
        long samples = 0;
        if (std::sscanf(line, "[ %lf s]", &at) == 1) replay->simulatedSeconds = at;
        if (std::sscanf(line, "touchsim: %ld samples delivered", &samples) == 1) replay->samples = samples;
    }
    if (report) std::fclose(report);
    close(output);
    unlink(outputName);
    if (replay->samples == 0 || replay->simulatedSeconds == 0) {
        *error = "the simulator's report has no samples";
        return false;
    }
    return true;
}

void PenDownMinute(benchmark::State& state) {
    Replay total;
    for (auto _ : state) {
        Replay replay;
        std::string error;
        if (!RunSimulator(&replay, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(replay.wallSeconds);
        total.wallSeconds += replay.wallSeconds;
        total.cpuSeconds += replay.cpuSeconds;
        total.simulatedSeconds += replay.simulatedSeconds;
        total.samples += replay.samples;
    }
    state.counters["sim_s_per_wall_s"] = total.simulatedSeconds / total.wallSeconds;
    state.counters["cpu_us_per_sample"] = 1e6 * total.cpuSeconds / total.samples;
    state.counters["samples"] = static_cast<double>(total.samples) / state.iterations();
}
BENCHMARK(PenDownMinute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
