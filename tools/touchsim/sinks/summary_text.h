// summary_text.h - the run's summary in words, line by line, as the text
// report ends with it and the picture's legend shows it. Numbers come as the
// figure table (record/figure_table.h) formats them.
#pragma once

#include <string>
#include <vector>

#include "record/run_record.h"

namespace touchsim {

struct SummaryLine {
    enum Kind { Figures, Defaults };  // Defaults: the settings at their defaults
    Kind kind;
    std::string text;
};

std::vector<SummaryLine> SummaryLines(const Summary& summary);
// How many settings the Defaults line lists.
size_t SettingsAtDefault(const Summary& summary);

// "3 samples", "1 sample".
std::string Plural(size_t n, const char* one, const char* many);

// A stroke's faults of delivery in words ("" for none): "2 samples
// delivered that the driver's rule rejects, 1 delivered stroke without a
// pen-up".
std::string StrokeFaultsText(const Stroke& stroke);

}  // namespace touchsim
