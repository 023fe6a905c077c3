// settings.h - the values the driver reads under HARDWARE\DEVICEMAP\TOUCH, as
// the simulator knows them: each one's default, how the driver reads it, and
// where the value in force came from (its default, a .reg file, a `set`).
//
//   SettingSources sources;
//   sources.Wrote("Samples", "set", 7);       // after host::RegSetDword
//   JsonRecord list = SettingsInForce(sources, 113);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "json_lines.h"

namespace touchsim {

// How the driver reads a value: a number of exactly four bytes that is not
// text (any other is missing), or up to four bytes of any type copied over
// a starting word.
enum class SettingRead { Number, Overlay };

struct SettingInfo {
    const char* name;
    uint32_t fallback;     // in force when the value is missing
    SettingRead read;
    uint32_t overlayBase;  // Overlay: the word the bytes are copied over
};

// Every value the driver reads as a number, in a fixed order. "IntGPIO"
// has no fixed default: it is the module's usual pen line.
const std::vector<SettingInfo>& DriverSettingTable();
const SettingInfo* FindSetting(const std::string& name);

// The value the driver reads for `info`; false when the registry's value
// does not count (missing, or not readable by the driver's rule).
bool ReadSetting(const SettingInfo& info, uint32_t* value);

// Where each value under the driver's key came from, by name (compared as
// the registry compares names).
class SettingSources {
public:
    // `source`: "set", a .reg file's name, "option"; `line` 0 when none.
    void Wrote(const std::string& name, const std::string& source, int line);
    // What a .reg import changed under the driver's key.
    void Imported(const std::vector<host::RegImportChange>& changes, const std::string& source,
                  int line);

    struct Origin {
        std::string name;  // as last written
        std::string source;
        int line = 0;
    };
    // Null when nothing of the run wrote it.
    const Origin* Find(const std::string& name) const;
    std::vector<Origin> All() const;

private:
    std::map<std::string, Origin> origins_;  // by folded name
};

// A setting given on the command line (--set NAME=VALUE): a dword, over
// whatever the scenario's registry and set lines put there.
struct SettingOverride {
    std::string name;  // as the table spells it ("Samples")
    uint32_t value = 0;
};

// "NAME=VALUE", NAME a value of the table (any case), VALUE decimal or 0x
// hex. False with a reason naming what is wrong (and, for an unknown name,
// the names there are).
bool ParseSettingAssignment(const std::string& text, SettingOverride* setting,
                            std::string* reason);

// Every setting in force now, as JSON objects {name, value, source[, line]}:
// the table's numbers, the touch buttons, and any other value of the key the
// run wrote (marked "unknown": the driver does not read it). A value the
// driver cannot read counts as its default, with a note.
JsonRecord SettingsInForce(const SettingSources& sources, uint32_t penGpio);

}  // namespace touchsim
