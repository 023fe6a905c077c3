// core_linked.h - the unit tests' driver: the core linked in, over the
// scripted digitiser, attached as the entry point would attach it.
#pragma once

#include "core_test_support.h"  // first: host.h keeps the C library's names
#include "core_state.h"
#include "digitiser.h"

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
        CoreFixture::SetUp();
        driver_ = LinkedExports();
        ASSERT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK);
    }
};

}  // namespace coretest
