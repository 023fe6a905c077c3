// schedule.cpp - a schedule's lines and its text.
#include "soak/schedule.h"

#include <algorithm>

namespace touchsim {

// ActionOfLine counts lines in this same order, prelude first and then action by action, so the
// two must change together.
std::vector<ScheduleLine> Lines(const Schedule& schedule) {
    std::vector<ScheduleLine> lines;
    for (size_t i = 0; i < schedule.prelude.size(); ++i)
        lines.push_back(ScheduleLine{-1, i, schedule.prelude[i]});
    for (size_t a = 0; a < schedule.actions.size(); ++a)
        for (size_t i = 0; i < schedule.actions[a].lines.size(); ++i)
            lines.push_back(ScheduleLine{static_cast<int>(a), i, schedule.actions[a].lines[i]});
    return lines;
}

// With an empty header the text is the schedule's lines alone, which the shrinker uses as the key
// for remembered verdicts.
std::string ScenarioText(const Schedule& schedule, const std::string& header) {
    std::string text;
    size_t start = 0;
    while (start < header.size()) {
        const size_t end = header.find('\n', start);
        text += "# " + header.substr(start, end - start) + "\n";
        // The last header line may lack a newline: substr has clamped the huge count, but npos + 1
        // would wrap to 0 and loop for ever.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (const ScheduleLine& line : Lines(schedule)) text += line.text + "\n";
    return text;
}

std::vector<std::string> PlayedFiles(const Schedule& schedule) {
    std::vector<std::string> files;
    for (const ScheduleLine& line : Lines(schedule)) {
        // A line shorter than five characters compares unequal, so substr(5) is reached only after
        // a full match.
        if (line.text.compare(0, 5, "play ") != 0) continue;
        const std::string file = line.text.substr(5);
        if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    }
    return files;
}

}  // namespace touchsim
