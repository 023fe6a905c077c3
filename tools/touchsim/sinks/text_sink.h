// text_sink.h - the text report: a line per event as it happens (samples
// with their flags, positions and where the stylus was; keys, debug
// messages, notes, named events), each stroke's and calibration's account
// when it ends, and at the end the summary and the counts.
//
//   [     1.549 s] sample  flags=0x0f valid|down|calibrated|previous-down x=  512 y=  470  raw  stylus (320.500, 240.500)
//   [     1.763 s] stroke  0 (line 11, calibration point 0, stylus (320.500, 240.500)): captured as ...
#pragma once

#include <string>

#include "files/line_output.h"
#include "record/sink.h"

namespace touchsim {

class TextSink : public RecordSink {
public:
    explicit TextSink(LineOutput& out) : out_(out) {}

    void OnFrame(const Frame& frame) override;
    void OnEvent(const Event& event) override;
    void OnStroke(const Stroke& stroke) override;
    void OnCalibration(const Calibration& calibration) override;
    void OnSummary(const Summary& summary) override;
    void OnResult(const RunResult& result) override;
    // The summary and the counts, after every other output is written.
    bool Finish(std::string* error) override;

private:
    void Emit(bool mayWait);  // line_, with its newline

    LineOutput& out_;
    bool displayKnown_ = false;  // a calibration asked for targets: the driver knows the display
    std::string line_;           // the line being made, its room kept from line to line
    std::string closing_;        // the summary and counts, written at Finish
};

// The text of one event's line, without its newline (appended to `out`).
void AppendEventText(std::string& out, const Event& event);

}  // namespace touchsim
