// figures.h - the arithmetic of a run's figures: how far off, how jittery
// and how fast what the window manager got was, against where the stylus was.
//
// Positions are display pixels in one frame: pixel X spans X to X + 1, so
// the stylus on pixel (320, 240) is at (320.5, 240.5), and a calibrated
// sample of Q quarter pixels lies at Q / 4 (the driver's rounded fit puts a
// calibration target X at 4 X + 2, the centre of its pixel). Every figure is
// rounded to a fixed precision (Fixed) once, when its record is made, so
// text, JSON and a replay of the same run agree to the digit.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "record/kinds.h"

namespace touchsim {

// Three decimals: a thousandth of a pixel, a microsecond in ms.
double Fixed(double value);
std::string FixedText(double value);

// The stylus in the frame of delivered positions: a pixel's centre.
inline double Centre(double pixel) { return pixel + 0.5; }

// Measured samples the driver's rule rejects, by reason.
struct Rejections {
    std::array<unsigned, kReasons> by{};

    void Add(Verdict verdict);
    void Add(const Rejections& other);
    unsigned Total() const;
    std::string Text() const;  // "2 X spread, 1 low pressure"; "" for none
};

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

// Errors gathered one by one, in order; the statistics made at the end.
// Only the distances are kept (for the percentiles).
class ErrorSet {
public:
    void Add(const ErrorVector& error);
    size_t Count() const { return distances_.size(); }
    ErrorStats Stats() const;  // percentiles by nearest rank

private:
    std::vector<double> distances_;
    double sum_ = 0, sumX_ = 0, sumY_ = 0, max_ = 0;
};

// The value at `fraction` of the values by nearest rank.
double NearestRank(std::vector<double> values, double fraction);

// Spread of samples of a still stylus around their mean: the root of the
// mean squared distance, in pixels. Sums, so strokes can be pooled.
struct Jitter {
    double squares = 0;
    size_t count = 0;
    void Add(const std::vector<std::pair<double, double>>& positions);
    void Add(const Jitter& other);
    bool Known() const { return count > 0; }
    double Value() const;
};

}  // namespace touchsim
