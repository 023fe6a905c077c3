/*
 * touch_settings.cpp - loading the digitiser settings from the registry and
 * writing the panel-related ones into the codec.
 */
#include "touch_codec.h"
#include "touch_notify.h"
#include "touch_registry.h"

TouchSettingsRecord TouchSettings;

namespace {

/* Defaults of the settings an empty key gives. */
const DWORD DEFAULT_FILTER = 1u;
const DWORD DEFAULT_SAMPLING_INTERVAL_MS = 100u;
const DWORD DEFAULT_SAMPLES = 4u;
const DWORD DEFAULT_SETTLE_US = 300u;
const DWORD DEFAULT_MAX_XY_VARIANCE = 50u;
const DWORD DEFAULT_MAX_Z_VARIANCE = 100u;
const DWORD DEFAULT_BIT_DEPTH = 10u;
const DWORD DEFAULT_SENSITIVITY = 32u;

/* Pressure settle thresholds in us: the code is how many WaitZ reaches. */
const DWORD WAIT_Z_THRESHOLDS[] = {
    21u, 42u, 84u, 167u, 333u, 667u, 1000u, 1330u, 2000u, 2670u, 3330u, 4000u, 4670u, 5330u
};
const DWORD WAIT_Z_THRESHOLD_COUNT = sizeof(WAIT_Z_THRESHOLDS) / sizeof(WAIT_Z_THRESHOLDS[0]);

/* One registry value and the field it goes into, in query order. */
struct SettingValue {
    LPCWSTR Name;
    volatile DWORD* Field;
};

/* Every field back to its default. */
void SettingsRestoreDefaults(void)
{
    TouchSettings.VRefByp = 0;
    TouchSettings.Filter = DEFAULT_FILTER;
    TouchSettings.SamplingInterval = DEFAULT_SAMPLING_INTERVAL_MS;
    TouchSettings.WaitSample = 0;
    TouchSettings.DummySamples = 0;
    TouchSettings.Samples = DEFAULT_SAMPLES;
    TouchSettings.WaitX = DEFAULT_SETTLE_US;
    TouchSettings.WaitY = DEFAULT_SETTLE_US;
    TouchSettings.WaitZ = DEFAULT_SETTLE_US;
    TouchSettings.MinZValue = 0;
    TouchSettings.MaxXVariance = DEFAULT_MAX_XY_VARIANCE;
    TouchSettings.MaxYVariance = DEFAULT_MAX_XY_VARIANCE;
    TouchSettings.MaxZVariance = DEFAULT_MAX_Z_VARIANCE;
    SharedWordWrite(&TouchSettings.Disabled, 0); /* read by the display watch */
    TouchSettings.TouchType = 0;
    SharedWordWrite(&TouchSettings.PenEventMask, 0); /* read by SignalPenEvents */
    TouchSettings.Sensitivity = DEFAULT_SENSITIVITY;
}

/* Reads every setting over its default; bitDepth receives "BitDepth". */
void SettingsReadRegistry(DWORD* bitDepth)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TOUCH_REGISTRY_KEY, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return;
    }
    volatile DWORD bitDepthValue = *bitDepth;
    const SettingValue values[] = {
        { L"VRefByp", &TouchSettings.VRefByp },
        { L"Filter", &TouchSettings.Filter },
        { L"SamplingInterval", &TouchSettings.SamplingInterval },
        { L"WaitSample", &TouchSettings.WaitSample },
        { L"DummySamples", &TouchSettings.DummySamples },
        { L"Samples", &TouchSettings.Samples },
        { L"WaitX", &TouchSettings.WaitX },
        { L"WaitY", &TouchSettings.WaitY },
        { L"WaitZ", &TouchSettings.WaitZ },
        { L"MinZValue", &TouchSettings.MinZValue },
        { L"MaxXVariance", &TouchSettings.MaxXVariance },
        { L"MaxYVariance", &TouchSettings.MaxYVariance },
        { L"MaxZVariance", &TouchSettings.MaxZVariance },
        { L"BitDepth", &bitDepthValue },
        { L"Disabled", &TouchSettings.Disabled },
        { L"TouchType", &TouchSettings.TouchType },
        { L"Events", &TouchSettings.PenEventMask },
        { L"Sensitivity", &TouchSettings.Sensitivity },
    };
    for (DWORD i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
        DWORD value;
        if (RegistryReadDword(key, values[i].Name, &value)) {
            /* Whole words: other threads read the fields during a reload. */
            SharedWordWrite(values[i].Field, value);
        }
    }
    RegCloseKey(key);
    *bitDepth = bitDepthValue;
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
    DWORD bitDepth = DEFAULT_BIT_DEPTH;
    SettingsRestoreDefaults();
    SettingsReadRegistry(&bitDepth);
    TouchSettings.AdcShift = (LONG)(Codec->AdcBits - bitDepth);
    SharedWordWrite(&TouchDisabled, TouchSettings.Disabled);
    if (Codec->PressureSettleCode) {
        TouchSettings.WaitZCode = WaitZCodeFor(TouchSettings.WaitZ);
    }
    ApplyCodecSettings();
}

/* Writes the panel-related settings into the codec; result of the last write. */
BOOL ApplyCodecSettings(void)
{
    return Codec->ApplySettings();
}
