// wide_sums.cpp - the ARM cross compiler against a fault of its register
// allocator, on the shape of code where it was found: 128-bit sums of
// products of small readings, as the calibration test's reference fit
// accumulates them on a 32-bit target.
//
// GCC 12's LRA may rematerialise a umull, which writes two registers, to
// recover one half of a 64-bit product; the half it does not need then
// overwrites a live register. Here that register holds the zero upper word of
// a sign-extended reading, and the sum of the readings (0x15) takes on a
// stray upper word: 0000005d00000015. cmake/toolchains/arm-linux-gnueabi.cmake
// builds everything with -fno-lra-remat, under which this program prints
// 0000000000000015 and exits 0; it exits 1 on any other sum.
//
// The fault shows only when the pieces below are inlined into one another at
// -O2 with their external linkage (no unnamed namespace), so the file keeps
// that shape; CMakeLists.txt compiles it at -O2 in every build type.
#include <cstdint>
#include <cstdio>

namespace widesums {

// A 128-bit number as two 64-bit words; a negative reading fills the upper one.
struct Wide {
    uint64_t high, low;
    Wide() : high(), low() {}
    Wide(long value) : high(value < 0 ? ~0ull : 0), low(value) {}
    Wide(uint64_t h, uint64_t l) : high(h), low(l) {}
    void operator+=(Wide other) { high += other.high; low += other.low; }
};

// An upper product word from 32-bit partial products, each one umull.
uint64_t UpperProduct(uint64_t a, uint64_t b) {
    const uint64_t a0 = uint32_t(a), a1 = a >> 32, b0 = uint32_t(b), b1 = b >> 32;
    const uint64_t middle = (a0 * b0 >> 32) + a0 * b1;
    return a1 * b1 + (a1 * b0 >> 32) + (a0 * b1 >> 32) + (middle >> 2);
}

Wide operator*(Wide a, Wide b) {
    return Wide(UpperProduct(a.low, b.low) + a.high * b.low + a.low * b.high, a.low);
}

struct Column {
    int *begin, *end;
};
struct Readings {
    Column screen, rawU, rawV;
};

int replacedColumn;

// Puts one right-hand side into a column of the normal matrix and returns it.
Wide ReplaceColumn(Wide normal[], Wide, Wide last) {
    Wide matrix[9];
    for (int k = 0; k < 9; ++k) matrix[k] = normal[replacedColumn] = last;
    return matrix[6];
}

struct TwoSums {
    Wide first, second;
};

// The sums of a least-squares fit over the readings.
TwoSums FitSums(Readings& r) {
    Wide su, svv, svx, sx, svy, sy;
    for (int i = 0; i < r.screen.end - r.screen.begin; ++i) {
        Wide U = r.rawU.begin[i], V = r.rawV.begin[i], X = r.screen.begin[i], Y = U * V;
        su += U;
        svv += V * V;
        svx += V * X;
        sx += X;
        svy += V * Y;
    }
    Wide normal[] = {svv, su};
    TwoSums sums;
    sums.first = ReplaceColumn(normal, svx, sx);
    sums.second = ReplaceColumn(normal, svy, sy);
    return sums;
}

int rawU[] = {3, 1, 1}, rawV[] = {9, 3, 3}, screen[] = {5, 9, 7};

}  // namespace widesums

int main() {
    using namespace widesums;
    Readings readings = {{screen, screen + 3}, {rawU, rawU + 3}, {rawV, rawV + 3}};
    const TwoSums sums = FitSums(readings);
    std::printf("%016llx\n", static_cast<unsigned long long>(sums.first.low));
    return sums.first.low == 5 + 9 + 7 ? 0 : 1;
}
