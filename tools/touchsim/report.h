// report.h - what the window manager and the rest of the system saw, as text
// lines, JSON lines and an SVG picture of the display.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
};

struct Rect {
    int left, top, width, height;
    int virtualKey;
};

class Report {
public:
    // Text lines go to stdout as they happen unless quiet; JSON lines to
    // jsonPath ("" for none, "-" for stdout).
    Report(bool quiet, const std::string& jsonPath);
    ~Report();

    void Add(Event event);
    void Note(const std::string& text);
    void SetDisplay(int width, int height);
    void AddTarget(int x, int y);
    void SetTouchButtons(const std::vector<Rect>& buttons);
    // Samples are drawn only while a calibration is in force: before it they
    // are raw readings, not display positions.
    void SetCalibrated(bool calibrated);
    std::vector<Event> Events() const;

    // Strokes (delivered samples), calibration targets, touch buttons, keys.
    bool WriteSvg(const std::string& path, std::string* error) const;
    // One line: samples, keys, debug messages.
    std::string Summary() const;

private:
    void Emit(const Event& event);

    mutable std::mutex lock_;
    bool quiet_;
    FILE* json_ = nullptr;
    bool ownsJson_ = false;
    int displayWidth_ = 0;
    int displayHeight_ = 0;
    std::vector<Event> events_;
    std::vector<std::pair<int, int>> targets_;
    std::vector<Rect> buttons_;
    bool calibrated_ = false;
};

std::string FlagNames(uint32_t flags);

}  // namespace touchsim
