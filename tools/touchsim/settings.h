// settings.h - driver settings given on the command line (--set NAME=VALUE):
// the dword values the driver reads under HARDWARE\DEVICEMAP\TOUCH.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace touchsim {

struct SettingOverride {
    std::string name;  // as the driver spells it ("Samples")
    uint32_t value = 0;
};

// The dword settings the driver reads, as it spells them.
const std::vector<std::string>& DwordSettingNames();

// The driver's spelling of `name`, matched without regard to case as the
// registry matches names; "" when the driver reads no such dword.
std::string DwordSettingName(const std::string& name);

// "NAME=VALUE", the value decimal or 0x hex. False with a reason naming what
// is wrong (and, for an unknown name, the names there are).
bool ParseSettingAssignment(const std::string& text, SettingOverride* setting,
                            std::string* reason);

}  // namespace touchsim
