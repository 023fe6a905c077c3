// processor.h - the simulated processors as capabilities of one model.
//
// Four processors of two families share every block model; they differ only
// in what is listed here: the main ID, the pin-register layout, the number of
// pins, which clock-enable registers exist and where the multi-function pin
// registers lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Processor { Pxa27x, Pxa320, Pxa300, Pxa310 };

enum class PinLayout {
    AlternateFunction,  // GPDR read-modify-write, GAFR fields of 2 bits
    MultiFunction,      // set/clear-direction registers, one MFPR per pin
};

enum class ClockManager {
    Cken,         // one enable word, CKEN at 0x41300004
    CkenaCkenb,   // two enable words, CKENA at 0x4134000C, CKENB at 0x41340010
};

// A run of pins whose multi-function pin registers are consecutive words.
struct MfprRun {
    unsigned firstPin;
    unsigned lastPin;       // inclusive
    uint32_t firstOffset;   // from the MFPR block's base
};

// One AC97 link signal: the pin the module wires it to, the alternate
// function that connects that pin to the AC97 controller, and whether the
// signal leaves the processor. On the alternate-function layout (PXA27x) a
// pin's direction is part of its function: GAFR n with GPDR clear is the
// pin's n-th input function, with GPDR set its n-th output function, so the
// signal's direction must be set too; on the multi-function layout the MFPR's
// function alone connects the pin.
struct LinkPin {
    unsigned pin;
    unsigned function;
    bool output;
};

struct Ac97Pins {
    LinkPin bitClock, dataIn, dataOut, frameSync, masterClock, reset;
};

struct ProcessorTraits {
    Processor processor;
    const char* name;
    uint32_t mainId;             // coprocessor-15 c0; bits 4-9 are the product code
    unsigned productCode;
    PinLayout pinLayout;
    unsigned pinCount;           // pins 0 .. pinCount-1
    ClockManager clockManager;
    unsigned ac97ClockBit;       // bit of the AC97 unit in the enable words (32+ = second word)
    std::vector<MfprRun> mfprRuns;  // empty on the alternate-function layout
    Ac97Pins ac97Pins;
};

const ProcessorTraits& TraitsOf(Processor processor);
const std::vector<Processor>& AllProcessors();
// "PXA27x", "PXA320", ...; also accepted by ProcessorFromName (any case).
const char* ProcessorName(Processor processor);
bool ProcessorFromName(const std::string& name, Processor* processor);

// The MFPR offset of a pin; false when the processor has no MFPR for it.
bool MfprOffsetOf(const ProcessorTraits& traits, unsigned pin, uint32_t* offset);

}  // namespace sim
