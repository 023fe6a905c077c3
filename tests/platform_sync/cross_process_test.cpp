// Named objects across processes: pairs of sync_peer processes share one
// simulated system (CE_SYSTEM) and run on its real clock. Tests whose owner
// dies holding a lock are in suites named "Abandon" (user-mode emulators
// without robust futexes skip them).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "sync_test.h"

extern char** environ;

namespace {

std::string PeerPath() {
    char path[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string self(path, length > 0 ? static_cast<size_t>(length) : 0);
    return self.substr(0, self.rfind('/') + 1) + "sync_peer";
}

// A system name no other test process uses.
std::string UniqueSystem() {
    static std::atomic<int> serial{0};
    return "psync-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

class Peer {
public:
    Peer(const std::string& system, std::vector<std::string> args) {
        static const std::string path = PeerPath();
        std::vector<std::string> env = {std::string(host::kSystemEnvironmentVariable) + "=" + system,
                                        "CE_DEBUG_QUIET=1"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "CE_", 3) != 0) env.push_back(*e);
        args.insert(args.begin(), path);
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        for (std::string& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        EXPECT_EQ(0, posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), envp.data()));
    }
    pid_t pid() const { return pid_; }
    // Exit code, or 1000 + signal.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
};

TEST(PlatformSyncCrossProcess, NamedEventWakesWaiterInOtherProcess) {
    std::string system = UniqueSystem();
    Peer waiter(system, {"event-wait", "TouchPenDown"});
    Peer setter(system, {"event-set", "TouchPenDown"});
    EXPECT_EQ(0, setter.Wait());
    EXPECT_EQ(0, waiter.Wait());
}

TEST(PlatformSyncCrossProcess, SecondProcessSeesExistingMappingAndItsCount) {
    std::string system = UniqueSystem();
    Peer first(system, {"map-first", "AC97_DEVS"});
    Peer second(system, {"map-second", "AC97_DEVS"});
    EXPECT_EQ(0, second.Wait());
    EXPECT_EQ(0, first.Wait());
}

TEST(PlatformSyncCrossProcess, InterlockedIncrementsFromTwoProcessesAddUp) {
    std::string system = UniqueSystem();
    Peer a(system, {"map-hammer", "counter", "200000"});
    Peer b(system, {"map-hammer", "counter", "200000"});
    EXPECT_EQ(0, a.Wait());
    EXPECT_EQ(0, b.Wait());
}

TEST(PlatformSyncAbandonCrossProcess, MutexOfDeadProcessIsAbandoned) {
    std::string system = UniqueSystem();
    Peer holder(system, {"mutex-hold", "ACLINK_CONTROL"});
    Peer taker(system, {"mutex-take", "ACLINK_CONTROL", std::to_string(holder.pid())});
    EXPECT_EQ(1000 + SIGKILL, holder.Wait());
    EXPECT_EQ(0, taker.Wait());
}

// A process that dies holding the system's lock does not wedge the others.
TEST(PlatformSyncAbandonCrossProcess, DeathHoldingTheSystemLock) {
    std::string system = UniqueSystem();
    Peer keeper(system, {"event-wait", "keeper"});  // keeps the system alive throughout
    Peer dying(system, {"die-holding-lock"});
    EXPECT_EQ(0, dying.Wait());
    Peer waiter(system, {"event-wait", "after"});
    Peer setter(system, {"event-set", "after"});
    EXPECT_EQ(0, setter.Wait());
    EXPECT_EQ(0, waiter.Wait());
    Peer release(system, {"event-set", "keeper"});
    EXPECT_EQ(0, release.Wait());
    EXPECT_EQ(0, keeper.Wait());
}

}  // namespace
