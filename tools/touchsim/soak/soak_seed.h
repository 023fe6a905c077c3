// soak_seed.h - one seed's soak: its schedule generated and run, and a
// failure reduced to a small scenario written with its stroke files, which
// plain `touchsim` is then made to replay to see the same failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soak/generator.h"
#include "soak/shrink.h"
#include "soak/soak_run.h"
#include "text/json_writer.h"

namespace touchsim {

// The largest stroke file a soak plays.
constexpr size_t kMaxStrokeFileBytes = 4u << 20;

struct SoakOptions {
    uint32_t seed = 1;
    double hours = 1;
    std::vector<MixEntry> mix = DefaultMix();
    std::string out = ".";                // where a shrunk failure is written
    std::string strokes = "sim/scenarios";  // the stroke files `play` may name (*.csv)
    bool shrink = true;
    ShrinkOptions shrinkOptions;
    double wallSeconds = 3600;  // real time one run of the schedule may take
    std::string command;        // how the seed is run again, for the scenario's header
    std::string mixText;        // the --mix options given (" --mix NAME=W ..."), for it
    std::string touchsim = "/proc/self/exe";  // the simulator that replays a shrunk failure
    std::string scheduleFile;   // the whole schedule written here as a scenario, when given
};

struct SeedReport {
    uint32_t seed = 1;
    double hours = 0;
    unsigned actions = 0;
    unsigned lines = 0;
    SoakVerdict verdict;  // of the whole schedule
    std::string error;    // the soak itself could not be run (its options, its files)
    // A failure: the actions that led there (the last of them the one it
    // was found in), and what the shrinking made of it.
    std::vector<std::string> history;
    unsigned failingAction = 0;  // actions begun up to the failure
    bool shrunk = false;
    unsigned shrunkLines = 0;
    unsigned shrinkRuns = 0;
    double shrinkSeconds = 0;
    std::string scenario;   // the written .scn
    std::string scenarioText;  // what it says, so a campaign's table shows it wherever it is read
    bool replayed = false;  // plain touchsim showed the same failure
    std::string replay;     // what it said
};

// The stroke files of the folder (*.csv, by name).
std::vector<std::string> StrokeFilesIn(const std::string& folder);

SeedReport SoakSeed(const SoakOptions& options);

// The report as text lines and as one JSON record.
std::string SeedText(const SeedReport& report);
JsonRecord SeedRecord(const SeedReport& report);
// A report as its record has it (what a campaign's parent reads of a child).
SeedReport SeedFromRecord(const JsonRecord& record);

}  // namespace touchsim
