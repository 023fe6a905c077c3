// json_sink.h - the record as JSON lines, one record a line as it happens:
// "sample", "key", "debug", "note", "event" (a named event), "stroke",
// "calibration", and at the end "summary" (its figures by the figure table,
// then the provenance) and "result". Each line is written straight from the
// record (text/json_writer.h): nothing of the run is kept.
#pragma once

#include <string>

#include "files/line_output.h"
#include "record/sink.h"

namespace touchsim {

class JsonSink : public RecordSink {
public:
    // `file`: the streamed file behind `out` to commit at Finish; null when
    // `out` is standard output.
    JsonSink(LineOutput& out, StreamedFile* file) : out_(out), file_(file) {}

    void OnEvent(const Event& event) override;
    void OnStroke(const Stroke& stroke) override;
    void OnCalibration(const Calibration& calibration) override;
    void OnSummary(const Summary& summary) override;
    void OnResult(const RunResult& result) override;
    bool Finish(std::string* error) override;

private:
    void Emit(bool mayWait);

    LineOutput& out_;
    StreamedFile* file_;
    std::string line_;  // the record being written, its room kept from line to line
};

// One record's line, without its newline (appended to `out`).
void AppendEventJson(std::string& out, const Event& event);
void AppendStrokeJson(std::string& out, const Stroke& stroke);
void AppendCalibrationJson(std::string& out, const Calibration& calibration);
void AppendSummaryJson(std::string& out, const Summary& summary);
void AppendResultJson(std::string& out, const RunResult& result);

}  // namespace touchsim
