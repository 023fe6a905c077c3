// stroke_file.h - recorded strokes (`play FILE`): the stylus as a device
// captured it, one row a line, replayed through the simulated panel at the
// rows' times.
//
//   # comment (also after a row)
//   time_ms,x,y,pen,pressure          an optional header, as written here
//   0,120,200,down,0.6                (or time_ms,x,y,pen without pressure)
//   12.5,121.5,201,down
//   340,,,up
//
// time_ms: milliseconds, up to three decimals, rising from row to row; the
//          first row is played at the start of the step, every other at its
//          distance from the first (the span at most the step limit).
// x, y:    display pixels, -32768 to 32767, decimals allowed; may be empty
//          on a pen-up row.
// pen:     down or up (1 or 0). A down row after an up row starts a stroke;
//          down rows in a row move the stylus. The last row lifts the pen.
// pressure: optional, 0 to 1 (default 0.6) on a down row; empty or 0 on an
//          up row.
// Blanks around a field are ignored. The text is checked as a scenario's is
// (UTF-8, no control characters, lines of at most 4096 bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace touchsim {

struct StrokeRow {
    uint64_t atUs = 0;  // from the first row
    double x = 0, y = 0;
    bool down = false;
    double pressure = 0;  // the panel's default on a down row without one
    int line = 0;
};

// Milliseconds with up to three decimals ("12.5"), as whole microseconds;
// false with the reason.
bool ParseMilliseconds(const std::string& text, uint64_t* us, std::string* reason);

// What the rows are for: strokes to play need a pen-down row; a calibration
// screen's rows may have none (the calibration was given up before the
// stylus touched: its rows only say how long the first target was shown;
// or it failed before showing one: no rows).
enum class StrokeUse { Play, Calibration };

// Reads the rows of a stroke file's text. On failure returns false with
// "path:line: reason" (or "path: reason" for the file as a whole).
bool ParseStrokeText(const std::string& text, const std::string& path, uint64_t maxSpanMs,
                     std::vector<StrokeRow>* rows, std::string* error,
                     StrokeUse use = StrokeUse::Play);

}  // namespace touchsim
