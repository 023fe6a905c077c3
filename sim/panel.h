// panel.h - a four-wire resistive touch panel in front of the display.
//
// Turns the stylus (a position in display pixels and a pressure) into the
// voltages a digitiser converts: each reading is a fraction of the
// converter's full scale. The panel's own geometry - orientation (axes
// swapped, mirrored), offset and scale of each axis against the display -
// is fixed by its configuration; conversions carry noise, occasional
// outliers and a settling error on the first conversions after the plates
// were driven differently.
//
//   sim::Panel panel;
//   panel.Touch(320, 240);             // stylus down at the display centre
//   uint32_t x = panel.Convert(sim::PanelChannel::X, 4095);
//   panel.Lift();
//
// The stylus can also move along a path in time (Move, Follow): each
// conversion then reads where it is at that instant of the host clock.
//
// Thread-safe: the test thread moves the stylus while the driver converts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <deque>
#include <random>
#include <vector>

namespace sim {

enum class PanelChannel { X, Y, Pressure };

// Where the stylus is, in display pixels as given to Touch (a pixel's centre
// lies at its whole coordinates); none while it is lifted.
// The stylus's pressure when none is given, in 0..1.
constexpr double kDefaultPressure = 0.6;

struct Stylus {
    bool touched = false;
    double x = 0;
    double y = 0;
    double pressure = 0;
};

struct PanelConfig {
    int displayWidth = 640;
    int displayHeight = 480;
    bool swapAxes = false;  // the X plate follows the display's Y
    bool mirrorX = false;   // X reading falls from left to right
    bool mirrorY = false;
    // Reading at the display's left/top edge and span to its right/bottom
    // edge, as fractions of full scale (the panel is larger than the display).
    double offsetX = 0.05;
    double offsetY = 0.05;
    double scaleX = 0.90;
    double scaleY = 0.90;
    double noise = 0.0;          // uniform noise, +-fraction of full scale
    double outlierRate = 0.0;    // chance of one conversion being an outlier
    double outlierSize = 0.25;   // how far an outlier is off, fraction of full scale
    unsigned settlingConversions = 0;  // conversions off after the plates change
    double settlingError = 0.10;       // how far the first of them is off
    uint32_t seed = 1;
};

// One point of a stylus path: where the stylus is (display pixels) and how
// hard it presses (0..1) at a time of the host clock, in microseconds.
struct PathPoint {
    uint64_t atUs = 0;
    double x = 0;
    double y = 0;
    double pressure = kDefaultPressure;
};

class Panel {
public:
    explicit Panel(const PanelConfig& config = PanelConfig());
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Stylus down (or moved) at a display pixel with a pressure in 0..1.
    void Touch(double x, double y, double pressure = kDefaultPressure);
    void Lift();
    // Stylus down, moving along `path` (taken in time order): straight and at
    // an even speed from each point to the next, at the first point before
    // it and at the last one after it. Touch and Lift end the path; an empty
    // path ends it with the stylus where it is.
    void Follow(std::vector<PathPoint> path);
    // A straight move from (x0, y0) at t0Us to (x1, y1) at t1Us.
    void Move(double x0, double y0, double x1, double y1, uint64_t t0Us, uint64_t t1Us,
              double pressure = kDefaultPressure);
    // Where the stylus is at `atUs` on its path; without one, where the last
    // Touch put it.
    PathPoint StylusAt(uint64_t atUs) const;
    bool Touched() const;
    Stylus Where() const;
    // The panel slips against the display (after a calibration, say): from
    // now on it reads as though the stylus were dx, dy pixels further right
    // and down than it is. Shifts add up.
    void Shift(double dx, double dy);

    // The plates are now driven for `channel`: settling starts again when
    // that differs from the last conversion's channel.
    void Drive(PanelChannel channel);
    // One conversion of `channel` at a converter full scale (1023, 4095).
    // Nothing touches the panel: the position plates float and read full
    // scale, pressure reads 0. Pressure grows with the force on the stylus.
    uint32_t Convert(PanelChannel channel, uint32_t fullScale);
    // Drive(channel), then Convert(channel, fullScale), in one step.
    uint32_t DriveAndConvert(PanelChannel channel, uint32_t fullScale);
    // The reading without noise, outliers or settling (for tests).
    uint32_t Ideal(PanelChannel channel, uint32_t fullScale);

    // Test control: the next conversions read these values (at the
    // converter's full scale, any channel) before the model takes over again.
    void Script(const std::vector<uint32_t>& readings);
    // Test control: the stylus lifts right after the n-th next conversion.
    void LiftAfterConversions(unsigned n);

    // Observation: called with every conversion's channel, reading and full
    // scale and where the stylus was, in the converting thread, in the order
    // of the conversions.
    using ConversionListener = std::function<void(PanelChannel channel, uint32_t reading,
                                                  uint32_t fullScale, const Stylus& stylus)>;
    void SetConversionListener(ConversionListener listener);

    const PanelConfig& Config() const { return config_; }
    void SetNoise(double noise, double outlierRate);
    unsigned Conversions() const;

private:
    double Fraction(PanelChannel channel) const;  // 0..1, lock held
    Stylus WhereLocked() const;
    void DriveLocked(PanelChannel channel);
    uint32_t ReadingLocked(PanelChannel channel, uint32_t fullScale);
    uint32_t ConvertLocked(PanelChannel channel, uint32_t fullScale);
    static uint32_t Scale(double fraction, uint32_t fullScale);
    PathPoint OnPathLocked(uint64_t atUs) const;
    void FollowPathLocked();  // the stylus where its path has it now

    PanelConfig config_;
    mutable std::mutex lock_;
    std::atomic<bool> touched_{false};  // changed under the lock; Touched() reads it without
    double x_ = 0;
    double y_ = 0;
    double pressure_ = 0;
    double shiftX_ = 0;  // pixels
    double shiftY_ = 0;
    bool driven_ = false;
    PanelChannel drivenChannel_ = PanelChannel::X;
    unsigned sinceDrive_ = 0;
    unsigned conversions_ = 0;
    std::vector<PathPoint> path_;  // empty: the stylus stays where Touch put it
    std::deque<uint32_t> script_;
    unsigned liftAfter_ = 0;  // 0: no lift pending
    std::mt19937 random_;
    ConversionListener listener_;
};

}  // namespace sim
