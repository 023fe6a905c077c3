// driver_settings.h - the values the driver reads under HARDWARE\DEVICEMAP\TOUCH,
// as the simulator knows them: one table of each value's name, how the
// driver reads it and its default (a test holds it against what the driver
// itself reads from an empty key), the settings as the simulator's judging
// uses them, and where the value in force came from (its default, a .reg
// file, a `set` line, the command line).
//
//   SettingSources sources;
//   sources.Wrote("Samples", {SourceKind::Set, "", 7});  // after host::RegSetDword
//   std::vector<SettingInForce> list = SettingsInForce(sources, 113);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host.h"

namespace touchsim {

// The driver's settings as the simulator judges its work by them.
// FromRegistry fills every field from the table below as the registry holds
// it now (defaults for missing values); LoadedSettings::Judging gives what
// the driver has loaded.
struct DriverSettings {
    uint32_t samplingInterval = 0;  // ms
    uint32_t waitSample = 0;        // us, each conversion
    uint32_t waitX = 0, waitY = 0, waitZ = 0;  // us, settle per axis
    uint32_t dummySamples = 0;
    uint32_t samples = 0;
    uint32_t minZValue = 0;
    uint32_t maxXVariance = 0, maxYVariance = 0, maxZVariance = 0;
    uint32_t bitDepth = 0;
    uint32_t disabled = 0;
    uint32_t maxCalError = 0;  // pixels

    static DriverSettings FromRegistry();
};

// How the driver reads a value: a number of exactly four bytes that is not
// text (any other is missing), or up to four bytes of any type copied over
// a starting word.
enum class SettingRead { Number, Overlay };

// When the driver reads a value, and so when a changed value takes effect:
// at every enabling and at each reload on "TouchSettingsChanged"; at every
// enabling only (the touch buttons, the sample thread's priorities); when
// the library is loaded (the codec's presence, the pen line); afresh at
// each calibration's fit ("MaxCalError").
enum class SettingLoad { Reload, Enable, Attach, Calibration };
// "reload", "enable", "load", "calibration": how the bench names it.
const char* SettingLoadName(SettingLoad load);

struct SettingInfo {
    const char* name;
    SettingRead read;
    uint32_t fallback;     // in force when the value is missing
    bool fixedDefault;     // false: "IntGPIO", whose default is the module's usual pen line
    uint32_t overlayBase;  // Overlay: the word the bytes are copied over
    uint32_t DriverSettings::*field;  // where the judging keeps it (null: not used there)
    SettingLoad load;
    const char* unit;  // "ms", "µs", "conversions", "ADC" (converter counts), "bits", "px" or ""
};

// Every value the driver reads as a number, in a fixed order: the one table.
const std::vector<SettingInfo>& DriverSettingTable();
const SettingInfo* FindSetting(const std::string& name);
// "TouchButton0" ... "TouchButton49", in any case (as the registry compares names).
bool IsTouchButtonName(const std::string& name);
// The table's default of a value it holds (names as the table spells them).
uint32_t DefaultOf(const char* name);

// The value the driver reads for `info`; false when the registry's value
// does not count (missing, or not readable by the driver's rule).
bool ReadSetting(const SettingInfo& info, uint32_t* value);

// When the driver reads the value of this name (a touch button's at
// enabling); false for a name it never reads.
bool LoadOfSetting(const std::string& name, SettingLoad* load);

// What the driver has loaded of its settings, as the simulator saw it load
// them: each value as the registry held it at the driver's last read of it
// (by the value's SettingLoad), or its default when the driver could not
// open its key then. A value the driver has not read yet has none.
class LoadedSettings {
public:
    // The driver read the values `when` names now (Reload: its settings
    // reload; Enable: an enabling, which reads the Reload values too;
    // Attach: the library's load). `keyOpened` false: it could not open its
    // key, and has each value's default.
    void Read(SettingLoad when, uint32_t penGpio, bool keyOpened = true);
    // The library was unloaded: nothing of it is loaded.
    void Forget();
    // The number the driver holds, or its text (a touch button's): false
    // when it has not read the value.
    bool Number(const std::string& name, uint32_t* value) const;
    bool Text(const std::string& name, std::string* text) const;
    // The settings as the driver works by them: those it loaded, and for
    // any it has not read yet (and "MaxCalError", read at every fit) the
    // registry's.
    DriverSettings Judging() const;

private:
    std::map<std::string, uint32_t> numbers_;   // by folded name
    std::map<std::string, std::string> texts_;  // the touch buttons, by folded name
};

// Where a value came from.
enum class SourceKind { Default, File, Set, Option };
struct SettingOrigin {
    SourceKind kind = SourceKind::Default;
    std::string file;  // File: the .reg file as the scenario names it
    int line = 0;      // the scenario line that wrote it; 0 when none
};
// "default", "set", "option", or the file's name: how the record names it.
std::string SourceName(const SettingOrigin& origin);

// Where each value under the driver's key came from, by name (compared as
// the registry compares names).
class SettingSources {
public:
    void Wrote(const std::string& name, const SettingOrigin& origin);
    // What a .reg import changed under the driver's key.
    void Imported(const std::vector<host::RegImportChange>& changes, const std::string& file,
                  int line);

    struct Entry {
        std::string name;  // as last written
        SettingOrigin origin;
    };
    // Null when nothing of the run wrote it.
    const Entry* Find(const std::string& name) const;
    std::vector<Entry> All() const;

private:
    std::map<std::string, Entry> entries_;  // by folded name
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

// A value a setting had: a number, or text, and where it came from.
struct SettingValue {
    bool isText = false;
    uint32_t number = 0;
    std::string text;
    SettingOrigin origin;  // Default also for a value the driver cannot read
    bool SameValue(const SettingValue& other) const;
};

// One value under the driver's key as the run ends: a number, or text (a
// touch button, a value the driver does not read), and the values it had
// before, while the run's strokes were made, each with where it came from.
struct SettingInForce : SettingValue {
    std::string name;
    std::string note;      // why a value present counts as its default
    bool unknown = false;  // a name the driver never reads
    std::vector<SettingValue> earlier;  // oldest first
};

// Every value each setting had from the run's first stroke on: the settings
// in force then, and each change after, as the steps that wrote them left it.
class SettingHistory {
public:
    bool Started() const { return started_; }
    // The settings in force now are the first values.
    void Start(const std::vector<SettingInForce>& inForce);
    // Each setting whose value differs from the last one noted is noted.
    void Note(const std::vector<SettingInForce>& inForce);
    // Each setting's earlier values into `inForce` (the last value noted is
    // the one in force).
    void AddEarlier(std::vector<SettingInForce>* inForce) const;

private:
    bool started_ = false;
    std::map<std::string, std::vector<SettingValue>> values_;  // by folded name
};

// Every setting in force now: the table's numbers, the touch buttons, and
// any other value of the key the run wrote (unknown). A value the driver
// cannot read counts as its default, with a note.
std::vector<SettingInForce> SettingsInForce(const SettingSources& sources, uint32_t penGpio);

}  // namespace touchsim
