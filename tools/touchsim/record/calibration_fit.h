// calibration_fit.h - the calibration transform as the driver stores it: the
// least-squares fit of the calibration points, scaled to 32-bit numbers over
// a common divisor, computed exactly (128-bit sums) so the simulator can
// check the driver's own transform against it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace touchsim {

struct Coefficients {
    int32_t a1 = 0, b1 = 0, c1 = 0, a2 = 0, b2 = 0, c2 = 0, delta = 0;
    bool inForce = false;  // false: the divisor scaled to 0, raw points pass through
};

// The coefficients by name, in the order the record lists them: the key of
// the JSON records, the text's name.
struct CoefficientField {
    const char* key;   // "a1", "delta"
    const char* name;  // "A1", "Delta"
    int32_t Coefficients::*field;
};
constexpr size_t kCoefficients = 7;
const std::array<CoefficientField, kCoefficients>& CoefficientFields();

struct CalibrationPair {
    int32_t screenX, screenY, rawX, rawY;
};

// The fit the driver makes of these pairs, computed exactly; not in force
// (delta 1) when the points do not determine a transform.
Coefficients FitCalibration(const std::vector<CalibrationPair>& pairs);
// A raw point through those coefficients, in quarter pixels, in the
// driver's 32-bit arithmetic.
void ApplyCalibration(const Coefficients& c, int32_t u, int32_t v, int32_t* x, int32_t* y);

}  // namespace touchsim
