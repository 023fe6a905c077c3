// json_writer.cpp - JSON written directly, in nlohmann-json's format.
#include "text/json_writer.h"

#include <charconv>
#include <cmath>

namespace touchsim {
namespace {

// Text that needs no escape: printable ASCII without the quote and backslash.
bool Plain(std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    return true;
}

}  // namespace

std::string JsonLine(const JsonRecord& record) {
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void AppendJsonNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[64];
    char* end = nlohmann::detail::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

void JsonWriter::Separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_[depth_]) out_ += ',';
    first_[depth_] = false;
}

JsonWriter& JsonWriter::BeginObject() {
    Separate();
    out_ += '{';
    first_[++depth_] = true;
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    --depth_;
    out_ += '}';
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Separate();
    out_ += '[';
    first_[++depth_] = true;
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    --depth_;
    out_ += ']';
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    Separate();
    out_ += '"';
    out_ += key;
    out_ += "\":";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::Null() {
    Separate();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    Separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Unsigned(uint64_t value) {
    Separate();
    char text[24];
    out_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    return *this;
}

JsonWriter& JsonWriter::Signed(int64_t value) {
    Separate();
    char text[24];
    out_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    Separate();
    AppendJsonNumber(out_, value);
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    Separate();
    if (Plain(text)) {
        out_ += '"';
        out_ += text;
        out_ += '"';
        return *this;
    }
    // Escapes and text that is not UTF-8: as nlohmann-json writes them.
    out_ += JsonRecord(std::string(text)).dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace);
    return *this;
}

JsonWriter& JsonWriter::Record(const JsonRecord& record) {
    Separate();
    out_ += record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return *this;
}

}  // namespace touchsim
