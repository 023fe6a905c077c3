// The simulated AC97 controller and codecs on their own, driven through the
// bus: when the link comes up, the claim bit, the timed handshakes, the dummy
// read, write-1-to-clear, shut-off, the codec classes and their hooks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "host.h"
#include "sim/module.h"

namespace {

using sim::Ac97Controller;

constexpr uint32_t kAc97 = Ac97Controller::kPhysicalBase;
constexpr uint32_t kGcr = kAc97 + Ac97Controller::kGcr;
constexpr uint32_t kGsr = kAc97 + Ac97Controller::kGsr;
constexpr uint32_t kCar = kAc97 + Ac97Controller::kCar;
constexpr uint32_t kReady = Ac97Controller::kGsrPrimaryReady;

uint32_t Window(unsigned reg) { return kAc97 + Ac97Controller::kPrimaryWindow + reg / 2 * 4; }

class SimAc97 : public ::testing::Test {
protected:
    void Install(sim::CodecClass codec = sim::CodecClass::Wm9712) {
        sim::ModuleConfig config;
        config.codec = codec;
        module_.reset(new sim::Module(config));
    }
    void TearDown() override {
        if (!module_) return;
        for (const sim::BusError& error : Bus().Errors()) ADD_FAILURE() << error.ToString();
    }
    sim::Bus& Bus() { return module_->GetBus(); }
    Ac97Controller& Controller() { return module_->Ac97(); }

    // The PXA27x's six link pins in their functions (GAFR) and directions
    // (GPDR), optionally all but the reset pin, with one pin's direction the
    // wrong way round if asked, and the unit clock as asked.
    void Wire(bool pins, bool clock, unsigned wrongDirectionPin = ~0u) {
        const sim::Ac97Pins& p = module_->Traits().ac97Pins;
        for (const sim::LinkPin& pin : {p.bitClock, p.dataIn, p.dataOut, p.frameSync, p.masterClock, p.reset}) {
            if (!pins && pin.pin == p.reset.pin) continue;
            const uint32_t gafr = sim::Gpio::kPhysicalBase + sim::Gpio::kGafr + 4 * (pin.pin / 16);
            const unsigned shift = 2 * (pin.pin % 16);
            Bus().Write32(gafr, (Bus().Read32(gafr) & ~(3u << shift)) | (pin.function << shift));
            const unsigned bank = pin.pin / 32;
            const uint32_t gpdr = sim::Gpio::kPhysicalBase + sim::Gpio::kGpdr +
                                  (bank == 3 ? sim::Gpio::kBank3Offset : 4 * bank);
            const bool output = pin.output != (pin.pin == wrongDirectionPin);
            const uint32_t bit = 1u << (pin.pin % 32);
            Bus().Write32(gpdr, output ? Bus().Read32(gpdr) | bit : Bus().Read32(gpdr) & ~bit);
        }
        const uint32_t clocks = module_->Clocks().Word(0);
        module_->Clocks().SetWord(0, clock ? clocks | 1u << 2 : clocks & ~(1u << 2));
    }
    // A cold reset held `holdNs` long, then released.
    void PulseColdReset(uint64_t holdNs = Ac97Controller::kColdResetHoldNs) {
        Bus().Write32(kGcr, 0);
        Advance(holdNs);
        Bus().Write32(kGcr, Ac97Controller::kGcrColdResetRelease);
    }
    // The clock moved on by `ns` (in the 100 ns of single OS timer reads).
    void Advance(uint64_t ns) {
        for (uint64_t n = 0; n < ns; n += sim::OsTimer::kDefaultReadStepNanoseconds)
            Bus().Read32(sim::OsTimer::kPhysicalBase + sim::OsTimer::kOscr0);
    }
    // Wired, a cold reset held and released, and the settle time passed.
    void BringUp() {
        Wire(true, true);
        PulseColdReset();
        Sleep(2);
        ASSERT_TRUE(Bus().Read32(kGsr) & kReady);
    }
    void Claim() { ASSERT_EQ(0u, Bus().Read32(kCar)); }
    void GiveBack() { Bus().Write32(kCar, 0); }

    std::unique_ptr<sim::Module> module_;
};

// A link that was up goes down as soon as a pin leaves its function or the
// unit clock stops (through the bus or the host side), and comes up again
// once both are back.
TEST_F(SimAc97, LinkFollowsItsWiringWhileUp) {
    enum class Unwire { ResetPinFunction, ClockThroughTheBus, ClockFromTheHost };
    struct Case {
        const char* name;
        Unwire how;
    };
    const uint32_t cken = sim::ClockEnable::kCkenBase + sim::ClockEnable::kCken;
    for (const Case& c : {Case{"reset pin in another function", Unwire::ResetPinFunction},
                          Case{"CKEN written", Unwire::ClockThroughTheBus},
                          Case{"clock word set", Unwire::ClockFromTheHost}}) {
        Install();
        BringUp();
        const uint32_t clocks = module_->Clocks().Word(0) & ~(1u << 2);
        if (c.how == Unwire::ResetPinFunction) {
            const sim::LinkPin reset = module_->Traits().ac97Pins.reset;
            const uint32_t gafr = sim::Gpio::kPhysicalBase + sim::Gpio::kGafr + 4 * (reset.pin / 16);
            Bus().Write32(gafr, Bus().Read32(gafr) & ~(3u << 2 * (reset.pin % 16)));
        } else if (c.how == Unwire::ClockThroughTheBus) {
            Bus().Write32(cken, clocks);
        } else {
            module_->Clocks().SetWord(0, clocks);
        }
        EXPECT_FALSE(Controller().LinkUp()) << c.name;
        EXPECT_EQ(0u, Bus().Read32(kGsr) & kReady) << c.name;
        Wire(true, true);
        EXPECT_TRUE(Controller().LinkUp()) << c.name;
        Sleep(2);  // the codec's settle time again
        EXPECT_NE(0u, Bus().Read32(kGsr) & kReady) << c.name;
        module_.reset();
    }
}

// Ready only with everything in place, and only after the settle time.
TEST_F(SimAc97, CodecAnswersOnlyOverALinkReallyBroughtUp) {
    struct Case {
        const char* name;
        bool pins, clock, release, ready;
    };
    for (const Case& c : {Case{"all", true, true, true, true}, Case{"a pin missing", false, true, true, false},
                          Case{"clock off", true, false, true, false},
                          Case{"held in cold reset", true, true, false, false}}) {
        Install();
        Wire(c.pins, c.clock);
        if (c.release) PulseColdReset();
        else Bus().Write32(kGcr, 0);
        EXPECT_EQ(0u, Bus().Read32(kGsr) & kReady) << c.name << ": not at once";
        Sleep(2);
        EXPECT_EQ(c.ready, (Bus().Read32(kGsr) & kReady) != 0) << c.name;
        EXPECT_EQ(c.ready, Controller().LinkUp()) << c.name;
        module_.reset();
    }
}

// On the PXA27x a pin's direction is part of its function: any link pin
// the wrong way round (an output left an input, or the other way) is not
// the AC97 signal, and the codec never answers.
TEST_F(SimAc97, EveryLinkPinMustHaveItsDirectionOnThePxa27x) {
    Install();
    const sim::Ac97Pins p = module_->Traits().ac97Pins;
    module_.reset();
    for (const sim::LinkPin& pin : {p.bitClock, p.dataIn, p.dataOut, p.frameSync, p.masterClock, p.reset}) {
        SCOPED_TRACE("GPIO" + std::to_string(pin.pin));
        Install();
        Wire(true, true, pin.pin);
        EXPECT_FALSE(module_->Ac97LinkWired());
        PulseColdReset();
        Sleep(2);
        EXPECT_EQ(0u, Bus().Read32(kGsr) & kReady);
        Wire(true, true);
        EXPECT_TRUE(module_->Ac97LinkWired());
        module_.reset();
    }
}

TEST_F(SimAc97, ReadOfCarClaimsAndWritingZeroGivesBack) {
    Install();
    EXPECT_EQ(0u, Bus().Read32(kCar));
    EXPECT_EQ(1u, Bus().Read32(kCar));
    EXPECT_EQ(0u, Controller().ContendedClaimReads()) << "the claimer itself";
    std::thread([&] { EXPECT_EQ(1u, Bus().Read32(kCar)); }).join();
    EXPECT_EQ(1u, Controller().ContendedClaimReads());
    Bus().Write32(kCar, 0);
    EXPECT_FALSE(Controller().ClaimHeld());
    sim::Ac97Faults stuck;
    stuck.claimStuck = true;
    Controller().SetFaults(stuck);
    Bus().Write32(kCar, 0);
    EXPECT_EQ(1u, Bus().Read32(kCar));
}

// A read returns the previous read's data and fetches the addressed value,
// which arrives with status done one access time later.
TEST_F(SimAc97, ReadReturnsThePreviousDataAndStatusDoneFollows) {
    Install();
    BringUp();
    Claim();
    EXPECT_EQ(0u, Bus().Read32(Window(0x7C)));
    EXPECT_EQ(0u, Bus().Read32(kGsr) & Ac97Controller::kGsrStatusDone) << "not yet";
    Sleep(1);
    EXPECT_NE(0u, Bus().Read32(kGsr) & Ac97Controller::kGsrStatusDone);
    Bus().Write32(kGsr, Ac97Controller::kGsrStatusDone);
    EXPECT_EQ(0u, Bus().Read32(kGsr) & Ac97Controller::kGsrStatusDone) << "write 1 clears";
    EXPECT_EQ(0x574Du, Bus().Read32(Window(0x7E)));
    Sleep(1);
    EXPECT_EQ(0x4C12u, Bus().Read32(Window(0x7E)));
    GiveBack();
    EXPECT_EQ(0u, Controller().UnclaimedAccesses());
}

// Status polls see each change at its instant: the end of the running access
// (a frame after it started), and a change made between two polls from the
// host side, in this block or in one it follows.
TEST_F(SimAc97, StatusPollsSeeEachChangeAtItsInstant) {
    const uint64_t frameUs = (Ac97Controller::kDefaultAccessNs + 999) / 1000;  // the first whole us after it
    struct Case {
        const char* name;
        std::function<void(sim::Module&)> change;
    };
    for (const Case& c : {Case{"codec never ready", [](sim::Module& m) {
                                   sim::Ac97Faults faults;
                                   faults.codecNeverReady = true;
                                   m.Ac97().SetFaults(faults);
                               }},
                          Case{"unit clock off", [](sim::Module& m) {
                                   m.Clocks().SetWord(0, m.Clocks().Word(0) & ~(1u << 2));
                               }}}) {
        SCOPED_TRACE(c.name);
        Install();
        BringUp();
        Claim();
        const uint64_t start = host::NowMicroseconds() + 1;
        host::SetVirtualTime(start);
        Bus().Read32(Window(0x7C));
        for (uint64_t us = 0; us <= frameUs + 2; ++us) {
            host::SetVirtualTime(start + us);
            EXPECT_EQ(us >= frameUs, (Bus().Read32(kGsr) & Ac97Controller::kGsrStatusDone) != 0) << us;
        }
        EXPECT_NE(0u, Bus().Read32(kGsr) & kReady);
        c.change(*module_);
        EXPECT_EQ(0u, Bus().Read32(kGsr) & kReady);
        GiveBack();
        module_.reset();
    }
}

// A status poll while the controller's kept status holds is answered
// without the bus lock (its epoch does not move) and still traced; with the
// fast paths off the same poll takes the lock, and reads the same.
TEST_F(SimAc97, StatusPollsAnsweredWithoutTheLockAreTracedToo) {
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast paths" : "fast paths off");
        Install();
        Bus().SetFastPaths(fast);
        BringUp();
        Claim();
        Bus().Write32(Window(0x02), 0x0101);  // an access on the link: the status is kept until it lands
        Bus().StartTrace();
        Bus().Read32(kGsr);  // under the lock (tracing started under it): kept anew
        Bus().ClearTrace();
        const uint64_t epoch = Bus().Mutex().Epoch();
        EXPECT_EQ(kReady, Bus().Read32(kGsr));
        EXPECT_EQ(fast, Bus().Mutex().Epoch() == epoch);
        EXPECT_EQ((std::vector<std::string>{"R 4050001C 00000100 AC97.GSR"}), Bus().GetTrace().Lines());
        GiveBack();
        module_.reset();
    }
}

TEST_F(SimAc97, WriteSetsCommandDoneAfterTheAccessTime) {
    Install();
    BringUp();
    Claim();
    Bus().Write32(Window(0x02), 0x1F1F);
    EXPECT_EQ(0u, Bus().Read32(kGsr) & Ac97Controller::kGsrCommandDone);
    Sleep(1);
    EXPECT_NE(0u, Bus().Read32(kGsr) & Ac97Controller::kGsrCommandDone);
    EXPECT_EQ(0x1F1F, module_->GetCodec().Register(0x02));
    GiveBack();
    // Other GSR bits are not cleared by writing them.
    Bus().Write32(kGsr, 0xFFFFFFFFu);
    EXPECT_EQ(kReady, Bus().Read32(kGsr));
}

TEST_F(SimAc97, FaultKnobs) {
    Install();
    BringUp();
    sim::Ac97Faults faults;
    faults.readError = true;
    faults.commandDoneNever = true;
    Controller().SetFaults(faults);
    Claim();
    Bus().Write32(Window(0x02), 0x0001);
    Sleep(1);
    Bus().Read32(Window(0x02));
    Sleep(1);
    const uint32_t gsr = Bus().Read32(kGsr);
    EXPECT_EQ(0u, gsr & Ac97Controller::kGsrCommandDone);
    EXPECT_NE(0u, gsr & Ac97Controller::kGsrReadError);
    EXPECT_NE(0u, gsr & Ac97Controller::kGsrStatusDone);
    GiveBack();
    faults = sim::Ac97Faults();
    faults.codecNeverReady = true;
    Controller().SetFaults(faults);
    EXPECT_EQ(0u, Bus().Read32(kGsr) & kReady);
}

// Shut-off is acknowledged shortly after; clearing it drops the
// acknowledgement; holding cold reset resets the codec's registers.
TEST_F(SimAc97, LinkOffAndColdReset) {
    Install();
    BringUp();
    module_->GetCodec().SetRegister(0x02, 0x0000);
    Bus().Write32(kGcr, Ac97Controller::kGcrColdResetRelease | Ac97Controller::kGcrLinkOff);
    EXPECT_FALSE(Controller().LinkUp());
    Sleep(1);
    EXPECT_EQ(Ac97Controller::kGsrLinkOffDone, Bus().Read32(kGsr));
    Bus().Write32(kGcr, 0);
    EXPECT_EQ(0u, Bus().Read32(kGsr));
    Advance(Ac97Controller::kColdResetHoldNs);
    EXPECT_EQ(0x8000, module_->GetCodec().Register(0x02));
    Bus().Write32(kGcr, Ac97Controller::kGcrColdResetRelease);
    EXPECT_EQ(2u, Controller().ColdResetReleases());
    EXPECT_EQ(2u, Controller().ColdResets());
}

// The reset line must be held for the codec to see it (1 us, the AC97
// minimum): a shorter pulse leaves a codec that never was reset unready for
// good, and one that runs as it was. A codec reset comes ready about 1 ms
// after the release.
TEST_F(SimAc97, ColdResetIsSeenOnlyWhenHeldAndReadyComesAboutAMillisecondLater) {
    Install();
    Wire(true, true);
    Bus().Write32(kGcr, 0);
    Bus().Write32(kGcr, Ac97Controller::kGcrColdResetRelease);  // a pulse of no length
    Sleep(5);
    EXPECT_EQ(0u, Bus().Read32(kGsr) & kReady) << "never reset";
    EXPECT_EQ(0u, Controller().ColdResets());
    PulseColdReset(Ac97Controller::kColdResetHoldNs - 100);
    Sleep(5);
    EXPECT_EQ(0u, Bus().Read32(kGsr) & kReady) << "held 0.9 us";
    PulseColdReset();
    const uint64_t released = host::NowMicroseconds();
    host::SetVirtualTime(released + 900);
    EXPECT_EQ(0u, Bus().Read32(kGsr) & kReady) << "not before about 1 ms";
    host::SetVirtualTime(released + 1001);
    EXPECT_NE(0u, Bus().Read32(kGsr) & kReady);
    // Running: a short pulse keeps the registers and the link; a held one resets them.
    module_->GetCodec().SetRegister(0x02, 0x0000);
    PulseColdReset(0);
    EXPECT_EQ(0x0000, module_->GetCodec().Register(0x02));
    EXPECT_NE(0u, Bus().Read32(kGsr) & kReady);
    PulseColdReset();
    EXPECT_EQ(0x8000, module_->GetCodec().Register(0x02));
    EXPECT_EQ(0u, Bus().Read32(kGsr) & kReady) << "starting afresh";
    EXPECT_EQ(2u, Controller().ColdResets());
}

// One access at a time: an access lands when its time has passed, whether
// or not anything is accessed after it; one made while another is on the
// link is not sent (a write is lost, a read fetches nothing and returns the
// read data as it stands).
TEST_F(SimAc97, OneAccessAtATimeAndEachLandsWhenItsTimeHasPassed) {
    Install();
    BringUp();
    sim::Codec& codec = module_->GetCodec();
    Claim();
    Bus().Write32(Window(0x02), 0x0101);
    Bus().Write32(Window(0x04), 0x0202);  // while the first is on the link
    EXPECT_EQ(1u, Controller().OverlappedAccesses());
    Sleep(1);  // nothing accessed meanwhile
    EXPECT_EQ(0x0101, codec.Register(0x02));
    EXPECT_EQ(0x8000, codec.Register(0x04)) << "the second write is lost";
    EXPECT_EQ(1u, codec.WriteCount(0x02));
    EXPECT_EQ(0u, codec.WriteCount(0x04));
    Bus().Write32(kGsr, Ac97Controller::kGsrStatusDone);
    EXPECT_EQ(0u, Bus().Read32(Window(0x7C)));    // starts the read of 0x7C
    EXPECT_EQ(0u, Bus().Read32(Window(0x7E)));    // while it is on the link: fetches nothing
    EXPECT_EQ(2u, Controller().OverlappedAccesses());
    Sleep(1);
    EXPECT_EQ(0x574Du, Bus().Read32(Window(0x7E))) << "the data of 0x7C, the read that was sent";
    GiveBack();
}

// Each class powers on as a codec nobody has set up: the touch digitiser's
// power-down bits set, its interrupt pin an input in its alternate function,
// the pen-down source's polarity, sticky and wake-up bits clear. A cold
// reset of the link and a write to register 0x00 bring every register back
// to its power-on value; a warm reset and a link shut-off keep them.
TEST_F(SimAc97, PowerOnValuesComeBackAtEveryCodecReset) {
    const struct {
        sim::CodecClass codec;
        std::vector<std::pair<unsigned, uint16_t>> powerOn;  // register, value
    } cases[] = {
        {sim::CodecClass::Ucb1400, {{0x00, 0x02A0}, {0x60, 0}, {0x64, 0}, {0x66, 0}, {0x6C, 0}}},
        {sim::CodecClass::Wm9713,
         {{0x00, 0x0050}, {0x26, 0x380F}, {0x3C, 0x8400}, {0x4C, 0x0004}, {0x4E, 0}, {0x50, 0}, {0x52, 0},
          {0x56, 0x0004}, {0x5A, 0}}},
        {sim::CodecClass::Wm9712,
         {{0x00, 0x0050}, {0x26, 0x000F}, {0x4C, 0x0004}, {0x4E, 0}, {0x50, 0}, {0x52, 0}, {0x56, 0x0004},
          {0x58, 0x0400}}},
        {sim::CodecClass::Unknown, {{0x00, 0x0000}, {0x4C, 0x0004}, {0x56, 0x0004}, {0x58, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::CodecClassName(c.codec));
        Install(c.codec);
        sim::Codec& codec = module_->GetCodec();
        for (const auto& reg : c.powerOn) EXPECT_EQ(codec.Register(reg.first), reg.second) << std::hex << reg.first;
        std::vector<uint16_t> powerOn;
        for (unsigned reg = 0; reg <= sim::Codec::kLastRegister; reg += 2) powerOn.push_back(codec.Register(reg));
        auto scribble = [&] {
            for (unsigned reg = 0x02; reg < sim::Codec::kVendorId1; reg += 2) codec.SetRegister(reg, 0x5A5A);
        };
        auto allAtPowerOn = [&] {
            for (unsigned reg = 0; reg <= sim::Codec::kLastRegister; reg += 2) {
                if (codec.Register(reg) != powerOn[reg / 2]) return false;
            }
            return true;
        };
        BringUp();
        scribble();
        Bus().Write32(kGcr, Ac97Controller::kGcrColdResetRelease | Ac97Controller::kGcrWarmReset);
        Bus().Write32(kGcr, Ac97Controller::kGcrColdResetRelease | Ac97Controller::kGcrLinkOff);
        EXPECT_EQ(codec.Register(0x02), 0x5A5A) << "kept through warm reset and shut-off";
        Bus().Write32(kGcr, 0);
        Advance(Ac97Controller::kColdResetHoldNs);
        EXPECT_TRUE(allAtPowerOn()) << "after a cold reset";
        BringUp();
        scribble();
        Claim();
        Bus().Write32(Window(0x00), 0x0000);
        Sleep(1);
        GiveBack();
        EXPECT_TRUE(allAtPowerOn()) << "after a write to register 0x00";
        module_.reset();
    }
}

TEST_F(SimAc97, CodecClassesIdentifyThemselves) {
    struct Case {
        sim::CodecClass codecClass;
        uint32_t identifier, mask, expected;
    };
    for (const Case& c : {Case{sim::CodecClass::Ucb1400, 0, 0x000Fu, 0x50534300u},
                          Case{sim::CodecClass::Wm9713, 0, 0xFF00u, 0x574D0013u},
                          Case{sim::CodecClass::Wm9712, 0, 0xFF00u, 0x574D0012u}}) {
        sim::Codec codec(c.codecClass);
        const uint32_t id = uint32_t(codec.Read(0x7C, 0)) << 16 | codec.Read(0x7E, 0);
        EXPECT_EQ(codec.Identifier(), id);
        EXPECT_EQ(c.expected, id & ~c.mask) << sim::CodecClassName(c.codecClass);
    }
    sim::Codec unknown(sim::CodecClass::Unknown);
    for (uint32_t masked : {unknown.Identifier() & ~0xFu, unknown.Identifier() & ~0xFF00u}) {
        EXPECT_NE(0x50534300u, masked);
        EXPECT_NE(0x574D0013u, masked);
        EXPECT_NE(0x574D0012u, masked);
    }
    sim::CodecClass parsed;
    ASSERT_TRUE(sim::CodecClassFromName("wm9713", &parsed));
    EXPECT_EQ(sim::CodecClass::Wm9713, parsed);
}

TEST_F(SimAc97, CodecRegisterFileResetAndReadOnlyIdentifier) {
    sim::Codec codec(sim::CodecClass::Ucb1400);
    EXPECT_EQ(0x02A0, codec.Read(0x00, 0));
    EXPECT_EQ(0x8000, codec.Read(0x02, 0));
    codec.Write(0x02, 0x0101, 0);
    codec.Write(0x7C, 0x0000, 0);
    EXPECT_EQ(0x0101, codec.Read(0x03, 0)) << "odd numbers mean the register below";
    EXPECT_EQ(0x5053, codec.Read(0x7C, 0));
    codec.Write(0x00, 0xFFFF, 0);
    EXPECT_EQ(0x8000, codec.Read(0x02, 0));
    EXPECT_EQ(1u, codec.ResetCount());
    EXPECT_EQ(1u, codec.WriteCount(0x02));
}

// Each class reads back what the part gives, not what was written: the bits
// a register has, its read-only status, and 0 from a register it lacks.
TEST_F(SimAc97, CodecRegistersReadBackWhatThePartGives) {
    const struct {
        sim::CodecClass codec;
        unsigned reg;
        uint16_t written, readBack;
    } cases[] = {
        {sim::CodecClass::Ucb1400, 0x6E, 0xBEEF, 0x0000},  // not a register of the part
        {sim::CodecClass::Wm9712, 0x6E, 0xBEEF, 0x0000},
        {sim::CodecClass::Wm9712, 0x74, 0x1234, 0x0000},  // the WM9713 class's command register
        {sim::CodecClass::Wm9713, 0x26, 0xFFFF, 0xFF0F},  // section-ready bits read-only (and ready)
        {sim::CodecClass::Wm9712, 0x26, 0x0000, 0x000F},
        {sim::CodecClass::Wm9712, 0x02, 0xFFFF, 0xBF3F},  // mute and two 6-bit volumes
        {sim::CodecClass::Wm9712, 0x7C, 0x0000, 0x574D},  // identifier
        {sim::CodecClass::Wm9712, 0x7A, 0xFFFF, 0x0000},  // readback: read-only
        {sim::CodecClass::Wm9713, 0x4C, 0xFFFF, 0x003E},  // GPIO configuration: the five pins
        {sim::CodecClass::Wm9713, 0x52, 0xFFFF, 0xFC3E},  // wake-up: pins and virtual sources
        {sim::CodecClass::Ucb1400, 0x64, 0xFFFF, 0x0FFF},  // touch control: bits 12-15 not written
        {sim::CodecClass::Ucb1400, 0x68, 0xFFFF, 0x0000},  // ADC data: read-only
        {sim::CodecClass::Ucb1400, 0x5C, 0xFFFF, 0x03FF},  // ten I/O pins
        {sim::CodecClass::Unknown, 0x78, 0x6120, 0x0000},  // no digitiser
    };
    for (const auto& c : cases) {
        sim::Codec codec(c.codec);
        codec.Write(c.reg, c.written, 0);
        EXPECT_EQ(c.readBack, codec.Read(c.reg, 0)) << sim::CodecClassName(c.codec) << " " << std::hex << c.reg;
    }
}

TEST_F(SimAc97, HooksSeeTheirRangeOnly) {
    struct Recorder : sim::CodecHooks {
        std::vector<unsigned> writes;
        int resets = 0;
        uint16_t OnRead(sim::Codec&, unsigned reg, uint16_t stored, uint64_t) override {
            return reg == 0x7A ? 0x0ABC : stored;
        }
        void OnWrite(sim::Codec& codec, unsigned reg, uint16_t value, uint64_t) override {
            writes.push_back(reg);
            codec.SetRegister(0x7A, value);
        }
        void OnReset(sim::Codec&) override { ++resets; }
    } recorder;
    sim::Codec codec(sim::CodecClass::Wm9712);
    codec.AddHooks(0x76, 0x7A, &recorder);
    codec.Write(0x76, 0x1234, 0);
    codec.Write(0x02, 0x1234, 0);
    EXPECT_EQ(std::vector<unsigned>{0x76}, recorder.writes);
    EXPECT_EQ(0x0ABC, codec.Read(0x7A, 0));
    EXPECT_EQ(0x1234, codec.Register(0x7A));
    codec.ColdReset();
    EXPECT_EQ(1, recorder.resets);
    codec.RemoveHooks(&recorder);
    EXPECT_EQ(0x0000, codec.Read(0x7A, 0));
}

}  // namespace
