/*
 * touch_settings.cpp - loading the digitiser settings from the registry and
 * writing the panel-related ones into the codec.
 */
#include "touch_codec.h"
#include "touch_notify.h"
#include "touch_registry.h"

TouchSettingsRecord TouchSettings;

namespace {

/* The registry's 4-byte numbers, in query order, with their defaults. */
struct SettingValue {
    LPCWSTR Name;
    volatile DWORD* Field; /* NULL: "BitDepth", which only derives AdcShift */
    DWORD Default;
};
const SettingValue SETTING_VALUES[] = {
    { L"VRefByp", &TouchSettings.VRefByp, 0u },
    { L"Filter", &TouchSettings.Filter, 1u },
    { L"SamplingInterval", &TouchSettings.SamplingInterval, 100u },
    { L"WaitSample", &TouchSettings.WaitSample, 0u },
    { L"DummySamples", &TouchSettings.DummySamples, 0u },
    { L"Samples", &TouchSettings.Samples, 4u },
    { L"WaitX", &TouchSettings.WaitX, 300u },
    { L"WaitY", &TouchSettings.WaitY, 300u },
    { L"WaitZ", &TouchSettings.WaitZ, 300u },
    { L"MinZValue", &TouchSettings.MinZValue, 0u },
    { L"MaxXVariance", &TouchSettings.MaxXVariance, 50u },
    { L"MaxYVariance", &TouchSettings.MaxYVariance, 50u },
    { L"MaxZVariance", &TouchSettings.MaxZVariance, 100u },
    { L"BitDepth", NULL, 10u },
    { L"Disabled", &TouchSettings.Disabled, 0u },
    { L"TouchType", &TouchSettings.TouchType, 0u },
    { L"Events", &TouchSettings.PenEventMask, 0u },
    { L"Sensitivity", &TouchSettings.Sensitivity, 32u },
};
const DWORD SETTING_VALUE_COUNT = sizeof(SETTING_VALUES) / sizeof(SETTING_VALUES[0]);

/* Pressure settle thresholds in us: the code is how many WaitZ reaches. */
const DWORD WAIT_Z_THRESHOLDS[] = {
    21u, 42u, 84u, 167u, 333u, 667u, 1000u, 1330u, 2000u, 2670u, 3330u, 4000u, 4670u, 5330u
};
const DWORD WAIT_Z_THRESHOLD_COUNT = sizeof(WAIT_Z_THRESHOLDS) / sizeof(WAIT_Z_THRESHOLDS[0]);

/* Stores one setting: a field is written whole for readers on other threads. */
void SettingStore(const SettingValue& setting, DWORD value, DWORD* bitDepth)
{
    if (setting.Field == NULL) {
        *bitDepth = value;
    } else {
        SharedWordWrite(setting.Field, value);
    }
}

/* Every field back to its default, the working "BitDepth" too. */
void SettingsRestoreDefaults(DWORD* bitDepth)
{
    for (DWORD i = 0; i < SETTING_VALUE_COUNT; ++i) {
        SettingStore(SETTING_VALUES[i], SETTING_VALUES[i].Default, bitDepth);
    }
}

/* Reads every setting present in the registry over its default. */
void SettingsReadRegistry(DWORD* bitDepth)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TOUCH_REGISTRY_KEY, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD i = 0; i < SETTING_VALUE_COUNT; ++i) {
        DWORD value;
        if (RegistryReadDword(key, SETTING_VALUES[i].Name, &value)) {
            SettingStore(SETTING_VALUES[i], value, bitDepth);
        }
    }
    RegCloseKey(key);
}

}  // namespace

/* The pressure settle code for a WaitZ in microseconds (0 to 14). */
DWORD WaitZCodeFor(DWORD waitZ)
{
    DWORD code = 0;
    while (code < WAIT_Z_THRESHOLD_COUNT && waitZ >= WAIT_Z_THRESHOLDS[code]) {
        ++code;
    }
    return code;
}

/*
 * Defaults first, then the registry over them, so a value deleted from the
 * registry is back at its default after the next reload. The derived fields
 * follow, then "Disabled" overrides the suppression state and the codec
 * receives the panel settings.
 */
void LoadTouchSettings(void)
{
    DWORD bitDepth = 0;
    SettingsRestoreDefaults(&bitDepth);
    SettingsReadRegistry(&bitDepth);
    SharedWordWrite(&TouchSettings.AdcShift, Codec->AdcBits - bitDepth);
    SharedWordWrite(&TouchDisabled, SharedWordRead(&TouchSettings.Disabled));
    if (Codec->PressureSettleCode) {
        SharedWordWrite(&TouchSettings.WaitZCode, WaitZCodeFor(SharedWordRead(&TouchSettings.WaitZ)));
    }
    ApplyCodecSettings();
}

/* Writes the panel-related settings into the codec; result of the last write. */
BOOL ApplyCodecSettings(void)
{
    return Codec->ApplySettings();
}
