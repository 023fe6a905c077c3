/*
 * touch_registry.cpp - 4-byte numbers from the driver's registry key.
 */
#include "touch_registry.h"

/* True for the registry types whose data is text. */
static BOOL RegistryIsTextType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

/*
 * The query goes into a local word first: a value of another size would
 * otherwise leave part of the field from before, or garbage, in it.
 */
BOOL RegistryReadDword(HKEY key, LPCWSTR name, DWORD* value)
{
    DWORD data = 0;
    DWORD size = sizeof(data);
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key, name, NULL, &type, (LPBYTE)&data, &size) != ERROR_SUCCESS) {
        return FALSE;
    }
    if (size != sizeof(data) || RegistryIsTextType(type)) {
        return FALSE;
    }
    *value = data;
    return TRUE;
}

/* Opens the driver's key, reads one number and closes the key again. */
BOOL RegistryReadTouchDword(LPCWSTR name, DWORD* value)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TOUCH_REGISTRY_KEY, 0, 0, &key) != ERROR_SUCCESS) {
        return FALSE;
    }
    const BOOL found = RegistryReadDword(key, name, value);
    RegCloseKey(key);
    return found;
}
