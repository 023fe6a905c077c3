// json_writer.h - the simulator's JSON: records written straight into a line
// of text as the run goes, and the same format for records that are built
// whole (nlohmann-json's ordered_json, where a record is read or made once).
//
// Both write numbers, text and key order exactly alike, so a record written
// here and one dumped by nlohmann-json are the same bytes: an integer in
// decimal, a double as nlohmann-json's shortest round trip ("0.25", "1.0",
// "1e-05"; NaN and infinities as null), text escaped as it escapes it (text
// that is not UTF-8 replaced by U+FFFD rather than written as bytes no
// parser accepts).
//
//   std::string line;
//   JsonWriter json(line);
//   json.BeginObject();
//   json.Key("type").String("sample");
//   json.Key("x").Signed(-3);
//   json.EndObject();  // line: {"type":"sample","x":-3}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace touchsim {

using JsonRecord = nlohmann::ordered_json;

// A record built whole, as one line with its newline.
std::string JsonLine(const JsonRecord& record);

// Appends JSON to a string: objects and arrays, separators where they
// belong. Keys are the record's own names (plain ASCII, not escaped). What
// it writes gathers in a buffer of its own and reaches the string when that
// fills, at Flush and when the writer goes.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out), at_(buffer_) {}
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    void Flush();

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The next member of the object being written.
    JsonWriter& Key(std::string_view key);

    JsonWriter& Null();
    JsonWriter& Bool(bool value);
    JsonWriter& Unsigned(uint64_t value);
    JsonWriter& Signed(int64_t value);
    JsonWriter& Number(double value);
    JsonWriter& String(std::string_view text);
    // A name of the record's own (a type, an outcome, flag names): plain
    // printable ASCII without quotes, written as it is.
    JsonWriter& Name(std::string_view name);
    // A record built whole, at this place.
    JsonWriter& Record(const JsonRecord& record);

private:
    void Separate();  // the comma before an element that is not its container's first
    char* Room(size_t bytes);  // where `bytes` more go
    void Put(std::string_view text);

    static constexpr int kDepth = 16;
    std::string& out_;
    char buffer_[512];
    char* at_;
    int depth_ = 0;
    bool first_[kDepth] = {true};
    bool afterKey_ = false;
};

// A double as the JSON numbers are written.
void AppendJsonNumber(std::string& out, double value);

}  // namespace touchsim
