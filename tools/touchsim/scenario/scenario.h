// scenario.h - a simulator scenario: the module, the registry and a script of
// what happens, one command per line.
//
//   # comment
//   processor pxa270 | pxa320 | pxa300 | pxa310
//   codec ucb1400 | wm9712 | wm9713 | unknown       the codec on the AC97 link
//   display WIDTH HEIGHT                            1 to 16384 pixels each
//   panel [swap] [mirror-x] [mirror-y] [offset FX FY] [scale FX FY]
//         [noise F] [outliers RATE] [settling N]    the resistive panel (fractions
//                                                   0 to 1 of the converter's full
//                                                   scale; settling 0 to 99)
//   registry FILE.reg                               relative to the scenario
//   set NAME dword|string VALUE                     under HARDWARE\DEVICEMAP\TOUCH; a
//                                                   dword is 0 to 4294967295 or 0x hex;
//                                                   a string one word, or quoted as a
//                                                   .reg file quotes it ("a b", \" \\)
//   enable | disable | unload
//   calibrate [HOLD_MS]                             the 5-point calibration screen
//   calibrate play FILE                             the same, the stylus from recorded
//                                                   strokes: each point takes rows until
//                                                   it is captured and the pen is up
//   tap X Y [MS]                                    display pixels; default 200 ms
//   hold X Y MS
//   drag X1 Y1 X2 Y2 MS
//   play FILE                                       recorded strokes, relative to the
//                                                   scenario: CSV rows time_ms,x,y,
//                                                   pen[,pressure] (stroke_file.h)
//   wait MS
//   power off | on                                  suspend and resume
//   panel-shift DX DY                               the panel slips against the display
//                                                   by DX, DY pixels more: from now on it
//                                                   reads as though the stylus were that
//                                                   much further right and down than
//                                                   before (shifts add up: -DX -DY puts
//                                                   it back)
//   display-power off | on                          "DisplayOffEvent" / "DisplayOnEvent"
//   settings-changed                                sets "TouchSettingsChanged"
//   watch EVENT                                     reports each setting of a named event
//   audio join | leave | traffic N                  the audio driver on the AC97 link
//   fault SERVICE N | every | clear                 the n-th / every call of a host service fails
//   touch X Y [MS]                                  a pen gesture a step at a time: the
//   move X Y [MS]                                   stylus touches, moves, lifts, MS ms
//   lift [MS]                                       (default 0) after the last action;
//                                                   its stroke stays open across them
//   expect-fail COMMAND ...                         the command must fail (and then
//                                                   its failure counts as success)
//   enable                                          (on an enabled driver: enables it anew)
//   calibrate HOLD_MS POINT moved|lifted|aborted    one point spoiled: the stylus moves
//                                                   30 px halfway through its hold, is
//                                                   lifted after a quarter of it, or the
//                                                   screen aborts the point's read
//   set-calibration [SX,SY,RX,RY]...                TouchPanelSetCalibration with these
//                                                   pairs (screen pixels and raw
//                                                   readings, -32768 to 32767 each);
//                                                   none: calibration off
//   call MS EXPORT [ARGS]                           a driver export called from a thread
//                                                   of its own, MS ms (up to three
//                                                   decimals) after the last pen action on
//                                                   the time line; later steps run
//                                                   meanwhile. EXPORT: enable | disable |
//                                                   caps INDEX [POINT] | mode MODE |
//                                                   power off|on | read-point | abort |
//                                                   calibrate-point X Y |
//                                                   set-calibration [SX,SY,RX,RY]...
//   audio hold MS | die-holding                     the audio driver holds the link's
//                                                   mutex MS ms on a thread of its own
//                                                   (later steps run meanwhile), or
//                                                   takes the mutex and the controller's
//                                                   claim and dies holding both
//   ac97-fault FAULT | clear                        the AC97 controller: not-ready (codec
//                                                   ready never comes), status-timeout
//                                                   (reads never complete),
//                                                   command-timeout (writes never report
//                                                   done), read-error, claim-stuck
//   invariants all | NAME...                        from here on the run is held to these
//                                                   (record/kinds.h): a violation fails it
//                                                   where it is found
//   keep-going                                      from here on a failed step is a note
//                                                   and the run goes on (a limit still
//                                                   ends it)
//   expect FAULT [N]                                the run shows this fault of the
//                                                   driver's delivery (N times): it
//                                                   then does not fail the run, and
//                                                   a run without it fails (FAULT:
//                                                   agreement.delivered_rejected, ...,
//                                                   record/kinds.h); anywhere in the
//                                                   scenario, for the whole run
//
// Positions are -32768 to 32767 pixels (outside the display is allowed: touch
// buttons live there); durations are whole milliseconds from 0 to less than
// the step limit (a calibration's five holds together too). Any word may be
// quoted (blanks and # then belong to it). The processor, codec, display and
// panel come before the first command that needs the module (enable,
// disable, unload, calibrate, pen
// actions, wait, power, audio).
//
// The whole file is read and checked before anything runs: the text (UTF-8,
// an optional byte-order mark, no NUL or control characters, bounded lines),
// every command's arguments and ranges, each .reg file it imports and each
// stroke file it plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "files/content_hash.h"
#include "files/input_file.h"
#include "record/kinds.h"
#include "scenario/stroke_file.h"
#include "sim/codec.h"
#include "sim/processor.h"

namespace touchsim {

enum class Verb {
    Processor, Codec, Display, Panel, Registry, Set, Enable, Disable, Unload, Calibrate,
    Tap, Hold, Drag, Wait, Power, DisplayPower, SettingsChanged, Watch, Audio, Fault, Play,
    PanelShift, Touch, Move, Lift, Expect, SetCalibration, Call, Ac97Fault, Invariants,
    KeepGoing
};

// Panel options of one `panel` line; each applies over what earlier lines set.
struct PanelOptions {
    bool swapAxes = false, mirrorX = false, mirrorY = false;
    bool hasOffset = false, hasScale = false, hasNoise = false, hasOutliers = false,
         hasSettling = false;
    double offsetX = 0, offsetY = 0, scaleX = 0, scaleY = 0, noise = 0, outlierRate = 0;
    unsigned settling = 0;
};

enum class AudioAction { Join, Leave, Traffic, Hold, DieHolding };
enum class FaultAction { Nth, Every, Clear };
// How a calibration point is spoiled.
enum class Spoil { None, Moved, Lifted, Aborted };
// AC97 controller faults (sim::Ac97Faults), Clear for none.
enum class Ac97FaultKind { NotReady, StatusTimeout, CommandTimeout, ReadError, ClaimStuck, Clear };
// The exports `call` can call from a thread of its own.
enum class Export {
    Enable, Disable, GetDeviceCaps, SetMode, PowerHandler, ReadCalibrationPoint,
    ReadCalibrationAbort, CalibrateAPoint, SetCalibration
};

// One pair of TouchPanelSetCalibration: a screen point and its raw reading.
struct CalibrationInput {
    int32_t screenX = 0, screenY = 0, rawX = 0, rawY = 0;
};

// A driver export called from a thread of its own (`call`).
struct DriverCall {
    Export what = Export::GetDeviceCaps;
    uint64_t delayUs = 0;  // after the last pen action on the time line
    int32_t index = 0;     // caps INDEX, mode MODE
    int32_t point = 0;     // caps 2 POINT
    bool off = false;      // power
    int32_t x = 0, y = 0;  // calibrate-point
    std::vector<CalibrationInput> pairs;  // set-calibration
};

struct Step {
    Verb verb = Verb::Wait;
    std::string name;  // the command as written
    int line = 0;
    bool expectFailure = false;
    // Set by a front end that writes the step's line once it has run (the
    // live bench): a failure counts as an expected one (and the line is
    // written with expect-fail), a success as a success.
    bool mayFail = false;

    sim::Processor processor = sim::Processor::Pxa27x;  // processor
    sim::CodecClass codec = sim::CodecClass::Wm9712;    // codec
    std::string word;    // processor name, registry or stroke file as written, set NAME, watch EVENT
    int width = 0, height = 0;  // display
    PanelOptions panel;
    std::string path, text;  // registry, play, calibrate play: the file's path and (registry)
                             // its contents
    std::string hash;        // registry, play, calibrate play: the file's content hash
    std::vector<StrokeRow> strokes;  // play, calibrate play
    bool dword = false;      // set: the value's type and value
    uint32_t dwordValue = 0;
    std::string stringValue;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // tap, hold, drag, touch, move; panel-shift's DX DY
    int ms = 0;                          // tap, hold, drag, wait; calibrate's hold;
                                         // touch, move, lift: the delay before it;
                                         // audio hold's time
    bool on = false;                     // power, display-power
    int spoilPoint = -1;                 // calibrate: the point spoiled
    Spoil spoil = Spoil::None;
    std::vector<CalibrationInput> pairs;  // set-calibration
    DriverCall call;                      // call
    Ac97FaultKind ac97 = Ac97FaultKind::Clear;
    std::vector<Invariant> invariants;    // invariants
    AudioAction audio = AudioAction::Join;
    FaultAction fault = FaultAction::Clear;
    host::Service service = host::Service::Count;
    uint32_t count = 0;  // audio traffic N, fault SERVICE N, expect FAULT N
    Fault expected = Fault::DeliveredRejected;  // expect
    bool hasCount = false;                      // expect: N given
};

struct Scenario {
    std::string path;
    std::string hash;       // the scenario file's content hash
    std::string directory;  // for relative file names
    std::vector<Step> steps;
    std::vector<std::string> inputs;  // the scenario, every .reg file it imports and stroke file it plays
};

struct ScenarioLimits {
    uint64_t stepLimitMs = 30000;    // longest duration a command may ask for
    size_t maxSteps = 10000;         // commands in one scenario
    size_t maxFileBytes = 4u << 20;  // a scenario or .reg file
    // The files a line names must be plain names of files beside the
    // scenario (a scenario sent to the live bench reads only what was sent
    // with it); `confinedTo` says what they are, for messages.
    bool confined = false;
    std::string confinedTo = "the files beside the scenario";
};

// Reads and checks a scenario file. On failure returns false with
// "file:line: reason" (or "file: reason" for the file as a whole).
bool LoadScenario(const std::string& path, const ScenarioLimits& limits, Scenario* scenario,
                  std::string* error);

// One command, as a scenario line would give it (`line` its number), for a
// front end that makes steps one at a time: checked as LoadScenario checks a
// line (files named relative to `scenario`'s directory, read now). False with
// the reason.
bool ParseStepLine(const std::string& text, int line, const Scenario& scenario,
                   const ScenarioLimits& limits, Step* step, std::string* reason);

// Whether a failure of this command can be expected (expect-fail): commands
// that call the driver or the audio driver.
bool CanFail(Verb verb);

// Whether the command needs the simulated module and the window manager.
bool NeedsModule(Verb verb);

// Every input the scenario read, the scenario first, each with its content
// hash, in the order its lines name them.
std::vector<InputHash> InputHashes(const Scenario& scenario);

}  // namespace touchsim
