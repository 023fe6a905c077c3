// figure_table.cpp - the summary's figures: the table, and the values by it.
#include "record/figure_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "record/summary.h"
#include "text/number_text.h"

namespace touchsim {
namespace {

// The places of the metrics in the list a user is offered: the default first.
enum MetricPlace {
    // Metrics() sorts by these numbers, so moving an enumerator moves its metric in the list
    // offered. A row that is no metric also holds 0, the number of kError; it is told apart by its
    // null metric name.
    kError, kMeanError, kMaxError, kJitter, kLatency, kRejection, kUserRejection, kRate
};

using Value = std::optional<double>;
using Of = std::function<Value(const Summary&)>;

// A figure starts with three decimals and no part in a sweep: no metric, column or CSV name, and a
// scale of 1. The callers fill in what applies on the row just added, and Grouped() sets its group
// at the end.
Figure Row(FigureId id, std::string json, std::string label, const char* unit, FigureKind kind,
           Better better, Of of) {
    // The values are matched to the members of Figure by position, so a member added or moved in
    // the struct must be added or moved here too. The last two, listed and quietAtZero, are left
    // to their defaults of true and false.
    Figure f{
        id, std::move(json), std::move(label), unit, kind, 3,       better, std::move(of), nullptr,
        0,  nullptr,         nullptr,          0,    1,    nullptr, false,  std::nullopt,  ""};
    return f;
}

// A figure of a group that may be absent as a whole.
template <typename Group, typename Get>
Of Within(std::optional<Group> Summary::*group, Get get) {
    // Both the member pointer and the getter are captured by value, because the function is kept
    // in the table long after this call returns. An absent group gives an absent value, not 0, so
    // "no error known" stays apart from "error 0".
    return [group, get](const Summary& s) -> Value {
        const std::optional<Group>& g = s.*group;
        return g ? Value(get(*g)) : std::nullopt;
    };
}

// Unlike in Within(), the getter returns a Value itself, so a figure can be absent although there
// was a calibration: one without coefficients, say.
Of Calibration(std::function<Value(const CalibrationSummary&)> get) {
    return [get](const Summary& s) { return s.calibration ? get(*s.calibration) : std::nullopt; };
}

// A coefficient is absent in two cases: no calibration at all, or one without coefficients. An
// int32_t fits a double exactly, so nothing is lost on the way.
Of Coefficient(int32_t Coefficients::*field) {
    return Calibration([field](const CalibrationSummary& c) {
        return c.coefficients ? Value((*c.coefficients).*field) : std::nullopt;
    });
}

void UserRows(std::vector<Figure>& rows);
void DeliveryRows(std::vector<Figure>& rows);

// Rows must be added in the order of FigureId, as BuildTable() aborts otherwise; a new figure goes
// at the same place in the enum and here. What a sweep needs is then set through rows.back(), so
// such a line belongs right after its push_back.
void CountRows(std::vector<Figure>& rows) {
    using K = FigureKind;
    rows.push_back(Row(FigureId::Strokes, "strokes", "strokes", "", K::Count, Better::Neither,
                       [](const Summary& s) { return Value(s.strokes); }));
    rows.back().column = "strokes", rows.back().csv = "strokes";
    rows.push_back(Row(FigureId::Samples, "samples", "samples", "", K::Count, Better::Neither,
                       [](const Summary& s) { return Value(s.samples); }));
    rows.back().column = "samples", rows.back().csv = "samples";
    rows.push_back(Row(FigureId::Rejected, "rejected", "rejected", "", K::Count, Better::Lower,
                       [](const Summary& s) { return Value(s.rejected.Total()); }));
    rows.back().csv = "rejected";
    // One row for each reason, with ids counted up from RejectedByFirst: reason 0 gives the path
    // "rejected_by.spread_x" and the label "X spread". The index is captured by value, as the loop
    // variable is gone when the function runs.
    for (size_t r = 0; r < kReasons; ++r)
        rows.push_back(Row(RejectedBy(r), std::string("rejected_by.") + ReasonKey(r), ReasonWords(r),
                           "", K::Count, Better::Lower,
                           [r](const Summary& s) { return Value(s.rejected.by[r]); }));
    rows.push_back(Row(FigureId::RejectionRate, "rejection_rate", "rejection rate", "", K::Number,
                       Better::Lower, [](const Summary& s) { return Value(s.rejectionRate); }));
    // This reference holds only until the next push_back, which may move the rows to new memory.
    Figure& rate = rows.back();
    rate.metric = "rejection", rate.metricPlace = kRejection, rate.description = "rejection rate";
    rate.column = "rejected %";
    // The value stays a fraction in the record and is scaled for the text table alone: 0.125 is
    // shown as 12.5.
    rate.columnDecimals = 1, rate.columnScale = 100, rate.csv = "rejection_rate", rate.percent = true;
    rows.push_back(Row(FigureId::Measured, "measured", "measured", "", K::Count, Better::Neither,
                       [](const Summary& s) { return Value(s.measured); }));
    // The user's rows stand between the measured count and the outcomes in FigureId, so the call
    // has to stay at this point.
    UserRows(rows);
    for (size_t o = 0; o < kOutcomes; ++o) {
        const Outcome outcome = static_cast<Outcome>(o);
        rows.push_back(Row(OutcomeCount(outcome), std::string("outcomes.") + OutcomeName(outcome),
                           OutcomeName(outcome), "", K::Count, Better::Neither,
                           [o](const Summary& s) { return Value(s.outcomes[o]); }));
    }
}

// The user's strokes apart from calibration holds.
void UserRows(std::vector<Figure>& rows) {
    using K = FigureKind;
    // The labels repeat those of the whole run; the path's "user." prefix keeps the figures apart,
    // and Grouped() puts them under a title of their own.
    rows.push_back(Row(FigureId::UserMeasured, "user.measured", "measured", "", K::Count,
                       Better::Neither, [](const Summary& s) { return Value(s.userMeasured); }));
    rows.push_back(Row(FigureId::UserRejected, "user.rejected", "rejected", "", K::Count,
                       Better::Lower,
                       [](const Summary& s) { return Value(s.userRejected.Total()); }));
    rows.push_back(Row(FigureId::UserRejectionRate, "user.rejection_rate", "rejection rate", "",
                       K::Number, Better::Lower,
                       [](const Summary& s) { return Value(s.userRejectionRate); }));
    Figure& rate = rows.back();
    rate.metric = "user-rejection", rate.metricPlace = kUserRejection;
    rate.description = "rejection rate of the user's strokes";
    rate.column = "user rejected %";
    rate.columnDecimals = 1, rate.columnScale = 100, rate.csv = "user_rejection_rate";
    rate.percent = true;
}

// Each measurement delivered or dropped against the rule; the integrity faults.
void DeliveryRows(std::vector<Figure>& rows) {
    using K = FigureKind;
    // The ids are counted up from the loop index, so AgreementFields() must list its fields in the
    // order DeliveredAccepted to Withheld. BuildTable() would notice a wrong number of fields but
    // not a wrong order, which would put counts under the wrong ids.
    for (size_t i = 0; i < kAgreementFields; ++i) {
        const AgreementField& a = AgreementFields()[i];
        const FigureId id =
            static_cast<FigureId>(static_cast<size_t>(FigureId::DeliveredAccepted) + i);
        rows.push_back(Row(id, std::string("agreement.") + a.key, a.label, "", K::Count,
                           a.fault ? Better::Lower : Better::Neither,
                           [field = a.field](const Summary& s) { return Value(s.agreement.*field); }));
    }
    // A row can be found by its id here because the rows so far run from id 0 without a gap. The
    // loop above must come first, as it adds the two rows marked.
    for (Fault f : {Fault::DeliveredRejected, Fault::DroppedAccepted})
        rows[static_cast<size_t>(FaultFigure(f))].fault = f;
    // FaultFigure() turns the fault back into IntegrityFirst + i, so the rows come out in enum
    // order. FaultName() already holds the whole path, "integrity.no_pen_up" for one, and so needs
    // no prefix added.
    for (size_t i = 0; i < kIntegrityFaults; ++i) {
        const Fault f = static_cast<Fault>(kFirstIntegrityFault + i);
        rows.push_back(Row(FaultFigure(f), FaultName(f), FaultWords(f, true), "", K::Count,
                           Better::Lower, [f](const Summary& s) { return Value(s.Seen(f).count); }));
        rows.back().fault = f;
    }
}

// Sets what a sweep needs on a row already added. The column's scale stays 1 and no percent bound
// is allowed. A null metric gives a figure that is shown in a sweep but that Metrics() leaves out.
void Sweepable(Figure& f, const char* metric, int place, const char* description,
               const char* column, int decimals, const char* csv) {
    f.metric = metric, f.metricPlace = place, f.description = description, f.column = column;
    f.columnDecimals = decimals, f.csv = csv;
}

void ErrorRows(std::vector<Figure>& rows) {
    using K = FigureKind;
    using E = ErrorSummary;
    // The pointer returned leads into the vector and is good only until the next row is added, so
    // each call below uses it at once and none keeps it. The field is captured by value, since the
    // row outlives this function.
    const auto error = [&](FigureId id, const char* key, const char* label, double E::*field) {
        rows.push_back(Row(id, std::string("error_px.") + key, label, "px", K::Number, Better::Lower,
                           Within(&Summary::error, [field](const E& e) { return e.*field; })));
        return &rows.back();
    };
    Sweepable(*error(FigureId::ErrorMean, "mean", "mean", &E::mean), "mean-error", kMeanError,
              "mean error", "error mean", 2, "error_mean_px");
    // The median gets a column and a CSV name but no metric name: a sweep can show it, not pick by
    // it.
    Sweepable(*error(FigureId::ErrorP50, "p50", "p50", &E::p50), nullptr, 0, nullptr, "p50", 2,
              "error_p50_px");
    Sweepable(*error(FigureId::ErrorP95, "p95", "p95", &E::p95), "error", kError, "error (p95)",
              "p95", 2, "error_p95_px");
    Sweepable(*error(FigureId::ErrorMax, "max", "max", &E::max), "max-error", kMaxError,
              "largest error", "max", 2, "error_max_px");
    // A bias has a sign, so a lower value is not a better one: -2 is as far off as 2.
    error(FigureId::ErrorBiasX, "bias_x", "bias x", &E::biasX)->better = Better::Neither;
    error(FigureId::ErrorBiasY, "bias_y", "bias y", &E::biasY)->better = Better::Neither;
    rows.push_back(Row(FigureId::ErrorSamples, "error_px.samples", "samples", "", K::Count,
                       Better::Neither, Within(&Summary::error, [](const E& e) {
                           return static_cast<double>(e.samples);
                       })));
}

void SpeedRows(std::vector<Figure>& rows) {
    using K = FigureKind;
    rows.push_back(Row(FigureId::Jitter, "jitter_px", "jitter", "px", K::Number, Better::Lower,
                       [](const Summary& s) { return s.jitterPx; }));
    Sweepable(rows.back(), "jitter", kJitter, "jitter", "jitter", 2, "jitter_px");
    rows.push_back(Row(FigureId::LatencyMean, "latency_ms.mean", "mean", "ms", K::Number,
                       Better::Lower,
                       Within(&Summary::latencyMs, [](const LatencySummary& l) { return l.mean; })));
    Sweepable(rows.back(), "latency", kLatency, "latency (mean)", "latency ms", 1,
              "latency_mean_ms");
    rows.push_back(Row(FigureId::LatencyMax, "latency_ms.max", "max", "ms", K::Number, Better::Lower,
                       Within(&Summary::latencyMs, [](const LatencySummary& l) { return l.max; })));
    // The largest latency goes to the CSV alone; it has no column in the text table and is no
    // metric.
    rows.back().csv = "latency_max_ms";
    rows.push_back(Row(FigureId::Rate, "samples_per_second", "samples per second", "/s", K::Number,
                       Better::Higher, [](const Summary& s) { return s.samplesPerSecond; }));
    Sweepable(rows.back(), "rate", kRate, "samples per second", "samples/s", 1,
              "samples_per_second");
}

void CalibrationRows(std::vector<Figure>& rows) {
    using K = FigureKind;
    using C = CalibrationSummary;
    // Puts the "calibration." prefix before the key and starts each row as neither better lower
    // nor higher; the lines after some calls change that on rows.back().
    const auto add = [&](FigureId id, const char* key, const char* label, const char* unit,
                         FigureKind kind, std::function<Value(const C&)> get) {
        rows.push_back(Row(id, std::string("calibration.") + key, label, unit, kind,
                           Better::Neither, Calibration(std::move(get))));
    };
    add(FigureId::CalibrationPoints, "points", "points", "", K::Count,
        [](const C& c) { return Value(c.points); });
    // A flag is held as 1 or 0, so that it fits the same array of doubles as the other figures;
    // WriteValue() and FigureText() turn it back by its kind.
    add(FigureId::CalibrationFitted, "fitted", "fitted", "", K::Flag,
        [](const C& c) { return Value(c.fitted); });
    rows.back().csv = "calibration_fitted";
    add(FigureId::CalibrationMaxCalError, "max_cal_error", "\"MaxCalError\"", "px", K::Count,
        [](const C& c) { return Value(c.maxCalError); });
    add(FigureId::CalibrationWorstResidual, "worst_residual_px", "worst residual", "px", K::Number,
        [](const C& c) { return c.worstResidualPx; });
    rows.back().better = Better::Lower, rows.back().csv = "worst_residual_px";
    add(FigureId::CalibrationWorstSquared, "worst_squared_error", "worst squared error", "", K::Count,
        [](const C& c) { return c.worstSquared ? Value(*c.worstSquared) : std::nullopt; });
    add(FigureId::CalibrationInForce, "in_force", "in force", "", K::Flag,
        [](const C& c) { return Value(c.inForce); });
    // As with the agreement rows, the ids follow the index, so CoefficientFields() must keep the
    // order CoefficientA1 to CoefficientDelta. The kind is Integer and not Count because a
    // coefficient may be negative, and a Count is written as unsigned.
    for (size_t i = 0; i < kCoefficients; ++i) {
        const CoefficientField& c = CoefficientFields()[i];
        const FigureId id = static_cast<FigureId>(static_cast<size_t>(FigureId::CoefficientA1) + i);
        rows.push_back(Row(id, std::string("calibration.coefficients.") + c.key, c.name, "",
                           K::Integer, Better::Neither, Coefficient(c.field)));
    }
    add(FigureId::CalibrationLine, "line", "line", "", K::Count,
        [](const C& c) { return Value(c.line); });
    add(FigureId::CalibrationMatchesDriver, "matches_driver", "matches the driver", "", K::Flag,
        [](const C& c) { return Value(c.matchesDriver); });
    // For this row the fault is the value false, not a count above 0. FaultFigure() names the same
    // row for FitMismatch, and the two must agree.
    rows.back().fault = Fault::FitMismatch, rows.back().csv = "matches_driver";
}

// The groups of the summary record's paths, as a list of figures titles
// them (the text's own words), and how it shows their figures.
struct Group {
    const char* prefix;  // of the figures' paths
    const char* title;
    bool listed;
    bool quietAtZero;
};
// The first prefix that fits wins, so "calibration.coefficients." has to stand before
// "calibration.", which fits the coefficients too and would list them. The dot at the end matters
// as well: it keeps the plain figure "rejected" out of "rejected_by.".
const Group kGroups[] = {
    {"rejected_by.", "rejected by", true, false},
    {"user.", "the user's strokes (calibration holds apart)", true, false},
    {"outcomes.", "outcomes", true, true},
    {"agreement.", "the driver against its rule", true, false},
    {"integrity.", "integrity", true, false},
    {"error_px.", "error against the stylus", true, false},
    {"latency_ms.", "latency", true, false},
    {"calibration.coefficients.", "calibration", false, false},
    {"calibration.", "calibration", true, false},
};

// A path that fits no prefix, such as "strokes" or "jitter_px", keeps what Row() gave it: an empty
// title, listed, and shown at 0 too.
void Grouped(std::vector<Figure>& rows) {
    for (Figure& f : rows)
        for (const Group& g : kGroups)
            if (f.json.compare(0, std::strlen(g.prefix), g.prefix) == 0) {
                f.group = g.title, f.listed = g.listed, f.quietAtZero = g.quietAtZero;
                break;
            }
}

// Calls the row makers in the order of FigureId and checks the result. Grouping comes last, as it
// works on paths of rows already there. Nothing called from here may use FigureTable(), whose
// first call is still waiting for this one.
std::array<Figure, kFigures> BuildTable() {
    std::vector<Figure> rows;
    CountRows(rows);
    DeliveryRows(rows);
    ErrorRows(rows);
    SpeedRows(rows);
    CalibrationRows(rows);
    rows.push_back(Row(FigureId::PenUpsOutsideStrokes, "pen_ups_outside_strokes",
                       "pen-ups outside any stroke", "", FigureKind::Count, Better::Neither,
                       [](const Summary& s) { return Value(s.penUpsOutsideStrokes); }));
    Grouped(rows);
    // The rows come in the order of FigureId, one each.
    if (rows.size() != kFigures) std::abort();
    std::array<Figure, kFigures> table;
    for (size_t i = 0; i < kFigures; ++i) {
        // The table and every FigureValues are indexed by id, so a row out of its place would give
        // one figure the value of another. Such a slip in the code ends the program the first time
        // the table is used.
        if (static_cast<size_t>(rows[i].id) != i) std::abort();
        table[i] = rows[i];
    }
    return table;
}

// The summary record's figures as a tree of their paths, in the table's order.
struct Node {
    // One step of the path, without dots: "error_px" for a group, "p95" for its leaf.
    std::string key;
    int figure = -1;  // a leaf's row; -1 for a group
    std::vector<Node> children;
};

// Takes each path apart at its dots and goes down one level per step. For "error_px.p95" the first
// dot is at 8, so the group "error_px" is found or made; the search goes on from 9, finds no dot,
// and "p95" becomes a leaf.
Node BuildTree() {
    Node root;
    for (const Figure& f : FigureTable()) {
        Node* at = &root;
        for (size_t start = 0;;) {
            const size_t dot = f.json.find('.', start);
            // Without a further dot the length is npos - start, more than is left, and substr
            // stops at the end of the string.
            const std::string key = f.json.substr(start, dot - start);
            if (dot == std::string::npos) {
                at->children.push_back(Node{key, static_cast<int>(f.id), {}});
                break;
            }
            // Only the last child is compared, which is enough while figures of one group stand
            // next to each other in the table. A group split in two would be written as the same
            // JSON key twice.
            if (at->children.empty() || at->children.back().key != key)
                at->children.push_back(Node{key, -1, {}});
            // The pointer stays good: from here on only vectors below this node grow for this
            // path, not the one that holds it.
            at = &at->children.back();
            start = dot + 1;
        }
    }
    return root;
}

// Tells whether any leaf below the node has a value. A value of 0 counts as present, so a group of
// zeros is still written as an object.
bool AnyValue(const Node& node, const FigureValues& values) {
    if (node.figure >= 0) return values[node.figure].has_value();
    for (const Node& child : node.children)
        if (AnyValue(child, values)) return true;
    return false;
}

// The caller has written the key already, so an absent value must still write something: null. A
// Count is cast to an unsigned integer and therefore must not be negative.
void WriteValue(JsonWriter& json, const Figure& f, const Value& value) {
    if (!value) {
        json.Null();
        return;
    }
    switch (f.kind) {
        case FigureKind::Count: json.Unsigned(static_cast<uint64_t>(*value)); break;
        case FigureKind::Integer: json.Signed(static_cast<int64_t>(*value)); break;
        case FigureKind::Number: json.Number(*value); break;
        case FigureKind::Flag: json.Bool(*value != 0); break;
    }
}

void WriteNodes(JsonWriter& json, const Node& group, const FigureValues& values) {
    for (const Node& node : group.children) {
        json.Key(node.key);
        if (node.figure >= 0) {
            WriteValue(json, FigureTable()[node.figure], values[node.figure]);
        } else if (!AnyValue(node, values)) {
            // A group with nothing in it becomes one null instead of an object full of nulls. The
            // test is made at each level, so a calibration without coefficients is an object in
            // which "coefficients" alone is null.
            json.Null();
        } else {
            json.BeginObject();
            WriteNodes(json, node, values);
            json.EndObject();
        }
    }
}

// Follows the figure's path down the record, one key for each step, and gives up with an absent
// value as soon as a step is missing.
Value FromJson(const JsonRecord& summary, const Figure& f) {
    const JsonRecord* at = &summary;
    for (size_t start = 0; start != std::string::npos;) {
        const size_t dot = f.json.find('.', start);
        // This also takes in a group written as null: "error_px":null is no object, so each figure
        // below it is absent.
        if (!at->is_object()) return std::nullopt;
        const auto found = at->find(f.json.substr(start, dot - start));
        if (found == at->end()) return std::nullopt;
        at = &*found;
        // After the last key the start becomes npos, which ends the loop with the pointer on the
        // value itself.
        start = dot == std::string::npos ? dot : dot + 1;
    }
    // Flags come back as 1 or 0, as the typed summary gives them, so values from both sources can
    // be compared. Anything else that is not a number, null included, is absent.
    if (at->is_boolean()) return at->get<bool>() ? 1.0 : 0.0;
    if (at->is_number()) return at->get<double>();
    return std::nullopt;
}

}  // namespace

// The reason is an index as ReasonIndex() gives it, below kReasons; it is not checked.
// RejectedByFirst is 3, so RejectedBy(2), the pressure spread, is row 5.
FigureId RejectedBy(size_t reason) {
    return static_cast<FigureId>(static_cast<size_t>(FigureId::RejectedByFirst) + reason);
}

FigureId OutcomeCount(Outcome outcome) {
    return static_cast<FigureId>(static_cast<size_t>(FigureId::OutcomeFirst) +
                                 static_cast<size_t>(outcome));
}

// The integrity faults have ids in a row and are found by their distance from the first. The other
// three stand elsewhere in the table and are named one by one; a new fault outside the integrity
// run needs a case too, or it gets the id of an unrelated figure.
FigureId FaultFigure(Fault fault) {
    switch (fault) {
        case Fault::DeliveredRejected: return FigureId::DeliveredRejected;
        case Fault::DroppedAccepted: return FigureId::DroppedAccepted;
        case Fault::FitMismatch: return FigureId::CalibrationMatchesDriver;
        default: break;
    }
    return static_cast<FigureId>(static_cast<size_t>(FigureId::IntegrityFirst) +
                                 static_cast<size_t>(fault) - kFirstIntegrityFault);
}

// Built on the first call and kept to the program's end, so references to its rows, and the
// pointers Metrics() sorts, stay good.
const std::array<Figure, kFigures>& FigureTable() {
    static const std::array<Figure, kFigures> kTable = BuildTable();
    return kTable;
}

// The id must be that of a real figure: FigureId::Count is one past the end, and there is no
// check.
const Figure& FigureOf(FigureId id) { return FigureTable()[static_cast<size_t>(id)]; }

std::vector<FigureId> Metrics() {
    std::vector<const Figure*> metrics;
    for (const Figure& f : FigureTable())
        if (f.metric) metrics.push_back(&f);
    // The sort does not keep the order of equal places, so each metric needs a place of its own.
    // "error" comes first, with place 0.
    std::sort(metrics.begin(), metrics.end(),
              [](const Figure* a, const Figure* b) { return a->metricPlace < b->metricPlace; });
    std::vector<FigureId> ids;
    for (const Figure* f : metrics) ids.push_back(f->id);
    return ids;
}

FigureValues ValuesOf(const Summary& summary) {
    FigureValues values;
    for (const Figure& f : FigureTable()) values[static_cast<size_t>(f.id)] = f.of(summary);
    return values;
}

// Runs the stroke through the same builder as a whole run, then puts in the figures that the
// stroke itself knows. This must be done before ValuesOf(), which copies the figures out of the
// summary.
FigureValues StrokeValues(const Stroke& stroke) {
    SummaryBuilder one;
    one.Add(stroke, {}, stroke.latencyMs.value_or(0));
    Summary s = one.Build(Provenance());
    // The stroke keeps its errors' statistics, not each distance.
    const ErrorStats& e = stroke.errors;
    // ErrorSet::Stats() does not round, so each statistic goes through Fixed() here. With no
    // samples the error is left as the builder made it, and no row of zeros appears.
    if (e.count)
        s.error = ErrorSummary{Fixed(e.mean),  Fixed(e.p50),   Fixed(e.p95), Fixed(e.max),
                               Fixed(e.biasX), Fixed(e.biasY), e.count};
    s.samplesPerSecond = stroke.samplesPerSecond;
    FigureValues values = ValuesOf(s);
    values[static_cast<size_t>(FigureId::Strokes)].reset();
    return values;
}

// The counterpart of WriteFigures(): both go by the paths in the table, so a renamed path makes
// that figure absent when an older record is read.
FigureValues ValuesFromJson(const JsonRecord& summary) {
    FigureValues values;
    for (const Figure& f : FigureTable()) values[static_cast<size_t>(f.id)] = FromJson(summary, f);
    return values;
}

// Writes only keys and values, no braces of its own: the caller must have an object open. The tree
// depends on the paths alone, so it is made once and used for each record.
void WriteFigures(JsonWriter& json, const FigureValues& values) {
    static const Node kTree = BuildTree();
    WriteNodes(json, kTree, values);
}

std::string FigureText(FigureId id, const FigureValues& values) {
    const Figure& f = FigureOf(id);
    const Value& value = values[static_cast<size_t>(id)];
    if (!value) return "none";
    switch (f.kind) {
        case FigureKind::Count:
        case FigureKind::Integer: return std::to_string(static_cast<long long>(*value));
        case FigureKind::Flag: return *value != 0 ? "true" : "false";
        case FigureKind::Number: break;
    }
    std::string text;
    // Rounding through Fixed() first also removes the sign of a tiny negative number: -0.0004
    // becomes 0 and is not shown with a minus.
    AppendFixed(text, Fixed(*value), f.decimals);
    return text;
}

}  // namespace touchsim
