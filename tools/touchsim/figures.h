// figures.h - the accuracy figures of a run: how far off, how jittery and
// how fast what the window manager got was, against where the stylus was.
//
// Positions are display pixels in one frame: pixel X spans X to X + 1, so
// the stylus on pixel (320, 240) is at (320.5, 240.5), and a calibrated
// sample of Q quarter pixels lies at Q / 4 (the driver's rounded fit puts a
// calibration target X at 4 X + 2, the centre of its pixel). Every figure is
// rounded to a fixed precision (Fixed) before it is printed or written, so
// text, JSON and a replay of the same run agree to the digit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json_lines.h"
#include "observer.h"

namespace touchsim {

// Three decimals: a thousandth of a pixel, a microsecond in ms.
double Fixed(double value);
std::string FixedText(double value);
// Fixed, as JSON (null for a figure that does not exist).
JsonRecord FixedJson(double value);

// Measured samples the driver rejected, by the reason its rule gives.
struct Rejections {
    unsigned spreadX = 0, spreadY = 0, spreadPressure = 0, pressure = 0, conversion = 0;

    void Add(Verdict verdict);
    void Add(const Rejections& other);
    unsigned Total() const;
    JsonRecord Json() const;   // {"spread_x":N, ...}
    static Rejections FromJson(const JsonRecord& record);
    std::string Text() const;  // "2 X spread, 1 pressure"; "" for none
};

// What the driver made of one stroke's conversions, judged by its rule.
struct StrokeMeasurements {
    unsigned measured = 0;  // samples measured with the pen down
    Rejections rejected;
    unsigned restarts = 0;  // calibration holds restarted ("M ..." messages)
    bool touchDisabled = false;  // "Disabled" was set
};
StrokeMeasurements JudgeStroke(const StrokeRecord& stroke, const DriverSettings& settings);

// A delivered sample's error against the stylus, in pixels.
struct ErrorVector {
    double x = 0, y = 0;
    double Distance() const;
};

// Error statistics over a set of samples; `count` 0 when there were none.
struct ErrorStats {
    size_t count = 0;
    double mean = 0, p50 = 0, p95 = 0, max = 0;
    double biasX = 0, biasY = 0;  // the mean error vector
};
ErrorStats ErrorStatsOf(const std::vector<ErrorVector>& errors);
// Percentiles by nearest rank over the distances.
double NearestRank(std::vector<double> values, double fraction);

// Spread of samples of a still stylus around their mean: the root of the
// mean squared distance, in pixels. Sums, so strokes can be pooled.
struct Jitter {
    double squares = 0;
    size_t count = 0;
    void Add(const std::vector<std::pair<double, double>>& positions);
    bool Known() const { return count > 0; }
    double Value() const;
};

// The calibration transform as the driver stores it: the least-squares fit
// of the points, scaled to 32-bit numbers over a common divisor.
struct Coefficients {
    int32_t a1 = 0, b1 = 0, c1 = 0, a2 = 0, b2 = 0, c2 = 0, delta = 0;
    bool inForce = false;  // false: the divisor scaled to 0, raw points pass through
    JsonRecord Json() const;
    std::string Text() const;
};
struct CalibrationPair {
    int32_t screenX, screenY, rawX, rawY;
};
// The fit the driver makes of these pairs, computed exactly; not in force
// (delta 1) when the points do not determine a transform.
Coefficients FitCalibration(const std::vector<CalibrationPair>& pairs);
// A raw point through those coefficients, in quarter pixels.
void ApplyCalibration(const Coefficients& c, int32_t u, int32_t v, int32_t* x, int32_t* y);

}  // namespace touchsim
