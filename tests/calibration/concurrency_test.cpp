// Coefficient replacement against concurrent samples: a sample calibrated
// while TouchPanelSetCalibration replaces the set gives the result of the old
// set or of the new one, never of a mixture of their words.
#include "replacement_hammer.h"

using namespace calibration_test;

namespace {

class CalibrationConcurrency : public CalibrationFixture {
protected:
    void SetUp() override
    {
        // a writer that finds another one publishing sleeps for 1 ms: real time
        host::SetClockMode(host::ClockMode::Real);
        CalibrationFixture::SetUp();
    }
};

TEST_F(CalibrationConcurrency, SamplesSeeOnlyWholeCoefficientSets)
{
    std::vector<PointSet> sets = {MirroredPanel(), ShearedPanel()};
    const auto allowed = AllowedResults(sets);
    for (const auto& results : allowed) ASSERT_EQ(3u, results.size());  // the probes tell all apart
    EXPECT_EQ(0, HammerWhileReplacing(sets, 1, 3, 3000, allowed));
}

TEST_F(CalibrationConcurrency, ConcurrentFitsTakeTurns)
{
    std::vector<PointSet> sets = {MirroredPanel(), ShearedPanel()};
    const auto allowed = AllowedResults(sets);
    EXPECT_EQ(0, HammerWhileReplacing(sets, 2, 2, 1000, allowed));
}

}  // namespace
