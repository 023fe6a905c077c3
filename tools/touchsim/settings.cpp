// settings.cpp - the driver's dword settings by name.
#include "settings.h"

#include <cctype>

#include "line_text.h"

namespace touchsim {
namespace {

std::string Folded(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

}  // namespace

const std::vector<std::string>& DwordSettingNames() {
    // The digitiser's settings in the order it reads them, then the values
    // the other parts read from the same key.
    static const std::vector<std::string> kNames = {
        "VRefByp", "Filter", "SamplingInterval", "WaitSample", "DummySamples", "Samples",
        "WaitX", "WaitY", "WaitZ", "MinZValue", "MaxXVariance", "MaxYVariance", "MaxZVariance",
        "BitDepth", "Disabled", "TouchType", "Events", "Sensitivity", "MaxCalError",
        "Priority256", "HighPriority256", "IntGPIO", "UseExternalCodec"};
    return kNames;
}

std::string DwordSettingName(const std::string& name) {
    for (const std::string& known : DwordSettingNames())
        if (Folded(known) == Folded(name)) return known;
    return std::string();
}

bool ParseSettingAssignment(const std::string& text, SettingOverride* setting,
                            std::string* reason) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        *reason = Quote(text) + " is not NAME=VALUE";
        return false;
    }
    const std::string name = text.substr(0, equals);
    setting->name = DwordSettingName(name);
    if (setting->name.empty()) {
        std::string names;
        for (const std::string& known : DwordSettingNames()) names += (names.empty() ? "" : ", ") + known;
        *reason = Quote(name) + " is no dword setting of the driver (" + names + ")";
        return false;
    }
    if (!ParseDword(text.substr(equals + 1), &setting->value)) {
        *reason = Quote(text.substr(equals + 1)) + " is not a dword for " + setting->name +
                  " (0 to 4294967295, or 0x0 to 0xFFFFFFFF)";
        return false;
    }
    return true;
}

}  // namespace touchsim
