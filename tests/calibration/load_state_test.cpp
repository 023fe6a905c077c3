// The calibration as the library loads it: nothing set yet, not even the
// reset of TouchPanelEnable. Alone in its executable so that no earlier test
// has touched the module state.
#include "replacement_hammer.h"

using namespace calibration_test;

namespace {

TEST(CalibrationLoadState, PassesThroughUntilSetAndReplacesAtomicallyFromTheStart)
{
    host::SetClockMode(host::ClockMode::Real);
    host::RegClear();
    EXPECT_EQ((Point{100, 200}), Calibrate(100, 200));
    EXPECT_EQ((Point{-1, -1}), Calibrate(-1, -1));

    // the first fits race with samples from the load-time state
    std::vector<std::set<std::pair<INT, INT>>> allowed(kHammerProbes.size());
    for (size_t p = 0; p < kHammerProbes.size(); ++p) allowed[p].insert(kHammerProbes[p]);
    allowed[0].insert({1282, 962});  // the mirrored panel's known result
    std::vector<PointSet> sets = {MirroredPanel()};
    for (size_t p = 1; p < kHammerProbes.size(); ++p) {
        const INT u = kHammerProbes[p].first, v = kHammerProbes[p].second;
        allowed[p].insert({((-29160 * u + 26258580) * 4) / 29160, ((29160 * v - 2901420) * 4) / 29160});
    }
    EXPECT_EQ(0, HammerWhileReplacing(sets, 1, 2, 2000, allowed));
}

}  // namespace
