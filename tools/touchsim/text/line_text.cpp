// line_text.cpp - line checks, words and numbers of input files.
#include "text/line_text.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace touchsim {
namespace {

// Cuts a file's text into lines, tests a line's bytes, splits a line into words and turns a word
// into a 32-bit number. The functions share no state, so the caller sets the order; the word
// splitter does not itself test encoding or length. The line check and the splitter return false
// with a reason, the number parser false alone.
constexpr size_t kQuoteBytes = 40;  // of a word echoed in a message
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Length of the UTF-8 sequence at `text[i]`, 0 when it is not one (overlong
// forms, surrogates and code points past U+10FFFF included).
size_t Utf8SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned long code = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, code = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) length = 3, code = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) length = 4, code = lead & 0x07;
    else return 0;
    // Must come before the loop, which reads every continuation byte without a bounds test of its
    // own.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length, the least code point that needs that many bytes. C0 80 decodes to 0,
    // below 0x80, so it is refused as overlong.
    static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string Hex(unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", c);
    return hex;
}

}  // namespace

std::string Quote(const std::string& word) {
    if (word.size() <= kQuoteBytes) return "'" + word + "'";
    // Backs up while the first byte left out is a continuation byte, so a character straddling
    // byte 40 is dropped whole.
    size_t cut = kQuoteBytes;
    while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
    return "'" + word.substr(0, cut) + "...' (" + std::to_string(word.size()) + " bytes)";
}

bool CheckLineText(const std::string& text, std::string* reason) {
    if (text.size() > kMaxLineBytes) {
        *reason = "the line is " + std::to_string(text.size()) + " bytes long, more than " +
                  std::to_string(kMaxLineBytes);
        return false;
    }
    // Advances by whole sequences, so `i` is at the start of a character each time; columns still
    // count bytes from 1.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::string column = " at column " + std::to_string(i + 1);
        if (c == 0) {
            *reason = "NUL byte" + column;
            return false;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            *reason = "control character " + Hex(c) + column;
            return false;
        }
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            *reason = "byte " + Hex(c) + column + " is not UTF-8";
            return false;
        }
        i += length;
    }
    return true;
}

// On failure `words` keeps those read before the bad one.
bool SplitWords(const std::string& text, std::vector<std::string>* words, std::string* reason) {
    words->clear();
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    for (;;) {
        while (i < text.size() && blank(text[i])) ++i;
        if (i == text.size() || text[i] == '#') return true;
        std::string word;
        // Only a quote at the start of a word opens a string; a later one is an ordinary
        // character. `#` ends an unquoted word even without a blank: ab#c gives ab.
        if (text[i] != '"') {
            while (i < text.size() && !blank(text[i]) && text[i] != '#') word += text[i++];
            words->push_back(word);
            continue;
        }
        const size_t opened = i++;
        for (;; ++i) {
            if (i == text.size()) {
                *reason = "the quoted string at column " + std::to_string(opened + 1) + " has no closing quote";
                return false;
            }
            if (text[i] == '"') break;
            // Skips the backslash so that the escaped character is added below and an escaped
            // quote does not end the string. Before anything else a backslash stays as text.
            if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
            word += text[i];
        }
        ++i;
        // `i` is one past the closing quote, which makes it that quote's column counted from 1.
        if (i < text.size() && !blank(text[i]) && text[i] != '#') {
            *reason = "text right after the closing quote at column " + std::to_string(i);
            return false;
        }
        // Reached for "" too, which yields an empty word.
        words->push_back(word);
    }
}

bool ParseDword(const std::string& text, uint32_t* value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // strtoull would accept leading blanks, a sign or trailing text, so every character is tested
    // first. A bare 0x counts as decimal and fails on the x.
    bool ok = !digits.empty();
    for (char c : digits)
        ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(c))
                        : std::isdigit(static_cast<unsigned char>(c)));
    if (!ok) return false;
    // strtoull sets errno only on overflow and never clears it.
    errno = 0;
    const unsigned long long parsed = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || parsed > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

std::vector<std::string> SplitLines(std::string text) {
    if (text.compare(0, 3, kByteOrderMark) == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // For a last line without LF this passes the end and stops the loop; after a final LF it
        // equals the size, so no empty line is added.
        start = end + 1;
    }
    return lines;
}

}  // namespace touchsim
