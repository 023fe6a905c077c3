// sweep_plot.cpp - a sweep's plot: error (p95) against samples per second.
//
// The error axis shows the bulk of the combinations: a few far above the
// rest (a setting that lets outliers through) would squash them into a
// line, so points above the bulk's fence (the upper quartile plus three
// times the quartiles' spread) sit as triangles on the top edge with their
// value written. The front is drawn over the rest and labelled where a label
// has room; the best is ringed in blue. With several seeds each point is the
// judged figure and a whisker spans its error over the seeds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <tuple>

#include "record/figures.h"
#include "sweep/sweep_table.h"

namespace touchsim {
namespace {

const double kWidth = 1000, kHeight = 540;
// SVG's y grows downwards, so the top is the smaller number. The space right of kRight holds the
// legend and the list of the front.
const double kLeft = 70, kRight = 620, kTop = 70, kBottom = 470;  // the plot area
const size_t kListed = 16;  // combinations of the front listed beside the plot
// Text is not measured here; a label's width is estimated from its character count, so another
// font size needs other numbers.
const double kLabelCharWidth = 6.2, kLabelHeight = 10;  // a label's box at font-size 10

// Combinations with the same figures are one point.
struct Point {
    std::vector<const SweepRow*> rows;
    bool front = false, best = false;
    bool above = false;  // above the axis's range: drawn on its top edge
    const FigureValues& F() const { return rows.front()->figures; }
    double Rate() const { return *Of(F(), FigureId::Rate); }
    double Error() const { return *Of(F(), FigureId::ErrorP95); }
    double Rejection() const { return *Of(F(), FigureId::RejectionRate); }
    const Spread& ErrorSpread() const { return rows.front()->spread[static_cast<size_t>(FigureId::ErrorP95)]; }
    // A point of combinations 5, 8 and 9 reads "#5 +2".
    std::string Label() const {
        std::string text = "#" + std::to_string(rows.front()->combination.index);
        if (rows.size() > 1) text += " +" + std::to_string(rows.size() - 1);
        return text;
    }
};

struct Box {
    double x0, y0, x1, y1;
    // The comparisons are strict, so boxes that merely share an edge do not meet.
    bool Meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Nice tick steps (1, 2 or 5 times a power of ten) for about `count` ticks.
double TickStep(double span, int count) {
    if (span <= 0) return 1;
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

// One decimal is enough for the tick labels: the spans Scale passes to TickStep never give a step
// below 0.1.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Green for no rejections to red at the highest rate in the sweep.
std::string RejectionColour(double rate, double highest) {
    // With no rejections in the whole sweep there is nothing to divide by, and every point gets
    // the green end. Half the highest rate gives #7c603e.
    const double f = highest > 0 ? std::min(1.0, rate / highest) : 0;
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", static_cast<int>(0x22 + f * (0xd6 - 0x22)),
                  static_cast<int>(0x99 - f * (0x99 - 0x27)), static_cast<int>(0x55 - f * (0x55 - 0x28)));
    return colour;
}

std::string AxesLabel(const SweepDescription& sweep, const char* between) {
    std::string axes;
    for (const SweepAxis& axis : sweep.axes) axes += (axes.empty() ? "" : between) + axis.Label();
    return axes;
}

// Draws by appending SVG text to one stream, each step relying on what earlier ones left in the
// fields. Points and Scale must run before anything is placed, and a Plot draws only once, because
// its points, counts and text are never reset. It keeps references to the sweep and the rows, so
// both must outlive it.
class Plot {
public:
    Plot(const SweepDescription& sweep, const std::vector<SweepRow>& rows) : sweep_(sweep), rows_(rows) {}
    std::string Draw();

private:
    void Points();
    void Scale();
    void Head();
    void Grid();
    void Whiskers();
    void Dots(bool front);
    void Labels();
    bool PlaceLabel(double x, double y, const std::string& text, const char* colour);
    void Legend();
    void FrontList(double x, double& y);
    void Foot();
    // Scale keeps xMax_ above xMin_ and yMax_ above 0, so neither mapping divides by zero. With
    // yMax_ at 20, an error of 5 lies at 470 - 0.25 x 400 = 370.
    double X(double rate) const { return kLeft + (rate - xMin_) / (xMax_ - xMin_) * (kRight - kLeft); }
    double Y(double error) const { return kBottom - error / yMax_ * (kBottom - kTop); }
    double PointY(const Point& p) const { return p.above ? kTop : Y(p.Error()); }

    const SweepDescription& sweep_;
    const std::vector<SweepRow>& rows_;
    std::vector<Point> points_;
    std::vector<Box> taken_;  // dots and labels drawn, for the labels to keep clear of
    // drawnRows_ counts rows, while the other two count points, each of which may stand for
    // several rows.
    size_t drawnRows_ = 0, above_ = 0, unlabelled_ = 0;
    double highestRejection_ = 0;
    // The starting ranges are the ones used when no row can be drawn, so an empty plot still gets
    // a frame and ticks.
    double xMin_ = 0, xMax_ = 1, yMax_ = 1, xStep_ = 1, yStep_ = 1;
    std::ostringstream svg_;
};

// Merges rows whose rate, error and rejection are exactly equal, so that identical results do not
// hide one another. The highest rejection is gathered here too, since every colour is relative to
// it and it must be final before the first dot.
void Plot::Points() {
    for (const SweepRow& row : rows_) {
        if (!Comparable(row)) continue;
        ++drawnRows_;
        const FigureValues& f = row.figures;
        highestRejection_ = std::max(highestRejection_, *Of(f, FigureId::RejectionRate));
        const auto same = std::find_if(points_.begin(), points_.end(), [&](const Point& p) {
            return p.Rate() == *Of(f, FigureId::Rate) && p.Error() == *Of(f, FigureId::ErrorP95) &&
                   p.Rejection() == *Of(f, FigureId::RejectionRate);
        });
        // The reference is taken after the new element is added, as growing the vector may move
        // the points. It is not kept beyond this row.
        Point& point = same != points_.end() ? *same : (points_.emplace_back(), points_.back());
        point.rows.push_back(&row);
        // One row on the front, or the best one, is enough to mark the whole point.
        point.front = point.front || row.front;
        point.best = point.best || row.best;
    }
}

// The error axis up to the bulk's fence (when some point lies beyond it), the
// rate axis over every point.
void Plot::Scale() {
    if (!points_.empty()) {
        std::vector<double> errors;
        xMin_ = xMax_ = points_.front().Rate();
        for (const Point& p : points_) {
            xMin_ = std::min(xMin_, p.Rate());
            xMax_ = std::max(xMax_, p.Rate());
            errors.push_back(p.Error());
        }
        const double q1 = NearestRank(errors, 0.25), q3 = NearestRank(errors, 0.75);
        // The spread counts as at least a tenth of the upper quartile. Quartiles of 2 and 3 put
        // the fence at 3 + 3 x 1 = 6; if both are 3 it is 3.9, where a spread of 0 would push
        // every point slightly over 3 off the axis.
        const double fence = q3 + 3 * std::max(q3 - q1, 0.1 * q3);
        yMax_ = 0;
        for (Point& p : points_) {
            // With fewer than four points the quartiles say little, so all of them stay on the
            // axis.
            p.above = points_.size() >= 4 && p.Error() > fence;
            above_ += p.above;
            if (!p.above) yMax_ = std::max(yMax_, p.Error());
        }
        // The whiskers of the points on the axis fit on it too, up to the fence.
        if (sweep_.SeveralSeeds())
            for (const Point& p : points_)
                if (!p.above && p.ErrorSpread().count) yMax_ = std::max(yMax_, std::min(p.ErrorSpread().max, fence));
    }
    // A little room at both ends, so no point sits on the frame.
    const double pad = 0.03 * std::max(xMax_ - xMin_, 1.0);
    // The padding is taken from a range of at least 1, so a single rate gets some too, and the
    // lower end never goes below 0.
    xMin_ = std::max(0.0, xMin_ - pad), xMax_ += pad;
    xStep_ = TickStep(std::max(xMax_ - xMin_, 1.0), 6);
    // Both ends move out to whole steps. Rates of 100 to 200 are padded to 97 and 203, the step
    // becomes 20 and the axis runs from 80 to 220. The outer maximum keeps it at least one step
    // wide.
    xMin_ = std::floor(xMin_ / xStep_) * xStep_;
    xMax_ = std::max(xMin_ + xStep_, std::ceil(xMax_ / xStep_) * xStep_);
    // The floor of 0.5 keeps the step at 0.1 or more even when every error is 0. A largest error
    // of 12 gives a step of 2, and 12.6 after the added 5 percent rounds up to an axis of 14.
    yStep_ = TickStep(std::max(yMax_, 0.5), 6);
    yMax_ = std::max(yStep_, std::ceil(yMax_ * 1.05 / yStep_) * yStep_);
}

void Plot::Head() {
    // Counts failed runs only; Foot's count of rows not drawn also takes in those that ran but
    // cannot be compared.
    const size_t failed = std::count_if(rows_.begin(), rows_.end(), [](const SweepRow& r) { return !r.ok; });
    svg_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
         << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
         << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
         << "<text x=\"" << kLeft << "\" y=\"24\" font-size=\"16\">Error (p95) against samples per second"
         << (sweep_.SeveralSeeds() ? ", " + Xml(sweep_.judge.Text(sweep_.seeds.size())) : std::string())
         << "</text>\n<text x=\"" << kLeft << "\" y=\"42\" fill=\"#555\">" << Xml(Cut(sweep_.scenario, 60)) << ", "
         << SeedsText(sweep_) << ": " << rows_.size() << " combinations, " << failed << " failed</text>\n<text x=\""
         << kLeft << "\" y=\"58\" fill=\"#555\">" << Xml(Cut(AxesLabel(sweep_, " x "), 120)) << "</text>\n";
}

void Plot::Grid() {
    svg_ << "<g stroke=\"#ddd\">\n";
    // The loops run half a step past the end because repeated adding drifts: a sum slightly above
    // xMax_ would otherwise lose the last line. The tick labels below use the same bounds, so each
    // line has its number.
    for (double x = xMin_; x <= xMax_ + xStep_ / 2; x += xStep_)
        svg_ << "<line x1=\"" << X(x) << "\" y1=\"" << kTop << "\" x2=\"" << X(x) << "\" y2=\"" << kBottom << "\"/>\n";
    for (double y = 0; y <= yMax_ + yStep_ / 2; y += yStep_)
        svg_ << "<line x1=\"" << kLeft << "\" y1=\"" << Y(y) << "\" x2=\"" << kRight << "\" y2=\"" << Y(y) << "\"/>\n";
    svg_ << "</g>\n<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kRight - kLeft << "\" height=\""
         << kBottom - kTop << "\" fill=\"none\" stroke=\"black\"/>\n";
    svg_ << "<g text-anchor=\"middle\">\n";
    for (double x = xMin_; x <= xMax_ + xStep_ / 2; x += xStep_)
        svg_ << "<text x=\"" << X(x) << "\" y=\"" << kBottom + 16 << "\">" << Number(x) << "</text>\n";
    svg_ << "<text x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << kBottom + 36
         << "\">samples per second while the pen is down</text>\n</g>\n<g text-anchor=\"end\">\n";
    for (double y = 0; y <= yMax_ + yStep_ / 2; y += yStep_)
        svg_ << "<text x=\"" << kLeft - 6 << "\" y=\"" << Y(y) + 4 << "\">" << Number(y) << "</text>\n";
    svg_ << "</g>\n<text transform=\"translate(22 " << (kTop + kBottom) / 2
         << ") rotate(-90)\" text-anchor=\"middle\">error against the stylus, p95 (px)</text>\n";
}

// With several seeds: the error's range over them, under each point.
void Plot::Whiskers() {
    if (!sweep_.SeveralSeeds()) return;
    svg_ << "<g stroke=\"#999\" stroke-width=\"1\">\n";
    for (const Point& p : points_) {
        const Spread& s = p.ErrorSpread();
        // A triangle on the top edge has no true height for a range to hang from, and a single
        // value has no range.
        if (p.above || s.count < 2) continue;
        const double x = X(p.Rate());
        // The largest error may lie beyond the axis, as Scale extends it for whiskers only up to
        // the fence; the line is then clipped at the frame.
        const double top = std::max(kTop, Y(s.max)), bottom = Y(s.min);
        svg_ << "<line x1=\"" << x << "\" y1=\"" << top << "\" x2=\"" << x << "\" y2=\"" << bottom << "\"/>\n"
             << "<line x1=\"" << x - 3 << "\" y1=\"" << top << "\" x2=\"" << x + 3 << "\" y2=\"" << top << "\"/>\n"
             << "<line x1=\"" << x - 3 << "\" y1=\"" << bottom << "\" x2=\"" << x + 3 << "\" y2=\"" << bottom
             << "\"/>\n";
    }
    svg_ << "</g>\n";
}

// The points off the front first, faint, then the front over them.
void Plot::Dots(bool front) {
    for (const Point& p : points_) {
        if (p.front != front) continue;
        const double x = X(p.Rate()), y = PointY(p);
        const double r = front ? 5 : 3.5;
        const std::string colour = RejectionColour(p.Rejection(), highestRejection_);
        if (p.above)
            svg_ << "<path d=\"M" << x << ' ' << y - 7 << " L" << x - 5.5 << ' ' << y + 2 << " L" << x + 5.5 << ' '
                 << y + 2 << " Z\" fill=\"" << colour << "\" stroke=\"black\"";
        else
            svg_ << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"" << r << "\" fill=\"" << colour << "\"";
        // The element stays open to hold a title, which viewers show as a tooltip: the settings of
        // every merged combination, then their shared figures.
        svg_ << (front ? " stroke=\"black\" stroke-width=\"1.5\"" : " fill-opacity=\"0.55\"") << "><title>";
        for (size_t i = 0; i < p.rows.size(); ++i)
            svg_ << (i ? "&#10;" : "") << '#' << p.rows[i]->combination.index << ' '
                 << Xml(SettingsText(sweep_, p.rows[i]->combination, " "));
        svg_ << "&#10;" << Xml(FiguresText(p.F())) << "</title>" << (p.above ? "</path>\n" : "</circle>\n");
        // A ring of radius 9 with a stroke of 2 reaches 10 from the centre, so that much is
        // reserved for the best.
        const double ring = p.best ? 10 : r;
        if (p.best)
            svg_ << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"9\" fill=\"none\" stroke=\"#15c\" "
                                                               "stroke-width=\"2\"/>\n";
        taken_.push_back(Box{x - ring, y - ring, x + ring, y + ring});
    }
}

// A label beside its point where it meets no other label or point and stays
// in the plot; false when there is no such place.
bool Plot::PlaceLabel(double x, double y, const std::string& text, const char* colour) {
    const double w = kLabelCharWidth * text.size(), h = kLabelHeight;
    // Offsets of the text's start from the point, tried in order: right, left, centred, then
    // further out. The first five all overlap the wider box of a ringed best, so its label depends
    // on the later ones.
    const double places[][2] = {{7, -6},  {7, 12},  {-7 - w, -6},  {-7 - w, 12},  {-w / 2, -9},
                                {-w / 2, 19}, {11, 4}, {-11 - w, 4}, {11, -11}, {11, 19}};
    for (const auto& place : places) {
        const double lx = x + place[0], ly = y + place[1];  // the text's baseline start
        const Box box{lx, ly - h + 1, lx + w, ly + 2};
        // A label may rise 14 above the frame, which lets one stand level with a triangle on the
        // top edge.
        if (box.x0 < kLeft || box.x1 > kRight || box.y0 < kTop - 14 || box.y1 > kBottom) continue;
        if (std::any_of(taken_.begin(), taken_.end(), [&](const Box& b) { return b.Meets(box); })) continue;
        // Recorded at once, so that later labels keep clear of this one.
        taken_.push_back(box);
        svg_ << "<text x=\"" << lx << "\" y=\"" << ly << "\" font-size=\"10\"" << (*colour ? " fill=\"" : "") << colour
             << (*colour ? "\"" : "") << ">" << Xml(text) << "</text>\n";
        return true;
    }
    return false;
}

// Labels for the best first, the front by error, then the points above the axis.
void Plot::Labels() {
    std::vector<const Point*> labelled;
    for (const Point& p : points_)
        if (p.front || p.above) labelled.push_back(&p);
    // Whoever comes first gets the better place, so the order is one of importance. The
    // combination number settles equal errors, as std::sort promises no order for them and the
    // output should not vary.
    std::sort(labelled.begin(), labelled.end(), [](const Point* a, const Point* b) {
        return std::make_tuple(!a->best, a->above, a->Error(), a->rows.front()->combination.index) <
               std::make_tuple(!b->best, b->above, b->Error(), b->rows.front()->combination.index);
    });
    for (const Point* p : labelled) {
        const std::string text = p->above ? p->Label() + " " + Cell(p->Error(), 1) + " px" : p->Label();
        // A label without room is dropped and counted for Foot; the point itself is already drawn
        // and its tooltip still names it.
        if (!PlaceLabel(X(p->Rate()), PointY(*p), text, p->best ? "#15c" : "")) ++unlabelled_;
    }
}

// The colours, rings, and the front, the lowest error first.
void Plot::Legend() {
    const double lx = kRight + 24;
    // The baseline of the current entry. Each entry moves it down before drawing, so optional ones
    // leave no gap when absent, and FrontList continues from where it ends.
    double ly = kTop + 4;
    svg_ << "<g font-size=\"11\">\n<text x=\"" << lx << "\" y=\"" << ly
         << "\" font-weight=\"bold\">colour: samples rejected</text>\n";
    // Samples at none, half and all of the highest rate; if that is 0, all three are the same
    // green.
    for (double f : {0.0, 0.5, 1.0}) {
        ly += 16;
        svg_ << "<circle cx=\"" << lx + 5 << "\" cy=\"" << ly - 4 << "\" r=\"4.5\" fill=\""
             << RejectionColour(f * highestRejection_, highestRejection_) << "\"/><text x=\"" << lx + 16 << "\" y=\""
             << ly << "\">" << Cell(f * highestRejection_, 1, 100) << " %</text>\n";
    }
    ly += 22;
    svg_ << "<circle cx=\"" << lx + 5 << "\" cy=\"" << ly - 4
         << "\" r=\"5\" fill=\"white\" stroke=\"black\" stroke-width=\"1.5\"/><text x=\"" << lx + 16 << "\" y=\"" << ly
         << "\">on the front: no other is as good on error, rejection and rate</text>\n";
    ly += 18;
    svg_ << "<circle cx=\"" << lx + 5 << "\" cy=\"" << ly - 4
         << "\" r=\"8\" fill=\"none\" stroke=\"#15c\" stroke-width=\"2\"/><text x=\"" << lx + 16 << "\" y=\"" << ly
         << "\">best by " << Xml(Cut(sweep_.criterion.Text(), 60)) << "</text>\n";
    ly += 18;
    svg_ << "<text x=\"" << lx + 16 << "\" y=\"" << ly << "\">#N +M: combination N and M more with the same figures</text>\n";
    if (sweep_.SeveralSeeds()) {
        ly += 18;
        svg_ << "<line x1=\"" << lx + 5 << "\" y1=\"" << ly - 10 << "\" x2=\"" << lx + 5 << "\" y2=\"" << ly + 2
             << "\" stroke=\"#999\"/><text x=\"" << lx + 16 << "\" y=\"" << ly << "\">the error's range over the "
             << sweep_.seeds.size() << " seeds</text>\n";
    }
    if (above_) {
        ly += 18;
        svg_ << "<path d=\"M" << lx + 5 << ' ' << ly - 11 << " L" << lx - 0.5 << ' ' << ly - 2 << " L" << lx + 10.5
             << ' ' << ly - 2 << " Z\" fill=\"white\" stroke=\"black\"/><text x=\"" << lx + 16 << "\" y=\"" << ly
             << "\">above the axis, its error written beside it</text>\n";
    }
    FrontList(lx, ly);
    // Closes two groups: the monospace one FrontList opened and left open, and the one opened at
    // the top of this method.
    svg_ << "</g>\n</g>\n";
}

void Plot::FrontList(double lx, double& ly) {
    std::vector<const Point*> front;
    for (const Point& p : points_)
        if (p.front) front.push_back(&p);
    // The rate is negated so that, among equal errors, the faster point comes first.
    std::sort(front.begin(), front.end(), [](const Point* a, const Point* b) {
        return std::make_tuple(a->Error(), -a->Rate(), a->rows.front()->combination.index) <
               std::make_tuple(b->Error(), -b->Rate(), b->rows.front()->combination.index);
    });
    ly += 26;
    svg_ << "<text x=\"" << lx << "\" y=\"" << ly << "\" font-weight=\"bold\">the front</text>\n"
         << "<g font-family=\"monospace\" font-size=\"10\">\n";
    ly += 15;
    svg_ << "<text x=\"" << lx << "\" y=\"" << ly << "\">" << Xml(Cut(AxesLabel(sweep_, " / "), 56)) << "</text>\n";
    // With every optional legend entry shown, the sixteenth line sits at 481 and the line for the
    // rest at 495, inside the height of 540. Raising the limit or adding entries uses up that
    // room.
    for (size_t i = 0; i < front.size() && i < kListed; ++i) {
        const Point& p = *front[i];
        std::string values;
        for (uint32_t v : p.rows.front()->combination.values) values += (values.empty() ? "" : " / ") + std::to_string(v);
        char line[160];
        // Fixed column widths line up only in a monospace font and with xml:space="preserve",
        // without which the padding would collapse. A merged point shows the values of its first
        // combination.
        std::snprintf(line, sizeof line, "%-8s %-16s %5s px %6s/s %5s %%", p.Label().c_str(), Cut(values, 16).c_str(),
                      Cell(p.Error(), 2).c_str(), Cell(p.Rate(), 1).c_str(), Cell(p.Rejection(), 1, 100).c_str());
        ly += 14;
        svg_ << "<text x=\"" << lx << "\" y=\"" << ly << "\" xml:space=\"preserve\"" << (p.best ? " fill=\"#15c\"" : "")
             << ">" << Xml(line) << "</text>\n";
    }
    if (front.size() > kListed) {
        ly += 14;
        svg_ << "<text x=\"" << lx << "\" y=\"" << ly << "\">and " << front.size() - kListed
             << " more (see the table)</text>\n";
    }
}

// Comes last: it reports the counts that Points, Scale and Labels gathered, and closes the svg
// element Head opened.
void Plot::Foot() {
    svg_ << "<text x=\"" << kLeft << "\" y=\"" << kHeight - 14 << "\" fill=\"#555\">" << drawnRows_
         << " combinations drawn";
    if (rows_.size() > drawnRows_)
        svg_ << "; " << rows_.size() - drawnRows_ << " not drawn (failed, or without an error or a rate: see the table)";
    if (above_) svg_ << "; " << above_ << " above the error axis";
    if (unlabelled_) svg_ << "; " << unlabelled_ << " unlabelled for want of room";
    svg_ << "</text>\n</svg>\n";
}

// The order is also the painting order: the grid lies under the whiskers, the whiskers under the
// dots and the labels over them all.
std::string Plot::Draw() {
    Points();
    Scale();
    Head();
    Grid();
    Whiskers();
    Dots(false);
    Dots(true);
    Labels();
    Legend();
    Foot();
    return svg_.str();
}

}  // namespace

// Builds a new Plot for each call, so no state carries over from one drawing to the next.
std::string PlotSvg(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    return Plot(sweep, rows).Draw();
}

}  // namespace touchsim
