// svg_sink.cpp - the picture's model within its budget.
#include "sinks/svg_sink.h"

#include <algorithm>

#include "sinks/summary_text.h"
#include "touch_shared.h"

namespace touchsim {

// Builds the picture model while a run reports itself and writes the drawing at the end. A stroke
// enters the model when it begins, gathers samples as events arrive, and gets its path when it
// ends or is cut. Later calls find it by binary search, so strokes must begin in ascending index
// order, and each caller has to accept null for one that was skipped or erased. When strokes,
// samples, points or errors outgrow their budget, the stride of that kind doubles, and the same
// stride then filters what still arrives.
PictureStroke* SvgSink::Kept(int index) {
    auto& strokes = model_.strokes;
    const auto found = std::lower_bound(
        strokes.begin(), strokes.end(), index,
        [](const PictureStroke& s, int wanted) { return s.index < wanted; });
    return found != strokes.end() && found->index == index ? &*found : nullptr;
}

void SvgSink::OnStrokeBegin(const StrokeStart& start) {
    ++model_.strokesSeen;
    if (start.index % model_.strokeStride != 0) return;
    PictureStroke stroke;
    stroke.index = start.index;
    model_.strokes.push_back(stroke);
    if (model_.strokes.size() > budget_.strokes) ThinStrokes();
}

void SvgSink::AddPoint(PictureStroke& stroke, const PixelPoint& at) {
    // The place counts every point of the kept strokes, stored or not, so a later, larger stride
    // can still be tested against it.
    stroke.path.push_back(PicturePoint{model_.pointsSeen++, at});
    ++pointsKept_;
}

// The stroke's path as the record has it; a point of a long run's path kept
// by its place, the first and last always.
void SvgSink::SetPath(PictureStroke& stroke, const Stroke& record) {
    for (size_t i = 0; i < record.path.size(); ++i) {
        const bool end = i == 0 || i + 1 == record.path.size();
        if (end || model_.pointsSeen % model_.pointStride == 0) AddPoint(stroke, record.path[i]);
        else ++model_.pointsSeen;
    }
    // Checked once the whole path is in: ThinPoints spares the last element as the stroke's end,
    // which halfway through the loop would be an ordinary point.
    if (pointsKept_ > budget_.points) ThinPoints();
}

void SvgSink::OnStroke(const Stroke& record) {
    PictureStroke* stroke = Kept(record.index);
    if (!stroke) return;
    stroke->outcome = record.outcome;
    stroke->rejected = record.measured.rejected.Total();
    stroke->measured = record.measured.measured;
    stroke->faults = StrokeFaultsText(record);
    SetPath(*stroke, record);
}

void SvgSink::OnStrokeCut(const Stroke& record) {
    PictureStroke* stroke = Kept(record.index);
    if (!stroke) return;
    stroke->rejected = record.measured.rejected.Total();
    stroke->measured = record.measured.measured;
    SetPath(*stroke, record);
}

void SvgSink::OnEvent(const Event& event) {
    if (event.kind == EventKind::Key) {
        ++model_.keysSeen;
        // Keys have no stride: the first ones up to the budget stay, and later ones only raise
        // keysSeen.
        if (model_.keys.size() < budget_.keys)
            model_.keys.push_back(
                PictureKey{event.stamp.timeUs, event.key.virtualKey, event.key.up, event.stroke});
        return;
    }
    if (event.kind != EventKind::Sample) return;
    if (event.sample.error) AddError(*event.sample.error);
    AddSample(event);
}

void SvgSink::AddError(const ErrorVector& error) {
    // Taken before the stride drops anything, so the maximum covers errors that are not in the
    // scatter.
    model_.largestError = std::max(model_.largestError, error.Distance());
    if (model_.errorsSeen++ % model_.errorStride != 0) return;
    model_.errors.push_back(error);
    if (model_.errors.size() > budget_.errors) ThinErrors();
}

// A calibrated pen-down sample of a stroke kept.
void SvgSink::AddSample(const Event& event) {
    const Sample& s = event.sample;
    if (event.stroke < 0 || s.raw || !(s.flags & SampleDown)) return;
    // Counted before the stroke is looked up, so samples of strokes no longer kept use up places
    // too.
    const uint64_t index = model_.samplesSeen++;
    if (index % model_.sampleStride != 0) return;
    PictureStroke* stroke = Kept(event.stroke);
    if (!stroke) return;
    stroke->samples.push_back(
        PictureSample{index, s.x / 4.0, s.y / 4.0, s.stylus.x, s.stylus.y, s.held, s.error});
    if (++samplesKept_ > budget_.samples) ThinSamples();
}

void SvgSink::ThinStrokes() {
    model_.strokeStride *= 2;
    auto& strokes = model_.strokes;
    strokes.erase(std::remove_if(strokes.begin(), strokes.end(),
                                 [&](const PictureStroke& s) {
                                     return s.index % model_.strokeStride != 0;
                                 }),
                  strokes.end());
    // The erased strokes took their samples and points with them; stale totals would set off the
    // other thinnings too early.
    samplesKept_ = pointsKept_ = 0;
    for (const PictureStroke& s : strokes) samplesKept_ += s.samples.size(), pointsKept_ += s.path.size();
}

void SvgSink::ThinSamples() {
    while (samplesKept_ > budget_.samples) {
        model_.sampleStride *= 2;
        samplesKept_ = 0;
        for (PictureStroke& s : model_.strokes) {
            auto& samples = s.samples;
            samples.erase(std::remove_if(samples.begin(), samples.end(),
                                         [&](const PictureSample& p) {
                                             return p.index % model_.sampleStride != 0;
                                         }),
                          samples.end());
            samplesKept_ += samples.size();
        }
    }
}

// End points alone can exceed the budget: three strokes of two or more points keep six even if
// five are allowed, and then only the stride test ends the loop.
void SvgSink::ThinPoints() {
    // The first and last points of each path stay: a stride past every
    // point's place leaves only those.
    while (pointsKept_ > budget_.points && model_.pointStride < model_.pointsSeen) {
        model_.pointStride *= 2;
        pointsKept_ = 0;
        for (PictureStroke& s : model_.strokes) {
            std::vector<PicturePoint> kept;
            for (size_t i = 0; i < s.path.size(); ++i)
                if (i == 0 || i + 1 == s.path.size() || s.path[i].index % model_.pointStride == 0)
                    kept.push_back(s.path[i]);
            s.path.swap(kept);
            pointsKept_ += s.path.size();
        }
    }
}

// The errors kept are every stride-th in order: every other of them stays.
void SvgSink::ThinErrors() {
    model_.errorStride *= 2;
    auto& errors = model_.errors;
    size_t kept = 0;
    // The write place never passes the read place, so copying within the vector is sound: 10001
    // errors leave 5001.
    for (size_t i = 0; i < errors.size(); i += 2) errors[kept++] = errors[i];
    errors.resize(kept);
}

bool SvgSink::Finish(std::string* error) { return output_.Write(DrawPicture(model_), error); }

}  // namespace touchsim
