// The touchp.dll hand-off: absent, incomplete, and recording secondary
// drivers, each test in the library directory of its own variant.
#include <cstdlib>

#include "notify_fixture.h"

namespace notifytest {
namespace {

const std::wstring kSecondaryKey = L"Software\\NotifyTests\\touchp";

BOOL WindowManagerCallback(SampleFlags, INT, INT) { return TRUE; }

// A board whose screen grows by one pixel each way at every query, so the
// record of each point shows whether the size was read afresh for it.
class GrowingScreenBoard : public host::Board {
public:
    BOOL IoControl(DWORD, void*, DWORD, void*, DWORD, DWORD*) override { return FALSE; }
    uint32_t MainId() override { return 0x69054110u; }
    int ScreenWidth() override { return 800 + widthQueries_++; }
    int ScreenHeight() override { return 600 + heightQueries_++; }

private:
    int widthQueries_ = 0;
    int heightQueries_ = 0;
};

class SecondaryHandOff : public NotifyFixture {
protected:
    void TearDown() override {
        // The hand-off never unloads the secondary driver; a later test in this
        // process must find it unloaded, as at the start of a system.
        UnloadSecondary();
        host::SetLibraryDirectory(std::string());  // back to one without touchp.dll
        host::SetBoard(nullptr);
        Core.TouchCallback = nullptr;
        NotifyFixture::TearDown();
    }
    void UseVariant(const std::string& variant) {
        UnloadSecondary();
        host::SetLibraryDirectory(std::string(NOTIFY_SECONDARY_DIR) + "/" + variant);
    }
    // Frees touchp.dll of the current directory as often as it was loaded.
    static void UnloadSecondary() {
        const unsigned loads = Loads();
        if (loads == 0) return;
        HMODULE module = LoadLibraryW(L"touchp.dll");
        for (unsigned i = 0; i <= loads; ++i) FreeLibrary(module);
    }
    // What one enabling does: the callback is stored, then the hand-off runs.
    static void Enable(TouchCallbackFn callback) {
        Core.TouchCallback = callback;
        ChainSecondaryDriver();
    }
    static unsigned Loads() { return host::LibraryLoadCount(L"touchp.dll"); }
};

std::string Points(int n, int width, int height) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "touchp point " + std::to_string(i) + " " + std::to_string(width) + "x" +
               std::to_string(height) + "\r\n";
    return out;
}

// The four screen positions the hand-off should pass for `reported` points.
std::string Calibration(int reported) {
    std::string out = "touchp calibration 4:";
    for (int i = 0; i < 4; ++i) {
        const bool known = i < reported;
        out += " (" + std::to_string(known ? 100 * (i + 1) + 1 : 0) + "," +
               std::to_string(known ? 100 * (i + 1) + 2 : 0) + ")/(0,0)";
    }
    return out + "\r\n";
}

TEST_F(SecondaryHandOff, AbsentLibraryChangesNothing) {
    UseVariant("absent");  // a directory without touchp.dll
    Enable(&WindowManagerCallback);
    EXPECT_EQ(Loads(), 0u);
    EXPECT_EQ(host::DebugOutputUtf8(), "");
    EXPECT_EQ(host::OpenHandleCount(), baseHandles_);
}

// One of the three functions missing: loaded, nothing called, not unloaded.
TEST_F(SecondaryHandOff, MissingFunctionLoadsButCallsNothing) {
    for (const char* variant : {"noenable", "nocalibration", "nocaps"}) {
        SCOPED_TRACE(variant);
        UseVariant(variant);
        host::ClearDebugOutput();
        Enable(&WindowManagerCallback);
        EXPECT_EQ(Loads(), 1u);
        EXPECT_EQ(host::DebugOutputUtf8(), "touchp attach\r\n");
    }
}

// Reported point counts: at most points 0 to 3 are asked for, unreported ones
// are 0, a refused count query counts as 0 points, and the calibration always
// has 4 points against raw zeros.
TEST_F(SecondaryHandOff, PointCountsTable) {
    struct Row {
        int reported;      // -1: the count query is refused
        int askedFor;
    };
    const Row rows[] = {{5, 4}, {4, 4}, {2, 2}, {0, 0}, {-3, 0}, {-1, 0}};
    UseVariant("recorder");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reported);
        host::RegClear();
        if (row.reported == -1)
            host::RegSetDword(kSecondaryKey, L"CountRefused", 1);
        else
            host::RegSetDword(kSecondaryKey, L"Points", static_cast<uint32_t>(row.reported));
        const std::string attach = Loads() == 0 ? "touchp attach\r\n" : "";
        host::ClearDebugOutput();
        Enable(&WindowManagerCallback);
        EXPECT_EQ(host::DebugOutputUtf8(), attach + "touchp enable\r\ntouchp count\r\n" +
                                               Points(row.askedFor, 640, 480) +
                                               Calibration(row.askedFor));
    }
}

// Each enabling loads the library once more and enables it with the
// callback current then.
TEST_F(SecondaryHandOff, EveryEnablingLoadsAgainWithCurrentCallback) {
    UseVariant("recorder");
    host::RegSetDword(kSecondaryKey, L"Points", 1);
    Enable(&WindowManagerCallback);
    EXPECT_EQ(Loads(), 1u);
    EXPECT_EQ(SecondaryEnabledWith(), &WindowManagerCallback);
    host::ClearDebugOutput();
    Enable(nullptr);
    EXPECT_EQ(Loads(), 2u);
    EXPECT_EQ(SecondaryEnabledWith(), nullptr);
    EXPECT_EQ(host::DebugOutputUtf8(),
              "touchp enable\r\ntouchp count\r\n" + Points(1, 640, 480) + Calibration(1));
}

// The screen's width and height are read afresh for every point.
TEST_F(SecondaryHandOff, ScreenSizeIsReadForEveryPoint) {
    UseVariant("recorder");
    host::RegSetDword(kSecondaryKey, L"Points", 3);
    GrowingScreenBoard board;
    host::SetBoard(&board);
    Enable(&WindowManagerCallback);
    host::SetBoard(nullptr);
    std::string points;
    for (int i = 0; i < 3; ++i)
        points += "touchp point " + std::to_string(i) + " " + std::to_string(800 + i) + "x" +
                  std::to_string(600 + i) + "\r\n";
    EXPECT_EQ(host::DebugOutputUtf8(), "touchp attach\r\ntouchp enable\r\ntouchp count\r\n" +
                                           points + Calibration(3));
}

}  // namespace
}  // namespace notifytest
