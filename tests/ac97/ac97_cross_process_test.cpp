// The link shared with the audio driver peer running as another process
// (build/bin/audio-peer) of the same simulated system: the counter
// "AC97_DEVS" and the mutex "ACLINK_CONTROL" are the same objects in both.
// The module simulation is per process: the peer process reaches no
// registers of this process's module, only the named objects.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ac97_fixture.h"
#include "peer_process.h"

namespace {

// Every process of this executable joins a system of its own before any
// host call (the host layer attaches on first use).
const bool kSharedSystem = [] {
    const std::string name = "ac97x-" + std::to_string(getpid());
    return setenv(host::kSystemEnvironmentVariable, name.c_str(), 1) == 0;
}();

constexpr DWORD kPeerTimeoutMs = 20000;

// A name no other test case of this process uses.
std::string UniqueName() {
    static std::atomic<int> serial{0};
    return "ac97peer-" + std::to_string(serial++);
}

// An audio-peer process of this process's system running the step `args`.
class AudioPeer : public test_support::PeerProcess {
public:
    explicit AudioPeer(std::vector<std::string> args)
        : PeerProcess(test_support::ProgramBesideThisOne("audio-peer"), std::move(args)) {}
};

HANDLE ManualEvent(const std::string& name) {
    return CreateEventW(nullptr, TRUE, FALSE, host::FromUtf8(name).c_str());
}

bool Await(HANDLE event) { return WaitForSingleObject(event, kPeerTimeoutMs) == WAIT_OBJECT_0; }

class Ac97CrossProcess : public Ac97Fixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(kSharedSystem);
        Ac97Fixture::SetUp();
        Install();
    }
};

// The driver starts the link; the peer process joins and leaves without a
// cold reset or a shut-off; the driver, last, stops the link.
TEST_F(Ac97CrossProcess, PeerProcessCountsInTheSameCounter) {
    const std::string name = UniqueName();
    HANDLE joined = ManualEvent(name + ".joined");
    HANDLE leave = ManualEvent(name + ".leave");
    ASSERT_TRUE(OpenAc97Link());
    EXPECT_EQ(1, Users());
    AudioPeer peer({"join", name});
    ASSERT_TRUE(Await(joined));
    EXPECT_EQ(2, Users());
    WORD value = 0;
    EXPECT_TRUE(CodecRead(0x7C, &value));
    SetEvent(leave);
    EXPECT_EQ(0, peer.Wait());
    EXPECT_EQ(1, Users());
    EXPECT_EQ(1u, Controller().ColdResetReleases());
    TakeTrace();
    EXPECT_TRUE(CloseAc97Link());
    EXPECT_EQ(1u, CountOf(TakeAc97Trace(), "W 4050000C 0000000A AC97.GCR"));
    CloseHandle(joined);
    CloseHandle(leave);
}

// The peer process is the first user: the driver joins without a cold reset
// and leaves without shutting the link off.
TEST_F(Ac97CrossProcess, DriverJoinsThePeerProcessesLink) {
    const std::string name = UniqueName();
    HANDLE joined = ManualEvent(name + ".joined");
    HANDLE leave = ManualEvent(name + ".leave");
    AudioPeer peer({"join", name});
    ASSERT_TRUE(Await(joined));
    ASSERT_TRUE(OpenAc97Link());
    EXPECT_EQ(2, Users());
    EXPECT_TRUE(CloseAc97Link());
    EXPECT_TRUE(TakeTrace().OfBlock("AC97").Empty());
    SetEvent(leave);
    EXPECT_EQ(0, peer.Wait());
    CloseHandle(joined);
    CloseHandle(leave);
}

// Codec traffic from both processes: while the driver's access reaches the
// codec, the peer is never inside its own (it marks a shared word then).
TEST_F(Ac97CrossProcess, AccessesOfBothProcessesExcludeEachOther) {
    const std::string name = UniqueName();
    HANDLE ready = ManualEvent(name + ".ready");
    HANDLE done = ManualEvent(name + ".done");
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                        host::FromUtf8(name + ".busy").c_str());
    LONG* busy = static_cast<LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    ASSERT_NE(nullptr, busy);
    struct Watch : sim::CodecHooks {
        LONG* busy = nullptr;
        int seen = 0, overlaps = 0;
        void OnWrite(sim::Codec&, unsigned, uint16_t, uint64_t) override {
            ++seen;
            overlaps += InterlockedCompareExchange(busy, 0, 0) != 0;
        }
    } watch;
    watch.busy = busy;
    Codec().AddHooks(0x04, 0x04, &watch);
    ASSERT_TRUE(OpenAc97Link());
    AudioPeer peer({"traffic", name, "200"});
    ASSERT_TRUE(Await(ready));
    int writes = 0;
    while (WaitForSingleObject(done, 0) != WAIT_OBJECT_0 && writes < 100000) {
        EXPECT_TRUE(CodecWrite(0x04, static_cast<WORD>(writes)));
        ++writes;
    }
    EXPECT_EQ(0, peer.Wait());
    EXPECT_EQ(writes, watch.seen);
    EXPECT_EQ(0, watch.overlaps);
    EXPECT_GT(writes, 10);
    Codec().RemoveHooks(&watch);
    UnmapViewOfFile(busy);
    CloseHandle(mapping);
    CloseHandle(ready);
    CloseHandle(done);
}

// The peer process ends holding the mutex: the driver's next access takes
// the abandoned mutex over and succeeds at once.
TEST_F(Ac97CrossProcess, AbandonedByPeerProcessIsTakenOver) {
    const std::string name = UniqueName();
    HANDLE held = ManualEvent(name + ".held");
    ASSERT_TRUE(OpenAc97Link());
    AudioPeer peer({"die-holding", name});
    ASSERT_TRUE(Await(held));
    EXPECT_EQ(0, peer.Wait());
    const DWORD start = GetTickCount();
    WORD value = 0;
    EXPECT_TRUE(CodecRead(0x7E, &value));
    EXPECT_EQ(0x4C12, value);
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_TRUE(CodecWrite(0x02, 0x0000));
    CloseHandle(held);
}

}  // namespace
