// replacement_hammer.h - samples calibrated while calibrations are replaced.
#pragma once

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "calibration_fixture.h"

namespace calibration_test {

// Raw points at which every coefficient word of the sets used matters.
inline const std::vector<std::pair<INT, INT>> kHammerProbes = {
    {580, 340}, {100, 3000}, {4000, 17}, {2047, 2047}};

// The results a probe may give: pass-through or one of the given transforms.
inline std::vector<std::set<std::pair<INT, INT>>> AllowedResults(std::vector<PointSet>& sets)
{
    std::vector<std::set<std::pair<INT, INT>>> allowed(kHammerProbes.size());
    for (size_t p = 0; p < kHammerProbes.size(); ++p) {
        allowed[p].insert(kHammerProbes[p]);
    }
    for (PointSet& set : sets) {
        set.Set();
        for (size_t p = 0; p < kHammerProbes.size(); ++p) {
            const Point cal = Calibrate(kHammerProbes[p].first, kHammerProbes[p].second);
            allowed[p].insert({cal.x, cal.y});
        }
    }
    TouchPanelSetCalibration(0, nullptr, nullptr, nullptr, nullptr);
    return allowed;
}

// Readers calibrate the probes while writers cycle through the sets and the
// count-0 reset. Returns the number of results outside the allowed ones.
inline int HammerWhileReplacing(std::vector<PointSet> sets, int writers, int readers,
                                int rounds, const std::vector<std::set<std::pair<INT, INT>>>& allowed)
{
    std::atomic<int> writersLeft{writers};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            do {
                for (size_t p = 0; p < kHammerProbes.size(); ++p) {
                    const Point cal = Calibrate(kHammerProbes[p].first, kHammerProbes[p].second);
                    if (allowed[p].count({cal.x, cal.y}) == 0) wrong.fetch_add(1);
                }
            } while (writersLeft.load() > 0);
        });
    }
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            std::vector<PointSet> mine = sets;
            for (int i = 0; i < rounds; ++i) {
                const size_t which = size_t(i + w) % (mine.size() + 1);
                if (which == mine.size()) {
                    TouchPanelSetCalibration(0, nullptr, nullptr, nullptr, nullptr);
                } else {
                    mine[which].Set();
                }
            }
            writersLeft.fetch_sub(1);
        });
    }
    for (std::thread& t : threads) t.join();
    return wrong.load();
}

// The 640 x 480 five-point example: U = 900 - X, V = Y + 100.
inline PointSet MirroredPanel()
{
    PointSet points;
    const INT xs[] = {320, 128, 128, 512, 512}, ys[] = {240, 96, 384, 384, 96};
    for (int i = 0; i < 5; ++i) points.Add(xs[i], ys[i], 900 - xs[i], ys[i] + 100);
    return points;
}

// A sheared and scaled panel whose every coefficient differs from the mirrored one.
inline PointSet ShearedPanel()
{
    PointSet points;
    const INT xs[] = {320, 128, 128, 512, 512}, ys[] = {240, 96, 384, 384, 96};
    for (int i = 0; i < 5; ++i) {
        points.Add(xs[i], ys[i], 2 * xs[i] + ys[i] / 2 + 300, 3500 - 4 * ys[i] + xs[i] / 3);
    }
    return points;
}

}  // namespace calibration_test
