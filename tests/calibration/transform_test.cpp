// The calibration fit's worked examples, its degenerate inputs and the error
// check against "MaxCalError", seen through the results, the calibrated
// points and the debug output.
#include <array>
#include <climits>
#include <initializer_list>

#include "calibration_fixture.h"

using namespace calibration_test;

namespace {

// Probes raw points across the 12-bit range: any stored number that differs
// from the expected one changes some of these results.
void ExpectStored(const CalibrationCoefficients& expected)
{
    const INT probes[] = {-1, 0, 1, 3, 100, 388, 580, 772, 1023, 2047, 4094, 4095};
    for (INT u : probes) {
        for (INT v : probes) {
            ASSERT_EQ(Apply(expected, u, v), Calibrate(u, v)) << "raw " << Point{u, v};
        }
    }
}

void ExpectPassThrough()
{
    EXPECT_EQ((Point{100, 200}), Calibrate(100, 200));
    EXPECT_EQ((Point{-1, 4095}), Calibrate(-1, 4095));
}

// The 640 x 480 display's five points, raw U = 900 - X and V = Y + 100.
PointSet FivePointExample()
{
    PointSet points;
    points.Add(320, 240, 580, 340);
    points.Add(128, 96, 772, 196);
    points.Add(128, 384, 772, 484);
    points.Add(512, 384, 388, 484);
    points.Add(512, 96, 388, 196);
    return points;
}

const CalibrationCoefficients kFivePointStored = {-29160, 0, 26258580, 0, 29160, -2901420, 29160};

using CalibrationTransform = CalibrationFixture;

TEST_F(CalibrationTransform, FivePointExampleStoresTheScaledFit)
{
    PointSet points = FivePointExample();
    EXPECT_TRUE(points.Set());
    EXPECT_EQ(L"", host::DebugOutput());
    ExpectStored(kFivePointStored);
    EXPECT_EQ((Point{1282, 962}), Calibrate(580, 340));
    EXPECT_EQ((Point{2, 2}), Calibrate(900, 100));
    // each calibration point lands at four times its screen position plus 2
    for (INT i = 0; i < points.Count(); ++i) {
        EXPECT_EQ((Point{4 * points.screenX[i] + 2, 4 * points.screenY[i] + 2}),
                  Calibrate(points.rawX[i], points.rawY[i]));
    }
}

TEST_F(CalibrationTransform, ThreePointExampleNeedsNoScaling)
{
    PointSet points;
    points.Add(1, 0, 0, 0);
    points.Add(0, 0, 1, 0);
    points.Add(1, 1, 0, 1);
    EXPECT_TRUE(points.Set());
    EXPECT_EQ(L"", host::DebugOutput());
    ExpectStored(CalibrationCoefficients{-1, 0, 1, 0, 1, 0, 1});
    EXPECT_EQ((Point{0, 0}), Calibrate(1, 0));
}

TEST_F(CalibrationTransform, CountZeroTurnsCalibrationOffWithoutReadingArrays)
{
    ExpectPassThrough();
    PointSet points = FivePointExample();
    ASSERT_TRUE(points.Set());
    const PointSet before = points;
    EXPECT_TRUE(TouchPanelSetCalibration(0, points.screenX.data(), points.screenY.data(),
                                         points.rawX.data(), points.rawY.data()));
    EXPECT_EQ(before.rawX, points.rawX);
    EXPECT_EQ(before.screenY, points.screenY);
    ExpectPassThrough();
    EXPECT_EQ(L"", host::DebugOutput());
}

TEST_F(CalibrationTransform, SingularPointSetsPassThroughAndCheckTheRawReadings)
{
    struct Case {
        const char* name;
        PointSet points;
        BOOL result;
        std::wstring checkMessage;
    };
    auto make = [](std::initializer_list<std::array<INT, 4>> rows) {
        PointSet p;
        for (const auto& r : rows) p.Add(r[0], r[1], r[2], r[3]);
        return p;
    };
    const Case cases[] = {
        {"one point on target", make({{100, 200, 400, 800}}), TRUE, L""},
        {"one point 5 px off", make({{100, 200, 412, 816}}), FALSE, ThresholdMessage(25, 5)},
        {"two points", make({{10, 20, 40, 80}, {30, 40, 121, 163}}), TRUE, L""},
        {"collinear raw readings",
         make({{10, 10, 40, 40}, {20, 50, 80, 80}, {30, 90, 120, 120}}),
         FALSE, ThresholdMessage(60 * 60, 5)},
        {"collinear five", make({{0, 0, 0, 0}, {1, 1, 4, 4}, {2, 2, 8, 8}, {3, 3, 12, 12}, {4, 4, 16, 16}}),
         TRUE, L""},
        // a positive Delta that the common scaling brings down to 0
        {"coefficient beyond 15 bits", make({{0, 0, 0, 0}, {40000, 0, 1, 0}, {0, 0, 0, 1}}),
         FALSE, ThresholdMessage(40000u * 40000u, 5)},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        FivePointExample().Set();  // a calibration in force beforehand
        host::ClearDebugOutput();
        EXPECT_EQ(c.result, c.points.Set());
        EXPECT_EQ(kDeltaMessages + c.checkMessage, host::DebugOutput());
        ExpectPassThrough();
    }
}

TEST_F(CalibrationTransform, NegativeCountReadsNoPoint)
{
    EXPECT_TRUE(TouchPanelSetCalibration(-3, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(kDeltaMessages, host::DebugOutput());
    ExpectPassThrough();

    host::ClearDebugOutput();
    SetMaxCalError(0);
    EXPECT_FALSE(TouchPanelSetCalibration(INT_MIN, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(kDeltaMessages + ThresholdMessage(0, 0), host::DebugOutput());
}

TEST_F(CalibrationTransform, MaxCalErrorOfZeroFailsEvenAPerfectFitWhichStaysInForce)
{
    SetMaxCalError(0);
    EXPECT_FALSE(FivePointExample().Set());
    EXPECT_EQ(ThresholdMessage(0, 0), host::DebugOutput());
    ExpectStored(kFivePointStored);
}

// One point makes the fit pass through, so the error is that of raw / 4.
TEST_F(CalibrationTransform, WorstErrorMustStayStrictlyBelowTheLimit)
{
    const struct {
        uint32_t limit;  // 0: no registry value, the default 5
        INT dx, dy;      // pixels off target
        BOOL result;
    } cases[] = {
        {0, 3, 4, FALSE}, {0, 2, 4, TRUE}, {9, 9, 0, FALSE}, {9, 8, 4, TRUE},
        {3, 0, -3, FALSE}, {3, -2, 2, TRUE}, {1, 0, 0, TRUE}, {1, 1, 0, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " off " << c.dx << "," << c.dy);
        host::RegClear();
        if (c.limit != 0) SetMaxCalError(c.limit);
        host::ClearDebugOutput();
        PointSet point;
        point.Add(50, 60, 4 * (50 + c.dx), 4 * (60 + c.dy));
        EXPECT_EQ(c.result, point.Set());
        const uint32_t worst = uint32_t(c.dx * c.dx + c.dy * c.dy);
        const uint32_t limit = c.limit != 0 ? c.limit : 5;
        EXPECT_EQ(kDeltaMessages + (c.result ? L"" : ThresholdMessage(worst, limit)),
                  host::DebugOutput());
    }
}

TEST_F(CalibrationTransform, ErrorCheckTruncatesQuarterPixelsTowardsZero)
{
    SetMaxCalError(1);  // any pixel off fails
    const struct {
        INT raw, screen;
    } cases[] = {{-2, 0}, {-3, 0}, {-6, -1}, {4 * 7 + 2, 7}, {4 * 7 + 3, 7}, {-4 * 7 - 3, -7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "raw " << c.raw);
        PointSet point;
        point.Add(c.screen, c.screen, c.raw, c.raw);
        EXPECT_TRUE(point.Set());
    }
}

TEST_F(CalibrationTransform, MaxCalErrorIsReadAfreshAndRegistryFailuresKeepTheDefault)
{
    PointSet fiveOff;
    fiveOff.Add(50, 60, 4 * 53, 4 * 64);  // 5 pixels off
    SetMaxCalError(6);
    EXPECT_TRUE(fiveOff.Set());
    SetMaxCalError(5);
    EXPECT_FALSE(fiveOff.Set());
    SetMaxCalError(6);
    host::FailNthCall(host::Service::RegOpenKeyExW, 1);
    host::ClearDebugOutput();
    EXPECT_FALSE(fiveOff.Set());
    EXPECT_EQ(kDeltaMessages + ThresholdMessage(25, 5), host::DebugOutput());
    // a value of another size is not taken
    host::RegSetRaw(kTouchKey, L"MaxCalError", REG_BINARY, {6, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(fiveOff.Set());
    EXPECT_EQ(0u, host::OpenHandleCount());
}

TEST_F(CalibrationTransform, AbsentArraysOrOutputsAreRefused)
{
    ASSERT_TRUE(FivePointExample().Set());
    PointSet points = FivePointExample();
    SetLastError(0);
    EXPECT_FALSE(TouchPanelSetCalibration(5, points.screenX.data(), nullptr, points.rawX.data(),
                                          points.rawY.data()));
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    ExpectStored(kFivePointStored);  // nothing changed
    EXPECT_EQ(L"", host::DebugOutput());

    INT y = 12345;
    SetLastError(0);
    TouchPanelCalibrateAPoint(580, 340, nullptr, &y);
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(12345, y);
}

TEST_F(CalibrationTransform, OutOfRangeReadingsWrapInsteadOfTrapping)
{
    // Raw readings far outside 12 bits wrap modulo 2^32 like the target's
    // arithmetic; a divisor of -1 (only reachable through overflowing sums)
    // must not trap on the most negative numerator either.
    PointSet points = FivePointExample();
    ASSERT_TRUE(points.Set());
    const Point wrapped = Calibrate(INT_MAX, INT_MIN);
    const int64_t x = (int64_t(-29160) * INT_MAX + 26258580) * 4;
    EXPECT_EQ(INT(int32_t(uint32_t(uint64_t(x)))) / 29160, wrapped.x);

    PointSet huge;
    huge.Add(INT_MAX, INT_MIN, INT_MIN, INT_MAX);
    huge.Add(INT_MIN, INT_MAX, INT_MAX, INT_MAX);
    huge.Add(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    huge.Add(1, -1, INT_MAX, 0);
    huge.Set();  // any verdict; it must neither crash nor hang
    Calibrate(INT_MIN, INT_MIN);
    Calibrate(INT_MAX, INT_MAX);
}

}  // namespace
