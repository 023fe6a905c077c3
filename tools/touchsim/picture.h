// picture.h - the run as an SVG picture: the display and the panel around
// it, where the stylus went and what the window manager got (each sample
// with its error vector, magnified), swallowed and rejected strokes marked,
// the calibration targets with the captured points and their residuals,
// every key event, and a legend with the summary.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "report.h"

namespace touchsim {

struct PictureStroke {
    int index = 0;
    std::string outcome;  // as in the stroke record
    std::vector<std::pair<double, double>> path;  // the stylus, display pixels as given
    unsigned rejected = 0, measured = 0;
};

struct PictureInput {
    int width = 0, height = 0;  // the display
    std::vector<Rect> buttons;
    std::vector<std::pair<int, int>> targets;
    const CalibrationAccount* calibration = nullptr;  // the last one, if any
    std::vector<Event> events;
    std::vector<PictureStroke> strokes;
    JsonRecord summary;
};

std::string DrawPicture(const PictureInput& input);

}  // namespace touchsim
