// The .reg importer, for the two forms module builders write: REGEDIT4 text
// (also under the "Windows Registry Editor Version 5.00" header), and the
// Windows CE registry compiler's form, which has no header and may hold
// conditions on build variables; as UTF-8 or UTF-16LE with its byte-order
// mark, LF or CRLF line endings.
//
//   [HKEY_LOCAL_MACHINE\Key\Path]   open (and create) a key
//   [-HKEY_LOCAL_MACHINE\Key\Path]  delete a key with its subkeys
//   "Name"="text"                   REG_SZ; escapes \\ and \" only
//   "Name"=dword:0000000a           REG_DWORD, 1 to 8 hex digits
//   "Name"=hex:01,02,...            REG_BINARY; hex(N): type N, same bytes
//   "Name"=hex(7):... / hex(2):...  multi-string / expand string, and
//                                   hex(1): string: UTF-16LE bytes, stored as WCHAR
//   @=...                           the key's default value
//   "Name"=-                        delete the value
//   ; comment, blank lines, and a trailing \ continuing a hex list.
//   IF NAME / IF NAME !             registry compiler's form only: the lines
//   ENDIF                           up to the matching ENDIF count only when
//                                   the build variable NAME is set (without
//                                   !) or not set (with !); conditions nest.
//
// The import is atomic: the whole text is parsed first and applied only when
// it has no error, under one hold of the registry's lock. The first error
// stops the import with the file, the line and the reason. The text is
// outside input: every read is bounded by the text itself, the text by 16 MiB.
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fstream>

#include "registry.h"

namespace host {

std::string RegImportError::ToString() const { return file + ":" + std::to_string(line) + ": " + reason; }

namespace {

constexpr size_t kMaxTextBytes = size_t{16} << 20;
const wchar_t kRoot[] = L"HKEY_LOCAL_MACHINE";

// The newline is absent because Lines has already split on it. The carriage return is included, so
// text with CR LF line ends parses once each line is trimmed.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\f' || c == L'\v'; }

std::wstring Trim(const std::wstring& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Folds only ASCII letters, on both sides, so the prefix may be given in either case. A text that
// ends before the prefix does is a mismatch, which keeps the index inside s.
bool StartsWithNoCase(const std::wstring& s, size_t at, const wchar_t* prefix) {
    for (size_t i = 0; prefix[i] != 0; ++i) {
        if (at + i >= s.size()) return false;
        wchar_t a = s[at + i], b = prefix[i];
        if (a >= L'A' && a <= L'Z') a = static_cast<wchar_t>(a + 32);
        if (b >= L'A' && b <= L'Z') b = static_cast<wchar_t>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// Returns -1 for a character that is no hex digit, so callers test the sign before using the
// result.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// UTF-16LE code units to wide characters; lone surrogates become U+FFFD.
std::wstring FromUtf16(const uint8_t* bytes, size_t count) {
    std::wstring out;
    // Stops before an unpaired last byte, which is dropped. Hex rejects odd lengths before
    // calling, so this matters only for the text of a whole file.
    for (size_t i = 0; i + 1 < count; i += 2) {
        char32_t unit = static_cast<char32_t>(bytes[i] | (bytes[i + 1] << 8));
        // A high surrogate is joined only if a complete second unit follows and is a low
        // surrogate. Bytes 3D D8 00 DE give units D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The extra step of 2 plus the loop's own 2 skips all four bytes.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < count) {
            char32_t low = static_cast<char32_t>(bytes[i + 2] | (bytes[i + 3] << 8));
            if (low >= 0xDC00 && low < 0xE000) {
                out += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Reached by a high surrogate without its partner and by a low one on its own. After a
        // failed pairing only this unit is consumed, so the next one is still decoded in its own
        // right.
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
        out += static_cast<wchar_t>(unit);
    }
    return out;
}

// Gives the in-memory bytes of the wchar_t characters, the layout in which the registry stores
// strings. With terminate set, the copy takes one more character than size(), which is the null
// that c_str() guarantees. An empty text without terminator gives no bytes.
std::vector<uint8_t> WideBytes(const std::wstring& text, bool terminate) {
    std::vector<uint8_t> bytes((text.size() + (terminate ? 1 : 0)) * sizeof(wchar_t));
    if (!bytes.empty()) std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

// The words of a line, split at blanks.
std::vector<std::wstring> Words(const std::wstring& text) {
    std::vector<std::wstring> words;
    size_t pos = 0;
    for (;;) {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size()) return words;
        size_t end = pos;
        while (end < text.size() && !IsBlank(text[end])) ++end;
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
}

bool EqualsNoCase(const std::wstring& word, const wchar_t* keyword) {
    return word.size() == std::wcslen(keyword) && StartsWithNoCase(word, 0, keyword);
}

bool IsVariableName(const std::wstring& word) {
    if (word.empty()) return false;
    for (wchar_t c : word)
        if (!(std::iswalnum(static_cast<wint_t>(c)) || c == L'_')) return false;
    return true;
}

class Parser {
public:
    Parser(std::vector<std::wstring> lines, const std::string& source, const RegImportVariables& defined,
           RegImportError* error)
        : lines_(std::move(lines)), source_(source), defined_(defined), error_(error) {}

    bool Run() {
        ReadHeader();
        for (; line_ < lines_.size(); ++line_) {
            std::wstring text = Trim(lines_[line_]);
            if (text.empty() || text[0] == L';') continue;
            const std::vector<std::wstring> words = Words(text);
            if (EqualsNoCase(words[0], L"IF") || EqualsNoCase(words[0], L"ENDIF")) {
                if (!Condition(words)) return false;
                continue;
            }
            if (skipping_ > 0) continue;
            bool ok = text[0] == L'[' ? KeyLine(text)
                    : text[0] == L'"' || text[0] == L'@' ? ValueLine(text)
                    : Fail("unrecognised line");
            if (!ok) return false;
        }
        if (!conditions_.empty()) {
            line_ = conditions_.back().line;
            return Fail("IF without ENDIF");
        }
        return true;
    }

    const std::vector<detail::RegOperation>& Operations() const { return operations_; }

private:
    // None holds until the first key line. Deleted is kept apart from None because a value below a
    // deleted key would create that key again when applied; ValueLine refuses it instead.
    enum class KeyState { None, Open, Deleted };

    // Always returns false, so a caller can report and give up in one statement. The error pointer
    // may be null, and then only the result tells of the failure.
    bool Fail(const std::string& reason) {
        if (error_ != nullptr) {
            error_->file = source_;
            error_->line = static_cast<int>(line_ + 1);
            error_->reason = reason;
        }
        return false;
    }

    // A first line that is not blank and is the REGEDIT4 header makes a
    // REGEDIT4 file; without it the text is in the registry compiler's form.
    void ReadHeader() {
        for (size_t line = 0; line < lines_.size(); ++line) {
            std::wstring text = Trim(lines_[line]);
            if (text.empty()) continue;
            if (text == L"REGEDIT4" || text == L"Windows Registry Editor Version 5.00") {
                regedit_ = true;
                line_ = line + 1;
            }
            return;
        }
    }

    // IF NAME [!] and ENDIF. Lines under a condition that does not hold are
    // left out unread, as the image builder leaves them out; the conditions
    // among them still pair.
    bool Condition(const std::vector<std::wstring>& words) {
        if (regedit_) return Fail("IF and ENDIF belong to the registry compiler's form, not to a REGEDIT4 file");
        if (EqualsNoCase(words[0], L"ENDIF")) {
            if (words.size() != 1) return Fail("unexpected text after ENDIF");
            if (conditions_.empty()) return Fail("ENDIF without IF");
            if (!conditions_.back().holds) --skipping_;
            conditions_.pop_back();
            return true;
        }
        const bool negated = words.size() == 3 && words[2] == L"!";
        if (!(words.size() == 2 || negated) || !IsVariableName(words[1]))
            return Fail("IF takes a build variable's name, and ! to test that it is not set");
        bool set = false;
        for (const std::string& name : defined_) set = set || EqualsNoCase(words[1], FromUtf8(name).c_str());
        const bool holds = skipping_ == 0 && set != negated;
        if (!holds) ++skipping_;
        conditions_.push_back(Open{line_, holds});
        return true;
    }

    bool KeyLine(const std::wstring& text) {
        if (text.back() != L']' || text.size() < 2) return Fail("key line without closing ]");
        std::wstring path = text.substr(1, text.size() - 2);
        bool remove = !path.empty() && path[0] == L'-';
        if (remove) path.erase(0, 1);
        size_t rootLength = std::wcslen(kRoot);
        // The character after the root must be a backslash or the end, otherwise a longer name
        // such as HKEY_LOCAL_MACHINEX would pass the prefix test.
        if (!StartsWithNoCase(path, 0, kRoot) || (path.size() > rootLength && path[rootLength] != L'\\'))
            return Fail("only HKEY_LOCAL_MACHINE keys can be imported");
        std::wstring key = path.size() > rootLength ? path.substr(rootLength + 1) : L"";
        // The registry ignores empty path components, so a path of backslashes alone also means
        // the root, and deleting the root would clear every key. Both spellings are therefore
        // refused here.
        if (remove && key.find_first_not_of(L'\\') == std::wstring::npos)
            return Fail("HKEY_LOCAL_MACHINE itself cannot be deleted");
        detail::RegOperation op;
        op.kind = remove ? detail::RegOperation::DeleteKey : detail::RegOperation::CreateKey;
        op.key = key;
        operations_.push_back(op);
        // Later value lines belong to this key until the next key line replaces it.
        key_ = key;
        keyState_ = remove ? KeyState::Deleted : KeyState::Open;
        return true;
    }

    // A quoted string at text[pos] (the opening quote); pos ends past the closing one.
    bool QuotedString(const std::wstring& text, size_t& pos, std::wstring& out) {
        // Appends the unescaped characters to out. An escape consumes two characters, so an
        // escaped quote does not end the string: a\"b yields a"b. On failure pos and out are left
        // partly advanced.
        for (++pos; pos < text.size(); ++pos) {
            wchar_t c = text[pos];
            if (c == L'"') {
                ++pos;
                return true;
            }
            if (c == L'\\') {
                if (pos + 1 >= text.size() || (text[pos + 1] != L'\\' && text[pos + 1] != L'"'))
                    return Fail("unknown escape in string (only \\\\ and \\\" are allowed)");
                c = text[++pos];
            }
            out += c;
        }
        return Fail("unterminated string");
    }

    bool ValueLine(const std::wstring& text) {
        if (keyState_ == KeyState::None) return Fail("value outside a key");
        if (keyState_ == KeyState::Deleted) return Fail("value under a deleted key");
        detail::RegOperation op;
        op.key = key_;
        size_t pos = 0;
        if (text[0] == L'@') {
            pos = 1;
        } else if (!QuotedString(text, pos, op.name)) {
            return false;
        }
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] != L'=') return Fail("expected = after the value name");
        // Trimming here lets blanks surround the equals sign and lets ValueData compare the data
        // exactly. A name written as "" leaves op.name empty, the same as @.
        std::wstring data = Trim(text.substr(pos + 1));
        if (!ValueData(data, op)) return false;
        operations_.push_back(op);
        return true;
    }

    bool ValueData(const std::wstring& data, detail::RegOperation& op) {
        if (data == L"-") {
            op.kind = detail::RegOperation::DeleteValue;
            return true;
        }
        op.kind = detail::RegOperation::SetValue;
        if (!data.empty() && data[0] == L'"') {
            size_t pos = 0;
            std::wstring text;
            if (!QuotedString(data, pos, text)) return false;
            // The data is already trimmed, so anything left after the closing quote is an error, a
            // trailing comment included.
            if (pos != data.size()) return Fail("unexpected text after the string");
            op.type = REG_SZ;
            op.bytes = WideBytes(text, true);
            return true;
        }
        if (StartsWithNoCase(data, 0, L"dword:")) return Dword(data.substr(6), op);
        if (StartsWithNoCase(data, 0, L"hex")) return Hex(data, op);
        return Fail("unknown value type");
    }

    bool Dword(const std::wstring& digits, detail::RegOperation& op) {
        // Eight digits are at most 32 bits, so the shifts below lose nothing. "0000000a" gives 10.
        // A blank after the colon is not skipped and fails as a bad digit.
        if (digits.empty() || digits.size() > 8) return Fail("dword needs 1 to 8 hex digits");
        uint32_t value = 0;
        for (wchar_t c : digits) {
            if (HexValue(c) < 0) return Fail("dword needs 1 to 8 hex digits");
            value = value << 4 | static_cast<uint32_t>(HexValue(c));
        }
        op.type = REG_DWORD;
        op.bytes.resize(sizeof(value));
        std::memcpy(op.bytes.data(), &value, sizeof(value));
        return true;
    }

    // "hex:" or "hex(N):" and a list of bytes, possibly continued on the
    // following lines.
    bool Hex(const std::wstring& data, detail::RegOperation& op) {
        size_t pos = 3;
        op.type = REG_BINARY;
        if (pos < data.size() && data[pos] == L'(') {
            size_t close = data.find(L')', pos);
            // The difference counts the characters between the parentheses: in "hex(7):" pos is 3
            // and close is 5, so there is one digit. The limit of 8 keeps the type within 32 bits.
            if (close == std::wstring::npos || close == pos + 1 || close - pos - 1 > 8)
                return Fail("hex(N) needs a type of 1 to 8 hex digits");
            uint32_t type = 0;
            for (size_t i = pos + 1; i < close; ++i) {
                if (HexValue(data[i]) < 0) return Fail("hex(N) needs a type of 1 to 8 hex digits");
                type = type << 4 | static_cast<uint32_t>(HexValue(data[i]));
            }
            op.type = type;
            pos = close + 1;
        }
        if (pos >= data.size() || data[pos] != L':') return Fail("expected : after hex");
        std::vector<uint8_t> bytes;
        if (!HexBytes(data.substr(pos + 1), bytes)) return false;
        if (op.type == REG_SZ || op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ) {
            if (bytes.size() % 2 != 0) return Fail("UTF-16 string data of odd length");
            // No terminator is added, since the listed bytes must bring their own. The bytes
            // 41,00,00,00 become two wide characters, an A and a null, so the stored size follows
            // wchar_t and not the listed count.
            op.bytes = WideBytes(FromUtf16(bytes.data(), bytes.size()), false);
        } else {
            op.bytes = std::move(bytes);
        }
        return true;
    }

    // Takes the text by value because a continuation replaces it with the next line. An empty list
    // and a trailing comma are accepted, and a blank continuation line ends the list.
    bool HexBytes(std::wstring text, std::vector<uint8_t>& bytes) {
        size_t pos = 0;
        for (;;) {
            while (pos < text.size() && IsBlank(text[pos])) ++pos;
            if (pos >= text.size()) return true;
            // A backslash continues the list only when nothing but blanks follows it. Elsewhere it
            // falls through and fails as a bad hex byte.
            if (text[pos] == L'\\' && Trim(text.substr(pos + 1)).empty()) {
                if (line_ + 1 >= lines_.size()) return Fail("line continuation at the end of the file");
                // Moving line_ itself keeps Run from parsing the consumed line again and makes
                // errors name the continued line.
                text = Trim(lines_[++line_]);
                pos = 0;
                continue;
            }
            int high = HexValue(text[pos]);
            if (high < 0) return Fail("bad hex byte");
            int value = high;
            ++pos;
            // One digit is enough for a byte, so "a" is 0x0A. At most two are taken: "123" reads
            // 0x12 and then fails for want of a comma.
            if (pos < text.size() && HexValue(text[pos]) >= 0) value = value * 16 + HexValue(text[pos++]);
            bytes.push_back(static_cast<uint8_t>(value));
            while (pos < text.size() && IsBlank(text[pos])) ++pos;
            if (pos < text.size() && text[pos] == L',') ++pos;
            else if (pos < text.size() && text[pos] != L'\\') return Fail("expected , between hex bytes");
        }
    }

    // An IF whose ENDIF has not come yet, and whether its lines count.
    struct Open {
        size_t line;
        bool holds;
    };

    std::vector<std::wstring> lines_;
    std::string source_;
    const RegImportVariables& defined_;
    RegImportError* error_;
    size_t line_ = 0;
    bool regedit_ = false;
    std::vector<Open> conditions_;
    int skipping_ = 0;  // conditions open that do not hold (or lie inside one)
    std::wstring key_;
    KeyState keyState_ = KeyState::None;
    std::vector<detail::RegOperation> operations_;
};

// The text as wide lines: UTF-16LE after its byte-order mark, else UTF-8
// (with or without a mark).
std::vector<std::wstring> Lines(const std::string& bytes) {
    std::wstring text;
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
        text = FromUtf16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = FromUtf8(bytes.substr(3));
    } else {
        text = FromUtf8(bytes);
    }
    std::vector<std::wstring> lines;
    size_t begin = 0;
    // Text after the last newline still counts as a line, while a final newline adds no empty one.
    for (size_t end; (end = text.find(L'\n', begin)) != std::wstring::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    if (begin < text.size()) lines.push_back(text.substr(begin));
    return lines;
}

bool TooLarge(const std::string& source, RegImportError* error) {
    if (error != nullptr) *error = RegImportError{source, 0, "larger than 16 MiB"};
    return false;
}

}  // namespace

bool RegImportText(const std::string& text, const std::string& sourceName, RegImportError* error,
                   std::vector<RegImportChange>* changes, const RegImportVariables& defined) {
    if (text.size() > kMaxTextBytes) return TooLarge(sourceName, error);
    Parser parser(Lines(text), sourceName, defined, error);
    if (!parser.Run()) return false;
    detail::RegApply(parser.Operations());
    if (changes != nullptr) {
        changes->clear();
        for (const detail::RegOperation& op : parser.Operations()) {
            RegImportChange change;
            switch (op.kind) {
                case detail::RegOperation::CreateKey: continue;
                case detail::RegOperation::DeleteKey: change.kind = RegImportChange::DeleteKey; break;
                case detail::RegOperation::SetValue: change.kind = RegImportChange::SetValue; break;
                case detail::RegOperation::DeleteValue: change.kind = RegImportChange::DeleteValue; break;
            }
            change.key = op.key;
            change.name = op.name;
            changes->push_back(change);
        }
    }
    return true;
}

bool RegImportFile(const std::string& path, RegImportError* error, const RegImportVariables& defined) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error != nullptr) *error = RegImportError{path, 0, std::string("cannot open: ") + std::strerror(errno)};
        return false;
    }
    std::string text;
    char chunk[65536];
    while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(file.gcount()));
        if (text.size() > kMaxTextBytes) return TooLarge(path, error);
    }
    return RegImportText(text, path, error, nullptr, defined);
}

}  // namespace host
