// touchsim - the simulator command line.
//
//   touchsim SCENARIO [--json FILE|-] [--svg FILE] [--seed N] [--real-time] [--quiet]
//
// Loads TOUCH.dll as the window manager does, plays the window manager's role
// and runs the scenario over the simulated module; reports what the window
// manager and the rest of the system saw. Runs on the virtual clock unless
// --real-time is given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "report.h"
#include "scenario.h"
#include "sim/audio_peer.h"
#include "sim/module.h"
#include "system_events.h"
#include "window_manager.h"

namespace touchsim {
namespace {

struct Options {
    std::string scenario;
    std::string json;
    std::string svg;
    unsigned seed = 1;
    std::string processorName = "pxa270";
    bool realTime = false;
    bool quiet = false;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: touchsim SCENARIO [--json FILE|-] [--svg FILE] [--seed N] "
                 "[--real-time] [--quiet]\n");
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--json" && hasValue) options->json = argv[++i];
        else if (arg == "--svg" && hasValue) options->svg = argv[++i];
        else if (arg == "--seed" && hasValue) options->seed = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--real-time") options->realTime = true;
        else if (arg == "--quiet") options->quiet = true;
        else if (!arg.empty() && arg[0] != '-' && options->scenario.empty()) options->scenario = arg;
        else return false;
    }
    return !options->scenario.empty();
}

bool ParseProcessor(const std::string& name, sim::Processor* processor) {
    if (name == "pxa270") *processor = sim::Processor::Pxa27x;
    else if (name == "pxa320") *processor = sim::Processor::Pxa320;
    else if (name == "pxa300") *processor = sim::Processor::Pxa300;
    else if (name == "pxa310") *processor = sim::Processor::Pxa310;
    else return false;
    return true;
}

// Touch buttons as the registry holds them, for the picture.
std::vector<Rect> TouchButtonsInRegistry() {
    std::vector<Rect> buttons;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\TOUCH", 0, 0, &key) != 0)
        return buttons;
    for (int i = 0; i < 50; ++i) {
        WCHAR text[255] = {};
        DWORD size = sizeof text - sizeof(WCHAR);
        const std::wstring name = L"TouchButton" + std::to_wstring(i);
        if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                             &size) != 0)
            break;
        Rect r{};
        if (std::sscanf(host::ToUtf8(text).c_str(), "%d,%d,%d,%d,%d", &r.left, &r.top, &r.width,
                        &r.height, &r.virtualKey) == 5)
            buttons.push_back(r);
    }
    RegCloseKey(key);
    return buttons;
}

class Runner {
public:
    Runner(const Scenario& scenario, const Options& options, Report& report)
        : scenario_(scenario), options_(options), report_(report), system_(report) {}

    bool Run() {
        for (const Command& command : scenario_.commands) {
            if (!Execute(command)) {
                std::fprintf(stderr, "%s:%d: %s\n", scenario_.path.c_str(), command.line,
                             error_.c_str());
                return false;
            }
        }
        wm_.reset();  // unloads TOUCH.dll before the module goes
        audio_.reset();
        rig_.reset();
        module_.reset();
        return true;
    }

private:
    bool Fail(const std::string& error) {
        error_ = error;
        return false;
    }

    bool Numbers(const Command& c, size_t from, size_t count, long* values) {
        for (size_t i = 0; i < count; ++i) {
            if (!ParseInt(c.words.at(from + i), &values[i]))
                return Fail("'" + c.words[from + i] + "' is not a whole number");
        }
        return true;
    }

    // The module is assembled when the driver is first needed, after the
    // processor, codec, display and panel commands.
    WindowManager& Manager() {
        if (!wm_) {
            module_ = std::make_unique<sim::Module>(moduleConfig_);
            panel_.displayWidth = moduleConfig_.board.displayWidth;
            panel_.displayHeight = moduleConfig_.board.displayHeight;
            panel_.seed = options_.seed;
            rig_ = std::make_unique<sim::TouchRig>(*module_, panel_);
            report_.SetDisplay(moduleConfig_.board.displayWidth, moduleConfig_.board.displayHeight);
            report_.SetTouchButtons(TouchButtonsInRegistry());
            report_.Note(std::string("module: ") + options_.processorName + ", " +
                         sim::CodecClassName(moduleConfig_.codec) + " codec, pen on GPIO " +
                         std::to_string(rig_->PenGpio()));
            wm_ = std::make_unique<WindowManager>(report_, moduleConfig_.board.displayWidth,
                                                  moduleConfig_.board.displayHeight, *rig_);
        }
        return *wm_;
    }

    bool Fraction(const std::string& text, double* value) {
        char* end = nullptr;
        *value = std::strtod(text.c_str(), &end);
        return !text.empty() && *end == '\0' && *value >= 0 && *value <= 1;
    }

    // panel [swap] [mirror-x] [mirror-y] [offset FX FY] [scale FX FY] [noise F]
    //       [outliers RATE] [settling N]
    bool Panel(const Command& c) {
        const std::vector<std::string>& w = c.words;
        for (size_t i = 0; i < w.size(); ++i) {
            const size_t left = w.size() - i - 1;  // words after this one
            long n = 0;
            if (w[i] == "swap") panel_.swapAxes = true;
            else if (w[i] == "mirror-x") panel_.mirrorX = true;
            else if (w[i] == "mirror-y") panel_.mirrorY = true;
            else if (w[i] == "offset" && left >= 2 && Fraction(w[i + 1], &panel_.offsetX) &&
                     Fraction(w[i + 2], &panel_.offsetY))
                i += 2;
            else if (w[i] == "scale" && left >= 2 && Fraction(w[i + 1], &panel_.scaleX) &&
                     Fraction(w[i + 2], &panel_.scaleY))
                i += 2;
            else if (w[i] == "noise" && left >= 1 && Fraction(w[i + 1], &panel_.noise)) ++i;
            else if (w[i] == "outliers" && left >= 1 && Fraction(w[i + 1], &panel_.outlierRate))
                ++i;
            else if (w[i] == "settling" && left >= 1 && ParseInt(w[i + 1], &n) && n >= 0 &&
                     n < 100)
                panel_.settlingConversions = static_cast<unsigned>(n), ++i;
            else
                return Fail("panel options: swap, mirror-x, mirror-y, offset FX FY, scale FX FY, "
                            "noise F, outliers RATE, settling N (fractions 0..1)");
        }
        return true;
    }

    bool Setup(const Command& c) {
        if (wm_) return Fail("'" + c.verb + "' must come before the driver is loaded");
        long v[4];
        if (c.verb == "processor") {
            if (!ParseProcessor(c.words[0], &moduleConfig_.processor))
                return Fail("unknown processor '" + c.words[0] + "'");
            options_.processorName = c.words[0];
        } else if (c.verb == "display") {
            if (!Numbers(c, 0, 2, v)) return false;
            if (v[0] <= 0 || v[1] <= 0) return Fail("the display needs a positive size");
            moduleConfig_.board.displayWidth = static_cast<int>(v[0]);
            moduleConfig_.board.displayHeight = static_cast<int>(v[1]);
        } else if (c.verb == "codec") {
            if (!sim::CodecClassFromName(c.words[0], &moduleConfig_.codec))
                return Fail("unknown codec '" + c.words[0] + "'");
        } else if (c.verb == "panel") {
            return Panel(c);
        }
        return true;
    }

    bool Registry(const Command& c) {
        if (c.verb == "registry") {
            const std::string path =
                c.words[0][0] == '/' ? c.words[0] : scenario_.directory + "/" + c.words[0];
            host::RegImportError error;
            if (!host::RegImportFile(path, &error)) return Fail(error.ToString());
            report_.Note("registry " + c.words[0] + " imported");
            return true;
        }
        const std::wstring key = L"HARDWARE\\DEVICEMAP\\TOUCH";
        const std::wstring name = host::FromUtf8(c.words[0]);
        if (c.words[1] == "dword") {
            long value = 0;
            if (!ParseInt(c.words[2], &value)) return Fail("'" + c.words[2] + "' is not a number");
            host::RegSetDword(key, name, static_cast<uint32_t>(value));
        } else if (c.words[1] == "string") {
            host::RegSetString(key, name, host::FromUtf8(c.words[2]));
        } else {
            return Fail("set takes 'dword' or 'string'");
        }
        report_.Note("set " + c.words[0] + " = " + c.words[2]);
        return true;
    }

    bool Pen(const Command& c) {
        long v[5] = {0, 0, 200, 0, 0};
        const size_t count = c.words.size();
        if (!Numbers(c, 0, count, v)) return false;
        if (c.verb == "tap" || c.verb == "hold") {
            Manager().Hold(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]));
        } else {
            Manager().Drag(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                           static_cast<int>(v[3]), static_cast<int>(v[4]));
        }
        return true;
    }

    // audio join | leave | traffic N: the system's audio driver on the link.
    bool Audio(const Command& c) {
        Manager();  // the module must exist: the peer reaches the codec over its bus
        if (!audio_) {
            audio_ = std::make_unique<sim::AudioPeer>(true);
            if (!audio_->Open()) return Fail("the audio driver could not open the AC97 link");
        }
        const std::string& what = c.words[0];
        if (what == "join" || what == "leave") {
            const bool ok = what == "join" ? audio_->Join() : audio_->Leave();
            report_.Note("audio driver " + what + (ok ? "" : " failed") + ": " +
                         std::to_string(audio_->Users()) + " link users");
            return true;
        }
        long count = 0;
        if (what != "traffic" || c.words.size() != 2 || !ParseInt(c.words[1], &count) || count < 0)
            return Fail("audio takes 'join', 'leave' or 'traffic N'");
        const unsigned kMasterVolume = 0x02;
        unsigned failed = 0;
        for (long i = 0; i < count; ++i)
            failed += !audio_->WriteRegister(kMasterVolume, static_cast<uint16_t>(i & 0x1F1F));
        report_.Note("audio driver wrote " + std::to_string(count) + " codec registers, " +
                     std::to_string(failed) + " failed");
        return true;
    }

    // fault SERVICE N | every | clear: injected host-service failures.
    bool Fault(const Command& c) {
        if (c.words[0] == "clear") {
            host::ClearFaults();
            report_.Note("faults cleared");
            return true;
        }
        if (c.words.size() != 2) return Fail("fault takes SERVICE N|every, or clear");
        for (int i = 0; i < static_cast<int>(host::Service::Count); ++i) {
            const auto service = static_cast<host::Service>(i);
            if (c.words[0] != host::ServiceName(service)) continue;
            long n = 0;
            if (c.words[1] == "every") host::FailEveryCall(service);
            else if (ParseInt(c.words[1], &n) && n > 0) host::FailNthCall(service, unsigned(n));
            else return Fail("fault takes a call number from 1, or 'every'");
            report_.Note("fault: " + c.words[0] + " call " + c.words[1] + " fails");
            return true;
        }
        return Fail("unknown service '" + c.words[0] + "'");
    }

    bool Execute(const Command& c) {
        const std::string& verb = c.verb;
        if (verb == "display-power") {
            if (c.words[0] != "off" && c.words[0] != "on")
                return Fail("display-power takes 'off' or 'on'");
            system_.SetDisplayPower(c.words[0] == "on");
            return true;
        }
        if (verb == "settings-changed") return system_.SignalSettingsChanged(), true;
        if (verb == "watch")
            return system_.Watch(host::FromUtf8(c.words[0])) || Fail("cannot watch that event");
        if (verb == "audio") return Audio(c);
        if (verb == "fault") return Fault(c);
        if (verb == "processor" || verb == "codec" || verb == "display" || verb == "panel")
            return Setup(c);
        if (verb == "registry" || verb == "set") return Registry(c);
        if (verb == "enable") return Manager().Enable(), true;  // the note says how it went
        if (verb == "disable") return Manager().Disable(), true;
        if (verb == "unload") return Manager().Unload(), true;
        if (verb == "calibrate") {
            long hold = 1700;
            if (!c.words.empty() && !Numbers(c, 0, 1, &hold)) return false;
            Manager().Calibrate(static_cast<int>(hold));
            return true;
        }
        if (verb == "tap" || verb == "hold" || verb == "drag") return Pen(c);
        if (verb == "wait") {
            long ms = 0;
            if (!Numbers(c, 0, 1, &ms)) return false;
            Manager().Wait(static_cast<int>(ms));
            return true;
        }
        if (verb == "power") {
            if (c.words[0] != "off" && c.words[0] != "on") return Fail("power takes 'off' or 'on'");
            Manager().Power(c.words[0] == "off");
            return true;
        }
        return Fail("unknown command '" + verb + "'");
    }

    const Scenario& scenario_;
    Options options_;
    Report& report_;
    sim::ModuleConfig moduleConfig_;
    sim::PanelConfig panel_;
    std::unique_ptr<sim::Module> module_;
    std::unique_ptr<sim::TouchRig> rig_;
    std::unique_ptr<WindowManager> wm_;
    std::unique_ptr<sim::AudioPeer> audio_;
    SystemEvents system_;
    std::string error_;
};

}  // namespace
}  // namespace touchsim

int main(int argc, char** argv) {
    using namespace touchsim;
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        Usage();
        return 2;
    }
    Scenario scenario;
    std::string error;
    if (!LoadScenario(options.scenario, &scenario, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    host::SetClockMode(options.realTime ? host::ClockMode::Real : host::ClockMode::Virtual);
    host::SetThreadName("window-manager");
    host::SetDebugEcho(false);
    Report report(options.quiet, options.json);
    host::SetDebugListener([&report](const std::wstring& message) {
        Event event;
        event.kind = EventKind::Debug;
        event.timeMicroseconds = host::NowMicroseconds();
        event.sequence = host::NextSequence();
        event.text = host::ToUtf8(message);
        report.Add(event);
    });
    host::SetKeyListener([&report](const host::KeyEvent& key) {
        Event event;
        event.kind = EventKind::Key;
        event.timeMicroseconds = key.timeMicroseconds;
        event.sequence = key.sequence;
        event.flags = key.flags;
        event.virtualKey = key.virtualKey;
        report.Add(event);
    });
    int status = 0;
    {
        Runner runner(scenario, options, report);
        if (!runner.Run()) status = 1;
    }
    host::SetDebugListener(nullptr);
    host::SetKeyListener(nullptr);
    if (!options.svg.empty() && !report.WriteSvg(options.svg, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        status = 1;
    }
    if (!options.quiet) std::printf("touchsim: %s\n", report.Summary().c_str());
    return status;
}
