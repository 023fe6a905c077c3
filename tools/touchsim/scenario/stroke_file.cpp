// stroke_file.cpp - reading and checking recorded strokes.
#include "scenario/stroke_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "text/line_text.h"
#include "text/number_text.h"
#include "sim/panel.h"

namespace touchsim {
namespace {

// Both ends are allowed: Number refuses only what lies strictly outside them.
constexpr double kMinPosition = -32768;
constexpr double kMaxPosition = 32767;
constexpr size_t kMaxTimeDigits = 12;  // whole milliseconds: far past any step limit
constexpr size_t kMaxFractionDigits = 3;

// Strips spaces and tabs only. The early return for blank text is needed because substr throws
// when given npos as its start.
std::string Trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// Empty fields are kept, since Row tells columns by position: "340,,,up" gives "340", "", "" and
// "up". Empty text gives one empty field.
std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(Trim(text.substr(start, comma - start)));
    // No comma ends the last field. After a trailing comma start equals the text's size, where
    // substr gives an empty string, so "0,1,2,down," has five fields.
    fields.push_back(Trim(text.substr(start)));
    return fields;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, and bytes of non-ASCII UTF-8 are
    // negative where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Letter case is ignored, and four fields are compared with the first four names. One name that
// differs makes the line a data row, which Row then judges.
bool IsHeader(const std::vector<std::string>& fields) {
    static const char* const kNames[] = {"time_ms", "x", "y", "pen", "pressure"};
    if (fields.size() != 4 && fields.size() != 5) return false;
    for (size_t i = 0; i < fields.size(); ++i)
        if (Lower(fields[i]) != kNames[i]) return false;
    return true;
}

}  // namespace

// Works on the digits rather than through a double, so the result is exact: "12.5" becomes 12 *
// 1000 + 500 = 12500. *us is written only on success.
bool ParseMilliseconds(const std::string& text, uint64_t* us, std::string* reason) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& s) {
        for (char c : s)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    };
    // Tested first so that a minus sign gets its own message; the digit test below would refuse it
    // too, with a vaguer one.
    if (!text.empty() && text[0] == '-') {
        *reason = Quote(text) + " is a negative time; times are milliseconds from 0";
        return false;
    }
    // The digits lambda accepts an empty string, so emptiness is tested apart: ".5" and "5." are
    // both refused. In "1.2.3" the fraction is "2.3", which fails on its second point.
    if (whole.empty() || !digits(whole) || !digits(fraction) ||
        (point != std::string::npos && fraction.empty())) {
        *reason = Quote(text) + " is not a time in milliseconds";
        return false;
    }
    // The lengths are limited before anything is converted. Twelve digits times 1000 stay below
    // 10^15, so neither strtoull nor the sums below can overflow. Leading zeros count as digits.
    if (fraction.size() > kMaxFractionDigits || whole.size() > kMaxTimeDigits) {
        *reason = Quote(text) + " has more than " +
                  (fraction.size() > kMaxFractionDigits ? "three decimals (microseconds)"
                                                        : "12 digits");
        return false;
    }
    uint64_t value = std::strtoull(whole.c_str(), nullptr, 10) * 1000;
    std::string micro = fraction;
    // Pads on the right to make whole microseconds: "5" becomes "500", "05" becomes "050", and no
    // fraction becomes "000".
    micro.resize(kMaxFractionDigits, '0');
    value += std::strtoull(micro.c_str(), nullptr, 10);
    *us = value;
    return true;
}

namespace {

// `what` names the field in the message. *value is left alone on failure.
bool Number(const std::string& text, double min, double max, const char* what, double* value,
            std::string* reason) {
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // The character set keeps out forms that strtod takes but a stroke file doesn't: "1e3",
    // "0x10", "inf", "nan". What passes it and still isn't one number, such as "1-2" or a lone
    // "+", leaves *end short of the terminator. A digit string too long for a double comes back
    // infinite and fails isfinite.
    const bool plain = !text.empty() && text.find_first_not_of("+-.0123456789") == std::string::npos;
    if (!plain || *end != '\0' || !std::isfinite(parsed)) {
        *reason = Quote(text) + " is not a number (" + what + ")";
        return false;
    }
    if (parsed < min || parsed > max) {
        char range[64];
        std::snprintf(range, sizeof range, " (%g to %g)", min, max);
        *reason = Quote(text) + " is out of range for " + what + range;
        return false;
    }
    *value = parsed;
    return true;
}

bool Pen(const std::string& text, bool* down, std::string* reason) {
    const std::string word = Lower(text);
    if (word == "down" || word == "1") *down = true;
    else if (word == "up" || word == "0") *down = false;
    else {
        *reason = Quote(text) + " is not a pen state (down or up, 1 or 0)";
        return false;
    }
    return true;
}

// One row's fields into `row`; false with the reason.
bool Row(const std::vector<std::string>& f, StrokeRow* row, std::string* reason) {
    if (f.size() != 4 && f.size() != 5) {
        *reason = std::to_string(f.size()) + " fields; a row is time_ms,x,y,pen[,pressure]";
        return false;
    }
    // The pen is read before x and y, because it decides whether they may be empty.
    if (!ParseMilliseconds(f[0], &row->atUs, reason) || !Pen(f[3], &row->down, reason)) return false;
    const bool hasPosition = !f[1].empty() || !f[2].empty();
    // A pen-up row may leave out both coordinates, which then stay 0, but not just one:
    // "340,5,,up" fails on its y.
    if (row->down || hasPosition) {
        if (!Number(f[1], kMinPosition, kMaxPosition, "an x position", &row->x, reason) ||
            !Number(f[2], kMinPosition, kMaxPosition, "a y position", &row->y, reason))
            return false;
    }
    const std::string pressure = f.size() == 5 ? f[4] : std::string();
    // Set before the optional field is looked at, so that a row of four fields and one with an
    // empty fifth both keep the default.
    row->pressure = row->down ? sim::kDefaultPressure : 0;
    if (pressure.empty()) return true;
    if (!Number(pressure, 0, 1, "a pressure", &row->pressure, reason)) return false;
    // Compares the parsed value, not the text, so "0" and "0.0" both pass on a pen-up row.
    if (!row->down && row->pressure != 0) {
        *reason = "a pressure of " + pressure + " on a pen-up row (empty or 0 there)";
        return false;
    }
    return true;
}

}  // namespace

namespace {

// The rows as a whole: something to play, and the pen up at the end.
bool CheckWhole(const std::vector<StrokeRow>& rows, const std::string& path, StrokeUse use,
                std::string* error) {
    bool anyDown = false;
    for (const StrokeRow& row : rows) anyDown = anyDown || row.down;
    // Calibration rows may lack a pen-down row, so only Play is refused here.
    if (!anyDown && use == StrokeUse::Play) {
        *error = path + ": no pen-down row: nothing to play";
        return false;
    }
    // With Play an empty list has already been refused above; with Calibration it gets this far,
    // and back() must not be called on it.
    if (!rows.empty() && rows.back().down) {
        *error = path + ":" + std::to_string(rows.back().line) +
                 ": the last row leaves the pen down; end with a pen-up row";
        return false;
    }
    return true;
}

}  // namespace

// Stops at the first bad line. *rows then still holds the rows accepted before it, so a caller
// must go by the result and not by whether rows are there.
bool ParseStrokeText(const std::string& text, const std::string& path, uint64_t maxSpanMs,
                     std::vector<StrokeRow>* rows, std::string* error, StrokeUse use) {
    rows->clear();
    const std::vector<std::string> lines = SplitLines(text);
    uint64_t firstUs = 0;
    bool headerAllowed = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int line = static_cast<int>(i + 1);
        const std::string where = path + ":" + std::to_string(line) + ": ";
        std::string reason;
        // Checked before the comment is cut off, so the text after a '#' has to pass as well.
        if (!CheckLineText(lines[i], &reason)) {
            *error = where + reason;
            return false;
        }
        std::string content = lines[i].substr(0, lines[i].find('#'));
        if (Trim(content).empty()) continue;
        const std::vector<std::string> fields = SplitFields(content);
        // A header counts only as the first line with content, after any blank or comment lines.
        // Later on the same words go to Row and fail as a time.
        if (headerAllowed && IsHeader(fields)) {
            headerAllowed = false;
            continue;
        }
        headerAllowed = false;
        StrokeRow row;
        row.line = line;
        if (!Row(fields, &row, &reason)) {
            *error = where + reason;
            return false;
        }
        // firstUs keeps the first row's own time, and every row is stored relative to it: rows at
        // 1000 and 1012.5 ms become 0 and 12500 microseconds.
        if (rows->empty()) firstUs = row.atUs;
        // The min keeps the unsigned subtraction from wrapping. A row earlier than the first
        // becomes 0, which the next test refuses because the row before it is at 0 or later.
        row.atUs -= std::min(row.atUs, firstUs);
        if (!rows->empty() && row.atUs <= rows->back().atUs) {
            *error = where + "time " + Trim(fields[0]) + " ms is not after the time of line " +
                     std::to_string(rows->back().line);
            return false;
        }
        // A row exactly at the limit is refused too, as the step must end within it. atUs is in
        // microseconds and maxSpanMs in milliseconds, hence the factor.
        if (row.atUs >= maxSpanMs * 1000) {
            *error = where + "the row comes " + SecondsText(row.atUs / 1000) +
                     " after the first (line " + std::to_string(rows->front().line) + "), " +
                     (row.atUs > maxSpanMs * 1000 ? "later than" : "as late as") + " the step limit of " +
                     SecondsText(maxSpanMs) + " (--step-limit)" +
                     (row.atUs > maxSpanMs * 1000 ? "" : "; a step must end within it");
            return false;
        }
        rows->push_back(row);
    }
    return CheckWhole(*rows, path, use, error);
}

}  // namespace touchsim
