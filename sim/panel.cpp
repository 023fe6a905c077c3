// panel.cpp - the resistive panel's readings.
#include "sim/panel.h"

#include <algorithm>
#include <cmath>

#include "host.h"

namespace sim {

// Turns the stylus state set by Touch, Lift and Follow into converter readings. Convert and
// DriveAndConvert both end in ConvertLocked, which gets a reading from ReadingLocked, applies a
// pending lift and reports to the listener. ReadingLocked moves the stylus along its path, then
// takes a scripted value or computes a fraction of full scale and adds settling error, noise and
// outliers. One mutex guards the changing state; Fraction and the methods ending in Locked expect
// it to be held. The random generator is seeded from the configuration, so the same conversions
// under the same conditions repeat their readings.
Panel::Panel(const PanelConfig& config) : config_(config), random_(config.seed) {}

void Panel::Touch(double x, double y, double pressure) {
    std::lock_guard<std::mutex> hold(lock_);
    path_.clear();
    touched_ = true;
    x_ = x;
    y_ = y;
    pressure_ = std::clamp(pressure, 0.0, 1.0);
}

void Panel::Lift() {
    std::lock_guard<std::mutex> hold(lock_);
    path_.clear();
    touched_ = false;
}

void Panel::Follow(std::vector<PathPoint> path) {
    // The stable sort keeps points with equal times in the order given, which decides where a jump
    // at one instant starts and ends.
    std::stable_sort(path.begin(), path.end(),
                     [](const PathPoint& a, const PathPoint& b) { return a.atUs < b.atUs; });
    std::lock_guard<std::mutex> hold(lock_);
    path_ = std::move(path);
    if (path_.empty()) return;
    touched_ = true;
    // Places the stylus at once, so Where() does not report the old position until the first
    // conversion.
    FollowPathLocked();
}

void Panel::Move(double x0, double y0, double x1, double y1, uint64_t t0Us, uint64_t t1Us,
                 double pressure) {
    Follow({{t0Us, x0, y0, pressure}, {t1Us, x1, y1, pressure}});
}

PathPoint Panel::StylusAt(uint64_t atUs) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (!path_.empty()) return OnPathLocked(atUs);
    return PathPoint{atUs, x_, y_, pressure_};
}

PathPoint Panel::OnPathLocked(uint64_t atUs) const {
    // Finds the first point strictly later than atUs, so the point before it is at or before atUs.
    // The path must not be empty, because `after` is dereferenced when it equals begin().
    auto after = std::upper_bound(path_.begin(), path_.end(), atUs,
                                  [](uint64_t t, const PathPoint& p) { return t < p.atUs; });
    if (after == path_.begin()) return PathPoint{atUs, after->x, after->y, after->pressure};
    const PathPoint& from = *(after - 1);
    if (after == path_.end()) return PathPoint{atUs, from.x, from.y, from.pressure};
    // The divisor cannot be zero, since after->atUs > atUs >= from.atUs. With x = 0 at 1000 us and
    // x = 100 at 3000 us, time 1500 gives f = 500 / 2000 = 0.25 and x = 25.
    const double f = double(atUs - from.atUs) / double(after->atUs - from.atUs);
    return PathPoint{atUs, from.x + (after->x - from.x) * f, from.y + (after->y - from.y) * f,
                     from.pressure + (after->pressure - from.pressure) * f};
}

void Panel::FollowPathLocked() {
    if (path_.empty()) return;
    const PathPoint now = OnPathLocked(host::NowMicroseconds());
    x_ = now.x;
    y_ = now.y;
    pressure_ = std::clamp(now.pressure, 0.0, 1.0);
}

bool Panel::Touched() const { return touched_.load(std::memory_order_acquire); }

Stylus Panel::Where() const {
    std::lock_guard<std::mutex> hold(lock_);
    return WhereLocked();
}

Stylus Panel::WhereLocked() const {
    Stylus stylus;
    stylus.touched = touched_;
    if (touched_) stylus.x = x_, stylus.y = y_, stylus.pressure = pressure_;
    return stylus;
}

void Panel::Shift(double dx, double dy) {
    std::lock_guard<std::mutex> hold(lock_);
    shiftX_ += dx;
    shiftY_ += dy;
}

void Panel::Drive(PanelChannel channel) {
    std::lock_guard<std::mutex> hold(lock_);
    DriveLocked(channel);
}

void Panel::DriveLocked(PanelChannel channel) {
    // Driving the same channel again keeps the count, so plates that have settled stay settled.
    if (!driven_ || channel != drivenChannel_) sinceDrive_ = 0;
    driven_ = true;
    drivenChannel_ = channel;
}

double Panel::Fraction(PanelChannel channel) const {
    if (channel == PanelChannel::Pressure) return touched_ ? pressure_ : 0.0;
    if (!touched_) return 1.0;
    // With the default configuration, x = 160 gives u = 0.25 and a fraction of 0.05 + 0.90 * 0.25
    // = 0.275, which reads 1126 at full scale 4095. A display size of zero or less gives 0 instead
    // of dividing by it.
    double u = config_.displayWidth > 0 ? (x_ + shiftX_) / config_.displayWidth : 0;
    double v = config_.displayHeight > 0 ? (y_ + shiftY_) / config_.displayHeight : 0;
    // Swapping comes before mirroring, so mirrorX, offsetX and scaleX belong to the X channel
    // whichever display axis feeds it.
    if (config_.swapAxes) std::swap(u, v);
    if (channel == PanelChannel::X) {
        if (config_.mirrorX) u = 1.0 - u;
        return config_.offsetX + config_.scaleX * u;
    }
    if (config_.mirrorY) v = 1.0 - v;
    return config_.offsetY + config_.scaleY * v;
}

uint32_t Panel::Scale(double fraction, uint32_t fullScale) {
    // Clamping here, after the errors are added, makes a reading pushed past either end stick at 0
    // or full scale.
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    return static_cast<uint32_t>(std::lround(clamped * fullScale));
}

uint32_t Panel::Ideal(PanelChannel channel, uint32_t fullScale) {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the position is brought up to date; the script, settling count and random generator are
    // left alone, so calling Ideal between conversions does not alter their errors.
    FollowPathLocked();
    return Scale(Fraction(channel), fullScale);
}

uint32_t Panel::Convert(PanelChannel channel, uint32_t fullScale) {
    std::lock_guard<std::mutex> hold(lock_);
    return ConvertLocked(channel, fullScale);
}

uint32_t Panel::DriveAndConvert(PanelChannel channel, uint32_t fullScale) {
    std::lock_guard<std::mutex> hold(lock_);
    DriveLocked(channel);
    return ConvertLocked(channel, fullScale);
}

uint32_t Panel::ConvertLocked(PanelChannel channel, uint32_t fullScale) {
    ++conversions_;
    const uint32_t reading = ReadingLocked(channel, fullScale);
    // Copied before the lift below, so the listener sees the stylus as it was for this reading,
    // even on the conversion that ends the touch.
    const Stylus stylus = WhereLocked();
    // With liftAfter_ at 1, this conversion still reads the touch and the next one finds the
    // stylus lifted.
    if (liftAfter_ != 0 && --liftAfter_ == 0) touched_ = false;
    // The listener runs with lock_ held, and std::mutex is not recursive, so it must not call
    // panel methods that lock.
    if (listener_) listener_(channel, reading, fullScale, stylus);
    return reading;
}

void Panel::SetConversionListener(ConversionListener listener) {
    std::lock_guard<std::mutex> hold(lock_);
    listener_ = std::move(listener);
}

uint32_t Panel::ReadingLocked(PanelChannel channel, uint32_t fullScale) {
    FollowPathLocked();
    if (!script_.empty()) {
        // Scripted values are returned as they are, without scaling or clamping, and do not
        // advance the settling count.
        const uint32_t scripted = script_.front();
        script_.pop_front();
        return scripted;
    }
    double fraction = Fraction(channel);
    // With settlingConversions = 4 and settlingError = 0.10, the readings are low by 0.10, 0.075,
    // 0.05 and 0.025, then exact. A setting of 0 never enters here, so the division is defined.
    if (driven_ && channel == drivenChannel_ && sinceDrive_ < config_.settlingConversions) {
        // The plates charge towards their level: the first conversions read low.
        const double remaining = 1.0 - double(sinceDrive_) / config_.settlingConversions;
        fraction -= config_.settlingError * remaining;
    }
    ++sinceDrive_;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Maps a draw from 0..1 onto -1..1 before scaling. Nothing is drawn while noise is 0, so
    // switching it on shifts the random numbers that outliers get.
    if (config_.noise > 0) fraction += (unit(random_) * 2.0 - 1.0) * config_.noise;
    if (config_.outlierRate > 0 && unit(random_) < config_.outlierRate) {
        fraction += unit(random_) < 0.5 ? -config_.outlierSize : config_.outlierSize;
    }
    return Scale(fraction, fullScale);
}

void Panel::SetNoise(double noise, double outlierRate) {
    std::lock_guard<std::mutex> hold(lock_);
    config_.noise = noise;
    config_.outlierRate = outlierRate;
}

void Panel::Script(const std::vector<uint32_t>& readings) {
    std::lock_guard<std::mutex> hold(lock_);
    // Replaces whatever was left of an earlier script; an empty list returns to the model at once.
    script_.assign(readings.begin(), readings.end());
}

void Panel::LiftAfterConversions(unsigned n) {
    std::lock_guard<std::mutex> hold(lock_);
    // Overwrites a pending count, and 0 cancels the lift.
    liftAfter_ = n;
}

unsigned Panel::Conversions() const {
    std::lock_guard<std::mutex> hold(lock_);
    return conversions_;
}

}  // namespace sim
