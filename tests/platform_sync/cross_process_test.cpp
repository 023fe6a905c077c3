// Named objects across processes: pairs of sync_peer processes share one
// simulated system (CE_SYSTEM) and run on its real clock. Tests whose owner
// dies holding a lock are in suites named "Abandon" (user-mode emulators
// without robust futexes skip them).
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "peer_process.h"
#include "sync_test.h"

namespace {

// A system name no other test process uses.
std::string UniqueSystem() {
    static std::atomic<int> serial{0};
    return "psync-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

// The environment of a sync_peer of `system`: this process's, without its
// CE_ settings, joined to `system` and quiet.
std::vector<std::string> PeerEnvironment(const std::string& system) {
    std::vector<std::string> env = {std::string(host::kSystemEnvironmentVariable) + "=" + system,
                                    "CE_DEBUG_QUIET=1"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "CE_", 3) != 0) env.push_back(*e);
    return env;
}

// A sync_peer process of `system` running the step `args`.
class Peer : public test_support::PeerProcess {
public:
    Peer(const std::string& system, std::vector<std::string> args)
        : PeerProcess(Program(), std::move(args), PeerEnvironment(system)) {}

private:
    static const std::string& Program() {
        static const std::string path = test_support::ProgramBesideThisOne("sync_peer");
        return path;
    }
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
