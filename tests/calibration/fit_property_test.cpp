// The fit against the exact least-squares solution: random affine panel maps
// (rotated, mirrored, axes swapped) with noisy raw readings. The exact
// solution is solved here in 128-bit integers by cofactor expansion. The
// calibrated points must be exactly those of the exact solution's numbers
// scaled by floor(value / 2^s), and may differ from the exact solution only by
// what that scaling and the truncating division allow:
//
//   with d' = floor(Delta / 2^s) and r the exact quarter-pixel value
//   4 (A U + B V + C + floor(Delta/2)) / Delta, flooring each coefficient
//   loses less than |U| + |V| + 1 in the numerator and less than 1 in d', so
//   |calibrated - r| < (4 (|U| + |V| + 1) + |r|) / d' + 1 (the last 1 is the
//   truncation).
#include <algorithm>
#include <cmath>
#include <random>

#include "calibration_fixture.h"
#include "wide_int_reference.h"

using namespace calibration_test;

namespace {

constexpr int kCases = 3000;

struct ExactFit {
    i128 a1, b1, c1, a2, b2, c2, delta;  // Cramer numerators and the divisor
    int shift;                           // s of the common scaling
    i128 scaledDelta;                    // floor(delta / 2^s)
};

i128 Det3(const i128 m[9])
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

i128 ReplacedColumnDet(const i128 normal[9], int column, i128 r0, i128 r1, i128 r2)
{
    i128 m[9];
    std::copy(normal, normal + 9, m);
    m[column] = r0;
    m[3 + column] = r1;
    m[6 + column] = r2;
    return Det3(m);
}

int BitLength(i128 v)
{
    u128 m = v < 0 ? u128(-v) : u128(v);
    int bits = 0;
    for (; m != 0; m >>= 1) ++bits;
    return bits;
}

ExactFit SolveExactly(const PointSet& p)
{
    i128 uu = 0, uv = 0, u = 0, vv = 0, v = 0, ux = 0, vx = 0, x = 0, uy = 0, vy = 0, y = 0;
    for (INT i = 0; i < p.Count(); ++i) {
        const i128 U = p.rawX[i], V = p.rawY[i], X = p.screenX[i], Y = p.screenY[i];
        uu += U * U, uv += U * V, u += U, vv += V * V, v += V;
        ux += U * X, vx += V * X, x += X, uy += U * Y, vy += V * Y, y += Y;
    }
    const i128 normal[9] = {uu, uv, u, uv, vv, v, u, v, i128(p.Count())};
    ExactFit f;
    f.delta = Det3(normal);
    f.a1 = ReplacedColumnDet(normal, 0, ux, vx, x);
    f.b1 = ReplacedColumnDet(normal, 1, ux, vx, x);
    f.c1 = ReplacedColumnDet(normal, 2, ux, vx, x);
    f.a2 = ReplacedColumnDet(normal, 0, uy, vy, y);
    f.b2 = ReplacedColumnDet(normal, 1, uy, vy, y);
    f.c2 = ReplacedColumnDet(normal, 2, uy, vy, y);
    const i128 half = f.delta / 2;
    const int shift = std::max({0, BitLength(f.a1) - 15, BitLength(f.b1) - 15,
                                BitLength(f.c1 + half) - 27, BitLength(f.a2) - 15,
                                BitLength(f.b2) - 15, BitLength(f.c2 + half) - 27,
                                BitLength(f.delta) - 31});
    f.shift = shift;
    f.scaledDelta = f.delta >> shift;
    return f;
}

i128 FloorShift(i128 value, int shift)
{
    const i128 unit = i128(1) << shift;
    return value >= 0 ? value / unit : -((-value + unit - 1) / unit);
}

// The seven numbers the scaling of the exact fit must store: floor(value / 2^s).
CalibrationCoefficients Stored(const ExactFit& f)
{
    const i128 half = f.delta / 2;
    const int s = f.shift;
    return CalibrationCoefficients{
        LONG(FloorShift(f.a1, s)), LONG(FloorShift(f.b1, s)), LONG(FloorShift(f.c1 + half, s)),
        LONG(FloorShift(f.a2, s)), LONG(FloorShift(f.b2, s)), LONG(FloorShift(f.c2 + half, s)),
        LONG(FloorShift(f.delta, s))};
}

// The exact quarter-pixel values the transform aims at, and how far the
// stored transform may be from them.
struct Target {
    long double x, y, toleranceX, toleranceY;
};

Target TargetOf(const ExactFit& f, INT u, INT v)
{
    const i128 half = f.delta / 2;
    const long double d = (long double)f.delta;
    Target t;
    t.x = 4 * (long double)(f.a1 * u + f.b1 * v + f.c1 + half) / d;
    t.y = 4 * (long double)(f.a2 * u + f.b2 * v + f.c2 + half) / d;
    const long double lost = 4.0L * (std::abs(u) + std::abs(v) + 1);
    const long double scaled = (long double)f.scaledDelta;
    t.toleranceX = (lost + std::fabs(t.x)) / scaled + 1;
    t.toleranceY = (lost + std::fabs(t.y)) / scaled + 1;
    return t;
}

// Square-pixel error range of one axis when the quarter-pixel value lies in
// target +- tolerance: pixels are truncated towards zero.
std::pair<int64_t, int64_t> AxisErrorRange(long double target, long double tolerance, INT screen)
{
    const int64_t lowPixel = int64_t(std::ceil(target - tolerance)) / 4;
    const int64_t highPixel = int64_t(std::floor(target + tolerance)) / 4;
    const int64_t lowD = lowPixel - screen, highD = highPixel - screen;
    const int64_t maxSquare = std::max(lowD * lowD, highD * highD);
    const int64_t minSquare = (lowD <= 0 && highD >= 0) ? 0 : std::min(lowD * lowD, highD * highD);
    return {minSquare, maxSquare};
}

// A panel whose raw axes follow the screen through a small rotation, a
// possible swap of axes and mirroring, a scale and an offset.
class PanelMap {
public:
    PanelMap(std::mt19937_64& random, int width, int height) : width_(width), height_(height)
    {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const bool twelveBit = unit(random) < 0.6;
        const double full = twelveBit ? 4095 : 1023;
        angle_ = (unit(random) - 0.5) * 0.14;  // about +-4 degrees
        swap_ = unit(random) < 0.5;
        mirrorU_ = unit(random) < 0.5;
        mirrorV_ = unit(random) < 0.5;
        for (int axis = 0; axis < 2; ++axis) {
            span_[axis] = full * (0.45 + 0.45 * unit(random));
            origin_[axis] = (full - span_[axis] * 1.1) * unit(random) + span_[axis] * 0.05;
        }
    }

    void Raw(int x, int y, INT noise, std::mt19937_64& random, INT* u, INT* v) const
    {
        double px = double(x) / width_ - 0.5, py = double(y) / height_ - 0.5;
        double a = px * std::cos(angle_) - py * std::sin(angle_);
        double b = px * std::sin(angle_) + py * std::cos(angle_);
        if (swap_) std::swap(a, b);
        if (mirrorU_) a = -a;
        if (mirrorV_) b = -b;
        std::uniform_int_distribution<INT> jitter(-noise, noise);
        *u = std::clamp(INT(std::lround(origin_[0] + span_[0] * (a + 0.5))) + jitter(random), 0, 4095);
        *v = std::clamp(INT(std::lround(origin_[1] + span_[1] * (b + 0.5))) + jitter(random), 0, 4095);
    }

private:
    int width_, height_;
    double angle_;
    bool swap_, mirrorU_, mirrorV_;
    double span_[2], origin_[2];
};

PointSet RandomPoints(std::mt19937_64& random)
{
    static const int sizes[][2] = {{320, 240}, {240, 320}, {640, 480}, {800, 600}, {1024, 768}};
    const auto& size = sizes[random() % 5];
    const int w = size[0], h = size[1];
    PanelMap panel(random, w, h);
    static const INT noises[] = {0, 1, 3, 8, 20};
    const INT noise = noises[random() % 5];
    PointSet points;
    if (random() % 3 != 0) {
        // the calibration screen's five points
        const int xs[] = {w / 2, w / 5, w / 5, 4 * w / 5, 4 * w / 5};
        const int ys[] = {h / 2, h / 5, 4 * h / 5, 4 * h / 5, h / 5};
        for (int i = 0; i < 5; ++i) points.Add(xs[i], ys[i], 0, 0);
    } else {
        const int count = 3 + int(random() % 3);
        // One draw per statement: the order of two draws in one argument
        // list is the compiler's, and every build must check the same cases.
        for (int i = 0; i < count; ++i) {
            const INT x = INT(random() % w);
            const INT y = INT(random() % h);
            points.Add(x, y, 0, 0);
        }
    }
    for (INT i = 0; i < points.Count(); ++i) {
        panel.Raw(points.screenX[i], points.screenY[i], noise, random, &points.rawX[i], &points.rawY[i]);
    }
    if (random() % 6 == 0) points.rawX[random() % points.Count()] += 150;  // an outlier
    return points;
}

using CalibrationFitProperty = CalibrationFixture;

TEST_F(CalibrationFitProperty, StoredTransformFollowsTheExactLeastSquaresFit)
{
    std::mt19937_64 random(20240611);
    int passed = 0, failed = 0;
    for (int n = 0; n < kCases; ++n) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        PointSet points = RandomPoints(random);
        const ExactFit exact = SolveExactly(points);
        if (exact.delta <= 0 || exact.scaledDelta == 0) continue;  // degenerate draws: other tests
        const uint32_t limit = 1 + uint32_t(random() % 8);
        SetMaxCalError(limit);
        host::ClearDebugOutput();
        const BOOL result = points.Set();

        // probes: the calibration points and points across the raw range
        std::vector<std::pair<INT, INT>> probes;
        for (INT i = 0; i < points.Count(); ++i) probes.emplace_back(points.rawX[i], points.rawY[i]);
        for (int i = 0; i < 8; ++i) {  // one draw per statement, as in RandomPoints
            const INT u = INT(random() % 4096);
            const INT v = INT(random() % 4096);
            probes.emplace_back(u, v);
        }
        const CalibrationCoefficients stored = Stored(exact);
        for (const auto& [u, v] : probes) {
            const Target t = TargetOf(exact, u, v);
            const Point cal = Calibrate(u, v);
            ASSERT_EQ(Apply(stored, u, v), cal) << "raw " << Point{u, v};
            ASSERT_LE(std::fabs(cal.x - t.x), t.toleranceX) << "raw " << Point{u, v};
            ASSERT_LE(std::fabs(cal.y - t.y), t.toleranceY) << "raw " << Point{u, v};
        }

        // the verdict follows the calibrated points exactly
        uint32_t worst = 0;
        int64_t lowestWorst = 0, highestWorst = 0;
        for (INT i = 0; i < points.Count(); ++i) {
            const Point cal = Calibrate(points.rawX[i], points.rawY[i]);
            const int64_t dx = cal.x / 4 - points.screenX[i], dy = cal.y / 4 - points.screenY[i];
            worst = std::max(worst, uint32_t(dx * dx + dy * dy));
            const Target t = TargetOf(exact, points.rawX[i], points.rawY[i]);
            const auto ex = AxisErrorRange(t.x, t.toleranceX, points.screenX[i]);
            const auto ey = AxisErrorRange(t.y, t.toleranceY, points.screenY[i]);
            lowestWorst = std::max(lowestWorst, ex.first + ey.first);
            highestWorst = std::max(highestWorst, ex.second + ey.second);
        }
        const bool pass = worst < limit * limit;
        ASSERT_EQ(pass, bool(result));
        ASSERT_EQ(pass ? L"" : ThresholdMessage(worst, limit), host::DebugOutput());
        // and agrees with the exact fit wherever the rounding cannot decide it
        if (highestWorst < int64_t(limit * limit)) {
            ASSERT_TRUE(result);
        }
        if (lowestWorst >= int64_t(limit * limit)) {
            ASSERT_FALSE(result);
        }
        (result ? passed : failed) += 1;
    }
    EXPECT_GT(passed, kCases / 10);
    EXPECT_GT(failed, kCases / 10);
}

}  // namespace
