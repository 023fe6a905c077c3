// picture.h - the run as an SVG picture: the display and the panel around
// it, where the stylus went and what the window manager got (each sample
// with its error vector, magnified), swallowed and rejected strokes marked,
// the calibration targets with the captured points and their residuals,
// every key event, and a legend with the summary and a scatter of the
// errors. Drawn from a model the SVG sink keeps within a budget
// (svg_sink.h): what it left out, the legend says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/run_record.h"

namespace touchsim {

// A calibrated pen-down sample, as drawn.
struct PictureSample {
    uint64_t index = 0;  // among the run's drawn kind of samples, from 0
    double x = 0, y = 0;  // pixels (quarter pixels / 4)
    double stylusX = 0, stylusY = 0;  // display pixels as the stylus was
    bool held = false;
    std::optional<ErrorVector> error;
};

struct PicturePoint {
    uint64_t index = 0;  // among the run's path points, from 0
    PixelPoint at;
};

struct PictureStroke {
    int index = 0;
    Outcome outcome = Outcome::Delivered;  // a stroke cut short is drawn as delivered
    std::vector<PicturePoint> path;  // the stylus, display pixels as given
    unsigned rejected = 0, measured = 0;
    std::string faults;  // its faults of delivery in words, "" for none
    std::vector<PictureSample> samples;
};

struct PictureKey {
    uint64_t timeUs = 0;
    int virtualKey = 0;
    bool up = false;
    int stroke = -1;
};

// What the picture shows of a run; the counts say how much of it there was.
struct PictureModel {
    Frame frame;
    std::optional<Calibration> calibration;  // the last one
    std::vector<PictureStroke> strokes;      // in order
    std::vector<ErrorVector> errors;         // the scatter, in order
    double largestError = 0;                 // of every error, drawn or not
    std::vector<PictureKey> keys;
    std::optional<Summary> summary;
    // How much there was, and what of it is drawn (each kind: every
    // `stride`-th, by its index).
    uint64_t strokesSeen = 0, samplesSeen = 0, errorsSeen = 0, pointsSeen = 0, keysSeen = 0;
    uint64_t strokeStride = 1, sampleStride = 1, errorStride = 1, pointStride = 1;
    bool Whole() const {
        return strokeStride == 1 && sampleStride == 1 && errorStride == 1 && pointStride == 1 &&
               keysSeen == keys.size();
    }
};

std::string DrawPicture(const PictureModel& model);

}  // namespace touchsim
