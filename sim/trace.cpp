// trace.cpp - filters and text form of recorded bus accesses.
#include "sim/trace.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

// Turns recorded bus accesses into comparable text and narrows a trace to the accesses of
// interest. The filters share one copying helper and return new traces, so they can be chained and
// leave their source intact. Both whole-trace text forms build on the single-entry one.
std::string TraceEntry::ToText(bool withTime) const {
    // Holds 159 characters and the terminator; snprintf cuts longer block and register names.
    char line[160];
    const char direction = access == Access::Read ? 'R' : 'W';
    if (withTime) {
        // Time is padded to 10 columns: 1500 gets six leading spaces. Longer times widen the line.
        std::snprintf(line, sizeof line, "%10" PRIu64 " %c %08" PRIX32 " %08" PRIX32 " %s.%s",
                      timeMicroseconds, direction, address, value, block.c_str(), reg.c_str());
    } else {
        std::snprintf(line, sizeof line, "%c %08" PRIX32 " %08" PRIX32 " %s.%s", direction,
                      address, value, block.c_str(), reg.c_str());
    }
    return line;
}

Trace::Trace(std::vector<TraceEntry> entries, size_t dropped)
    : entries_(std::move(entries)), dropped_(dropped) {}

template <typename Keep>
Trace Trace::Filter(Keep keep) const {
    std::vector<TraceEntry> kept;
    for (const TraceEntry& entry : entries_) {
        if (keep(entry)) kept.push_back(entry);
    }
    // The drop count passes through unchanged and excludes filtered entries: keeping 4 of 10
    // entries with 3 dropped gives Size 4, Dropped 3.
    return Trace(std::move(kept), dropped_);
}

Trace Trace::OfBlock(const std::string& block) const {
    return Filter([&](const TraceEntry& e) { return e.block == block; });
}

Trace Trace::WithoutBlock(const std::string& block) const {
    return Filter([&](const TraceEntry& e) { return e.block != block; });
}

// A first above last matches nothing, giving an empty trace.
Trace Trace::InRange(uint32_t first, uint32_t last) const {
    return Filter([&](const TraceEntry& e) { return e.address >= first && e.address <= last; });
}

Trace Trace::Reads() const {
    return Filter([](const TraceEntry& e) { return e.access == Access::Read; });
}

Trace Trace::Writes() const {
    return Filter([](const TraceEntry& e) { return e.access == Access::Write; });
}

std::string Trace::ToText(bool withTime) const {
    std::string text;
    for (const TraceEntry& entry : entries_) {
        text += entry.ToText(withTime);
        text += '\n';
    }
    return text;
}

std::vector<std::string> Trace::Lines(bool withTime) const {
    std::vector<std::string> lines;
    lines.reserve(entries_.size());
    for (const TraceEntry& entry : entries_) lines.push_back(entry.ToText(withTime));
    return lines;
}

void Trace::Clear() {
    entries_.clear();
    dropped_ = 0;
}

}  // namespace sim
