// observer.h - what the simulator sees of the driver's work on a stroke, and
// the account it gives when a stroke did not do what it was for.
//
// Seen: the pen interrupts the digitiser raised, every conversion the driver
// had the panel make (grouped into the driver's samples: an X run, a Y run,
// a pressure run), and the driver's debug messages (a hold restart writes
// "M ..."). From those and the settings in the registry the account names
// what stood in the way: no pen interrupt, samples that failed the spread or
// pressure test (judged from the readings by the driver's rule), touch input
// disabled, a hold too short for the capture, settings that make a step run
// away.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "record/run_record.h"
#include "settings/driver_settings.h"
#include "sim/codec.h"
#include "sim/panel.h"

namespace touchsim {

// The driver's capture of a calibration point: a sample more than this far
// into a still hold, or this many pen-down samples before the pen lifts.
constexpr int kCaptureHoldMs = 1500;
constexpr size_t kCaptureSamples = 25;

// One sample as the panel saw it: the readings of each conversion run, and
// where the stylus was at its first conversion.
struct MeasuredSample {
    std::vector<uint32_t> x, y, pressure;
    uint32_t fullScale = 0;
    sim::Stylus stylus;
};

struct StrokeRecord {
    unsigned serial = 0;  // 1 for the run's first stroke, and so on
    unsigned penInterrupts = 0;
    bool detectionArmed = false;  // pen detection was armed when the stylus touched
    std::vector<MeasuredSample> samples;
    unsigned restarts = 0;  // hold restarts the driver reported
};

struct Judged {
    Verdict verdict = Verdict::Accepted;
    uint32_t spreadX = 0, spreadY = 0, spreadPressure = 0, pressure = 0;
    // The averaged readings the driver keeps as the sample's position: the
    // conversions' sum over "Samples", truncated; -1 for an axis that failed.
    int32_t rawX = -1, rawY = -1;
};

// A converter reading as the driver hands it on: masked to the converter's
// bits (a full scale of 1023 or 4095), shifted down to "BitDepth" (a shift
// outside 0..31 gives 0); the largest it can be.
uint32_t DeliveredReading(uint32_t reading, uint32_t fullScale, uint32_t bitDepth);
int32_t LargestRawReading(uint32_t fullScale, uint32_t bitDepth);
// The converter's full scale of a codec class's digitiser.
uint32_t FullScaleOf(sim::CodecClass codec);

// The driver's acceptance rule over one sample's readings: each run's
// conversions after the "DummySamples" ones, shifted to "BitDepth", must
// spread no more than the axis's limit; the pressure must reach "MinZValue"
// when that is set.
Judged JudgeSample(const MeasuredSample& sample, const DriverSettings& settings);
// What the driver made of one stroke's measurements, judged by its rule:
// the stroke's counts, and each measurement's verdict in order.
Measurements JudgeStroke(const StrokeRecord& stroke, const DriverSettings& settings,
                         std::vector<MeasurementVerdict>* each = nullptr);

class Observer {
public:
    // Panel listener: any thread.
    void OnConversion(sim::PanelChannel channel, uint32_t reading, uint32_t fullScale,
                      const sim::Stylus& stylus);
    void OnDebug(const std::string& text);

    // A stroke starts: what is seen from now on belongs to it.
    void BeginStroke(unsigned penInterrupts, bool detectionArmed);
    // The stroke so far.
    StrokeRecord Stroke(unsigned penInterrupts) const;
    // The stroke's samples and restarts read where they are, without a copy
    // (its pen interrupts are not counted there); `read` must not call back.
    void ReadStroke(const std::function<void(const StrokeRecord&)>& read) const;
    // The stroke's latest measurement: where the stylus was at its first
    // conversion (none before the stroke's first), and its place among the
    // stroke's measurements (-1 before the first).
    struct Latest {
        sim::Stylus stylus;
        int index = -1;
    };
    Latest LatestMeasurement() const;

    // Debug messages since a mark.
    size_t DebugMark() const;
    std::vector<std::string> DebugSince(size_t mark) const;

private:
    mutable std::mutex lock_;
    StrokeRecord stroke_;
    unsigned strokes_ = 0;
    unsigned interruptsAtStart_ = 0;
    sim::PanelChannel last_ = sim::PanelChannel::Pressure;
    std::vector<std::string> debug_;
};

struct StrokeContext {
    int holdMs = 0;               // < 0: the hold had not ended
    bool hasDigitiser = true;
    bool displayOff = false;
    bool stillMeasuring = false;  // a driver thread was stopped in the middle of its work
};

// Why a held stroke captured no calibration point, as one clause:
// "17 samples in the 1700 ms hold, 17 rejected by the spread test (X spread
// up to 41, "MaxXVariance" 5)".
std::string ExplainNoCapture(const StrokeRecord& stroke, const DriverSettings& settings,
                             const StrokeContext& context);
// Settings that make a step run long or never end, as a clause ("" for none).
std::string RunawaySettings(const DriverSettings& settings);

}  // namespace touchsim
