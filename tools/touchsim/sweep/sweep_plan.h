// sweep_plan.h - what a sweep varies: settings and the values each takes
// (--vary), and the combinations of them, the cross product in a fixed order.
//
//   --vary Samples=1,2,4,8                   a list
//   --vary DummySamples=0..3                 a range, step 1
//   --vary WaitX=100..500:100                a range with a step
//   --vary MaxXVariance+MaxYVariance=20,50   settings that take one value together
//   --vary Samples=1,4..8:2                  lists and ranges mixed
//
// Values are dwords, decimal or 0x hex; a value given twice is refused. The
// first --vary changes slowest: combination 1 takes the first value of every
// setting, combination 2 the second value of the last setting, and so on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/driver_settings.h"

namespace touchsim {

// Combinations a sweep may have, and runs (combinations x seeds).
constexpr size_t kMaxCombinations = 10000;
constexpr size_t kMaxRuns = 100000;

struct SweepAxis {
    std::vector<std::string> names;  // the driver's spelling
    std::vector<uint32_t> values;

    std::string Label() const;  // "MaxXVariance+MaxYVariance"
};

struct Combination {
    size_t index = 0;              // from 1, in the order of the cross product
    std::vector<uint32_t> values;  // one per axis
};

// One --vary text; false with a reason.
bool ParseSweepAxis(const std::string& text, SweepAxis* axis, std::string* reason);

// Values as --vary takes them ("1,2,4", "0..3", "100..500:100", mixed), each
// once, at most kMaxCombinations: the seeds of --seeds. `what` names them in
// a reason ("seed").
bool ParseValueList(const std::string& text, const std::string& what, std::vector<uint32_t>* values,
                    std::string* reason);

// The cross product of the axes. Refuses a setting on two axes or also among
// `fixed` (the sweep's --set), and more than kMaxCombinations combinations.
bool PlanCombinations(const std::vector<SweepAxis>& axes,
                      const std::vector<SettingOverride>& fixed,
                      std::vector<Combination>* combinations, std::string* reason);

// What a combination's run is given with --set: the fixed settings, then
// each axis's settings at the combination's values.
std::vector<SettingOverride> CombinationSettings(const std::vector<SweepAxis>& axes,
                                                 const std::vector<SettingOverride>& fixed,
                                                 const Combination& combination);

}  // namespace touchsim
