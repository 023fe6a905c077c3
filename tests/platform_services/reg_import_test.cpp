// The .reg import: what module builders write loads as the driver reads it;
// a malformed line is reported with file, line and reason and nothing of the
// file is applied.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host.h"

namespace {

// Feeds .reg text, bytes and files to the host registry's importer, then reads the result back
// through the Win32 calls a driver would use. The registry is shared by the whole process, so the
// fixture clears it before each test, and the table-driven tests that apply values clear it again
// per row. Successful imports are judged by the stored type and raw bytes as well as by the list
// of changes. Refused imports are judged by the error record and by what the registry still holds
// afterwards.
const wchar_t* const kTouchKey = L"HARDWARE\\DEVICEMAP\\TOUCH";

// Outcome of one lookup. An empty value and a failed lookup both leave bytes empty, so only result
// tells them apart.
struct Read {
    LONG result;
    DWORD type;
    std::vector<BYTE> bytes;
};

// The key path is relative to HKEY_LOCAL_MACHINE, and a null name asks for the key's default
// value. Any failure to open the key is returned as ERROR_FILE_NOT_FOUND, whatever the open call
// said.
Read Query(const wchar_t* key, const wchar_t* name) {
    Read read{ERROR_FILE_NOT_FOUND, 0, {}};
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, 0, &h) != ERROR_SUCCESS) return read;
    read.bytes.resize(1024);
    // Goes in as the buffer's capacity in bytes and comes back as the value's size. A value over
    // 1024 bytes makes the query fail instead of being cut short.
    DWORD size = static_cast<DWORD>(read.bytes.size());
    read.result = RegQueryValueExW(h, name, nullptr, &read.type, read.bytes.data(), &size);
    read.bytes.resize(read.result == ERROR_SUCCESS ? size : 0);
    RegCloseKey(h);
    return read;
}

// Looks only under the touch key. The expectations don't stop the test, so a missing value or one
// that isn't 4 bytes long records a failure or yields 0, and the caller carries on.
DWORD QueryDword(const wchar_t* name) {
    Read r = Query(kTouchKey, name);
    EXPECT_EQ(r.result, ERROR_SUCCESS) << name;
    EXPECT_EQ(r.type, REG_DWORD) << name;
    DWORD value = 0;
    if (r.bytes.size() == 4) std::memcpy(&value, r.bytes.data(), 4);
    return value;
}

// Takes the length from the byte count, not from a terminator, so stored and embedded NULs stay in
// the result and the callers can compare them.
std::wstring AsWide(const std::vector<BYTE>& bytes) {
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

class PlatformServicesRegImport : public ::testing::Test {
protected:
    void SetUp() override { host::RegClear(); }
};

TEST_F(PlatformServicesRegImport, ModuleBuildersFile) {
    // Covers the REGEDIT4 form with CRLF line ends: a comment, blank lines, two keys, each value
    // type, escapes, and a hex list continued by a trailing backslash onto an indented line.
    const char* text =
        "REGEDIT4\r\n"
        "\r\n"
        "; touch settings of this module\r\n"
        "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\r\n"
        "\"SamplingInterval\"=dword:0000000a\r\n"
        "\"maxcalerror\"=dword:FFFFFFFF\r\n"
        "\"TouchButton0\"=\"-40,0,40,30,91\"\r\n"
        "\"Escaped\"=\"a\\\\b \\\"q\\\"\"\r\n"
        "\"Calib\"=hex:01,02,\\\r\n"
        "  ff, 0A\r\n"
        "\"Multi\"=hex(7):61,00,62,00,00,00,63,00,00,00,00,00\r\n"
        "\"Expand\"=hex(2):25,00,41,00,00,00\r\n"
        "\"Empty\"=hex:\r\n"
        "@=\"default\"\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\System\\GWE]\r\n"
        "\"ActivityEvent\"=\"PowerManager/ActivityTimer/UserActivity\"\r\n";
    host::RegImportError error;
    ASSERT_TRUE(host::RegImportText(text, "module.reg", &error)) << error.ToString();
    EXPECT_EQ(QueryDword(L"SamplingInterval"), 10u);
    // The file spells this name maxcalerror, so the lookup must ignore case.
    EXPECT_EQ(QueryDword(L"MaxCalError"), 0xFFFFFFFFu);
    Read button = Query(kTouchKey, L"TouchButton0");
    EXPECT_EQ(button.type, REG_SZ);
    // A string is stored with its terminating NUL, which the expected text has to append
    // explicitly.
    EXPECT_EQ(AsWide(button.bytes), std::wstring(L"-40,0,40,30,91") + L'\0');
    EXPECT_EQ(AsWide(Query(kTouchKey, L"Escaped").bytes), std::wstring(L"a\\b \"q\"") + L'\0');
    Read calib = Query(kTouchKey, L"Calib");
    EXPECT_EQ(calib.type, REG_BINARY);
    // Both physical lines of the continued list end up in one value. The space before 0A is
    // skipped, and hex digits count in either case.
    EXPECT_EQ(calib.bytes, (std::vector<BYTE>{0x01, 0x02, 0xFF, 0x0A}));
    Read multi = Query(kTouchKey, L"Multi");
    EXPECT_EQ(multi.type, REG_MULTI_SZ);
    // The twelve bytes are six UTF-16 units: a, b, NUL, c, NUL, NUL. The explicit length 6 is
    // needed because building the string from the bare literal would stop at the first NUL.
    EXPECT_EQ(AsWide(multi.bytes), std::wstring(L"ab\0c\0\0", 6));  // UTF-16LE stored as WCHAR
    Read expand = Query(kTouchKey, L"Expand");
    EXPECT_EQ(expand.type, REG_EXPAND_SZ);
    EXPECT_EQ(AsWide(expand.bytes), std::wstring(L"%A\0", 3));
    EXPECT_TRUE(Query(kTouchKey, L"Empty").bytes.empty());
    // A null name reads the value that the @= line set.
    EXPECT_EQ(AsWide(Query(kTouchKey, nullptr).bytes), std::wstring(L"default") + L'\0');
    EXPECT_EQ(Query(L"System\\GWE", L"ActivityEvent").result, ERROR_SUCCESS);
}

TEST_F(PlatformServicesRegImport, DeletionsAndVersion5Header) {
    // Seeds one value to delete, a neighbour that must survive, and a subkey whose parent the file
    // deletes.
    host::RegSetDword(kTouchKey, L"Samples", 5);
    host::RegSetDword(kTouchKey, L"Filter", 1);
    host::RegSetDword(L"HARDWARE\\OTHER\\SUB", L"x", 1);
    const char* text =
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n"
        "\"Samples\"=-\n"
        "[-HKEY_LOCAL_MACHINE\\HARDWARE\\OTHER]\n"
        "[hkey_local_machine\\HARDWARE\\Empty]\n";
    host::RegImportError error;
    std::vector<host::RegImportChange> changes;
    ASSERT_TRUE(host::RegImportText(text, "v5.reg", &error, &changes)) << error.ToString();
    // What the file changed, for accounts of where a value came from.
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(host::RegImportChange::DeleteValue, changes[0].kind);
    EXPECT_EQ(L"Samples", changes[0].name);
    // A key counts as within itself. Case and a trailing backslash make no difference.
    EXPECT_TRUE(host::RegKeyWithin(changes[0].key, L"hardware\\devicemap\\touch\\"));
    EXPECT_EQ(host::RegImportChange::DeleteKey, changes[1].kind);
    EXPECT_TRUE(host::RegKeyWithin(L"HARDWARE\\OTHER\\SUB", changes[1].key));
    // Containment goes by whole path components: OTHERS begins with the letters of OTHER but is a
    // different key.
    EXPECT_FALSE(host::RegKeyWithin(L"HARDWARE\\OTHERS", changes[1].key));
    EXPECT_FALSE(host::RegKeyWithin(kTouchKey, changes[1].key));
    EXPECT_EQ(Query(kTouchKey, L"Samples").result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QueryDword(L"Filter"), 1u);
    HKEY key = nullptr;
    // Only the parent was named in the file, so its subkey has to go with it.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\OTHER\\SUB", 0, 0, &key), ERROR_FILE_NOT_FOUND);
    // A header with no values under it still creates its key, and the root name is accepted in
    // lower case. Neither this nor the TOUCH header is listed in changes, which is why two entries
    // were expected above.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\Empty", 0, 0, &key), ERROR_SUCCESS);  // created
    RegCloseKey(key);
}

TEST_F(PlatformServicesRegImport, Utf16FileWithByteOrderMark) {
    std::u16string text = u"\uFEFFWindows Registry Editor Version 5.00\r\n"
                          u"[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\r\n"
                          u"\"Name\"=\"caf\u00E9\"\r\n";
    std::string bytes;
    for (char16_t c : text) {
        // Low byte first gives little-endian order, so the mark U+FEFF becomes FF FE and U+00E9
        // becomes E9 00.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    host::RegImportError error;
    ASSERT_TRUE(host::RegImportText(bytes, "utf16.reg", &error)) << error.ToString();
    EXPECT_EQ(AsWide(Query(kTouchKey, L"Name").bytes), std::wstring(L"caf\x00E9") + L'\0');
}

TEST_F(PlatformServicesRegImport, MalformedLinesAreReportedAndNothingIsApplied) {
    struct Row { const char* body; int line; const char* reason; };
    const Row rows[] = {
        {"[HKEY_CURRENT_USER\\X]\n", 2, "only HKEY_LOCAL_MACHINE"},
        {"[HKEY_LOCAL_MACHINEX\\Y]\n", 2, "only HKEY_LOCAL_MACHINE"},
        {"[HKEY_LOCAL_MACHINE\\X\n", 2, "without closing ]"},
        {"[-HKEY_LOCAL_MACHINE]\n", 2, "cannot be deleted"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:123456789\n", 3, "1 to 8 hex digits"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:\n", 3, "1 to 8 hex digits"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:12g4\n", 3, "1 to 8 hex digits"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"a\\n\"\n", 3, "unknown escape"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"open\n", 3, "unterminated string"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"a\" x\n", 3, "unexpected text after the string"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v=1\n", 3, "unterminated string"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\" dword:1\n", 3, "expected ="},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=qword:1\n", 3, "unknown value type"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex:01,zz\n", 3, "bad hex byte"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex:012\n", 3, "expected , between hex bytes"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex:01,\\\n  02,\\\n  0x\n", 5, "expected , between hex bytes"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex:01,\\\n", 3, "continuation at the end"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex(7):61,00,62\n", 3, "odd length"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex(q):01\n", 3, "hex(N)"},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex;01\n", 3, "expected : after hex"},
        {"[-HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:1\n", 3, "under a deleted key"},
        {"[HKEY_LOCAL_MACHINE\\K]\nnonsense\n", 3, "unrecognised line"},
    };
    for (const Row& row : rows) {
        host::RegClear();
        host::RegSetDword(kTouchKey, L"Kept", 1);
        // A good value first: the import is atomic, so it must not appear.
        std::string text = std::string("REGEDIT4\n") + row.body;
        text.insert(9, "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n\"Early\"=dword:1\n");
        host::RegImportError error;
        // Starts with one entry, so that clearing the list or adding the early value to it would
        // change the size.
        std::vector<host::RegImportChange> changes(1);
        EXPECT_FALSE(host::RegImportText(text, "bad.reg", &error, &changes)) << row.body;
        EXPECT_EQ(1u, changes.size()) << "changes of a refused import are left alone";
        EXPECT_EQ(error.file, "bad.reg");
        EXPECT_EQ(error.line, row.line + 2) << row.body;
        EXPECT_NE(error.reason.find(row.reason), std::string::npos) << row.body << " -> " << error.reason;
        EXPECT_EQ(error.ToString(), "bad.reg:" + std::to_string(row.line + 2) + ": " + error.reason);
        EXPECT_EQ(Query(kTouchKey, L"Early").result, ERROR_FILE_NOT_FOUND) << row.body;
        // Values from before the import must outlive a refused one too.
        EXPECT_EQ(QueryDword(L"Kept"), 1u);
    }
}

TEST_F(PlatformServicesRegImport, ValueBeforeAnyKey) {
    host::RegImportError error;
    EXPECT_FALSE(host::RegImportText("REGEDIT4\n\"v\"=dword:1\n", "k.reg", &error));
    EXPECT_EQ(error.ToString(), "k.reg:2: value outside a key");
}

// The Windows CE registry compiler's form: no header, and lines under
// IF NAME [!] ... ENDIF that count only when the build variable is set (or,
// with !, not set). Which values a text gives, for each set of variables.
TEST_F(PlatformServicesRegImport, RegistryCompilersFormWithConditions) {
    const char* text =
        "; a board package's fragment\r\n"
        "IF BSP_NOTOUCH !\r\n"
        "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\r\n"
        "\"Samples\"=dword:5\r\n"
        "if bsp_fast\r\n"  // keywords and names without case, nested
        "\"SamplingInterval\"=dword:a\r\n"
        "ENDIF\r\n"
        "ENDIF\r\n"
        "IF BSP_NOTOUCH\r\n"
        "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\r\n"
        "\"Disabled\"=dword:1\r\n"
        "IF BSP_FAST !\r\n"
        "lines that do not count are not read\r\n"
        "ENDIF\r\n"
        "ENDIF\r\n";
    // With nothing defined, only Samples is set. With both variables defined, the first block is
    // skipped along with its nested IF, although BSP_FAST is set, so only Disabled remains. The
    // unreadable line is skipped in each case: either its own IF fails or the block around it
    // does.
    const struct {
        host::RegImportVariables defined;
        bool samples, interval, disabled;
    } cases[] = {
        {{}, true, false, false},
        {{"BSP_FAST"}, true, true, false},
        {{"BSP_NOTOUCH", "BSP_FAST"}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.defined));
        host::RegClear();
        host::RegImportError error;
        std::vector<host::RegImportChange> changes;
        ASSERT_TRUE(host::RegImportText(text, "platform.reg", &error, &changes, c.defined)) << error.ToString();
        // Each value set is one change and key headers add none, so defining BSP_FAST alone gives
        // 1 + 1 + 0 = 2.
        EXPECT_EQ(changes.size(), size_t(c.samples) + size_t(c.interval) + size_t(c.disabled));
        EXPECT_EQ(Query(kTouchKey, L"Samples").result == ERROR_SUCCESS, c.samples);
        EXPECT_EQ(Query(kTouchKey, L"SamplingInterval").result == ERROR_SUCCESS, c.interval);
        EXPECT_EQ(Query(kTouchKey, L"Disabled").result == ERROR_SUCCESS, c.disabled);
    }
    host::RegImportError error;
    EXPECT_TRUE(host::RegImportText("", "empty.reg", &error)) << error.ToString();  // a fragment of nothing
}

TEST_F(PlatformServicesRegImport, MalformedConditionsAreReported) {
    struct Row { const char* text; int line; const char* reason; };
    const Row rows[] = {
        {"ENDIF\n", 1, "ENDIF without IF"},
        {"; x\nIF A\n[HKEY_LOCAL_MACHINE\\K]\n", 2, "IF without ENDIF"},
        {"IF A\nIF B !\nENDIF\n", 1, "IF without ENDIF"},
        {"IF\nENDIF\n", 1, "IF takes a build variable's name"},
        {"IF A B\nENDIF\n", 1, "IF takes a build variable's name"},
        {"IF A-B\nENDIF\n", 1, "IF takes a build variable's name"},
        {"IF A\nENDIF A\n", 2, "unexpected text after ENDIF"},
        {"REGEDIT4\nIF A\nENDIF\n", 2, "not to a REGEDIT4 file"},
        {"REGEDIT5\n", 1, "unrecognised line"},
        {"ELSE\n", 1, "unrecognised line"},
    };
    for (const Row& row : rows) {
        host::RegImportError error;
        EXPECT_FALSE(host::RegImportText(row.text, "c.reg", &error, nullptr, {"A"})) << row.text;
        EXPECT_EQ(error.line, row.line) << row.text;
        EXPECT_NE(error.reason.find(row.reason), std::string::npos) << row.text << " -> " << error.reason;
    }
}

TEST_F(PlatformServicesRegImport, Files) {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/platform-services-reg-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/touch.reg";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import opens it.
    std::ofstream(path) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n\"Samples\"=dword:5\n";
    host::RegImportError error;
    EXPECT_TRUE(host::RegImportFile(path, &error)) << error.ToString();
    EXPECT_EQ(QueryDword(L"Samples"), 5u);
    EXPECT_FALSE(host::RegImportFile(path + ".missing", &error));
    EXPECT_EQ(error.file, path + ".missing");
    EXPECT_NE(error.reason.find("cannot open"), std::string::npos);
    EXPECT_TRUE(host::RegImportFile(path, nullptr));  // the error record is optional
    // The file has to go first, because rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
