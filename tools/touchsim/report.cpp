// report.cpp - text, JSON lines and SVG output of a simulation run, and the
// figures of its strokes, its calibration and the whole run.
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

#include "host.h"
#include "number_text.h"
#include "picture.h"
#include "touch_shared.h"

namespace touchsim {
namespace {

// Keeps the run's events, strokes and calibrations and turns them into text lines, JSON lines, a
// summary and a picture. An event enters through Add, or through AddKept for a stroke's or
// calibration's own account; there it gets its line and stroke, a sample is measured against the
// stylus, and Emit passes it to the listener and the output batch. EndStroke works out a stroke's
// figures from its events, and SummaryRecord pools them later. One mutex, lock_, guards this
// state: public methods take it, and private helpers expect it to be held already.
const char kIndent[] = "              ";  // continuation lines, under the event's text

// The most a batch of sample lines takes: what a pipe takes in one piece
// (PIPE_BUF), so a reader never gets part of a batch.
const size_t kBatchBytes = 4096;

// What can become of a stroke, in the order the summary counts them.
const char* const kOutcomes[] = {"delivered",       "captured",    "not_captured",
                                 "touch_button",    "outside_display", "display_off",
                                 "disabled",        "rejected",    "no_samples"};

// These words are the "type" of the JSON lines, so a changed word changes the output format. A
// value outside the enumeration gives "?".
const char* KindName(EventKind kind) {
    switch (kind) {
        case EventKind::Sample: return "sample";
        case EventKind::Key: return "key";
        case EventKind::Debug: return "debug";
        case EventKind::Note: return "note";
        case EventKind::Named: return "event";
        case EventKind::Stroke: return "stroke";
        case EventKind::Calibration: return "calibration";
    }
    return "?";
}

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

// The table's order is the order of the names in the output. A flag added here must go into
// kNamedFlags as well, or FlagNamesText masks it away before the lookup.
const struct FlagName {
    uint32_t bit;
    const char* name;
} kFlagNames[] = {{SampleValid, "valid"},
                  {SampleDown, "down"},
                  {SampleCalibrated, "calibrated"},
                  {SamplePreviousDown, "previous-down"},
                  {SampleIgnore, "ignore"}};
const uint32_t kNamedFlags = SampleValid | SampleDown | SampleCalibrated | SamplePreviousDown |
                             SampleIgnore;

// "valid|down|calibrated", "none" for no flag; other bits have no name.
std::string NamesOfFlags(uint32_t flags) {
    std::string names;
    // Bits without an entry in the table are passed over, so a value made of such bits alone ends
    // as "none".
    for (const FlagName& n : kFlagNames) {
        if (!(flags & n.bit)) continue;
        if (!names.empty()) names += '|';
        names += n.name;
    }
    return names.empty() ? "none" : names;
}

// Every sample line names its flags: each combination's names made once.
const std::string& FlagNamesText(uint32_t flags) {
    // Built on the first call and kept until the program exits, so the returned reference stays
    // good. C++ makes the initialisation of a local static happen once even when threads race for
    // it.
    static const std::vector<std::string> kCombinations = [] {
        std::vector<std::string> combinations;
        // Runs through every number up to the mask, including those with unnamed bits between the
        // named ones, so that the flags themselves can serve as the index.
        for (uint32_t f = 0; f <= kNamedFlags; ++f) combinations.push_back(NamesOfFlags(f));
        return combinations;
    }();
    // The mask keeps the index within the table whatever other bits the driver sets.
    return kCombinations[flags & kNamedFlags];
}

// The stylus in the frame of delivered positions: a pixel's centre.
double Centre(double pixel) { return pixel + 0.5; }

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

JsonRecord PairJson(double x, double y) {
    JsonRecord pair;
    pair["x"] = Fixed(x);
    pair["y"] = Fixed(y);
    return pair;
}

// The distance is taken from the unrounded vector and rounded by itself, so it may differ in the
// last digit from one worked out from the rounded x and y.
JsonRecord ErrorJson(const ErrorVector& e) {
    JsonRecord error = PairJson(e.x, e.y);
    error["distance"] = Fixed(e.Distance());
    return error;
}

std::string Plural(size_t n, const char* one, const char* many) {
    // Zero takes the plural: "0 samples", "1 sample", "2 samples".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void AppendSampleText(std::string& out, const Event& e) {
    out += "sample  flags=0x";
    AppendHex2(out, e.flags);
    out += ' ';
    const size_t names = out.size();
    out += FlagNamesText(e.flags);
    PadTo(out, names, 28);
    out += " x=";
    AppendInt(out, e.x, 5);
    out += " y=";
    AppendInt(out, e.y, 5);
    // Raw samples are not in display units, so they get no pixel figure. A calibrated position
    // counts quarter pixels: x = 1282 shows as 320.50 px.
    if (e.raw) {
        out += "  raw";
    } else if (e.flags & SampleCalibrated) {
        out += "  (";
        AppendFixed(out, e.x / 4.0, 2);
        out += ", ";
        AppendFixed(out, e.y / 4.0, 2);
        out += " px)";
    }
    // With no stylus position there is nothing to compare. A pen-up sample then says "stylus up";
    // a pen-down one ends here without a remark.
    if (!e.stylus.touched) {
        if (!(e.flags & SampleDown)) out += "  stylus up";
        return;
    }
    out += "  stylus ";
    AppendPair(out, Centre(e.stylus.x), Centre(e.stylus.y));
    // The two cases exclude each other: Measure returns before it sets an error when the sample is
    // held.
    if (e.held) {
        out += " off the display";
    } else if (e.hasError) {
        out += "  error ";
        AppendFixed(out, Fixed(e.error.Distance()), 3);
        out += " px";
    }
}

// The event's text line, without its newline.
void AppendTextLine(std::string& out, const Event& e) {
    out += '[';
    // Microseconds to seconds: 2500000 prints as 2.500.
    AppendFixed(out, e.timeMicroseconds / 1e6, 3, 10);
    out += " s] ";
    switch (e.kind) {
        case EventKind::Sample: AppendSampleText(out, e); break;
        case EventKind::Key:
            out += "key     vk=0x";
            AppendHex2(out, e.virtualKey);
            // The bit of value 2 in a key event's flags marks the release. JsonOf and StrokeEvent
            // make the same test, so the three must change together.
            out += (e.flags & 2u) ? " up" : " down";
            break;
        case EventKind::Debug: out += "debug   " + OneLine(e.text); break;
        case EventKind::Note: out += "-- " + e.text; break;
        case EventKind::Named: out += "event   \"" + e.text + "\" set"; break;
        case EventKind::Stroke:
        case EventKind::Calibration: {
            // Several lines: the later ones indented under the first.
            std::string text = e.text;
            // The search goes on just behind the newline it handled. The indent put in there holds
            // no newline of its own, so the loop moves on and ends.
            for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
                text.insert(at + 1, kIndent);
            out += (e.kind == EventKind::Stroke ? "stroke  " : "calibration ") + text;
            break;
        }
    }
}

// Time, sequence, type and line come with each event; the remaining fields depend on the kind.
// Emit and JsonLines both use this, so live output and the lines made afterwards have the same
// form.
JsonRecord JsonOf(const Event& e) {
    JsonRecord record;
    record["t_us"] = e.timeMicroseconds;
    record["seq"] = e.sequence;
    record["type"] = KindName(e.kind);
    record["line"] = e.line;
    switch (e.kind) {
        case EventKind::Sample:
            record["flags"] = e.flags;
            record["flag_names"] = FlagNames(e.flags);
            record["x"] = e.x;
            record["y"] = e.y;
            // Null says that no stroke was open when the event came; a negative index never
            // reaches the output.
            record["stroke"] = e.stroke >= 0 ? JsonRecord(e.stroke) : JsonRecord();
            record["raw"] = e.raw;
            record["stylus"] = e.stylus.touched
                                   ? PairJson(Centre(e.stylus.x), Centre(e.stylus.y))
                                   : JsonRecord();
            record["held"] = e.held;
            record["error_px"] = e.hasError ? ErrorJson(e.error) : JsonRecord();
            break;
        case EventKind::Key:
            record["vk"] = e.virtualKey;
            record["up"] = (e.flags & 2u) != 0;
            record["stroke"] = e.stroke >= 0 ? JsonRecord(e.stroke) : JsonRecord();
            break;
        case EventKind::Debug:
        case EventKind::Note: record["text"] = e.text; break;
        case EventKind::Named: record["name"] = e.text; break;
        case EventKind::Stroke:
        case EventKind::Calibration:
            // Merged last, so a key in the event's own record replaces the common one. A stroke's
            // "line" thus becomes the line where it began, not the one being run when it ended.
            for (auto item = e.record.begin(); item != e.record.end(); ++item)
                record[item.key()] = item.value();
            break;
    }
    return record;
}

// What became of a stroke, as the text says it.
std::string OutcomeText(const std::string& outcome, const std::string& role,
                        const std::vector<int>& keys, bool displayKnown) {
    // The words must match those Report::Outcome returns: one not listed here falls through to the
    // last text, "no samples measured".
    if (outcome == "delivered") return "delivered";
    if (outcome == "captured") return "captured as " + role;
    if (outcome == "not_captured") return role + " not captured";
    if (outcome == "touch_button") {
        char vk[16];
        // The key named is the first one pressed during the stroke, in hexadecimal: 27 gives 0x1b.
        std::snprintf(vk, sizeof vk, "0x%02x", keys.empty() ? 0 : keys.front());
        return std::string("swallowed by the touch button of vk ") + vk;
    }
    if (outcome == "outside_display")
        return displayKnown ? "swallowed: it began outside the display, on no button"
                            : "swallowed: outside the display as the driver knows it (its size "
                              "comes from a calibration), on no button";
    if (outcome == "display_off") return "swallowed: the display was off";
    if (outcome == "disabled") return "swallowed: touch input disabled (\"Disabled\")";
    if (outcome == "rejected") return "every sample rejected";
    return "no samples measured";
}

// Expects r to be CalibrationJson of the same c: points are matched by index, and residuals are
// read from r rather than worked out a second time.
std::string CalibrationText(const CalibrationAccount& c, const JsonRecord& r) {
    std::string text = "line " + std::to_string(c.line) + ": " +
                       std::to_string(r["points"].size()) + " of " +
                       std::to_string(c.pointsAsked) + " points";
    if (c.fitCalled) {
        // Worst error and limit are both in square pixels, so "MaxCalError" is squared for the
        // text: 7 is shown as 49. Passed or failed comes from the fit's own result, not from
        // comparing the two numbers here.
        text += ", TouchPanelSetCalibration " + std::string(c.fitted ? "1" : "0") +
                ", \"MaxCalError\" " + std::to_string(c.maxCalError) + ": worst " +
                std::to_string(c.worstSquared) + " square px against " +
                std::to_string(static_cast<uint32_t>(c.maxCalError * c.maxCalError)) + ", " +
                (c.fitted ? "passed" : "failed");
        if (!r["worst_residual_px"].is_null())
            text += "; worst residual " + FixedText(r["worst_residual_px"].get<double>()) + " px";
    } else {
        text += ", no fit";
    }
    for (size_t i = 0; i < c.points.size(); ++i) {
        const CalibrationAccount::Point& p = c.points[i];
        const JsonRecord& pr = r["points"][i];
        text += "\npoint " + std::to_string(i) + " at (" + std::to_string(p.targetX) + ", " +
                std::to_string(p.targetY) + "): ";
        text += p.captured ? "raw (" + std::to_string(p.rawX) + ", " + std::to_string(p.rawY) + ")"
                           : std::string("not captured");
        text += ", hold " + FixedText(p.holdMs) + " ms, " + Plural(p.restarts, "restart", "restarts");
        // A point without a residual has null in the record, and reading x or y from it would
        // fail.
        if (p.hasResidual) {
            const JsonRecord& e = pr["residual_px"];
            text += ", residual " + PairText(e["x"].get<double>(), e["y"].get<double>()) + " " +
                    FixedText(e["distance"].get<double>()) + " px";
        }
    }
    if (c.fitCalled) {
        text += "\ncoefficients " + c.coefficients.Text() +
                (c.coefficients.inForce ? "" : " (not in force: raw points pass through)");
        if (!c.matchesDriver) text += "; the driver's transform differs from this fit of its points";
    }
    return text;
}

// What does not exist is written as null instead of zero: the raw position of a point not
// captured, a residual that could not be formed, the coefficients when no fit was called. A reader
// can so tell a perfect result from a missing one.
JsonRecord CalibrationJson(const CalibrationAccount& c) {
    JsonRecord r;
    r["points_asked"] = c.pointsAsked;
    JsonRecord points = JsonRecord::array();
    // A distance is never negative, so -1 means that no point had a residual, while a worst
    // residual of exactly 0 is still reported.
    double worst = -1;
    for (const CalibrationAccount::Point& p : c.points) {
        JsonRecord point;
        point["target"] = {p.targetX, p.targetY};
        point["captured"] = p.captured;
        point["raw"] = p.captured ? JsonRecord({p.rawX, p.rawY}) : JsonRecord();
        point["hold_ms"] = Fixed(p.holdMs);
        point["restarts"] = p.restarts;
        point["calibrated"] = p.hasResidual ? JsonRecord({p.calX, p.calY}) : JsonRecord();
        if (p.hasResidual) {
            // Calibrated quarter pixels against the target pixel's centre: for target x 160 and
            // calX 644 the residual is 161.0 - 160.5 = 0.5 px.
            const ErrorVector residual{p.calX / 4.0 - Centre(p.targetX),
                                       p.calY / 4.0 - Centre(p.targetY)};
            point["residual_px"] = ErrorJson(residual);
            worst = std::max(worst, residual.Distance());
        } else {
            point["residual_px"] = JsonRecord();
        }
        points.push_back(point);
    }
    r["points"] = points;
    r["fit_called"] = c.fitCalled;
    r["fitted"] = c.fitted;
    r["max_cal_error"] = c.maxCalError;
    r["worst_squared_error"] = c.fitCalled ? JsonRecord(c.worstSquared) : JsonRecord();
    r["worst_residual_px"] = worst >= 0 ? FixedJson(worst) : JsonRecord();
    // Coefficients count as in force only after a fit call; without one, whatever c.coefficients
    // holds is ignored.
    r["in_force"] = c.fitCalled && c.coefficients.inForce;
    r["coefficients"] = c.fitCalled ? c.coefficients.Json() : JsonRecord();
    r["matches_driver"] = c.matchesDriver;
    return r;
}

// Text form of a summary value: floats go through FixedText like the other figures, strings lose
// their quotes, and integers and the rest are printed as JSON.
std::string Number(const JsonRecord& value) {
    if (value.is_number_float()) return FixedText(value.get<double>());
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

}  // namespace

std::string FlagNames(uint32_t flags) { return FlagNamesText(flags); }

Report::Report(bool textToStdout, bool jsonToStdout, size_t maxEvents, bool lineByLine)
    : text_(textToStdout), json_(jsonToStdout), lineByLine_(lineByLine), maxEvents_(maxEvents) {}

void Report::Add(Event event) {
    std::lock_guard<std::mutex> hold(lock_);
    if (frozen_) return;
    // Notes neither count towards the limit nor fall to it, so they still appear after samples
    // have used it up. With a limit of 1000, the 1001st other event is counted as dropped and goes
    // no further: not to the output, the listener or the stroke's figures.
    if (event.kind != EventKind::Note) {
        if (counted_ >= maxEvents_) {
            ++dropped_;
            return;
        }
        ++counted_;
    }
    AddKept(std::move(event));
}

// Needs lock_ held. Stroke and calibration events come straight here, past the limit in Add, so a
// run that dropped events still shows its strokes' outcomes.
void Report::AddKept(Event event) {
    if (frozen_) return;
    event.line = line_;
    // An event belongs to the stroke open on its arrival. A stroke's own event already has its
    // index from StrokeEvent.
    if (event.kind != EventKind::Stroke && strokeOpen_) event.stroke = strokes_.back().index;
    if (event.kind == EventKind::Sample) {
        // Has to be set before Measure, which gives raw samples no error. The state at arrival
        // counts: a later SetCalibrated leaves kept samples as they are.
        event.raw = !calibrated_;
        Measure(event);
    }
    events_.push_back(std::move(event));
    const Event& kept = events_.back();
    if (kept.stroke >= 0 && kept.kind != EventKind::Stroke)
        strokes_[kept.stroke].events.push_back(events_.size() - 1);
    Emit(kept);
}

// A calibrated pen-down sample against the stylus; a stylus off the display
// gives a sample the driver holds at the display's edge, which has no error.
void Report::Measure(Event& e) const {
    if (!(e.flags & SampleDown) || !e.stylus.touched || e.raw) return;
    // The bounds are pixel indices: on a display 320 wide, x from 0 to 319 is on it and 319.5
    // counts as held.
    e.held = e.stylus.x < 0 || e.stylus.y < 0 || e.stylus.x > displayWidth_ - 1 ||
             e.stylus.y > displayHeight_ - 1;
    if (e.held) return;
    e.hasError = true;
    // Example: a sample at x = 402 is 100.5 px; with the stylus on pixel 100, centre 100.5, the
    // error in x is 0.
    e.error = ErrorVector{e.x / 4.0 - Centre(e.stylus.x), e.y / 4.0 - Centre(e.stylus.y)};
}

void Report::SetListener(std::function<void(const JsonRecord&)> listener) {
    std::lock_guard<std::mutex> hold(lock_);
    listener_ = std::move(listener);
}

// Needs lock_ held, and so does the listener's call: a listener that calls back into a locking
// method of this report would block on itself. It gets each kept event even when neither text nor
// JSON goes to standard output.
void Report::Emit(const Event& event) {
    if (listener_) listener_(JsonOf(event));
    if (!text_ && !json_) return;
    output_.clear();
    if (text_) {
        AppendTextLine(output_, event);
        output_ += '\n';
    }
    if (json_) output_ += JsonLine(JsonOf(event));
    // Writes what is waiting before the new lines would take the batch past the limit: with 4000
    // bytes pending and 120 to add, the 4000 go out first and the 120 start the next batch. The
    // lines of one event are never split between batches.
    if (pending_.size() + output_.size() > kBatchBytes) WritePending();
    pending_ += output_;
    // Samples may wait for company; other events push the batch out at once, so a reader soon sees
    // a key or a stroke's end together with the samples before it.
    if (lineByLine_ || event.kind != EventKind::Sample) WritePending();
}

// The lines in one write() where the output takes them whole (a pipe takes
// up to PIPE_BUF at once), after whatever standard output's own buffer holds.
void Report::WritePending() {
    // Text printed through stdio must leave first, or it would appear after lines that were made
    // later.
    if (std::fflush(stdout) != 0) writeFailed_ = true;
    size_t done = 0;
    while (done < pending_.size()) {
        // write() may take just part of the data, so the loop carries on from the first byte not
        // yet taken.
        const ssize_t n = ::write(STDOUT_FILENO, pending_.data() + done, pending_.size() - done);
        // A signal interrupted the call before anything was written; that is no failure, and the
        // same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, since otherwise the loop could spin without progress. The
        // rest of the batch is given up, and writeFailed_ keeps the fact for Flush.
        if (n <= 0) {
            writeFailed_ = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    pending_.clear();
}

// Call it at the end of the output, since samples may still be waiting in pending_. False means
// that some write has failed since the report was made, not just this one: the flag is not
// cleared.
bool Report::Flush() {
    std::lock_guard<std::mutex> hold(lock_);
    WritePending();
    return !writeFailed_;
}

void Report::EmitClosing(const std::vector<JsonRecord>& closing) {
    std::lock_guard<std::mutex> hold(lock_);
    // Closing records exist as JSON only; the text output gets nothing from here.
    if (!json_) return;
    // These lines skip the batch limit of Emit and go out together in one WritePending.
    for (const JsonRecord& record : closing) pending_ += JsonLine(record);
    WritePending();
}

// Events and strokes are labelled with the step in force when they arrive, so this must be called
// before the step does its work.
void Report::SetStep(int line, const std::string& command) {
    std::lock_guard<std::mutex> hold(lock_);
    line_ = line;
    command_ = command;
}

// From here on no event, stroke or calibration is added. A stroke already open can still be moved,
// lifted and ended: its figures reach the summary, but its event is not kept or emitted.
void Report::Freeze() {
    std::lock_guard<std::mutex> hold(lock_);
    frozen_ = true;
}

int Report::Line() const {
    std::lock_guard<std::mutex> hold(lock_);
    return line_;
}

size_t Report::Dropped() const {
    std::lock_guard<std::mutex> hold(lock_);
    return dropped_;
}

void Report::Note(const std::string& text) {
    Event event;
    event.kind = EventKind::Note;
    event.timeMicroseconds = host::NowMicroseconds();
    event.sequence = host::NextSequence();
    event.text = text;
    // Takes no lock here because Add does, and a std::mutex cannot be taken twice by the same
    // thread.
    Add(std::move(event));
}

// Measure uses this size to tell whether the stylus was on the display, so it should be set before
// the samples it applies to arrive.
void Report::SetDisplay(int width, int height) {
    std::lock_guard<std::mutex> hold(lock_);
    displayWidth_ = width;
    displayHeight_ = height;
}

// Besides being drawn, targets tell StrokeEvent that a calibration has given the driver its
// display size, which changes the text of a stroke outside the display.
void Report::AddTarget(int x, int y) {
    std::lock_guard<std::mutex> hold(lock_);
    targets_.emplace_back(x, y);
}

void Report::SetTouchButtons(const std::vector<Rect>& buttons) {
    std::lock_guard<std::mutex> hold(lock_);
    buttons_ = buttons;
}

void Report::SetCalibrated(bool calibrated) {
    std::lock_guard<std::mutex> hold(lock_);
    calibrated_ = calibrated;
}

void Report::BeginStroke(double x, double y, const std::string& role, bool displayOff) {
    std::lock_guard<std::mutex> hold(lock_);
    // One stroke is open at a time and it is the last in strokes_; other methods rely on that when
    // they use strokes_.back(). A second begin is ignored and the open stroke goes on.
    if (frozen_ || strokeOpen_) return;
    PenStroke stroke;
    // The index equals the stroke's position in strokes_, from which nothing is removed, so
    // AddKept can use it as a subscript.
    stroke.index = static_cast<int>(strokes_.size());
    stroke.line = line_;
    stroke.command = command_;
    stroke.role = role;
    stroke.displayOff = displayOff;
    stroke.downUs = host::NowMicroseconds();
    stroke.path.emplace_back(x, y);
    strokes_.push_back(stroke);
    strokeOpen_ = true;
}

void Report::MoveStylus(double x, double y) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!strokeOpen_ || strokes_.back().lifted) return;
    std::vector<std::pair<double, double>>& path = strokes_.back().path;
    // A repeated position is left out, so a path of one point means that the stylus did not move,
    // which StrokeEvent tests for.
    if (path.back() != std::make_pair(x, y)) path.emplace_back(x, y);
}

void Report::LiftStylus() {
    std::lock_guard<std::mutex> hold(lock_);
    // The first lift counts; later ones would otherwise move upUs and lengthen the stroke.
    if (!strokeOpen_ || strokes_.back().lifted) return;
    strokes_.back().lifted = true;
    strokes_.back().upUs = host::NowMicroseconds();
}

bool Report::StrokeOpen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return strokeOpen_;
}

// `captured` is negative for a stroke that is no calibration point, otherwise whether the point
// was captured. Without an open stroke the call does nothing.
void Report::EndStroke(const StrokeMeasurements& measured, int captured) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!strokeOpen_) return;
    PenStroke& stroke = strokes_.back();
    // The measurements and the up time must be in the stroke before StrokeEvent runs, because the
    // outcome and the time down are worked out from them.
    stroke.measured = measured;
    strokeOpen_ = false;
    stroke.ended = true;
    // A stroke ended with the stylus still down is taken to last until now.
    if (!stroke.lifted) stroke.upUs = host::NowMicroseconds();
    AddKept(StrokeEvent(stroke, captured));
}

// The order of the tests decides when several apply. A calibration point is judged by its capture
// alone, and later answers presume the earlier ones failed: "outside_display" is what remains when
// samples were measured and accepted, yet neither a sample nor a key came out and nothing was
// switched off.
std::string Report::Outcome(const PenStroke& s, int captured, unsigned keys) const {
    if (captured >= 0) return captured ? "captured" : "not_captured";
    // Must come before the rejection test: with no samples, 0 rejected equals 0 measured and the
    // stroke would be called rejected.
    if (s.measured.measured == 0) return "no_samples";
    if (s.measured.rejected.Total() == s.measured.measured) return "rejected";
    if (s.delivered > 0) return "delivered";
    if (keys > 0) return "touch_button";
    if (s.measured.touchDisabled) return "disabled";
    if (s.displayOff) return "display_off";
    return "outside_display";
}

// The stroke's figures from the events it holds; kept in the stroke for the summary.
Event Report::StrokeEvent(PenStroke& s, int captured) {
    unsigned deliveredUp = 0, raw = 0, held = 0;
    std::vector<int> keys;
    std::vector<std::pair<double, double>> positions;
    uint64_t firstUs = 0;
    // Adds to the counters and lists inside the stroke itself, so it may run once per stroke; a
    // second run would double its samples and errors. EndStroke ensures this by clearing
    // strokeOpen_.
    for (size_t index : s.events) {
        const Event& e = events_[index];
        // Only key presses are listed, so a press and its release give one entry.
        if (e.kind == EventKind::Key && !(e.flags & 2u)) keys.push_back(e.virtualKey);
        if (e.kind != EventKind::Sample) continue;
        if (!(e.flags & SampleDown)) {
            ++deliveredUp;
            continue;
        }
        // The first pen-down sample fixes the latency. Pen-up samples have been counted apart and
        // skipped by now.
        if (s.delivered++ == 0) firstUs = e.timeMicroseconds;
        raw += e.raw;
        held += e.held;
        // Raw samples, held samples and those without a stylus position have no error, so they
        // count as delivered but affect neither the error figures nor the jitter.
        if (!e.hasError) continue;
        s.errors.push_back(e.error);
        positions.emplace_back(e.x / 4.0, e.y / 4.0);
    }
    const bool still = s.path.size() == 1;
    // Jitter is the spread of samples around a stylus at rest; for a moving one the movement
    // itself would be counted as spread.
    if (still) s.jitter.Add(positions);
    // Follows the loop because Outcome reads s.delivered and the number of keys found there.
    s.outcome = Outcome(s, captured, static_cast<unsigned>(keys.size()));
    s.downSeconds = (s.upUs - s.downUs) / 1e6;
    // Latency and rate are those of strokes whose samples went to the window
    // manager as they came (a calibration point's go there only once captured).
    s.hasLatency = s.outcome == "delivered";
    // Down at 2000000 us and a first sample at 2015000 us make 15 ms. The outcome "delivered"
    // implies at least one pen-down sample, so firstUs is set.
    s.latencyMs = s.hasLatency ? (firstUs - s.downUs) / 1000.0 : 0;
    const ErrorStats errors = ErrorStatsOf(s.errors);
    // The rate is over the whole time the stylus was down, first sample's delay included: 50
    // samples in 0.5 s are 100 per second. A stroke of no duration has no rate.
    const double perSecond = s.downSeconds > 0 ? s.delivered / s.downSeconds : 0;

    Event event;
    event.kind = EventKind::Stroke;
    event.timeMicroseconds = host::NowMicroseconds();
    event.sequence = host::NextSequence();
    event.stroke = s.index;
    JsonRecord& r = event.record;
    // The line on which the stroke began; JsonOf lets it replace the line of the event.
    r["line"] = s.line;
    r["stroke"] = s.index;
    r["command"] = s.command;
    r["role"] = s.role.empty() ? JsonRecord() : JsonRecord(s.role);
    r["outcome"] = s.outcome;
    r["down_us"] = s.downUs;
    r["up_us"] = s.upUs;
    r["stylus_from"] = PairJson(Centre(s.path.front().first), Centre(s.path.front().second));
    r["stylus_to"] = PairJson(Centre(s.path.back().first), Centre(s.path.back().second));
    r["still"] = still;
    r["measured"] = s.measured.measured;
    r["rejected"] = s.measured.rejected.Total();
    r["rejected_by"] = s.measured.rejected.Json();
    r["delivered"] = s.delivered;
    r["delivered_up"] = deliveredUp;
    r["raw"] = raw;
    r["held"] = held;
    r["keys"] = keys;
    r["restarts"] = s.measured.restarts;
    if (errors.count) {
        JsonRecord e;
        e["samples"] = errors.count;
        e["mean"] = Fixed(errors.mean);
        e["max"] = Fixed(errors.max);
        e["bias_x"] = Fixed(errors.biasX);
        e["bias_y"] = Fixed(errors.biasY);
        r["error_px"] = e;
    } else {
        r["error_px"] = JsonRecord();
    }
    r["jitter_px"] = s.jitter.Known() ? FixedJson(s.jitter.Value()) : JsonRecord();
    r["latency_ms"] = s.hasLatency ? FixedJson(s.latencyMs) : JsonRecord();
    r["samples_per_second"] = s.hasLatency && s.downSeconds > 0 ? FixedJson(perSecond) : JsonRecord();

    // Text: what it was and what became of it, then its figures.
    std::string text = std::to_string(s.index) + " (line " + std::to_string(s.line) + ", " +
                       (s.role.empty() ? s.command : s.role) + ", stylus " +
                       PairText(Centre(s.path.front().first), Centre(s.path.front().second));
    if (!still)
        text += " to " + PairText(Centre(s.path.back().first), Centre(s.path.back().second));
    // A non-empty list of targets stands for a display size known from calibration and selects
    // between the two "outside the display" texts.
    text += "): " + OutcomeText(s.outcome, s.role, keys, !targets_.empty()) + "; " +
            Plural(s.delivered, "sample", "samples") + " delivered";
    if (raw) text += " (" + std::to_string(raw) + " raw)";
    if (held) text += " (" + std::to_string(held) + " held at the display's edge)";
    text += ", " + std::to_string(s.measured.rejected.Total()) + " of " +
            std::to_string(s.measured.measured) + " measured rejected";
    const std::string reasons = s.measured.rejected.Text();
    if (!reasons.empty()) text += " (" + reasons + ")";
    if (s.measured.restarts) text += ", " + Plural(s.measured.restarts, "hold restart", "hold restarts");
    std::vector<std::string> figures;
    if (errors.count)
        figures.push_back("error mean " + FixedText(errors.mean) + ", max " +
                          FixedText(errors.max) + " px");
    if (s.jitter.Known()) figures.push_back("jitter " + FixedText(s.jitter.Value()) + " px");
    if (s.hasLatency) figures.push_back("latency " + FixedText(s.latencyMs) + " ms");
    // Asks the record instead of repeating its condition, so text and JSON agree on whether there
    // is a rate.
    if (!r["samples_per_second"].is_null())
        figures.push_back(FixedText(perSecond) + " samples/s");
    // The newline stands before the first figure only, and AppendTextLine indents what follows it.
    // A stroke without figures stays on one line.
    for (size_t i = 0; i < figures.size(); ++i) text += (i ? ", " : "\n") + figures[i];
    event.text = text;
    return event;
}

void Report::AddCalibration(const CalibrationAccount& c) {
    std::lock_guard<std::mutex> hold(lock_);
    if (frozen_) return;
    calibrations_.push_back(c);
    Event event;
    event.kind = EventKind::Calibration;
    event.timeMicroseconds = host::NowMicroseconds();
    event.sequence = host::NextSequence();
    // The record comes first because the text is made from its points and residuals.
    event.record = CalibrationJson(c);
    event.text = CalibrationText(c, event.record);
    AddKept(std::move(event));
}

void Report::SetModule(const JsonRecord& module) {
    std::lock_guard<std::mutex> hold(lock_);
    module_ = module;
}

void Report::SettingWritten(const std::string& name, const std::string& source, int line) {
    std::lock_guard<std::mutex> hold(lock_);
    sources_.Wrote(name, source, line);
}

void Report::SettingsImported(const std::vector<host::RegImportChange>& changes,
                              const std::string& source, int line) {
    std::lock_guard<std::mutex> hold(lock_);
    sources_.Imported(changes, source, line);
}

std::vector<Event> Report::Events() const {
    std::lock_guard<std::mutex> hold(lock_);
    // Returns a copy made under the lock, so the caller can read it while further events arrive.
    return events_;
}

JsonRecord Report::Counts() const {
    std::lock_guard<std::mutex> hold(lock_);
    unsigned samples = 0, keys = 0, debug = 0, named = 0;
    for (const Event& e : events_) {
        // The comparisons add 0 or 1. Keys count presses and releases alike, and samples include
        // pen-up ones, so this figure can exceed the "samples" of SummaryRecord, which counts
        // pen-down samples of ended strokes.
        samples += e.kind == EventKind::Sample;
        keys += e.kind == EventKind::Key;
        debug += e.kind == EventKind::Debug;
        named += e.kind == EventKind::Named;
    }
    JsonRecord counts;
    counts["samples"] = samples;
    counts["keys"] = keys;
    counts["named_events"] = named;
    counts["debug_messages"] = debug;
    counts["dropped_events"] = dropped_;
    return counts;
}

JsonRecord Report::SummaryRecord(const std::string& scenario, uint32_t seed) const {
    std::lock_guard<std::mutex> hold(lock_);
    unsigned samples = 0, measured = 0;
    Rejections rejected;
    std::vector<ErrorVector> errors;
    Jitter jitter;
    std::vector<double> latencies;
    double downSamples = 0, downSeconds = 0;
    JsonRecord outcomes = JsonRecord::object();
    // Each outcome starts at 0, so the record has the same keys in every run, whether or not a
    // stroke ended that way.
    for (const char* outcome : kOutcomes) outcomes[outcome] = 0;
    size_t strokes = 0;
    for (const PenStroke& s : strokes_) {
        // A stroke still open has no outcome or figures yet, so it is left out of the count too.
        if (!s.ended) continue;
        ++strokes;
        samples += s.delivered;
        measured += s.measured.measured;
        rejected.Add(s.measured.rejected);
        // The errors themselves are gathered because percentiles of the run cannot be had from the
        // strokes' own means.
        errors.insert(errors.end(), s.errors.begin(), s.errors.end());
        // Squares and counts are added separately, so a stroke with many samples weighs more than
        // one with few, which averaging the strokes' jitters would lose.
        jitter.squares += s.jitter.squares;
        jitter.count += s.jitter.count;
        outcomes[s.outcome] = outcomes[s.outcome].get<unsigned>() + 1;
        if (s.outcome != "delivered") continue;
        latencies.push_back(s.latencyMs);
        // Kept as two sums for a pooled rate: 100 samples in 1 s and 10 in 0.5 s give 110 / 1.5 =
        // 73.333 per second, not the 60 that averaging 100 and 20 would give.
        downSamples += s.delivered;
        downSeconds += s.downSeconds;
    }
    JsonRecord r;
    r["type"] = "summary";
    r["strokes"] = strokes;
    r["samples"] = samples;
    r["rejected"] = rejected.Total();
    r["rejected_by"] = rejected.Json();
    // The test avoids a division by zero; a run that measured nothing reports 0.
    r["rejection_rate"] = measured ? Fixed(double(rejected.Total()) / measured) : 0.0;
    r["measured"] = measured;
    r["outcomes"] = outcomes;
    const ErrorStats stats = ErrorStatsOf(errors);
    if (stats.count) {
        JsonRecord e;
        e["mean"] = Fixed(stats.mean);
        e["p50"] = Fixed(stats.p50);
        e["p95"] = Fixed(stats.p95);
        e["max"] = Fixed(stats.max);
        e["bias_x"] = Fixed(stats.biasX);
        e["bias_y"] = Fixed(stats.biasY);
        e["samples"] = stats.count;
        r["error_px"] = e;
    } else {
        r["error_px"] = JsonRecord();
    }
    r["jitter_px"] = jitter.Known() ? FixedJson(jitter.Value()) : JsonRecord();
    if (!latencies.empty()) {
        double sum = 0, most = 0;
        for (double l : latencies) sum += l, most = std::max(most, l);
        JsonRecord l;
        l["mean"] = Fixed(sum / latencies.size());
        l["max"] = Fixed(most);
        r["latency_ms"] = l;
    } else {
        r["latency_ms"] = JsonRecord();
    }
    r["samples_per_second"] = downSeconds > 0 ? FixedJson(downSamples / downSeconds) : JsonRecord();
    if (!calibrations_.empty()) {
        // With several calibrations the summary speaks of the last one; the earlier ones remain in
        // the events.
        const CalibrationAccount& c = calibrations_.back();
        const JsonRecord full = CalibrationJson(c);
        JsonRecord cal;
        unsigned captured = 0;
        // Counts the points captured, which can be fewer than were asked for.
        for (const CalibrationAccount::Point& p : c.points) captured += p.captured;
        cal["points"] = captured;
        cal["fitted"] = c.fitted;
        cal["max_cal_error"] = c.maxCalError;
        cal["worst_residual_px"] = full["worst_residual_px"];
        cal["worst_squared_error"] = full["worst_squared_error"];
        cal["in_force"] = full["in_force"];
        cal["coefficients"] = full["coefficients"];
        cal["line"] = c.line;
        r["calibration"] = cal;
    } else {
        r["calibration"] = JsonRecord();
    }
    JsonRecord provenance;
    provenance["scenario"] = scenario;
    provenance["seed"] = seed;
    provenance["module"] = module_.is_null() ? JsonRecord::object() : module_;
    provenance["settings"] = SettingsInForce(sources_, module_.value("pen_gpio", 0u));
    r["provenance"] = provenance;
    return r;
}

// Reads a record in the form SummaryRecord makes: the fields used here must be present, and null
// stands for a figure the run could not give.
std::string SummaryText(const JsonRecord& s) {
    std::string text = "summary: " + Plural(s["strokes"].get<size_t>(), "stroke", "strokes");
    const JsonRecord& outcomes = s["outcomes"];
    std::string counts;
    for (auto item = outcomes.begin(); item != outcomes.end(); ++item) {
        // Outcomes that did not occur are in the record as 0 but would only clutter the text.
        if (item.value().get<unsigned>() == 0) continue;
        counts += (counts.empty() ? "" : ", ") + std::to_string(item.value().get<unsigned>()) + " " +
                  item.key();
    }
    if (!counts.empty()) text += " (" + counts + ")";
    text += ", " + Plural(s["samples"].get<unsigned>(), "sample", "samples") +
            " delivered with the pen down, " + std::to_string(s["rejected"].get<unsigned>()) +
            " of " + std::to_string(s["measured"].get<unsigned>()) + " measured rejected (" +
            FixedText(s["rejection_rate"].get<double>()) + ")";
    const Rejections by = Rejections::FromJson(s["rejected_by"]);
    if (by.Total()) text += ": " + by.Text();
    text += "\n  error against the stylus: ";
    if (s["error_px"].is_null()) {
        text += "none (no calibrated sample of a stylus on the display)";
    } else {
        const JsonRecord& e = s["error_px"];
        text += "mean " + Number(e["mean"]) + ", p50 " + Number(e["p50"]) + ", p95 " +
                Number(e["p95"]) + ", max " + Number(e["max"]) + " px over " +
                Number(e["samples"]) + " samples; bias (" + Number(e["bias_x"]) + ", " +
                Number(e["bias_y"]) + ") px";
    }
    text += "\n  jitter " + (s["jitter_px"].is_null() ? "none" : Number(s["jitter_px"]) + " px");
    text += "; latency " + (s["latency_ms"].is_null()
                                ? std::string("none")
                                : "mean " + Number(s["latency_ms"]["mean"]) + ", max " +
                                      Number(s["latency_ms"]["max"]) + " ms");
    text += "; " + (s["samples_per_second"].is_null() ? std::string("no")
                                                       : Number(s["samples_per_second"])) +
            " samples/s with the pen down";
    const JsonRecord& c = s["calibration"];
    if (c.is_null()) {
        text += "\n  calibration: none";
    } else {
        text += "\n  calibration (line " + Number(c["line"]) + "): " + Number(c["points"]) +
                " points, " + (c["fitted"].get<bool>() ? "fitted" : "not fitted") +
                ", \"MaxCalError\" " + Number(c["max_cal_error"]);
        if (!c["worst_residual_px"].is_null())
            text += ", worst residual " + Number(c["worst_residual_px"]) + " px";
        // Without a fit the coefficients are null and "not fitted" has said enough, so the remark
        // is for coefficients that exist but are not used.
        if (!c["coefficients"].is_null() && !c["in_force"].get<bool>())
            text += ", not in force";
    }
    const JsonRecord& p = s["provenance"];
    const JsonRecord& m = p["module"];
    text += "\n  scenario " + p["scenario"].get<std::string>() + ", seed " + Number(p["seed"]);
    // An empty module description leaves out the hardware and panel lines altogether.
    if (!m.empty()) {
        text += "; " + Number(m["processor"]) + ", " + Number(m["codec"]) + " codec, " +
                Number(m["display"]["width"]) + " x " + Number(m["display"]["height"]) +
                " display";
        if (m.contains("pen_gpio")) text += ", pen on GPIO " + Number(m["pen_gpio"]);
        const JsonRecord& panel = m["panel"];
        std::string options;
        for (auto item = panel.begin(); item != panel.end(); ++item) {
            const JsonRecord& v = item.value();
            std::string word = item.key();
            std::replace(word.begin(), word.end(), '_', '-');
            // A switch that is on appears as its bare name and one that is off not at all; other
            // options are followed by their value, lists by their parts in order.
            if (v.is_boolean()) {
                if (v.get<bool>()) options += " " + word;
                continue;
            }
            options += " " + word;
            if (v.is_array())
                for (const JsonRecord& part : v) options += " " + Number(part);
            else options += " " + Number(v);
        }
        text += "\n  panel" + options;
    }
    std::string set, defaults;
    for (const JsonRecord& setting : p["settings"]) {
        const std::string value = "\"" + setting["name"].get<std::string>() + "\" " +
                                  (setting["value"].is_string()
                                       ? "\"" + setting["value"].get<std::string>() + "\""
                                       : Number(setting["value"]));
        // Defaults go to a list of their own, so the settings the scenario changed stand out.
        if (setting["source"] == "default") {
            defaults += (defaults.empty() ? "" : ", ") + value;
            continue;
        }
        std::string where = setting["source"].get<std::string>();
        if (setting.contains("line"))
            where = (where == "set" ? "set on line " : where + ", imported on line ") +
                    Number(setting["line"]);
        if (setting.value("unknown", false)) where += ", not read by the driver";
        set += (set.empty() ? "" : ", ") + value + " (" + where + ")";
    }
    text += "\n  settings: " + (set.empty() ? std::string("none from the scenario") : set);
    text += "\n  defaults: " + defaults;
    return text;
}

std::string Report::Summary() const {
    // Counts takes the lock itself, so none is held here: taking it around this call would block
    // the thread on its own mutex.
    const JsonRecord counts = Counts();
    std::string summary = std::to_string(counts["samples"].get<unsigned>()) +
                          " samples delivered, " + std::to_string(counts["keys"].get<unsigned>()) +
                          " key events, " +
                          std::to_string(counts["named_events"].get<unsigned>()) +
                          " named events, " +
                          std::to_string(counts["debug_messages"].get<unsigned>()) +
                          " debug messages";
    if (const size_t dropped = counts["dropped_events"].get<size_t>())
        summary += ", " + std::to_string(dropped) + " events past the limit not kept";
    return summary;
}

std::string Report::JsonLines(const std::vector<JsonRecord>& closing) const {
    std::string lines;
    {
        // The lock covers the events alone; the closing records belong to the caller and are added
        // after it is released.
        std::lock_guard<std::mutex> hold(lock_);
        for (const Event& e : events_) lines += JsonLine(JsonOf(e));
    }
    for (const JsonRecord& record : closing) lines += JsonLine(record);
    return lines;
}

std::string Report::Svg(const JsonRecord& summary) const {
    // Held until the picture is drawn, because in.calibration points into calibrations_ and
    // another thread's AddCalibration could move that storage.
    std::lock_guard<std::mutex> hold(lock_);
    PictureInput in;
    in.width = displayWidth_;
    in.height = displayHeight_;
    in.buttons = buttons_;
    in.targets = targets_;
    if (!calibrations_.empty()) in.calibration = &calibrations_.back();
    in.events = events_;
    for (const PenStroke& s : strokes_) {
        PictureStroke stroke;
        stroke.index = s.index;
        // A stroke still open has no outcome yet and is drawn as a delivered one.
        stroke.outcome = s.ended ? s.outcome : "delivered";
        stroke.path = s.path;
        stroke.rejected = s.measured.rejected.Total();
        stroke.measured = s.measured.measured;
        in.strokes.push_back(stroke);
    }
    in.summary = summary;
    return DrawPicture(in);
}

}  // namespace touchsim
