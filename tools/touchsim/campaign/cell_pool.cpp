// cell_pool.cpp - a campaign's runs in child processes, read through pipes.
#include "campaign/cell_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "campaign/progress.h"

namespace touchsim {
namespace {

// These signals are blocked and handled together while a pool exists, and RunInChild puts them
// back to default, so all three loops read this one list.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A child that cannot set itself up exits so, saying why on its messages.
const int kExitUnready = 125;
// The handler may do no more than write a flag of this type. The value is the signal's number,
// which Run hands to the caller; 0 means none came.
volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal) { gStopSignal = signal; }

// While the children run, the stop signals set a flag and are blocked but
// inside the wait (ppoll), so none is missed between a check and the wait.
class StopSignals {
public:
    StopSignals() {
        gStopSignal = 0;
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int s : kStopSignals) sigaddset(&blocked, s);
        // Blocked before the handlers go in, and the earlier mask is saved, since both the wait
        // and the destructor need it.
        sigprocmask(SIG_BLOCK, &blocked, &old_);
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = OnStopSignal;
        for (size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &action, &oldActions_[i]);
    }
    ~StopSignals() {
        // The old handlers return before the old mask does, so a signal still pending at that
        // point meets the caller's own handling and not OnStopSignal.
        for (size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &oldActions_[i], nullptr);
        sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    // The mask inside the wait.
    const sigset_t* WaitMask() const { return &old_; }

    // In a child: the signals as a fresh process has them.
    static void Default() {
        // fork copies the parent's handlers and blocked mask. Left as they were, a stop signal
        // sent to the child would stay blocked, and a program it executes would inherit that mask.
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_DFL;
        for (int s : kStopSignals) sigaction(s, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }

private:
    sigset_t old_;
    struct sigaction oldActions_[std::size(kStopSignals)];
};

struct Child {
    pid_t pid = -1;
    size_t slot = 0;      // its place in `cells`
    int out = -1, err = -1;  // the pipes' read ends; -1 once at their end
    std::string line;     // standard output since the last newline
};

[[noreturn]] void RunInChild(pid_t parent, int out, int err, const std::vector<Child>& others,
                             const CellRun& run, size_t cell) {
    // The child leads a group numbered by its own pid, so kill(-pid) in the parent also reaches
    // the processes it starts.
    setpgid(0, 0);
    // Ends with the parent, whatever ends the parent; if it has ended
    // already, before this took effect, end now.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(kExitUnready);
    StopSignals::Default();
    // fork copied the read ends of the other children's pipes. Close-on-exec does not help here,
    // because run is called without an exec.
    for (const Child& c : others) {
        if (c.out >= 0) close(c.out);
        if (c.err >= 0) close(c.err);
    }
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (none < 0 || dup2(none, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
        // Written straight to the pipe, as standard error may be the very stream that could not be
        // set up.
        const std::string message =
            std::string("the run's standard streams could not be set up: ") + std::strerror(errno) + "\n";
        (void)!write(err, message.data(), message.size());
        _exit(kExitUnready);
    }
    close(none);
    close(out);
    close(err);
    std::fflush(nullptr);
    const int status = run(cell);
    // _exit does not flush stdio, so what run printed must go out here. _exit is used so that exit
    // handlers and static destructors copied from the parent do not run in the child.
    std::fflush(nullptr);
    _exit(status);
}

// Run fills the free places with Start, then Wait reads the pipes and collects the children whose
// pipes have both ended. A child stays in running_ from Start to Collect or StopAll. A slot
// indexes both cells_ and outcomes_, so results keep the order of the cells whatever order the
// children end in. The counters are not reset, so a Pool serves one Run.
class Pool {
public:
    Pool(const std::vector<size_t>& cells, const CellPoolOptions& options, const CellRun& run,
         std::vector<CellOutcome>* outcomes)
        : cells_(cells), options_(options), run_(run), outcomes_(*outcomes) {}

    bool Run(int* stopSignal);

private:
    bool Start(size_t slot);
    void Read(Child& child, bool errors);
    void Collect(size_t index);
    void StopAll();
    bool Wait();

    const std::vector<size_t>& cells_;
    const CellPoolOptions& options_;
    const CellRun& run_;
    std::vector<CellOutcome>& outcomes_;
    std::vector<Child> running_;
    // As a member it holds the stop signals from the pool's construction to its destruction, which
    // covers every fork and wait.
    StopSignals signals_;
    size_t done_ = 0, failed_ = 0;
};

bool Pool::Start(size_t slot) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        outcomes_[slot].failure = std::string("no pipe for its report: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        outcomes_[slot].failure = std::string("no pipe for its messages: ") + std::strerror(errno);
        close(out[0]), close(out[1]);
        return false;
    }
    // Text still buffered at the fork would be copied into the child and come out a second time,
    // in its report.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) RunInChild(parent, out[1], err[1], running_, run_, cells_[slot]);
    // The parent must drop its write ends, or the pipes would never reach their end and the child
    // would never be collected. Doing so before the next fork also keeps them out of later
    // children.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        outcomes_[slot].failure = std::string("its process could not be started: ") + std::strerror(errno);
        close(out[0]), close(err[0]);
        return false;
    }
    setpgid(pid, pid);  // as the child does: whichever comes first
    Child child;
    child.pid = pid;
    child.slot = slot;
    child.out = out[0];
    child.err = err[0];
    running_.push_back(child);
    return true;
}

// What a pipe has now; at its end the pipe is closed.
void Pool::Read(Child& child, bool errors) {
    int& fd = errors ? child.err : child.out;
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    CellOutcome& outcome = outcomes_[child.slot];
    if (got <= 0) {
        close(fd);
        fd = -1;
        if (!errors && !child.line.empty()) outcome.output += child.line;  // cut off: kept
        child.line.clear();
        return;
    }
    if (errors) {
        // Text past the limit is read and dropped, so a child with much to say does not block on a
        // full pipe. With 10 bytes of room and 300 read, the first 10 are kept.
        const size_t room = kMaxErrorBytes - std::min(kMaxErrorBytes, outcome.errors.size());
        outcome.errors.append(buffer, std::min(room, static_cast<size_t>(got)));
        return;
    }
    std::string_view data(buffer, static_cast<size_t>(got));
    // A read may end anywhere in a line. With "ab" held and "c\nde" read, "abc" is complete and
    // goes to keep without its newline, while "de" waits for the next read.
    for (size_t newline; (newline = data.find('\n')) != std::string_view::npos;) {
        child.line.append(data.substr(0, newline));
        if (!options_.keep || options_.keep(child.line)) outcome.output += child.line + "\n";
        child.line.clear();
        data.remove_prefix(newline + 1);
    }
    child.line.append(data);
}

// A child whose pipes are both at their end: its exit.
void Pool::Collect(size_t index) {
    // Copied first, as erase destroys the entry and moves the later ones down.
    Child child = running_[index];
    running_.erase(running_.begin() + static_cast<long>(index));
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child.pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    CellOutcome& outcome = outcomes_[child.slot];
    if (waited < 0) {
        outcome.failure = std::string("its end could not be collected: ") + std::strerror(errno);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    } else {
        outcome.exitCode = WEXITSTATUS(status);
    }
    // Whatever it left running in its group ends with it.
    kill(-child.pid, SIGKILL);
    ++done_;
    failed_ += outcome.Failed();
}

void Pool::StopAll() {
    // Every group is killed before the first wait, so the children end together and not one after
    // another.
    for (const Child& child : running_) kill(-child.pid, SIGKILL);
    for (const Child& child : running_) {
        if (child.out >= 0) close(child.out);
        if (child.err >= 0) close(child.err);
        int status = 0;
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    running_.clear();
}

// Reads what the children write until one ends; false at a stop signal.
bool Pool::Wait() {
    std::vector<pollfd> fds;
    std::vector<std::pair<size_t, bool>> owners;  // child, its standard error
    for (size_t i = 0; i < running_.size(); ++i) {
        if (running_[i].out >= 0) fds.push_back({running_[i].out, POLLIN, 0}), owners.push_back({i, false});
        if (running_[i].err >= 0) fds.push_back({running_[i].err, POLLIN, 0}), owners.push_back({i, true});
    }
    if (gStopSignal) return false;
    const int ready = ppoll(fds.data(), fds.size(), nullptr, signals_.WaitMask());
    if (gStopSignal) return false;
    if (ready < 0) return true;  // EINTR: look again
    // Any event counts, not just POLLIN, because a pipe whose writers are gone may report only a
    // hangup, and Read must see that end. Read leaves running_ in place, so the indexes in owners
    // hold until the collecting below.
    for (size_t f = 0; f < fds.size(); ++f)
        if (fds[f].revents) Read(running_[owners[f].first], owners[f].second);
    // Runs from the back because Collect erases. If children 0 and 2 of three have ended, 2 goes
    // first and 0 keeps its index.
    for (size_t i = running_.size(); i-- > 0;)
        if (running_[i].out < 0 && running_[i].err < 0) Collect(i);
    return true;
}

bool Pool::Run(int* stopSignal) {
    Progress progress(options_.command, cells_.size(), options_.jobs);
    outcomes_.assign(cells_.size(), CellOutcome());
    size_t next = 0;
    progress.Update(0, 0);
    while (done_ < cells_.size()) {
        // options_.jobs must be at least 1: with 0 nothing would start and done_ would never grow.
        while (next < cells_.size() && running_.size() < options_.jobs) {
            // A cell that could not start counts as done and failed at once, as no child will come
            // to Collect for it, and the loop ends on done_.
            if (!Start(next)) ++done_, ++failed_;
            ++next;
        }
        // Reached when the last cells all failed to start. Waiting with no pipes and no timeout
        // would last until a signal.
        if (running_.empty()) continue;
        if (!Wait()) {
            StopAll();
            progress.Clear();
            *stopSignal = gStopSignal;
            return false;
        }
        progress.Update(done_, failed_);
    }
    progress.Finish(failed_);
    return true;
}

}  // namespace

// The processors this process may run on come first, so a restricted affinity gives a smaller
// number than the machine has; the count online is the fallback, and the result is at least 1.
unsigned Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// Ends by the signal itself, so the waiting parent sees a death by signal and not a plain exit.
// The exit code is for a raise that returns, for example 130 for SIGINT (2). Call it after
// RunCells has returned, when the pool's signal mask is gone.
void EndByStop(const char* command, int signal) {
    std::fprintf(stderr, "touchsim %s: stopped by signal %d; no output written\n", command, signal);
    std::fflush(stderr);
    ::signal(signal, SIG_DFL);
    raise(signal);
    _exit(128 + signal);
}

// Returns false only for a stop signal, and only then sets *stopSignal; failed cells are reported
// in outcomes. The caller's signal handling is restored by the time this returns.
bool RunCells(const std::vector<size_t>& cells, const CellPoolOptions& options, const CellRun& run,
              std::vector<CellOutcome>* outcomes, int* stopSignal) {
    Pool pool(cells, options, run, outcomes);
    return pool.Run(stopSignal);
}

}  // namespace touchsim
