// campaign.h - `touchsim soak`: one seed, or a campaign of many seeds run in
// child processes, several at once, with a progress line on a terminal and
// a summary table (text, and JSON lines: a "seed" record per seed in seed
// order, then a "campaign" record of the totals).
//
// A campaign's plan is its range of seeds and the options every seed runs
// with; each seed's record stands on its own (its figures, its failure and
// shrunk scenario), so a range split over several machines gives records a
// merge can put together by seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soak/soak_seed.h"

namespace CLI {
class App;
}

namespace touchsim {

struct CampaignOptions {
    SoakOptions soak;
    std::vector<std::string> mix;  // NAME=WEIGHT, over the default mix
    uint32_t seed = 1;
    std::string seeds;   // "A..B": a campaign
    unsigned jobs = 0;   // seeds at once (a single seed: shrinking candidates at once); 0: processors
    std::string json;    // the JSON lines, FILE
    std::string shard;   // "K/N": only that shard of the campaign's seeds, as a part
    bool noShrink = false;
};

// `touchsim soak merge PARTS... [--out DIR] [--json FILE]`: the shards'
// parts put together into the campaign's table and records.
struct SoakMergeOptions {
    std::vector<std::string> parts;
    std::string out;   // DIR.txt, DIR.json
    std::string json;
};
void AddSoakMergeOptions(CLI::App& merge, SoakMergeOptions& options);
int RunSoakMerge(const SoakMergeOptions& options);

void AddSoakOptions(CLI::App& soak, CampaignOptions& options);
std::string SoakHelpFooter();

// The whole soak; its exit code (0 every seed passed, 1 a seed failed, 2 bad
// usage). A campaign's seeds run as the cells of campaign/cell_pool.h; with
// --shard K/N only the cells of that shard (campaign/partial.h), into a part.
int RunSoak(CampaignOptions options);

// The totals of a campaign's seeds, as the summary shows them.
struct CampaignTotals {
    unsigned seeds = 0, passed = 0, failed = 0, shrunk = 0;
    double virtualHours = 0, wallSeconds = 0;  // wall: of the seeds' runs, added up
    uint64_t actions = 0, steps = 0, strokes = 0, faults = 0, checks = 0;
};
CampaignTotals Totals(const std::vector<SeedReport>& reports);
// The table: a line per seed, the totals, the failures.
std::string CampaignTable(const std::string& title, const std::vector<SeedReport>& reports,
                          double campaignWallSeconds);
JsonRecord CampaignRecord(const std::vector<SeedReport>& reports, double campaignWallSeconds,
                          const CampaignOptions& options);

}  // namespace touchsim
