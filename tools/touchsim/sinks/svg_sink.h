// svg_sink.h - the picture (picture.h) of a run, drawn at its end from what
// the sink kept as the run went: within a budget, so a long run's picture
// stays readable and its memory and size bounded. Beyond the budget of a
// kind (strokes, samples, path points, errors in the scatter, keys listed)
// the sink keeps every 2nd of that kind, then every 4th, and so on, by each
// one's place in the run; the legend says what was left out. A run within
// every budget is drawn whole.
#pragma once

#include <cstddef>
#include <string>

#include "files/output_file.h"
#include "record/sink.h"
#include "sinks/picture.h"

namespace touchsim {

struct PictureBudget {
    size_t strokes = 2000;
    size_t samples = 10000;
    size_t points = 20000;  // of the stylus paths
    size_t errors = 10000;
    size_t keys = 200;
};

class SvgSink : public RecordSink {
public:
    SvgSink(const OutputFile& output, PictureBudget budget = PictureBudget())
        : output_(output), budget_(budget) {}

    void OnFrame(const Frame& frame) override { model_.frame = frame; }
    void OnEvent(const Event& event) override;
    void OnStrokeBegin(const StrokeStart& stroke) override;
    void OnStroke(const Stroke& stroke) override;
    void OnStrokeCut(const Stroke& stroke) override;
    void OnCalibration(const Calibration& calibration) override { model_.calibration = calibration; }
    void OnSummary(const Summary& summary) override { model_.summary = summary; }
    bool Finish(std::string* error) override;

    const PictureModel& Model() const { return model_; }

private:
    PictureStroke* Kept(int index);  // null when the stroke is not kept
    void AddSample(const Event& event);
    void AddError(const ErrorVector& error);
    void AddPoint(PictureStroke& stroke, const PixelPoint& at);
    void SetPath(PictureStroke& stroke, const Stroke& record);
    void ThinStrokes();
    void ThinSamples();
    void ThinPoints();
    void ThinErrors();

    const OutputFile& output_;
    PictureBudget budget_;
    PictureModel model_;
    size_t samplesKept_ = 0, pointsKept_ = 0;
};

}  // namespace touchsim
