// processor.cpp - the capability table of the simulated processors.
#include "sim/processor.h"

#include <cctype>

namespace sim {
namespace {

// Product code in bits 4-9 of the main ID; implementer 0x69 in bits 24-31.
constexpr uint32_t MainIdOf(unsigned productCode, uint32_t upperBits) {
    // Nothing is masked here, so productCode must fit in six bits and upperBits must leave bits
    // 4-9 clear: 17 << 4 is 0x110, which gives 0x69054110.
    return upperBits | (uint32_t(productCode) << 4);
}

// PXA320: each pin's register, runs of consecutive words.
const std::vector<MfprRun> kPxa320Runs = {
    {0, 4, 0x124},    {5, 9, 0x28C},    {10, 10, 0x458},  {11, 26, 0x2A0},
    {27, 48, 0x400},  {49, 62, 0x45C},  {63, 73, 0x4B4},  {74, 98, 0x4F0},
    {99, 133, 0x600}, {134, 141, 0x494}, {142, 145, 0x4E0},
};

// PXA300: pins 27-98 in one run from 0x400.
const std::vector<MfprRun> kPxa300Runs = {
    {0, 2, 0x0B4}, {3, 26, 0x27C}, {27, 98, 0x400}, {99, 129, 0x600}, {130, 134, 0x2DC},
};

// PXA310: as the PXA300, but pins 30-98 lie three registers further, and
// pins 135-138 exist.
const std::vector<MfprRun> kPxa310Runs = {
    {0, 2, 0x0B4},    {3, 26, 0x27C},    {27, 29, 0x400},   {30, 98, 0x418},
    {99, 129, 0x600}, {130, 134, 0x2DC}, {135, 138, 0x52C},
};

// Bit clock and data in come from the codec; data out, frame sync, the
// codec's master clock and its reset go to it.
const Ac97Pins kPxa27xLink = {{28, 1, false}, {29, 1, false}, {30, 2, true},
                              {31, 2, true},  {98, 1, true},  {95, 1, true}};
const Ac97Pins kPxa320Link = {{39, 1, false}, {35, 1, false}, {37, 1, true},
                              {38, 1, true},  {34, 1, true},  {40, 1, true}};
const Ac97Pins kPxa3x0Link = {{29, 1, false}, {25, 1, false}, {27, 1, true},
                              {28, 1, true},  {24, 1, true},  {23, 1, true}};

// The rows copy the run vectors, so those must stay defined above: initialisation within one
// source file follows definition order. On the multi-function rows pinCount is one more than the
// last run's lastPin, such as 146 after pin 145.
const ProcessorTraits kTraits[] = {
    {Processor::Pxa27x, "PXA27x", MainIdOf(17, 0x69054000u), 17, PinLayout::AlternateFunction,
     121, ClockManager::Cken, 2, {}, kPxa27xLink},
    {Processor::Pxa320, "PXA320", MainIdOf(2, 0x69056800u), 2, PinLayout::MultiFunction, 146,
     ClockManager::CkenaCkenb, 24, kPxa320Runs, kPxa320Link},
    {Processor::Pxa300, "PXA300", MainIdOf(8, 0x69056800u), 8, PinLayout::MultiFunction, 135,
     ClockManager::CkenaCkenb, 24, kPxa300Runs, kPxa3x0Link},
    {Processor::Pxa310, "PXA310", MainIdOf(9, 0x69056800u), 9, PinLayout::MultiFunction, 139,
     ClockManager::CkenaCkenb, 24, kPxa310Runs, kPxa3x0Link},
};

bool SameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    // Both strings must end together, so the prefix "PXA3" does not match "PXA300".
    return i == a.size() && b[i] == '\0';
}

}  // namespace

const ProcessorTraits& TraitsOf(Processor processor) {
    for (const ProcessorTraits& traits : kTraits) {
        if (traits.processor == processor) return traits;
    }
    // A value without a row falls back to the first one, PXA27x, instead of failing.
    return kTraits[0];
}

// Kept apart from kTraits, so a new processor has to be added to both.
const std::vector<Processor>& AllProcessors() {
    static const std::vector<Processor> all = {Processor::Pxa27x, Processor::Pxa320,
                                               Processor::Pxa300, Processor::Pxa310};
    return all;
}

const char* ProcessorName(Processor processor) { return TraitsOf(processor).name; }

// Stops at the first match and leaves *processor untouched when there is none; the pointer must
// not be null.
bool ProcessorFromName(const std::string& name, Processor* processor) {
    for (const ProcessorTraits& traits : kTraits) {
        if (SameName(name, traits.name)) {
            *processor = traits.processor;
            return true;
        }
    }
    return false;
}

// Registers are four bytes apart: pin 30 on the PXA300 gives 0x400 + 4 * 3 = 0x40C, on the PXA310
// 0x418. A processor without runs yields false, and *offset stays unwritten.
bool MfprOffsetOf(const ProcessorTraits& traits, unsigned pin, uint32_t* offset) {
    for (const MfprRun& run : traits.mfprRuns) {
        if (pin >= run.firstPin && pin <= run.lastPin) {
            *offset = run.firstOffset + 4 * (pin - run.firstPin);
            return true;
        }
    }
    return false;
}

}  // namespace sim
