// sink.h - a consumer of a run's record (run_record.h), fed as the run goes.
//
// The recorder (run/recorder.h) calls every sink it was given, in the order
// given, for each part of the record as it is made: OnFrame whenever the
// display, its touch buttons or the targets shown change; OnEvent for each
// event kept (in sequence order); OnStrokeBegin when the stylus touches and
// OnStroke when its stroke ends; OnCalibration when a calibration screen is
// done; at the end OnStrokeCut (only for a stroke a run abandoned while it
// was open), OnSummary once, then OnResult once. Finish comes last, from the
// front end that owns the sink.
//
// The calls come from whichever thread made the part (the driver's sample
// thread delivers samples), one at a time, under the recorder's lock: a sink
// needs no lock of its own for them, must not call back into the recorder,
// must not throw (the caller may be the driver's own thread) and should not
// block (a live page queues what it sends). A sink never reaches into the
// simulation and never reads another sink's output.
#pragma once

#include <string>

#include "record/run_record.h"

namespace touchsim {

class RecordSink {
public:
    virtual ~RecordSink() = default;

    virtual void OnFrame(const Frame& frame) { (void)frame; }
    virtual void OnEvent(const Event& event) { (void)event; }
    virtual void OnStrokeBegin(const StrokeStart& stroke) { (void)stroke; }
    virtual void OnStroke(const Stroke& stroke) { (void)stroke; }
    virtual void OnCalibration(const Calibration& calibration) { (void)calibration; }
    virtual void OnStrokeCut(const Stroke& stroke) { (void)stroke; }
    virtual void OnSummary(const Summary& summary) { (void)summary; }
    virtual void OnResult(const RunResult& result) { (void)result; }

    // Writes what is still held (a file renamed into place, the last lines);
    // false with a message naming the output when that failed.
    virtual bool Finish(std::string* error) {
        (void)error;
        return true;
    }
};

}  // namespace touchsim
