// partial.h - a campaign split into shards, each shard's result a partial
// file, and the parts merged into the whole.
//
// A campaign (a sweep: combinations x seeds; a soak: seeds) is a plan of
// numbered runs ("cells", from 0). Shard K of N takes the cells whose
// number leaves K-1 when divided by N: deterministic, the same on every
// machine, and slow runs spread over the shards. A shard writes its partial
// result as JSON lines:
//
//   {"type":"partial","command":"sweep","version":...,"build":...,
//    "plan":"xxh128:...","shard":{"index":3,"count":8},"cells":480,
//    "inputs":[{"path":...,"hash":...}],"description":{...}}
//   {"type":"cell","index":2,"record":{...}}      one per cell of the shard
//   {"type":"end","cells":60}
//
// The plan's hash covers the command, the description (everything that
// decides the runs and how their outputs are made), the number of cells and
// the inputs' content hashes. Merging checks that the parts are of one plan
// and one build, that every shard of the N is there once and holds exactly
// its cells, and gives the cells' records in order.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "files/content_hash.h"
#include "text/json_writer.h"

namespace touchsim {

constexpr unsigned kMaxShards = 10000;

struct Shard {
    unsigned index = 1, count = 1;  // K of N, from 1
    bool Whole() const { return count == 1; }
    std::string Text() const;  // "3/8"
};

// "K/N", 1 <= K <= N <= kMaxShards; false with the reason.
bool ParseShard(const std::string& text, Shard* shard, std::string* reason);
// The cells of shard K of N among `cells`, in order.
std::vector<size_t> ShardCells(size_t cells, const Shard& shard);

struct CampaignPlan {
    std::string command;         // "sweep"
    std::string version, build;  // of the tool that runs it
    JsonRecord description;      // what decides the runs and their outputs
    size_t cells = 0;
    std::vector<InputHash> inputs;  // path as given, content hash
    std::string Hash() const;
};

struct Partial {
    std::string path;
    CampaignPlan plan;
    std::string planHash;  // as the file gives it
    Shard shard;
    std::vector<std::pair<size_t, JsonRecord>> cells;  // cell number, its record
};

// Where shard K of N of PREFIX writes: "PREFIX.shard-K-of-N.json".
std::string PartialPath(const std::string& prefix, const Shard& shard);

// The partial file of `shard`: `records` one per cell of ShardCells, in order.
std::string PartialText(const CampaignPlan& plan, const Shard& shard, const std::vector<JsonRecord>& records);

// Reads a partial file whole; false with "PATH:LINE: reason".
bool ReadPartial(const std::string& path, Partial* partial, std::string* error);

// The parts' plan and their cells' records in cell order; false with what
// does not fit (another plan or build, a shard missing or given twice, a
// part that lacks cells of its shard).
bool MergeParts(const std::vector<Partial>& parts, CampaignPlan* plan, std::vector<JsonRecord>* records,
                std::string* error);

// What is at a shard's path before it runs: nothing, the result of this very
// shard of this plan and build (the shard need not run again), or something
// else, which is refused rather than overwritten (`why` says what).
enum class EarlierPartial { None, Same, Other };
EarlierPartial FindEarlierPartial(const std::string& path, const CampaignPlan& plan, const Shard& shard,
                                  std::string* why);

}  // namespace touchsim
