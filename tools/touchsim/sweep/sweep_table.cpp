// sweep_table.cpp - rows of a sweep, its front, its best, and their tables.
#include "sweep/sweep_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <tuple>

#include "record/figures.h"
#include "text/line_text.h"

namespace touchsim {
namespace {

const Figure& MetricOf(FigureId id) { return FigureOf(id); }

// Joins the metric names in the order Metrics() gives them, for the message ParseMetric returns on
// an unknown name. FigureOf(id).metric must be non-null for each of those ids, since a std::string
// is built from it.
std::string MetricNames() {
    std::string names;
    for (FigureId id : Metrics()) names += (names.empty() ? "" : ", ") + std::string(FigureOf(id).metric);
    return names;
}

// A number as the JSON writer gives it: exact and the same on every run.
std::string Exact(const std::optional<double>& value) {
    std::string text;
    // Without a value the text stays empty, which gives an empty CSV field; a zero is still
    // written as a number.
    if (value) AppendJsonNumber(text, *value);
    return text;
}

// Figures are held as doubles, so a count is rounded back to the nearest integer here. A missing
// figure comes out as 0, the same as a counted zero, so callers that must tell the two apart have
// to look at the optional itself.
long long CountOf(const FigureValues& f, FigureId id) {
    return std::llround(Of(f, id).value_or(0));
}

// A .reg comment: plain ASCII.
std::string AsciiLine(const std::string& text) {
    // OneLine goes first and takes the control characters; the loop then replaces each byte from
    // 0x80 up, so a two-byte UTF-8 character becomes two question marks.
    std::string line = OneLine(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return line;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside it, as CSV readers expect: a"b becomes "a""b". Other text passes through unchanged.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Keeps the heading of the text table short on long axes: ten values 1 to 10 give
// "1,2,3,4,5,6,7,8,... (10 values)", while eight or fewer are listed in full. VariedText lists
// them all.
std::string ValuesText(const std::vector<uint32_t>& values) {
    const size_t kShown = 8;
    std::string text;
    for (size_t i = 0; i < values.size() && i < kShown; ++i)
        text += (i ? "," : "") + std::to_string(values[i]);
    if (values.size() > kShown)
        text += ",... (" + std::to_string(values.size()) + " values)";
    return text;
}

// Mean, spread and range of a figure over the seeds (value, seed), and its worst seed.
Spread SpreadOf(const Figure& f, const std::vector<std::pair<double, uint32_t>>& values) {
    Spread s;
    s.count = values.size();
    // With no values the count stays 0, and the table, CSV and JSON writers test that count before
    // they use the other members.
    if (values.empty()) return s;
    double sum = 0;
    s.min = s.max = values.front().first;
    const std::pair<double, uint32_t>* worst = &values.front();
    for (const auto& v : values) {
        sum += v.first;
        s.min = std::min(s.min, v.first);
        s.max = std::max(s.max, v.first);
        // The comparisons are strict, so on a tie the earlier seed in the list stays the worst
        // one. A figure better neither way leaves the pointer at the first value, and worstSeed is
        // then not set below.
        if ((f.better == Better::Lower && v.first > worst->first) ||
            (f.better == Better::Higher && v.first < worst->first))
            worst = &v;
    }
    const double mean = sum / values.size();
    double squares = 0;
    for (const auto& v : values) squares += (v.first - mean) * (v.first - mean);
    s.mean = Fixed(mean);
    // Sample deviation, divided by n - 1: the values 1, 2, 3 have mean 2 and squares 2, so sd is
    // 1. A single value would divide by zero and gets 0 instead.
    s.sd = values.size() > 1 ? Fixed(std::sqrt(squares / (values.size() - 1))) : 0;
    if (f.better != Better::Neither) s.worstSeed = worst->second;
    return s;
}

// The figure over the seeds as the judge takes it: a quantile counted from
// the best end (for a figure better neither way, the median), or the mean.
std::optional<double> Judged(const Figure& f, const Judge& judge,
                             const std::vector<std::pair<double, uint32_t>>& values, const Spread& spread) {
    if (values.empty()) return std::nullopt;
    // A single seed gives its own value whatever the judge says, so a sweep at one seed shows the
    // figures of its run unchanged.
    if (values.size() == 1) return values.front().first;
    if (judge.mean) return spread.mean;
    // Negating a higher-is-better figure puts its best value first, so one quantile rule serves
    // both directions. With 10, 20, 30 and percent 100 the list is -10, -20, -30; the top rank is
    // -10, and the sign turns it back to 10, the worst of the three.
    const double sign = f.better == Better::Higher ? -1 : 1;
    std::vector<double> ordered;
    for (const auto& v : values) ordered.push_back(sign * v.first);
    const double fraction = f.better == Better::Neither ? 0.5 : judge.percent / 100.0;
    return sign * NearestRank(ordered, fraction);
}

// Opening line of the text table: the scenario, its seeds, the axes with their values and the
// number of failed rows. A row counts as failed when ok is false, even if it has figures to show.
std::string SweepLine(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::string axes;
    for (const SweepAxis& axis : sweep.axes)
        axes += (axes.empty() ? "" : " x ") + axis.Label() + " (" + ValuesText(axis.values) + ")";
    const size_t failed =
        std::count_if(rows.begin(), rows.end(), [](const SweepRow& r) { return !r.ok; });
    return "sweep of " + OneLine(sweep.scenario) + ", " + SeedsText(sweep) + ": " +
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

// Joins the settings that hold the same value in every combination. It is empty when there are
// none, and TextTable then leaves its line out.
std::string FixedLine(const SweepDescription& sweep) {
    std::string fixed;
    for (const SettingOverride& s : sweep.fixed)
        fixed += (fixed.empty() ? "" : ", ") + s.name + " " + std::to_string(s.value);
    return fixed;
}

// Finds the row flagged by SelectBest, so it is meaningful after that call. The pointer goes into
// the caller's vector and is null when no row is flagged.
const SweepRow* BestOf(const std::vector<SweepRow>& rows) {
    for (const SweepRow& row : rows)
        if (row.best) return &row;
    return nullptr;
}

// Tells which combination won, with its settings and figures, or that none met the criterion. With
// several seeds it adds how the figures were judged, since they then need not come from one run.
std::string BestLine(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    const SweepRow* best = BestOf(rows);
    if (!best) return "best by " + sweep.criterion.Text() + ": none qualifies";
    return "best by " + sweep.criterion.Text() + ": #" + std::to_string(best->combination.index) +
           " " + SettingsText(sweep, best->combination, " ") + ": " + FiguresText(best->figures) +
           (sweep.SeveralSeeds() ? ", each " + sweep.judge.Text(sweep.seeds.size()) : std::string());
}

// A figure's range over the seeds, as the table shows the figure.
std::string RangeText(const Spread& s, FigureId id) {
    const Figure& f = FigureOf(id);
    // A scale of 100 marks a fraction shown in percent, so it gets " %" in place of its unit.
    // Otherwise the unit follows after a space, and an empty unit adds nothing.
    return Cell(s.min, f.columnDecimals, f.columnScale) + ".." + Cell(s.max, f.columnDecimals, f.columnScale) +
           (f.columnScale == 100 ? " %" : std::string(*f.unit ? " " : "") + f.unit);
}

// How sure the ranking is, after the best line.
std::string RankingLine(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    const SweepRow* best = BestOf(rows);
    if (!best) return std::string();
    // One seed gives no spread to compare, so this hint stands in for the ranking.
    if (!sweep.SeveralSeeds())
        return "one noise seed: the best may be the luckiest; --seeds runs every combination at "
               "several and judges it by the worst";
    const Ranking ranking = RankingOf(rows, sweep.criterion);
    // Combinations that equal the best at each seed are not taken as runner-up, so their number is
    // told separately and appended to whichever sentence is returned below.
    const std::string same = ranking.sameAsBest == 0 ? std::string()
                             : "; " + std::to_string(ranking.sameAsBest) +
                                   (ranking.sameAsBest == 1 ? " other gives" : " others give") +
                                   " the best's figure at every seed";
    if (ranking.runnerUp == kNoRow) return "ranking: no other combination qualifies" + same;
    const FigureId metric = sweep.criterion.best;
    const SweepRow& other = rows[ranking.runnerUp];
    const std::string b = "#" + std::to_string(best->combination.index);
    const std::string o = "#" + std::to_string(other.combination.index);
    // Spreads and figures are arrays indexed by the numeric value of the FigureId.
    const size_t i = static_cast<size_t>(metric);
    std::string line = "ranking: over the seeds the " + std::string(FigureOf(metric).description) +
                       " of " + b + " is " + RangeText(best->spread[i], metric) + ", of the runner-up " +
                       o + " " + RangeText(other.spread[i], metric) + "; ";
    // Better and worse need not add up to the seeds compared, since a tie counts for neither: 6
    // better, 3 worse and 1 equal reads as 6 and 3 of 10.
    const std::string wins = b + " is better at " + std::to_string(ranking.betterOn) + " and worse at " +
                             std::to_string(ranking.worseOn) + " of the " + std::to_string(ranking.compared) +
                             " seeds";
    if (ranking.overlap) return line + "the ranges overlap and " + wins + ": not a sure ranking" + same;
    return line + "the ranges do not overlap (" + wins + ")" + same;
}

// Printed under the text table to explain the star. It states in words the test that Dominates
// makes, so the two must change together.
const char kFrontRule[] =
    "front (*): no other combination is as good on error (p95), rejection rate and samples per "
    "second and better on one of them";

// True when a is at least as good as b on all three figures and strictly better on one. Rows equal
// on all three do not dominate each other, so both can stay on the front. Lower is better for
// error and rejection, higher for the rate. Both sides must have all three figures, because the
// optionals are dereferenced unchecked; MarkFront makes sure of that with Comparable.
bool Dominates(const FigureValues& a, const FigureValues& b) {
    const double ae = *Of(a, FigureId::ErrorP95), be = *Of(b, FigureId::ErrorP95);
    const double ar = *Of(a, FigureId::RejectionRate), br = *Of(b, FigureId::RejectionRate);
    const double as = *Of(a, FigureId::Rate), bs = *Of(b, FigureId::Rate);
    const bool asGood = ae <= be && ar <= br && as >= bs;
    const bool better = ae < be || ar < br || as > bs;
    return asGood && better;
}

// The bound itself is accepted in both directions. A missing figure fails the requirement, so a
// row cannot qualify on a value it does not have.
bool Meets(const FigureValues& f, const Requirement& r) {
    const std::optional<double>& value = Of(f, r.metric);
    return value && (r.atMost ? *value <= r.bound : *value >= r.bound);
}

// Builds "line N: command: message" from whichever parts the result record has with the right
// type. Without a failure object it returns an empty text, and ReadSeedRun then falls back to the
// error output.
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

// Skips leading line breaks, then takes the text up to the next one. When there is no further
// break the length passed to substr is larger than what is left, and substr stops at the end.
std::string FirstLine(const std::string& text) {
    const size_t start = text.find_first_not_of("\r\n");
    if (start == std::string::npos) return std::string();
    return OneLine(text.substr(start, text.find_first_of("\r\n", start) - start));
}

// The run's records by type: its summary (kept in the run) and its result.
std::string ReadRecords(const std::string& jsonLines, SeedRun* row, JsonRecord* result) {
    std::istringstream lines(jsonLines);
    std::string unreadable;
    // Goes on after an unreadable line, so a summary on another line is still found and its
    // figures can be shown. A later record of the same type replaces an earlier one.
    for (std::string line; std::getline(lines, line);) {
        // The last argument turns exceptions off: a line that does not parse comes back as a
        // discarded value, which the next test catches. An empty line and one cut off in the
        // middle both end up there.
        JsonRecord record = JsonRecord::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object()) {
            // Keeps the first unreadable line, which is the one quoted in the reason.
            if (unreadable.empty())
                unreadable = "its report is not whole: " + Quote(line) + " is not a JSON line";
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

// Counts are shown without decimals or scale; other figures use their own column settings, so a
// fraction of 0.0312 with scale 100 and two decimals reads 3.12.
std::string ColumnCell(const Figure& f, const FigureValues& values) {
    if (f.kind == FigureKind::Count) return Cell(Of(values, f.id), 0);
    return Cell(Of(values, f.id), f.columnDecimals, f.columnScale);
}

// With several seeds, the best's figure over them: "1.95 +-0.21 (1.71..2.44)".
std::string SpreadCell(const SweepRow& row, FigureId id) {
    const Figure& f = FigureOf(id);
    const Spread& s = row.spread[static_cast<size_t>(id)];
    if (s.count == 0) return "-";
    // All four numbers share the decimals and scale of the figure's own column, so they can be
    // compared with the judged value in the same row.
    const auto cell = [&](double v) { return Cell(v, f.columnDecimals, f.columnScale); };
    return cell(s.mean) + " +-" + cell(s.sd) + " (" + cell(s.min) + ".." + cell(s.max) + ")";
}

// A dash means that no seed had the figure, or that it is better neither way and so has no worst
// seed.
std::string WorstSeedCell(const SweepRow& row, FigureId id) {
    const Spread& s = row.spread[static_cast<size_t>(id)];
    return s.worstSeed ? std::to_string(*s.worstSeed) : "-";
}

// Builds one row of cells in the exact order of TextTable's header: index, axis values, figures,
// the spread and worst seed with several seeds, front, outcome. Aligned sizes its columns from the
// header, so a cell added here needs its heading there, under the same condition.
std::vector<std::string> TableLine(const SweepDescription& sweep, const SweepRow& row, size_t figureColumns) {
    std::vector<std::string> line = {std::to_string(row.combination.index)};
    for (uint32_t value : row.combination.values) line.push_back(std::to_string(value));
    if (row.hasSummary) {
        for (const Figure* f : Columns()) line.push_back(ColumnCell(*f, row.figures));
    } else {
        // A run without a summary still fills its figure columns with dashes, so that front and
        // outcome stay under their headings.
        line.insert(line.end(), figureColumns, "-");
    }
    if (sweep.SeveralSeeds()) {
        line.push_back(SpreadCell(row, sweep.criterion.best));
        line.push_back(WorstSeedCell(row, sweep.criterion.best));
    }
    line.push_back(row.front ? "*" : "");
    // A failed row shows its reason in place of "ok". It is the last cell, which Aligned does not
    // pad, so a long reason does not widen the table.
    line.push_back(row.ok ? (row.best ? "ok, best" : "ok") : row.reason);
    return line;
}

// Cells right-aligned in columns as wide as their widest, the last one as it is.
std::string Aligned(const std::vector<std::vector<std::string>>& cells) {
    // The widths come from the first line, so cells must not be empty and no line may have more
    // cells than the header.
    std::vector<size_t> widths(cells.front().size(), 0);
    for (const auto& line : cells)
        for (size_t i = 0; i + 1 < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
    std::string text;
    for (const auto& line : cells) {
        std::string out;
        for (size_t i = 0; i + 1 < line.size(); ++i)
            out += std::string(widths[i] - line[i].size(), ' ') + line[i] + "  ";
        // Trailing spaces are stripped, for a last cell that is empty or ends in spaces.
        out += line.back();
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + "\n";
    }
    return text;
}

// The figures that have a CSV name. CsvTable uses this list for the header and CsvLine for the
// rows, so both keep the same columns in the same order; CombinationRecord takes it for the
// spreads in the JSON.
std::vector<const Figure*> CsvColumns() {
    std::vector<const Figure*> columns;
    for (const Figure& f : FigureTable())
        if (f.csv) columns.push_back(&f);
    return columns;
}

// A missing count or integer is written as 0 through CountOf, while a missing flag or number
// leaves the field empty. Numbers are written unrounded, without the scale of the text table, so a
// fraction stays a fraction.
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

// With several seeds, after each figure: its mean, spread, range and worst seed.
const char* const kSpreadColumns[] = {"mean", "sd", "min", "max", "worst_seed"};

std::string CsvSpread(const SweepRow& row, const Figure& f) {
    const Spread& s = row.spread[static_cast<size_t>(f.id)];
    // Five commas make five empty fields, one for each name in kSpreadColumns; a name added there
    // needs a comma here and a value below.
    if (s.count == 0) return ",,,,,";
    std::string csv;
    for (double v : {s.mean, s.sd, s.min, s.max}) csv += "," + Exact(v);
    return csv + "," + (s.worstSeed ? std::to_string(*s.worstSeed) : std::string());
}

// Writes one record in the order of CsvTable's header, ended by CRLF. The reason is free text and
// goes through CsvField; the other fields are numbers, flags or empty.
std::string CsvLine(const SweepDescription& sweep, const SweepRow& row) {
    std::string csv = std::to_string(row.combination.index);
    for (uint32_t value : row.combination.values) csv += "," + std::to_string(value);
    // A negative exit code stands for a run ended by a signal and is left blank, since no exit
    // code was returned.
    csv += std::string(",") + (row.ok ? "1" : "0") + "," +
           (row.exitCode < 0 ? std::string() : std::to_string(row.exitCode));
    for (const Figure* f : CsvColumns()) {
        csv += "," + (row.hasSummary ? CsvCell(*f, row.figures) : "");
        if (sweep.SeveralSeeds()) csv += CsvSpread(row, *f);
    }
    return csv + "," + (row.front ? "1" : "0") + "," + (row.best ? "1" : "0") + "," +
           CsvField(row.reason) + "\r\n";
}

// The judged figures by their paths, as a summary record holds them.
JsonRecord JudgedRecord(const FigureValues& figures) {
    std::string text;
    {
        // The inner block ends the writer's life before the text is parsed back into a record.
        JsonWriter json(text);
        json.BeginObject();
        WriteFigures(json, figures);
        json.EndObject();
    }
    return JsonRecord::parse(text);
}

// One JSON record for a combination. At one seed it carries that run's whole summary; at several
// it carries the judged figures, their spreads and the record of each run instead. Members without
// a value, such as the reason of a good row, are written as null.
JsonRecord CombinationRecord(const SweepDescription& sweep, const SweepRow& row) {
    JsonRecord record;
    record["type"] = "combination";
    record["index"] = row.combination.index;
    JsonRecord settings = JsonRecord::object();
    // An axis can vary several settings together; each of its names then gets the same value.
    for (size_t a = 0; a < sweep.axes.size(); ++a)
        for (const std::string& name : sweep.axes[a].names) settings[name] = row.combination.values[a];
    record["settings"] = settings;
    record["ok"] = row.ok;
    record["exit_code"] = row.exitCode < 0 ? JsonRecord() : JsonRecord(row.exitCode);
    record["reason"] = row.ok ? JsonRecord() : JsonRecord(row.reason);
    record["front"] = row.front;
    record["best"] = row.best;
    if (!sweep.SeveralSeeds()) {
        record["summary"] = row.hasSummary ? row.Summary() : JsonRecord();
        return record;
    }
    record["judged"] = JudgedRecord(row.figures);
    JsonRecord spread = JsonRecord::object();
    for (const Figure* f : CsvColumns()) {
        const Spread& s = row.spread[static_cast<size_t>(f->id)];
        // A figure that no run reported is left out of over_seeds altogether.
        if (s.count == 0) continue;
        spread[f->json] = {{"seeds", s.count}, {"mean", s.mean}, {"sd", s.sd}, {"min", s.min}, {"max", s.max},
                           {"worst_seed", s.worstSeed ? JsonRecord(*s.worstSeed) : JsonRecord()}};
    }
    record["over_seeds"] = spread;
    JsonRecord runs = JsonRecord::array();
    for (const SeedRun& run : row.runs) runs.push_back(SeedRunRecord(run));
    record["runs"] = runs;
    return record;
}

// The closing record of the JSON output: what was swept, which rows form the front, which is best
// and by what criterion, and where the results come from. It reads the front and best flags of the
// rows, so MarkFront and SelectBest have to run before it.
JsonRecord SweepRecord(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    JsonRecord closing;
    closing["type"] = "sweep";
    closing["scenario"] = sweep.scenario;
    if (sweep.SeveralSeeds()) {
        closing["seeds"] = sweep.seeds;
        closing["judge"] = sweep.judge.Name();
    } else {
        closing["seed"] = sweep.seeds.front();
    }
    JsonRecord axes = JsonRecord::array();
    for (const SweepAxis& axis : sweep.axes) axes.push_back({{"settings", axis.names}, {"values", axis.values}});
    closing["varied"] = axes;
    JsonRecord fixed = JsonRecord::object();
    for (const SettingOverride& s : sweep.fixed) fixed[s.name] = s.value;
    closing["set"] = fixed;
    closing["combinations"] = rows.size();
    closing["failed"] = std::count_if(rows.begin(), rows.end(), [](const SweepRow& r) { return !r.ok; });
    JsonRecord front = JsonRecord::array();
    // Stays null when no row is best, and the is_number test further down then leaves the ranking
    // out.
    JsonRecord best;
    for (const SweepRow& row : rows) {
        if (row.front) front.push_back(row.combination.index);
        if (row.best) best = row.combination.index;
    }
    closing["front"] = front;
    JsonRecord requirements = JsonRecord::array();
    // Bounds are written as they are stored: a requirement given as 5% appears here as 0.05.
    for (const Requirement& r : sweep.criterion.requirements)
        requirements.push_back(MetricName(r.metric) + (r.atMost ? "<=" : ">=") + Exact(r.bound));
    closing["criterion"] = {{"best", MetricName(sweep.criterion.best)}, {"require", requirements}};
    closing["best"] = best;
    if (sweep.SeveralSeeds() && best.is_number()) {
        const Ranking r = RankingOf(rows, sweep.criterion);
        // Null means that a best exists but no other qualifying combination differs from it. With
        // one seed or no best, the key is absent.
        closing["ranking"] = r.runnerUp == kNoRow
                                 ? JsonRecord()
                                 : JsonRecord{{"runner_up", rows[r.runnerUp].combination.index},
                                              {"ranges_overlap", r.overlap},
                                              {"better_at_seeds", r.betterOn},
                                              {"worse_at_seeds", r.worseOn},
                                              {"seeds_compared", r.compared},
                                              {"same_as_best", r.sameAsBest}};
    }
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

// The seeds: "seed 1", "seeds 1..10", "seeds 1,4,9".
std::string SeedsText(const SweepDescription& sweep) {
    // Needs at least one seed. A run of consecutive rising seeds is shortened to its ends, while
    // 1,3,2 is listed as given because the order counts.
    const std::vector<uint32_t>& seeds = sweep.seeds;
    if (seeds.size() == 1) return "seed " + std::to_string(seeds.front());
    bool consecutive = true;
    for (size_t i = 1; i < seeds.size(); ++i) consecutive = consecutive && seeds[i] == seeds[i - 1] + 1;
    if (consecutive) return "seeds " + std::to_string(seeds.front()) + ".." + std::to_string(seeds.back());
    std::string text = "seeds ";
    for (size_t i = 0; i < seeds.size(); ++i) text += (i ? "," : "") + std::to_string(seeds[i]);
    return text;
}

// Replaces control characters, line breaks and tabs included, with spaces one for one, so the
// length stays the same. Bytes from 0x80 up are kept, which leaves UTF-8 text intact.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return line;
}

// Escapes text for XML after flattening it to one line. An apostrophe is left as it is, so the
// result fits element text and attributes in double quotes, not in single quotes.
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

// Shortens text to at most the given number of bytes, the three dots included, so the limit has to
// be at least 3. With a limit of 8, "abcdefghij" becomes "abcde...". If the first byte dropped is
// a UTF-8 continuation byte (10xxxxxx), the cut moves back to the start of that character, so none
// is split.
std::string Cut(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t cut = bytes - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

// Formats a figure for people to read: the scale is applied first, then the decimals. A missing
// value is a dash, which keeps it apart from a zero.
std::string Cell(const std::optional<double>& value, int decimals, double scale) {
    if (!value) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value * scale);
    return text;
}

// Pairs each axis label with its value by position, so the combination must come from the same
// sweep and have a value for each axis. The caller picks what stands between the two.
std::string SettingsText(const SweepDescription& sweep, const Combination& c, const char* between) {
    std::string text;
    for (size_t a = 0; a < sweep.axes.size(); ++a)
        text += (a ? ", " : "") + sweep.axes[a].Label() + between + std::to_string(c.values[a]);
    return text;
}

// The sentence used for the best row here and in the .reg comment. Its units are written into the
// text, while decimals and scale come from the figure table, so a changed scale there needs a look
// here too.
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

// Tells whether a row can take part in the front: it succeeded and has the three figures that
// Dominates dereferences.
bool Comparable(const SweepRow& row) {
    return row.ok && Of(row.figures, FigureId::ErrorP95) && Of(row.figures, FigureId::RejectionRate) &&
           Of(row.figures, FigureId::Rate);
}

// Looks for an exact, case-sensitive match among the metrics. On failure the metric is left
// unchanged and the reason lists the accepted names.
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

// Anything not marked higher-is-better reads as "lowest", in line with how HigherIsBetter makes
// the ranking treat it.
std::string MetricHelp() {
    std::string help;
    for (FigureId id : Metrics()) {
        const Figure& f = FigureOf(id);
        help += (help.empty() ? "" : "; ") + std::string(f.metric) + ": " + f.description +
                (f.better == Better::Higher ? ", highest" : ", lowest");
    }
    return help;
}

bool HigherIsBetter(FigureId metric) { return MetricOf(metric).better == Better::Higher; }

// Reads METRIC<=X or METRIC>=X, with an optional % for metrics that are percentages. A text ending
// in "<=5%" gives atMost true and a bound of 0.05, because figures are held as fractions. On
// failure the metric and direction may already be written, so the requirement is to be used only
// when this returns true.
bool ParseRequirement(const std::string& text, Requirement* requirement, std::string* reason) {
    const size_t at = text.find_first_of("<>");
    // The operator needs its second character: a bare "<" or ">" is refused rather than taken as a
    // strict comparison.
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
    // strtod also accepts "inf", "nan", hexadecimal, exponents and leading spaces; allowing only
    // digits, signs and a point rules these out. Something like "1-2" passes this test but leaves
    // strtod's end pointer before the end, and a number too large for a double fails the isfinite
    // test.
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

// Describes the criterion for the tables and the .reg comment. Percent metrics are multiplied
// back, so a stored 0.05 prints as 5%. The %g format keeps six significant digits, which makes
// this a text for reading; SweepRecord writes the exact bound.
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

// Turns the outcome of one run into a SeedRun. The checks go from the strongest evidence of
// failure to the weakest: signal, exit code, broken report, missing summary, calibration that does
// not match the driver. The first that applies gives the reason, and ok is set only when none
// does. Figures are taken from any summary found, even for a failed run.
SeedRun ReadSeedRun(uint32_t seed, int exitCode, int signal, const std::string& jsonLines,
                    const std::string& errors) {
    SeedRun run;
    run.seed = seed;
    // -1 marks a run ended by a signal; the CSV and JSON writers turn it into a blank or null.
    run.exitCode = signal ? -1 : exitCode;
    JsonRecord result;
    const std::string unreadable = ReadRecords(jsonLines, &run, &result);
    if (run.hasSummary) run.figures = ValuesFromJson(run.summary);
    const std::string message = FirstLine(errors);
    if (signal) {
        // strsignal may return null, so the name is added only when there is one.
        const char* name = strsignal(signal);
        run.reason = "ended by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
        if (!message.empty()) run.reason += ": " + message;
    } else if (exitCode != 0) {
        // The failure in the result record is preferred, then the first line of the error output,
        // then the bare exit code, so a failed run has some reason to show. The result is an
        // object only if ReadRecords found such a record.
        run.reason = result.is_object() ? ReasonOfFailure(result) : std::string();
        if (run.reason.empty()) run.reason = message;
        if (run.reason.empty()) run.reason = "exit code " + std::to_string(exitCode) + ", and no message";
    } else if (!unreadable.empty()) {
        run.reason = unreadable;
    } else if (!run.hasSummary) {
        // A clean exit without a summary still fails, since there are no figures to judge.
        run.reason = "its report has no summary record";
    } else if (Of(run.figures, FigureId::CalibrationMatchesDriver).value_or(1) == 0) {
        // Its figures come through a transform that is not the driver's.
        run.reason = "the calibration's fit is not the driver's transform (calibration.matches_driver)";
    } else {
        run.ok = true;
    }
    return run;
}

// Merges the runs of one combination into a row. One failed seed fails the whole row, so a
// combination cannot win on the seeds it survived. The row takes the exit code and reason of the
// first failure. With no runs the row is not ok.
SweepRow CombineRuns(const Combination& combination, std::vector<SeedRun> runs, const Judge& judge) {
    SweepRow row;
    row.combination = combination;
    row.runs = std::move(runs);
    row.ok = !row.runs.empty();
    row.exitCode = 0;
    size_t failed = 0;
    for (const SeedRun& run : row.runs) {
        row.hasSummary = row.hasSummary || run.hasSummary;
        if (run.ok) continue;
        // Later failures are only counted. With 3 of 10 seeds failed and seed 4 the first of them,
        // the reason starts with "seed 4: " and ends with "(3 of 10 seeds failed)".
        if (failed++ == 0) {
            row.ok = false;
            row.exitCode = run.exitCode;
            row.reason = row.runs.size() > 1 ? "seed " + std::to_string(run.seed) + ": " + run.reason : run.reason;
        }
    }
    if (failed > 1)
        row.reason += " (" + std::to_string(failed) + " of " + std::to_string(row.runs.size()) + " seeds failed)";
    // Spread and judged value are worked out figure by figure from the runs that have it. Failed
    // runs with a summary count as well, so a failed row can still show figures; its ok flag keeps
    // it off the front and out of the ranking.
    for (const Figure& f : FigureTable()) {
        const size_t i = static_cast<size_t>(f.id);
        std::vector<std::pair<double, uint32_t>> values;
        for (const SeedRun& run : row.runs)
            if (run.hasSummary && run.figures[i]) values.push_back({*run.figures[i], run.seed});
        row.spread[i] = SpreadOf(f, values);
        row.figures[i] = Judged(f, judge, values, row.spread[i]);
    }
    return row;
}

// Shortcut for a single run. Seed 1 is just a label here, and the default judge has no effect,
// because Judged returns a lone value as it is.
SweepRow ReadRun(const Combination& combination, int exitCode, int signal,
                 const std::string& jsonLines, const std::string& errors) {
    return CombineRuns(combination, {ReadSeedRun(1, exitCode, signal, jsonLines, errors)}, Judge());
}

// Returns the summary when the row has exactly one run with one, otherwise a shared null record.
// The reference points into the row or to that static, so it must not outlive the row.
const JsonRecord& SweepRow::Summary() const {
    static const JsonRecord kNone;
    return runs.size() == 1 && runs.front().hasSummary ? runs.front().summary : kNone;
}

// Writes a run so that SeedRunFromRecord can read it back: null stands for a signal's missing exit
// code, for the reason of a good run and for a missing summary. The figures are not stored on
// their own, since they can be taken from the summary again.
JsonRecord SeedRunRecord(const SeedRun& run) {
    JsonRecord record;
    record["seed"] = run.seed;
    record["ok"] = run.ok;
    record["exit_code"] = run.exitCode < 0 ? JsonRecord() : JsonRecord(run.exitCode);
    record["reason"] = run.ok ? JsonRecord() : JsonRecord(run.reason);
    record["summary"] = run.hasSummary ? run.summary : JsonRecord();
    return record;
}

// Reads back what SeedRunRecord wrote. All five members must be there with the right type, null
// included where it is allowed. The run is not touched until they have passed, so on failure the
// caller's value is unchanged.
bool SeedRunFromRecord(const JsonRecord& record, SeedRun* run, std::string* reason) {
    const auto member = [&](const char* key) -> const JsonRecord* {
        const auto found = record.find(key);
        return found == record.end() ? nullptr : &*found;
    };
    const JsonRecord *seed = member("seed"), *ok = member("ok"), *exit = member("exit_code"),
                     *why = member("reason"), *summary = member("summary");
    if (!seed || !seed->is_number_unsigned() || !ok || !ok->is_boolean() || !exit ||
        !(exit->is_null() || exit->is_number_integer()) || !why || !(why->is_null() || why->is_string()) ||
        !summary || !(summary->is_null() || summary->is_object())) {
        *reason = "a run's record lacks its seed, ok, exit_code, reason or summary";
        return false;
    }
    *run = SeedRun();
    run->seed = seed->get<uint32_t>();
    run->ok = ok->get<bool>();
    run->exitCode = exit->is_null() ? -1 : exit->get<int>();
    run->reason = why->is_null() ? std::string() : why->get<std::string>();
    run->hasSummary = summary->is_object();
    if (run->hasSummary) {
        run->summary = *summary;
        // Recomputed from the summary, just as ReadSeedRun does, so a run read back yields its
        // figures by the same route as a fresh one.
        run->figures = ValuesFromJson(run->summary);
    }
    return true;
}

// The short name that goes into the JSON and the --judge hint. ParseJudge accepts each of these
// forms; "p100" comes back as "worst" and "p50" as "median", which are the same judges.
std::string Judge::Name() const {
    if (mean) return "mean";
    if (percent == 100) return "worst";
    if (percent == 50) return "median";
    return "p" + std::to_string(percent);
}

// The wording for people; the caller passes the number of seeds, which the judge itself does not
// hold.
std::string Judge::Text(size_t seeds) const {
    const std::string n = std::to_string(seeds) + " seeds";
    if (mean) return "the mean of " + n;
    if (percent == 100) return "the worst of " + n;
    if (percent == 50) return "the median of " + n;
    return "p" + std::to_string(percent) + " over " + n;
}

// Starts from the default judge, which is what "worst" stands for, and leaves that default in
// place when the text is refused.
bool ParseJudge(const std::string& text, Judge* judge, std::string* reason) {
    *judge = Judge();
    if (text == "worst") return true;
    // The assignment's value is the true that is returned.
    if (text == "mean") return judge->mean = true;
    if (text == "median") return judge->percent = 50, true;
    int percent = 0;
    // At most three digits are let through to atoi, so it cannot overflow. A leading zero is
    // refused: "p05" and "p0" fail, "p5" and "p100" pass.
    if (text.size() >= 2 && text.size() <= 4 && text[0] == 'p' &&
        text.find_first_not_of("0123456789", 1) == std::string::npos &&
        (percent = std::atoi(text.c_str() + 1)) >= 1 && percent <= 100 && text[1] != '0') {
        judge->percent = percent;
        return true;
    }
    *reason = Quote(text) + " is not worst, median, mean or pNN (a quantile over the seeds, p1 to p100)";
    return false;
}

// Compares each comparable row with the others and drops it from the front at the first one that
// dominates it. Failed rows and rows lacking one of the three figures are neither on the front nor
// able to push others off. The test reads the figures of the other row, not its front flag, so the
// order of the rows does not matter.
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

namespace {

// A row can be best when it succeeded, has the criterion's figure and meets each requirement.
// BestKey dereferences that figure unchecked, so this test has to come first.
bool Qualifies(const SweepRow& row, const Criterion& criterion) {
    if (!row.ok || !Of(row.figures, criterion.best)) return false;
    for (const Requirement& r : criterion.requirements)
        if (!Meets(row.figures, r)) return false;
    return true;
}

// Lower is better: the criterion's figure, then the ties' order.
std::tuple<double, double, double, double, size_t> BestKey(const SweepRow& row, const Criterion& criterion) {
    const FigureValues& f = row.figures;
    // Negating a higher-is-better figure lets one ascending comparison serve both directions.
    const double sign = HigherIsBetter(criterion.best) ? -1 : 1;
    const double inf = HUGE_VAL;
    // Ties go to the lower error, then the lower rejection rate, then the higher sample rate; a
    // missing figure becomes plus infinity and sorts last. The index comes at the end, so with
    // distinct indexes no two keys are equal and the choice does not depend on row order.
    return std::make_tuple(sign * *Of(f, criterion.best), Of(f, FigureId::ErrorP95).value_or(inf),
                           Of(f, FigureId::RejectionRate).value_or(inf),
                           -Of(f, FigureId::Rate).value_or(-inf), row.combination.index);
}

}  // namespace

// Marks the qualifying row with the smallest key and returns its position, or kNoRow when none
// qualifies. Flags from an earlier call are cleared on the way, so it can be run again with
// another criterion. BestOf, RankingOf and the tables rely on the flag it sets.
size_t SelectBest(std::vector<SweepRow>* rows, const Criterion& criterion) {
    size_t best = kNoRow;
    for (size_t i = 0; i < rows->size(); ++i) {
        SweepRow& row = (*rows)[i];
        row.best = false;
        if (!Qualifies(row, criterion)) continue;
        if (best == kNoRow || BestKey(row, criterion) < BestKey((*rows)[best], criterion)) best = i;
    }
    if (best != kNoRow) (*rows)[best].best = true;
    return best;
}

// Measures how firmly the best row leads its nearest rival, from the best flag and the per-seed
// figures. Call it after SelectBest with the same criterion, because the spreads and keys are read
// for that criterion's figure. Without a best row it returns a default Ranking.
Ranking RankingOf(const std::vector<SweepRow>& rows, const Criterion& criterion) {
    Ranking ranking;
    const auto best = std::find_if(rows.begin(), rows.end(), [](const SweepRow& r) { return r.best; });
    if (best == rows.end()) return ranking;
    const size_t m = static_cast<size_t>(criterion.best);
    // The runner-up differs from the best at some seed: a combination whose
    // setting makes no difference here is the same, not a rival.
    const auto same = [&](const SweepRow& row) {
        if (row.runs.size() != best->runs.size()) return false;
        // Runs are matched by position, so the rows must hold their seeds in the same order. Two
        // missing figures compare as equal.
        for (size_t r = 0; r < row.runs.size(); ++r)
            if (row.runs[r].figures[m] != best->runs[r].figures[m]) return false;
        return true;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].best || !Qualifies(rows[i], criterion)) continue;
        if (same(rows[i])) {
            ++ranking.sameAsBest;
            continue;
        }
        if (ranking.runnerUp == kNoRow || BestKey(rows[i], criterion) < BestKey(rows[ranking.runnerUp], criterion))
            ranking.runnerUp = i;
    }
    if (ranking.runnerUp == kNoRow) return ranking;
    const SweepRow& other = rows[ranking.runnerUp];
    const bool higher = HigherIsBetter(criterion.best);
    // Compares the best's bad end with the runner-up's good end. For a lower-is-better figure,
    // 1.7..2.4 against 2.3..3.0 overlaps because 2.4 >= 2.3. Ranges that only touch count as
    // overlapping too.
    ranking.overlap = higher ? best->spread[m].min <= other.spread[m].max
                             : best->spread[m].max >= other.spread[m].min;
    for (size_t r = 0; r < best->runs.size() && r < other.runs.size(); ++r) {
        const std::optional<double>& a = best->runs[r].figures[m];
        const std::optional<double>& b = other.runs[r].figures[m];
        // A seed where either row lacks the figure is left out of compared, and so of both counts.
        if (!a || !b) continue;
        ++ranking.compared;
        // The comparison adds 1 or 0; an equal pair adds to neither count, though it was compared.
        ranking.betterOn += higher ? *a > *b : *a < *b;
        ranking.worseOn += higher ? *a < *b : *a > *b;
    }
    return ranking;
}

// Puts the whole text report together: a summary line, how the seeds are judged, the fixed
// settings, the aligned table, the front rule, the best and how sure the ranking is. The rows must
// already carry their front and best flags.
std::string TextTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::vector<std::string> header = {"#"};
    for (const SweepAxis& axis : sweep.axes) header.push_back(axis.Label());
    const std::vector<const Figure*> columns = Columns();
    for (const Figure* f : columns) header.push_back(f->column);
    if (sweep.SeveralSeeds()) {
        const Figure& metric = FigureOf(sweep.criterion.best);
        // The criterion's figure needs a column heading of its own, since this one is built from
        // it.
        header.push_back(std::string(metric.column) + " mean +-sd (range)");
        header.push_back("worst seed");
    }
    header.push_back("front");
    header.push_back("outcome");
    std::vector<std::vector<std::string>> cells = {header};
    for (const SweepRow& row : rows) cells.push_back(TableLine(sweep, row, columns.size()));
    std::string text = SweepLine(sweep, rows) + "\n";
    if (sweep.SeveralSeeds())
        text += "each combination runs at each seed; its figures are " + sweep.judge.Text(sweep.seeds.size()) +
                " (--judge " + sweep.judge.Name() + "), and so are the front, the best and --require\n";
    if (!sweep.fixed.empty()) text += "set in every combination: " + FixedLine(sweep) + "\n";
    text += "\n" + Aligned(cells);
    text += "\n" + std::string(kFrontRule) + "\n" + BestLine(sweep, rows) + "\n";
    const std::string ranking = RankingLine(sweep, rows);
    return ranking.empty() ? text : text + ranking + "\n";
}

// One header line, then one line for each row. The header names its columns in the order CsvLine
// writes them, with five more after each figure when there are several seeds, so the two must be
// changed together.
std::string CsvTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::string csv = "index";
    for (const SweepAxis& axis : sweep.axes) csv += "," + CsvField(axis.Label());
    csv += ",ok,exit_code";
    for (const Figure* f : CsvColumns()) {
        csv += std::string(",") + f->csv;
        if (sweep.SeveralSeeds())
            for (const char* column : kSpreadColumns) csv += std::string(",") + f->csv + "_" + column;
    }
    csv += ",front,best,reason\r\n";
    for (const SweepRow& row : rows) csv += CsvLine(sweep, row);
    return csv;
}

// One record for each combination in row order, then the sweep record, so a reader finds the
// front, the best and the ranking at the end.
std::string JsonTable(const SweepDescription& sweep, const std::vector<SweepRow>& rows) {
    std::string lines;
    for (const SweepRow& row : rows) lines += JsonLine(CombinationRecord(sweep, row));
    return lines + JsonLine(SweepRecord(sweep, rows));
}

// Writes the best combination's settings as a .reg file, with comments that say how they were
// found. The best row is passed in, so the caller has to make sure there is one.
std::string RegFragment(const SweepDescription& sweep, const std::vector<SweepRow>& rows,
                        const SweepRow& best) {
    std::string reg = "REGEDIT4\r\n\r\n";
    // AsciiLine keeps each text within its comment line; a line break in a scenario name would end
    // the comment and leave the rest to be read as registry data.
    reg += "; The best of a sweep of " + AsciiLine(sweep.scenario) + " (" + SeedsText(sweep) +
           (sweep.SeveralSeeds() ? ", judged by " + sweep.judge.Text(sweep.seeds.size()) : std::string()) +
           ") by " + AsciiLine(sweep.criterion.Text()) + ":\r\n";
    reg += "; combination " + std::to_string(best.combination.index) + " of " +
           std::to_string(rows.size()) + ", " + AsciiLine(FiguresText(best.figures)) + ".\r\n";
    reg += "; Made by " + AsciiLine(sweep.identity.version) + " (build " +
           AsciiLine(sweep.identity.build) + "), " + sweep.identity.clock + " clock, varying " +
           AsciiLine(VariedText(sweep)) + ", from:\r\n";
    for (const InputHash& input : sweep.identity.inputs)
        reg += ";   " + AsciiLine(input.path) + " " + input.hash + "\r\n";
    reg += "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\r\n";
    char line[160];
    // Takes the varied and the fixed settings together, so the file holds the combination's
    // settings and not just the ones that were swept.
    for (const SettingOverride& s : CombinationSettings(sweep.axes, sweep.fixed, best.combination)) {
        // A dword in a .reg file is hexadecimal, here padded to eight digits: a value of 16 is
        // written as dword:00000010.
        std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\r\n", s.name.c_str(), s.value);
        reg += line;
    }
    return reg;
}

}  // namespace touchsim
