/*
 * touch_registry.h - 4-byte numbers from the driver's registry key.
 */
#ifndef TOUCH_REGISTRY_H
#define TOUCH_REGISTRY_H

#include "touch_shared.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reads one 4-byte number from an open key into *value; FALSE, with *value
 * untouched, when the value is missing, is not exactly 4 bytes, or is a
 * string (whose bytes are no number).
 */
BOOL RegistryReadDword(HKEY key, LPCWSTR name, DWORD* value);

/* The same from HKEY_LOCAL_MACHINE "HARDWARE\DEVICEMAP\TOUCH", opened and closed around it. */
BOOL RegistryReadTouchDword(LPCWSTR name, DWORD* value);

#ifdef __cplusplus
}
#endif

#endif /* TOUCH_REGISTRY_H */
