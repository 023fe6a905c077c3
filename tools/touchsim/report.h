// report.h - what the window manager and the rest of the system saw: events
// kept in order, shown as text lines while they happen, and written at the
// end as JSON lines and an SVG picture of the display.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "json_lines.h"

namespace touchsim {

enum class EventKind { Sample, Key, Debug, Note, Named };

struct Event {
    EventKind kind = EventKind::Note;
    uint64_t timeMicroseconds = 0;
    uint64_t sequence = 0;
    uint32_t flags = 0;  // sample flags, or key flags
    int x = 0;           // sample position (quarter pixels once calibrated)
    int y = 0;
    int virtualKey = 0;
    std::string text;    // debug message, note, or the name of a named event
    bool drawn = false;  // a sample taken while a calibration was in force
    int line = 0;        // the scenario line whose step was running (0: none yet)
};

struct Rect {
    int left, top, width, height;
    int virtualKey;
};

class Report {
public:
    // Lines go to standard output as they happen: text lines when
    // `textToStdout`, JSON lines when `jsonToStdout`. Events but notes beyond
    // `maxEvents` are not kept; Dropped counts them.
    Report(bool textToStdout, bool jsonToStdout, size_t maxEvents);

    void Add(Event event);
    void Note(const std::string& text);
    // The step now running: its line is stamped on every event from now on.
    void SetLine(int line);
    int Line() const;
    // From now on nothing more is added: a run abandoned where it stood.
    void Freeze();
    size_t Dropped() const;
    size_t MaxEvents() const { return maxEvents_; }

    void SetDisplay(int width, int height);
    void AddTarget(int x, int y);
    void SetTouchButtons(const std::vector<Rect>& buttons);
    // Samples are drawn only while a calibration is in force: before it they
    // are raw readings, not display positions.
    void SetCalibrated(bool calibrated);
    std::vector<Event> Events() const;

    // Every event as a JSON line, then `closing` (the run's result record).
    std::string JsonLines(const JsonRecord& closing) const;
    // Written to standard output at the end when the JSON lines go there.
    void EmitClosing(const JsonRecord& closing);
    // Strokes (delivered samples), calibration targets, touch buttons, keys.
    std::string Svg() const;
    // One line: samples, keys, named events, debug messages.
    std::string Summary() const;
    // The same counts, for the result record.
    JsonRecord Counts() const;

private:
    void Emit(const Event& event);

    mutable std::mutex lock_;
    bool text_;
    bool json_;
    size_t maxEvents_;
    size_t counted_ = 0;  // events kept that count against the limit
    size_t dropped_ = 0;
    int line_ = 0;
    bool frozen_ = false;
    int displayWidth_ = 0;
    int displayHeight_ = 0;
    std::vector<Event> events_;
    std::vector<std::pair<int, int>> targets_;
    std::vector<Rect> buttons_;
    bool calibrated_ = false;
};

std::string FlagNames(uint32_t flags);

}  // namespace touchsim
