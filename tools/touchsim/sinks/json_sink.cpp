// json_sink.cpp - the record's JSON lines.
#include "sinks/json_sink.h"

#include "record/figure_table.h"
#include "text/json_writer.h"

namespace touchsim {
namespace {

// Writes an object as the value of a key the caller has already written, so Key must come first,
// as in SampleJson where "stylus" is named just before the call.
void Pair(JsonWriter& json, double x, double y) {
    json.BeginObject();
    json.Key("x").Number(Fixed(x));
    json.Key("y").Number(Fixed(y));
    json.EndObject();
}

// The distance comes from the vector itself, not from the x and y written beside it after Fixed,
// so a reader who works it out from those two may get a slightly different last digit.
void ErrorJson(JsonWriter& json, const ErrorVector& e) {
    json.BeginObject();
    json.Key("x").Number(Fixed(e.x));
    json.Key("y").Number(Fixed(e.y));
    json.Key("distance").Number(Fixed(e.Distance()));
    json.EndObject();
}

// A negative index means the event belongs to no stroke. Zero is a real index, so the test is >=
// 0, and the key keeps a value either way.
void StrokeIndex(JsonWriter& json, int stroke) {
    if (stroke >= 0) json.Signed(stroke);
    else json.Null();
}

// Opens the record's object and leaves it open: the caller adds its members and must call
// EndObject. The line is a separate argument because a stroke reports its own line, not the one in
// its stamp. Summary and result records do without this head, so they carry no time or sequence.
void Head(JsonWriter& json, const Stamp& stamp, RecordType type, int line) {
    json.BeginObject();
    json.Key("t_us").Unsigned(stamp.timeUs);
    json.Key("seq").Unsigned(stamp.sequence);
    json.Key("type").Name(RecordTypeName(type));
    json.Key("line").Signed(line);
}

// Adds members to the object Head opened, and leaves closing it to AppendEventJson. Where the
// sample has no stylus position, error or measurement, the key stays with a null, so sample lines
// have the same keys throughout.
void SampleJson(JsonWriter& json, const Event& e) {
    const Sample& s = e.sample;
    json.Key("flags").Unsigned(s.flags);
    json.Key("flag_names").Name(SampleFlagNames(s.flags));
    json.Key("x").Signed(s.x);
    json.Key("y").Signed(s.y);
    StrokeIndex(json.Key("stroke"), e.stroke);
    json.Key("raw").Bool(s.raw);
    json.Key("stylus");
    // The stylus position is read just while it touches; otherwise null is written in place of
    // whatever x and y hold.
    if (s.stylus.touched) Pair(json, Centre(s.stylus.x), Centre(s.stylus.y));
    else json.Null();
    json.Key("held").Bool(s.held);
    json.Key("error_px");
    if (s.error) ErrorJson(json, *s.error);
    else json.Null();
    json.Key("measurement");
    // Measurement 0 is a valid number; a negative one means there is none.
    if (s.measurement >= 0) json.Signed(s.measurement);
    else json.Null();
}

// The switch has no default: Named breaks out to the return below it, and so would a kind without
// a case here. A new EventKind therefore goes out as a named event until it gets its own case.
RecordType TypeOf(EventKind kind) {
    switch (kind) {
        case EventKind::Sample: return RecordType::Sample;
        case EventKind::Key: return RecordType::Key;
        case EventKind::Debug: return RecordType::Debug;
        case EventKind::Note: return RecordType::Note;
        case EventKind::Named: break;
    }
    return RecordType::Named;
}

// Reasons with a count of zero are written too, so the object has the same keys from stroke to
// stroke. The index i must mean the same reason in ReasonKey and in r.by.
void RejectionsJson(JsonWriter& json, const Rejections& r) {
    json.BeginObject();
    for (size_t i = 0; i < kReasons; ++i) json.Key(ReasonKey(i)).Unsigned(r.by[i]);
    json.EndObject();
}

// Tests whether a value is present, not what it is: a jitter of 0 is written as a number, and null
// is kept for a figure that could not be given.
void OptionalNumber(JsonWriter& json, const char* key, const std::optional<double>& value) {
    json.Key(key);
    if (value) json.Number(*value);
    else json.Null();
}

// Adds to the stroke object already open. "rejected" is the total of the same counter that
// "rejected_by" breaks down by reason.
void StrokeCounts(JsonWriter& json, const touchsim::Stroke& s) {
    json.Key("measured").Unsigned(s.measured.measured);
    json.Key("rejected").Unsigned(s.measured.rejected.Total());
    RejectionsJson(json.Key("rejected_by"), s.measured.rejected);
    json.Key("delivered").Unsigned(s.delivered);
    json.Key("delivered_up").Unsigned(s.deliveredUp);
    json.Key("raw").Unsigned(s.raw);
    json.Key("held").Unsigned(s.held);
    json.Key("keys").BeginArray();
    for (int key : s.keys) json.Signed(key);
    json.EndArray();
    json.Key("restarts").Unsigned(s.measured.restarts);
    json.Key("keys_up").Unsigned(s.keysUp);
}

void AgreementJson(JsonWriter& json, const RuleAgreement& a) {
    json.BeginObject();
    // The table pairs each key with a pointer to a member of RuleAgreement, so it decides which
    // counts appear and in what order. A count added to the struct shows up here once the table
    // lists it.
    for (const AgreementField& f : AgreementFields()) json.Key(f.key).Unsigned(a.*f.field);
    json.EndObject();
}

// The integrity faults by their keys in the summary's "integrity" group.
void IntegrityJson(JsonWriter& json, const IntegrityFaults& f) {
    json.BeginObject();
    for (size_t i = 0; i < kIntegrityFaults; ++i) {
        // The loop index is turned into a fault by its offset from the first integrity fault, so
        // these faults must keep consecutive values in the enum.
        const Fault fault = static_cast<Fault>(kFirstIntegrityFault + i);
        const std::string name = FaultName(fault);
        // Drops the name up to and including its first dot, so "group.fault" becomes "fault". With
        // no dot, find returns npos, adding 1 wraps it to 0, and the whole name is kept.
        json.Key(name.substr(name.find('.') + 1)).Unsigned(f.Count(fault));
    }
    json.EndObject();
}

void StrokeFigures(JsonWriter& json, const touchsim::Stroke& s) {
    json.Key("error_px");
    // With no errors counted there is no mean or maximum to give, so the group is null and not an
    // object of zeros that would read as a perfect stroke.
    if (s.errors.count) {
        json.BeginObject();
        json.Key("samples").Unsigned(s.errors.count);
        json.Key("mean").Number(s.errors.mean);
        json.Key("max").Number(s.errors.max);
        json.Key("bias_x").Number(s.errors.biasX);
        json.Key("bias_y").Number(s.errors.biasY);
        json.EndObject();
    } else {
        json.Null();
    }
    OptionalNumber(json, "jitter_px", s.jitterPx);
    OptionalNumber(json, "latency_ms", s.latencyMs);
    OptionalNumber(json, "samples_per_second", s.samplesPerSecond);
}

// Writes a two-element array, [a, b], where Pair writes an object with x and y.
void IntPair(JsonWriter& json, int a, int b) { json.BeginArray().Signed(a).Signed(b).EndArray(); }

// "calibrated" and "residual_px" both depend on hasResidual, so they are null together. "raw"
// depends on the capture alone: a captured point without a residual still shows its raw position.
void PointJson(JsonWriter& json, const Calibration::Point& p) {
    json.BeginObject();
    IntPair(json.Key("target"), p.targetX, p.targetY);
    json.Key("captured").Bool(p.captured);
    json.Key("raw");
    if (p.captured) IntPair(json, p.rawX, p.rawY);
    else json.Null();
    json.Key("hold_ms").Number(Fixed(p.holdMs));
    json.Key("restarts").Unsigned(p.restarts);
    json.Key("calibrated");
    if (p.hasResidual) IntPair(json, p.calX, p.calY);
    else json.Null();
    json.Key("residual_px");
    if (p.hasResidual) ErrorJson(json, p.Residual());
    else json.Null();
    json.EndObject();
}

void CoefficientsJson(JsonWriter& json, const Coefficients& c) {
    json.BeginObject();
    // Works as in AgreementJson: the table's member pointers choose the coefficients, their keys
    // and their order.
    for (const CoefficientField& f : CoefficientFields()) json.Key(f.key).Signed(c.*f.field);
    json.EndObject();
}

void PanelJson(JsonWriter& json, const ModuleDescription& m) {
    json.BeginObject();
    for (const PanelField& f : PanelFields(m)) {
        json.Key(f.key);
        // The key is already written when the kind is looked at, and there is no default, so a new
        // PanelField kind needs a case here or its key would be left without a value.
        switch (f.kind) {
            case PanelField::Flag: json.Bool(f.a != 0); break;
            case PanelField::Number: json.Number(f.a); break;
            case PanelField::Count: json.Unsigned(static_cast<uint64_t>(f.a)); break;
            case PanelField::NumberPair: json.BeginArray().Number(f.a).Number(f.b).EndArray(); break;
            case PanelField::IntegerPair:
                IntPair(json, static_cast<int>(f.a), static_cast<int>(f.b));
                break;
        }
    }
    json.EndObject();
}

void ModuleJson(JsonWriter& json, const ModuleDescription& m) {
    json.BeginObject();
    // A module that was not built gives an empty object, so "module" is present in the provenance
    // either way. Inside it, "pen_gpio" is left out when unset, not written as null.
    if (m.built) {
        json.Key("processor").String(m.processor);
        json.Key("codec").String(m.codec);
        json.Key("display").BeginObject();
        json.Key("width").Signed(m.width);
        json.Key("height").Signed(m.height);
        json.EndObject();
        if (m.penGpio) json.Key("pen_gpio").Unsigned(*m.penGpio);
        PanelJson(json.Key("panel"), m);
    }
    json.EndObject();
}

// A value and where it came from, as members of the object open.
void ValueJson(JsonWriter& json, const SettingValue& v) {
    json.Key("value");
    if (v.isText) json.String(v.text);
    else json.Unsigned(v.number);
    json.Key("source").String(SourceName(v.origin));
    // A line of 0 or less means the value came from no numbered line, and the member is left out.
    if (v.origin.line > 0) json.Key("line").Signed(v.origin.line);
}

void SettingJson(JsonWriter& json, const SettingInForce& s) {
    json.BeginObject();
    json.Key("name").String(s.name);
    // The setting in force is passed as a SettingValue, so the present value and the earlier ones
    // below have the same members.
    ValueJson(json, s);
    if (!s.note.empty()) json.Key("note").String(s.note);
    if (s.unknown) json.Key("unknown").Bool(true);
    // Note, unknown and earlier are written when they have something to say; a reader must take a
    // missing "unknown" as false and a missing "earlier" as none.
    if (!s.earlier.empty()) {
        json.Key("earlier").BeginArray();
        for (const SettingValue& v : s.earlier) {
            json.BeginObject();
            ValueJson(json, v);
            json.EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
}

void ProvenanceJson(JsonWriter& json, const Provenance& p) {
    json.BeginObject();
    json.Key("scenario").String(p.scenario);
    json.Key("seed").Unsigned(p.seed);
    json.Key("version").String(p.version);
    json.Key("build").String(p.build);
    json.Key("clock").String(p.clock);
    json.Key("inputs").BeginArray();
    for (const InputHash& input : p.inputs) {
        json.BeginObject();
        json.Key("path").String(input.path);
        json.Key("hash").String(input.hash);
        json.EndObject();
    }
    json.EndArray();
    ModuleJson(json.Key("module"), p.module);
    json.Key("settings").BeginArray();
    for (const SettingInForce& s : p.settings) SettingJson(json, s);
    json.EndArray();
    json.EndObject();
}

void OutcomeJson(JsonWriter& json, const StepOutcome& o) {
    json.BeginObject();
    json.Key("line").Signed(o.line);
    json.Key("command").String(o.command);
    json.Key("message").String(o.message);
    json.Key("limit").Bool(o.limit);
    json.Key("bus_error").Bool(o.busError);
    json.EndObject();
}

void FaultCheckJson(JsonWriter& json, const FaultCheck& c) {
    json.BeginObject();
    json.Key("fault").String(FaultName(c.fault));
    json.Key("count").Unsigned(c.count);
    json.Key("line");
    if (c.line > 0) json.Signed(c.line);
    else json.Null();
    json.Key("expected").Bool(c.expected);
    // The expectation's members appear just for an expected fault. A null "expected_count" means
    // that the fault was expected without a number being given.
    if (c.expected) {
        json.Key("expect_line").Signed(c.expectLine);
        json.Key("expected_count");
        if (c.expectedCount) json.Unsigned(*c.expectedCount);
        else json.Null();
    }
    json.Key("met").Bool(c.Met());
    json.EndObject();
}

void BusFaultJson(JsonWriter& json, const BusFault& f) {
    json.BeginObject();
    json.Key("line").Signed(f.line);
    json.Key("access").Name(f.write ? "write" : "read");
    json.Key("width_bits").Unsigned(f.widthBits);
    json.Key("address").Unsigned(f.address);
    // A read carries no value, so the member is left out for it.
    if (f.write) json.Key("value").Unsigned(f.value);
    json.Key("block");
    if (f.block.empty()) json.Null();
    else json.String(f.block);
    json.Key("what").String(f.what);
    json.EndObject();
}

void CountsJson(JsonWriter& json, const EventCounts& c) {
    json.BeginObject();
    json.Key("samples").Unsigned(c.samples);
    json.Key("keys").Unsigned(c.keys);
    json.Key("named_events").Unsigned(c.namedEvents);
    json.Key("debug_messages").Unsigned(c.debugMessages);
    json.Key("dropped_events").Unsigned(c.dropped);
    json.EndObject();
}

}  // namespace

// Head opens the object, the switch adds the members of this kind and EndObject closes it. Debug,
// note and named events share the text field, but a named event writes it as "name".
void AppendEventJson(std::string& out, const Event& e) {
    JsonWriter json(out);
    Head(json, e.stamp, TypeOf(e.kind), e.stamp.line);
    switch (e.kind) {
        case EventKind::Sample: SampleJson(json, e); break;
        case EventKind::Key:
            json.Key("vk").Signed(e.key.virtualKey);
            json.Key("up").Bool(e.key.up);
            StrokeIndex(json.Key("stroke"), e.stroke);
            break;
        case EventKind::Debug:
        case EventKind::Note: json.Key("text").String(e.text); break;
        case EventKind::Named: json.Key("name").String(e.text); break;
    }
    json.EndObject();
}

// The path must hold at least one position, since its front and back are read without a test. With
// exactly one, "stylus_from" and "stylus_to" are the same.
void AppendStrokeJson(std::string& out, const touchsim::Stroke& s) {
    JsonWriter json(out);
    Head(json, s.stamp, RecordType::Stroke, s.line);
    json.Key("stroke").Signed(s.index);
    json.Key("command").String(s.command);
    json.Key("role");
    if (s.role.empty()) json.Null();
    else json.String(s.role);
    json.Key("outcome").Name(OutcomeName(s.outcome));
    json.Key("down_us").Unsigned(s.downUs);
    json.Key("up_us").Unsigned(s.upUs);
    Pair(json.Key("stylus_from"), Centre(s.path.front().first), Centre(s.path.front().second));
    Pair(json.Key("stylus_to"), Centre(s.path.back().first), Centre(s.path.back().second));
    json.Key("still").Bool(s.still);
    StrokeCounts(json, s);
    StrokeFigures(json, s);
    AgreementJson(json.Key("agreement"), s.agreement);
    IntegrityJson(json.Key("integrity"), s.integrity);
    json.EndObject();
}

// What the fit produces is written once the fit was called: until then the squared error and the
// coefficients are null.
void AppendCalibrationJson(std::string& out, const Calibration& c) {
    JsonWriter json(out);
    Head(json, c.stamp, RecordType::Calibration, c.stamp.line);
    json.Key("points_asked").Signed(c.pointsAsked);
    json.Key("points").BeginArray();
    for (const Calibration::Point& p : c.points) PointJson(json, p);
    json.EndArray();
    json.Key("fit_called").Bool(c.fitCalled);
    json.Key("fitted").Bool(c.fitted);
    json.Key("max_cal_error").Unsigned(c.maxCalError);
    json.Key("worst_squared_error");
    if (c.fitCalled) json.Unsigned(c.worstSquared);
    else json.Null();
    OptionalNumber(json, "worst_residual_px", c.worstResidualPx);
    // Stays a plain boolean without a fit: false, where the members around it are null.
    json.Key("in_force").Bool(c.fitCalled && c.coefficients.inForce);
    json.Key("coefficients");
    if (c.fitCalled) CoefficientsJson(json, c.coefficients);
    else json.Null();
    json.Key("matches_driver").Bool(c.matchesDriver);
    json.Key("raw_max").Signed(c.rawMax);
    json.Key("mismatch");
    if (c.mismatch) {
        const Calibration::Mismatch& m = *c.mismatch;
        json.BeginObject();
        IntPair(json.Key("raw"), m.rawX, m.rawY);
        IntPair(json.Key("driver"), m.driverX, m.driverY);
        IntPair(json.Key("fit"), m.fitX, m.fitY);
        json.EndObject();
    } else {
        json.Null();
    }
    json.EndObject();
}

// The figures become members of the summary object itself, next to "type", while the provenance is
// an object nested under its own key.
void AppendSummaryJson(std::string& out, const Summary& s) {
    JsonWriter json(out);
    json.BeginObject();
    json.Key("type").Name(RecordTypeName(RecordType::Summary));
    WriteFigures(json, ValuesOf(s));
    ProvenanceJson(json.Key("provenance"), s.provenance);
    json.EndObject();
}

void AppendResultJson(std::string& out, const RunResult& r) {
    JsonWriter json(out);
    json.BeginObject();
    json.Key("type").Name(RecordTypeName(RecordType::Result));
    json.Key("exit_code").Signed(r.exitCode);
    json.Key("steps_run").Signed(r.stepsRun);
    json.Key("failure");
    if (r.failed) OutcomeJson(json, r.failure);
    else json.Null();
    json.Key("expected_failures").BeginArray();
    for (const StepOutcome& o : r.expectedFailures) OutcomeJson(json, o);
    json.EndArray();
    json.Key("faults").BeginArray();
    for (const FaultCheck& c : r.faults) FaultCheckJson(json, c);
    json.EndArray();
    json.Key("bus_errors").BeginArray();
    for (const BusFault& f : r.busFaults) BusFaultJson(json, f);
    json.EndArray();
    // Written from the run's own counter, not from the length of the array above.
    json.Key("bus_error_count").Unsigned(r.busFaultCount);
    CountsJson(json.Key("counts"), r.counts);
    json.EndObject();
}

// The Append functions leave the newline out, so it is added here. The line is cleared after
// writing because they append: without that, the next record would repeat this one.
void JsonSink::Emit(bool mayWait) {
    line_ += '\n';
    out_.Write(line_, mayWait);
    line_.clear();
}

void JsonSink::OnEvent(const Event& event) {
    AppendEventJson(line_, event);
    // Samples are passed with mayWait true, the other kinds of event with false.
    Emit(event.kind == EventKind::Sample);
}

void JsonSink::OnStroke(const touchsim::Stroke& stroke) {
    AppendStrokeJson(line_, stroke);
    Emit(false);
}

void JsonSink::OnCalibration(const Calibration& calibration) {
    AppendCalibrationJson(line_, calibration);
    Emit(false);
}

void JsonSink::OnSummary(const Summary& summary) {
    AppendSummaryJson(line_, summary);
    // The summary goes out with mayWait true; the result record is passed with false.
    Emit(true);
}

void JsonSink::OnResult(const RunResult& result) {
    AppendResultJson(line_, result);
    Emit(false);
}

// Without a file there is nothing to commit: the result is true and the error text is left as it
// was. Otherwise the commit decides.
bool JsonSink::Finish(std::string* error) { return !file_ || file_->Commit(error); }

}  // namespace touchsim
