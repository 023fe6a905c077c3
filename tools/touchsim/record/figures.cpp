// figures.cpp - rounding, rejections, errors and jitter.
#include "record/figures.h"

#include <algorithm>
#include <cmath>

#include "text/number_text.h"

namespace touchsim {

// Works out a run's figures by gathering first and dividing last. ErrorSet, Rejections and Jitter
// take in samples or counts as sums, and ErrorSet keeps the distances too; the means, percentiles
// and root are made when asked for. Those results are not rounded: callers pass them through
// Fixed(), once, when they make a record.
double Fixed(double value) {
    const double rounded = std::round(value * 1000.0) / 1000.0;
    return rounded == 0 ? 0.0 : rounded;  // no "-0.000"
}

std::string FixedText(double value) {
    std::string text;
    AppendFixed(text, Fixed(value), 3);
    return text;
}

void Rejections::Add(Verdict verdict) {
    // An accepted verdict has no place among the reasons, so it must not reach ReasonIndex().
    if (verdict != Verdict::Accepted) ++by[ReasonIndex(verdict)];
}

void Rejections::Add(const Rejections& other) {
    for (size_t i = 0; i < kReasons; ++i) by[i] += other.by[i];
}

unsigned Rejections::Total() const {
    unsigned total = 0;
    for (unsigned count : by) total += count;
    return total;
}

std::string Rejections::Text() const {
    std::string text;
    for (size_t i = 0; i < kReasons; ++i) {
        if (by[i] == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(by[i]) + " " + ReasonWords(i);
    }
    return text;
}

double ErrorVector::Distance() const { return std::hypot(x, y); }

void ErrorSet::Add(const ErrorVector& error) {
    distances_.push_back(error.Distance());
    sum_ += distances_.back();
    sumX_ += error.x;
    sumY_ += error.y;
    max_ = std::max(max_, distances_.back());
}

ErrorStats ErrorSet::Stats() const {
    ErrorStats stats;
    stats.count = distances_.size();
    // Returns before the divisions by the count; the zeros then mean "no samples", which only the
    // count tells.
    if (distances_.empty()) return stats;
    stats.mean = sum_ / stats.count;
    stats.max = max_;
    stats.biasX = sumX_ / stats.count;
    stats.biasY = sumY_ / stats.count;
    stats.p50 = NearestRank(distances_, 0.50);
    stats.p95 = NearestRank(distances_, 0.95);
    return stats;
}

// The value of that rank as the sorted values have it: only it is put in place.
double NearestRank(std::vector<double> values, double fraction) {
    // The values come in as a copy, so the partial sort below leaves the caller's order alone.
    if (values.empty()) return 0;
    const size_t rank = static_cast<size_t>(std::ceil(fraction * values.size()));
    // The rank counts from 1 and is held between 1 and the size. For ten values, 0.95 gives 9.5,
    // so rank 10 and index 9, the largest.
    const auto at = values.begin() + (std::min(values.size(), std::max<size_t>(rank, 1)) - 1);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

void Jitter::Add(const std::vector<std::pair<double, double>>& positions) {
    // A single position has no spread; counting it would add 0 to the squares and pull the pooled
    // value down.
    if (positions.size() < 2) return;
    double mx = 0, my = 0;
    for (const auto& p : positions) mx += p.first, my += p.second;
    mx /= positions.size();
    my /= positions.size();
    for (const auto& p : positions)
        squares += (p.first - mx) * (p.first - mx) + (p.second - my) * (p.second - my);
    count += positions.size();
}

void Jitter::Add(const Jitter& other) {
    squares += other.squares;
    count += other.count;
}

double Jitter::Value() const { return count ? std::sqrt(squares / count) : 0; }

}  // namespace touchsim
