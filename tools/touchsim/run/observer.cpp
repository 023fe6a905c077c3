// observer.cpp - strokes as the simulator sees them, and why one failed.
#include "run/observer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host.h"

namespace touchsim {
namespace {

// Settings at or above these make one sample take long enough to notice.
const uint32_t kLongWaitUs = 100000;
const uint32_t kManyConversions = 10000;

uint32_t Delivered(uint32_t reading, uint32_t fullScale, uint32_t bitDepth) {
    return DeliveredReading(reading, fullScale, bitDepth);
}

// When a run fails on its spread, `spread` holds the value that broke the limit and `mean` stays
// 0. A run without a reading leaves both at 0.
struct AxisReading {
    bool passed = true;
    bool noReading = false;
    uint32_t spread = 0;
    uint32_t mean = 0;
};

// One averaged reading: the conversions after the dummies, failing as soon as
// the spread exceeds `limit`.
AxisReading JudgeRun(std::vector<uint32_t> run, const DriverSettings& s, uint32_t limit,
                   uint32_t fullScale) {
    AxisReading result;
    // A run no longer than its dummies has nothing left to judge. "Samples" of 0 must stop here
    // too, since the mean below divides by it. Both flags are set, so callers have to test
    // `noReading` before `passed` to tell this from a spread failure.
    if (s.samples == 0 || run.size() <= s.dummySamples) {
        result.passed = false;
        result.noReading = true;
        return result;
    }
    run.erase(run.begin(), run.begin() + s.dummySamples);
    // Conversions beyond the dummies and "Samples" take no part in the spread or the mean.
    if (run.size() > s.samples) run.resize(s.samples);
    uint32_t largest = 0, smallest = UINT32_MAX;
    uint64_t sum = 0;
    for (uint32_t raw : run) {
        const uint32_t reading = Delivered(raw, fullScale, s.bitDepth);
        largest = std::max(largest, reading);
        smallest = std::min(smallest, reading);
        // The spread is taken again after each reading, so a failed run reports the spread at the
        // reading that broke the limit, not that of the whole run. With a limit of 5, readings
        // 100, 103, 110, 140 give 3, then 10, and 140 is never looked at.
        result.spread = largest - smallest;
        if (result.spread > limit) {
            result.passed = false;
            return result;
        }
        // Added up in 64 bits and cut to 32 only for the division. With "Samples" 3, readings 100,
        // 101 and 103 sum to 304 and give a mean of 101, the remainder dropped.
        sum += reading;
    }
    // The driver's sum is 32 bits, its quotient kept to 16.
    result.mean = (static_cast<uint32_t>(sum) / s.samples) & 0xFFFFu;
    return result;
}

// A mean lies in 0..65535, so -1 cannot be mistaken for a position.
int32_t RawPosition(const AxisReading& axis) {
    return axis.passed ? static_cast<int32_t>(axis.mean) : -1;
}

std::string Quoted(const char* name, uint32_t value) {
    return std::string("\"") + name + "\" " + std::to_string(value);
}

// No parts give an empty string, which RunawaySettings returns when it finds nothing to name.
std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += separator;
        joined += part;
    }
    return joined;
}

std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

uint32_t DeliveredReading(uint32_t reading, uint32_t fullScale, uint32_t bitDepth) {
    const int32_t adcBits = fullScale >= 4095 ? 12 : 10;
    // A 12-bit reading at "BitDepth" 10 is shifted by 2, so 4095 becomes 1023. A depth above the
    // converter's own goes negative and wraps: 10 - 12 = -2 becomes 254, which the next line turns
    // into a reading of 0.
    const uint32_t shift = static_cast<uint32_t>(adcBits - static_cast<int32_t>(bitDepth)) & 0xFFu;
    // Shifting a 32-bit value by 32 or more is undefined in C++, so those shifts are answered
    // before the operator is reached.
    return shift >= 32 ? 0 : (reading & fullScale) >> shift;
}

// Masking and shifting keep the order of readings within the full scale, so the full scale itself
// delivers the largest value: 1023 at "BitDepth" 8 gives 255.
int32_t LargestRawReading(uint32_t fullScale, uint32_t bitDepth) {
    return static_cast<int32_t>(DeliveredReading(fullScale, fullScale, bitDepth));
}

// A class other than the two named here is taken as 10-bit. JudgeSample reads the same full scale
// to decide how the pressure run is to be understood.
uint32_t FullScaleOf(sim::CodecClass codec) {
    return codec == sim::CodecClass::Wm9712 || codec == sim::CodecClass::Wm9713 ? 4095 : 1023;
}

// Both position axes are judged even when X fails, so the result carries both spreads and whatever
// positions could be averaged. The verdict names only the first obstacle, in the order no reading,
// X, Y, pressure.
Judged JudgeSample(const MeasuredSample& sample, const DriverSettings& s) {
    Judged judged;
    const AxisReading x = JudgeRun(sample.x, s, s.maxXVariance, sample.fullScale);
    const AxisReading y = JudgeRun(sample.y, s, s.maxYVariance, sample.fullScale);
    judged.spreadX = x.spread;
    judged.spreadY = y.spread;
    judged.rawX = RawPosition(x);
    judged.rawY = RawPosition(y);
    // Asked first because JudgeRun clears `passed` for a missing reading as well; the spread tests
    // below would otherwise claim it.
    if (x.noReading || y.noReading) judged.verdict = Verdict::NoReading;
    else if (!x.passed) judged.verdict = Verdict::SpreadX;
    else if (!y.passed) judged.verdict = Verdict::SpreadY;
    // The pressure run counts only for a sample whose position passed, and only when "MinZValue"
    // is set. Otherwise `pressure` and `spreadPressure` stay 0, which means not judged rather than
    // measured as 0.
    if (judged.verdict != Verdict::Accepted || s.minZValue == 0) return judged;
    // The 12-bit classes report the plates' resistance, which the driver
    // turns back into a pressure; the 10-bit class reports the pressure.
    const bool resistance = sample.fullScale >= 4095;
    // A copy, because the readings are mirrored below and the caller's sample has to stay as it
    // was recorded.
    std::vector<uint32_t> readings = sample.pressure;
    if (resistance)
        for (uint32_t& r : readings) r = sample.fullScale - r;
    // Averaging the mirrored readings decides which way the truncation goes. At "BitDepth" 12 and
    // "Samples" 2, readings 3000 and 3001 become 1095 and 1094, their mean is cut to 1094, and the
    // pressure comes out as 4095 - 1094 = 3001; averaged directly they would give 3000.
    const AxisReading z = JudgeRun(readings, s, s.maxZVariance, sample.fullScale);
    judged.spreadPressure = z.spread;
    if (z.noReading) {
        judged.verdict = Verdict::NoReading;
        return judged;
    }
    if (!z.passed) {
        judged.verdict = Verdict::SpreadPressure;
        return judged;
    }
    judged.pressure = resistance ? Delivered(sample.fullScale, sample.fullScale, s.bitDepth) - z.mean
                                 : z.mean;
    // A pressure equal to "MinZValue" is accepted.
    if (judged.pressure < s.minZValue) judged.verdict = Verdict::LowPressure;
    return judged;
}

// Needs only the stroke's samples and restarts, so it can work on the record ReadStroke lends out,
// where pen interrupts are not counted. `each` may be null; otherwise its old content is dropped
// and entry i belongs to sample i, the same numbering as LatestMeasurement's index.
Measurements JudgeStroke(const StrokeRecord& stroke, const DriverSettings& settings,
                         std::vector<MeasurementVerdict>* each) {
    Measurements m;
    m.restarts = stroke.restarts;
    m.touchDisabled = settings.disabled != 0;
    if (each) each->clear();
    for (const MeasuredSample& sample : stroke.samples) {
        ++m.measured;
        const Judged judged = JudgeSample(sample, settings);
        m.rejected.Add(judged.verdict);
        if (each) each->push_back(MeasurementVerdict{judged.verdict, judged.rawX, judged.rawY});
    }
    return m;
}

// Turns a flat stream of conversions into samples by watching the channel change: X, X, Y, Y, X
// makes two samples, with or without a pressure run between them. A stroke whose first conversion
// is not X still gets a sample, with an empty X run.
void Observer::OnConversion(sim::PanelChannel channel, uint32_t reading, uint32_t fullScale,
                            const sim::Stylus& stylus) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<MeasuredSample>& samples = stroke_.samples;
    // Each sample starts with its X run.
    if (samples.empty() || (channel == sim::PanelChannel::X && last_ != sim::PanelChannel::X)) {
        MeasuredSample next;
        next.stylus = stylus;
        // Room for runs as long as the last sample's: one allocation per run.
        if (!samples.empty()) {
            next.x.reserve(samples.back().x.size());
            next.y.reserve(samples.back().y.size());
            next.pressure.reserve(samples.back().pressure.size());
        }
        samples.push_back(std::move(next));
    }
    // Has to follow the test above, which compares this conversion's channel with the one before
    // it.
    last_ = channel;
    MeasuredSample& sample = samples.back();
    sample.fullScale = fullScale;
    if (channel == sim::PanelChannel::X) sample.x.push_back(reading);
    else if (channel == sim::PanelChannel::Y) sample.y.push_back(reading);
    else sample.pressure.push_back(reading);
}

void Observer::OnDebug(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    debug_.push_back(text);
    // Text shorter than the prefix, even empty text, simply compares unequal.
    if (text.compare(0, 2, "M ") == 0) ++stroke_.restarts;
}

// Replaces the stroke's record but leaves the debug messages alone, so marks taken in an earlier
// stroke stay valid. The interrupt count is a running total; its value now is what Stroke later
// subtracts.
void Observer::BeginStroke(unsigned penInterrupts, bool detectionArmed) {
    std::lock_guard<std::mutex> hold(lock_);
    stroke_ = StrokeRecord();
    stroke_.serial = ++strokes_;
    stroke_.detectionArmed = detectionArmed;
    interruptsAtStart_ = penInterrupts;
    last_ = sim::PanelChannel::Pressure;
}

// Returns a copy with the interrupts since BeginStroke filled in, for example 7 now less 5 at the
// start gives 2. The stored record keeps its 0.
StrokeRecord Observer::Stroke(unsigned penInterrupts) const {
    std::lock_guard<std::mutex> hold(lock_);
    StrokeRecord stroke = stroke_;
    stroke.penInterrupts = penInterrupts - interruptsAtStart_;
    return stroke;
}

void Observer::ReadStroke(const std::function<void(const StrokeRecord&)>& read) const {
    std::lock_guard<std::mutex> hold(lock_);
    // Runs with `lock_` held. The mutex is not recursive, so a call to another Observer method
    // from `read` would deadlock, and conversions reported by other threads wait until it returns.
    read(stroke_);
}

Observer::Latest Observer::LatestMeasurement() const {
    std::lock_guard<std::mutex> hold(lock_);
    Latest latest;
    if (stroke_.samples.empty()) return latest;
    latest.stylus = stroke_.samples.back().stylus;
    latest.index = static_cast<int>(stroke_.samples.size()) - 1;
    return latest;
}

size_t Observer::DebugMark() const {
    std::lock_guard<std::mutex> hold(lock_);
    return debug_.size();
}

std::vector<std::string> Observer::DebugSince(size_t mark) const {
    std::lock_guard<std::mutex> hold(lock_);
    // Messages are only ever appended, so a mark is a plain index. One past the end is clamped and
    // gives an empty list.
    return std::vector<std::string>(debug_.begin() + std::min(mark, debug_.size()), debug_.end());
}

namespace {

// The verdicts over a stroke's samples, and the worst of what failed.
struct Tally {
    size_t measured = 0, spread = 0, lowPressure = 0, noReading = 0;
    uint32_t worstX = 0, worstY = 0, worstZ = 0, highestPressure = 0;
    bool rejectedX = false, rejectedY = false, rejectedZ = false;

    // Each sample has a single verdict and adds to at most one of the three counts, so the
    // subtraction cannot go below 0.
    size_t Accepted() const { return measured - spread - lowPressure - noReading; }
};

Tally TallyOf(const std::vector<MeasuredSample>& samples, const DriverSettings& s) {
    Tally t;
    t.measured = samples.size();
    for (const MeasuredSample& sample : samples) {
        const Judged j = JudgeSample(sample, s);
        // The worst spreads are taken over all samples, whatever their verdict. A Y spread named
        // in the account may therefore come from a sample that was rejected for X.
        t.worstX = std::max(t.worstX, j.spreadX);
        t.worstY = std::max(t.worstY, j.spreadY);
        t.worstZ = std::max(t.worstZ, j.spreadPressure);
        // Only these two verdicts are reached after a pressure was worked out, or with the
        // pressure test switched off.
        if (j.verdict == Verdict::LowPressure || j.verdict == Verdict::Accepted)
            t.highestPressure = std::max(t.highestPressure, j.pressure);
        // Follows the verdict, so a sample failing on both X and Y marks only X as rejected.
        t.rejectedX = t.rejectedX || j.verdict == Verdict::SpreadX;
        t.rejectedY = t.rejectedY || j.verdict == Verdict::SpreadY;
        t.rejectedZ = t.rejectedZ || j.verdict == Verdict::SpreadPressure;
        t.spread += j.verdict == Verdict::SpreadX || j.verdict == Verdict::SpreadY ||
                    j.verdict == Verdict::SpreadPressure;
        t.lowPressure += j.verdict == Verdict::LowPressure;
        t.noReading += j.verdict == Verdict::NoReading;
    }
    return t;
}

// Why no sample at all was there to judge.
std::string NoSampleReason(const StrokeRecord& stroke, const DriverSettings& s,
                           const StrokeContext& context, bool inProgress) {
    // With the unfinished sample already taken off by ExplainNoCapture, `inProgress` tells a first
    // sample under way from no conversion at all.
    if (context.stillMeasuring)
        return inProgress ? "the driver had not finished its first sample"
                          : "the driver had not finished its first conversion";
    // With neither samples nor dummies there are no conversions to see, so an empty record after a
    // pen interrupt is put down to the setting.
    if (s.samples == 0 && s.dummySamples == 0 && stroke.penInterrupts > 0)
        return "every measurement fails: \"Samples\" is 0";
    if (stroke.penInterrupts == 0)
        return stroke.detectionArmed
                   ? "no pen interrupt reached the driver"
                   : "no pen interrupt: pen detection was not armed when the stylus touched";
    return "the pen line was asserted, but the driver took no sample";
}

std::string SpreadClause(const Tally& t, const DriverSettings& s) {
    std::vector<std::string> axes;
    if (t.rejectedX)
        axes.push_back("X spread up to " + std::to_string(t.worstX) + ", " +
                       Quoted("MaxXVariance", s.maxXVariance));
    if (t.rejectedY)
        axes.push_back("Y spread up to " + std::to_string(t.worstY) + ", " +
                       Quoted("MaxYVariance", s.maxYVariance));
    if (t.rejectedZ)
        axes.push_back("pressure spread up to " + std::to_string(t.worstZ) + ", " +
                       Quoted("MaxZVariance", s.maxZVariance));
    // The count covers all axes together, while the brackets name each axis that rejected
    // something, with its own limit.
    return std::to_string(t.spread) + " rejected by the spread test (" + Join(axes, "; ") + ")";
}

// What stood in the way of samples the rule accepts.
std::string AcceptedClause(const Tally& t, const StrokeRecord& stroke, const DriverSettings& s,
                           const StrokeContext& context) {
    const std::string kept = std::to_string(t.Accepted()) + " accepted";
    // The order is a ranking, since only one cause is named: disabled input first, then a dark
    // display, then restarts, and the sample count only when none of those explains it.
    if (s.disabled != 0)
        return kept + ", but touch input is disabled (" + Quoted("Disabled", s.disabled) + ")";
    if (context.displayOff) return kept + ", but the display is off, so touches are suppressed";
    if (stroke.restarts > 0)
        return kept + "; the hold restarted " + Count(stroke.restarts, "time", "times") +
               " because the readings moved more than 20";
    if (t.Accepted() < kCaptureSamples)
        return kept + ": too few for a capture, which needs a sample more than " +
               std::to_string(kCaptureHoldMs) + " ms into a still hold, or " +
               std::to_string(kCaptureSamples) + " samples before the pen lifts";
    return kept + ", but the capture did not complete";
}

}  // namespace

// Builds one clause from the verdict counts. Of 20 samples with 12 over the spread limit and 3
// under the pressure limit, the other 5 are accepted, and only they lead to AcceptedClause.
std::string ExplainNoCapture(const StrokeRecord& stroke, const DriverSettings& s,
                             const StrokeContext& context) {
    if (!context.hasDigitiser) return "the codec has no touch digitiser";
    // A copy, since an unfinished last sample is removed from it before the tally; judged, it
    // would count as one without a reading.
    std::vector<MeasuredSample> samples = stroke.samples;
    // A sample whose X run has not ended is still being measured.
    const bool inProgress = context.stillMeasuring && !samples.empty() && samples.back().y.empty();
    if (inProgress) samples.pop_back();
    if (samples.empty()) return NoSampleReason(stroke, s, context, inProgress);
    const Tally t = TallyOf(samples, s);
    std::vector<std::string> parts;
    parts.push_back(Count(t.measured, "sample", "samples") +
                    (context.holdMs < 0 ? std::string(" since the stylus touched")
                                        : " in the " + std::to_string(context.holdMs) + " ms hold") +
                    (inProgress ? " (one more being measured)" : ""));
    if (t.spread > 0) parts.push_back(SpreadClause(t, s));
    if (t.lowPressure > 0)
        parts.push_back(std::to_string(t.lowPressure) + " rejected for low pressure (up to " +
                        std::to_string(t.highestPressure) + ", " + Quoted("MinZValue", s.minZValue) +
                        ")");
    if (t.noReading > 0)
        parts.push_back(std::to_string(t.noReading) + " without a reading (" +
                        Quoted("Samples", s.samples) + ")");
    if (t.Accepted() > 0) parts.push_back(AcceptedClause(t, stroke, s, context));
    return Join(parts, ", ");
}

std::string RunawaySettings(const DriverSettings& s) {
    std::vector<std::string> parts;
    if (s.samplingInterval == 0)
        parts.push_back("\"SamplingInterval\" is 0: the sample thread never waits between samples");
    // Added in 64 bits, because two large 32-bit settings could wrap round to a small sum and go
    // unnoticed.
    if (uint64_t(s.samples) + s.dummySamples >= kManyConversions)
        parts.push_back(Quoted("Samples", s.samples) + " and " +
                        Quoted("DummySamples", s.dummySamples) + " conversions per reading");
    if (s.waitSample >= kLongWaitUs)
        parts.push_back(Quoted("WaitSample", s.waitSample) + " us before each conversion's result");
    const struct {
        const char* name;
        uint32_t value;
    } settles[] = {{"WaitX", s.waitX}, {"WaitY", s.waitY}, {"WaitZ", s.waitZ}};
    // The fifth letter of the name picks out "WaitZ", which matters only when "MinZValue" turns
    // the pressure test on.
    for (const auto& settle : settles)
        if (settle.value >= kLongWaitUs && (settle.name[4] != 'Z' || s.minZValue != 0))
            parts.push_back(Quoted(settle.name, settle.value) + " us of settling");
    return Join(parts, "; ");
}

}  // namespace touchsim
