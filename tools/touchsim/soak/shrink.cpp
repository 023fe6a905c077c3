// shrink.cpp - delta debugging over a failing schedule.
#include "soak/shrink.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace touchsim {
namespace {

// Runs candidates, remembers their verdicts and keeps to the budget.
class Tester {
public:
    Tester(const SoakVerdict& failure, const ScheduleRun& run, const ShrinkOptions& options)
        : failure_(failure), run_(run), options_(options), start_(std::chrono::steady_clock::now()) {}

    bool Spent() const {
        return runs_ >= options_.maxRuns ||
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() >
                   options_.maxSeconds;
    }
    unsigned Runs() const { return runs_; }
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    const SoakVerdict& Last() const { return last_; }

    // The first of the candidates, in order, that fails as the original did;
    // -1 when none does (or the budget is spent). Candidates run `jobs` at
    // a time, in order, until the first failing one is known.
    int FirstFailing(const std::vector<Schedule>& candidates) {
        const size_t n = candidates.size();
        std::vector<std::string> keys(n);
        std::vector<const SoakVerdict*> verdicts(n, nullptr);
        for (size_t i = 0; i < n; ++i) {
            keys[i] = ScenarioText(candidates[i], "");
            const auto known = cache_.find(keys[i]);
            if (known != cache_.end()) verdicts[i] = &known->second;
        }
        for (;;) {
            size_t i = 0;
            for (; i < n && verdicts[i]; ++i)
                if (verdicts[i]->SameFailure(failure_)) {
                    last_ = *verdicts[i];
                    return static_cast<int>(i);
                }
            if (i == n || Spent()) return -1;
            std::vector<size_t> batch;
            for (size_t k = i; k < n && batch.size() < std::max(options_.jobs, 1u); ++k)
                if (!verdicts[k]) batch.push_back(k);
            std::vector<SoakVerdict> got(batch.size());
            std::vector<std::thread> threads;
            for (size_t b = 0; b < batch.size(); ++b)
                threads.emplace_back([&, b] { got[b] = run_(candidates[batch[b]]); });
            for (std::thread& t : threads) t.join();
            for (size_t b = 0; b < batch.size(); ++b) {
                verdicts[batch[b]] = &(cache_[keys[batch[b]]] = got[b]);
                ++runs_;
            }
        }
    }

private:
    const SoakVerdict& failure_;
    const ScheduleRun& run_;
    const ShrinkOptions& options_;
    std::chrono::steady_clock::time_point start_;
    std::map<std::string, SoakVerdict> cache_;
    unsigned runs_ = 0;
    SoakVerdict last_;
};

// The schedule with only these actions (by index, in order).
Schedule WithActions(const Schedule& s, const std::vector<size_t>& keep) {
    Schedule c = s;
    c.actions.clear();
    for (size_t i : keep) c.actions.push_back(s.actions[i]);
    return c;
}

// Delta debugging over the actions: the smallest set found whose schedule
// still fails, each round trying the parts, then their complements.
Schedule ReduceActions(const Schedule& start, Tester& tester) {
    Schedule current = start;
    size_t parts = 2;
    while (current.actions.size() >= 2 && !tester.Spent()) {
        const size_t n = current.actions.size();
        parts = std::min(parts, n);
        std::vector<std::vector<size_t>> chunks(parts);
        for (size_t i = 0; i < n; ++i) chunks[i * parts / n].push_back(i);
        std::vector<Schedule> candidates;
        for (const auto& chunk : chunks) candidates.push_back(WithActions(current, chunk));
        for (size_t c = 0; c < parts; ++c) {
            std::vector<size_t> rest;
            for (size_t k = 0; k < parts; ++k)
                if (k != c) rest.insert(rest.end(), chunks[k].begin(), chunks[k].end());
            candidates.push_back(WithActions(current, rest));
        }
        const int found = tester.FirstFailing(candidates);
        if (found >= 0) {
            current = candidates[static_cast<size_t>(found)];
            parts = found < static_cast<int>(parts) ? 2 : std::max<size_t>(parts - 1, 2);
            continue;
        }
        if (parts >= n) break;
        parts = std::min(parts * 2, n);
    }
    // One action alone may still go.
    if (current.actions.size() == 1 && tester.FirstFailing({WithActions(current, {})}) == 0)
        current.actions.clear();
    return current;
}

// Every line an action of its own; the prelude's but `invariants` too.
Schedule OneLineActions(const Schedule& s) {
    Schedule c = s;
    c.prelude.clear();
    c.actions.clear();
    for (const ScheduleLine& line : Lines(s)) {
        if (line.action < 0 && (line.text.compare(0, 10, "invariants") == 0 || line.text == "keep-going")) {
            c.prelude.push_back(line.text);
            continue;
        }
        c.actions.push_back(Action{line.action < 0 ? "prelude" : s.actions[line.action].kind, {line.text}});
    }
    return c;
}

bool Numeric(const std::string& word) {
    if (word.empty()) return false;
    size_t i = word[0] == '-' ? 1 : 0;
    bool digits = false, point = false;
    for (; i < word.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(word[i]))) digits = true;
        else if (word[i] == '.' && !point) point = true;
        else return false;
    }
    return digits;
}

// Rounder and smaller values for a number, the smallest first: 0, each power
// of ten below it (its sign kept), then the number cut to fewer significant
// digits (4321: 0 1 10 100 1000 4000 4300 4320). The first that still fails
// is the smallest round value that does, so one pass over them is enough.
std::vector<std::string> Simpler(const std::string& word) {
    const double value = std::strtod(word.c_str(), nullptr);
    const double magnitude = std::abs(value), sign = value < 0 ? -1 : 1;
    const bool decimal = word.find('.') != std::string::npos;
    std::vector<std::string> out;
    const auto add = [&](double v) {
        std::string text = decimal && v != static_cast<long long>(v) ? std::to_string(v)
                                                                     : std::to_string(static_cast<long long>(v));
        if (decimal && text.find('.') != std::string::npos) {
            while (text.back() == '0') text.pop_back();
            if (text.back() == '.') text.pop_back();
        }
        if (text != word && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    };
    add(0);
    double top = 1;
    for (; top <= magnitude; top *= 10) add(sign * top);
    for (double unit = top / 10; unit >= 1; unit /= 10)
        add(sign * static_cast<double>(static_cast<long long>(magnitude / unit)) * unit);
    return out;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < line.size()) {
        const size_t space = line.find(' ', start);
        words.push_back(line.substr(start, space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return words;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

// Each number of each line made simpler while the failure stays.
Schedule ReduceNumbers(const Schedule& start, Tester& tester) {
    Schedule current = start;
    for (size_t a = 0; a < current.actions.size() && !tester.Spent(); ++a) {
        for (size_t l = 0; l < current.actions[a].lines.size(); ++l) {
            std::vector<std::string> words = Words(current.actions[a].lines[l]);
            for (size_t w = 1; w < words.size() && !tester.Spent(); ++w) {
                if (!Numeric(words[w])) continue;
                std::vector<Schedule> candidates;
                for (const std::string& simpler : Simpler(words[w])) {
                    std::vector<std::string> changed = words;
                    changed[w] = simpler;
                    Schedule c = current;
                    c.actions[a].lines[l] = Joined(changed);
                    candidates.push_back(c);
                }
                const int found = tester.FirstFailing(candidates);
                if (found < 0) continue;
                current = candidates[static_cast<size_t>(found)];
                words = Words(current.actions[a].lines[l]);
            }
        }
    }
    return current;
}

}  // namespace

int ActionOfLine(const Schedule& schedule, int line, int firstLine) {
    int at = line - firstLine - static_cast<int>(schedule.prelude.size());
    if (at < 0) return -1;
    for (size_t a = 0; a < schedule.actions.size(); ++a) {
        at -= static_cast<int>(schedule.actions[a].lines.size());
        if (at < 0) return static_cast<int>(a);
    }
    return static_cast<int>(schedule.actions.size());
}

ShrinkResult Shrink(const Schedule& failing, const SoakVerdict& failure, int failingAction,
                    const ScheduleRun& run, const ShrinkOptions& options) {
    Tester tester(failure, run, options);
    ShrinkResult result;
    result.schedule = failing;
    result.verdict = failure;
    // The actions after the one the failure was found in: cut, when it still fails so.
    Schedule cut = failing;
    const int last = failingAction;
    if (last + 1 < static_cast<int>(cut.actions.size()))
        cut.actions.resize(static_cast<size_t>(std::max(last + 1, 0)));
    if (tester.FirstFailing({cut}) != 0) {
        result.runs = tester.Runs();
        result.wallSeconds = tester.Seconds();
        return result;  // it fails only at full length: kept whole
    }
    Schedule current = ReduceActions(cut, tester);
    current = ReduceActions(OneLineActions(current), tester);
    current = ReduceNumbers(current, tester);
    result.schedule = current;
    if (tester.FirstFailing({current}) == 0) result.verdict = tester.Last();
    result.runs = tester.Runs();
    result.wallSeconds = tester.Seconds();
    return result;
}

}  // namespace touchsim
