// registry.h - what the .reg importer needs of the registry store.
// Host layer only.
#pragma once

#include <string>
#include <vector>

#include "host_internal.h"

namespace host::detail {

// One change to HKEY_LOCAL_MACHINE. Keys are paths relative to it.
struct RegOperation {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = CreateKey;
    std::wstring key;
    std::wstring name;  // SetValue, DeleteValue; empty: the default value
    DWORD type = REG_NONE;
    std::vector<uint8_t> bytes;
};

// Applies every operation under one hold of the registry's lock, so other
// threads see all of them or none.
void RegApply(const std::vector<RegOperation>& operations);

}  // namespace host::detail
