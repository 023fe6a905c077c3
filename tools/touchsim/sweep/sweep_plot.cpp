// sweep_plot.cpp - a sweep's plot: error (p95) against samples per second.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <tuple>

#include "sweep/sweep_table.h"

namespace touchsim {
namespace {

const double kWidth = 1000, kHeight = 540;
const double kLeft = 70, kRight = 620, kTop = 70, kBottom = 470;  // the plot area
const size_t kListed = 16;  // combinations of the front listed beside the plot

// Combinations with the same figures are one point.
struct Point {
    std::vector<const SweepRow*> rows;
    bool front = false, best = false;
    const FigureValues& F() const { return rows.front()->figures; }
    double Rate() const { return *Of(F(), FigureId::Rate); }
    double Error() const { return *Of(F(), FigureId::ErrorP95); }
    double Rejection() const { return *Of(F(), FigureId::RejectionRate); }
    std::string Label() const {
        std::string text = "#" + std::to_string(rows.front()->combination.index);
        if (rows.size() > 1) text += " +" + std::to_string(rows.size() - 1);
        return text;
    }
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

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Green for no rejections to red at the highest rate in the sweep.
std::string RejectionColour(double rate, double highest) {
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

class Plot {
public:
    Plot(const SweepDescription& sweep, const std::vector<SweepRow>& rows)
        : sweep_(sweep), rows_(rows) {}
    std::string Draw();

private:
    void Points();
    void Scale();
    void Head();
    void Grid();
    void Dots();
    void Legend();
    void FrontList(double x, double& y);
    double X(double rate) const { return kLeft + (rate - xMin_) / (xMax_ - xMin_) * (kRight - kLeft); }
    double Y(double error) const { return kBottom - error / yMax_ * (kBottom - kTop); }

    const SweepDescription& sweep_;
    const std::vector<SweepRow>& rows_;
    std::vector<Point> points_;
    size_t drawnRows_ = 0;
    double highestRejection_ = 0;
    double xMin_ = 0, xMax_ = 1, yMax_ = 1, xStep_ = 1, yStep_ = 1;
    std::ostringstream svg_;
};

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
        Point& point = same != points_.end() ? *same : (points_.emplace_back(), points_.back());
        point.rows.push_back(&row);
        point.front = point.front || row.front;
        point.best = point.best || row.best;
    }
}

void Plot::Scale() {
    if (!points_.empty()) {
        xMin_ = xMax_ = points_.front().Rate();
        yMax_ = 0;
        for (const Point& p : points_) {
            xMin_ = std::min(xMin_, p.Rate());
            xMax_ = std::max(xMax_, p.Rate());
            yMax_ = std::max(yMax_, p.Error());
        }
    }
    xStep_ = TickStep(std::max(xMax_ - xMin_, 1.0), 6);
    xMin_ = std::floor(xMin_ / xStep_) * xStep_;
    xMax_ = std::max(xMin_ + xStep_, std::ceil(xMax_ / xStep_) * xStep_);
    yStep_ = TickStep(std::max(yMax_, 0.5), 6);
    yMax_ = std::max(yStep_, std::ceil(yMax_ * 1.05 / yStep_) * yStep_);
}

void Plot::Head() {
    const size_t failed = std::count_if(rows_.begin(), rows_.end(), [](const SweepRow& r) { return !r.ok; });
    svg_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
         << kHeight << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
         << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
         << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
         << "<text x=\"" << kLeft << "\" y=\"24\" font-size=\"16\">Error (p95) against samples per "
            "second</text>\n<text x=\"" << kLeft << "\" y=\"42\" fill=\"#555\">"
         << Xml(Cut(sweep_.scenario, 60)) << ", " << SeedsText(sweep_) << ": " << rows_.size()
         << " combinations, " << failed << " failed</text>\n<text x=\"" << kLeft
         << "\" y=\"58\" fill=\"#555\">" << Xml(Cut(AxesLabel(sweep_, " x "), 120)) << "</text>\n";
}

void Plot::Grid() {
    svg_ << "<g stroke=\"#ddd\">\n";
    for (double x = xMin_; x <= xMax_ + xStep_ / 2; x += xStep_)
        svg_ << "<line x1=\"" << X(x) << "\" y1=\"" << kTop << "\" x2=\"" << X(x) << "\" y2=\""
             << kBottom << "\"/>\n";
    for (double y = 0; y <= yMax_ + yStep_ / 2; y += yStep_)
        svg_ << "<line x1=\"" << kLeft << "\" y1=\"" << Y(y) << "\" x2=\"" << kRight << "\" y2=\""
             << Y(y) << "\"/>\n";
    svg_ << "</g>\n<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kRight - kLeft
         << "\" height=\"" << kBottom - kTop << "\" fill=\"none\" stroke=\"black\"/>\n";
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

void Plot::Dots() {
    for (const Point& p : points_) {
        const double x = X(p.Rate()), y = Y(p.Error());
        svg_ << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"4.5\" fill=\""
             << RejectionColour(p.Rejection(), highestRejection_) << "\""
             << (p.front ? " stroke=\"black\" stroke-width=\"1.5\"" : "") << "><title>";
        for (size_t i = 0; i < p.rows.size(); ++i)
            svg_ << (i ? "&#10;" : "") << '#' << p.rows[i]->combination.index << ' '
                 << Xml(SettingsText(sweep_, p.rows[i]->combination, " "));
        svg_ << "&#10;" << Xml(FiguresText(p.F())) << "</title></circle>\n";
        if (p.front)
            svg_ << "<text x=\"" << x + 7 << "\" y=\"" << y - 6 << "\" font-size=\"10\">" << p.Label()
                 << "</text>\n";
        if (p.best)
            svg_ << "<circle cx=\"" << x << "\" cy=\"" << y
                 << "\" r=\"9\" fill=\"none\" stroke=\"#15c\" stroke-width=\"2\"/>\n";
    }
}

// The colours, rings, and the front, the lowest error first.
void Plot::Legend() {
    const double lx = kRight + 24;
    double ly = kTop + 4;
    svg_ << "<g font-size=\"11\">\n<text x=\"" << lx << "\" y=\"" << ly
         << "\" font-weight=\"bold\">colour: samples rejected</text>\n";
    for (double f : {0.0, 0.5, 1.0}) {
        ly += 16;
        svg_ << "<circle cx=\"" << lx + 5 << "\" cy=\"" << ly - 4 << "\" r=\"4.5\" fill=\""
             << RejectionColour(f * highestRejection_, highestRejection_) << "\"/><text x=\"" << lx + 16
             << "\" y=\"" << ly << "\">" << Cell(f * highestRejection_, 1, 100) << " %</text>\n";
    }
    ly += 22;
    svg_ << "<circle cx=\"" << lx + 5 << "\" cy=\"" << ly - 4
         << "\" r=\"4.5\" fill=\"white\" stroke=\"black\" stroke-width=\"1.5\"/><text x=\"" << lx + 16
         << "\" y=\"" << ly << "\">on the front: no other is as good on error, rejection and rate</text>\n";
    ly += 18;
    svg_ << "<circle cx=\"" << lx + 5 << "\" cy=\"" << ly - 4
         << "\" r=\"8\" fill=\"none\" stroke=\"#15c\" stroke-width=\"2\"/><text x=\"" << lx + 16
         << "\" y=\"" << ly << "\">best by " << Xml(Cut(sweep_.criterion.Text(), 60)) << "</text>\n";
    ly += 18;
    svg_ << "<text x=\"" << lx + 16 << "\" y=\"" << ly
         << "\">#N +M: combination N and M more with the same figures</text>\n";
    FrontList(lx, ly);
    svg_ << "</g>\n</g>\n";
}

void Plot::FrontList(double lx, double& ly) {
    std::vector<const Point*> front;
    for (const Point& p : points_)
        if (p.front) front.push_back(&p);
    std::sort(front.begin(), front.end(), [](const Point* a, const Point* b) {
        return std::make_tuple(a->Error(), -a->Rate(), a->rows.front()->combination.index) <
               std::make_tuple(b->Error(), -b->Rate(), b->rows.front()->combination.index);
    });
    ly += 26;
    svg_ << "<text x=\"" << lx << "\" y=\"" << ly << "\" font-weight=\"bold\">the front</text>\n"
         << "<g font-family=\"monospace\" font-size=\"10\">\n";
    ly += 15;
    svg_ << "<text x=\"" << lx << "\" y=\"" << ly << "\">" << Xml(Cut(AxesLabel(sweep_, " / "), 56))
         << "</text>\n";
    for (size_t i = 0; i < front.size() && i < kListed; ++i) {
        const Point& p = *front[i];
        std::string values;
        for (uint32_t v : p.rows.front()->combination.values)
            values += (values.empty() ? "" : " / ") + std::to_string(v);
        char line[160];
        std::snprintf(line, sizeof line, "%-8s %-16s %5s px %6s/s %5s %%", p.Label().c_str(),
                      Cut(values, 16).c_str(), Cell(p.Error(), 2).c_str(), Cell(p.Rate(), 1).c_str(),
                      Cell(p.Rejection(), 1, 100).c_str());
        ly += 14;
        svg_ << "<text x=\"" << lx << "\" y=\"" << ly << "\" xml:space=\"preserve\""
             << (p.best ? " fill=\"#15c\"" : "") << ">" << Xml(line) << "</text>\n";
    }
    if (front.size() > kListed) {
        ly += 14;
        svg_ << "<text x=\"" << lx << "\" y=\"" << ly << "\">and " << front.size() - kListed
             << " more (see the table)</text>\n";
    }
}

std::string Plot::Draw() {
    Points();
    Scale();
    Head();
    Grid();
    Dots();
    Legend();
    svg_ << "<text x=\"" << kLeft << "\" y=\"" << kHeight - 14 << "\" fill=\"#555\">" << drawnRows_
         << " combinations drawn";
    if (rows_.size() > drawnRows_)
        svg_ << "; " << rows_.size() - drawnRows_
             << " not drawn (failed, or without an error or a rate: see the table)";
    svg_ << "</text>\n</svg>\n";
    return svg_.str();
}

}  // namespace

std::string PlotSvg(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    return Plot(sweep, rows).Draw();
}

}  // namespace touchsim
