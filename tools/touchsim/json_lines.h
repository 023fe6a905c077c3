// json_lines.h - the simulator's one JSON writer: a record per line, keys in
// the order they were added, text that is not UTF-8 replaced (U+FFFD) rather
// than written as bytes no parser accepts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace touchsim {

using JsonRecord = nlohmann::ordered_json;

// One record as one line, with its newline.
std::string JsonLine(const JsonRecord& record);

}  // namespace touchsim
