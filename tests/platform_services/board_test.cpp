// The board layer: KernelIoControl on the default board (the driver's two
// requests), the installed board taking over, GetSystemMetrics and the main
// ID register.
#include <gtest/gtest.h>

#include "host.h"

namespace {

// Checks the board layer from both sides: tests call the platform functions and compare the
// result, last error and output with what the board behind them was set up to give. That board is
// either the default one, driven by a config table, or one a test installs through SetBoard.
// Board, config and injected faults are state shared by the whole process, so the fixture resets
// them around each test. The sentinel is put in as the last error before a call, which shows
// whether the call changed it.
constexpr DWORD kSentinel = 0xDEADBEEFu;

// The main ID as a thread in kernel mode reads it; the thread's mode is left as it was.
DWORD MainIdInKernelMode() {
    // SetKMode hands back the mode it replaces. Restoring that value, not a plain FALSE, keeps a
    // caller that was already in kernel mode there.
    const BOOL previous = SetKMode(TRUE);
    const DWORD mainId = ReadMainIdRegister();
    SetKMode(previous);
    return mainId;
}

// Configuring the default board anew in SetUp also restarts its SysIntr numbers, so a test can
// expect 16 first whichever tests ran before it.
class PlatformServicesBoard : public ::testing::Test {
protected:
    void SetUp() override {
        host::ClearFaults();
        host::ConfigureDefaultBoard(host::DefaultBoardConfig());
    }
    void TearDown() override {
        // An installed board is a local of the test body and is gone by now, so its pointer must
        // not stay registered.
        host::SetBoard(nullptr);
        host::ConfigureDefaultBoard(host::DefaultBoardConfig());
        host::ClearFaults();
    }
};

TEST_F(PlatformServicesBoard, IoControlConformance) {
    struct Row {
        DWORD code;
        DWORD input;
        DWORD inSize;
        DWORD outSize;
        BOOL ok;
        DWORD error;
        DWORD output;  // expected when ok
    };
    // Row order matters: the two SysIntr requests draw 16 and then 17 from one running count. GPIO
    // 27 gives 27 + 64 = 91, the IRQ those requests pass.
    const Row rows[] = {
        {host::kIoctlGpioToIrq, 27, 4, 4, TRUE, kSentinel, 27 + 64},
        {IOCTL_HAL_REQUEST_SYSINTR, 91, 4, 4, TRUE, kSentinel, 16},
        {IOCTL_HAL_REQUEST_SYSINTR, 91, 4, 4, TRUE, kSentinel, 17},  // a fresh one each time
        {host::kIoctlGpioToIrq, 27, 2, 4, FALSE, ERROR_INVALID_PARAMETER, 0xAAAA},
        {host::kIoctlGpioToIrq, 27, 4, 2, FALSE, ERROR_INVALID_PARAMETER, 0xAAAA},
        {IOCTL_HAL_REQUEST_SYSINTR, 91, 0, 4, FALSE, ERROR_INVALID_PARAMETER, 0xAAAA},
        {0x01010000u, 0, 4, 4, FALSE, 50 /* ERROR_NOT_SUPPORTED */, 0xAAAA},
    };
    for (const Row& row : rows) {
        // Refilled for each row, so a refused call that wrote to the output would show.
        DWORD input = row.input, output = 0xAAAA;
        SetLastError(kSentinel);
        EXPECT_EQ(KernelIoControl(row.code, &input, row.inSize, &output, row.outSize, nullptr), row.ok)
            << std::hex << row.code << " " << row.inSize << "/" << row.outSize;
        EXPECT_EQ(GetLastError(), row.error);
        EXPECT_EQ(output, row.ok ? row.output : 0xAAAAu);
    }
    DWORD input = 5, output = 0, returned = 0;
    EXPECT_TRUE(KernelIoControl(host::kIoctlGpioToIrq, &input, 4, &output, 4, &returned));
    EXPECT_EQ(returned, 4u);
    SetLastError(kSentinel);
    // The sizes are right here, so the null input alone causes the refusal.
    EXPECT_FALSE(KernelIoControl(host::kIoctlGpioToIrq, nullptr, 4, &output, 4, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PlatformServicesBoard, SysIntrIsKnownToTheInterruptLayer) {
    DWORD irq = 91, sysIntr = 0;
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, &sysIntr, 4, nullptr));
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(sysIntr, event, nullptr, 0));
    host::RaiseIrq(91);  // the line the board allocated the SysIntr for
    // A zero timeout means the event must already be set when RaiseIrq returns.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    host::LowerIrq(91);
    InterruptDisable(sysIntr);
    CloseHandle(event);
}

TEST_F(PlatformServicesBoard, ConfiguredTable) {
    host::DefaultBoardConfig config;
    config.mainId = 0x69056891u;
    config.screenWidth = 800;
    config.screenHeight = 600;
    config.irqBase = 100;
    config.firstSysIntr = 40;
    config.requestSysIntrSucceeds = false;
    host::ConfigureDefaultBoard(config);
    EXPECT_EQ(MainIdInKernelMode(), 0x69056891u);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    EXPECT_EQ(GetSystemMetrics(2), 0);
    // With irqBase 100, GPIO 3 becomes IRQ 103.
    DWORD in = 3, out = 0xAAAA;
    EXPECT_TRUE(KernelIoControl(host::kIoctlGpioToIrq, &in, 4, &out, 4, nullptr));
    EXPECT_EQ(out, 103u);
    out = 0xAAAA;
    SetLastError(kSentinel);
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &in, 4, &out, 4, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(out, 0xAAAAu);
    // The two switches are swapped to show that each one fails only its own request.
    config.requestSysIntrSucceeds = true;
    config.gpioToIrqSucceeds = false;
    host::ConfigureDefaultBoard(config);
    EXPECT_FALSE(KernelIoControl(host::kIoctlGpioToIrq, &in, 4, &out, 4, nullptr));
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &in, 4, &out, 4, nullptr));
    // The first number is firstSysIntr itself; the request refused earlier has not moved it on.
    EXPECT_EQ(out, 40u);
}

TEST_F(PlatformServicesBoard, InstalledBoardTakesOverAndInjectedFaultFails) {
    struct FixedBoard : host::Board {
        DWORD lastCode = 0;
        BOOL IoControl(DWORD code, void*, DWORD, void*, DWORD, DWORD*) override {
            lastCode = code;
            return TRUE;
        }
        uint32_t MainId() override { return 0x69054117u; }
        int ScreenWidth() override { return 320; }
        int ScreenHeight() override { return 240; }
    } board;
    host::SetBoard(&board);
    EXPECT_EQ(MainIdInKernelMode(), 0x69054117u);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 240);
    // An unknown code with null buffers succeeds, so the code and size checks belong to the
    // default board and not to KernelIoControl.
    EXPECT_TRUE(KernelIoControl(0x1234u, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(board.lastCode, 0x1234u);

    // The count starts here: 1 means the next call, although KernelIoControl has already been
    // called above.
    host::FailNthCall(host::Service::KernelIoControl, 1);
    SetLastError(kSentinel);
    EXPECT_FALSE(KernelIoControl(0x5678u, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(board.lastCode, 0x1234u);  // the board never saw the failed call

    host::SetBoard(nullptr);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    EXPECT_EQ(MainIdInKernelMode(), host::DefaultBoardConfig().mainId);
}

// The coprocessor read is privileged: from user mode the target takes an
// undefined-instruction exception, and the host stops the process.
TEST_F(PlatformServicesBoard, MainIdReadInUserModeStopsTheProcess) {
    const BOOL previous = SetKMode(FALSE);
    // The death test runs the read in a child process, so this one lives on to restore the mode.
    EXPECT_DEATH(ReadMainIdRegister(), "ReadMainIdRegister in user mode");
    SetKMode(previous);
}

}  // namespace
