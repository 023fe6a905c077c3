// line_text.h - the checks every line of an input file passes (a scenario, a
// stroke file) and the words and numbers read from it, with the reasons
// given when they are refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace touchsim {

constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kMaxWordBytes = 1024;

// A word for a message: quoted, at most 40 bytes of it, cut at a character
// boundary ("'abc...' (2000 bytes)").
std::string Quote(const std::string& word);

// The bytes of one line (its end of line removed): UTF-8 without NUL or
// control characters (tab apart), at most kMaxLineBytes. False with the
// reason and the column.
bool CheckLineText(const std::string& text, std::string* reason);

// The words of a command line, separated by blanks and tabs, up to a `#`
// that starts a comment. A word in double quotes is taken as a .reg file
// takes a string: it may hold blanks and `#`, `\"` and `\\` stand for `"` and
// `\`, and the quotes are not part of it. False with the reason for a quoted
// word without its closing quote, or with text right after it.
bool SplitWords(const std::string& text, std::vector<std::string>* words, std::string* reason);

// A registry dword: decimal or 0x hex, 0 to 0xFFFFFFFF, nothing else.
bool ParseDword(const std::string& text, uint32_t* value);

// The file's lines, each without its end of line (LF or CR LF); a final line
// without one counts, an empty text has none. A UTF-8 byte-order mark at the
// start is dropped.
std::vector<std::string> SplitLines(std::string text);

}  // namespace touchsim
