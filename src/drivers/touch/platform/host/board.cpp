// The board layer: KernelIoControl goes to the installed board, which also
// gives the processor's main ID and the display size. The default board is a
// table (DefaultBoardConfig) that answers the two requests the driver makes:
// GPIO number to IRQ, and a logical interrupt (SysIntr) for an IRQ.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host_internal.h"

namespace host {
namespace {

// The error a board reports for a control code it does not know.
constexpr DWORD kErrorNotSupported = 50;

bool ReadWord(const void* in, DWORD inSize, DWORD& value) {
    if (in == nullptr || inSize < sizeof(DWORD)) return false;
    std::memcpy(&value, in, sizeof(value));
    return true;
}

bool CanWriteWord(const void* out, DWORD outSize) { return out != nullptr && outSize >= sizeof(DWORD); }

void WriteWord(void* out, DWORD value, DWORD* bytesReturned) {
    std::memcpy(out, &value, sizeof(value));
    if (bytesReturned != nullptr) *bytesReturned = sizeof(value);
}

class DefaultBoard : public Board {
public:
    void Configure(const DefaultBoardConfig& config) {
        std::lock_guard<std::mutex> hold(lock_);
        config_ = config;
        nextSysIntr_ = config.firstSysIntr;
    }

    // Input and output are one 4-byte word each; shorter buffers are
    // ERROR_INVALID_PARAMETER. A refused request writes no output.
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* bytesReturned) override {
        if (code != kIoctlGpioToIrq && code != IOCTL_HAL_REQUEST_SYSINTR) {
            SetLastError(kErrorNotSupported);
            return FALSE;
        }
        DWORD word = 0;
        if (!ReadWord(in, inSize, word) || !CanWriteWord(out, outSize)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::unique_lock<std::mutex> hold(lock_);
        if (code == kIoctlGpioToIrq) {
            if (!config_.gpioToIrqSucceeds) return Refuse();
            WriteWord(out, word + config_.irqBase, bytesReturned);
            return TRUE;
        }
        if (!config_.requestSysIntrSucceeds) return Refuse();
        DWORD sysIntr = nextSysIntr_++;
        hold.unlock();
        MapSysIntr(sysIntr, word);
        WriteWord(out, sysIntr, bytesReturned);
        return TRUE;
    }

    uint32_t MainId() override {
        std::lock_guard<std::mutex> hold(lock_);
        return config_.mainId;
    }
    int ScreenWidth() override {
        std::lock_guard<std::mutex> hold(lock_);
        return config_.screenWidth;
    }
    int ScreenHeight() override {
        std::lock_guard<std::mutex> hold(lock_);
        return config_.screenHeight;
    }

private:
    static BOOL Refuse() {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }

    std::mutex lock_;
    DefaultBoardConfig config_;
    DWORD nextSysIntr_ = DefaultBoardConfig().firstSysIntr;
};

DefaultBoard& Default() {
    static DefaultBoard* board = new DefaultBoard();  // outlives static destructors
    return *board;
}

std::atomic<Board*> gInstalled{nullptr};

Board& Current() {
    Board* board = gInstalled.load(std::memory_order_acquire);
    return board != nullptr ? *board : Default();
}

}  // namespace

void SetBoard(Board* board) { gInstalled.store(board, std::memory_order_release); }

// Also restarts the default board's SysIntr allocation at firstSysIntr.
void ConfigureDefaultBoard(const DefaultBoardConfig& config) { Default().Configure(config); }

}  // namespace host

// Forwarded to the installed board. An injected fault fails the call before
// the board sees it: FALSE with ERROR_GEN_FAILURE.
extern "C" BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                                DWORD outSize, LPDWORD bytesReturned) {
    if (host::detail::ShouldFail(host::Service::KernelIoControl)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return host::Current().IoControl(ioControlCode, inBuffer, inSize, outBuffer, outSize, bytesReturned);
}

// The coprocessor read is privileged: on the target a thread in user mode
// takes an undefined-instruction exception, so here it stops the process.
extern "C" DWORD ReadMainIdRegister(void) {
    if (!host::KernelMode(GetCurrentThread())) {
        std::fprintf(stderr,
                     "host platform: ReadMainIdRegister in user mode: the coprocessor read is privileged "
                     "(an undefined-instruction exception on the target); SetKMode(TRUE) first\n");
        std::fflush(stderr);
        std::abort();
    }
    return host::Current().MainId();
}

// The display size of the board; every other index is 0.
extern "C" int GetSystemMetrics(int index) {
    if (index == SM_CXSCREEN) return host::Current().ScreenWidth();
    if (index == SM_CYSCREEN) return host::Current().ScreenHeight();
    return 0;
}
