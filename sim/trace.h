// trace.h - recorded bus accesses and their text form.
//
// A trace is the list of register accesses in the order the bus saw them.
// Filters return new traces; the text form, one access per line, is what
// register-level tests compare against expected sequences:
//
//   W 40E0010C 00000001 GPIO.GPDR3
//
// (direction, physical address, value, block.register), with the time in
// microseconds in front when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum class Access { Read, Write };

struct TraceEntry {
    uint64_t timeMicroseconds = 0;
    Access access = Access::Read;
    uint32_t address = 0;
    uint32_t value = 0;
    std::string block;     // name of the block that claims the address
    std::string reg;       // the block's name for the register
    std::string ToText(bool withTime = false) const;
};

class Trace {
public:
    Trace() = default;
    explicit Trace(std::vector<TraceEntry> entries, size_t dropped = 0);

    const std::vector<TraceEntry>& Entries() const { return entries_; }
    size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    const TraceEntry& operator[](size_t i) const { return entries_.at(i); }
    // Entries the bus dropped because the trace was full.
    size_t Dropped() const { return dropped_; }

    Trace OfBlock(const std::string& block) const;
    Trace WithoutBlock(const std::string& block) const;
    Trace InRange(uint32_t first, uint32_t last) const;  // inclusive
    Trace Reads() const;
    Trace Writes() const;

    // One line per entry, each ended by '\n'.
    std::string ToText(bool withTime = false) const;
    // The lines without their ends, for element-wise comparison.
    std::vector<std::string> Lines(bool withTime = false) const;

    void Append(TraceEntry entry) { entries_.push_back(std::move(entry)); }
    void CountDropped() { ++dropped_; }
    void Clear();

private:
    template <typename Keep>
    Trace Filter(Keep keep) const;
    std::vector<TraceEntry> entries_;
    size_t dropped_ = 0;
};

}  // namespace sim
