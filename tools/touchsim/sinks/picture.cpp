// picture.cpp - the SVG picture of a run.
#include "sinks/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "sinks/summary_text.h"
#include "touch_shared.h"

namespace touchsim {
namespace {

// How far the picture reaches past the display at most: positions may lie
// far outside it (touch buttons do), but the display stays readable.
const double kMostBeyond = 0.5;  // of the display's size
const double kBorder = 30;       // pixels around what is drawn
const double kLegendGap = 24;
const double kLegendWidth = 400;
const double kLine = 14;         // legend line height
const double kLabelChar = 5.5;   // width of a character of a 9-pixel label
// At about 0.6 of the font size a character, 60 characters of the legend's 11-pixel monospace take
// some 396 pixels, just inside kLegendWidth. Change the two together.
const size_t kLegendColumns = 60;  // characters of a legend line
// Error vectors and residuals are drawn this long for the 95th percentile
// error, at most (magnified by a round factor).
const double kVectorLength = 25;
// The scatter of errors: a square of this side, the largest error at most
// this far from its centre.
const double kScatterSide = 180;
// Half the side is 90, so the largest error stays 10 pixels inside the frame.
const double kScatterReach = 80;

// The marks on the panel and their symbols in the legend both take their colours from these
// constants, which keeps the legend true when one is changed.
const char kStylus[] = "#2a8a2a";
const char kSample[] = "#1f5fbf";
const char kError[] = "#d62020";
const char kTarget[] = "#c00000";
const char kResidual[] = "#b000b0";
const char kSwallowed[] = "#d07000";

// Formats a coordinate with at most two decimals and no needless zeros: 12.50 becomes "12.5" and
// 100.00 becomes "100".
std::string Num(double v) {
    char text[32];
    // A small negative such as -0.004 would print as "-0.00" and end up as "-0", so values that
    // round to nothing are replaced by 0 first.
    std::snprintf(text, sizeof text, "%.2f", std::fabs(v) < 0.005 ? 0.0 : v);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    // The zeros are stripped up to the point, which then goes too. The point is what protects the
    // zeros before it: without the two decimals in the format, "100" would shrink to "1".
    if (s.back() == '.') s.pop_back();
    return s;
}

// Escapes text for element content and for attributes in double quotes, the kind this picture
// writes. The ampersand is handled character by character, so the entities added here are not
// escaped again.
std::string Xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Pads to two digits: 13 becomes "0x0d". Buttons relies on that width when it estimates how long
// its label is.
std::string Hex(int vk) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", vk);
    return text;
}

// Words into lines of at most `columns` characters.
std::vector<std::string> Wrap(const std::string& text, size_t columns) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // The 1 counts the space that would join the word to the line. The check is skipped for an
        // empty line, so no blank line comes out before the first word, and a word longer than a
        // line is not split.
        if (!line.empty() && line.size() + 1 + word.size() > columns) {
            lines.push_back(line);
            // Continuation lines start with two spaces, which set them apart from the start of the
            // next entry in the legend.
            line = "  ";
        }
        // No space goes before the first word of a line or after the indent, which already ends in
        // one.
        line += (line.empty() || line == "  " ? "" : " ") + word;
    }
    // The last line is still unfinished when the words run out. Empty text gives no lines at all.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The largest of 1, 2, 5, 10, 20, 50, 100, 200, 500 that draws `size` no
// longer than kVectorLength.
double Magnification(double size) {
    // The order must stay descending, since the first factor that fits is taken. For a size of
    // 0.6, 50 would draw 30 pixels, over the 25 allowed, and 20 draws 12, so the result is 20.
    const double kFactors[] = {500, 200, 100, 50, 20, 10, 5, 2, 1};
    // With no error to go by, each factor would fit and 500 would be picked, so a middling 10 is
    // returned instead.
    if (size <= 0) return 10;
    for (double f : kFactors)
        if (f * size <= kVectorLength) return f;
    // Reached for errors above 25 pixels, which are drawn at their real length.
    return 1;
}

// Sorts the outcomes that get a red cross from those Marker draws as swallowed. A new Outcome
// counts as swallowed unless it is added here.
bool Failed(Outcome o) {
    return o == Outcome::Rejected || o == Outcome::NotCaptured || o == Outcome::NoSamples;
}

// "2nd", "4th", "32nd": an ordinal.
std::string Nth(uint64_t n) {
    // The last two digits are looked at as well because 11, 12 and 13 take "th": 111 gives
    // "111th", while 22 gives "22nd".
    const uint64_t last = n % 10, tens = n % 100;
    const char* suffix = (tens >= 11 && tens <= 13) ? "th"
                         : last == 1                 ? "st"
                         : last == 2                 ? "nd"
                         : last == 3                 ? "rd"
                                                     : "th";
    return std::to_string(n) + suffix;
}

// Builds the picture in layers: the methods append elements to svg_, and since SVG paints in
// document order, later ones lie on top. Bounds sets the edges, the drawing methods push
// labelsRight_ outwards, Legend starts to the right of that and may lower bottom_, and Draw wraps
// the result once the size is known. An object draws one picture, as its stream and labels are not
// reset, and it refers to the model, which must outlive it.
class Svg {
public:
    explicit Svg(const PictureModel& in) : in_(in) {}

    std::string Draw();

private:
    void Bounds();
    void Display();
    void Buttons();
    void Calibration();
    void Residual(size_t i, const touchsim::Calibration::Point& p);
    void Strokes();
    void StylusPath(const PictureStroke& s);
    void Samples(const PictureStroke& s);
    void Marker(const PictureStroke& stroke);
    void Faults(const PictureStroke& stroke);
    std::string FailedMark(const PictureStroke& s, double x, double y);
    std::string SwallowedMark(const PictureStroke& s, double x, double y);
    void Legend();
    void LegendSummary(double x, double& y);
    std::string LeftOut() const;
    void LegendSymbols(double x, double& y);
    void Symbol(const std::string& shape, double cx, double cy);
    void LegendKeys(double x, double& y);
    void Scatter(double x, double& y);
    double ScatterFrame(double x, double cy, double ring, double reach, double scale);
    void ScatterNotes(double x, double cy, double ring);
    void LegendText(double x, double& y, const std::string& text, const char* colour = "#222",
                    const char* weight = "normal");
    double Clamp(double v, bool horizontal) const;

    const PictureModel& in_;
    std::ostringstream svg_;
    double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;  // what is drawn of the panel
    // Set by Draw before anything is drawn; Residual, Samples and the legend's labels must use the
    // same value.
    double magnification_ = 10;
    double labelsRight_ = 0;  // where the labels drawn beside the panel end
    std::map<std::pair<int, int>, int> labelsAt_;  // marks' labels near one place
};

// Limits a coordinate to half a display beyond either edge: for a width of 800, from -400 to 1200.
// The flag chooses between width and height.
double Svg::Clamp(double v, bool horizontal) const {
    const double size = horizontal ? in_.frame.width : in_.frame.height;
    return std::clamp(v, -kMostBeyond * size, (1 + kMostBeyond) * size);
}

void Svg::Bounds() {
    // Starts from the display itself, so the whole panel is in the picture even when there are no
    // buttons or strokes.
    left_ = 0, top_ = 0, right_ = in_.frame.width, bottom_ = in_.frame.height;
    const auto take = [&](double x, double y) {
        left_ = std::min(left_, Clamp(x, true));
        right_ = std::max(right_, Clamp(x, true));
        top_ = std::min(top_, Clamp(y, false));
        bottom_ = std::max(bottom_, Clamp(y, false));
    };
    // Both corners of a button are taken, so a button lying partly or wholly outside the display
    // widens the picture.
    for (const TouchButtonRect& b : in_.frame.buttons) {
        take(b.left, b.top);
        take(b.left + b.width, b.top + b.height);
    }
    for (const PictureStroke& s : in_.strokes)
        for (const PicturePoint& p : s.path) take(p.at.first + 0.5, p.at.second + 0.5);
    // The border is added after the limits are applied, so it remains even where a position was
    // cut to the limit.
    left_ -= kBorder, top_ -= kBorder, right_ += kBorder, bottom_ += kBorder;
}

void Svg::Display() {
    const int width = in_.frame.width, height = in_.frame.height;
    // The surround must come first: it covers the whole drawn area, and the white display and the
    // marks are painted over it.
    svg_ << "<rect x=\"" << Num(left_) << "\" y=\"" << Num(top_) << "\" width=\""
         << Num(right_ - left_) << "\" height=\"" << Num(bottom_ - top_)
         << "\" fill=\"#e4e4e4\"/>\n";
    svg_ << "<rect x=\"0\" y=\"0\" width=\"" << width << "\" height=\"" << height
         << "\" fill=\"white\" stroke=\"#333\"/>\n";
    // A light grid every 100 pixels, with its coordinates along the edges.
    svg_ << "<g stroke=\"#eee\" stroke-width=\"1\">";
    // Starts at 100 and stops short of the width, because the display's outline already marks both
    // edges.
    for (int x = 100; x < width; x += 100)
        svg_ << "<line x1=\"" << x << "\" y1=\"0\" x2=\"" << x << "\" y2=\"" << height << "\"/>";
    for (int y = 100; y < height; y += 100)
        svg_ << "<line x1=\"0\" y1=\"" << y << "\" x2=\"" << width << "\" y2=\"" << y << "\"/>";
    svg_ << "</g>\n<g fill=\"#999\" font-size=\"9\">";
    for (int x = 0; x < width; x += 100)
        svg_ << "<text x=\"" << x + 2 << "\" y=\"10\">" << x << "</text>";
    // The row labels start at 100 where the column labels start at 0, so the corner does not get
    // its 0 twice.
    for (int y = 100; y < height; y += 100)
        svg_ << "<text x=\"2\" y=\"" << y - 2 << "\">" << y << "</text>";
    svg_ << "</g>\n<text x=\"" << width - 4 << "\" y=\"" << height - 4
         << "\" text-anchor=\"end\" fill=\"#999\" font-size=\"9\">display " << width << " x "
         << height << "</text>\n";
}

void Svg::Buttons() {
    for (const TouchButtonRect& b : in_.frame.buttons) {
        // "button vk 0x0d" has 14 characters, so at 5.5 pixels each the label ends about 80 pixels
        // right of the button's left edge. Noting it keeps the legend from being drawn over the
        // label.
        labelsRight_ = std::max(labelsRight_, b.left + 3 + kLabelChar * 14);
        svg_ << "<rect x=\"" << b.left << "\" y=\"" << b.top << "\" width=\"" << b.width
             << "\" height=\"" << b.height << "\" fill=\"#fff6c8\" stroke=\"#b09000\""
             << " stroke-dasharray=\"4 2\"/>\n<text x=\"" << b.left + 3 << "\" y=\"" << b.top + 11
             << "\" fill=\"#806000\" font-size=\"9\">button vk " << Hex(b.virtualKey) << "</text>\n";
    }
}

// Targets as crosshairs at their pixels' centres; the calibration in force:
// each captured point through the driver's transform, and its residual.
void Svg::Calibration() {
    for (const auto& t : in_.frame.targets) {
        // Adding a half moves from a pixel's number to its middle: pixel 100 covers 100 to 101, so
        // the cross is centred on 100.5.
        const double x = t.first + 0.5, y = t.second + 0.5;
        svg_ << "<g stroke=\"" << kTarget << "\" stroke-width=\"1\"><line x1=\"" << Num(x - 9)
             << "\" y1=\"" << Num(y) << "\" x2=\"" << Num(x + 9) << "\" y2=\"" << Num(y)
             << "\"/><line x1=\"" << Num(x) << "\" y1=\"" << Num(y - 9) << "\" x2=\"" << Num(x)
             << "\" y2=\"" << Num(y + 9) << "\"/><circle cx=\"" << Num(x) << "\" cy=\"" << Num(y)
             << "\" r=\"5\" fill=\"none\"/></g>\n";
    }
    // Without a calibration in the model the targets are still drawn, but they get no labels or
    // residuals.
    if (!in_.calibration) return;
    for (size_t i = 0; i < in_.calibration->points.size(); ++i)
        Residual(i, in_.calibration->points[i]);
}

// Labels the target with its index, then draws the residual from the target's centre. A point with
// no residual gets the label alone.
void Svg::Residual(size_t i, const touchsim::Calibration::Point& p) {
    const double tx = p.targetX + 0.5, ty = p.targetY + 0.5;
    svg_ << "<text x=\"" << Num(tx + 8) << "\" y=\"" << Num(ty - 8) << "\" fill=\"" << kTarget
         << "\" font-size=\"9\">P" << i << (p.captured ? "" : " not captured") << "</text>\n";
    if (!p.hasResidual) return;
    // calX and calY count quarter pixels. The difference from the target is magnified, not the
    // position: with a target at 100, a calX of 404 and a factor of 10, the line runs from 100.5
    // to 100.5 + 10 * (101 - 100.5) = 105.5.
    const double ex = tx + magnification_ * (p.calX / 4.0 - tx);
    const double ey = ty + magnification_ * (p.calY / 4.0 - ty);
    svg_ << "<line x1=\"" << Num(tx) << "\" y1=\"" << Num(ty) << "\" x2=\"" << Num(ex)
         << "\" y2=\"" << Num(ey) << "\" stroke=\"" << kResidual << "\" stroke-width=\"1.5\"/>"
         << "<circle cx=\"" << Num(ex) << "\" cy=\"" << Num(ey) << "\" r=\"2.2\" fill=\""
         << kResidual << "\"/>\n";
}

// Draws the cross at once but returns the label unwritten, since Marker has to measure it and find
// it a free place. SwallowedMark works the same way.
std::string Svg::FailedMark(const PictureStroke& s, double x, double y) {
    svg_ << "<g stroke=\"" << kError << "\" stroke-width=\"2\"><line x1=\"" << Num(x - 5)
         << "\" y1=\"" << Num(y - 5) << "\" x2=\"" << Num(x + 5) << "\" y2=\"" << Num(y + 5)
         << "\"/><line x1=\"" << Num(x - 5) << "\" y1=\"" << Num(y + 5) << "\" x2=\""
         << Num(x + 5) << "\" y2=\"" << Num(y - 5) << "\"/></g>\n";
    std::string label = s.outcome == Outcome::NoSamples
                            ? "no samples"
                            : std::to_string(s.rejected) + " of " + std::to_string(s.measured) +
                                  " rejected";
    // Put in front of either wording, so the count of rejected measurements is kept: "not
    // captured, 3 of 40 rejected".
    if (s.outcome == Outcome::NotCaptured) label = "not captured, " + label;
    return label;
}

std::string Svg::SwallowedMark(const PictureStroke& s, double x, double y) {
    // A touch button took the stroke: its circle is filled and has no slash. The other swallowed
    // strokes get a hollow circle with a slash through it.
    const bool button = s.outcome == Outcome::TouchButton;
    svg_ << "<circle cx=\"" << Num(x) << "\" cy=\"" << Num(y) << "\" r=\"6\" fill=\""
         << (button ? kSwallowed : "none") << "\" fill-opacity=\"0.35\" stroke=\"" << kSwallowed
         << "\" stroke-width=\"1.5\"/>";
    if (!button)
        svg_ << "<line x1=\"" << Num(x - 4) << "\" y1=\"" << Num(y + 4) << "\" x2=\"" << Num(x + 4)
             << "\" y2=\"" << Num(y - 4) << "\" stroke=\"" << kSwallowed
             << "\" stroke-width=\"1.5\"/>";
    svg_ << "\n";
    // The last branch takes any outcome not named before it, so a new one that reaches this point
    // would be labelled as outside the display until it gets its own wording.
    return button                                 ? "touch button"
           : s.outcome == Outcome::DisplayOff     ? "swallowed: display off"
           : s.outcome == Outcome::Disabled       ? "swallowed: disabled"
                                                  : "swallowed: outside the display";
}

// A stroke whose samples did not reach the window manager: a mark where it
// began and why.
void Svg::Marker(const PictureStroke& s) {
    // Delivered strokes get their number in Strokes, and captured ones need no mark. The path must
    // hold a point, as its first one places the mark.
    if (s.outcome == Outcome::Delivered || s.outcome == Outcome::Captured || s.path.empty()) return;
    const double x = Clamp(s.path.front().at.first + 0.5, true);
    const double y = Clamp(s.path.front().at.second + 0.5, false);
    const std::string label = Failed(s.outcome) ? FailedMark(s, x, y) : SwallowedMark(s, x, y);
    // The 4 extra characters allow for the "#", the index and the space written before the label,
    // as in "#12 ".
    labelsRight_ = std::max(labelsRight_, x + 8 + kLabelChar * (label.size() + 4));
    // Strokes that began at one place: their labels one under the other.
    const int below = labelsAt_[{static_cast<int>(x / 10), static_cast<int>(y / 10)}]++;
    svg_ << "<text x=\"" << Num(x + 8) << "\" y=\"" << Num(y + 4 + 11 * below) << "\" fill=\""
         << (Failed(s.outcome) ? kError : kSwallowed) << "\" font-size=\"9\">#" << s.index << " "
         << Xml(label) << "</text>\n";
}

// Where the stylus went.
void Svg::StylusPath(const PictureStroke& s) {
    // A line needs two points. A path with one gets just the circle at the start, so a tap still
    // shows.
    if (s.path.size() > 1) {
        svg_ << "<polyline fill=\"none\" stroke=\"" << kStylus
             << "\" stroke-width=\"1\" stroke-dasharray=\"3 2\" points=\"";
        for (const PicturePoint& p : s.path)
            svg_ << Num(Clamp(p.at.first + 0.5, true)) << ',' << Num(Clamp(p.at.second + 0.5, false))
                 << ' ';
        svg_ << "\"/>\n";
    }
    // The path must not be empty here; Strokes checks that before it calls.
    svg_ << "<circle cx=\"" << Num(Clamp(s.path.front().at.first + 0.5, true)) << "\" cy=\""
         << Num(Clamp(s.path.front().at.second + 0.5, false)) << "\" r=\"3.5\" fill=\"none\""
         << " stroke=\"" << kStylus << "\"/>\n";
}

// What the window manager got, calibrated: the samples joined, each with its
// error vector from the stylus.
void Svg::Samples(const PictureStroke& s) {
    // The samples are drawn where they were reported, without Clamp, unlike the stylus path.
    if (s.samples.size() > 1) {
        svg_ << "<polyline fill=\"none\" stroke=\"" << kSample
             << "\" stroke-width=\"1\" stroke-opacity=\"0.6\" points=\"";
        for (const PictureSample& e : s.samples) svg_ << Num(e.x) << ',' << Num(e.y) << ' ';
        svg_ << "\"/>\n";
    }
    for (const PictureSample& e : s.samples) {
        // The vector starts at the centre of the stylus's pixel and is magnified, so it normally
        // runs past the sample's dot instead of ending on it: an error of 0.5 pixels at a factor
        // of 20 is drawn 10 pixels long.
        if (e.error) {
            const double tx = e.stylusX + 0.5, ty = e.stylusY + 0.5;
            svg_ << "<line x1=\"" << Num(tx) << "\" y1=\"" << Num(ty) << "\" x2=\""
                 << Num(tx + magnification_ * e.error->x) << "\" y2=\""
                 << Num(ty + magnification_ * e.error->y) << "\" stroke=\"" << kError
                 << "\" stroke-width=\"0.8\"/>";
        }
        // Drawn after the vector so the dot stays visible on top of it. A held sample is filled
        // white, which the legend calls hollow.
        svg_ << "<circle cx=\"" << Num(e.x) << "\" cy=\"" << Num(e.y) << "\" r=\"1.6\" fill=\""
             << (e.held ? "white" : kSample) << "\" stroke=\"" << kSample
             << "\" stroke-width=\"0.6\"/>\n";
    }
}

void Svg::Strokes() {
    for (const PictureStroke& s : in_.strokes) {
        // StylusPath and Faults read the first point of the path without a test, so a stroke with
        // no path has to be skipped here.
        if (s.path.empty()) continue;
        StylusPath(s);
        Samples(s);
        // Marker returns at once for a delivered stroke, so its number is written here, with the
        // rejected count if there is one.
        if (s.outcome == Outcome::Delivered) {
            const double sx = Clamp(s.path.front().at.first + 0.5, true);
            const double sy = Clamp(s.path.front().at.second + 0.5, false);
            svg_ << "<text x=\"" << Num(sx + 5) << "\" y=\"" << Num(sy + 12)
                 << "\" fill=\"#555\" font-size=\"9\">#" << s.index
                 << (s.rejected ? ", " + std::to_string(s.rejected) + " rejected" : std::string())
                 << "</text>\n";
        }
        Marker(s);
        Faults(s);
    }
}

// A stroke the driver delivered wrongly: its faults in red, under its start.
void Svg::Faults(const PictureStroke& s) {
    if (s.faults.empty()) return;
    const double x = Clamp(s.path.front().at.first + 0.5, true);
    const double y = Clamp(s.path.front().at.second + 0.5, false);
    const std::string label = "#" + std::to_string(s.index) + " faults: " + s.faults;
    labelsRight_ = std::max(labelsRight_, x + 5 + kLabelChar * label.size());
    // 23 pixels below the start is one 11-pixel step under the number that Strokes writes at 12,
    // so the two labels do not overlap.
    svg_ << "<text x=\"" << Num(x + 5) << "\" y=\"" << Num(y + 23) << "\" fill=\"" << kError
         << "\" font-size=\"9\" font-weight=\"bold\">" << Xml(label) << "</text>\n";
}

void Svg::LegendText(double x, double& y, const std::string& text, const char* colour,
                     const char* weight) {
    // xml:space keeps leading and double spaces, which indent the wrapped lines and set apart the
    // columns of the key events.
    svg_ << "<text x=\"" << Num(x) << "\" y=\"" << Num(y) << "\" fill=\"" << colour
         << "\" font-weight=\"" << weight << "\" xml:space=\"preserve\">" << Xml(text)
         << "</text>\n";
    // y is the caller's variable: moving it down one line here is what stacks successive calls, so
    // callers need not advance it themselves.
    y += kLine;
}

// What a run too long to draw whole leaves out of the picture.
std::string Svg::LeftOut() const {
    // Meant for a model that is not whole, as LegendSummary checks; otherwise no part would apply
    // and the list would be empty. A stride of 1 means nothing was skipped. A stride of 4 with 25
    // of 100 strokes kept gives "every 4th stroke (25 of 100)".
    std::vector<std::string> parts;
    if (in_.strokeStride > 1)
        parts.push_back("every " + Nth(in_.strokeStride) + " stroke (" +
                        std::to_string(in_.strokes.size()) + " of " +
                        std::to_string(in_.strokesSeen) + ")");
    if (in_.sampleStride > 1)
        parts.push_back("every " + Nth(in_.sampleStride) + " sample");
    if (in_.pointStride > 1) parts.push_back("every " + Nth(in_.pointStride) + " point of a path");
    if (in_.errorStride > 1)
        parts.push_back("every " + Nth(in_.errorStride) + " error in the scatter");
    // Keys are cut off after the first ones, not thinned by a stride, so the wording differs and
    // the test compares counts.
    if (in_.keysSeen > in_.keys.size())
        parts.push_back("the first " + std::to_string(in_.keys.size()) + " key events");
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return "drawn: " + text + " (a long run; the summary counts everything)";
}

void Svg::LegendSummary(double x, double& y) {
    // Without a summary the legend begins with the symbols. The note on what was left out is
    // skipped as well, as it refers the reader to the summary.
    if (!in_.summary) return;
    const Summary& s = *in_.summary;
    LegendText(x, y, "touchsim " + s.provenance.scenario, "#000", "bold");
    for (const SummaryLine& line : SummaryLines(s)) {
        // The defaults are many: their count is enough here.
        if (line.kind == SummaryLine::Defaults) {
            LegendText(x, y,
                       "  and " + std::to_string(SettingsAtDefault(s)) + " settings at their defaults");
            continue;
        }
        for (const std::string& part : Wrap(line.text, kLegendColumns)) LegendText(x, y, part);
    }
    if (!in_.Whole())
        for (const std::string& part : Wrap("  " + LeftOut(), kLegendColumns)) LegendText(x, y, part);
}

// Draws the legend's small copy of a mark, chosen by the names listed in LegendSymbols. A name
// that matches none of the tests ends in the last branch as a swallowed circle, which is how
// "swallowed" itself is drawn; "button" differs by its fill.
void Svg::Symbol(const std::string& shape, double cx, double cy) {
    if (shape == "stylus")
        svg_ << "<line x1=\"" << Num(cx - 8) << "\" y1=\"" << Num(cy) << "\" x2=\"" << Num(cx + 8)
             << "\" y2=\"" << Num(cy) << "\" stroke=\"" << kStylus << "\" stroke-dasharray=\"3 2\"/>";
    else if (shape == "sample")
        svg_ << "<circle cx=\"" << Num(cx) << "\" cy=\"" << Num(cy) << "\" r=\"2\" fill=\""
             << kSample << "\"/>";
    else if (shape == "error" || shape == "residual")
        svg_ << "<line x1=\"" << Num(cx - 8) << "\" y1=\"" << Num(cy + 3) << "\" x2=\""
             << Num(cx + 8) << "\" y2=\"" << Num(cy - 3) << "\" stroke=\""
             << (shape == "error" ? kError : kResidual) << "\" stroke-width=\"1.5\"/>";
    else if (shape == "target")
        svg_ << "<g stroke=\"" << kTarget << "\"><line x1=\"" << Num(cx - 6) << "\" y1=\""
             << Num(cy) << "\" x2=\"" << Num(cx + 6) << "\" y2=\"" << Num(cy) << "\"/><line x1=\""
             << Num(cx) << "\" y1=\"" << Num(cy - 6) << "\" x2=\"" << Num(cx) << "\" y2=\""
             << Num(cy + 6) << "\"/></g>";
    else if (shape == "rejected")
        svg_ << "<g stroke=\"" << kError << "\" stroke-width=\"2\"><line x1=\"" << Num(cx - 4)
             << "\" y1=\"" << Num(cy - 4) << "\" x2=\"" << Num(cx + 4) << "\" y2=\"" << Num(cy + 4)
             << "\"/><line x1=\"" << Num(cx - 4) << "\" y1=\"" << Num(cy + 4) << "\" x2=\""
             << Num(cx + 4) << "\" y2=\"" << Num(cy - 4) << "\"/></g>";
    else
        svg_ << "<circle cx=\"" << Num(cx) << "\" cy=\"" << Num(cy) << "\" r=\"5\" fill=\""
             << (shape == "button" ? kSwallowed : "none") << "\" fill-opacity=\"0.35\" stroke=\""
             << kSwallowed << "\"/>";
    svg_ << "\n";
}

void Svg::LegendSymbols(double x, double& y) {
    // The factor is printed with the error and residual entries so the reader can divide it out:
    // at "x20", 10 pixels drawn are an error of 0.5.
    const std::string times = "x" + Num(magnification_);
    const struct {
        const char* shape;
        std::string label;
    } kSymbols[] = {
        {"stylus", "stylus path (dashed), touch (circle)"},
        {"sample", "sample delivered (blue; hollow: held at the edge)"},
        {"error", "error vector from the stylus, " + times},
        {"target", "calibration target"},
        {"residual", "residual of the captured point, " + times},
        {"rejected", "every sample rejected / not captured"},
        {"swallowed", "swallowed (outside, dark display, disabled)"},
        {"button", "swallowed by a touch button"},
    };
    for (const auto& symbol : kSymbols) {
        // The symbol is drawn before the text because LegendText moves y on to the next line.
        // Taking 4 off y lifts the symbol from the text's baseline to about the middle of the
        // letters.
        Symbol(symbol.shape, x + 8, y - 4);
        LegendText(x + 22, y, symbol.label, "#333");
    }
}

void Svg::LegendKeys(double x, double& y) {
    std::vector<std::string> keys;
    for (const PictureKey& k : in_.keys) {
        char time[32];
        // Microseconds to seconds with three decimals: 1234567 becomes "1.235 s".
        std::snprintf(time, sizeof time, "%.3f s", k.timeUs / 1e6);
        keys.push_back(std::string(time) + "  vk " + Hex(k.virtualKey) + " " + (k.up ? "up" : "down") +
                       (k.stroke >= 0 ? "  (stroke #" + std::to_string(k.stroke) + ")" : ""));
    }
    // The heading gives the number of key events seen in the run, which in a long run is more than
    // the number listed below it.
    LegendText(x, y,
               keys.empty() ? "no key events" : "key events: " + std::to_string(in_.keysSeen),
               "#000", "bold");
    for (const std::string& key : keys) LegendText(x + 8, y, key, "#804000");
}

void Svg::Legend() {
    // Starts to the right of both the panel and the longest label, so Buttons and Strokes must
    // have run first. Draw repeats this sum for the picture's width, and the two must agree.
    const double x = std::max(right_, labelsRight_) + kLegendGap;
    double y = top_ + 18;
    svg_ << "<g font-size=\"11\">\n";
    LegendSummary(x, y);
    y += kLine / 2;
    LegendSymbols(x, y);
    Scatter(x, y);
    y += kLine / 2;
    LegendKeys(x, y);
    svg_ << "</g>\n";
    // y is already one line past the last text, so a line is taken off before the border is added.
    // The picture grows when the legend is taller than the panel and does not shrink when it is
    // shorter.
    bottom_ = std::max(bottom_, y + kBorder - kLine);
}

// The scatter's square, its rings (labelled) and axes; the centre's y.
double Svg::ScatterFrame(double x, double cy, double ring, double reach, double scale) {
    const double cx = x + kScatterSide / 2;
    svg_ << "<rect x=\"" << Num(x) << "\" y=\"" << Num(cy - kScatterSide / 2) << "\" width=\""
         << Num(kScatterSide) << "\" height=\"" << Num(kScatterSide)
         << "\" fill=\"white\" stroke=\"#999\"/>\n<g fill=\"none\" stroke=\"#ccc\">";
    // The labels are collected aside because the rings' group has no fill, which would leave the
    // text without its solid letters; they go into a group of their own after it.
    std::string labels;
    // The tiny allowance keeps a ring that falls exactly on the reach from being lost to rounding
    // as r is added up.
    for (double r = ring; r <= reach + 1e-9; r += ring) {
        svg_ << "<circle cx=\"" << Num(cx) << "\" cy=\"" << Num(cy) << "\" r=\"" << Num(r * scale)
             << "\"/>";
        labels += "<text x=\"" + Num(cx + 2) + "\" y=\"" + Num(cy - r * scale - 2) + "\">" +
                  Num(r) + "</text>";
    }
    svg_ << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(cy) << "\" x2=\"" << Num(x + kScatterSide)
         << "\" y2=\"" << Num(cy) << "\"/><line x1=\"" << Num(cx) << "\" y1=\""
         << Num(cy - kScatterSide / 2) << "\" x2=\"" << Num(cx) << "\" y2=\""
         << Num(cy + kScatterSide / 2) << "\"/></g>\n<g fill=\"#999\" font-size=\"8\">" << labels
         << "</g>\n";
    // Returns the centre's x, from which Scatter places the dots and the bias cross; the y is the
    // caller's own.
    return cx;
}

// How to read the scatter, beside it.
void Svg::ScatterNotes(double x, double cy, double ring) {
    // A local y, so the notes run down beside the square without moving the legend's own position.
    double ty = cy - kScatterSide / 2 + 12;
    const double tx = x + kScatterSide + 10;
    LegendText(tx, ty, "rings every " + Num(ring) + " px", "#666");
    LegendText(tx, ty, "black +: the bias", "#666");
    LegendText(tx, ty, "(the mean error)", "#666");
    LegendText(tx, ty, "right, down: +x, +y", "#666");
}

// Every error vector from one centre, so a bias shows as the cloud's offset
// and the spread as its size; rings every half pixel (or whole pixels,
// tens...) up to the largest error.
void Svg::Scatter(double x, double& y) {
    // Without errors nothing is drawn and y is left alone, so the key events follow the symbols
    // directly.
    if (in_.errors.empty()) return;
    const double largest = in_.largestError;
    const double kRings[] = {0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    double ring = kRings[0];
    for (double r : kRings) {
        ring = r;
        // Takes the first spacing that needs at most four rings. For a largest error of 3.2, 0.5
        // would need 6.4 and 1 needs 3.2, so rings are drawn at 1, 2 and 3. Above 4000 the last
        // spacing, 1000, stays in use.
        if (largest / r <= 4) break;
    }
    // The reach is at least one ring, so very small errors still have a ring to be read against,
    // and a largest error of 0 does not lead to a division by zero in the scale.
    const double reach = std::max(largest, ring);
    const double scale = kScatterReach / reach;  // picture pixels per pixel of error
    LegendText(x, y,
               in_.errorStride > 1 ? "errors against the stylus, " + std::to_string(in_.errors.size()) +
                                         " of " + std::to_string(in_.errorsSeen) + " samples"
                                   : "errors against the stylus, all " +
                                         std::to_string(in_.errors.size()) + " samples",
               "#000", "bold");
    // LegendText has moved y to the next baseline. This puts the top of the square half a line
    // above it, just under the heading.
    const double cy = y + kScatterSide / 2 - kLine / 2;
    const double cx = ScatterFrame(x, cy, ring, reach, scale);
    svg_ << "<g fill=\"" << kError << "\" fill-opacity=\"0.5\">";
    for (const ErrorVector& e : in_.errors)
        svg_ << "<circle cx=\"" << Num(cx + e.x * scale) << "\" cy=\"" << Num(cy + e.y * scale)
             << "\" r=\"2\"/>";
    svg_ << "</g>\n";
    // The bias is taken from the summary and not averaged from the dots, so a scatter that shows
    // just part of the errors does not shift it.
    if (in_.summary && in_.summary->error) {
        const double bx = cx + in_.summary->error->biasX * scale;
        const double by = cy + in_.summary->error->biasY * scale;
        svg_ << "<g stroke=\"#000\" stroke-width=\"1.5\"><line x1=\"" << Num(bx - 5) << "\" y1=\""
             << Num(by) << "\" x2=\"" << Num(bx + 5) << "\" y2=\"" << Num(by)
             << "\"/><line x1=\"" << Num(bx) << "\" y1=\"" << Num(by - 5) << "\" x2=\""
             << Num(bx) << "\" y2=\"" << Num(by + 5) << "\"/></g>\n";
    }
    ScatterNotes(x, cy, ring);
    // Moves past the square, which is taller than the notes beside it, and leaves one line's
    // distance for what follows.
    y = cy + kScatterSide / 2 + kLine;
}

// The order matters: Bounds gives the edges the others draw against, the magnification must be set
// before residuals, vectors and their legend entries use it, and Legend comes last as it needs the
// ends of the labels.
std::string Svg::Draw() {
    Bounds();
    const bool errors = in_.summary && in_.summary->error;
    // Without error figures 0 is passed, for which Magnification returns 10.
    magnification_ = Magnification(errors ? in_.summary->error->p95 : 0);
    Display();
    Buttons();
    Calibration();
    Strokes();
    Legend();
    // A second stream, because the size in the opening tag is known only after Legend has run; the
    // elements gathered in svg_ are then put inside it.
    std::ostringstream out;
    // The panel with its labels, the gap and the legend's width, less left_, which is negative
    // because of the border. The height uses bottom_ as Legend left it.
    const double width = std::max(right_, labelsRight_) + kLegendGap + kLegendWidth - left_;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" << Num(left_) << ' ' << Num(top_)
        << ' ' << Num(width) << ' ' << Num(bottom_ - top_) << "\" width=\"" << Num(width)
        << "\" height=\"" << Num(bottom_ - top_) << "\" font-family=\"monospace\" font-size=\"10\">\n"
        << "<rect x=\"" << Num(left_) << "\" y=\"" << Num(top_) << "\" width=\"" << Num(width)
        << "\" height=\"" << Num(bottom_ - top_) << "\" fill=\"#f7f7f7\"/>\n"
        << svg_.str() << "</svg>\n";
    return out.str();
}

}  // namespace

// Makes a new Svg for each call, so nothing carries over from one picture to the next. The model
// is only referred to, and needs to last just until the call returns.
std::string DrawPicture(const PictureModel& model) { return Svg(model).Draw(); }

}  // namespace touchsim
