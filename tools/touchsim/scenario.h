// scenario.h - a simulator scenario: the module, the registry and a script of
// what happens, one command per line.
//
//   # comment
//   processor pxa270 | pxa320 | pxa300 | pxa310
//   codec ucb1400 | wm9712 | wm9713 | unknown       the codec on the AC97 link
//   display WIDTH HEIGHT
//   panel [swap] [mirror-x] [mirror-y] [offset FX FY] [scale FX FY]
//         [noise F] [outliers RATE] [settling N]    the resistive panel (fractions
//                                                   of the converter's full scale)
//   registry FILE.reg                               relative to the scenario
//   set NAME dword|string VALUE                     under HARDWARE\DEVICEMAP\TOUCH
//   enable | disable | unload
//   calibrate [HOLD_MS]                             the 5-point calibration screen
//   tap X Y [MS]                                    display pixels; default 200 ms
//   hold X Y MS
//   drag X1 Y1 X2 Y2 MS
//   wait MS
//   power off | on                                  suspend and resume
//   display-power off | on                          "DisplayOffEvent" / "DisplayOnEvent"
//   settings-changed                                sets "TouchSettingsChanged"
//   watch EVENT                                     reports each setting of a named event
//   audio join | leave | traffic N                  the audio driver on the AC97 link
//   fault SERVICE N | every | clear                 the n-th / every call of a host service fails
#pragma once

#include <string>
#include <vector>

namespace touchsim {

struct Command {
    std::string verb;
    std::vector<std::string> words;  // the arguments as written
    int line = 0;
};

struct Scenario {
    std::string path;
    std::string directory;  // for relative file names
    std::vector<Command> commands;
};

// Reads a scenario file. On failure returns false with "file:line: reason".
bool LoadScenario(const std::string& path, Scenario* scenario, std::string* error);

// Number parsing for command arguments; false on anything but a whole number.
bool ParseInt(const std::string& text, long* value);

}  // namespace touchsim
