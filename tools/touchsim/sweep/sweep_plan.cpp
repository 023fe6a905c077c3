// sweep_plan.cpp - the settings a sweep varies and their combinations.
#include "sweep/sweep_plan.h"

#include <algorithm>
#include <set>

#include "text/line_text.h"

namespace touchsim {
namespace {

// Empty pieces are kept: "1,,2" gives "1", "" and "2", and an empty text gives one empty piece, so
// a stray separator still reaches whoever parses the pieces.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// `reason` is written only on failure, so a caller may chain several calls and keep the first
// refusal.
bool Value(const std::string& text, uint32_t* value, std::string* reason) {
    if (ParseDword(text, value)) return true;
    *reason = Quote(text) + " is not a dword (0 to 4294967295, or 0x0 to 0xFFFFFFFF)";
    return false;
}

// LO..HI or LO..HI:STEP, appended to `values`.
bool Range(const std::string& item, std::vector<uint32_t>* values, std::string* reason) {
    // The item must contain "..", which ParseValueList checks before calling. The colon is
    // searched for from the dots onward, so one inside the low bound stays part of that text and
    // is not taken for the start of a step.
    const size_t dots = item.find("..");
    const size_t colon = item.find(':', dots);
    uint32_t low = 0, high = 0, step = 1;
    // For "0..300:50" the dots are at 1 and the colon at 6, so the high bound is the 6 - 1 - 2 = 3
    // characters from 3 on, "300". Without a colon it runs to the end and the step stays 1.
    if (!Value(item.substr(0, dots), &low, reason) ||
        !Value(item.substr(dots + 2, colon == std::string::npos ? std::string::npos
                                                                 : colon - dots - 2),
               &high, reason) ||
        (colon != std::string::npos && !Value(item.substr(colon + 1), &step, reason)))
        return false;
    if (low > high) {
        *reason = "the range " + Quote(item) + " runs backwards";
        return false;
    }
    // Must come before the count below, which divides by the step.
    if (step == 0) {
        *reason = "the range " + Quote(item) + " has a step of 0";
        return false;
    }
    // Counted before anything is appended, so a huge range costs no memory: 0..300:50 has 300 / 50
    // + 1 = 7 values. The sum is done in 64 bits because 0..4294967295 has 4294967296 values, one
    // more than a dword holds.
    if (uint64_t{high - low} / step + 1 > kMaxCombinations) {
        *reason = "the range " + Quote(item) + " has more than " +
                  std::to_string(kMaxCombinations) + " values";
        return false;
    }
    // A 64-bit counter can step past a high bound of 4294967295, where a 32-bit one would wrap and
    // never end. The high bound is included only if a step lands on it: 1..8:3 gives 1, 4 and 7.
    for (uint64_t v = low; v <= high; v += step) values->push_back(static_cast<uint32_t>(v));
    return true;
}

}  // namespace

std::string SweepAxis::Label() const {
    std::string label;
    for (const std::string& name : names) label += (label.empty() ? "" : "+") + name;
    return label;
}

bool ParseSweepAxis(const std::string& text, SweepAxis* axis, std::string* reason) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals + 1 == text.size()) {
        *reason = Quote(text) + " is not NAME=VALUES (a list 1,2,4, a range 0..3 or 0..300:50)";
        return false;
    }
    // The axis is refilled from scratch; after a refusal it may be left partly filled.
    axis->names.clear();
    axis->values.clear();
    for (const std::string& name : Split(text.substr(0, equals), '+')) {
        const SettingInfo* info = FindSetting(name);
        if (!info) {
            SettingOverride ignored;
            return ParseSettingAssignment(name + "=0", &ignored, reason);  // names the settings
        }
        // The spelling of the settings table is kept rather than the one typed, so this check and
        // the ones in PlanCombinations compare like with like.
        const std::string known = info->name;
        if (std::find(axis->names.begin(), axis->names.end(), known) != axis->names.end()) {
            *reason = known + " is named twice";
            return false;
        }
        axis->names.push_back(known);
    }
    // The names must be complete by now, since the label built from them is what a refusal calls
    // these values.
    return ParseValueList(text.substr(equals + 1), axis->Label(), &axis->values, reason);
}

bool ParseValueList(const std::string& text, const std::string& what, std::vector<uint32_t>* values,
                    std::string* reason) {
    values->clear();
    std::set<uint32_t> seen;
    for (const std::string& item : Split(text, ',')) {
        const size_t before = values->size();
        if (item.find("..") != std::string::npos) {
            if (!Range(item, values, reason)) return false;
        } else {
            uint32_t value = 0;
            if (!Value(item, &value, reason)) return false;
            values->push_back(value);
        }
        // Only the values this item added are checked, against those of all items before it:
        // "4,2..6:2" is refused at the second 4.
        for (size_t i = before; i < values->size(); ++i) {
            if (seen.insert((*values)[i]).second) continue;
            *reason = "the value " + std::to_string((*values)[i]) + " of " + what + " is given twice";
            return false;
        }
        if (values->size() > kMaxCombinations) {
            *reason = what + " has more than " + std::to_string(kMaxCombinations) + " values";
            return false;
        }
    }
    return true;
}

bool PlanCombinations(const std::vector<SweepAxis>& axes,
                      const std::vector<SettingOverride>& fixed,
                      std::vector<Combination>* combinations, std::string* reason) {
    combinations->clear();
    std::vector<std::string> varied;
    size_t count = 1;
    for (const SweepAxis& axis : axes) {
        for (const std::string& name : axis.names) {
            const bool set = std::any_of(fixed.begin(), fixed.end(),
                                         [&](const SettingOverride& s) { return s.name == name; });
            if (set || std::find(varied.begin(), varied.end(), name) != varied.end()) {
                *reason = name + (set ? " is varied and also set (--set)" : " is varied twice");
                return false;
            }
            varied.push_back(name);
        }
        // The count is checked after each axis, so it is at most 10000 before a multiplication;
        // with axes from ParseSweepAxis, the product stays within 100000000 and cannot overflow.
        count *= axis.values.size();
        if (count > kMaxCombinations) {
            *reason = "more than " + std::to_string(kMaxCombinations) + " combinations";
            return false;
        }
    }
    // One position per axis, turned like an odometer. With no axes the count is 1, which gives a
    // single combination without values.
    std::vector<size_t> at(axes.size(), 0);
    for (size_t index = 1; index <= count; ++index) {
        Combination combination;
        combination.index = index;
        for (size_t a = 0; a < axes.size(); ++a) combination.values.push_back(axes[a].values[at[a]]);
        combinations->push_back(combination);
        // The last axis moves first, and one that runs out returns to 0 and carries to the axis
        // before it. Axes of 2 and 3 values go 0 0, 0 1, 0 2, 1 0, 1 1, 1 2.
        for (size_t a = axes.size(); a-- > 0;) {
            if (++at[a] < axes[a].values.size()) break;
            at[a] = 0;
        }
    }
    return true;
}

// The combination must come from the same axes, as its values are matched to them by position.
// Each name of a joined axis gets the same value.
std::vector<SettingOverride> CombinationSettings(const std::vector<SweepAxis>& axes,
                                                 const std::vector<SettingOverride>& fixed,
                                                 const Combination& combination) {
    std::vector<SettingOverride> settings = fixed;
    for (size_t a = 0; a < axes.size(); ++a)
        for (const std::string& name : axes[a].names)
            settings.push_back(SettingOverride{name, combination.values[a]});
    return settings;
}

}  // namespace touchsim
