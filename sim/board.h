// board.h - the module's board layer as the host layer sees it.
//
// Answers the processor's main ID (counting the reads), the display size
// and two kernel I/O controls:
//   host::kIoctlGpioToIrq: in a 4-byte GPIO number, out its 4-byte IRQ.
//     Board rule: IRQ = kFirstGpioIrq + GPIO number, for every GPIO number
//     below the processor's pin count; others fail.
//   IOCTL_HAL_REQUEST_SYSINTR: in a 4-byte IRQ, out a fresh 4-byte SysIntr
//     (kFirstSysIntr upward, at most kSysIntrCount of them), recorded with
//     host::MapSysIntr so the IRQ line reaches it.
// Failures return FALSE with ERROR_INVALID_PARAMETER (bad buffers, unknown
// GPIO), ERROR_OUTOFMEMORY (no SysIntr left) or ERROR_NOT_SUPPORTED (other
// codes).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "host.h"
#include "sim/processor.h"

namespace sim {

struct BoardConfig {
    int displayWidth = 640;
    int displayHeight = 480;
    // Main ID the board reports; 0: the processor's own. Another value gives
    // this processor's blocks an unknown product code.
    uint32_t mainId = 0;
};

class Board final : public host::Board {
public:
    static constexpr DWORD kFirstGpioIrq = 64;
    static constexpr DWORD kFirstSysIntr = 16;
    static constexpr DWORD kSysIntrCount = 48;
    static constexpr DWORD kErrorNotSupported = 50;

    Board(const ProcessorTraits& traits, const BoardConfig& config);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* bytesReturned) override;
    uint32_t MainId() override;
    int ScreenWidth() override;
    int ScreenHeight() override;

    // The IRQ a SysIntr was allocated for; false when it was not allocated.
    bool IrqOfSysIntr(DWORD sysIntr, DWORD* irq) const;
    // How often the main ID was read.
    unsigned MainIdReads() const;

private:
    BOOL GpioToIrq(DWORD gpio, DWORD* irq);
    BOOL RequestSysIntr(DWORD irq, DWORD* sysIntr);

    const ProcessorTraits& traits_;
    BoardConfig config_;
    mutable std::mutex lock_;
    std::map<DWORD, DWORD> irqOfSysIntr_;
    DWORD nextSysIntr_ = kFirstSysIntr;
    std::atomic<unsigned> mainIdReads_{0};
};

}  // namespace sim
