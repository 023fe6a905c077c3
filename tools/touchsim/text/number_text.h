// number_text.h - numbers appended to a line as printf would write them
// ("%*.*f", "%*d", "%02x"), without its format parsing or a temporary
// string: the report writes several to each of thousands of lines.
#pragma once

#include <cstdint>
#include <string>

namespace touchsim {

// "%*.*f": `precision` decimals, exactly rounded as printf rounds, right
// aligned in `width` characters.
void AppendFixed(std::string& out, double value, int precision, int width = 0);
// "%*d".
void AppendInt(std::string& out, long long value, int width = 0);
// "%02x".
void AppendHex2(std::string& out, unsigned value);
// "%-*s": `text`, then blanks up to `width` characters from `start`, where
// the field began in `out`.
void PadTo(std::string& out, size_t start, size_t width);

// A duration for a message: "60 s", "2.5 s", "0.001 s".
std::string SecondsText(uint64_t milliseconds);
// A time on the run's clock: "12.345 s" (milliseconds, three decimals).
std::string TimeText(uint64_t microseconds);

}  // namespace touchsim
