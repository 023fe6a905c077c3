// settings.cpp - the driver's registry values and where each came from.
#include "settings.h"

#include <cstring>
#include <set>

#include "line_text.h"
#include "touch_shared.h"

namespace touchsim {
namespace {

// Works out which value the driver would see for each of its registry settings and where that
// value came from. SettingSources records who last wrote each name, whether a single write or an
// imported file, while the values themselves stay in the simulated registry. SettingsInForce joins
// the two into a JSON list: the table's settings first, then the touch buttons, then whatever else
// the run wrote into the key. Names are matched through Folded everywhere, so the case in which
// one was written does not matter.
const int kTouchButtons = 50;  // "TouchButton0" ... "TouchButton49"
const char kTouchButton[] = "TouchButton";

// Folds ASCII letters only, by adding 32: "WaitX" becomes "waitx". Other bytes pass unchanged, so
// UTF-8 sequences stay whole.
std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return folded;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

bool RawValue(const std::string& name, DWORD* type, std::vector<uint8_t>* bytes) {
    return host::RegGetRaw(TOUCH_REGISTRY_KEY, host::FromUtf8(name), type, bytes);
}

// A string value's text, up to its terminator.
std::string Text(const std::vector<uint8_t>& bytes) {
    // The division drops an incomplete last character. Going through c_str() then ends the text at
    // the first NUL, so a REG_MULTI_SZ shows just its first string.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
    return host::ToUtf8(text.c_str());
}

// A value the driver does not read, as it stands.
JsonRecord AsItStands(DWORD type, const std::vector<uint8_t>& bytes) {
    // The size is checked along with the type because a value marked REG_DWORD can hold another
    // number of bytes. Such a value is described by its size and type instead.
    if (type == REG_DWORD && bytes.size() == 4) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data(), 4);
        return value;
    }
    if (IsText(type)) return Text(bytes);
    return std::to_string(bytes.size()) + " bytes of type " + std::to_string(type);
}

void AddOrigin(JsonRecord& entry, const SettingSources::Origin* origin) {
    // No origin means that nobody is on record as having written the value. A line of 0 marks a
    // source without line numbers, and the field is then left out.
    entry["source"] = origin ? origin->source : "default";
    if (origin && origin->line > 0) entry["line"] = origin->line;
}

}  // namespace

const std::vector<SettingInfo>& DriverSettingTable() {
    // Each row holds the name, the value used when the registry has none, how the bytes are read,
    // and the base that an Overlay starts from. The table is static, so the pointers FindSetting
    // returns stay valid.
    static const std::vector<SettingInfo> kTable = {
        {"SamplingInterval", 100, SettingRead::Number, 0},
        {"Samples", 4, SettingRead::Number, 0},
        {"DummySamples", 0, SettingRead::Number, 0},
        {"MaxXVariance", 50, SettingRead::Number, 0},
        {"MaxYVariance", 50, SettingRead::Number, 0},
        {"MaxZVariance", 100, SettingRead::Number, 0},
        {"MinZValue", 0, SettingRead::Number, 0},
        {"WaitSample", 0, SettingRead::Number, 0},
        {"WaitX", 300, SettingRead::Number, 0},
        {"WaitY", 300, SettingRead::Number, 0},
        {"WaitZ", 300, SettingRead::Number, 0},
        {"BitDepth", 10, SettingRead::Number, 0},
        {"MaxCalError", 5, SettingRead::Overlay, 5},
        {"Disabled", 0, SettingRead::Number, 0},
        {"Events", 0, SettingRead::Number, 0},
        {"VRefByp", 0, SettingRead::Number, 0},
        {"Filter", 1, SettingRead::Number, 0},
        {"TouchType", 0, SettingRead::Number, 0},
        {"Sensitivity", 32, SettingRead::Number, 0},
        {"Priority256", 109, SettingRead::Overlay, 0},
        {"HighPriority256", 109, SettingRead::Overlay, 0},
        {"IntGPIO", 0, SettingRead::Number, 0},
        {"UseExternalCodec", 0, SettingRead::Number, 0},
    };
    return kTable;
}

const SettingInfo* FindSetting(const std::string& name) {
    const std::string folded = Folded(name);
    for (const SettingInfo& info : DriverSettingTable())
        if (Folded(info.name) == folded) return &info;
    return nullptr;
}

// The value is always set, to the fallback when false is returned. False covers both a missing
// value and one whose form is not accepted, so a caller that must tell them apart has to check for
// presence itself.
bool ReadSetting(const SettingInfo& info, uint32_t* value) {
    *value = info.fallback;
    DWORD type = 0;
    std::vector<uint8_t> bytes;
    if (!RawValue(info.name, &type, &bytes)) return false;
    if (info.read == SettingRead::Number) {
        // Number wants exactly four bytes and no string type. Other types of that size, such as
        // REG_BINARY, are taken.
        if (bytes.size() != sizeof *value || IsText(type)) return false;
        std::memcpy(value, bytes.data(), sizeof *value);
        return true;
    }
    // Overlay ignores the type and takes up to four bytes, copied over the start of the base. An
    // empty Priority256 therefore gives its base 0, not the fallback 109, while an empty
    // MaxCalError gives 5.
    if (bytes.size() > sizeof *value) return false;
    *value = info.overlayBase;
    std::memcpy(value, bytes.data(), bytes.size());
    return true;
}

void SettingSources::Wrote(const std::string& name, const std::string& source, int line) {
    origins_[Folded(name)] = Origin{name, source, line};
}

void SettingSources::Imported(const std::vector<host::RegImportChange>& changes,
                              const std::string& source, int line) {
    // Changes are applied in file order, so a value written after its key was deleted keeps its
    // new origin, and one written before loses it.
    for (const host::RegImportChange& change : changes) {
        if (change.kind == host::RegImportChange::DeleteKey) {
            // The key and every value in it are gone: each is at its default now.
            if (host::RegKeyWithin(TOUCH_REGISTRY_KEY, change.key)) origins_.clear();
            continue;
        }
        // Each key lying within the other means they are the same key, so values in parent keys
        // and subkeys are passed over.
        if (!host::RegKeyWithin(change.key, TOUCH_REGISTRY_KEY) ||
            !host::RegKeyWithin(TOUCH_REGISTRY_KEY, change.key))
            continue;
        const std::string name = host::ToUtf8(change.name);
        if (change.kind == host::RegImportChange::DeleteValue) origins_.erase(Folded(name));
        else Wrote(name, source, line);
    }
}

const SettingSources::Origin* SettingSources::Find(const std::string& name) const {
    const auto found = origins_.find(Folded(name));
    return found == origins_.end() ? nullptr : &found->second;
}

std::vector<SettingSources::Origin> SettingSources::All() const {
    std::vector<Origin> all;
    for (const auto& entry : origins_) all.push_back(entry.second);
    return all;
}

bool ParseSettingAssignment(const std::string& text, SettingOverride* setting,
                            std::string* reason) {
    // Splits at the first "=" and trims nothing: "waitx=0x12C" sets WaitX to 300, but "WaitX =300"
    // is refused because the name then ends in a blank.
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
    // Takes the table's spelling rather than the one typed. It is stored before the value is
    // parsed, so it changes even when the value is refused.
    setting->name = info->name;
    if (!ParseDword(text.substr(equals + 1), &setting->value)) {
        *reason = Quote(text.substr(equals + 1)) + " is not a dword for " + setting->name +
                  " (0 to 4294967295, or 0x0 to 0xFFFFFFFF)";
        return false;
    }
    return true;
}

JsonRecord SettingsInForce(const SettingSources& sources, uint32_t penGpio) {
    JsonRecord list = JsonRecord::array();
    std::set<std::string> listed;  // folded names
    for (const SettingInfo& info : DriverSettingTable()) {
        listed.insert(Folded(info.name));
        SettingInfo setting = info;
        // The fallback for IntGPIO is not fixed but depends on the caller's penGpio. It is put
        // into a copy, because the table is shared and constant.
        if (std::strcmp(info.name, "IntGPIO") == 0) setting.fallback = penGpio;
        uint32_t value = 0;
        const bool read = ReadSetting(setting, &value);
        const SettingSources::Origin* origin = sources.Find(info.name);
        JsonRecord entry;
        entry["name"] = info.name;
        entry["value"] = value;
        const bool present = RawValue(info.name, nullptr, nullptr);
        // A value that could not be read is not in force, so its origin is withheld. Samples
        // written as a string is listed with value 4 and source "default", and the note below
        // names who wrote the string.
        AddOrigin(entry, read ? origin : nullptr);
        if (present && !read)
            entry["note"] = (origin ? origin->source + "'s" : std::string("the")) +
                            " value is not one the driver reads as a number";
        list.push_back(entry);
    }
    // The touch buttons, up to the first missing one, as the driver loads them.
    for (int i = 0; i < kTouchButtons; ++i) {
        const std::string name = kTouchButton + std::to_string(i);
        DWORD type = 0;
        std::vector<uint8_t> bytes;
        // A gap ends the list: with TouchButton0 and TouchButton2 present, only the first is
        // listed here. If the run wrote TouchButton2, the last loop reports it as unknown.
        if (!RawValue(name, &type, &bytes)) break;
        listed.insert(Folded(name));
        JsonRecord entry;
        entry["name"] = name;
        entry["value"] = Text(bytes);
        AddOrigin(entry, sources.Find(name));
        list.push_back(entry);
    }
    // What else the run wrote into the key: names the driver never reads.
    for (const SettingSources::Origin& origin : sources.All()) {
        if (listed.count(Folded(origin.name))) continue;
        DWORD type = 0;
        std::vector<uint8_t> bytes;
        // An origin can outlast its value, so a name no longer in the registry is skipped.
        if (!RawValue(origin.name, &type, &bytes)) continue;
        JsonRecord entry;
        entry["name"] = origin.name;
        entry["value"] = AsItStands(type, bytes);
        AddOrigin(entry, &origin);
        entry["unknown"] = true;
        list.push_back(entry);
    }
    return list;
}

}  // namespace touchsim
