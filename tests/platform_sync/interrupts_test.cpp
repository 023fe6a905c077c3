// Interrupts: binding a SysIntr to an event, masked until InterruptDone,
// level-triggered lines, unbinding, and the event set without a line.
#include "sync_test.h"

namespace {

using namespace sync_test;

// Drives one simulated interrupt line by hand and checks when the event bound to its SysIntr gets
// set. RaiseIrq reaches the event through the mapping made in SetUp and the binding each test
// makes with InterruptInitialize; a delivered interrupt masks the SysIntr until InterruptDone. The
// base SetUp counts open handles first, so the event is created after it and closed before the
// base TearDown compares the counts.
class PlatformSyncInterrupts : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        host::MapSysIntr(kSysIntr, kIrq);
    }
    // Unbinds before closing the event, so no binding outlives its handle, and lowers the line so
    // a raised level does not carry over into the next test.
    void TearDown() override {
        InterruptDisable(kSysIntr);
        host::LowerIrq(kIrq);
        CloseHandle(event_);
        SyncTest::TearDown();
    }
    // Polls with a zero timeout. The event is auto-reset, so a true result also consumes the
    // signal: a second call is true only if the event was set again in between.
    bool Fired() { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

    static constexpr DWORD kSysIntr = 20;
    static constexpr DWORD kIrq = 77;
    HANDLE event_ = nullptr;
};

TEST_F(PlatformSyncInterrupts, InitializeConformance) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // Row order matters: "bind again" fails because the first row already bound this SysIntr.
    RunTable({
        {"bind", [&] { return uintptr_t(InterruptInitialize(kSysIntr, event_, nullptr, 0)); }, TRUE,
         kSentinel},
        {"bind again", [&] { return uintptr_t(InterruptInitialize(kSysIntr, event_, nullptr, 0)); },
         FALSE, ERROR_INVALID_PARAMETER},
        {"bind to NULL", [] { return uintptr_t(InterruptInitialize(21, nullptr, nullptr, 0)); }, FALSE,
         ERROR_INVALID_HANDLE},
        {"bind to a mutex", [&] { return uintptr_t(InterruptInitialize(21, mutex, nullptr, 0)); }, FALSE,
         ERROR_INVALID_HANDLE},
        {"bind SYSINTR_UNDEFINED",
         [&] { return uintptr_t(InterruptInitialize(SYSINTR_UNDEFINED, event_, nullptr, 0)); }, FALSE,
         ERROR_INVALID_PARAMETER},
    });
    EXPECT_TRUE(host::IsSysIntrBound(kSysIntr));
    EXPECT_FALSE(host::IsSysIntrBound(21));
    // Harmless on a SysIntr that is not bound.
    InterruptDone(21);
    InterruptDisable(21);
    CloseHandle(mutex);
}

TEST_F(PlatformSyncInterrupts, MaskedUntilDoneAndLevelTriggered) {
    ASSERT_TRUE(InterruptInitialize(kSysIntr, event_, nullptr, 0));
    EXPECT_FALSE(host::IsSysIntrMasked(kSysIntr));
    host::RaiseIrq(kIrq);
    EXPECT_TRUE(Fired());
    EXPECT_TRUE(host::IsSysIntrMasked(kSysIntr));
    // A new edge while masked sets nothing, but the line stays high, so the InterruptDone below
    // delivers it and masks again.
    host::LowerIrq(kIrq);
    host::RaiseIrq(kIrq);
    EXPECT_FALSE(Fired()) << "masked until InterruptDone";
    InterruptDone(kSysIntr);
    EXPECT_TRUE(Fired()) << "still raised at InterruptDone: fires again";
    // Lowered before InterruptDone, which would otherwise fire once more and leave the SysIntr
    // masked.
    host::LowerIrq(kIrq);
    InterruptDone(kSysIntr);
    EXPECT_FALSE(Fired());
    EXPECT_FALSE(host::IsSysIntrMasked(kSysIntr));
    host::RaiseIrq(kIrq);
    EXPECT_TRUE(Fired());
}

TEST_F(PlatformSyncInterrupts, WakesAWaitingThread) {
    ASSERT_TRUE(InterruptInitialize(kSysIntr, event_, nullptr, 0));
    Thread waiter([&] { return WaitForSingleObject(event_, INFINITE); });
    Sleep(1);
    host::RaiseIrq(kIrq);
    EXPECT_EQ(WAIT_OBJECT_0, waiter.Join());
}

TEST_F(PlatformSyncInterrupts, LineRaisedBeforeBindingFiresAtBinding) {
    host::RaiseIrq(kIrq);
    ASSERT_TRUE(InterruptInitialize(kSysIntr, event_, nullptr, 0));
    EXPECT_TRUE(Fired());
}

TEST_F(PlatformSyncInterrupts, DisableMasksAndUnbinds) {
    // Compared as a difference, so bindings that existed before the test do not matter.
    const size_t bound = host::BoundSysIntrCount();
    ASSERT_TRUE(InterruptInitialize(kSysIntr, event_, nullptr, 0));
    EXPECT_EQ(host::BoundSysIntrCount(), bound + 1);
    InterruptDisable(kSysIntr);
    EXPECT_EQ(host::BoundSysIntrCount(), bound);
    EXPECT_FALSE(host::IsSysIntrBound(kSysIntr));
    EXPECT_TRUE(host::IsSysIntrMasked(kSysIntr));
    host::RaiseIrq(kIrq);
    InterruptDone(kSysIntr);
    EXPECT_FALSE(Fired());
    // A line still high would fire as soon as the SysIntr is bound again.
    host::LowerIrq(kIrq);
    EXPECT_TRUE(InterruptInitialize(kSysIntr, event_, nullptr, 0)) << "may be bound again";
}

// SetInterruptEvent sets the bound event as the interrupt would, whether the
// SysIntr is masked or not, and leaves the mask as it was.
TEST_F(PlatformSyncInterrupts, SetInterruptEventSetsTheBoundEventAndLeavesTheMask) {
    RunTable({{"not bound", [] { return uintptr_t(SetInterruptEvent(kSysIntr)); }, FALSE,
               ERROR_INVALID_PARAMETER}});
    ASSERT_TRUE(InterruptInitialize(kSysIntr, event_, nullptr, 0));
    EXPECT_TRUE(SetInterruptEvent(kSysIntr));
    EXPECT_TRUE(Fired());
    EXPECT_FALSE(host::IsSysIntrMasked(kSysIntr));
    host::RaiseIrq(kIrq);
    EXPECT_TRUE(Fired());
    // Fired above used up the interrupt's own signal, so the next one can only come from this
    // call, made while masked.
    EXPECT_TRUE(SetInterruptEvent(kSysIntr));
    EXPECT_TRUE(Fired());
    EXPECT_TRUE(host::IsSysIntrMasked(kSysIntr)) << "masked until InterruptDone still";
    host::LowerIrq(kIrq);
    InterruptDone(kSysIntr);
    EXPECT_FALSE(Fired());
}

}  // namespace
