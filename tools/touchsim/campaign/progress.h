// progress.h - how far a campaign (a sweep, a soak) got, on one line of a
// terminal: runs done of the total, how many failed, the rate and the time
// left. Nothing at all when standard error is not a terminal, so a log or a
// pipe gets only what the command reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace touchsim {

class Progress {
public:
    // `command`: "sweep", "soak"; `total` runs, `jobs` at a time.
    Progress(std::string command, size_t total, unsigned jobs);
    // Whether the line is shown at all.
    bool Shown() const { return shown_; }

    // Redrawn at most ten times a second, and always for the last run.
    void Update(size_t done, size_t failed);
    // The line replaced by the campaign's account: "touchsim sweep: 480 runs
    // in 13.6 s (35.3 runs/s), 8 at a time; 2 failed".
    void Finish(size_t failed);
    // The line removed (the campaign was stopped).
    void Clear();

    // The line itself, for `done` runs after `seconds` (tests).
    static std::string Line(const std::string& command, size_t done, size_t total, size_t failed,
                            double seconds);

private:
    double Seconds() const;

    std::string command_;
    size_t total_;
    unsigned jobs_;
    bool shown_;
    std::chrono::steady_clock::time_point start_, drawn_;
};

}  // namespace touchsim
