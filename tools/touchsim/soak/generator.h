// generator.h - a soak's schedule made from its seed: the module, its
// settings, and hours of random use and faults, each action drawn by the
// weights of the mix. One seed gives one schedule, the same on every host
// (the random numbers are the generator's own, not the C library's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soak/schedule.h"

namespace touchsim {

// The actions a schedule is drawn from, each with its weight; a weight of 0
// leaves that action out.
struct MixEntry {
    const char* name;
    const char* what;  // for --help and the report
    unsigned weight;
};
std::vector<MixEntry> DefaultMix();
// NAME=WEIGHT over the mix; false with the reason.
bool ApplyMixSetting(const std::string& text, std::vector<MixEntry>* mix, std::string* reason);

struct GeneratorOptions {
    uint32_t seed = 1;
    double hours = 1;
    std::vector<MixEntry> mix = DefaultMix();
    std::vector<std::string> strokeFiles;  // file names `play` may name
};

Schedule GenerateSchedule(const GeneratorOptions& options);

// A seeded random source that every host steps the same way (splitmix64).
class SoakRandom {
public:
    // The seed is mixed first: neighbouring seeds start far apart in the
    // sequence, not one step from each other.
    explicit SoakRandom(uint64_t seed) : state_(seed) { state_ = Next(); }
    uint64_t Next();
    // lo to hi, both included.
    int64_t Uniform(int64_t lo, int64_t hi);
    bool Chance(unsigned percent) { return Uniform(0, 99) < percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& items) {
        return items[static_cast<size_t>(Uniform(0, static_cast<int64_t>(items.size()) - 1))];
    }

private:
    uint64_t state_;
};

}  // namespace touchsim
