// output_set.cpp - outputs renamed into place together, temporaries removed
// at a stop, outputs claimed against a second writer.
#include "files/output_set.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace touchsim {
namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary files a stop signal removes. The handler reads this without
// a lock, so the paths are plain arrays and a slot is published (`used`)
// only once its path is whole; a path is registered before its file exists.
constexpr int kSlots = 64;
char gPaths[kSlots][PATH_MAX];
std::atomic<bool> gUsed[kSlots];
std::mutex gSlotLock;  // between threads that register

// What the process is doing with its outputs, for the handler: a stop while
// the set is renamed waits for the rename to end.
enum State : int { kIdle, kCommitting, kStopping };
std::atomic<int> gState{kIdle};
std::atomic<int> gPendingStop{0};
int gSets = 0;  // output sets alive (the main thread's business)
struct sigaction gOldActions[4];

void EndBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}

void OnStop(int signal) {
    int expected = kIdle;
    if (!gState.compare_exchange_strong(expected, kStopping)) {
        if (expected == kCommitting) gPendingStop.store(signal);
        return;  // kStopping: another thread ends the process already
    }
    for (int i = 0; i < kSlots; ++i)
        if (gUsed[i].load()) unlink(gPaths[i]);
    EndBySignal(signal);
}

void InstallHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    for (size_t i = 0; i < 4; ++i) sigaction(kStopSignals[i], &action, &gOldActions[i]);
}

void RestoreHandlers() {
    for (size_t i = 0; i < 4; ++i) sigaction(kStopSignals[i], &gOldActions[i], nullptr);
}

bool Register(const std::string& path) {
    if (path.size() >= PATH_MAX) return false;
    std::lock_guard<std::mutex> hold(gSlotLock);
    for (int i = 0; i < kSlots; ++i) {
        if (gUsed[i].load()) continue;
        std::memcpy(gPaths[i], path.c_str(), path.size() + 1);
        gUsed[i].store(true);
        return true;
    }
    return false;
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six letters or digits, different every call in this process and unlikely
// to meet another process's.
std::string Suffix() {
    static std::atomic<uint64_t> counter{0};
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = (uint64_t(getpid()) << 32) ^ uint64_t(now.tv_nsec) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
    x ^= x >> 30, x *= 0xBF58476D1CE4E5B9u, x ^= x >> 27, x *= 0x94D049BB133111EBu, x ^= x >> 31;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i, x /= 62) suffix += kLetters[x % 62];
    return suffix;
}

// The claim on an output: a name in the abstract socket namespace made from
// its resolved path (FNV-1a, 64 bits).
std::string ClaimName(const std::string& target) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char c : target) hash = (hash ^ c) * 0x100000001b3u;
    char name[64];
    std::snprintf(name, sizeof name, "touchsim-output-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// -1 with errno EADDRINUSE when another process holds the claim.
int Claim(const std::string& target) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string name = ClaimName(target);
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] 0: abstract
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return fd;
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Holds the stop signals back in this thread and tells the handler of any
// other thread to wait: the renames are not interrupted.
class CommitWindow {
public:
    CommitWindow() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int s : kStopSignals) sigaddset(&stops, s);
        pthread_sigmask(SIG_BLOCK, &stops, &old_);
        int expected = kIdle;
        open_ = gState.compare_exchange_strong(expected, kCommitting);
    }
    // False: a stop is already removing the temporary files.
    bool Open() const { return open_; }
    ~CommitWindow() {
        if (open_) gState.store(kIdle);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        const int pending = gPendingStop.exchange(0);
        if (open_ && pending) OnStop(pending);
    }

private:
    sigset_t old_;
    bool open_ = false;
};

}  // namespace

std::string RegisteredTemporaryName(const std::string& target) {
    const std::string name = FolderOf(target) + "/." + NameOf(target) + "." + Suffix();
    Register(name);  // when every slot is taken, a stop leaves this one
    return name;
}

void ForgetTemporary(const std::string& path) {
    std::lock_guard<std::mutex> hold(gSlotLock);
    for (int i = 0; i < kSlots; ++i) {
        if (!gUsed[i].load() || path != gPaths[i]) continue;
        gUsed[i].store(false);
        return;
    }
}

OutputSet::OutputSet() = default;

OutputSet::~OutputSet() {
    for (Member& m : members_) {
        if (!m.temporary.empty()) {
            unlink(m.temporary.c_str());
            ForgetTemporary(m.temporary);
        }
        if (m.lock >= 0) close(m.lock);
        m.output->set_ = nullptr;
    }
    if (handlers_ && --gSets == 0) RestoreHandlers();
}

void OutputSet::Add(OutputFile& output) {
    if (!output.IsFile()) return;
    Member m;
    m.output = &output;
    output.set_ = this;
    members_.push_back(m);
    if (!handlers_) {
        handlers_ = true;
        if (gSets++ == 0) InstallHandlers();
    }
}

bool OutputSet::Lock(std::string* error) {
    for (Member& m : members_) {
        if (m.lock >= 0) continue;
        m.lock = Claim(m.output->Target());
        if (m.lock >= 0) continue;
        const std::string where = m.output->Option() + " " + m.output->Path() + ": ";
        if (errno == EADDRINUSE)
            *error = where + "another touchsim process is writing it now; wait for it to end, or "
                             "choose another output";
        else
            *error = where + "cannot be claimed for this process: " + std::strerror(errno);
        return false;
    }
    return true;
}

OutputSet::Member* OutputSet::Find(const OutputFile& output) {
    for (Member& m : members_)
        if (m.output == &output) return &m;
    return nullptr;
}

void OutputSet::Omit(const OutputFile& output) {
    if (Member* m = Find(output)) m->omitted = true;
}

std::string OutputSet::TemporaryName(const OutputFile& output) {
    return RegisteredTemporaryName(output.Target());
}

void OutputSet::Staged(const OutputFile& output, const std::string& temporary) {
    Member* m = Find(output);
    if (!m) return;
    if (!m->temporary.empty()) {
        unlink(m->temporary.c_str());
        ForgetTemporary(m->temporary);
    }
    m->temporary = temporary;
    m->error.clear();
}

void OutputSet::Failed(const OutputFile& output, const std::string& error) {
    if (Member* m = Find(output)) m->error = error;
}

bool OutputSet::Commit(std::vector<std::string>* errors) {
    std::vector<std::string> failed;
    for (const Member& m : members_) {
        if (!m.error.empty()) failed.push_back(m.error);
        else if (!m.omitted && m.temporary.empty())
            failed.push_back(m.output->Option() + " " + m.output->Path() + ": nothing was written");
    }
    if (failed.empty()) {
        CommitWindow window;
        if (!window.Open()) {
            pause();  // a stop signal is ending the process
        }
        if (Rename(errors)) return true;
    } else {
        errors->insert(errors->end(), failed.begin(), failed.end());
    }
    bool earlier = false;
    for (Member& m : members_) {
        earlier = earlier || Exists(m.output->Target());
        if (m.temporary.empty()) continue;
        unlink(m.temporary.c_str());
        ForgetTemporary(m.temporary);
        m.temporary.clear();
    }
    errors->push_back(std::string("no output written: the outputs are written together or not at "
                                  "all") +
                      (earlier ? "; the earlier ones are as they were" : ""));
    return false;
}

// Within the commit window: each earlier output linked aside, the new ones
// renamed over them, the omitted ones removed; at a failure the renamed
// ones put back.
bool OutputSet::Rename(std::vector<std::string>* errors) {
    std::vector<std::string> backups(members_.size());
    for (size_t i = 0; i < members_.size(); ++i) {
        const std::string& target = members_[i].output->Target();
        if (!Exists(target)) continue;
        const std::string backup = RegisteredTemporaryName(target);
        if (link(target.c_str(), backup.c_str()) == 0) backups[i] = backup;
        else ForgetTemporary(backup);  // no way back for this one (a file system without links)
    }
    size_t done = 0;
    int failure = 0;
    for (; done < members_.size(); ++done) {
        Member& m = members_[done];
        const std::string& target = m.output->Target();
        const bool ok = m.omitted ? (unlink(target.c_str()) == 0 || errno == ENOENT)
                                  : rename(m.temporary.c_str(), target.c_str()) == 0;
        if (!ok) {
            failure = errno;
            break;
        }
        if (!m.omitted) {
            ForgetTemporary(m.temporary);
            m.temporary.clear();
        }
    }
    const bool whole = done == members_.size();
    if (!whole) {
        const Member& m = members_[done];
        errors->push_back(m.output->Option() + " " + m.output->Path() + ": cannot be written: " +
                          std::strerror(failure));
        for (size_t j = done; j-- > 0;) {
            const std::string& target = members_[j].output->Target();
            if (!backups[j].empty()) rename(backups[j].c_str(), target.c_str());
            else if (!members_[j].omitted) unlink(target.c_str());
        }
    }
    for (const std::string& backup : backups) {
        if (backup.empty()) continue;
        unlink(backup.c_str());  // gone already where it was put back
        ForgetTemporary(backup);
    }
    return whole;
}

}  // namespace touchsim
