// core_linked.h - the unit tests' driver: the core linked in, over the
// scripted digitiser, attached as the entry point would attach it.
#pragma once

#include "core_test_support.h"  // first: host.h keeps the C library's names
#include "core_state.h"
#include "digitiser.h"
#include "touch_buttons.h"

namespace coretest {

inline Exports LinkedExports() {
    Exports e;
    e.enable = &TouchPanelEnable;
    e.disable = &TouchPanelDisable;
    e.getDeviceCaps = &TouchPanelGetDeviceCaps;
    e.setMode = &TouchPanelSetMode;
    e.powerHandler = &TouchPanelPowerHandler;
    e.readCalibrationPoint = &TouchPanelReadCalibrationPoint;
    e.readCalibrationAbort = &TouchPanelReadCalibrationAbort;
    e.setCalibration = &TouchPanelSetCalibration;
    e.calibrateAPoint = &TouchPanelCalibrateAPoint;
    return e;
}

class LinkedCore : public CoreFixture {
protected:
    void SetUp() override {
        // The driver's locks live until process detach, as a loaded library's.
        DeleteDriverLocks();
        CoreFixture::SetUp();
        driver_ = LinkedExports();
        // Back to the state of a freshly loaded library, for test programs
        // that run several cases in one process.
        TouchButtons = TouchButtonsState{{}, 0, ButtonIdle, -1, 0};
        SharedWordWrite(&Core.DisplayWidth, 0);
        SharedWordWrite(&Core.DisplayHeight, 0);
        Core.CapturedX = 0;
        Core.CapturedY = 0;
        ASSERT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK);
    }
};

}  // namespace coretest
