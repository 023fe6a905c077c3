// json_lines.cpp - JSON lines through nlohmann-json.
#include "json_lines.h"

namespace touchsim {

std::string JsonLine(const JsonRecord& record) {
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace touchsim
