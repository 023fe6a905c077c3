// The link shared with the audio driver peer in this process: either may be
// the first user and start the link, either the last and stop it, and their
// register accesses interleave without ever overlapping.
#include "ac97_fixture.h"

#include "sim/doubles/audio_peer/audio_peer.h"

namespace {

class Ac97AudioPeer : public Ac97Fixture {
protected:
    void SetUp() override {
        Ac97Fixture::SetUp();
        Install();
    }
    sim::AudioPeer peer_{true};
};

TEST_F(Ac97AudioPeer, PeerStartsTheLinkAndTheDriverJoinsWithoutColdReset) {
    ASSERT_TRUE(peer_.Open());
    ASSERT_TRUE(peer_.Join());
    EXPECT_TRUE(Controller().LinkUp());
    EXPECT_EQ(1u, Controller().ColdResetReleases());
    ASSERT_TRUE(peer_.WriteRegister(0x02, 0x0A0A));
    TakeTrace();

    ASSERT_TRUE(OpenAc97Link());
    EXPECT_EQ(2, peer_.Users());
    EXPECT_EQ(0u, CountOf(TakeAc97Trace(), "W 4050000C 00000000 AC97.GCR"));
    WORD value = 0;
    ASSERT_TRUE(CodecRead(0x02, &value));
    EXPECT_EQ(0x0A0A, value) << "the peer's mixer setting, not reset";

    EXPECT_TRUE(CloseAc97Link());
    EXPECT_EQ(1, peer_.Users());
    EXPECT_TRUE(Controller().LinkUp()) << "the peer still uses it";
    uint16_t mixer = 0;
    EXPECT_TRUE(peer_.ReadRegister(0x02, &mixer));
    EXPECT_EQ(0x0A0A, mixer);

    EXPECT_TRUE(peer_.Leave());
    EXPECT_EQ(0, peer_.Users());
    EXPECT_FALSE(Controller().LinkUp());
    EXPECT_FALSE(Module().Ac97ClockOn());
    peer_.Close();
}

TEST_F(Ac97AudioPeer, DriverStartsTheLinkAndThePeerStopsIt) {
    ASSERT_TRUE(OpenAc97Link());
    ASSERT_TRUE(peer_.Open());
    ASSERT_TRUE(peer_.Join());
    EXPECT_EQ(2, Users());
    EXPECT_EQ(1u, Controller().ColdResetReleases());
    ASSERT_TRUE(CodecWrite(0x18, 0x0808));
    uint16_t value = 0;
    ASSERT_TRUE(peer_.ReadRegister(0x18, &value));
    EXPECT_EQ(0x0808, value);
    EXPECT_TRUE(CloseAc97Link());
    EXPECT_TRUE(Controller().LinkUp());
    EXPECT_TRUE(peer_.Leave());
    EXPECT_FALSE(Controller().LinkUp());
    peer_.Close();
}

// Both hammer the codec from two threads. Under the mutex no claim attempt
// ever finds the controller claimed by the other.
TEST_F(Ac97AudioPeer, ConcurrentAccessesAreSerialised) {
    ASSERT_TRUE(OpenAc97Link());
    ASSERT_TRUE(peer_.Open());
    ASSERT_TRUE(peer_.Join());
    constexpr int kAccesses = 200;
    int peerFailures = 0;
    {
        // Two registers whose every bit is written: the DAC and ADC rates.
        SimThread audio([&] {
            for (int i = 0; i < kAccesses; ++i)
                peerFailures += !peer_.WriteRegister(0x32, static_cast<uint16_t>(i));
        });
        for (int i = 0; i < kAccesses; ++i) {
            EXPECT_TRUE(CodecWrite(0x2C, static_cast<WORD>(i)));
            WORD value = 0;
            EXPECT_TRUE(CodecRead(0x2C, &value));
            EXPECT_EQ(i, value);
        }
    }
    EXPECT_EQ(0, peerFailures);
    EXPECT_EQ(0u, Controller().ContendedClaimReads());
    EXPECT_EQ(kAccesses - 1, Codec().Register(0x32));
    EXPECT_EQ(kAccesses - 1, Codec().Register(0x2C));
    peer_.Close();
}

}  // namespace
