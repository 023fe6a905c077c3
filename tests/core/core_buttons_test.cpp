// Touch buttons: the filter's transition table, the hit test's edges, the
// loader, and strokes end to end through the sample thread.
#include "core_linked.h"

namespace coretest {
namespace {

using scripted::Down;
using scripted::Hold;
using scripted::Sample;
using scripted::Up;

const std::wstring kTouchKey = L"HARDWARE\\DEVICEMAP\\TOUCH";
constexpr SampleFlags kDown = SampleValid | SampleDown | SampleCalibrated;
constexpr SampleFlags kUp = SampleValid | SampleCalibrated;

void SetButton(int index, const std::wstring& text) {
    host::RegSetString(kTouchKey, L"TouchButton" + std::to_wstring(index), text);
}

// Buttons and the display size back to their state at library load.
class TouchButtonsFixture : public LinkedCore {
protected:
    void SetUp() override {
        LinkedCore::SetUp();
        tellDisplaySize_ = false;
    }
    // As the window manager's calibration screen tells the driver the display size.
    void QueryCalibrationPoint(INT width, INT height) {
        CalibrationPointCaps point{0, width, height, 0, 0};
        driver_.getDeviceCaps(TouchCapsCalibrationPoint, &point);
    }
    static std::vector<host::KeyEvent> KeysPressed() { return host::Keys(); }
    // The key events recorded: none (key -1), or one press and one release of `key`.
    static void ExpectKeyStroke(int key) {
        const std::vector<host::KeyEvent> keys = host::Keys();
        if (key < 0) {
            EXPECT_TRUE(keys.empty());
            return;
        }
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].virtualKey, key);
        EXPECT_EQ(keys[0].flags, 0u);
        EXPECT_EQ(keys[1].virtualKey, key);
        EXPECT_EQ(keys[1].flags, static_cast<uint32_t>(KEYEVENTF_KEYUP));
    }
    // A stroke of `downs` pen-down samples at x, y and its pen-up.
    static void PlayStroke(INT x, INT y, int downs) {
        std::vector<Sample> stroke = Hold(x, y, downs);
        stroke.push_back(Up());
        scripted::Play(stroke);
    }
};

// Display 100 x 80 pixels (400 x 320 quarter pixels); button 0 right of it.
TEST_F(TouchButtonsFixture, FilterTransitionTable) {
    SetButton(0, L"110,0,20,10,65");  // quarter pixels 440..520 x 0..40
    ASSERT_TRUE(LoadTouchButtons());
    SharedWordWrite(&Core.DisplayWidth, 100);
    SharedWordWrite(&Core.DisplayHeight, 80);
    struct Case {
        DWORD from;
        SampleFlags flags;
        INT x, y;
        SampleFlags outFlags;
        INT outX, outY;
        DWORD to;
        int keyFlags;  // -1: no key; else the flags of the one key event (key 65)
    };
    const SampleFlags ign = SampleIgnore;
    const Case cases[] = {
        {ButtonIdle, kUp, 1000, 1000, kUp, 1000, 1000, ButtonIdle, -1},
        {ButtonIdle, kDown, 40, 40, kDown, 40, 40, ButtonStrokeInside, -1},
        {ButtonIdle, kDown, 450, 20, kDown | ign, 450, 20, ButtonPressed, 0},
        {ButtonIdle, kDown, 2000, 2000, kDown | ign, 2000, 2000, ButtonStrokeOutside, -1},
        {ButtonStrokeInside, kDown, -5, 400, kDown, 0, 316, ButtonStrokeInside, -1},
        {ButtonStrokeInside, kUp, 500, -1, kUp, 396, 0, ButtonIdle, -1},
        {ButtonStrokeOutside, kDown, 40, 40, kDown | ign, 40, 40, ButtonStrokeOutside, -1},
        {ButtonStrokeOutside, kUp, 40, 40, kUp | ign, 40, 40, ButtonIdle, -1},
        {ButtonPressed, kDown, 40, 40, kDown | ign, 40, 40, ButtonPressed, -1},
        {ButtonPressed, kUp, 40, 40, kUp | ign, 40, 40, ButtonIdle, KEYEVENTF_KEYUP},
        {7, kDown, -9, -9, kDown, -9, -9, 7, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << " flags " << c.flags << " at "
                                          << c.x << "," << c.y);
        TouchButtons.ButtonState = c.from;
        TouchButtons.ActiveButton = c.from == ButtonPressed ? 0 : -1;
        TouchButtons.PressedKey = c.from == ButtonPressed ? 65 : 0;  // as button 0's press left it
        host::ClearKeys();
        SampleFlags flags = c.flags;
        INT x = c.x;
        INT y = c.y;
        EXPECT_TRUE(FilterTouchButtons(&flags, &x, &y));
        EXPECT_EQ(flags, c.outFlags);
        EXPECT_EQ(x, c.outX);
        EXPECT_EQ(y, c.outY);
        EXPECT_EQ(TouchButtons.ButtonState, c.to);
        const auto keys = host::Keys();
        if (c.keyFlags < 0) {
            EXPECT_TRUE(keys.empty());
        } else {
            ASSERT_EQ(keys.size(), 1u);
            EXPECT_EQ(keys[0].virtualKey, 65);
            EXPECT_EQ(keys[0].scanCode, 0);
            EXPECT_EQ(keys[0].flags, static_cast<uint32_t>(c.keyFlags));
        }
        EXPECT_EQ(TouchButtons.ActiveButton, c.to == ButtonPressed ? 0 : -1);
    }
}

TEST_F(TouchButtonsFixture, HitTestEdgesAndOverlaps) {
    SetButton(0, L"-10,-10,10,10,1");  // -40..0 x -40..0
    SetButton(1, L"-20,-20,30,30,2");  // -80..40, overlaps 0 and the display
    ASSERT_TRUE(LoadTouchButtons());
    SharedWordWrite(&Core.DisplayWidth, 100);
    SharedWordWrite(&Core.DisplayHeight, 80);
    struct Case {
        INT x, y;
        BOOL inside;
        INT index;
    };
    const Case cases[] = {
        {0, 0, TRUE, -1},      {399, 319, TRUE, -1},  // the display wins where it lies
        {400, 0, FALSE, -1},   {0, 320, FALSE, -1},   // X = width x 4 is outside
        {-1, -1, FALSE, 0},                           // overlap: the lower index wins
        {-40, -40, FALSE, 0},                         // inclusive left and top
        {-41, 0, FALSE, 1},    {-80, -80, FALSE, 1},  // only button 1
        {40, -1, FALSE, 1},                           // inclusive right edge
        {-81, 0, FALSE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        INT index = -1;
        EXPECT_EQ(TouchButtonHitTest(c.x, c.y, &index), c.inside);
        EXPECT_EQ(index, c.index);
    }
}

TEST_F(TouchButtonsFixture, LoaderReadsUpToTheFirstMissingOrUnreadableValue) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::wstring>> values;
        DWORD count;
        std::wstring debug;
    };
    const std::wstring load0 = L"Load TouchButton: PosX 1,PosY 2,width 3,height 4,vkKey 5 \n\r";
    const Case cases[] = {
        {"gap at index 1", {{0, L"1,2,3,4,5"}, {2, L"6,7,8,9,10"}}, 1, load0},
        {"malformed at index 1",
         {{0, L"1,2,3,4,5"}, {1, L"1,2,x,4,5"}, {2, L"6,7,8,9,10"}},
         1,
         load0 + L"Load TouchButton: TouchButton1 is not PosX,PosY,width,height,vkKey; list ends\r\n"},
        {"too long at index 1", {{0, L"1,2,3,4,5"}, {1, L"1,2,3,4,5" + std::wstring(300, L' ')}}, 1,
         load0},
        // 254 units and the terminating one: 510 bytes on the target, as many as are read.
        {"510 bytes at index 1", {{0, L"1,2,3,4,5"}, {1, L"1,2,3,4,5" + std::wstring(245, L' ')}},
         2, load0 + load0},
        {"512 bytes at index 1", {{0, L"1,2,3,4,5"}, {1, L"1,2,3,4,5" + std::wstring(246, L' ')}},
         1, load0},
        {"none", {}, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::RegClear();
        host::RegSetDword(kTouchKey, L"Samples", 4);  // the key exists
        for (const auto& value : c.values) SetButton(value.first, value.second);
        host::ClearDebugOutput();
        EXPECT_TRUE(LoadTouchButtons());
        EXPECT_EQ(TouchButtons.TouchButtonCount, c.count);
        EXPECT_EQ(host::DebugOutput(), c.debug);
    }
    EXPECT_EQ(host::OpenHandleCount(), baselineHandles_);
}

// The registry names at most 50 buttons, "TouchButton0" to "TouchButton49":
// button 49 presses its key like any other, a "TouchButton50" is never read.
// Button i lies left of the display at PosX -10 (i + 1), 5 pixels square,
// with vkKey i + 1.
TEST_F(TouchButtonsFixture, FiftyButtonsAtMost) {
    for (int i = 0; i <= 50; ++i)
        SetButton(i, std::to_wstring(-10 * (i + 1)) + L",0,5,5," + std::to_wstring(i + 1));
    EnableAndSettle();
    QueryCalibrationPoint(100, 80);
    const std::wstring debug = host::DebugOutput();
    size_t loaded = 0;
    for (size_t at = debug.find(L"Load TouchButton:"); at != std::wstring::npos;
         at = debug.find(L"Load TouchButton:", at + 1))
        ++loaded;
    EXPECT_EQ(loaded, 50u);
    EXPECT_NE(debug.find(L"PosX -500,PosY 0,width 5,height 5,vkKey 50 \n\r"), std::wstring::npos);
    struct Case {
        INT x;    // quarter pixels
        int key;  // -1: none
    };
    for (const Case& c : {Case{-1990, 50}, Case{-2030, -1}, Case{-30, 1}}) {
        SCOPED_TRACE(c.x);
        host::ClearKeys();
        PlayStroke(c.x, 10, 3);
        Run(100);
        ExpectKeyStroke(c.key);
    }
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(TouchButtonsFixture, LoaderFillsEntriesAndKeepsTheTableWithoutTheKey) {
    SetButton(0, L"-5,10,20,30,321");
    ASSERT_TRUE(LoadTouchButtons());
    const TouchButtonEntry& entry = TouchButtons.TouchButtonTable[0];
    EXPECT_EQ(entry.Left, -20);
    EXPECT_EQ(entry.Top, 40);
    EXPECT_EQ(entry.Right, 60);
    EXPECT_EQ(entry.Bottom, 160);
    EXPECT_EQ(entry.VirtualKey, 321 & 0xFF);
    host::RegClear();
    EXPECT_FALSE(LoadTouchButtons());
    EXPECT_EQ(TouchButtons.TouchButtonCount, 1u);
}

TEST_F(TouchButtonsFixture, StrokeInsideIsHeldAtEachEdgeUntilPenUp) {
    EnableAndSettle();
    QueryCalibrationPoint(100, 80);
    struct Case {
        INT x, y;
        INT heldX, heldY;
    };
    const Case edges[] = {{-30, 160, 0, 160}, {500, 160, 396, 160}, {200, -9, 200, 0},
                          {200, 999, 200, 316}};
    for (const Case& c : edges) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        ClearRecorded();
        scripted::Play({Down(200, 160), Down(c.x, c.y), Up()});
        Run(100);
        EXPECT_EQ(Recorded(), (std::vector<Delivered>{
                                  Shown(kDown, 200, 160),
                                  Shown(kDown | SamplePreviousDown, c.heldX, c.heldY),
                                  Shown(kUp | SamplePreviousDown, c.heldX, c.heldY),
                              }));
    }
    EXPECT_TRUE(host::Keys().empty());
}

TEST_F(TouchButtonsFixture, ButtonStrokePressesOnceAndReleasesAtPenUpInOrderWithSamples) {
    SetButton(0, L"110,0,20,10,65");
    EnableAndSettle();
    QueryCalibrationPoint(100, 80);
    std::vector<Sample> script = {Down(10, 10), Up()};
    for (const Sample& s : Hold(450, 20, 8)) script.push_back(s);
    script.push_back(Down(40, 40));  // dragged into the display: still the button's stroke
    script.push_back(Up());
    script.push_back(Down(20, 20));
    script.push_back(Up());
    scripted::Play(script);
    Run(300);

    const std::vector<Delivered> samples = Recorded();
    EXPECT_EQ(samples, (std::vector<Delivered>{Shown(kDown, 10, 10),
                                               Shown(kUp | SamplePreviousDown, 10, 10),
                                               Shown(kDown, 20, 20),
                                               Shown(kUp | SamplePreviousDown, 20, 20)}));
    const std::vector<host::KeyEvent> keys = host::Keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].virtualKey, 65);
    EXPECT_EQ(keys[0].flags, 0u);
    EXPECT_EQ(keys[1].virtualKey, 65);
    EXPECT_EQ(keys[1].flags, static_cast<uint32_t>(KEYEVENTF_KEYUP));
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_LT(samples[1].sequence, keys[0].sequence);
    EXPECT_LT(keys[0].sequence, keys[1].sequence);
    EXPECT_LT(keys[1].sequence, samples[2].sequence);
    // The press at the first pen-down sample, the release at the pen-up, 90 ms later.
    EXPECT_EQ(keys[1].timeMicroseconds - keys[0].timeMicroseconds, 90000u);
}

// The pen-up of a stroke does not reach the filter when the digitiser
// suppresses it (the display went dark during the stroke) or when a
// calibration-point capture began during the stroke: the stroke ends at that
// pen-up all the same. A button's key is released, and the next strokes are
// judged by their own first samples: on the button a key, inside the display
// delivered.
TEST_F(TouchButtonsFixture, StrokeEndsAtAPenUpThatIsNotDelivered) {
    SetButton(0, L"110,0,20,10,65");
    EnableAndSettle();
    QueryCalibrationPoint(100, 80);
    struct Begin {
        const char* name;
        INT x, y;
        int key;  // the stroke's own key, -1: none
    };
    const Begin begins[] = {{"on the button", 450, 20, 65},
                            {"inside", 40, 40, -1},
                            {"outside on no button", 1000, 1000, -1}};
    for (const Begin& begin : begins) {
        for (bool capture : {false, true}) {
            SCOPED_TRACE(::testing::Message() << begin.name << ", "
                                              << (capture ? "capture began" : "pen-up suppressed"));
            host::ClearKeys();
            if (capture) {
                scripted::Play(Hold(begin.x, begin.y, 10));
                Run(30);
                CaptureCall call;
                auto caller = StartCapture(&call);
                Run(200);  // the rest of the stroke and its pen-up go to the capture
                TouchPanelReadCalibrationAbort();
                ASSERT_TRUE(caller->Join(10));
            } else {
                std::vector<Sample> stroke = Hold(begin.x, begin.y, 3);
                stroke.push_back(Sample{SampleValid | SampleIgnore, 0, 0});
                scripted::Play(stroke);
                Run(100);
            }
            ExpectKeyStroke(begin.key);
            ClearRecorded();
            host::ClearKeys();
            scripted::Play({Down(450, 20), Up(), Down(40, 40), Up()});
            Run(100);
            SCOPED_TRACE("the next strokes");
            ExpectKeyStroke(65);
            EXPECT_EQ(Recorded(), (std::vector<Delivered>{Shown(kDown, 40, 40),
                                                          Shown(kUp | SamplePreviousDown, 40, 40)}))
                << "only the stroke inside is delivered";
        }
    }
}

// ButtonState and ActiveButton are not reset by an enabling: a key still down
// when the driver was disabled mid-stroke is released by the first pen-up
// sample after the next enabling. The key released is the one pressed,
// whatever buttons that enabling loads.
TEST_F(TouchButtonsFixture, PressedButtonOutlivesADisableAndTheNextEnable) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::wstring>> reloaded;  // the buttons at the next enabling
    };
    const Case cases[] = {
        {"same buttons", {{0, L"110,0,20,10,65"}}},
        {"button 0 now another key", {{0, L"110,0,20,10,66"}}},
        {"no buttons any more", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::RegClear();
        host::ClearKeys();
        SetButton(0, L"110,0,20,10,65");
        EnableAndSettle();
        QueryCalibrationPoint(100, 80);
        scripted::Play(Hold(450, 20, 50));
        Run(50);
        TouchPanelDisable();
        enabled_ = false;
        ASSERT_EQ(host::Keys().size(), 1u);
        host::RegClear();
        host::RegSetDword(kTouchKey, L"Samples", 4);  // the key exists
        for (const auto& button : c.reloaded) SetButton(button.first, button.second);
        scripted::Reset(scripted::Config());  // the pen is up when the driver comes back
        DigitiserAttach();
        EnableAndSettle();
        const std::vector<host::KeyEvent> keys = host::Keys();
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[1].virtualKey, 65);
        EXPECT_EQ(keys[1].flags, static_cast<uint32_t>(KEYEVENTF_KEYUP));
        EXPECT_TRUE(Recorded().empty());
        TouchPanelDisable();
        enabled_ = false;
    }
}

// Strokes end to end, by the buttons the registry sets up.
struct StrokeCase {
    const char* name;
    std::vector<std::pair<int, std::wstring>> buttons;
    bool displayKnown;  // a calibration-point query told the display size (100 x 80)
    INT x, y;           // where the stroke is, quarter pixels
    int key;            // the key pressed and released, -1: none
    bool delivered;     // the stroke reaches the callback
};

std::ostream& operator<<(std::ostream& out, const StrokeCase& c) { return out << c.name; }

class TouchButtonsStroke : public TouchButtonsFixture,
                           public ::testing::WithParamInterface<StrokeCase> {};

TEST_P(TouchButtonsStroke, GivesTheExpectedKeyOrSamples) {
    const StrokeCase& c = GetParam();
    for (const auto& button : c.buttons) SetButton(button.first, button.second);
    EnableAndSettle();
    if (c.displayKnown) QueryCalibrationPoint(100, 80);
    PlayStroke(c.x, c.y, 3);
    Run(200);
    EXPECT_EQ(Recorded().size(), c.delivered ? 4u : 0u);
    ExpectKeyStroke(c.key);
}

INSTANTIATE_TEST_SUITE_P(
    TouchButtons, TouchButtonsStroke,
    ::testing::Values(
        StrokeCase{"OutsideOnNoButtonIsSwallowed", {{0, L"110,0,20,10,65"}}, true, 900, 900, -1,
                   false},
        StrokeCase{"InsideIsDelivered", {{0, L"110,0,20,10,65"}}, true, 100, 100, -1, true},
        StrokeCase{"BeforeAnyQueryEverythingIsOutside", {{0, L"0,0,50,50,66"}}, false, 40, 40, 66,
                   false},
        StrokeCase{"BeforeAnyQueryNoButtonSwallows", {}, false, 40, 40, -1, false},
        StrokeCase{"OverlapLowerIndexWins",
                   {{0, L"110,0,20,10,65"}, {1, L"105,0,30,30,67"}}, true, 460, 20, 65, false},
        StrokeCase{"RightAndBottomEdgesInclusive", {{0, L"110,0,20,10,65"}}, true, 520, 40, 65,
                   false},
        StrokeCase{"GapEndsTheList", {{0, L"110,0,20,10,65"}, {2, L"-50,0,10,10,68"}}, true, -190,
                   10, -1, false},
        StrokeCase{"VkKeyAbove255KeepsLow8Bits", {{0, L"110,0,20,10,833"}}, true, 450, 20, 833 & 0xFF,
                   false},
        StrokeCase{"MalformedValueEndsTheList",
                   {{0, L"110,0,20,10,65"}, {1, L"-50,0,ten,10,68"}, {2, L"-50,0,10,10,69"}}, true,
                   -190, 10, -1, false}),
    [](const ::testing::TestParamInfo<StrokeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace coretest
