// The cost of calibrating one sample (the sample thread's path, under the
// driver's lock) and of one five-point fit with its error check.
#include <benchmark/benchmark.h>

#include "core/touch_exports.h"
#include "host.h"

namespace {

INT gScreenX[] = {320, 128, 128, 512, 512};
INT gScreenY[] = {240, 96, 384, 384, 96};
INT gRawX[] = {580, 772, 772, 388, 388};
INT gRawY[] = {340, 196, 484, 484, 196};

void CalibrateAPoint(benchmark::State& state)
{
    host::SetDebugEcho(false);
    TouchPanelSetCalibration(5, gScreenX, gScreenY, gRawX, gRawY);
    INT u = 0, x = 0, y = 0;
    for (auto _ : state) {
        TouchPanelCalibrateAPoint(u, 4095 - u, &x, &y);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        u = (u + 1) & 4095;
    }
}
BENCHMARK(CalibrateAPoint);

void SetCalibrationFivePoints(benchmark::State& state)
{
    host::SetDebugEcho(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(TouchPanelSetCalibration(5, gScreenX, gScreenY, gRawX, gRawY));
    }
}
BENCHMARK(SetCalibrationFivePoints);

}  // namespace
