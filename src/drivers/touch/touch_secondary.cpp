/*
 * touch_secondary.cpp - hand-off to the optional secondary touch driver
 * "touchp.dll": enabled with the window manager's callback and given a
 * four-point calibration of its own screen positions against raw zeros.
 */
#include "touch_secondary.h"
#include "core/core_state.h"

/* The secondary library's file name. */
#define SECONDARY_LIBRARY_NAME L"touchp.dll"

/* The three functions of the secondary driver this hand-off calls. */
typedef BOOL (*SecondaryEnableFn)(TouchCallbackFn callback);
typedef BOOL (*SecondaryGetDeviceCapsFn)(INT capability, LPVOID record);
typedef BOOL (*SecondarySetCalibrationFn)(INT count, INT* screenX, INT* screenY, INT* rawX,
                                          INT* rawY);

/*
 * A function pointer type of no particular signature: looked-up exports are
 * converted through it, as C++ allows between function pointer types.
 */
typedef void (*GenericProc)(void);

/* The secondary driver's functions, looked up by name. */
typedef struct SecondaryDriverRecord {
    SecondaryEnableFn Enable;
    SecondarySetCalibrationFn SetCalibration;
    SecondaryGetDeviceCapsFn GetDeviceCaps;
} SecondaryDriverRecord;

/* Working storage of one hand-off. */
typedef struct SecondaryCalibrationRecord {
    /* The secondary driver's points; 0 where it reports none. */
    INT ScreenX[SECONDARY_CALIBRATION_POINTS];
    INT ScreenY[SECONDARY_CALIBRATION_POINTS];
    /* Always 0. */
    INT RawX[SECONDARY_CALIBRATION_POINTS];
    INT RawY[SECONDARY_CALIBRATION_POINTS];
} SecondaryCalibrationRecord;

/* Every list of the hand-off to 0. */
static void SecondaryCalibrationClear(SecondaryCalibrationRecord* calibration)
{
    INT point;
    for (point = 0; point < SECONDARY_CALIBRATION_POINTS; ++point) {
        calibration->ScreenX[point] = 0;
        calibration->ScreenY[point] = 0;
        calibration->RawX[point] = 0;
        calibration->RawY[point] = 0;
    }
}

/* One export of the secondary library, or none. */
static GenericProc SecondaryLookup(HMODULE module, LPCWSTR name)
{
    return (GenericProc)GetProcAddressW(module, name);
}

/*
 * Loads the secondary library and looks up its three functions in order,
 * stopping at the first that is missing. TRUE when all three were found. The
 * library stays loaded either way: this driver never unloads it.
 */
static BOOL SecondaryDriverLoad(SecondaryDriverRecord* driver)
{
    GenericProc proc;
    HMODULE module = LoadLibraryW(SECONDARY_LIBRARY_NAME);
    if (module == NULL)
        return FALSE;
    proc = SecondaryLookup(module, L"TouchPanelEnable");
    if (proc == NULL)
        return FALSE;
    driver->Enable = (SecondaryEnableFn)proc;
    proc = SecondaryLookup(module, L"TouchPanelSetCalibration");
    if (proc == NULL)
        return FALSE;
    driver->SetCalibration = (SecondarySetCalibrationFn)proc;
    proc = SecondaryLookup(module, L"TouchPanelGetDeviceCaps");
    if (proc == NULL)
        return FALSE;
    driver->GetDeviceCaps = (SecondaryGetDeviceCapsFn)proc;
    return TRUE;
}

/* The secondary driver's calibration point count; 0 when it refuses the query. */
static INT SecondaryPointCount(const SecondaryDriverRecord* driver)
{
    CalibrationPointCountCaps caps;
    caps.Flags = 0;
    caps.Count = 0;
    if (!driver->GetDeviceCaps(TouchCapsCalibrationPointCount, &caps))
        return 0;
    return caps.Count;
}

/* Asks for points 0 up to the reported count, at most four, into the screen lists. */
static void SecondaryPointsRead(const SecondaryDriverRecord* driver, INT count,
                                SecondaryCalibrationRecord* calibration)
{
    CalibrationPointCaps record;
    INT point;
    for (point = 0; point < count && point < SECONDARY_CALIBRATION_POINTS; ++point) {
        record.PointNumber = point;
        record.DisplayWidth = GetSystemMetrics(SM_CXSCREEN);
        record.DisplayHeight = GetSystemMetrics(SM_CYSCREEN);
        /* A refused query leaves the point at 0 rather than at the previous one. */
        record.X = 0;
        record.Y = 0;
        driver->GetDeviceCaps(TouchCapsCalibrationPoint, &record);
        calibration->ScreenX[point] = record.X;
        calibration->ScreenY[point] = record.Y;
    }
}

/*
 * ChainSecondaryDriver: loads "touchp.dll" (one more load at every enabling),
 * enables it with the current TouchCallback, reads its calibration points and
 * hands it a calibration of four points against raw zeros, whatever number
 * it reported. Runs under DriverLock inside TouchPanelEnable, after
 * TouchCallback is stored; the secondary driver's results are not examined
 * except its point count.
 */
void ChainSecondaryDriver(void)
{
    SecondaryDriverRecord driver;
    SecondaryCalibrationRecord calibration;
    SecondaryCalibrationClear(&calibration);
    if (!SecondaryDriverLoad(&driver))
        return;
    driver.Enable(Core.TouchCallback);
    SecondaryPointsRead(&driver, SecondaryPointCount(&driver), &calibration);
    driver.SetCalibration(SECONDARY_CALIBRATION_POINTS, calibration.ScreenX, calibration.ScreenY,
                          calibration.RawX, calibration.RawY);
}
