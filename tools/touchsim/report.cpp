// report.cpp - text, JSON lines and SVG output of a simulation run.
#include "report.h"

#include <cstdio>
#include <sstream>

#include "host.h"
#include "touch_shared.h"

namespace touchsim {
namespace {

const char* KindName(EventKind kind) {
    switch (kind) {
        case EventKind::Sample: return "sample";
        case EventKind::Key: return "key";
        case EventKind::Debug: return "debug";
        case EventKind::Note: return "note";
        case EventKind::Named: return "event";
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

std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

std::string TextLine(const Event& e) {
    char time[32];
    std::snprintf(time, sizeof time, "[%10.3f s] ", e.timeMicroseconds / 1e6);
    std::ostringstream line;
    line << time;
    switch (e.kind) {
        case EventKind::Sample: {
            char buffer[160];
            std::snprintf(buffer, sizeof buffer, "sample  flags=0x%02x %-28s x=%5d y=%5d", e.flags,
                          FlagNames(e.flags).c_str(), e.x, e.y);
            line << buffer;
            if (e.flags & SampleCalibrated) {
                std::snprintf(buffer, sizeof buffer, "  (%.2f, %.2f px)", e.x / 4.0, e.y / 4.0);
                line << buffer;
            }
            break;
        }
        case EventKind::Key: {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "key     vk=0x%02x %s", e.virtualKey,
                          (e.flags & 2u) ? "up" : "down");
            line << buffer;
            break;
        }
        case EventKind::Debug: line << "debug   " << OneLine(e.text); break;
        case EventKind::Note: line << "-- " << e.text; break;
        case EventKind::Named: line << "event   \"" << e.text << "\" set"; break;
    }
    return line.str();
}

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
            break;
        case EventKind::Key:
            record["vk"] = e.virtualKey;
            record["up"] = (e.flags & 2u) != 0;
            break;
        case EventKind::Debug:
        case EventKind::Note: record["text"] = e.text; break;
        case EventKind::Named: record["name"] = e.text; break;
    }
    return record;
}

}  // namespace

std::string FlagNames(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* name;
    } kNames[] = {{SampleValid, "valid"},
                  {SampleDown, "down"},
                  {SampleCalibrated, "calibrated"},
                  {SamplePreviousDown, "previous-down"},
                  {SampleIgnore, "ignore"}};
    std::string names;
    for (const auto& n : kNames) {
        if (!(flags & n.bit)) continue;
        if (!names.empty()) names += '|';
        names += n.name;
    }
    return names.empty() ? "none" : names;
}

Report::Report(bool textToStdout, bool jsonToStdout, size_t maxEvents)
    : text_(textToStdout), json_(jsonToStdout), maxEvents_(maxEvents) {}

void Report::Add(Event event) {
    std::lock_guard<std::mutex> hold(lock_);
    if (frozen_) return;
    if (event.kind != EventKind::Note) {
        if (counted_ >= maxEvents_) {
            ++dropped_;
            return;
        }
        ++counted_;
    }
    event.drawn = event.kind == EventKind::Sample && calibrated_;
    event.line = line_;
    events_.push_back(event);
    Emit(event);
}

void Report::Emit(const Event& event) {
    if (text_) std::printf("%s\n", TextLine(event).c_str());
    if (json_) std::fputs(JsonLine(JsonOf(event)).c_str(), stdout);
    if (text_ || json_) std::fflush(stdout);
}

void Report::EmitClosing(const JsonRecord& closing) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!json_) return;
    std::fputs(JsonLine(closing).c_str(), stdout);
    std::fflush(stdout);
}

void Report::SetLine(int line) {
    std::lock_guard<std::mutex> hold(lock_);
    line_ = line;
}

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
    Add(event);
}

void Report::SetDisplay(int width, int height) {
    std::lock_guard<std::mutex> hold(lock_);
    displayWidth_ = width;
    displayHeight_ = height;
}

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

std::vector<Event> Report::Events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
}

JsonRecord Report::Counts() const {
    std::lock_guard<std::mutex> hold(lock_);
    unsigned samples = 0, keys = 0, debug = 0, named = 0;
    for (const Event& e : events_) {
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

std::string Report::Summary() const {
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

std::string Report::JsonLines(const JsonRecord& closing) const {
    std::string lines;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const Event& e : events_) lines += JsonLine(JsonOf(e));
    }
    return lines + JsonLine(closing);
}

std::string Report::Svg() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::ostringstream svg;
    // The panel may reach past the display (touch buttons): leave a margin.
    const int margin = 80;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" << -margin << ' ' << -margin
        << ' ' << displayWidth_ + 2 * margin << ' ' << displayHeight_ + 2 * margin
        << "\" font-family=\"monospace\" font-size=\"10\">\n";
    svg << "<rect x=\"" << -margin << "\" y=\"" << -margin << "\" width=\"100%\" height=\"100%\""
        << " fill=\"#eee\"/>\n";
    svg << "<rect x=\"0\" y=\"0\" width=\"" << displayWidth_ << "\" height=\"" << displayHeight_
        << "\" fill=\"white\" stroke=\"black\"/>\n";
    for (const Rect& b : buttons_) {
        svg << "<rect x=\"" << b.left << "\" y=\"" << b.top << "\" width=\"" << b.width
            << "\" height=\"" << b.height << "\" fill=\"#ffd\" stroke=\"#aa0\""
            << " stroke-dasharray=\"4 2\"/>\n<text x=\"" << b.left + 2 << "\" y=\"" << b.top + 12
            << "\">vk " << b.virtualKey << "</text>\n";
    }
    for (const auto& t : targets_) {
        svg << "<g stroke=\"red\"><line x1=\"" << t.first - 8 << "\" y1=\"" << t.second
            << "\" x2=\"" << t.first + 8 << "\" y2=\"" << t.second << "\"/><line x1=\"" << t.first
            << "\" y1=\"" << t.second - 8 << "\" x2=\"" << t.first << "\" y2=\"" << t.second + 8
            << "\"/></g>\n";
    }
    // One polyline per stroke of delivered, calibrated samples.
    std::vector<std::pair<double, double>> stroke;
    bool strokeHadDown = false;  // a lone pen-up sample (driver stop) draws nothing
    auto flush = [&]() {
        const bool draw = strokeHadDown && !stroke.empty();
        strokeHadDown = false;
        if (!draw) {
            stroke.clear();
            return;
        }
        svg << "<polyline fill=\"none\" stroke=\"blue\" stroke-width=\"1.5\" points=\"";
        for (const auto& p : stroke) svg << p.first << ',' << p.second << ' ';
        svg << "\"/>\n<circle cx=\"" << stroke.front().first << "\" cy=\"" << stroke.front().second
            << "\" r=\"3\" fill=\"blue\"/>\n";
        stroke.clear();
    };
    int keyLine = 0;
    for (const Event& e : events_) {
        if (e.kind == EventKind::Key && !(e.flags & 2u)) {
            svg << "<text x=\"" << displayWidth_ / 2 - 60 << "\" y=\""
                << displayHeight_ + 14 + 12 * keyLine++
                << "\" fill=\"#a50\">key vk " << e.virtualKey << " at "
                << XmlText(std::to_string(e.timeMicroseconds / 1000)) << " ms</text>\n";
        }
        if (e.kind != EventKind::Sample || !e.drawn) continue;
        stroke.emplace_back(e.x / 4.0, e.y / 4.0);
        if (e.flags & SampleDown) strokeHadDown = true;
        else flush();
    }
    flush();
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace touchsim
