// figures.cpp - accuracy figures and the calibration fit as the driver stores it.
#include "figures.h"

#include <algorithm>
#include <cmath>

#include "number_text.h"
#include "sim/util/int128.h"

namespace touchsim {
namespace {

using Wide = sim::i128;  // the fit's sums and determinants reach about 2^105
using WideMagnitude = sim::u128;

// Margins of the driver's common scaling: coordinate coefficients, constant
// terms, divisor.
const int kCoefficientBits = 15;
// The margins keep ApplyCalibration within 32 bits, where the sum is shifted left by 2 and so must
// stay below 2^29. With raw values below 4096, two products of at most 2^27 each and a constant of
// at most 2^27 make 402653184, under the 536870912 allowed.
const int kConstantBits = 27;
// 31 bits of magnitude leave the sign bit clear, so the divisor stays a positive int32_t.
const int kDivisorBits = 31;

// Counts the bits of the magnitude: 0 gives 0, 255 gives 8 and -256 gives 9. The negation is done
// on the unsigned type, where it is defined even for the lowest value.
int BitLength(Wide v) {
    WideMagnitude magnitude = v < 0 ? -static_cast<WideMagnitude>(v) : static_cast<WideMagnitude>(v);
    int bits = 0;
    for (; magnitude != 0; magnitude >>= 1) ++bits;
    return bits;
}

// floor(v / 2^s), then its low 32 bits as a signed number.
int32_t Scaled(Wide v, int s) {
    // The shift needs a Wide 1, since s can exceed the width of int. Negative values are negated,
    // rounded up and negated back, which gives the floor: -5 with s 1 becomes -((5 + 1) >> 1) =
    // -3.
    const Wide one = 1;
    const Wide floored = v >= 0 ? v >> s : -((-v + (one << s) - 1) >> s);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<WideMagnitude>(floored)));
}

// The matrix is stored row by row; the three falling diagonals are added and the three rising ones
// subtracted.
Wide Determinant(const Wide m[9]) {
    return m[0] * m[4] * m[8] + m[2] * m[3] * m[7] + m[1] * m[5] * m[6] - m[2] * m[4] * m[6] -
           m[1] * m[3] * m[8] - m[0] * m[5] * m[7];
}

// Cramer's rule: the normal matrix with column `column` replaced by `b`.
Wide Replaced(const Wide m[9], int column, const Wide b[3]) {
    // Works on a copy, because FitCalibration uses the same matrix again for the other columns.
    Wide r[9];
    std::copy(m, m + 9, r);
    for (int row = 0; row < 3; ++row) r[row * 3 + column] = b[row];
    return Determinant(r);
}

}  // namespace

// Halves round away from zero: 0.0625 becomes 0.063. A value such as -0.0004 rounds to negative
// zero, which compares equal to 0 and is replaced by a plain 0.0.
double Fixed(double value) {
    const double rounded = std::round(value * 1000.0) / 1000.0;
    return rounded == 0 ? 0.0 : rounded;  // no "-0.000"
}

std::string FixedText(double value) {
    std::string text;
    AppendFixed(text, Fixed(value), 3);
    return text;
}

JsonRecord FixedJson(double value) { return Fixed(value); }

// An accepted sample adds to no counter, so Total() counts rejections alone. The pooled counts of
// several strokes go through the other Add.
void Rejections::Add(Verdict verdict) {
    switch (verdict) {
        case Verdict::Accepted: break;
        case Verdict::SpreadX: ++spreadX; break;
        case Verdict::SpreadY: ++spreadY; break;
        case Verdict::SpreadPressure: ++spreadPressure; break;
        case Verdict::LowPressure: ++pressure; break;
        case Verdict::NoReading: ++conversion; break;
    }
}

void Rejections::Add(const Rejections& o) {
    spreadX += o.spreadX;
    spreadY += o.spreadY;
    spreadPressure += o.spreadPressure;
    pressure += o.pressure;
    conversion += o.conversion;
}

unsigned Rejections::Total() const {
    return spreadX + spreadY + spreadPressure + pressure + conversion;
}

// Each reason: its count, its key in JSON, its words in text.
const struct RejectionReason {
    // Json, FromJson and Text all walk this table, so its order is the order of the reasons in the
    // text. A new counter needs a row here and a line in both Add methods and in Total. Changing a
    // key makes FromJson read 0 from records written under the old one.
    unsigned Rejections::*count;
    const char* key;
    const char* words;
} kReasons[] = {{&Rejections::spreadX, "spread_x", "X spread"},
                {&Rejections::spreadY, "spread_y", "Y spread"},
                {&Rejections::spreadPressure, "spread_pressure", "pressure spread"},
                {&Rejections::pressure, "pressure", "low pressure"},
                {&Rejections::conversion, "conversion", "failed conversion"}};

JsonRecord Rejections::Json() const {
    JsonRecord record;
    for (const RejectionReason& reason : kReasons) record[reason.key] = this->*reason.count;
    return record;
}

Rejections Rejections::FromJson(const JsonRecord& record) {
    Rejections rejections;
    // A key absent from the record counts as 0.
    for (const RejectionReason& reason : kReasons)
        rejections.*reason.count = record.value(reason.key, 0u);
    return rejections;
}

std::string Rejections::Text() const {
    std::string text;
    for (const RejectionReason& reason : kReasons) {
        // Reasons with no rejections are left out, so 2 for spreadX and 1 for pressure give "2 X
        // spread, 1 low pressure", and no rejections give an empty text.
        if (this->*reason.count == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(this->*reason.count) + " " + reason.words;
    }
    return text;
}

StrokeMeasurements JudgeStroke(const StrokeRecord& stroke, const DriverSettings& settings) {
    StrokeMeasurements m;
    m.restarts = stroke.restarts;
    m.touchDisabled = settings.disabled != 0;
    // Each sample is counted as measured and then judged on its own, so measured less
    // rejected.Total() is the number accepted. The disabled setting is noted above but does not
    // stop the count.
    for (const MeasuredSample& sample : stroke.samples) {
        ++m.measured;
        m.rejected.Add(JudgeSample(sample, settings).verdict);
    }
    return m;
}

double ErrorVector::Distance() const { return std::hypot(x, y); }

// The values are taken by copy because they are sorted here; the caller's order is left alone.
double NearestRank(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Ranks count from 1 and nothing is interpolated: 0.95 of 10 values is 9.5, rounded up to the
    // 10th, the largest. The clamp below turns rank 0, from a fraction of 0, into the first value
    // and keeps the index inside the vector.
    const size_t rank = static_cast<size_t>(std::ceil(fraction * values.size()));
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

ErrorStats ErrorStatsOf(const std::vector<ErrorVector>& errors) {
    ErrorStats stats;
    stats.count = errors.size();
    // Returns before the divisions by the count; the figures stay 0 and count tells that there
    // were no samples.
    if (errors.empty()) return stats;
    std::vector<double> distances;
    double sum = 0;
    for (const ErrorVector& e : errors) {
        distances.push_back(e.Distance());
        sum += distances.back();
        // The bias keeps signs where the distances do not: errors (3, 4) and (-3, -4) have a mean
        // distance of 5 but a bias of 0, which tells scatter from a steady offset.
        stats.biasX += e.x;
        stats.biasY += e.y;
        stats.max = std::max(stats.max, distances.back());
    }
    stats.mean = sum / errors.size();
    stats.biasX /= errors.size();
    stats.biasY /= errors.size();
    stats.p50 = NearestRank(distances, 0.50);
    stats.p95 = NearestRank(distances, 0.95);
    return stats;
}

void Jitter::Add(const std::vector<std::pair<double, double>>& positions) {
    // A single position has no spread; counting it would add to count but not to squares and pull
    // the pooled value down.
    if (positions.size() < 2) return;
    double mx = 0, my = 0;
    for (const auto& p : positions) mx += p.first, my += p.second;
    mx /= positions.size();
    my /= positions.size();
    // Distances are taken from this call's own mean, so strokes at different places pool without
    // their separation counting. Positions (0, 0) and (2, 0) add 2 to squares and 2 to count, for
    // a value of 1; a like pair elsewhere leaves it at 1.
    for (const auto& p : positions)
        squares += (p.first - mx) * (p.first - mx) + (p.second - my) * (p.second - my);
    count += positions.size();
}

double Jitter::Value() const { return count ? std::sqrt(squares / count) : 0; }

JsonRecord Coefficients::Json() const {
    JsonRecord record;
    record["a1"] = a1;
    record["b1"] = b1;
    record["c1"] = c1;
    record["a2"] = a2;
    record["b2"] = b2;
    record["c2"] = c2;
    record["delta"] = delta;
    return record;
}

std::string Coefficients::Text() const {
    return "A1 " + std::to_string(a1) + ", B1 " + std::to_string(b1) + ", C1 " +
           std::to_string(c1) + ", A2 " + std::to_string(a2) + ", B2 " + std::to_string(b2) +
           ", C2 " + std::to_string(c2) + ", Delta " + std::to_string(delta);
}

Coefficients FitCalibration(const std::vector<CalibrationPair>& pairs) {
    Wide uu = 0, uv = 0, u1 = 0, vv = 0, v1 = 0, ux = 0, vx = 0, x1 = 0, uy = 0, vy = 0, y1 = 0;
    for (const CalibrationPair& p : pairs) {
        // Widened before multiplying, so the products and sums below are made in 128 bits.
        const Wide u = p.rawX, v = p.rawY, x = p.screenX, y = p.screenY;
        uu += u * u, uv += u * v, u1 += u, vv += v * v, v1 += v;
        ux += u * x, vx += v * x, x1 += x, uy += u * y, vy += v * y, y1 += y;
    }
    const Wide m[9] = {uu, uv, u1, uv, vv, v1, u1, v1, static_cast<Wide>(pairs.size())};
    const Wide bx[3] = {ux, vx, x1}, by[3] = {uy, vy, y1};
    const Wide delta = Determinant(m);
    // Half the divisor added to the constant terms moves a result by half a pixel, to the pixel's
    // centre. For points (0,0), (4,0) and (0,4) with raw equal to screen, delta is 256, a1 256, b1
    // 0 and c1 128; raw 4 then gives (1024 + 128) * 4 / 256 = 18, which is 4 * 4 + 2.
    const Wide half = delta / 2;  // the divisor is never negative
    const Wide values[7] = {Replaced(m, 0, bx), Replaced(m, 1, bx), Replaced(m, 2, bx) + half,
                            Replaced(m, 0, by), Replaced(m, 1, by), Replaced(m, 2, by) + half,
                            delta};
    const int margins[7] = {kCoefficientBits, kCoefficientBits, kConstantBits, kCoefficientBits,
                            kCoefficientBits, kConstantBits, kDivisorBits};
    int s = 0;
    // One shift serves all seven numbers, since only their ratios to delta matter. It is the
    // largest excess over a margin: lengths of 20, 30 and 35 bits for a coefficient, a constant
    // and the divisor exceed by 5, 3 and 4, so s is 5. Starting at 0, it never scales small
    // numbers up.
    for (int i = 0; i < 7; ++i) s = std::max(s, BitLength(values[i]) - margins[i]);
    Coefficients c;
    // The order must match values and margins above, as the three arrays share one index.
    int32_t* stored[7] = {&c.a1, &c.b1, &c.c1, &c.a2, &c.b2, &c.c2, &c.delta};
    for (int i = 0; i < 7; ++i) *stored[i] = Scaled(values[i], s);
    // The divisor is 0 for fewer than three points or points on one line in raw coordinates, and
    // also when it is so small beside the other values that the shift leaves nothing of it.
    c.inForce = c.delta != 0;
    if (!c.inForce) c.delta = 1;  // as the driver keeps it: raw points pass through
    return c;
}

void ApplyCalibration(const Coefficients& c, int32_t u, int32_t v, int32_t* x, int32_t* y) {
    if (!c.inForce) {
        *x = u;
        *y = v;
        return;
    }
    // 32-bit arithmetic, as the driver does it.
    const auto axis = [&](int32_t a, int32_t b, int32_t k) {
        // Products and sums are unsigned so that an overflow wraps modulo 2^32 instead of being
        // undefined.
        const uint32_t sum = static_cast<uint32_t>(a) * static_cast<uint32_t>(u) +
                             static_cast<uint32_t>(b) * static_cast<uint32_t>(v) +
                             static_cast<uint32_t>(k);
        // The shift by 2 yields quarter pixels, and the signed division drops the fraction toward
        // zero. The divisor must not be 0, which FitCalibration ensures whenever it sets inForce.
        return static_cast<int32_t>(sum << 2) / c.delta;
    };
    *x = axis(c.a1, c.b1, c.c1);
    *y = axis(c.a2, c.b2, c.c2);
}

}  // namespace touchsim
