// scenario.cpp - reading scenario files.
#include "scenario.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace touchsim {
namespace {

// Each verb with the smallest and largest number of arguments it takes.
struct Arity {
    size_t min;
    size_t max;
};

const std::map<std::string, Arity>& Verbs() {
    static const std::map<std::string, Arity> verbs = {
        {"processor", {1, 1}}, {"display", {2, 2}},   {"panel", {1, 14}},
        {"codec", {1, 1}},     {"display-power", {1, 1}}, {"settings-changed", {0, 0}},
        {"watch", {1, 1}},     {"audio", {1, 2}},     {"fault", {1, 2}},
        {"registry", {1, 1}},  {"set", {3, 3}},       {"enable", {0, 0}},
        {"disable", {0, 0}},   {"unload", {0, 0}},    {"calibrate", {0, 1}},
        {"tap", {2, 3}},       {"hold", {3, 3}},      {"drag", {5, 5}},
        {"wait", {1, 1}},      {"power", {1, 1}},
    };
    return verbs;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

bool ParseInt(const std::string& text, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = parsed;
    return true;
}

bool LoadScenario(const std::string& path, Scenario* scenario, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    scenario->path = path;
    scenario->directory = DirectoryOf(path);
    scenario->commands.clear();
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        const size_t hash = text.find('#');
        if (hash != std::string::npos) text.erase(hash);
        std::istringstream words(text);
        Command command;
        command.line = line;
        if (!(words >> command.verb)) continue;
        for (std::string word; words >> word;) command.words.push_back(word);
        const auto verb = Verbs().find(command.verb);
        if (verb == Verbs().end()) {
            *error = path + ":" + std::to_string(line) + ": unknown command '" + command.verb + "'";
            return false;
        }
        if (command.words.size() < verb->second.min || command.words.size() > verb->second.max) {
            *error = path + ":" + std::to_string(line) + ": wrong number of arguments for '" +
                     command.verb + "'";
            return false;
        }
        scenario->commands.push_back(command);
    }
    return true;
}

}  // namespace touchsim
