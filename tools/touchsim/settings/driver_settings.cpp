// driver_settings.cpp - the driver's registry values and where each came from.
#include "settings/driver_settings.h"

#include <cstring>
#include <set>

#include "text/line_text.h"
#include "touch_shared.h"

namespace touchsim {
namespace {

// Bounds both loops over the buttons and the names IsTouchButtonName accepts, so the last index is
// 49.
const int kTouchButtons = 50;  // "TouchButton0" ... "TouchButton49"
const char kTouchButton[] = "TouchButton";

// Only A to Z change, so the bytes of other UTF-8 characters stay as they are. Every map and set
// keyed by name here uses this form, and a lookup with an unfolded name would miss.
std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return folded;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Callers pass null for the type or the bytes when they do not need them, and for both just to ask
// whether the value exists.
bool RawValue(const std::string& name, DWORD* type, std::vector<uint8_t>* bytes) {
    return host::RegGetRaw(TOUCH_REGISTRY_KEY, host::FromUtf8(name), type, bytes);
}

// A string value's text, up to its terminator.
std::string Text(const std::vector<uint8_t>& bytes) {
    // The division drops trailing bytes that do not fill a whole wchar_t.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
    // Going through c_str() ends the text at the first null, so a REG_MULTI_SZ yields its first
    // string only. Data stored without a terminator still ends, at the wstring's own.
    return host::ToUtf8(text.c_str());
}

// A value the driver does not read, as it stands.
void AsItStands(DWORD type, const std::vector<uint8_t>& bytes, SettingInForce* entry) {
    // A REG_DWORD of any other size is described like binary data: three bytes of type 3 give "3
    // bytes of type 3".
    if (type == REG_DWORD && bytes.size() == 4) {
        std::memcpy(&entry->number, bytes.data(), 4);
        return;
    }
    entry->isText = true;
    entry->text = IsText(type) ? Text(bytes)
                               : std::to_string(bytes.size()) + " bytes of type " + std::to_string(type);
}

using Fields = DriverSettings;

// The table's numbers, as the driver reads them.
void AddNumbers(const SettingSources& sources, uint32_t penGpio, std::vector<SettingInForce>* list,
                std::set<std::string>* listed) {
    for (const SettingInfo& info : DriverSettingTable()) {
        // Listed even when the registry has no such value, so that AddUnknown never reports a name
        // of the table.
        listed->insert(Folded(info.name));
        // The table is shared and const, so the pen line goes into a copy of the row as its
        // fallback.
        SettingInfo setting = info;
        if (!info.fixedDefault) setting.fallback = penGpio;
        SettingInForce entry;
        entry.name = info.name;
        // ReadSetting stores the fallback before it looks at the registry, so entry.number holds
        // the default when this is false.
        const bool read = ReadSetting(setting, &entry.number);
        const SettingSources::Entry* written = sources.Find(info.name);
        // A value that was written but cannot be read keeps the Default origin, because the number
        // shown is the default and not what was written.
        if (read && written) entry.origin = written->origin;
        // Tells a present but unreadable value from a missing one, which gets no note. If a `set`
        // line left "Samples" with two bytes, the entry has number 4, origin Default and a note
        // that starts "set's value".
        if (!read && RawValue(info.name, nullptr, nullptr))
            entry.note = (written ? SourceName(written->origin) + "'s" : std::string("the")) +
                         " value is not one the driver reads as a number";
        list->push_back(entry);
    }
}

// The touch buttons, up to the first missing one, as the driver loads them.
void AddTouchButtons(const SettingSources& sources, std::vector<SettingInForce>* list,
                     std::set<std::string>* listed) {
    for (int i = 0; i < kTouchButtons; ++i) {
        const std::string name = kTouchButton + std::to_string(i);
        DWORD type = 0;
        std::vector<uint8_t> bytes;
        // With buttons 0, 1 and 3 present, only 0 and 1 are added here. Button 3 stays out of
        // `listed`, so AddUnknown reports it if the run wrote it.
        if (!RawValue(name, &type, &bytes)) break;
        listed->insert(Folded(name));
        SettingInForce entry;
        entry.name = name;
        entry.isText = true;
        entry.text = Text(bytes);
        if (const SettingSources::Entry* written = sources.Find(name)) entry.origin = written->origin;
        list->push_back(entry);
    }
}

// What else the run wrote into the key: names the driver never reads.
void AddUnknown(const SettingSources& sources, const std::set<std::string>& listed,
                std::vector<SettingInForce>* list) {
    // All() comes in folded-name order, so the unknown values are sorted whatever order they were
    // written in.
    for (const SettingSources::Entry& written : sources.All()) {
        if (listed.count(Folded(written.name))) continue;
        DWORD type = 0;
        std::vector<uint8_t> bytes;
        // A source entry can outlast its value; a name the registry no longer holds is left out.
        if (!RawValue(written.name, &type, &bytes)) continue;
        SettingInForce entry;
        entry.name = written.name;
        AsItStands(type, bytes, &entry);
        entry.origin = written.origin;
        entry.unknown = true;
        list->push_back(entry);
    }
}

}  // namespace

// The defaults are the driver's own (its settings table, the calibration's
// "MaxCalError" and the sample thread's priority), and so is when it reads
// each; the Kit and tools tests hold this table against them.
const std::vector<SettingInfo>& DriverSettingTable() {
    // Built once, on the first call, and never changed, so the pointers FindSetting returns stay
    // valid for the rest of the run. A row with a null field is still listed and loaded, but has
    // no place in DriverSettings.
    static const std::vector<SettingInfo> kTable = {
        {"SamplingInterval", SettingRead::Number, 100, true, 0, &Fields::samplingInterval,
         SettingLoad::Reload, "ms"},
        {"Samples", SettingRead::Number, 4, true, 0, &Fields::samples, SettingLoad::Reload,
         "conversions"},
        {"DummySamples", SettingRead::Number, 0, true, 0, &Fields::dummySamples,
         SettingLoad::Reload, "conversions"},
        {"MaxXVariance", SettingRead::Number, 50, true, 0, &Fields::maxXVariance,
         SettingLoad::Reload, "ADC"},
        {"MaxYVariance", SettingRead::Number, 50, true, 0, &Fields::maxYVariance,
         SettingLoad::Reload, "ADC"},
        {"MaxZVariance", SettingRead::Number, 100, true, 0, &Fields::maxZVariance,
         SettingLoad::Reload, "ADC"},
        {"MinZValue", SettingRead::Number, 0, true, 0, &Fields::minZValue, SettingLoad::Reload,
         "ADC"},
        {"WaitSample", SettingRead::Number, 0, true, 0, &Fields::waitSample, SettingLoad::Reload,
         "µs"},
        {"WaitX", SettingRead::Number, 300, true, 0, &Fields::waitX, SettingLoad::Reload, "µs"},
        {"WaitY", SettingRead::Number, 300, true, 0, &Fields::waitY, SettingLoad::Reload, "µs"},
        {"WaitZ", SettingRead::Number, 300, true, 0, &Fields::waitZ, SettingLoad::Reload, "µs"},
        {"BitDepth", SettingRead::Number, 10, true, 0, &Fields::bitDepth, SettingLoad::Reload,
         "bits"},
        {"MaxCalError", SettingRead::Overlay, 5, true, 5, &Fields::maxCalError,
         SettingLoad::Calibration, "px"},
        {"Disabled", SettingRead::Number, 0, true, 0, &Fields::disabled, SettingLoad::Reload, ""},
        {"Events", SettingRead::Number, 0, true, 0, nullptr, SettingLoad::Reload, ""},
        {"VRefByp", SettingRead::Number, 0, true, 0, nullptr, SettingLoad::Reload, ""},
        {"Filter", SettingRead::Number, 1, true, 0, nullptr, SettingLoad::Reload, ""},
        {"TouchType", SettingRead::Number, 0, true, 0, nullptr, SettingLoad::Reload, ""},
        {"Sensitivity", SettingRead::Number, 32, true, 0, nullptr, SettingLoad::Reload, ""},
        {"Priority256", SettingRead::Overlay, 109, true, 0, nullptr, SettingLoad::Enable, ""},
        {"HighPriority256", SettingRead::Overlay, 109, true, 0, nullptr, SettingLoad::Enable, ""},
        {"IntGPIO", SettingRead::Number, 0, false, 0, nullptr, SettingLoad::Attach, ""},
        {"UseExternalCodec", SettingRead::Number, 0, true, 0, nullptr, SettingLoad::Attach, ""},
    };
    return kTable;
}

// The result of ReadSetting can be ignored, since a missing or unreadable value has already put
// its default in the field. Every field of the struct has a row in the table, so none keeps its
// initial 0.
DriverSettings DriverSettings::FromRegistry() {
    DriverSettings s;
    for (const SettingInfo& info : DriverSettingTable())
        if (info.field) ReadSetting(info, &(s.*info.field));
    return s;
}

// Null for a name outside the table, which includes the touch buttons.
const SettingInfo* FindSetting(const std::string& name) {
    const std::string folded = Folded(name);
    for (const SettingInfo& info : DriverSettingTable())
        if (Folded(info.name) == folded) return &info;
    return nullptr;
}

// The name must be in the table, as the result of FindSetting is used without a check. For
// "IntGPIO" this gives the row's 0, not the pen line, which callers elsewhere put in from penGpio.
uint32_t DefaultOf(const char* name) { return FindSetting(name)->fallback; }

// Accepts just the names the loading loops can build: "touchbutton7" passes, while "TouchButton07"
// and "TouchButton50" do not.
bool IsTouchButtonName(const std::string& name) {
    const std::string prefix = Folded(kTouchButton);
    const std::string folded = Folded(name);
    if (folded.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string digits = folded.substr(prefix.size());
    // The limit of two digits also keeps std::stoi below within range.
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (digits.size() > 1 && digits[0] == '0') return false;
    return std::stoi(digits) < kTouchButtons;
}

// `value` is set on every path: to the fallback when the result is false, otherwise to what the
// registry holds. Callers rely on this and often ignore the result.
bool ReadSetting(const SettingInfo& info, uint32_t* value) {
    *value = info.fallback;
    DWORD type = 0;
    std::vector<uint8_t> bytes;
    if (!RawValue(info.name, &type, &bytes)) return false;
    if (info.read == SettingRead::Number) {
        // The type matters only in that text is refused: four bytes of REG_BINARY count as a
        // number just as a REG_DWORD does.
        if (bytes.size() != sizeof *value || IsText(type)) return false;
        std::memcpy(value, bytes.data(), sizeof *value);
        return true;
    }
    // Too many bytes for the word make the value unreadable, and the fallback set above stands.
    if (bytes.size() > sizeof *value) return false;
    *value = info.overlayBase;
    // Only the bytes present are replaced. On a little-endian machine, a single byte 7 over the
    // base 5 gives 7, and the two bytes 2 and 1 give 258.
    std::memcpy(value, bytes.data(), bytes.size());
    return true;
}

const char* SettingLoadName(SettingLoad load) {
    switch (load) {
        case SettingLoad::Reload:
            return "reload";
        case SettingLoad::Enable:
            return "enable";
        case SettingLoad::Attach:
            return "load";
        case SettingLoad::Calibration:
            return "calibration";
    }
    return "";
}

// The buttons are tested first because the table has no rows for them. For an unknown name `load`
// is left untouched.
bool LoadOfSetting(const std::string& name, SettingLoad* load) {
    if (IsTouchButtonName(name)) {
        *load = SettingLoad::Enable;
        return true;
    }
    const SettingInfo* info = FindSetting(name);
    if (info) *load = info->load;
    return info != nullptr;
}

// Takes a snapshot: values whose SettingLoad is not due keep what an earlier call stored, even if
// the registry has changed since. Enable also takes the Reload rows; the other kinds take only
// their own.
void LoadedSettings::Read(SettingLoad when, uint32_t penGpio, bool keyOpened) {
    for (const SettingInfo& info : DriverSettingTable()) {
        const bool read =
            info.load == when || (when == SettingLoad::Enable && info.load == SettingLoad::Reload);
        if (!read) continue;
        SettingInfo setting = info;
        if (!info.fixedDefault) setting.fallback = penGpio;
        // Starting from the fallback gives each due value its default when the key could not be
        // opened.
        uint32_t value = setting.fallback;
        if (keyOpened) ReadSetting(setting, &value);
        numbers_[Folded(info.name)] = value;
    }
    if (when != SettingLoad::Enable || !keyOpened) return;  // a key not opened leaves the table
    // Emptied first, so that a button deleted since the last enabling does not linger.
    texts_.clear();
    for (int i = 0; i < kTouchButtons; ++i) {
        const std::string name = kTouchButton + std::to_string(i);
        std::vector<uint8_t> bytes;
        // The same stop at the first gap as in AddTouchButtons, so both agree on which buttons
        // count.
        if (!RawValue(name, nullptr, &bytes)) break;
        // Qualified because the member LoadedSettings::Text hides the helper of the same name
        // here.
        texts_[Folded(name)] = touchsim::Text(bytes);
    }
}

// Afterwards Number and Text find nothing, and Judging gives the registry's values alone.
void LoadedSettings::Forget() {
    numbers_.clear();
    texts_.clear();
}

// `value` is untouched when the result is false; Judging depends on that to keep the registry's
// number.
bool LoadedSettings::Number(const std::string& name, uint32_t* value) const {
    const auto found = numbers_.find(Folded(name));
    if (found == numbers_.end()) return false;
    *value = found->second;
    return true;
}

bool LoadedSettings::Text(const std::string& name, std::string* text) const {
    const auto found = texts_.find(Folded(name));
    if (found == texts_.end()) return false;
    *text = found->second;
    return true;
}

// Fills everything from the registry, then lays the loaded numbers over it. If "Samples" was
// loaded as 4 and the registry now says 8, the result is 4 until the next Read that covers it.
// "MaxCalError" is left out of the second step, so it always follows the registry.
DriverSettings LoadedSettings::Judging() const {
    DriverSettings s = DriverSettings::FromRegistry();
    for (const SettingInfo& info : DriverSettingTable())
        if (info.field && info.load != SettingLoad::Calibration)
            Number(info.name, &(s.*info.field));
    return s;
}

std::string SourceName(const SettingOrigin& origin) {
    switch (origin.kind) {
        case SourceKind::Default: return "default";
        case SourceKind::Set: return "set";
        case SourceKind::Option: return "option";
        case SourceKind::File: break;
    }
    return origin.file;
}

// The last write wins, and replaces the spelling of the name as well as the origin.
void SettingSources::Wrote(const std::string& name, const SettingOrigin& origin) {
    entries_[Folded(name)] = Entry{name, origin};
}

// Changes are applied in the order given, so a key deleted and then filled again ends with only
// the values written after the deletion.
void SettingSources::Imported(const std::vector<host::RegImportChange>& changes,
                              const std::string& file, int line) {
    for (const host::RegImportChange& change : changes) {
        if (change.kind == host::RegImportChange::DeleteKey) {
            // The key and every value in it are gone: each is at its default now.
            if (host::RegKeyWithin(TOUCH_REGISTRY_KEY, change.key)) entries_.clear();
            continue;
        }
        // Each key lying within the other means they are the same key; values of a parent or a
        // subkey are passed over.
        if (!host::RegKeyWithin(change.key, TOUCH_REGISTRY_KEY) ||
            !host::RegKeyWithin(TOUCH_REGISTRY_KEY, change.key))
            continue;
        const std::string name = host::ToUtf8(change.name);
        // With its entry gone, Find returns null and the setting shows the Default origin again.
        if (change.kind == host::RegImportChange::DeleteValue) entries_.erase(Folded(name));
        else Wrote(name, SettingOrigin{SourceKind::File, file, line});
    }
}

// The pointer leads into the map, so it must not be kept across an Imported call, which may erase
// the entry.
const SettingSources::Entry* SettingSources::Find(const std::string& name) const {
    const auto found = entries_.find(Folded(name));
    return found == entries_.end() ? nullptr : &found->second;
}

std::vector<SettingSources::Entry> SettingSources::All() const {
    std::vector<Entry> all;
    for (const auto& entry : entries_) all.push_back(entry.second);
    return all;
}

bool ParseSettingAssignment(const std::string& text, SettingOverride* setting,
                            std::string* reason) {
    // Splits at the first '=', so any later one belongs to the value and is left to ParseDword to
    // judge.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        *reason = Quote(text) + " is not NAME=VALUE";
        return false;
    }
    const std::string name = text.substr(0, equals);
    const SettingInfo* info = FindSetting(name);
    if (!info) {
        std::string names;
        for (const SettingInfo& known : DriverSettingTable())
            names += (names.empty() ? "" : ", ") + std::string(known.name);
        *reason = Quote(name) + " is no dword setting of the driver (" + names + ")";
        return false;
    }
    // Stores the table's spelling, so "samples=8" gives "Samples". The name is already written
    // when the number is refused, so `setting` is meaningful only after a true result.
    setting->name = info->name;
    if (!ParseDword(text.substr(equals + 1), &setting->value)) {
        *reason = Quote(text.substr(equals + 1)) + " is not a dword for " + setting->name +
                  " (0 to 4294967295, or 0x0 to 0xFFFFFFFF)";
        return false;
    }
    return true;
}

// The origin is left out on purpose of the comparison: writing 4 over 4 from another source is no
// change of value.
bool SettingValue::SameValue(const SettingValue& other) const {
    return isText == other.isText && (isText ? text == other.text : number == other.number);
}

void SettingHistory::Start(const std::vector<SettingInForce>& inForce) {
    started_ = true;
    values_.clear();
    // Only the SettingValue part of each entry is kept; the name survives as the folded key.
    for (const SettingInForce& s : inForce) values_[Folded(s.name)].push_back(s);
}

void SettingHistory::Note(const std::vector<SettingInForce>& inForce) {
    for (const SettingInForce& s : inForce) {
        std::vector<SettingValue>& values = values_[Folded(s.name)];
        // Only neighbours are compared, so a return to an old value counts: 4, 4, 8, 4 is kept as
        // 4, 8, 4. A setting first seen after Start begins its list here.
        if (values.empty() || !values.back().SameValue(s)) values.push_back(s);
    }
}

void SettingHistory::AddEarlier(std::vector<SettingInForce>* inForce) const {
    for (SettingInForce& s : *inForce) {
        const auto found = values_.find(Folded(s.name));
        // A single noted value is the one in force, so there is nothing earlier to give.
        if (found == values_.end() || found->second.size() < 2) continue;
        // Leaves out the last value: 4, 8, 4 gives 4 and 8 as earlier. Note must therefore have
        // seen the current settings first, or a value that is really earlier would be dropped.
        s.earlier.assign(found->second.begin(), found->second.end() - 1);
    }
}

// The order matters: AddUnknown treats whatever the first two steps did not put in `listed` as
// unknown, so it has to come last.
std::vector<SettingInForce> SettingsInForce(const SettingSources& sources, uint32_t penGpio) {
    std::vector<SettingInForce> list;
    std::set<std::string> listed;  // folded names
    AddNumbers(sources, penGpio, &list, &listed);
    AddTouchButtons(sources, &list, &listed);
    AddUnknown(sources, listed, &list);
    return list;
}

}  // namespace touchsim
