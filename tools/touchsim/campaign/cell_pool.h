// cell_pool.h - the runs of a campaign (a sweep's combination at one seed, a
// soak's seed), each in a child process of its own, several at once.
//
// A child is forked (no exec: it runs the function given, in the image of
// the parent, which must not have made the host layer's system yet), in a
// process group of its own, with its standard input from /dev/null and its
// standard output and error into pipes the parent reads as it runs: the
// lines of standard output the caller keeps, and the start of its messages.
// Nothing of a run is written to disk. The parent dying in any way ends
// every child (PR_SET_PDEATHSIG); a stop signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) ends every child's process group and the campaign, which the
// caller then ends by the same signal. Progress is shown on a terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace touchsim {

struct CellOutcome {
    int exitCode = -1;   // -1 when a signal ended it or it did not start
    int signal = 0;      // the signal that ended it
    std::string output;  // the lines of its standard output that were kept
    std::string errors;  // the first kMaxErrorBytes of its standard error
    std::string failure;  // why it could not be run ("" when it ran)
    bool Failed() const { return !failure.empty() || signal != 0 || exitCode != 0; }
};

constexpr size_t kMaxErrorBytes = 64 * 1024;

struct CellPoolOptions {
    std::string command = "sweep";  // for the progress line
    unsigned jobs = 1;
    // Which lines of a child's standard output to keep (each without its
    // newline); a last line without one is always kept (it shows a report
    // that was cut off).
    std::function<bool(std::string_view line)> keep;
};

// In the child: runs cell `cell`; its exit code.
using CellRun = std::function<int(size_t cell)>;

// Runs every cell of `cells`; `outcomes` in their order. False when a stop
// signal ended the campaign (`*stopSignal` says which): every child has
// been ended and collected by then.
bool RunCells(const std::vector<size_t>& cells, const CellPoolOptions& options, const CellRun& run,
              std::vector<CellOutcome>* outcomes, int* stopSignal);

// One processor per run: the processors this process may run on.
unsigned Processors();

// After RunCells was stopped: says so for `command` ("sweep", "soak") and
// ends the process by the same signal.
[[noreturn]] void EndByStop(const char* command, int signal);

}  // namespace touchsim
