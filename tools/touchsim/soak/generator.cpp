// generator.cpp - hours of random use and faults from one seed.
#include "soak/generator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host.h"

namespace touchsim {

uint64_t SoakRandom::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int64_t SoakRandom::Uniform(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    if (span == 0) return static_cast<int64_t>(Next());
    const uint64_t limit = UINT64_MAX - UINT64_MAX % span;  // no bias
    uint64_t value = Next();
    while (value >= limit) value = Next();
    return lo + static_cast<int64_t>(value % span);
}

bool ApplyMixSetting(const std::string& text, std::vector<MixEntry>* mix, std::string* reason) {
    const size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : text.substr(equals + 1);
    char* end = nullptr;
    const unsigned long weight = std::strtoul(value.c_str(), &end, 10);
    if (equals == std::string::npos || value.empty() || *end != '\0' || weight > 1000) {
        *reason = "'" + text + "' is not NAME=WEIGHT with a weight from 0 to 1000";
        return false;
    }
    for (MixEntry& entry : *mix) {
        if (name != entry.name) continue;
        entry.weight = static_cast<unsigned>(weight);
        return true;
    }
    std::string names;
    for (const MixEntry& entry : *mix) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    *reason = "unknown action '" + name + "' (" + names + ")";
    return false;
}

namespace {

const char* const kProcessors[] = {"pxa270", "pxa320", "pxa300", "pxa310"};
const char* const kCodecs[] = {"wm9712", "wm9713", "ucb1400"};
const int kDisplays[][2] = {{640, 480}, {800, 480}, {320, 240}, {480, 272}};
const char* const kServices[] = {"CreateEventW",  "CreateThread",        "CreateMutexW",
                                 "CreateFileMappingW", "MapViewOfFile", "InterruptInitialize",
                                 "KernelIoControl", "VirtualAlloc",     "VirtualCopy",
                                 "MmMapIoSpace",  "RegOpenKeyExW",       "LoadLibraryW"};
// Services the driver calls only while it loads (its attach): a reload shows them.
const char* const kAttachServices[] = {"CreateMutexW", "CreateFileMappingW", "MapViewOfFile",
                                       "KernelIoControl", "VirtualAlloc", "VirtualCopy",
                                       "MmMapIoSpace"};
const char* const kAc97Faults[] = {"not-ready", "status-timeout", "command-timeout", "read-error",
                                   "claim-stuck"};
const int kCalibrationHoldMs = 1700;
// The longest idle wait: a step must end within the default step limit of 30 s.
const int64_t kLongestWaitMs = 29999;
// What one calibration costs on the time line: five holds and their pauses.
const double kCalibrationSeconds = 5 * (kCalibrationHoldMs + 150) / 1000.0;

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

std::string N(int64_t value) { return std::to_string(value); }

// Milliseconds with microseconds: "12.345".
std::string Ms(int64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(microseconds / 1000),
                  static_cast<long long>(microseconds % 1000));
    return text;
}

class Generator {
public:
    explicit Generator(const GeneratorOptions& options)
        : options_(options), random_(options.seed) {}

    // The actions of the mix: each one's name, what it does, its default
    // weight, and the member that draws it.
    struct MixAction {
        MixEntry mix;
        void (Generator::*perform)();
    };
    static const MixAction kActions[];

    Schedule Make() {
        Schedule schedule;
        schedule.seed = options_.seed;
        schedule.hours = options_.hours;
        schedule.strokeFiles = options_.strokeFiles;
        Prelude(schedule.prelude);
        unsigned total = 0;
        for (const MixEntry& entry : options_.mix)
            if (Usable(entry)) total += entry.weight;
        double seconds = 0;
        while (total > 0 && seconds < options_.hours * 3600) {
            Action action;
            action.kind = Draw(total);
            seconds_ = 0;
            lines_.clear();
            Gap();
            Perform(action.kind);
            action.lines = lines_;
            seconds += seconds_;
            schedule.actions.push_back(std::move(action));
        }
        return schedule;
    }

private:
    bool Usable(const MixEntry& entry) const {
        return entry.weight > 0 && (std::string(entry.name) != "play" || !options_.strokeFiles.empty());
    }

    std::string Draw(unsigned total) {
        int64_t pick = random_.Uniform(0, total - 1);
        for (const MixEntry& entry : options_.mix) {
            if (!Usable(entry)) continue;
            if (pick < entry.weight) return entry.name;
            pick -= entry.weight;
        }
        return options_.mix.front().name;
    }

    void Line(const std::vector<std::string>& words) { lines_.push_back(Join(words)); }
    void Wait(int64_t ms) {
        Line({"wait", N(ms)});
        seconds_ += ms / 1000.0;
    }

    // The module, its settings, the invariants, the first enabling and calibration.
    void Prelude(std::vector<std::string>& p) {
        const char* processor = kProcessors[random_.Uniform(0, 3)];
        const int* display = kDisplays[random_.Uniform(0, 3)];
        width_ = display[0];
        height_ = display[1];
        p.push_back("invariants all");
        p.push_back("keep-going");
        p.push_back(std::string("processor ") + processor);
        p.push_back(std::string("codec ") + kCodecs[random_.Uniform(0, 2)]);
        p.push_back("display " + N(width_) + " " + N(height_));
        std::vector<std::string> panel = {"panel"};
        if (random_.Chance(30)) panel.push_back("swap");
        if (random_.Chance(30)) panel.push_back("mirror-x");
        if (random_.Chance(30)) panel.push_back("mirror-y");
        panel.push_back("noise");
        panel.push_back("0.00" + N(random_.Uniform(0, 2)));
        p.push_back(Join(panel));
        if (std::string(processor) == "pxa300") p.push_back("set UseExternalCodec dword 1");
        sampling_ = random_.Uniform(5, 25);
        p.push_back("set SamplingInterval dword " + N(sampling_));
        p.push_back("set Samples dword " + N(random_.Uniform(2, 6)));
        p.push_back("set DummySamples dword " + N(random_.Uniform(0, 1)));
        p.push_back("set Events dword " + N(random_.Uniform(0, 3)));
        // Two buttons just below the display, on the panel's margin.
        buttonHeight_ = height_ / 20 - 2;
        p.push_back("set TouchButton0 string 10," + N(height_ + 2) + ",60," + N(buttonHeight_) + ",27");
        p.push_back("set TouchButton1 string " + N(width_ - 70) + "," + N(height_ + 2) + ",60," +
                    N(buttonHeight_) + ",13");
        p.push_back("enable");
        p.push_back("calibrate " + N(kCalibrationHoldMs));
    }

    // Idle time before an action: often none, often a moment, now and then a while.
    void Gap() {
        const int64_t roll = random_.Uniform(0, 99);
        if (roll < 40) return;
        if (roll < 85) Wait(random_.Uniform(1, 2000));
        else Wait(random_.Uniform(2000, kLongestWaitMs));
    }

    int X() { return static_cast<int>(random_.Uniform(8, width_ - 9)); }
    int Y() { return static_cast<int>(random_.Uniform(8, height_ - 9)); }
    std::string Point() { return N(X()) + " " + N(Y()); }

    void Tap() {
        const int64_t ms = random_.Uniform(30, 300);
        Line({"tap", Point(), N(ms)});
        seconds_ += (ms + 3 * sampling_) / 1000.0;
    }
    void Calibrate() {
        Line({"calibrate", N(kCalibrationHoldMs)});
        seconds_ += kCalibrationSeconds;
    }
    void Hold() {
        const int64_t ms = random_.Uniform(300, 3000);
        Line({"hold", Point(), N(ms)});
        seconds_ += ms / 1000.0;
    }
    void Drag(int64_t minMs, int64_t maxMs) {
        const int64_t ms = random_.Uniform(minMs, maxMs);
        Line({"drag", Point(), Point(), N(ms)});
        seconds_ += ms / 1000.0;
    }
    // A stroke a step at a time; `middle` runs while the stylus is down.
    void Gesture(const std::vector<std::vector<std::string>>& middle = {}) {
        Line({"touch", Point(), N(random_.Uniform(0, 5))});
        const int64_t moves = random_.Uniform(0, 4);
        for (int64_t i = 0; i < moves; ++i) Line({"move", Point(), N(random_.Uniform(5, 200))});
        for (const std::vector<std::string>& line : middle) Line(line);
        Line({"lift", N(random_.Uniform(5, 300))});
        Wait(3 * sampling_);
    }
    void Setting() {
        switch (random_.Uniform(0, 3)) {
            case 0: Line({"set SamplingInterval dword", N(random_.Uniform(5, 25))}); break;
            case 1: Line({"set Samples dword", N(random_.Uniform(1, 8))}); break;
            case 2: Line({"set Events dword", N(random_.Uniform(0, 3))}); break;
            default: Line({"set DummySamples dword", N(random_.Uniform(0, 2))}); break;
        }
        Line({"settings-changed"});
    }
    // A moment after the previous pen action on the time line, in microseconds:
    // often within a few milliseconds (the middle of whatever runs next), else
    // within two seconds.
    std::string CallDelay(int64_t afterUs = 0) {
        lastDelayUs_ = afterUs + (random_.Chance(50) ? random_.Uniform(0, 5000) : random_.Uniform(0, 2000000));
        return Ms(lastDelayUs_);
    }
    std::string BadPair() {
        const auto coordinate = [this] {
            return random_.Chance(80) ? random_.Uniform(-1, 4095) : random_.Uniform(-32768, 32767);
        };
        return N(coordinate()) + "," + N(coordinate()) + "," + N(coordinate()) + "," + N(coordinate());
    }
    std::vector<std::string> BadCalibration() {
        std::vector<std::string> words = {"set-calibration"};
        const int64_t pairs = random_.Uniform(0, 6);
        const std::string same = BadPair();
        const bool repeated = random_.Chance(30);  // one point over and over: singular
        for (int64_t i = 0; i < pairs; ++i) words.push_back(repeated ? same : BadPair());
        return words;
    }
    void Cycle() {
        // Now and then the audio driver is busy on the link as the driver goes.
        if (random_.Chance(25)) Line({"audio hold", N(random_.Uniform(100, 1000))});
        if (random_.Chance(30)) Line({"unload"});
        else Line({"disable"});
        if (random_.Chance(50)) Wait(random_.Uniform(1, 500));
        Line({"enable"});
        Calibrate();
    }
    std::vector<std::string> ExportCall() {
        std::vector<std::string> call = {"call", CallDelay()};
        switch (random_.Uniform(0, 7)) {
            case 0: call.insert(call.end(), {"caps", N(random_.Uniform(0, 3))}); break;
            case 1: call.insert(call.end(), {"caps", "2", N(random_.Uniform(-1, 5))}); break;
            case 2: call.insert(call.end(), {"mode", N(random_.Uniform(0, 5))}); break;
            case 3: call.insert(call.end(), {"calibrate-point", N(random_.Uniform(-1, 1023)),
                                            N(random_.Uniform(-1, 1023))});
                    break;
            case 4: call.push_back("abort"); break;
            case 5: call.push_back("read-point"); break;
            case 6: call.insert(call.end(), {"power", "off"}); break;
            default: call.push_back("enable"); break;
        }
        return call;
    }

    // The action named `kind` on the time line: its member in kActions.
    void Perform(const std::string& kind);

    // The actions' own members (kActions names them), beside Tap, Hold,
    // Calibrate and Cycle above.

    void DragAcross() { Drag(100, 1500); }
    void Flick() { Drag(10, 60); }
    void Play() {
        Line({"play", random_.Pick(options_.strokeFiles)});
        seconds_ += 4;
    }
    void StepGesture() { Gesture(); }
    void TapButton() {
        const int left = random_.Chance(50) ? 10 : width_ - 70;
        Line({"tap", N(left + 30), N(height_ + 2 + buttonHeight_ / 2), N(random_.Uniform(30, 300))});
        seconds_ += 0.3;
    }
    void TapOutside() {
        Line({"tap", N(random_.Uniform(100, width_ - 100)), N(-random_.Uniform(4, 12)),
              N(random_.Uniform(30, 300))});
        seconds_ += 0.3;
    }
    void SpoiledCalibration() {
        static const char* const kSpoils[] = {"moved", "lifted", "aborted"};
        Line({"calibrate", N(kCalibrationHoldMs), N(random_.Uniform(0, 4)), kSpoils[random_.Uniform(0, 2)]});
        seconds_ += kCalibrationSeconds;
        Tap();
        Calibrate();
    }
    void SetBadCalibration() {
        Line(BadCalibration());
        Tap();
        Calibrate();
    }
    // One setting changed, or now and then the driver disabled by its
    // settings for a tap.
    void ChangeSettings() {
        if (random_.Chance(25)) {
            Line({"set Disabled dword 1"});
            Line({"settings-changed"});
            Tap();
            Line({"set Disabled dword 0"});
            Line({"settings-changed"});
        } else {
            Setting();
        }
    }
    void SettingsStorm() {
        const int64_t count = random_.Uniform(3, 8);
        for (int64_t i = 0; i < count; ++i) {
            Setting();
            if (random_.Chance(50)) Wait(random_.Uniform(0, 5));
        }
    }
    void DisplayOffOn() {
        Line({"display-power off"});
        Wait(random_.Uniform(1, 500));
        if (random_.Chance(50)) Tap();
        Line({"display-power on"});
        Wait(random_.Uniform(1, 100));
    }
    void DisplayOffMidStroke() {
        Gesture({{"wait", N(random_.Uniform(0, 100))}, {"display-power off"},
                 {"wait", N(random_.Uniform(0, 200))}});
        if (random_.Chance(50)) Tap();
        Line({"display-power on"});
        Wait(random_.Uniform(1, 100));
    }
    void SuspendResume() {
        Line({"power off"});
        Wait(random_.Uniform(1, 1000));
        Line({"power on"});
        Wait(random_.Uniform(1, 100));
    }
    void SuspendMidStroke() {
        Gesture({{"wait", N(random_.Uniform(0, 100))}, {"power off"},
                 {"wait", N(random_.Uniform(0, 300))}});
        Line({"power on"});
        Wait(random_.Uniform(1, 100));
    }
    void AudioTraffic() {
        Line({"audio join"});
        Line({"audio traffic", N(random_.Uniform(1, 50))});
        Line({"audio leave"});
    }
    void AudioHold() { Line({"audio hold", N(random_.Uniform(10, 800))}); }
    void AudioDies() { Line({"audio die-holding"}); }
    void CycleWaiting() {
        Line({"call", CallDelay(), "read-point"});
        Wait(random_.Uniform(1, 200));
        Cycle();
    }
    void CallExport() {
        const std::vector<std::string> call = ExportCall();
        Line(call);
        // Its counterpart later: the system resumed, the waiting caller let go.
        if (call.back() == "off") Line({"call", CallDelay(lastDelayUs_), "power", "on"});
        if (call.back() == "read-point") Line({"call", CallDelay(lastDelayUs_), "abort"});
        if (call.back() == "enable" || random_.Chance(30)) Cycle();  // the call races the cycle
    }
    void ServiceFault() {
        const bool attach = random_.Chance(50);
        const std::string service = attach ? kAttachServices[random_.Uniform(0, 6)]
                                           : kServices[random_.Uniform(0, 11)];
        Line({"fault", service, random_.Chance(20) ? "every" : N(random_.Uniform(1, 3))});
        Line({attach ? "unload" : "disable"});
        Line({"enable"});
        if (random_.Chance(50)) Line({"settings-changed"});
        Line({"fault clear"});
        Line({"enable"});
        Calibrate();
        Tap();
    }
    void Ac97Fault() { Ac97LinkFault(false); }
    void Ac97FaultMidStroke() { Ac97LinkFault(true); }
    void Ac97LinkFault(bool midStroke) {
        Line({"ac97-fault", kAc97Faults[random_.Uniform(0, 4)]});
        Wait(random_.Uniform(1, 300));
        if (random_.Chance(50)) Line({"settings-changed"});
        if (midStroke) Tap();
        Line({"ac97-fault clear"});
        Tap();
    }

    const GeneratorOptions& options_;
    SoakRandom random_;
    int width_ = 640, height_ = 480, buttonHeight_ = 20;
    int64_t sampling_ = 10;
    std::vector<std::string> lines_;
    double seconds_ = 0;
    int64_t lastDelayUs_ = 0;  // of the last call drawn
};

const Generator::MixAction Generator::kActions[] = {
    {{"tap", "a tap inside the display", 20}, &Generator::Tap},
    {{"hold", "the stylus held still, up to 3 s", 6}, &Generator::Hold},
    {{"drag", "a drag across the display", 10}, &Generator::DragAcross},
    {{"flick", "a fast flick, 10 to 60 ms", 4}, &Generator::Flick},
    {{"play", "strokes from a stroke file", 2}, &Generator::Play},
    {{"gesture", "a stroke a step at a time: touch, moves, lift", 5}, &Generator::StepGesture},
    {{"button", "a tap on a touch button", 4}, &Generator::TapButton},
    {{"outside", "a tap outside the display, on no button", 3}, &Generator::TapOutside},
    {{"calibrate", "the calibration screen", 3}, &Generator::Calibrate},
    {{"spoiled-calibration", "a calibration with one point moved, lifted early or aborted", 2},
     &Generator::SpoiledCalibration},
    {{"bad-calibration", "TouchPanelSetCalibration with bad data", 2},
     &Generator::SetBadCalibration},
    {{"settings", "a settings change with \"TouchSettingsChanged\"", 4},
     &Generator::ChangeSettings},
    {{"settings-storm", "several settings changes in a row", 2}, &Generator::SettingsStorm},
    {{"display", "the display off and on again", 4}, &Generator::DisplayOffOn},
    {{"display-mid-stroke", "the display going dark while the stylus is down", 3},
     &Generator::DisplayOffMidStroke},
    {{"suspend", "suspend and resume", 3}, &Generator::SuspendResume},
    {{"suspend-mid-stroke", "suspend and resume while the stylus is down", 2},
     &Generator::SuspendMidStroke},
    {{"audio", "the audio driver's traffic on the link", 3}, &Generator::AudioTraffic},
    {{"audio-hold", "the audio driver holding the link", 3}, &Generator::AudioHold},
    {{"audio-dies", "the audio driver dying while it holds the link", 1}, &Generator::AudioDies},
    {{"cycle", "disable and enable, or unload and load", 3}, &Generator::Cycle},
    {{"cycle-waiting", "a disable while a calibration-point caller waits", 2},
     &Generator::CycleWaiting},
    {{"export", "an export called from another thread at a random moment", 6},
     &Generator::CallExport},
    {{"fault", "a host service failing (every service the fault command knows)", 2},
     &Generator::ServiceFault},
    {{"ac97-fault", "the AC97 link failing: codec not ready, status time-out, claim stuck", 2},
     &Generator::Ac97Fault},
    {{"ac97-fault-mid-stroke", "the AC97 link failing while the stylus is down", 1},
     &Generator::Ac97FaultMidStroke},
};

void Generator::Perform(const std::string& kind) {
    for (const MixAction& action : kActions) {
        if (kind != action.mix.name) continue;
        (this->*action.perform)();
        return;
    }
}

}  // namespace

std::vector<MixEntry> DefaultMix() {
    std::vector<MixEntry> mix;
    for (const Generator::MixAction& action : Generator::kActions) mix.push_back(action.mix);
    return mix;
}

Schedule GenerateSchedule(const GeneratorOptions& options) { return Generator(options).Make(); }

}  // namespace touchsim
