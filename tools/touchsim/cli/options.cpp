// options.cpp - the run's command-line options.
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace touchsim {
namespace {

// A number of seconds within [low, high]; NaN and infinities are refused
// (a range check alone lets NaN through).
CLI::Validator Seconds(double low, double high) {
    // CLI11 calls this function with the option's text and takes the string it returns as the
    // error: an empty one accepts the value, anything else refuses it. The bounds are captured by
    // value because the validator runs at parse time, after Seconds has returned.
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // strtod leaves end at the first character it did not take, so a tail such as the s of
            // 5s is refused. An empty text also leaves end on the terminator and would read as 0,
            // so it is tested by itself. A number too large for a double, such as 1e999, comes
            // back infinite and is caught by isfinite.
            if (text.empty() || *end != '\0' || !std::isfinite(value))
                return "'" + text + "' is not a number of seconds";
            if (value < low || value > high) {
                char range[64];
                // %g drops trailing zeros, so the step limit's bounds read "from 0.001 to 86400
                // seconds". Two such numbers and the words fit in the 64 bytes.
                std::snprintf(range, sizeof range, "from %g to %g seconds", low, high);
                return "'" + text + "' is not " + range;
            }
            return std::string();
        },
        "");
}

}  // namespace

// The check is attached to the option and runs when its value is parsed, so a bad name ends the
// command before any output is looked at. check() returns the same option, which is what callers
// get back to chain on.
CLI::Option* NamesAFile(CLI::Option* option, bool prefix) {
    return option->check(CLI::Validator(
        [prefix](std::string& text) -> std::string {
            if (text.empty()) return "an empty name names no file";
            // back() needs at least one character, which the test above guarantees. With prefix
            // set, out/ is refused and the message proposes out/panel; without it, out/ passes
            // this check.
            if (prefix && text.back() == '/')
                return "'" + text + "' names a folder; give a prefix in it, such as " + text + "panel";
            return std::string();
        },
        ""));
}

void AddSettingOption(CLI::App& app, std::vector<SettingOverride>& settings,
                      const std::string& help) {
    // A callback takes the place of a bound variable because each text has to be parsed and
    // compared with the others. It keeps a reference to settings, so the vector must outlive the
    // parse. allow_extra_args(false) limits each --set to one value: otherwise --set A=1 followed
    // by the scenario's name would take that name as a second assignment.
    app.add_option_function<std::vector<std::string>>(
           "--set",
           [&settings](const std::vector<std::string>& texts) {
               for (const std::string& text : texts) {
                   SettingOverride setting;
                   std::string reason;
                   // The throw ends the parse with the parser's reason as its message. Assignments
                   // pushed before it stay in settings, so the vector is complete only after a
                   // parse that succeeded.
                   if (!ParseSettingAssignment(text, &setting, &reason))
                       throw CLI::ValidationError("--set", reason);
                   // With --set A=1 --set A=2 the second assignment finds A already in the vector
                   // and is refused, as it would be with equal values, so the order on the command
                   // line never decides which value wins.
                   for (const SettingOverride& earlier : settings)
                       if (earlier.name == setting.name)
                           throw CLI::ValidationError("--set", setting.name + " is given twice");
                   settings.push_back(setting);
               }
           },
           help)
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
}

// The options write straight into l, and capture_default_str copies each field's value at this
// moment into the help. So l must hold its defaults before the call and must outlive the parse.
void AddLimitOptions(CLI::App& app, RunLimits& l) {
    app.add_option("--step-limit", l.stepSeconds,
                   "simulated seconds one step may take (real seconds with --real-time)")
        ->check(Seconds(0.001, 86400.0))
        ->type_name("SECONDS")
        ->capture_default_str();
    // The upper bound is ten days, against one day for a step. The two limits are not compared
    // here: a run limit shorter than the step limit is accepted.
    app.add_option("--run-limit", l.runSeconds,
                   "simulated seconds the whole run may take (real with --real-time)")
        ->check(Seconds(0.001, 864000.0))
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option("--wall-limit", l.wallSeconds, "real seconds the whole run may take")
        ->check(Seconds(0.1, 864000.0))
        ->type_name("SECONDS")
        ->capture_default_str();
    // Both bounds are spelled as size_t so that Range deduces a single type from them, wide enough
    // for the count. The bounds are inclusive and 0 is refused, so 0 cannot stand for "no limit".
    app.add_option("--max-events", l.maxEvents, "events the report may hold")
        ->check(CLI::Range(size_t{1}, size_t{100000000}))
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--max-steps", l.maxSteps, "commands a scenario may have")
        ->check(CLI::Range(size_t{1}, size_t{10000000}))
        ->type_name("N")
        ->capture_default_str();
}

void AddRunOptions(CLI::App& app, RunOptions& o) {
    // A name without dashes makes this a positional argument. It is not marked required, so a
    // command line without it still parses and o.scenario keeps the value it had.
    app.add_option("SCENARIO", o.scenario, "the scenario file");
    // A lone - is not empty and passes NamesAFile like any other name; RunOutputs later tells
    // standard output from a file.
    NamesAFile(app.add_option("--json", o.json, "JSON lines of every event, FILE or - for standard output "
                                                "(then the text report is off)")
                   ->type_name("FILE|-"));
    NamesAFile(app.add_option("--svg", o.svg, "a picture of the strokes over the display")->type_name("FILE"));
    app.add_option("--seed", o.seed, "the panel's noise and outliers")
        ->type_name("N")
        ->capture_default_str();
    AddSettingOption(app, o.settings,
                     "a dword setting of the driver, over the scenario's registry and set lines "
                     "(repeatable)");
    app.add_flag("--real-time", o.realTime, "run on the real clock instead of the virtual one");
    app.add_flag("--quiet", o.quiet, "no text report on standard output");
    AddLimitOptions(app, o.limits);
}

std::string HelpFooter() {
    // The raw string keeps its line breaks and indents as they stand here. A closing parenthesis
    // directly followed by a double quote would end it early, so the text must not contain that
    // pair. The limits and exit codes it quotes are plain words, to be changed by hand along with
    // the code that applies them.
    return R"(Exit codes:
  0  every step did what it is for (a step marked expect-fail failed)
  1  the scenario ran, but a step failed: TOUCH.dll refused to load,
     TouchPanelEnable returned 0, a calibration point was not captured or
     TouchPanelSetCalibration returned 0, an action needed the driver enabled,
     a step marked expect-fail succeeded, a limit was reached, the driver
     made an access the bus does not decode, or the run showed a fault of
     the driver's delivery it did not expect (or not one it expected)
  2  bad usage or bad input: nothing ran and no output was written

A failed step ends the run: the message names its line and what the simulator
saw; the window manager then aborts a calibration-point read, disables the
driver and unloads it, and the outputs are written whole.

Limits: a step past --step-limit, a run past --run-limit or --wall-limit, and
more than --max-events events end the run with exit code 1. A scenario has at
most --max-steps commands and 4 MiB (so has a .reg file), lines of at most
4096 bytes and words of at most 1024; a step's durations (a calibration's five
holds together) are shorter than the step limit. A word in double quotes may
hold blanks and #, as a .reg file's strings do: set NAME string "a b".

Recorded strokes (play FILE, relative to the scenario) are CSV rows
time_ms,x,y,pen[,pressure]: milliseconds (up to three decimals, rising from
row to row, played at their distance from the first row), display pixels
(empty on a pen-up row if need be), down or up (1 or 0), and a pressure from
0 to 1 (0.6 when left out); an optional header, # comments. The last row lifts
the pen. The file is checked whole before the run, like the scenario.

--set NAME=VALUE sets a dword value of the driver over the scenario's registry
and set lines: it is written before the first step and after each of those.

The driver is judged, not trusted: each measurement delivered or dropped
against its rule (agreement.delivered_rejected, agreement.dropped_accepted),
each stroke's delivery (integrity.no_pen_up, integrity.continuation,
integrity.key_still_down, integrity.unheld_off_display, integrity.misrouted)
and the calibration's fit over the converter's whole range
(calibration.matches_driver); each fails the run unless a line
expect FAULT [N] says the run shows it.

A pen gesture a step at a time: touch X Y [MS], move X Y [MS], lift [MS], each
MS ms after the previous pen action; its stroke stays open across them.

Outputs: --json and --svg are checked before the run (not an input, not the
other output, writable, not written by another touchsim now). The JSON lines
are written as the run goes into an unnamed file beside the output, the SVG
at the end into a temporary file, within a budget (a long run's picture says
what it left out); then both are renamed over the old ones together, or
neither. An interrupted run (INT, TERM, HUP, QUIT) leaves the old outputs
whole, or none, and no temporary file.)";
}

}  // namespace touchsim
