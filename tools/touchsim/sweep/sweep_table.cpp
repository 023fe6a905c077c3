// sweep_table.cpp - rows of a sweep, its front, its best, and their tables.
#include "sweep/sweep_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <tuple>

#include "text/line_text.h"

namespace touchsim {
namespace {

const Figure& MetricOf(FigureId id) { return FigureOf(id); }

std::string MetricNames() {
    std::string names;
    for (FigureId id : Metrics()) names += (names.empty() ? "" : ", ") + std::string(FigureOf(id).metric);
    return names;
}

// A number as the JSON writer gives it: exact and the same on every run.
std::string Exact(const std::optional<double>& value) {
    std::string text;
    if (value) AppendJsonNumber(text, *value);
    return text;
}

long long CountOf(const FigureValues& f, FigureId id) {
    return static_cast<long long>(Of(f, id).value_or(0));
}

// A .reg comment: plain ASCII.
std::string AsciiLine(const std::string& text) {
    std::string line = OneLine(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return line;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string ValuesText(const std::vector<uint32_t>& values) {
    const size_t kShown = 8;
    std::string text;
    for (size_t i = 0; i < values.size() && i < kShown; ++i)
        text += (i ? "," : "") + std::to_string(values[i]);
    if (values.size() > kShown)
        text += ",... (" + std::to_string(values.size()) + " values)";
    return text;
}

std::string SweepLine(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::string axes;
    for (const SweepAxis& axis : sweep.axes)
        axes += (axes.empty() ? "" : " x ") + axis.Label() + " (" + ValuesText(axis.values) + ")";
    const size_t failed =
        std::count_if(rows.begin(), rows.end(), [](const SweepRow& r) { return !r.ok; });
    return "sweep of " + OneLine(sweep.scenario) + ", seed " + std::to_string(sweep.seed) + ": " +
           std::to_string(rows.size()) + " combinations of " + axes + "; " +
           std::to_string(failed) + " failed";
}

// "Samples=1,2,4,8 DummySamples=0,1,2,3": the axes as --vary gave them.
std::string VariedText(const SweepDescription& sweep) {
    std::string text;
    for (const SweepAxis& axis : sweep.axes) {
        std::string values;
        for (uint32_t v : axis.values) values += (values.empty() ? "" : ",") + std::to_string(v);
        text += (text.empty() ? "" : " ") + axis.Label() + "=" + values;
    }
    return text;
}

std::string FixedLine(const SweepDescription& sweep) {
    std::string fixed;
    for (const SettingOverride& s : sweep.fixed)
        fixed += (fixed.empty() ? "" : ", ") + s.name + " " + std::to_string(s.value);
    return fixed;
}

const SweepRow* BestOf(const std::vector<SweepRow>& rows) {
    for (const SweepRow& row : rows)
        if (row.best) return &row;
    return nullptr;
}

std::string BestLine(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    const SweepRow* best = BestOf(rows);
    if (!best) return "best by " + sweep.criterion.Text() + ": none qualifies";
    return "best by " + sweep.criterion.Text() + ": #" + std::to_string(best->combination.index) +
           " " + SettingsText(sweep, best->combination, " ") + ": " + FiguresText(best->figures);
}

const char kFrontRule[] =
    "front (*): no other combination is as good on error (p95), rejection rate and samples per "
    "second and better on one of them";

bool Dominates(const FigureValues& a, const FigureValues& b) {
    const double ae = *Of(a, FigureId::ErrorP95), be = *Of(b, FigureId::ErrorP95);
    const double ar = *Of(a, FigureId::RejectionRate), br = *Of(b, FigureId::RejectionRate);
    const double as = *Of(a, FigureId::Rate), bs = *Of(b, FigureId::Rate);
    const bool asGood = ae <= be && ar <= br && as >= bs;
    const bool better = ae < be || ar < br || as > bs;
    return asGood && better;
}

bool Meets(const FigureValues& f, const Requirement& r) {
    const std::optional<double>& value = Of(f, r.metric);
    return value && (r.atMost ? *value <= r.bound : *value >= r.bound);
}

std::string ReasonOfFailure(const JsonRecord& result) {
    const auto failure = result.find("failure");
    if (failure == result.end() || !failure->is_object()) return std::string();
    std::string reason;
    const auto line = failure->find("line");
    if (line != failure->end() && line->is_number())
        reason = "line " + std::to_string(line->get<long long>()) + ": ";
    const auto command = failure->find("command");
    if (command != failure->end() && command->is_string())
        reason += command->get<std::string>() + ": ";
    const auto message = failure->find("message");
    if (message != failure->end() && message->is_string()) reason += message->get<std::string>();
    return OneLine(reason);
}

std::string FirstLine(const std::string& text) {
    const size_t start = text.find_first_not_of("\r\n");
    if (start == std::string::npos) return std::string();
    return OneLine(text.substr(start, text.find_first_of("\r\n", start) - start));
}

// The run's records by type: its summary (kept in the row) and its result.
std::string ReadRecords(const std::string& jsonLines, SweepRow* row, JsonRecord* result) {
    std::istringstream lines(jsonLines);
    int number = 0;
    std::string unreadable;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        JsonRecord record = JsonRecord::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object()) {
            if (unreadable.empty())
                unreadable = "its report is not whole: line " + std::to_string(number) + " is not JSON";
            continue;
        }
        const auto type = record.find("type");
        if (type == record.end() || !type->is_string()) continue;
        if (*type == RecordTypeName(RecordType::Summary)) {
            row->summary = record;
            row->hasSummary = true;
        } else if (*type == RecordTypeName(RecordType::Result)) {
            *result = record;
        }
    }
    return unreadable;
}

// The figure columns of the text table, with their values for a row.
std::vector<const Figure*> Columns() {
    std::vector<const Figure*> columns;
    for (const Figure& f : FigureTable())
        if (f.column) columns.push_back(&f);
    return columns;
}

std::string ColumnCell(const Figure& f, const FigureValues& values) {
    if (f.kind == FigureKind::Count) return std::to_string(CountOf(values, f.id));
    return Cell(Of(values, f.id), f.columnDecimals, f.columnScale);
}

std::vector<std::string> TableLine(const SweepRow& row, size_t figureColumns) {
    std::vector<std::string> line = {std::to_string(row.combination.index)};
    for (uint32_t value : row.combination.values) line.push_back(std::to_string(value));
    if (row.hasSummary) {
        for (const Figure* f : Columns()) line.push_back(ColumnCell(*f, row.figures));
    } else {
        line.insert(line.end(), figureColumns, "-");
    }
    line.push_back(row.front ? "*" : "");
    line.push_back(row.ok ? (row.best ? "ok, best" : "ok") : row.reason);
    return line;
}

// Cells right-aligned in columns as wide as their widest, the last one as it is.
std::string Aligned(const std::vector<std::vector<std::string>>& cells) {
    std::vector<size_t> widths(cells.front().size(), 0);
    for (const auto& line : cells)
        for (size_t i = 0; i + 1 < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
    std::string text;
    for (const auto& line : cells) {
        std::string out;
        for (size_t i = 0; i + 1 < line.size(); ++i)
            out += std::string(widths[i] - line[i].size(), ' ') + line[i] + "  ";
        out += line.back();
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + "\n";
    }
    return text;
}

std::vector<const Figure*> CsvColumns() {
    std::vector<const Figure*> columns;
    for (const Figure& f : FigureTable())
        if (f.csv) columns.push_back(&f);
    return columns;
}

std::string CsvCell(const Figure& f, const FigureValues& values) {
    const std::optional<double>& value = Of(values, f.id);
    switch (f.kind) {
        case FigureKind::Count:
        case FigureKind::Integer: return std::to_string(CountOf(values, f.id));
        case FigureKind::Flag: return value ? (*value != 0 ? "1" : "0") : "";
        case FigureKind::Number: break;
    }
    return Exact(value);
}

std::string CsvLine(const SweepRow& row) {
    std::string csv = std::to_string(row.combination.index);
    for (uint32_t value : row.combination.values) csv += "," + std::to_string(value);
    csv += std::string(",") + (row.ok ? "1" : "0") + "," +
           (row.exitCode < 0 ? std::string() : std::to_string(row.exitCode));
    for (const Figure* f : CsvColumns()) csv += "," + (row.hasSummary ? CsvCell(*f, row.figures) : "");
    return csv + "," + (row.front ? "1" : "0") + "," + (row.best ? "1" : "0") + "," +
           CsvField(row.reason) + "\r\n";
}

JsonRecord CombinationRecord(const SweepDescription& sweep, const SweepRow& row) {
    JsonRecord record;
    record["type"] = "combination";
    record["index"] = row.combination.index;
    JsonRecord settings = JsonRecord::object();
    for (size_t a = 0; a < sweep.axes.size(); ++a)
        for (const std::string& name : sweep.axes[a].names) settings[name] = row.combination.values[a];
    record["settings"] = settings;
    record["ok"] = row.ok;
    record["exit_code"] = row.exitCode < 0 ? JsonRecord() : JsonRecord(row.exitCode);
    record["reason"] = row.ok ? JsonRecord() : JsonRecord(row.reason);
    record["front"] = row.front;
    record["best"] = row.best;
    record["summary"] = row.hasSummary ? row.summary : JsonRecord();
    return record;
}

JsonRecord SweepRecord(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    JsonRecord closing;
    closing["type"] = "sweep";
    closing["scenario"] = sweep.scenario;
    closing["seed"] = sweep.seed;
    JsonRecord axes = JsonRecord::array();
    for (const SweepAxis& axis : sweep.axes) axes.push_back({{"settings", axis.names}, {"values", axis.values}});
    closing["varied"] = axes;
    JsonRecord fixed = JsonRecord::object();
    for (const SettingOverride& s : sweep.fixed) fixed[s.name] = s.value;
    closing["set"] = fixed;
    closing["combinations"] = rows.size();
    closing["failed"] = std::count_if(rows.begin(), rows.end(), [](const SweepRow& r) { return !r.ok; });
    JsonRecord front = JsonRecord::array();
    JsonRecord best;
    for (const SweepRow& row : rows) {
        if (row.front) front.push_back(row.combination.index);
        if (row.best) best = row.combination.index;
    }
    closing["front"] = front;
    JsonRecord requirements = JsonRecord::array();
    for (const Requirement& r : sweep.criterion.requirements)
        requirements.push_back(MetricName(r.metric) + (r.atMost ? "<=" : ">=") + Exact(r.bound));
    closing["criterion"] = {{"best", MetricName(sweep.criterion.best)}, {"require", requirements}};
    closing["best"] = best;
    JsonRecord inputs = JsonRecord::array();
    for (const InputHash& input : sweep.identity.inputs)
        inputs.push_back({{"path", input.path}, {"hash", input.hash}});
    closing["provenance"] = {{"version", sweep.identity.version},
                             {"build", sweep.identity.build},
                             {"clock", sweep.identity.clock},
                             {"inputs", inputs}};
    return closing;
}

}  // namespace

std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return line;
}

std::string Xml(const std::string& text) {
    std::string out;
    for (char c : OneLine(text)) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Cut(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t cut = bytes - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

std::string Cell(const std::optional<double>& value, int decimals, double scale) {
    if (!value) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value * scale);
    return text;
}

std::string SettingsText(const SweepDescription& sweep, const Combination& c, const char* between) {
    std::string text;
    for (size_t a = 0; a < sweep.axes.size(); ++a)
        text += (a ? ", " : "") + sweep.axes[a].Label() + between + std::to_string(c.values[a]);
    return text;
}

std::string FiguresText(const FigureValues& f) {
    const auto cell = [&](FigureId id) {
        const Figure& figure = FigureOf(id);
        return Cell(Of(f, id), figure.columnDecimals, figure.columnScale);
    };
    return "error p95 " + cell(FigureId::ErrorP95) + " px (mean " + cell(FigureId::ErrorMean) +
           ", largest " + cell(FigureId::ErrorMax) + "), " + cell(FigureId::RejectionRate) +
           " % rejected (" + cell(FigureId::UserRejectionRate) + " % of the user's strokes), " +
           cell(FigureId::Rate) + " samples/s";
}

bool Comparable(const SweepRow& row) {
    return row.ok && Of(row.figures, FigureId::ErrorP95) && Of(row.figures, FigureId::RejectionRate) &&
           Of(row.figures, FigureId::Rate);
}

bool ParseMetric(const std::string& text, FigureId* metric, std::string* reason) {
    for (FigureId id : Metrics()) {
        if (text != FigureOf(id).metric) continue;
        *metric = id;
        return true;
    }
    *reason = Quote(text) + " is not a figure of a combination (" + MetricNames() + ")";
    return false;
}

std::string MetricName(FigureId metric) { return MetricOf(metric).metric; }

bool HigherIsBetter(FigureId metric) { return MetricOf(metric).better == Better::Higher; }

bool ParseRequirement(const std::string& text, Requirement* requirement, std::string* reason) {
    const size_t at = text.find_first_of("<>");
    if (at == std::string::npos || at + 1 >= text.size() || text[at + 1] != '=') {
        *reason = Quote(text) + " is not METRIC<=X or METRIC>=X";
        return false;
    }
    if (!ParseMetric(text.substr(0, at), &requirement->metric, reason)) return false;
    requirement->atMost = text[at] == '<';
    std::string bound = text.substr(at + 2);
    const bool percent = !bound.empty() && bound.back() == '%';
    if (percent) bound.pop_back();
    char* end = nullptr;
    const double value = std::strtod(bound.c_str(), &end);
    const bool plain = !bound.empty() && bound.find_first_not_of("+-.0123456789") == std::string::npos;
    if (!plain || *end != '\0' || !std::isfinite(value)) {
        *reason = Quote(text.substr(at + 2)) + " is not a number";
        return false;
    }
    if (percent && !MetricOf(requirement->metric).percent) {
        *reason = "only a rejection rate is given in % (" + Quote(text) + ")";
        return false;
    }
    requirement->bound = percent ? value / 100 : value;
    return true;
}

std::string Criterion::Text() const {
    std::string text = std::string(HigherIsBetter(best) ? "the most " : "the lowest ") +
                       MetricOf(best).description;
    for (size_t i = 0; i < requirements.size(); ++i) {
        const Requirement& r = requirements[i];
        char bound[32];
        if (MetricOf(r.metric).percent) std::snprintf(bound, sizeof bound, "%g%%", r.bound * 100);
        else std::snprintf(bound, sizeof bound, "%g", r.bound);
        text += (i ? " and " : " with ") + MetricName(r.metric) + (r.atMost ? " <= " : " >= ") + bound;
    }
    return text;
}

SweepRow ReadRun(const Combination& combination, int exitCode, int signal,
                 const std::string& jsonLines, const std::string& errors) {
    SweepRow row;
    row.combination = combination;
    row.exitCode = signal ? -1 : exitCode;
    JsonRecord result;
    const std::string unreadable = ReadRecords(jsonLines, &row, &result);
    if (row.hasSummary) row.figures = ValuesFromJson(row.summary);
    if (signal) {
        const char* name = strsignal(signal);
        row.reason = "ended by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
    } else if (exitCode != 0) {
        row.reason = result.is_object() ? ReasonOfFailure(result) : std::string();
        if (row.reason.empty()) row.reason = FirstLine(errors);
        if (row.reason.empty()) row.reason = "exit code " + std::to_string(exitCode);
    } else if (!unreadable.empty()) {
        row.reason = unreadable;
    } else if (!row.hasSummary) {
        row.reason = "its report has no summary record";
    } else if (Of(row.figures, FigureId::CalibrationMatchesDriver).value_or(1) == 0) {
        // Its figures come through a transform that is not the driver's.
        row.reason = "the calibration's fit is not the driver's transform (calibration.matches_driver)";
    } else {
        row.ok = true;
    }
    return row;
}

void MarkFront(std::vector<SweepRow>* rows) {
    for (SweepRow& row : *rows) {
        row.front = Comparable(row);
        if (!row.front) continue;
        for (const SweepRow& other : *rows) {
            if (&other == &row || !Comparable(other) || !Dominates(other.figures, row.figures))
                continue;
            row.front = false;
            break;
        }
    }
}

size_t SelectBest(std::vector<SweepRow>* rows, const Criterion& criterion) {
    size_t best = kNoRow;
    const auto key = [&](const SweepRow& row) {
        const FigureValues& f = row.figures;
        const double sign = HigherIsBetter(criterion.best) ? -1 : 1;
        const double inf = HUGE_VAL;
        return std::make_tuple(sign * *Of(f, criterion.best), Of(f, FigureId::ErrorP95).value_or(inf),
                               Of(f, FigureId::RejectionRate).value_or(inf),
                               -Of(f, FigureId::Rate).value_or(-inf), row.combination.index);
    };
    for (size_t i = 0; i < rows->size(); ++i) {
        SweepRow& row = (*rows)[i];
        row.best = false;
        if (!row.ok || !Of(row.figures, criterion.best)) continue;
        bool meets = true;
        for (const Requirement& r : criterion.requirements) meets = meets && Meets(row.figures, r);
        if (!meets) continue;
        if (best == kNoRow || key(row) < key((*rows)[best])) best = i;
    }
    if (best != kNoRow) (*rows)[best].best = true;
    return best;
}

std::string TextTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::vector<std::string> header = {"#"};
    for (const SweepAxis& axis : sweep.axes) header.push_back(axis.Label());
    const std::vector<const Figure*> columns = Columns();
    for (const Figure* f : columns) header.push_back(f->column);
    header.push_back("front");
    header.push_back("outcome");
    std::vector<std::vector<std::string>> cells = {header};
    for (const SweepRow& row : rows) cells.push_back(TableLine(row, columns.size()));
    std::string text = SweepLine(sweep, rows) + "\n";
    if (!sweep.fixed.empty()) text += "set in every combination: " + FixedLine(sweep) + "\n";
    text += "\n" + Aligned(cells);
    return text + "\n" + kFrontRule + "\n" + BestLine(sweep, rows) + "\n";
}

std::string CsvTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::string csv = "index";
    for (const SweepAxis& axis : sweep.axes) csv += "," + CsvField(axis.Label());
    csv += ",ok,exit_code";
    for (const Figure* f : CsvColumns()) csv += std::string(",") + f->csv;
    csv += ",front,best,reason\r\n";
    for (const SweepRow& row : rows) csv += CsvLine(row);
    return csv;
}

std::string JsonTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::string lines;
    for (const SweepRow& row : rows) lines += JsonLine(CombinationRecord(sweep, row));
    return lines + JsonLine(SweepRecord(sweep, rows));
}

std::string RegFragment(const SweepDescription& sweep, const std::vector<SweepRow>& rows,
                        const SweepRow& best) {
    std::string reg = "REGEDIT4\r\n\r\n";
    reg += "; The best of a sweep of " + AsciiLine(sweep.scenario) + " (seed " +
           std::to_string(sweep.seed) + ") by " + AsciiLine(sweep.criterion.Text()) + ":\r\n";
    reg += "; combination " + std::to_string(best.combination.index) + " of " +
           std::to_string(rows.size()) + ", " + AsciiLine(FiguresText(best.figures)) + ".\r\n";
    reg += "; Made by " + AsciiLine(sweep.identity.version) + " (build " +
           AsciiLine(sweep.identity.build) + "), " + sweep.identity.clock + " clock, varying " +
           AsciiLine(VariedText(sweep)) + ", from:\r\n";
    for (const InputHash& input : sweep.identity.inputs)
        reg += ";   " + AsciiLine(input.path) + " " + input.hash + "\r\n";
    reg += "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\r\n";
    char line[160];
    for (const SettingOverride& s : CombinationSettings(sweep.axes, sweep.fixed, best.combination)) {
        std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\r\n", s.name.c_str(), s.value);
        reg += line;
    }
    return reg;
}

}  // namespace touchsim
