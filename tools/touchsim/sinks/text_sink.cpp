// text_sink.cpp - the text report's lines.
#include "sinks/text_sink.h"

#include <cstdio>

#include "sinks/summary_text.h"
#include "text/number_text.h"
#include "touch_shared.h"

namespace touchsim {
namespace {

// Turns the events and accounts of a run into the lines of a text report. The event, stroke and
// calibration callbacks each rebuild one shared line buffer, beginning with the time, and send it
// out through Emit straight away. The summary and result callbacks only gather closing text in the
// order they are called, and Finish writes it, so both have to come before Finish. OnFrame sets
// how a stroke outside the display is worded and so matters only to strokes reported after it. The
// helper functions keep no state: they append to the string they are given or return a new one.
const char kIndent[] = "              ";  // continuation lines, under the event's text

// Debug messages carry \r and \n of their own: one line, escapes visible.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\r') line += "\\r";
        else if (c == '\n') line += "\\n";
        else line += c;
    }
    return line;
}

// "(x, y)" of two figures (Fixed).
void AppendPair(std::string& out, double x, double y) {
    out += '(';
    AppendFixed(out, Fixed(x), 3);
    out += ", ";
    AppendFixed(out, Fixed(y), 3);
    out += ')';
}

std::string PairText(double x, double y) {
    std::string text;
    AppendPair(text, x, y);
    return text;
}

std::string PointText(const PixelPoint& p) { return PairText(Centre(p.first), Centre(p.second)); }

void AppendStylus(std::string& out, const Sample& s) {
    // An untouched stylus is mentioned only when the sample is not pen-down; a pen-down sample
    // without a touching stylus gets no stylus text at all.
    if (!s.stylus.touched) {
        if (!(s.flags & SampleDown)) out += "  stylus up";
        return;
    }
    out += "  stylus ";
    AppendPair(out, Centre(s.stylus.x), Centre(s.stylus.y));
    // Held is tested first, so a held sample shows no error figure even if it carries one.
    if (s.held) {
        out += " off the display";
    } else if (s.error) {
        out += "  error ";
        AppendFixed(out, Fixed(s.error->Distance()), 3);
        out += " px";
    }
}

void AppendSampleText(std::string& out, const Sample& s) {
    out += "sample  flags=0x";
    AppendHex2(out, s.flags);
    out += ' ';
    // Where the names begin, so that the padding is measured from there and x and y line up. Names
    // longer than 28 characters push the columns right: valid|down|calibrated|previous-down takes
    // 35.
    const size_t names = out.size();
    out += SampleFlagNames(s.flags);
    PadTo(out, names, 28);
    out += " x=";
    AppendInt(out, s.x, 5);
    out += " y=";
    AppendInt(out, s.y, 5);
    if (s.raw) {
        out += "  raw";
    } else if (s.flags & SampleCalibrated) {
        out += "  (";
        AppendFixed(out, s.x / 4.0, 2);
        out += ", ";
        AppendFixed(out, s.y / 4.0, 2);
        out += " px)";
    }
    AppendStylus(out, s);
}

void AppendTime(std::string& out, uint64_t microseconds) {
    out += '[';
    // 1549000 microseconds become 1.549 in a field of ten characters, which keeps the columns
    // straight for times below a million seconds.
    AppendFixed(out, microseconds / 1e6, 3, 10);
    out += " s] ";
}

// A record of several lines: the later ones indented under the first.
void AppendIndented(std::string& out, const char* head, std::string text) {
    // The text is a copy because it is edited here. Each search resumes just behind the newline
    // found, inside the indent put there, which has no newline of its own, so the loop moves on to
    // the next real line.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        text.insert(at + 1, kIndent);
    out += head;
    out += text;
}

// What became of a stroke, as the text says it.
std::string OutcomeText(const Stroke& s, bool displayKnown) {
    switch (s.outcome) {
        case Outcome::Delivered: return "delivered";
        case Outcome::Captured: return "captured as " + s.role;
        case Outcome::NotCaptured: return s.role + " not captured";
        case Outcome::TouchButton: {
            char vk[16];
            // A stroke without keys prints 0x00, since front() must not be called on an empty
            // list.
            std::snprintf(vk, sizeof vk, "0x%02x", s.keys.empty() ? 0 : s.keys.front());
            return std::string("swallowed by the touch button of vk ") + vk;
        }
        case Outcome::OutsideDisplay:
            return displayKnown ? "swallowed: it began outside the display, on no button"
                                : "swallowed: outside the display as the driver knows it (its "
                                  "size comes from a calibration), on no button";
        case Outcome::DisplayOff: return "swallowed: the display was off";
        case Outcome::Disabled: return "swallowed: touch input disabled (\"Disabled\")";
        case Outcome::Rejected: return "every sample rejected";
        // Leaves the switch for the return below, which also gives a value outside the listed
        // outcomes a text.
        case Outcome::NoSamples: break;
    }
    return "no samples measured";
}

std::string StrokeCounts(const Stroke& s) {
    // Parts that are zero are left out, except the delivered and rejected counts. 12 delivered, 2
    // of them held, and 1 of 13 rejected without a reason text give "12 samples delivered (2 held
    // at the display's edge), 1 of 13 measured rejected".
    std::string text = Plural(s.delivered, "sample", "samples") + " delivered";
    if (s.raw) text += " (" + std::to_string(s.raw) + " raw)";
    if (s.held) text += " (" + std::to_string(s.held) + " held at the display's edge)";
    text += ", " + std::to_string(s.measured.rejected.Total()) + " of " +
            std::to_string(s.measured.measured) + " measured rejected";
    const std::string reasons = s.measured.rejected.Text();
    if (!reasons.empty()) text += " (" + reasons + ")";
    if (s.measured.restarts)
        text += ", " + Plural(s.measured.restarts, "hold restart", "hold restarts");
    const std::string faults = StrokeFaultsText(s);
    if (!faults.empty()) text += "; faults: " + faults;
    return text;
}

std::string StrokeFigures(const Stroke& s) {
    std::vector<std::string> figures;
    if (s.errors.count)
        figures.push_back("error mean " + FixedText(s.errors.mean) + ", max " +
                          FixedText(s.errors.max) + " px");
    if (s.jitterPx) figures.push_back("jitter " + FixedText(*s.jitterPx) + " px");
    if (s.latencyMs) figures.push_back("latency " + FixedText(*s.latencyMs) + " ms");
    if (s.samplesPerSecond) figures.push_back(FixedText(*s.samplesPerSecond) + " samples/s");
    std::string text;
    // The newline comes with the first figure, so a stroke without figures stays on one line.
    for (size_t i = 0; i < figures.size(); ++i) text += (i ? ", " : "\n") + figures[i];
    return text;
}

// What the stroke was, what became of it, then its figures.
std::string StrokeText(const Stroke& s, bool displayKnown) {
    // The path must hold at least one point, as its front is read here without a test.
    std::string text = std::to_string(s.index) + " (line " + std::to_string(s.line) + ", " +
                       (s.role.empty() ? s.command : s.role) + ", stylus " + PointText(s.path.front());
    if (!s.still) text += " to " + PointText(s.path.back());
    text += "): " + OutcomeText(s, displayKnown) + "; " + StrokeCounts(s);
    return text + StrokeFigures(s);
}

std::string CheckText(const Calibration& c) {
    if (!c.fitCalled) return ", no fit";
    // The limit is squared to stand beside worstSquared: a maxCalError of 5 is printed as 25
    // square px. The word passed or failed follows the fitted flag and is not worked out from the
    // two numbers.
    std::string text = ", TouchPanelSetCalibration " + std::string(c.fitted ? "1" : "0") +
                       ", \"MaxCalError\" " + std::to_string(c.maxCalError) + ": worst " +
                       std::to_string(c.worstSquared) + " square px against " +
                       std::to_string(static_cast<uint32_t>(c.maxCalError * c.maxCalError)) +
                       ", " + (c.fitted ? "passed" : "failed");
    if (c.worstResidualPx) text += "; worst residual " + FixedText(*c.worstResidualPx) + " px";
    return text;
}

std::string PointText(const Calibration::Point& p, size_t i) {
    // Opens with a newline so that each point gets a line of its own, which AppendIndented later
    // moves under the first.
    std::string text = "\npoint " + std::to_string(i) + " at (" + std::to_string(p.targetX) +
                       ", " + std::to_string(p.targetY) + "): ";
    text += p.captured ? "raw (" + std::to_string(p.rawX) + ", " + std::to_string(p.rawY) + ")"
                       : std::string("not captured");
    text += ", hold " + FixedText(p.holdMs) + " ms, " + Plural(p.restarts, "restart", "restarts");
    if (p.hasResidual) {
        const ErrorVector e = p.Residual();
        text += ", residual " + PairText(e.x, e.y) + " " + FixedText(e.Distance()) + " px";
    }
    return text;
}

std::string CalibrationText(const Calibration& c) {
    std::string text = "line " + std::to_string(c.line) + ": " + std::to_string(c.points.size()) +
                       " of " + std::to_string(c.pointsAsked) + " points" + CheckText(c);
    // Points are listed before the test for a fit, so a calibration that never reached one still
    // shows what was captured.
    for (size_t i = 0; i < c.points.size(); ++i) text += PointText(c.points[i], i);
    if (!c.fitCalled) return text;
    const Coefficients& k = c.coefficients;
    text += "\ncoefficients";
    // The first field is recognised by its key and gets a space, the others a comma; this needs
    // the first key to differ from all later ones.
    for (const CoefficientField& f : CoefficientFields())
        text += std::string(f.key == CoefficientFields().front().key ? " " : ", ") + f.name + " " +
                std::to_string(k.*f.field);
    if (!k.inForce) text += " (not in force: raw points pass through)";
    if (c.mismatch) {
        const Calibration::Mismatch& m = *c.mismatch;
        text += "; the driver's transform differs from this fit of its points: raw (" +
                std::to_string(m.rawX) + ", " + std::to_string(m.rawY) + ") gives (" +
                std::to_string(m.driverX) + ", " + std::to_string(m.driverY) + "), the fit (" +
                std::to_string(m.fitX) + ", " + std::to_string(m.fitY) +
                ") quarter pixels (raw -1 to " + std::to_string(c.rawMax) + " checked)";
    }
    return text;
}

std::string CountsText(const EventCounts& c) {
    std::string text = std::to_string(c.samples) + " samples delivered, " +
                       std::to_string(c.keys) + " key events, " + std::to_string(c.namedEvents) +
                       " named events, " + std::to_string(c.debugMessages) + " debug messages";
    if (c.dropped) text += ", " + std::to_string(c.dropped) + " events past the limit not kept";
    return text;
}

}  // namespace

void AppendEventText(std::string& out, const Event& e) {
    AppendTime(out, e.stamp.timeUs);
    switch (e.kind) {
        case EventKind::Sample: AppendSampleText(out, e.sample); break;
        case EventKind::Key:
            out += "key     vk=0x";
            AppendHex2(out, e.key.virtualKey);
            out += e.key.up ? " up" : " down";
            break;
        // Only debug text passes through OneLine; notes and event names are written as they come.
        case EventKind::Debug: out += "debug   " + OneLine(e.text); break;
        case EventKind::Note: out += "-- " + e.text; break;
        case EventKind::Named: out += "event   \"" + e.text + "\" set"; break;
    }
}

void TextSink::Emit(bool mayWait) {
    line_ += '\n';
    out_.Write(line_, mayWait);
}

// Each frame replaces the answer, so a later frame without targets makes the display unknown
// again.
void TextSink::OnFrame(const Frame& frame) { displayKnown_ = !frame.targets.empty(); }

void TextSink::OnEvent(const Event& event) {
    line_.clear();
    AppendEventText(line_, event);
    // Sample lines alone are marked as able to wait; keys, notes, strokes and calibrations are
    // sent with false.
    Emit(event.kind == EventKind::Sample);
}

void TextSink::OnStroke(const Stroke& stroke) {
    line_.clear();
    AppendTime(line_, stroke.stamp.timeUs);
    AppendIndented(line_, "stroke  ", StrokeText(stroke, displayKnown_));
    Emit(false);
}

void TextSink::OnCalibration(const Calibration& calibration) {
    line_.clear();
    AppendTime(line_, calibration.stamp.timeUs);
    AppendIndented(line_, "calibration ", CalibrationText(calibration));
    Emit(false);
}

void TextSink::OnSummary(const Summary& summary) {
    for (const SummaryLine& line : SummaryLines(summary)) closing_ += line.text + "\n";
}

void TextSink::OnResult(const RunResult& result) {
    for (const FaultCheck& c : result.faults) {
        // Faults that were not expected get no line here, whatever their count.
        if (!c.expected) continue;
        closing_ += "touchsim: expected (line " + std::to_string(c.expectLine) + "): " +
                    FaultName(c.fault) + " " + std::to_string(c.count) +
                    (c.Met() ? ", as expected" : ", not as expected") + "\n";
    }
    closing_ += "touchsim: " + CountsText(result.counts) + "\n";
}

bool TextSink::Finish(std::string* error) {
    (void)error;
    out_.Write(closing_, false);
    // Emptied so that a second Finish would not repeat the summary. The error string is never set,
    // because this sink reports no failure of its own.
    closing_.clear();
    return true;
}

}  // namespace touchsim
