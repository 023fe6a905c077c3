// Attach, enable, disable, power and the capability queries: codec
// identification, the pen interrupt's wiring, the register sequences of each
// codec class, and what is acquired and released.
#include <algorithm>
#include <functional>

#include "digitiser_fixture.h"
#include "sim/doubles/audio_peer/audio_peer.h"

namespace digitisertest {
namespace {

class DigitiserAttachTest : public DigitiserFixture {
protected:
    // The registers a trace touches, without values.
    static Lines Registers(const Lines& trace) {
        Lines out;
        for (const std::string& line : trace) out.push_back(line.substr(0, 4));
        return out;
    }
    DWORD IrqOfSysIntr() {
        DWORD irq = 0;
        return Module().GetBoard().IrqOfSysIntr(SysIntr, &irq) ? irq : 0;
    }
};

// The table probes which identifier bits count. 0x50534300 and 0x5053430F are both type 1 but
// 0x50534310 is not, so the low four bits are ignored there; 0x574D0013 and 0x574D5A13 are both
// type 2, so the third byte is ignored there. An unmatched identifier still attaches, as type 0
// with the 4095 mask.
TEST_F(DigitiserAttachTest, IdentifiesTheCodecByItsVendorIdentifier) {
    const struct {
        uint32_t identifier;
        DWORD codecType;
        WORD adcMask;
    } cases[] = {
        {0x50534300, 1, 1023}, {0x5053430F, 1, 1023}, {0x574D0013, 2, 4095}, {0x574D5A13, 2, 4095},
        {0x574D0012, 3, 4095}, {0x574DFF12, 3, 4095}, {0x574D0014, 0, 4095}, {0x50534310, 0, 4095},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.identifier, 8));
        Install({sim::Processor::Pxa27x, sim::CodecClass::Unknown});
        // The identifier is read from two 16-bit registers, the upper half in 0x7C and the lower
        // in 0x7E: 0x574D5A13 is set as 0x574D and 0x5A13. They are reset values, so they survive
        // a codec reset during the attach.
        Module().GetCodec().SetResetValue(0x7C, uint16_t(c.identifier >> 16));
        Module().GetCodec().SetResetValue(0x7E, uint16_t(c.identifier));
        ASSERT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK);
        EXPECT_EQ(CodecType, c.codecType);
        EXPECT_EQ(AdcMask, c.adcMask);
        EXPECT_EQ(Codec->Type, c.codecType);
        // The framework calls TearDown once more after the test body, so the fixture has to accept
        // a repeated call.
        TearDown();
    }
}

// Without a registry value the processor decides first: a Pxa27x gives 113 with each codec listed,
// while a Pxa320 gives 36 with a Wm9713 and 132 otherwise. IntGPIO overrides that choice, as the
// last row shows with 17 in place of 113.
TEST_F(DigitiserAttachTest, PenLineGpioDefaultsByProcessorAndCodecAndFromTheRegistry) {
    const struct {
        sim::Processor processor;
        sim::CodecClass codec;
        int intGpio;  // -1: not in the registry
        DWORD gpio;
    } cases[] = {
        {sim::Processor::Pxa27x, sim::CodecClass::Ucb1400, -1, 113},
        {sim::Processor::Pxa27x, sim::CodecClass::Wm9712, -1, 113},
        {sim::Processor::Pxa320, sim::CodecClass::Wm9713, -1, 36},
        {sim::Processor::Pxa320, sim::CodecClass::Wm9712, -1, 132},
        {sim::Processor::Pxa320, sim::CodecClass::Ucb1400, -1, 132},
        {sim::Processor::Pxa320, sim::CodecClass::Unknown, -1, 132},
        {sim::Processor::Pxa27x, sim::CodecClass::Unknown, -1, 113},
        {sim::Processor::Pxa310, sim::CodecClass::Wm9713, -1, 107},
        {sim::Processor::Pxa27x, sim::CodecClass::Wm9712, 17, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sim::ProcessorName(c.processor)) + " " + sim::CodecClassName(c.codec));
        // Set only for the row that has a value, so the other rows exercise the defaults. That row
        // stands last and cannot influence them.
        if (c.intGpio >= 0) SetDword(L"IntGPIO", uint32_t(c.intGpio));
        Attach({c.processor, c.codec});
        EXPECT_EQ(IrqOfSysIntr(), sim::Board::kFirstGpioIrq + c.gpio);
        EXPECT_NE(host::DebugOutput().find(L"Loading TouchDriver..."), std::wstring::npos);
        EXPECT_NE(host::DebugOutput().find(L"Done\r\n"), std::wstring::npos);
        TearDown();
    }
}

// The attach reports success although it prints that no codec was found. SysIntr and CodecType at
// 0, the unchanged mapping count and an empty bus trace show that it gave up before touching the
// hardware.
TEST_F(DigitiserAttachTest, Pxa300WithoutExternalCodecStaysLoadedWithNothingAcquired) {
    const size_t mappings = host::OpenMappingCount();
    Install({sim::Processor::Pxa300, sim::CodecClass::Wm9713});
    StartTrace();
    EXPECT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK);
    EXPECT_EQ(host::DebugOutput(), L"Loading TouchDriver...AC97Codec not found\r\n");
    EXPECT_EQ(host::OpenMappingCount(), mappings);
    EXPECT_EQ(SysIntr, 0u);
    EXPECT_EQ(CodecType, 0u);
    EXPECT_TRUE(Module().GetBus().GetTrace().Empty());
}

// The same processor and codec as in the preceding test, with only the registry value added: now
// the attach goes on to identify the codec as type 2 and to connect GPIO 107.
TEST_F(DigitiserAttachTest, Pxa300WithExternalCodecAttachesOnGpio107) {
    SetDword(L"UseExternalCodec", 1);
    Attach({sim::Processor::Pxa300, sim::CodecClass::Wm9713});
    EXPECT_EQ(CodecType, 2u);
    EXPECT_EQ(IrqOfSysIntr(), sim::Board::kFirstGpioIrq + 107);
}

// The expected debug text shows how far the attach got. A failure in the interrupt or mapping
// steps leaves just the loading message, whereas a failure to bring up the link adds "AC97Codec
// not found".
TEST_F(DigitiserAttachTest, FailuresRefuseTheLoad) {
    const struct {
        const char* what;
        std::function<void(sim::Module&)> arrange;
        const wchar_t* debug;  // all that is printed
    } cases[] = {
        {"SysIntr refused", [](sim::Module&) { host::FailNthCall(host::Service::KernelIoControl, 2); },
         L"Loading TouchDriver..."},
        {"GPIO not translated", [](sim::Module&) { SetDword(L"IntGPIO", 400); }, L"Loading TouchDriver..."},
        {"no interrupt controller mapping", [](sim::Module&) { host::FailNthCall(host::Service::MmMapIoSpace, 1); },
         L"Loading TouchDriver..."},
        {"no OS timer mapping", [](sim::Module&) { host::FailNthCall(host::Service::MmMapIoSpace, 2); },
         L"Loading TouchDriver..."},
        {"codec never ready",
         [](sim::Module& module) {
             sim::Ac97Faults faults;
             faults.codecNeverReady = true;
             module.Ac97().SetFaults(faults);
         },
         L"Loading TouchDriver...AC97Codec not found\r\n"},
        {"no link mutex", [](sim::Module&) { host::FailNthCall(host::Service::CreateMutexW, 1); },
         L"Loading TouchDriver...AC97Codec not found\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Install({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
        // The fault is armed after Install, so that FailNthCall counts from the attach and not
        // from calls made while the module was being set up.
        c.arrange(Module());
        EXPECT_EQ(DigitiserAttach(), DIGITISER_ATTACH_FAILED);
        EXPECT_EQ(host::DebugOutput(), c.debug);
        // Detaching after a refused attach must be harmless and must leave no link user counted.
        DigitiserDetach();
        EXPECT_EQ(LinkUsers(), 0);
        TearDown();
    }
}

// Enabling begins, as the driver's enable does, after a disable: it maps and
// opens the link afresh, and fails when it cannot, touching no codec
// register; the disable that unwinds it releases all.
TEST_F(DigitiserAttachTest, EnableFailsWithoutItsMappingsOrItsLink) {
    const struct {
        const char* what;
        std::function<void(sim::Module&)> arrange;
    } cases[] = {
        {"no interrupt controller mapping", [](sim::Module&) { host::FailNthCall(host::Service::MmMapIoSpace, 1); }},
        {"no OS timer mapping", [](sim::Module&) { host::FailNthCall(host::Service::MmMapIoSpace, 2); }},
        {"no link mutex", [](sim::Module&) { host::FailNthCall(host::Service::CreateMutexW, 1); }},
        {"codec never ready",
         [](sim::Module& module) {
             sim::Ac97Faults faults;
             faults.codecNeverReady = true;
             module.Ac97().SetFaults(faults);
         }},
        {"no codec on the link", [](sim::Module& module) { module.Ac97().AttachCodec(0, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Attach({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
        // Attach leaves the mappings and the link in place, and a further enable reuses them.
        // Without this disable the enable would have nothing to acquire, and the armed failures
        // would not be reached.
        DigitiserDisable();
        // Both baselines are taken in the disabled state, because that is the state the disable
        // after the failed enable has to restore.
        const size_t handles = host::OpenHandleCount();
        const size_t mappings = host::OpenMappingCount();
        host::ClearDebugOutput();
        c.arrange(Module());
        StartTrace();
        EXPECT_FALSE(DigitiserEnable());
        EXPECT_TRUE(CodecTrace().empty());
        // A successful enable sets this to 100. After a failure it must still be INFINITE, so that
        // no periodic polling starts on a digitiser that is not in service.
        EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
        EXPECT_TRUE(host::DebugOutput().empty());
        DigitiserDisable();
        EXPECT_EQ(LinkUsers(), 0);
        EXPECT_EQ(host::OpenHandleCount(), handles);
        EXPECT_EQ(host::OpenMappingCount(), mappings);
        // Needed for the row that took the codec off the link; for the other rows it attaches the
        // same codec again.
        Module().Ac97().AttachCodec(0, &Module().GetCodec());
        TearDown();
    }
}

// A PXA300 module set up without a codec stays loaded; enabling it then
// finds no codec on the link and fails, leaving nothing behind.
TEST_F(DigitiserAttachTest, EnablingAModuleSetUpWithoutACodecFails) {
    Install({sim::Processor::Pxa300, sim::CodecClass::Unknown});
    Module().Ac97().AttachCodec(0, nullptr);
    // Taken before the attach, so the final comparison covers the attach as well as the failed
    // enable.
    const size_t handles = host::OpenHandleCount();
    const size_t mappings = host::OpenMappingCount();
    ASSERT_EQ(DigitiserAttach(), DIGITISER_ATTACH_OK);
    DigitiserDisable();
    EXPECT_FALSE(DigitiserEnable());
    EXPECT_EQ(CodecType, 0u);
    EXPECT_EQ(SysIntr, 0u);
    DigitiserDisable();
    EXPECT_EQ(LinkUsers(), 0);
    EXPECT_FALSE(Module().Ac97().LinkUp());
    EXPECT_EQ(host::OpenHandleCount(), handles);
    EXPECT_EQ(host::OpenMappingCount(), mappings);
    Module().Ac97().AttachCodec(0, &Module().GetCodec());
}

// Attach already maps the registers and joins the link, so these two enables are repeats. The
// mapping count must not move, and the user count must stay 1 rather than reach 3, or a single
// disable would not bring it back to 0.
TEST_F(DigitiserAttachTest, EnablingTwiceMapsOnceAndCountsOnce) {
    Attach({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    const size_t mappings = host::OpenMappingCount();
    ASSERT_TRUE(DigitiserEnable());
    ASSERT_TRUE(DigitiserEnable());
    EXPECT_EQ(host::OpenMappingCount(), mappings);
    EXPECT_EQ(LinkUsers(), 1);
    EXPECT_EQ(SharedWordRead(&SampleTimeout), 100u);
}

TEST_F(DigitiserAttachTest, DisableReleasesWhatEnablingAcquired) {
    // The event has to exist under this name before the driver looks for it. It is created ahead
    // of the baseline, so the test's own handle is part of the count and only the driver's handles
    // can change it.
    HANDLE activity = CreateEventW(nullptr, FALSE, FALSE, L"PowerManager/ActivityTimer/UserActivity");
    const size_t handles = host::OpenHandleCount();
    const size_t mappings = host::OpenMappingCount();
    SetDword(L"Events", 3);
    Attach({sim::Processor::Pxa27x, sim::CodecClass::Wm9713});
    // Three enables are matched by one disable, so enabling is not counted. An enable that opened
    // the event or a mapping again without closing the earlier one would show up in the totals
    // below.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(DigitiserEnable());
    EXPECT_NE(UserActivityEvent, nullptr);
    DigitiserDisable();
    EXPECT_EQ(UserActivityEvent, nullptr);
    EXPECT_EQ(host::OpenHandleCount(), handles);
    EXPECT_EQ(host::OpenMappingCount(), mappings);
    EXPECT_EQ(LinkUsers(), 0);
    DigitiserDisable();  // harmless when repeated
    CloseHandle(activity);
}

// Order matters here, not just the set of registers. From "W 52" on, the last three lists are the
// same except for the function register, which is 5A for Wm9713 and 58 for the other two; the
// classes differ in the steps before it.
TEST_F(DigitiserAttachTest, EnableSequenceOfEachClass) {
    const struct {
        sim::CodecClass codec;
        Lines registers;  // codec accesses of DigitiserEnable, values aside
    } cases[] = {
        {sim::CodecClass::Ucb1400,
         {"R 6C", "W 6C", "W 66",                            // settings
          "W 64", "R 6C", "W 6C", "W 66", "W 62", "W 60",    // power-up, settings, arm
          "R 62", "W 62"}},                                  // clear every interrupt
        {sim::CodecClass::Wm9713,
         {"W 78", "R 26", "W 26", "R 3C", "W 3C", "W 52", "R 4C", "W 4C", "R 56", "W 56", "R 4E",
          "W 4E", "R 50", "W 50", "R 5A", "W 5A", "W 78", "W 54", "R 78", "W 78", "R 52", "W 52"}},
        {sim::CodecClass::Wm9712,
         {"W 78", "R 58", "W 58", "W 52", "R 4C", "W 4C", "R 56", "W 56", "R 4E", "W 4E", "R 50",
          "W 50", "R 58", "W 58", "W 78", "W 54", "R 78", "W 78", "R 52", "W 52"}},
        {sim::CodecClass::Unknown,  // no step of its own; the function register is 0x58
         {"W 78", "W 52", "R 4C", "W 4C", "R 56", "W 56", "R 4E", "W 4E", "R 50", "W 50", "R 58",
          "W 58", "W 78", "W 54", "R 78", "W 78", "R 52", "W 52"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::CodecClassName(c.codec));
        Attach({sim::Processor::Pxa27x, c.codec});
        StartTrace();
        ASSERT_TRUE(DigitiserEnable());
        EXPECT_EQ(Registers(CodecTrace()), c.registers);
        // The null check lets a class without a simulated digitiser pass through the table with
        // its register sequence checked alone.
        if (Rig().Digitiser() != nullptr) {
            EXPECT_TRUE(Rig().Digitiser()->PenDetectArmed());
        }
        TearDown();
    }
}

// Enabling the 10-bit class clears every interrupt latched in the codec, not
// only the pen's: a source another user enabled and left latched (an I/O
// pin's, on its rising edge) would hold the codec's line, which is the pen
// line, and wake the sample thread for nothing.
TEST_F(DigitiserAttachTest, EnableClearsEveryInterruptTheTenBitCodecHasLatched) {
    Attach({sim::Processor::Pxa27x, sim::CodecClass::Ucb1400});
    Module().GetCodec().SetRegister(0x5E, 0x0001);  // I/O pin 0, rising edge
    Rig().Digitiser()->LatchInterrupts(0x0001);
    ASSERT_TRUE(Rig().PenLineAsserted());
    ASSERT_TRUE(DigitiserEnable());
    EXPECT_FALSE(Rig().PenLineAsserted());
    Rig().Touch(320, 240);
    EXPECT_TRUE(Rig().PenLineAsserted()) << "the pen's own interrupt armed";
}

// Enabling brings each class's registers from their power-on state into
// service, and a read-modify-write keeps the bits it does not own (another
// driver's): each register ends as (before AND keep) OR set, in the bits the
// part lets a write change (a register the class lacks stays 0).
TEST_F(DigitiserAttachTest, PowerUpClearsAndSetsItsBitsAndKeepsTheOthers) {
    struct Step {
        unsigned reg;
        uint16_t keep, set;
    };
    const std::vector<Step> interrupt = {{0x4C, 0xFFFB, 0}, {0x56, 0xFFFB, 0}, {0x4E, 0xFFFF, 0x2000},
                                         {0x50, 0xFFFF, 0x2000}, {0x52, 0x0000, 0x2000}};
    auto with = [&](std::vector<Step> own) {
        own.insert(own.end(), interrupt.begin(), interrupt.end());
        return own;
    };
    const struct {
        sim::CodecClass codec;
        std::vector<Step> steps;
    } cases[] = {
        {sim::CodecClass::Ucb1400, {{0x64, 0x0000, 0x00C3}, {0x60, 0x0000, 0x1000}, {0x66, 0x0000, 0x0000},
                                    {0x6C, 0xFFFF, 0x1000}}},
        {sim::CodecClass::Wm9713, with({{0x26, 0xC7FF, 0}, {0x3C, 0x7BFF, 0}, {0x5A, 0xFFFF, 0x0002},
                                        {0x78, 0x0000, 0x6120}})},
        {sim::CodecClass::Wm9712, with({{0x58, 0xFBFF, 0x0002}, {0x78, 0x0000, 0x6120}})},
        {sim::CodecClass::Unknown, with({{0x58, 0xFFFF, 0x0002}, {0x78, 0x0000, 0x6120}})},
    };
    for (const auto& c : cases) {
        for (bool othersSet : {false, true}) {
            SCOPED_TRACE(std::string(sim::CodecClassName(c.codec)) + (othersSet ? ", every bit set before" : ""));
            Attach({sim::Processor::Pxa27x, c.codec});
            sim::Codec& codec = Module().GetCodec();
            for (const Step& step : c.steps) {
                if (othersSet) codec.SetRegister(step.reg, CodecRegister(step.reg) | codec.Writable(step.reg));
            }
            std::vector<uint16_t> before;
            for (const Step& step : c.steps) before.push_back(CodecRegister(step.reg));
            ASSERT_TRUE(DigitiserEnable());
            for (size_t i = 0; i < c.steps.size(); ++i) {
                const Step& step = c.steps[i];
                const uint16_t writable = codec.Writable(step.reg);
                const uint16_t after = ((before[i] & step.keep) | step.set) & writable;
                EXPECT_EQ(CodecRegister(step.reg), after | (before[i] & ~writable)) << Hex(step.reg, 2);
            }
            TearDown();
        }
    }
}

// The power handler runs with the system's scheduler stopped: it touches no
// register, waits for nothing (not even for "ACLINK_CONTROL" held by the
// audio driver) and only sets the pen interrupt's event, so that the sample
// thread wakes and does the work.
TEST_F(DigitiserAttachTest, PowerHandlerOnlyRecordsAndWakesTheSampleThread) {
    Enable({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(SysIntr, event, nullptr, 0));
    sim::AudioPeer peer(true);
    ASSERT_TRUE(peer.Open());
    ASSERT_TRUE(peer.Join());
    // The audio driver's thread holds the link's mutex while the handler runs.
    struct Holder {
        HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    } holder;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID context) -> DWORD {
            auto* h = static_cast<Holder*>(context);
            HANDLE mutex = CreateMutexW(nullptr, FALSE, L"ACLINK_CONTROL");
            WaitForSingleObject(mutex, INFINITE);
            SetEvent(h->held);
            WaitForSingleObject(h->release, INFINITE);
            ReleaseMutex(mutex);
            CloseHandle(mutex);
            return 0;
        },
        &holder, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(holder.held, INFINITE), WAIT_OBJECT_0);
    for (BOOL off : {TRUE, FALSE}) {
        SCOPED_TRACE(off ? "suspend" : "resume");
        StartTrace();
        const uint64_t before = host::NowMicroseconds();
        DigitiserPowerHandler(off);
        EXPECT_EQ(host::NowMicroseconds(), before);
        EXPECT_TRUE(Module().GetBus().GetTrace().Entries().empty());
        EXPECT_EQ(LinkUsers(), 2);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    }
    SetEvent(holder.release);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(holder.held);
    CloseHandle(holder.release);
    InterruptDisable(SysIntr);
    CloseHandle(event);
    peer.Close();
}

// On the sample thread's next wake-up (a DigitiserGetPoint) the suspend's
// power-down runs and the link is given up, measuring nothing; after the
// resume the next wake-up takes the link again and powers up, measuring
// nothing either; the one after measures.
TEST_F(DigitiserAttachTest, PowerDownOfEachClassThenUpAgainOnTheSampleThread) {
    const struct {
        sim::CodecClass codec;
        uint32_t touchType;
        Lines writes;
    } cases[] = {
        {sim::CodecClass::Ucb1400, 0, {"W 66 0000"}},
        {sim::CodecClass::Wm9713, 0, {"W 78 8101"}},
        {sim::CodecClass::Wm9713, 1, {"W 78 9101"}},
        {sim::CodecClass::Wm9713, 2, {}},  // no off value for other panel types
        {sim::CodecClass::Wm9712, 1, {"W 78 9101", "W 58 0400"}},
        {sim::CodecClass::Unknown, 0, {"W 78 8101"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sim::CodecClassName(c.codec)) + " " + std::to_string(c.touchType));
        SetDword(L"TouchType", c.touchType);
        Enable({sim::Processor::Pxa27x, c.codec});
        Module().GetCodec().SetRegister(0x58, 0);
        DigitiserPowerHandler(TRUE);
        StartTrace();
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
        EXPECT_EQ(CodecWrites(), c.writes);
        EXPECT_EQ(LinkUsers(), 0);
        EXPECT_FALSE(Module().Ac97().LinkUp());
        StartTrace();
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore)) << "suspended: nothing measured";
        EXPECT_TRUE(Module().GetBus().GetTrace().Entries().empty());
        DigitiserPowerHandler(FALSE);
        EXPECT_FALSE(Module().Ac97().LinkUp()) << "the link comes back on the sample thread";
        StartTrace();
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
        EXPECT_EQ(LinkUsers(), 1);
        EXPECT_TRUE(Module().Ac97().LinkUp());
        if (Rig().Digitiser() != nullptr) {
            EXPECT_TRUE(Rig().Digitiser()->PenDetectArmed());
        }
        // The codec is left 1 ms (of the driver's, 923 us) after the link
        // is back before it is accessed: the bus is quiet but for the OS
        // timer that long.
        uint64_t longestQuiet = 0;
        uint64_t last = 0;
        const sim::Trace trace = Module().GetBus().GetTrace();
        for (const sim::TraceEntry& entry : trace.Entries()) {
            if (entry.block == "OST") continue;
            if (entry.address >= kWindowFirst && entry.address <= kWindowLast) break;
            if (last != 0) longestQuiet = std::max(longestQuiet, entry.timeMicroseconds - last);
            last = entry.timeMicroseconds;
        }
        EXPECT_GE(longestQuiet, DriverWaitMicroseconds(1000));
        if (Rig().Digitiser() != nullptr) {
            ExpectTouchMeasured(300, 200);
        }
        TearDown();
    }
}

// On the target the system sleeps between the suspend and the resume, and
// the sample thread runs only after both: its one wake-up gives the
// power-down, the link stopped, the link started with a cold reset of the
// codec and the power-up, in that order: the same accesses as a wake-up for
// each transition.
TEST_F(DigitiserAttachTest, SuspendAndResumeBeforeTheSampleThreadRunsGiveBothInOrder) {
    Lines oneByOne;
    for (bool together : {false, true}) {
        SCOPED_TRACE(together ? "both before the thread runs" : "one wake-up each");
        Enable({sim::Processor::Pxa27x, sim::CodecClass::Wm9713});
        const unsigned resets = Module().GetCodec().ResetCount();
        StartTrace();
        DigitiserPowerHandler(TRUE);
        if (!together) {
            EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
        }
        DigitiserPowerHandler(FALSE);
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
        EXPECT_EQ(Module().GetCodec().ResetCount(), resets + 1);
        // The codec's writes and the link's global control, in bus order.
        Lines steps;
        const sim::Trace writes = Module().GetBus().GetTrace().Writes();
        for (const sim::TraceEntry& entry : writes.Entries()) {
            if (entry.address >= kWindowFirst && entry.address <= kWindowLast) {
                steps.push_back("W " + Hex((entry.address - kWindowFirst) / 2, 2) + " " + Hex(entry.value & 0xFFFF, 4));
            } else if (entry.reg == "GCR") {
                steps.push_back("GCR " + Hex(entry.value, 1));
            }
        }
        if (together) {
            EXPECT_EQ(steps, oneByOne);
        } else {
            oneByOne = steps;
            ASSERT_GE(steps.size(), 5u);
            EXPECT_EQ(Lines(steps.begin(), steps.begin() + 5),
                      (Lines{"W 78 8101", "GCR A", "GCR 0", "GCR 2", "GCR 6"}))
                << "power-down, link off, cold reset, its release and a warm reset";
            ASSERT_GT(steps.size(), 5u) << "the power-up follows";
            for (size_t i = 5; i < steps.size(); ++i) EXPECT_EQ(steps[i][0], 'W') << steps[i];
        }
        ExpectTouchMeasured(160, 360);
        TearDown();
    }
}

// On the target a touch may come after the resume and before the sample
// thread runs: the codec, not yet powered down, raises the pen interrupt,
// which the kernel masks. The wake-up that powers up lets it in again, so
// the pen still down fires it once more and the next wake-up measures.
TEST_F(DigitiserAttachTest, ATouchBeforeThePowerUpIsNotLost) {
    Enable({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
    ASSERT_EQ(GetPoint().flags, SampleFlags(SampleValid));  // armed
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(SysIntr, event, nullptr, 0));
    DigitiserPowerHandler(TRUE);
    DigitiserPowerHandler(FALSE);
    Rig().Touch(300, 200);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(host::IsSysIntrMasked(SysIntr));
    EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the pen interrupt fires again";
    const Point point = GetPoint();
    EXPECT_EQ(point.flags, SampleFlags(SampleValid | SampleDown));
    EXPECT_EQ(point.x, INT(Expected(sim::PanelChannel::X)));
    InterruptDisable(SysIntr);
    CloseHandle(event);
}

// A resume finds the codec as the suspend left it when the audio driver kept
// the link (no cold reset), or at its power-on values when this driver was
// its only user; either way the next touch reads right.
TEST_F(DigitiserAttachTest, TouchReadsRightAfterAResumeAloneOrWithTheAudioDriverOnTheLink) {
    for (sim::CodecClass codec : DigitiserClasses()) {
        for (bool audio : {false, true}) {
            SCOPED_TRACE(std::string(sim::CodecClassName(codec)) + (audio ? " with the audio driver" : " alone"));
            Enable({sim::Processor::Pxa27x, codec});
            sim::AudioPeer peer(true);
            if (audio) {
                ASSERT_TRUE(peer.Open());
                ASSERT_TRUE(peer.Join());
            }
            ASSERT_EQ(GetPoint().flags, SampleFlags(SampleValid));  // armed
            const unsigned resets = Module().GetCodec().ResetCount();
            DigitiserPowerHandler(TRUE);
            EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
            EXPECT_EQ(Module().Ac97().LinkUp(), audio);
            DigitiserPowerHandler(FALSE);
            EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
            EXPECT_EQ(Module().GetCodec().ResetCount(), resets + (audio ? 0u : 1u));
            EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
            if (codec != sim::CodecClass::Ucb1400) {
                EXPECT_EQ(CodecRegister(0x78), 0x6120);
            }
            ExpectTouchMeasured(160, 360);
            peer.Close();
            TearDown();
        }
    }
}

// A resume in the middle of a stroke ends it: the wake-up that powers up
// gives a pen-up and arms, whether the stylus was lifted while the system
// slept or is down again; a stylus down again makes a new stroke, from its
// pen interrupt, not the old one going on (found by the soak, seed 11).
TEST_F(DigitiserAttachTest, AResumeInTheMiddleOfAStrokeEndsIt) {
    for (bool downAgain : {false, true}) {
        SCOPED_TRACE(downAgain ? "the stylus down again at the resume" : "lifted while suspended");
        Enable({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
        ASSERT_EQ(GetPoint().flags, SampleFlags(SampleValid));  // armed
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_TRUE(InterruptInitialize(SysIntr, event, nullptr, 0));
        Rig().Touch(300, 200);
        ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        ASSERT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown));
        DigitiserPowerHandler(TRUE);
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
        Rig().Lift();
        if (downAgain) Rig().Touch(160, 360);
        DigitiserPowerHandler(FALSE);
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid)) << "the pen-up of the stroke";
        EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
        EXPECT_EQ(host::IsSysIntrMasked(SysIntr), downAgain) << "let in, and fired again if touched";
        if (downAgain) {
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the new touch's interrupt";
            ExpectTouchMeasured(160, 360);
        }
        InterruptDisable(SysIntr);
        CloseHandle(event);
        TearDown();
    }
}

// A power-up or a pen-up whose arming the codec does not take (the link
// failing) leaves the digitiser polling with the pen interrupt masked: the
// pen status the codec latched would otherwise hold the line and fire the
// interrupt at once, for ever (found by the soak, seed 9). Each wake-up
// then tries one read and measures nothing; once the codec answers, the
// class's set-up is made again and touch works as before.
TEST_F(DigitiserAttachTest, ASetUpTheCodecDidNotTakeIsRetriedOnceItAnswers) {
    const struct {
        const char* what;
        bool atResume;  // else at a pen-up
    } cases[] = {{"the power-up of a resume", true}, {"the arming at a pen-up", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Enable({sim::Processor::Pxa27x, sim::CodecClass::Wm9712});
        ASSERT_EQ(GetPoint().flags, SampleFlags(SampleValid));  // armed
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_TRUE(InterruptInitialize(SysIntr, event, nullptr, 0));
        sim::Ac97Faults faults;
        faults.claimStuck = c.atResume;
        faults.commandDoneNever = !c.atResume;  // the pen test reads, the arming's writes fail
        if (c.atResume) {
            DigitiserPowerHandler(TRUE);
            EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
            Module().Ac97().SetFaults(faults);
            DigitiserPowerHandler(FALSE);
            EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
        } else {
            Rig().Touch(300, 200);
            ASSERT_EQ(GetPoint().flags, SampleFlags(SampleValid | SampleDown));
            Rig().Lift();
            Module().Ac97().SetFaults(faults);
            EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid)) << "the stroke's pen-up";
        }
        EXPECT_EQ(SharedWordRead(&SampleTimeout), 100u) << "polling";
        // The stroke's interrupt stays masked; after a resume none had come.
        EXPECT_EQ(host::IsSysIntrMasked(SysIntr), !c.atResume);
        StartTrace();
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleIgnore));
        EXPECT_EQ(SharedWordRead(&SampleTimeout), 100u);
        EXPECT_EQ(host::IsSysIntrMasked(SysIntr), !c.atResume);
        Module().Ac97().SetFaults(sim::Ac97Faults());
        EXPECT_EQ(GetPoint().flags, SampleFlags(SampleValid)) << "set up again, the pen found up";
        EXPECT_EQ(SharedWordRead(&SampleTimeout), INFINITE);
        EXPECT_FALSE(host::IsSysIntrMasked(SysIntr));
        EXPECT_TRUE(Rig().Digitiser()->PenDetectArmed());
        ExpectTouchMeasured(160, 360);
        InterruptDisable(SysIntr);
        CloseHandle(event);
        TearDown();
    }
}

TEST_F(DigitiserAttachTest, GetDeviceCapsRecords) {
    SampleRateCaps rates = {};
    EXPECT_TRUE(DigitiserGetDeviceCaps(TouchCapsSampleRate, &rates));
    EXPECT_EQ(rates.LowRate, 150);
    EXPECT_EQ(rates.HighRate, 150);
    EXPECT_EQ(rates.CurrentRate, 90);
    // Filled with 7 beforehand, so that a Flags value of 0 proves the query wrote the field.
    CalibrationPointCountCaps count = {7, 7};
    EXPECT_TRUE(DigitiserGetDeviceCaps(TouchCapsCalibrationPointCount, &count));
    EXPECT_EQ(count.Flags, 0);
    EXPECT_EQ(count.Count, 5);
}

// The points run from the centre to upper left, lower left, lower right and upper right. The outer
// ones lie two tenths of the size from the edges: 640 / 10 = 64, so X is 128 or 640 - 128 = 512,
// and 480 / 10 = 48 gives Y as 96 or 384.
TEST_F(DigitiserAttachTest, CalibrationPointsOf640By480) {
    const INT expected[5][2] = {{320, 240}, {128, 96}, {128, 384}, {512, 384}, {512, 96}};
    for (INT point = 0; point < 5; ++point) {
        CalibrationPointCaps record = {point, 640, 480, -1, -1};
        EXPECT_TRUE(DigitiserGetDeviceCaps(TouchCapsCalibrationPoint, &record));
        EXPECT_EQ(record.X, expected[point][0]) << point;
        EXPECT_EQ(record.Y, expected[point][1]) << point;
    }
    // Point 3 is measured back from the far edges, so the remainder of the division stays in the
    // result: 645 - 2 * 64 = 517, where eight tenths of 645 would truncate to 516.
    CalibrationPointCaps odd = {3, 645, 487, -1, -1};  // w = 64, h = 48: truncating
    EXPECT_TRUE(CalibrationPointPosition(&odd));
    EXPECT_EQ(odd.X, 645 - 128);
    EXPECT_EQ(odd.Y, 487 - 96);
}

TEST_F(DigitiserAttachTest, RefusedCapabilityQueries) {
    host::ClearDebugOutput();
    for (INT point : {5, -1}) {
        CalibrationPointCaps record = {point, 640, 480, -1, -1};
        SetLastError(0);
        EXPECT_FALSE(DigitiserGetDeviceCaps(TouchCapsCalibrationPoint, &record));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(record.X, 320);
        EXPECT_EQ(record.Y, 240);
    }
    EXPECT_TRUE(host::DebugOutput().empty());  // a refused point prints nothing
    // Each refusal names its own line: 1342 for an unknown index, 1313 for a
    // missing record.
    SampleRateCaps rates = {};
    const struct {
        INT index;
        void* record;
        const char* line;
    } refusals[] = {{3, &rates, "line 1342: "}, {-1, &rates, "line 1342: "},
                    {TouchCapsSampleRate, nullptr, "line 1313: "}, {TouchCapsCalibrationPoint, nullptr, "line 1313: "}};
    for (const auto& r : refusals) {
        host::ClearDebugOutput();
        SetLastError(0);
        EXPECT_FALSE(DigitiserGetDeviceCaps(r.index, r.record)) << r.index;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << r.index;
        const std::string debug = host::DebugOutputUtf8();
        EXPECT_EQ(debug.rfind("ERROR: ", 0), 0u) << debug;
        EXPECT_NE(debug.find("touch_caps.cpp " + std::string(r.line) + "TouchPanelGetDeviceCaps: invalid parameter.\r\n"),
                  std::string::npos)
            << r.index << ": " << debug;
    }
}

TEST_F(DigitiserAttachTest, SetModeAcceptsTheSampleRateModesOnly) {
    const struct {
        INT mode;
        BOOL result;
        DWORD error;
    } cases[] = {{0, TRUE, 0}, {1, TRUE, 0}, {2, FALSE, 87}, {-1, FALSE, 87}, {3, FALSE, 87}};
    for (const auto& c : cases) {
        // Starts from a value that no row expects, which shows that success resets the last error
        // to 0 instead of leaving it alone. The 87 of the refused modes is
        // ERROR_INVALID_PARAMETER.
        SetLastError(1234);
        EXPECT_EQ(DigitiserSetMode(c.mode, nullptr), c.result) << c.mode;
        EXPECT_EQ(GetLastError(), c.error) << c.mode;
    }
}

}  // namespace
}  // namespace digitisertest
