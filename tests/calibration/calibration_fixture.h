// calibration_fixture.h - common setup of the calibration transform tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "host.h"

namespace calibration_test {

inline const std::wstring kTouchKey = L"HARDWARE\\DEVICEMAP\\TOUCH";
inline const std::wstring kDeltaMessages =
    L"TouchPanelSetCalibration: delta of 0 invalid\r\n\tCalibration failed.\r\n";

inline std::wstring ThresholdMessage(uint32_t worst, uint32_t limit)
{
    return L"Maximum error " + std::to_wstring(worst) + L" exceeds calibration threshold " +
           std::to_wstring(limit) + L"\r\n";
}

// Calibration points as the calibration screen hands them over.
struct PointSet {
    std::vector<INT> screenX, screenY, rawX, rawY;

    void Add(INT sx, INT sy, INT rx, INT ry)
    {
        screenX.push_back(sx);
        screenY.push_back(sy);
        rawX.push_back(rx);
        rawY.push_back(ry);
    }
    INT Count() const { return INT(screenX.size()); }
    BOOL Set()
    {
        return TouchPanelSetCalibration(Count(), screenX.data(), screenY.data(), rawX.data(),
                                        rawY.data());
    }
};

struct Point {
    INT x, y;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

inline std::ostream& operator<<(std::ostream& out, const Point& p)
{
    return out << "(" << p.x << ", " << p.y << ")";
}

inline Point Calibrate(INT rawX, INT rawY)
{
    Point p{-77777, -77777};
    TouchPanelCalibrateAPoint(rawX, rawY, &p.x, &p.y);
    return p;
}

// The transform a stored coefficient set gives to a raw point within 12 bits:
// quarter pixels, the division truncating towards zero.
inline Point Apply(const CalibrationCoefficients& c, INT u, INT v)
{
    const int64_t x = (int64_t(c.A1) * u + int64_t(c.B1) * v + c.C1) * 4;
    const int64_t y = (int64_t(c.A2) * u + int64_t(c.B2) * v + c.C2) * 4;
    return Point{INT(x / c.Delta), INT(y / c.Delta)};
}

// No registry, no debug output, calibration off.
class CalibrationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::ClearFaults();
        host::RegClear();
        ASSERT_TRUE(TouchPanelSetCalibration(0, nullptr, nullptr, nullptr, nullptr));
        host::ClearDebugOutput();
    }
    void TearDown() override { host::ClearFaults(); }

    static void SetMaxCalError(uint32_t pixels) { host::RegSetDword(kTouchKey, L"MaxCalError", pixels); }
};

}  // namespace calibration_test
