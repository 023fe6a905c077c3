// calibration_fit.cpp - the driver's calibration fit, computed exactly.
#include "record/calibration_fit.h"

#include <algorithm>

#include "sim/util/int128.h"

namespace touchsim {
namespace {

using Wide = sim::i128;  // the fit's sums and determinants reach about 2^105
using WideMagnitude = sim::u128;

// Margins of the driver's common scaling: coordinate coefficients, constant
// terms, divisor.
const int kCoefficientBits = 15;
// With raw readings below 4096, each product stays within 2^27, as does the constant. The three
// terms then sum to less than 2^29, and the later shift by 2 still fits a signed 32-bit number.
const int kConstantBits = 27;
const int kDivisorBits = 31;

int BitLength(Wide v) {
    // Negated after the conversion to unsigned, since negating the most negative signed value
    // would overflow. Zero has length 0.
    WideMagnitude magnitude = v < 0 ? -static_cast<WideMagnitude>(v) : static_cast<WideMagnitude>(v);
    int bits = 0;
    for (; magnitude != 0; magnitude >>= 1) ++bits;
    return bits;
}

// floor(v / 2^s), then its low 32 bits as a signed number.
int32_t Scaled(Wide v, int s) {
    const Wide one = 1;
    // The negative branch rounds the magnitude up, so -5 with s = 1 gives -((5 + 1) >> 1) = -3,
    // the floor of -2.5.
    const Wide floored = v >= 0 ? v >> s : -((-v + (one << s) - 1) >> s);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<WideMagnitude>(floored)));
}

Wide Determinant(const Wide m[9]) {
    return m[0] * m[4] * m[8] + m[2] * m[3] * m[7] + m[1] * m[5] * m[6] - m[2] * m[4] * m[6] -
           m[1] * m[3] * m[8] - m[0] * m[5] * m[7];
}

// Cramer's rule: the normal matrix with column `column` replaced by `b`.
Wide Replaced(const Wide m[9], int column, const Wide b[3]) {
    Wide r[9];
    std::copy(m, m + 9, r);
    for (int row = 0; row < 3; ++row) r[row * 3 + column] = b[row];
    return Determinant(r);
}

}  // namespace

const std::array<CoefficientField, kCoefficients>& CoefficientFields() {
    static const std::array<CoefficientField, kCoefficients> kFields = {{
        {"a1", "A1", &Coefficients::a1},
        {"b1", "B1", &Coefficients::b1},
        {"c1", "C1", &Coefficients::c1},
        {"a2", "A2", &Coefficients::a2},
        {"b2", "B2", &Coefficients::b2},
        {"c2", "C2", &Coefficients::c2},
        {"delta", "Delta", &Coefficients::delta},
    }};
    return kFields;
}

Coefficients FitCalibration(const std::vector<CalibrationPair>& pairs) {
    Wide uu = 0, uv = 0, u1 = 0, vv = 0, v1 = 0, ux = 0, vx = 0, x1 = 0, uy = 0, vy = 0, y1 = 0;
    for (const CalibrationPair& p : pairs) {
        // Widened before multiplying, so the products cannot overflow 32 bits.
        const Wide u = p.rawX, v = p.rawY, x = p.screenX, y = p.screenY;
        uu += u * u, uv += u * v, u1 += u, vv += v * v, v1 += v;
        ux += u * x, vx += v * x, x1 += x, uy += u * y, vy += v * y, y1 += y;
    }
    const Wide m[9] = {uu, uv, u1, uv, vv, v1, u1, v1, static_cast<Wide>(pairs.size())};
    const Wide bx[3] = {ux, vx, x1}, by[3] = {uy, vy, y1};
    const Wide delta = Determinant(m);
    // Added to the constant terms, this raises the quotient by half a pixel: an exact 10 comes out
    // as 42 quarter pixels, not 40.
    const Wide half = delta / 2;  // the divisor is never negative
    const Wide values[7] = {Replaced(m, 0, bx), Replaced(m, 1, bx), Replaced(m, 2, bx) + half,
                            Replaced(m, 0, by), Replaced(m, 1, by), Replaced(m, 2, by) + half,
                            delta};
    const int margins[7] = {kCoefficientBits, kCoefficientBits, kConstantBits, kCoefficientBits,
                            kCoefficientBits, kConstantBits, kDivisorBits};
    int s = 0;
    // One shift serves all seven values, which keeps their ratios to the divisor. It is the
    // largest excess over a margin: a 40-bit divisor asks for 9, a 20-bit coefficient for 5, so s
    // = 9. Small values are never scaled up.
    for (int i = 0; i < 7; ++i) s = std::max(s, BitLength(values[i]) - margins[i]);
    Coefficients c;
    // Same order as values and margins, which are matched by index.
    int32_t* stored[7] = {&c.a1, &c.b1, &c.c1, &c.a2, &c.b2, &c.c2, &c.delta};
    for (int i = 0; i < 7; ++i) *stored[i] = Scaled(values[i], s);
    // Tested after scaling, because a small non-zero divisor can be shifted down to 0. No pairs,
    // or collinear raw points, give 0 from the start.
    c.inForce = c.delta != 0;
    if (!c.inForce) c.delta = 1;  // as the driver keeps it: raw points pass through
    return c;
}

void ApplyCalibration(const Coefficients& c, int32_t u, int32_t v, int32_t* x, int32_t* y) {
    // Raw values come back as they are, without the factor of 4.
    if (!c.inForce) {
        *x = u;
        *y = v;
        return;
    }
    // 32-bit arithmetic, as the driver does it.
    const auto axis = [&](int32_t a, int32_t b, int32_t k) {
        // Unsigned, so overflow wraps instead of being undefined.
        const uint32_t sum = static_cast<uint32_t>(a) * static_cast<uint32_t>(u) +
                             static_cast<uint32_t>(b) * static_cast<uint32_t>(v) +
                             static_cast<uint32_t>(k);
        // The shift makes quarter pixels and drops the top two bits; the signed division truncates
        // toward zero.
        return static_cast<int32_t>(sum << 2) / c.delta;
    };
    *x = axis(c.a1, c.b1, c.c1);
    *y = axis(c.a2, c.b2, c.c2);
}

}  // namespace touchsim
