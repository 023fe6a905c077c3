// partial.cpp - shards of a campaign, their partial files, and the merge.
#include "campaign/partial.h"

#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "files/content_hash.h"
#include "files/input_file.h"
#include "text/line_text.h"

namespace touchsim {
namespace {

// A partial file holds a summary per run (a few kB each, at most 100000
// runs); within what a 32-bit host's size_t counts.
constexpr size_t kMaxPartialBytes = size_t{1} << 30;

// Takes one to nine digits without a leading zero, so "", "0", "08" and "+3" fail. Nine digits
// stay below 2^32, so strtoul cannot overflow even where unsigned long has 32 bits. `*value` is
// left alone on failure.
bool Number(const std::string& text, unsigned long* value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
        text[0] == '0')
        return false;
    *value = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

// The record that CampaignPlan::Hash hashes. Version and build are left out, so the same plan
// hashes alike under two builds, and callers that need one build compare those fields themselves.
// Changing what is put here changes plan hashes, and partial files already written stop matching.
JsonRecord PlanRecord(const CampaignPlan& plan) {
    JsonRecord inputs = JsonRecord::array();
    for (const InputHash& input : plan.inputs) inputs.push_back({{"path", input.path}, {"hash", input.hash}});
    return {{"command", plan.command}, {"cells", plan.cells}, {"inputs", inputs},
            {"description", plan.description}};
}

// Null both for a record that is no object and for an absent key. The pointer leads into `record`,
// so it lasts only as long as that does.
const JsonRecord* Member(const JsonRecord& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto found = record.find(key);
    return found == record.end() ? nullptr : &*found;
}

// A missing member and one of another type both give "", so a header without a version or build
// still reads; Describe has words for that case.
std::string StringOf(const JsonRecord& record, const char* key) {
    const JsonRecord* m = Member(record, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Negative numbers, fractions and numbers in quotes are refused, and `*value` then keeps what it
// had.
bool Count(const JsonRecord& record, const char* key, size_t* value) {
    const JsonRecord* m = Member(record, key);
    if (!m || !m->is_number_unsigned()) return false;
    *value = m->get<size_t>();
    return true;
}

// The header line of a partial file.
bool ReadHeader(const JsonRecord& header, Partial* p, std::string* reason) {
    size_t index = 0, count = 0;
    const JsonRecord* shard = Member(header, "shard");
    const JsonRecord* inputs = Member(header, "inputs");
    const JsonRecord* description = Member(header, "description");
    // The null tests come before the uses they guard. The range test makes 1 <= index <= count <=
    // kMaxShards, so the casts below lose nothing, and ShardCells neither wraps at index - 1 nor
    // steps by 0, which would never end.
    if (StringOf(header, "type") != "partial" || !shard || !Count(*shard, "index", &index) ||
        !Count(*shard, "count", &count) || index < 1 || index > count || count > kMaxShards ||
        !Count(header, "cells", &p->plan.cells) || !inputs || !inputs->is_array() || !description ||
        !description->is_object()) {
        *reason = "not the first line of a shard's partial result (its type, shard, cells, inputs "
                  "and description)";
        return false;
    }
    p->shard.index = static_cast<unsigned>(index);
    p->shard.count = static_cast<unsigned>(count);
    p->plan.command = StringOf(header, "command");
    p->plan.version = StringOf(header, "version");
    p->plan.build = StringOf(header, "build");
    // Kept as the file claims it; MergeParts later computes the hash of the first part's plan and
    // compares.
    p->planHash = StringOf(header, "plan");
    p->plan.description = *description;
    for (const JsonRecord& input : *inputs)
        p->plan.inputs.push_back(InputHash{StringOf(input, "path"), StringOf(input, "hash")});
    return true;
}

std::string Describe(const Partial& p) {
    return p.plan.command + " " + p.planHash + " of " + (p.plan.version.empty() ? "an unnamed version" : p.plan.version) +
           (p.plan.build.empty() ? "" : " (" + p.plan.build + ")");
}

}  // namespace

std::string Shard::Text() const { return std::to_string(index) + "/" + std::to_string(count); }

bool ParseShard(const std::string& text, Shard* shard, std::string* reason) {
    const size_t slash = text.find('/');
    unsigned long k = 0, n = 0;
    // The split is at the first slash: "3/8" gives 3 and 8, while "3/8/2" fails because "8/2" is
    // not all digits. Number refuses 0, so both are at least 1 from here on.
    if (slash == std::string::npos || !Number(text.substr(0, slash), &k) ||
        !Number(text.substr(slash + 1), &n)) {
        *reason = Quote(text) + " is not K/N (shard K of N, both from 1)";
        return false;
    }
    if (n > kMaxShards || k > n) {
        *reason = Quote(text) + ": " +
                  (k > n ? "K is more than N" : "at most " + std::to_string(kMaxShards) + " shards");
        return false;
    }
    shard->index = static_cast<unsigned>(k);
    shard->count = static_cast<unsigned>(n);
    return true;
}

std::vector<size_t> ShardCells(size_t cells, const Shard& shard) {
    std::vector<size_t> mine;
    // Shard 3 of 8 over 480 cells starts at 2 and steps by 8: 2, 10, ... 474, which is 60 cells.
    // With more shards than cells some shards get none, and an empty list is a valid result.
    for (size_t i = shard.index - 1; i < cells; i += shard.count) mine.push_back(i);
    return mine;
}

// The hash is of the serialized text, so it depends on how JsonLine writes a record as well as on
// the values.
std::string CampaignPlan::Hash() const { return ContentHash(JsonLine(PlanRecord(*this))); }

std::string PartialPath(const std::string& prefix, const Shard& shard) {
    return prefix + ".shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".json";
}

std::string PartialText(const CampaignPlan& plan, const Shard& shard, const std::vector<JsonRecord>& records) {
    // Built only for its "inputs" array, so that the file lists the inputs in the very form that
    // was hashed.
    JsonRecord header = PlanRecord(plan);
    JsonRecord first;
    first["type"] = "partial";
    first["command"] = plan.command;
    first["version"] = plan.version;
    first["build"] = plan.build;
    first["plan"] = plan.Hash();
    first["shard"] = {{"index", shard.index}, {"count", shard.count}};
    first["cells"] = plan.cells;
    first["inputs"] = header["inputs"];
    first["description"] = plan.description;
    std::string text = JsonLine(first);
    const std::vector<size_t> cells = ShardCells(plan.cells, shard);
    // Pairs the i-th record with the shard's i-th cell number. The end record counts the records
    // given, so a list longer or shorter than the shard's cells gives a file that ReadPartial
    // refuses.
    for (size_t i = 0; i < cells.size() && i < records.size(); ++i)
        text += JsonLine(JsonRecord{{"type", "cell"}, {"index", cells[i]}, {"record", records[i]}});
    return text + JsonLine(JsonRecord{{"type", "end"}, {"cells", records.size()}});
}

bool ReadPartial(const std::string& path, Partial* partial, std::string* error) {
    std::string text;
    // When the file cannot be read, `partial` is untouched; a refusal further down leaves it
    // partly filled, so callers must not use it after false.
    if (!ReadInputFile(path, kMaxPartialBytes, &text, nullptr, error)) return false;
    *partial = Partial();
    partial->path = path;
    const std::vector<std::string> lines = SplitLines(text);
    // Returns false so that a check can set the message and leave in one statement. `line` counts
    // from 1, hence the n + 1 at the calls.
    const auto refuse = [&](size_t line, const std::string& reason) {
        *error = path + ":" + std::to_string(line) + ": " + reason;
        return false;
    };
    if (lines.empty()) return refuse(1, "empty: not a shard's partial result");
    bool ended = false;
    for (size_t n = 0; n < lines.size(); ++n) {
        // With exceptions turned off, text that does not parse comes back as a discarded value,
        // which the next line turns into a refusal.
        const JsonRecord record = JsonRecord::parse(lines[n], nullptr, false);
        if (record.is_discarded() || !record.is_object()) return refuse(n + 1, "not a JSON line");
        std::string reason;
        if (n == 0) {
            if (!ReadHeader(record, partial, &reason)) return refuse(1, reason);
            continue;
        }
        // The end record must be the last line, so two partial files joined together are refused.
        if (ended) return refuse(n + 1, "a line after the end record");
        const std::string type = StringOf(record, "type");
        size_t index = 0, count = 0;
        const JsonRecord* cell = Member(record, "record");
        if (type == "cell" && Count(record, "index", &index) && cell) {
            // The cell number is taken as it stands; the loop after the end check compares it with
            // the shard's own.
            partial->cells.push_back({index, *cell});
        } else if (type == "end" && Count(record, "cells", &count)) {
            if (count != partial->cells.size())
                return refuse(n + 1, "the end record counts " + std::to_string(count) + " cells, the file has " +
                                         std::to_string(partial->cells.size()));
            ended = true;
        } else {
            return refuse(n + 1, "neither a cell's record nor the end record");
        }
    }
    // A file cut off between two lines still parses line by line; only the absent end record shows
    // it.
    if (!ended) return refuse(lines.size(), "the file has no end record: it is not whole");
    // What the shard should hold is worked out from the header. The sizes are compared first, so
    // that the loop below can index both lists alike.
    const std::vector<size_t> expected = ShardCells(partial->plan.cells, partial->shard);
    if (expected.size() != partial->cells.size())
        return refuse(1, "shard " + partial->shard.Text() + " of " + std::to_string(partial->plan.cells) +
                             " cells has " + std::to_string(expected.size()) + ", the file " +
                             std::to_string(partial->cells.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        if (partial->cells[i].first != expected[i])
            return refuse(i + 2, "cell " + std::to_string(partial->cells[i].first) + " is not shard " +
                                     partial->shard.Text() + "'s cell " + std::to_string(expected[i]));
    return true;
}

bool MergeParts(const std::vector<Partial>& parts, CampaignPlan* plan, std::vector<JsonRecord>* records,
                std::string* error) {
    if (parts.empty()) {
        *error = "no parts to merge";
        return false;
    }
    const Partial& first = parts.front();
    std::set<unsigned> seen;
    for (const Partial& p : parts) {
        // The first part is also compared with itself, which passes. Version and build need their
        // own tests because the plan's hash does not cover them.
        if (p.planHash != first.planHash || p.plan.command != first.plan.command ||
            p.plan.version != first.plan.version || p.plan.build != first.plan.build) {
            *error = p.path + ": not of the plan and build of " + first.path + " (" + Describe(p) + ", not " +
                     Describe(first) + ")";
            return false;
        }
        if (p.shard.count != first.shard.count) {
            *error = p.path + ": shard " + p.shard.Text() + ", but " + first.path + " is shard " +
                     first.shard.Text() + ": the parts of one run are all of N";
            return false;
        }
        if (!seen.insert(p.shard.index).second) {
            *error = p.path + ": shard " + p.shard.Text() + " is given twice";
            return false;
        }
    }
    // Parts from ReadPartial have an index from 1 to N, and repeats were refused above, so N
    // different indexes mean every shard is there.
    if (seen.size() != first.shard.count) {
        std::string missing;
        for (unsigned k = 1; k <= first.shard.count; ++k)
            if (!seen.count(k)) missing += (missing.empty() ? "" : ", ") + std::to_string(k);
        // Cuts at the last comma within the first 201 characters, so the list never ends in half a
        // number.
        if (missing.size() > 200) missing = missing.substr(0, missing.rfind(',', 200)) + ", ...";
        *error = "shards missing of " + std::to_string(first.shard.count) + ": " + missing;
        return false;
    }
    *plan = first.plan;
    // Catches a header whose cells, inputs or description were edited without a new hash. `*plan`
    // is already set by then, but `*records` changes only once the checks have passed.
    if (plan->Hash() != first.planHash) {
        *error = first.path + ": its plan's hash is not the hash of its plan (the file was changed)";
        return false;
    }
    // Records are placed by cell number, so the order of `parts` does not matter. With 5 cells in
    // 2 shards, one part fills 0, 2 and 4, the other 1 and 3.
    records->assign(plan->cells, JsonRecord());
    for (const Partial& p : parts)
        for (const auto& cell : p.cells) (*records)[cell.first] = cell.second;
    return true;
}

EarlierPartial FindEarlierPartial(const std::string& path, const CampaignPlan& plan, const Shard& shard,
                                  std::string* why) {
    struct stat info {};
    // lstat does not follow a symbolic link, so even a dangling one counts as something at the
    // path rather than as nothing.
    if (lstat(path.c_str(), &info) != 0) return EarlierPartial::None;
    Partial earlier;
    std::string error;
    // A file cut off by an interrupted write ends here too: it has no end record, so it is
    // reported as Other and not taken for a finished shard.
    if (!ReadPartial(path, &earlier, &error)) {
        *why = error;
        return EarlierPartial::Other;
    }
    if (earlier.planHash != plan.Hash() || earlier.plan.version != plan.version || earlier.plan.build != plan.build ||
        earlier.plan.command != plan.command) {
        *why = path + ": the result of another plan or build (" + Describe(earlier) + ")";
        return EarlierPartial::Other;
    }
    // The path usually names the shard, but a renamed or copied file can hold another one, so the
    // header decides.
    if (earlier.shard.index != shard.index || earlier.shard.count != shard.count) {
        *why = path + ": the result of shard " + earlier.shard.Text() + ", not " + shard.Text();
        return EarlierPartial::Other;
    }
    return EarlierPartial::Same;
}

}  // namespace touchsim
