// json_writer.cpp - JSON written directly, in nlohmann-json's format.
#include "text/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace touchsim {
namespace {

// Text that needs no escape: printable ASCII without the quote and backslash.
bool Plain(std::string_view text) {
    // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
    // 0x7E), so non-ASCII text is never taken as plain.
    for (char c : text)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    return true;
}

// A number of whole thousandths (every rounded figure of the record) as
// nlohmann-json writes it, its shortest round trip: the thousandths without
// trailing zeros, "3.0" for a whole number. Held against nlohmann-json for
// every such number up to kMostThousandths (a test samples them).
constexpr long long kMostThousandths = 100000000;

char* Thousandths(char* p, char* end, double value) {
    const double scaled = value * 1000.0;
    // Negated so that NaN is turned away too; the bound also keeps llround in range.
    if (!(std::fabs(scaled) <= kMostThousandths)) return nullptr;
    const long long k = std::llround(scaled);
    // Zero is left to the library because k would lose the sign of -0.0. Dividing back proves the
    // digits exact: 0.1234 gives k = 123, and 0.123 is not the value, so it is refused.
    if (k == 0 || static_cast<double>(k) / 1000.0 != value) return nullptr;
    const unsigned long long magnitude = k < 0 ? 0ull - static_cast<unsigned long long>(k) : k;
    if (k < 0) *p++ = '-';
    p = std::to_chars(p, end, magnitude / 1000).ptr;
    *p++ = '.';
    // For -12.05, k is -12050: the sign and "12." are out, the fraction 50 gives the digits "050",
    // and trimming leaves "-12.05".
    const unsigned fraction = static_cast<unsigned>(magnitude % 1000);
    if (fraction == 0) {
        *p++ = '0';
        return p;
    }
    const char digits[3] = {char('0' + fraction / 100), char('0' + fraction / 10 % 10),
                            char('0' + fraction % 10)};
    // The trimming stops without a bounds check because a nonzero fraction has a nonzero digit.
    int n = 3;
    while (digits[n - 1] == '0') --n;
    for (int i = 0; i < n; ++i) *p++ = digits[i];
    return p;
}

// A double as nlohmann-json writes it; `p` has room for 64 characters.
char* NumberText(char* p, double value) {
    if (!std::isfinite(value)) return std::copy_n("null", 4, p);
    // A refusal comes before anything is written, so the fallback starts again at the same p.
    if (char* end = Thousandths(p, p + 64, value)) return end;
    return nlohmann::detail::to_chars(p, p + 64, value);
}

}  // namespace

std::string JsonLine(const JsonRecord& record) {
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void AppendJsonNumber(std::string& out, double value) {
    char text[64];
    out.append(text, NumberText(text, value));
}

JsonWriter::~JsonWriter() { Flush(); }

// Until this runs, out_ lacks whatever is still buffered.
void JsonWriter::Flush() {
    out_.append(buffer_, at_);
    at_ = buffer_;
}

// Does not advance at_; the caller does, after writing. A request must fit the whole buffer, since
// flushing frees no more than that.
char* JsonWriter::Room(size_t bytes) {
    if (at_ + bytes > buffer_ + sizeof buffer_) Flush();
    return at_;
}

void JsonWriter::Put(std::string_view text) {
    if (text.size() > sizeof buffer_ / 2) {
        // Earlier output must reach out_ first, or the long text would overtake it.
        Flush();
        out_.append(text);
        return;
    }
    at_ = std::copy(text.begin(), text.end(), Room(text.size()));
}

// Runs before every value. In {"a":1,"b":2} Key writes the comma before "b", and the flag it
// leaves makes the value 2 skip its own.
void JsonWriter::Separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_[depth_]) *Room(1) = ',', ++at_;
    first_[depth_] = false;
}

JsonWriter& JsonWriter::BeginObject() {
    Separate();
    *Room(1) = '{', ++at_;
    // Nesting must stay within first_, which holds one flag per open level.
    first_[++depth_] = true;
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    // Returns to the parent's flag, already cleared when this object opened, so a following
    // sibling gets its comma.
    --depth_;
    *Room(1) = '}', ++at_;
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Separate();
    *Room(1) = '[', ++at_;
    first_[++depth_] = true;
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    --depth_;
    *Room(1) = ']', ++at_;
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    // The 4 are a comma, two quotes and a colon. The key goes out unescaped, so it must need no
    // escapes.
    if (key.size() + 4 > sizeof buffer_ / 2) {
        Separate();
        Put("\"");
        Put(key);
        Put("\":");
    } else {
        char* p = Room(key.size() + 4);
        if (!first_[depth_]) *p++ = ',';
        first_[depth_] = false;
        *p++ = '"';
        p = std::copy(key.begin(), key.end(), p);
        *p++ = '"';
        *p++ = ':';
        at_ = p;
    }
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::Null() {
    Separate();
    Put("null");
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    Separate();
    Put(value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::Unsigned(uint64_t value) {
    Separate();
    // The longest 64-bit values take 20 characters, sign included.
    char* p = Room(24);
    at_ = std::to_chars(p, p + 24, value).ptr;
    return *this;
}

JsonWriter& JsonWriter::Signed(int64_t value) {
    Separate();
    char* p = Room(24);
    at_ = std::to_chars(p, p + 24, value).ptr;
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    Separate();
    at_ = NumberText(Room(64), value);
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    if (Plain(text)) return Name(text);
    Separate();
    // Escapes and text that is not UTF-8: as nlohmann-json writes them.
    Put(JsonRecord(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return *this;
}

// Writes the text unchecked; String comes here only after Plain has passed it.
JsonWriter& JsonWriter::Name(std::string_view name) {
    Separate();
    Put("\"");
    Put(name);
    Put("\"");
    return *this;
}

// The library writes the nested levels itself, so depth_ stays as it was.
JsonWriter& JsonWriter::Record(const JsonRecord& record) {
    Separate();
    Put(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return *this;
}

}  // namespace touchsim
