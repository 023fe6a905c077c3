// The registry: HKEY_LOCAL_MACHINE of this process, its keys and typed values,
// and the handles of opened keys.
//
// Key and value names compare without regard to ASCII case (other characters
// compare exactly). Empty path components are ignored, so "A\\B\\" and "A\\B"
// name the same key. Creating a key creates its parents. A handle stays valid
// after its key is deleted; queries through it find no values.
#include <cstring>
#include <map>
#include <mutex>

#include "registry.h"

namespace host {
namespace {

struct Value {
    std::wstring name;  // as first written
    DWORD type = REG_NONE;
    std::vector<uint8_t> bytes;
};

struct Key {
    std::map<std::wstring, Value> values;  // by folded name
};

struct RegistryState {
    std::mutex lock;
    std::map<std::wstring, Key> keys{{L"", Key()}};  // by folded path; "" is the root
    std::map<uintptr_t, std::wstring> handles;       // open key -> folded path
    std::map<uintptr_t, uint16_t> openedBy;          // open key -> the module that opened it
    uintptr_t nextHandle = 0x52470000;
};

RegistryState& State() {
    static RegistryState* state = new RegistryState();  // outlives static destructors
    return *state;
}

wchar_t Fold(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

std::wstring FoldName(const std::wstring& name) {
    std::wstring folded(name);
    for (wchar_t& c : folded) c = Fold(c);
    return folded;
}

// "A\\\\b\\" -> "a\\b": folded, empty components dropped.
std::wstring NormalPath(const std::wstring& path) {
    std::wstring out;
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find(L'\\', i);
        if (end == std::wstring::npos) end = path.size();
        if (end > i) {
            if (!out.empty()) out += L'\\';
            out += FoldName(path.substr(i, end - i));
        }
        i = end + 1;
    }
    return out;
}

std::wstring Join(const std::wstring& base, const std::wstring& sub) {
    if (base.empty()) return sub;
    if (sub.empty()) return base;
    return base + L'\\' + sub;
}

// Creates the key and every parent it lacks; caller holds the lock.
Key& CreateKeyLocked(RegistryState& s, const std::wstring& path) {
    for (size_t pos = path.find(L'\\'); pos != std::wstring::npos; pos = path.find(L'\\', pos + 1))
        s.keys.try_emplace(path.substr(0, pos));
    return s.keys[path];
}

void DeleteKeyLocked(RegistryState& s, const std::wstring& path) {
    if (path.empty()) {
        s.keys.clear();
        s.keys.emplace(L"", Key());
        return;
    }
    s.keys.erase(path);
    std::wstring prefix = path + L'\\';
    auto it = s.keys.lower_bound(prefix);
    while (it != s.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = s.keys.erase(it);
}

void SetValueLocked(RegistryState& s, const std::wstring& key, const std::wstring& name, DWORD type,
                    const std::vector<uint8_t>& bytes) {
    Key& k = CreateKeyLocked(s, NormalPath(key));
    Value& v = k.values[FoldName(name)];
    if (v.name.empty()) v.name = name;
    v.type = type;
    v.bytes = bytes;
}

bool DeleteValueLocked(RegistryState& s, const std::wstring& key, const std::wstring& name) {
    auto it = s.keys.find(NormalPath(key));
    return it != s.keys.end() && it->second.values.erase(FoldName(name)) > 0;
}

std::vector<uint8_t> WideBytes(const std::wstring& text) {
    std::vector<uint8_t> bytes((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

// The folded path an open key (or HKEY_LOCAL_MACHINE) stands for.
bool PathOf(RegistryState& s, HKEY key, std::wstring& path) {
    if (key == HKEY_LOCAL_MACHINE) {
        path.clear();
        return true;
    }
    auto it = s.handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == s.handles.end()) return false;
    path = it->second;
    return true;
}

}  // namespace

void RegSetRaw(const std::wstring& key, const std::wstring& name, DWORD type,
               const std::vector<uint8_t>& bytes) {
    RegistryState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    SetValueLocked(s, key, name, type, bytes);
}

void RegSetDword(const std::wstring& key, const std::wstring& name, uint32_t value) {
    std::vector<uint8_t> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    RegSetRaw(key, name, REG_DWORD, bytes);
}

void RegSetString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    RegSetRaw(key, name, REG_SZ, WideBytes(value));
}

void RegSetBinary(const std::wstring& key, const std::wstring& name,
                  const std::vector<uint8_t>& value) {
    RegSetRaw(key, name, REG_BINARY, value);
}

void RegSetMultiString(const std::wstring& key, const std::wstring& name,
                       const std::vector<std::wstring>& values) {
    std::wstring joined;
    for (const std::wstring& v : values) joined += v + L'\0';
    RegSetRaw(key, name, REG_MULTI_SZ, WideBytes(joined));  // adds the final terminator
}

bool RegGetRaw(const std::wstring& key, const std::wstring& name, DWORD* type,
               std::vector<uint8_t>* bytes) {
    RegistryState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    auto k = s.keys.find(NormalPath(key));
    if (k == s.keys.end()) return false;
    auto v = k->second.values.find(FoldName(name));
    if (v == k->second.values.end()) return false;
    if (type != nullptr) *type = v->second.type;
    if (bytes != nullptr) *bytes = v->second.bytes;
    return true;
}

bool RegDeleteValue(const std::wstring& key, const std::wstring& name) {
    RegistryState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return DeleteValueLocked(s, key, name);
}

bool RegDeleteKey(const std::wstring& key) {
    RegistryState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    std::wstring path = NormalPath(key);
    bool existed = s.keys.count(path) > 0;
    DeleteKeyLocked(s, path);
    return existed;
}

bool RegKeyWithin(const std::wstring& inner, const std::wstring& outer) {
    const std::wstring a = NormalPath(inner), b = NormalPath(outer);
    return b.empty() || a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 &&
                                   a[b.size()] == L'\\');
}

void RegClear() {
    RegistryState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    DeleteKeyLocked(s, L"");
}

namespace detail {

void RegApply(const std::vector<RegOperation>& operations) {
    RegistryState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    for (const RegOperation& op : operations) {
        switch (op.kind) {
            case RegOperation::CreateKey: CreateKeyLocked(s, NormalPath(op.key)); break;
            case RegOperation::DeleteKey: DeleteKeyLocked(s, NormalPath(op.key)); break;
            case RegOperation::SetValue: SetValueLocked(s, op.key, op.name, op.type, op.bytes); break;
            case RegOperation::DeleteValue: DeleteValueLocked(s, op.key, op.name); break;
        }
    }
}

void CountHeldKeys(uint16_t module, HeldResources* held) {
    RegistryState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    for (const auto& key : s.openedBy) held->registryKeys += key.second == module;
}

size_t OpenRegistryKeys() {
    RegistryState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.handles.size();
}

}  // namespace detail
}  // namespace host

// Opens `subKey` below HKEY_LOCAL_MACHINE or an open key; NULL or "" opens the
// key itself again. Access rights are not enforced. An injected fault returns
// ERROR_FILE_NOT_FOUND, as for a key that does not exist.
extern "C" LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
    HOST_CALLER_SCOPE();
    (void)options;
    (void)desired;
    if (host::detail::ShouldFail(host::Service::RegOpenKeyExW)) {
        if (result != nullptr) *result = nullptr;
        return ERROR_FILE_NOT_FOUND;
    }
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    host::RegistryState& s = host::State();
    std::lock_guard<std::mutex> hold(s.lock);
    std::wstring base;
    if (!host::PathOf(s, key, base)) return ERROR_INVALID_HANDLE;
    std::wstring path = host::Join(base, host::NormalPath(subKey != nullptr ? subKey : L""));
    if (s.keys.count(path) == 0) return ERROR_FILE_NOT_FOUND;
    uintptr_t handle = s.nextHandle;
    s.nextHandle += 4;  // never reused: a closed handle stays invalid
    s.handles.emplace(handle, path);
    s.openedBy.emplace(handle, host::detail::CallerModule());
    *result = reinterpret_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

// Sizes are in bytes. With no data buffer the needed size is returned; a
// short buffer gets ERROR_MORE_DATA, the needed size and no data. NULL or ""
// names the key's default value.
extern "C" LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                 LPBYTE data, LPDWORD dataSize) {
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
    host::RegistryState& s = host::State();
    std::lock_guard<std::mutex> hold(s.lock);
    std::wstring path;
    if (!host::PathOf(s, key, path)) return ERROR_INVALID_HANDLE;
    auto k = s.keys.find(path);
    if (k == s.keys.end()) return ERROR_FILE_NOT_FOUND;
    auto v = k->second.values.find(host::FoldName(valueName != nullptr ? valueName : L""));
    if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
    const host::Value& value = v->second;
    DWORD needed = static_cast<DWORD>(value.bytes.size());
    if (type != nullptr) *type = value.type;
    if (data != nullptr && *dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr && needed > 0) std::memcpy(data, value.bytes.data(), needed);
    if (dataSize != nullptr) *dataSize = needed;
    return ERROR_SUCCESS;
}

// Closing HKEY_LOCAL_MACHINE is accepted and does nothing.
extern "C" LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    host::RegistryState& s = host::State();
    std::lock_guard<std::mutex> hold(s.lock);
    s.openedBy.erase(reinterpret_cast<uintptr_t>(key));
    return s.handles.erase(reinterpret_cast<uintptr_t>(key)) > 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
