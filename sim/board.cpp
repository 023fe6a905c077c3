// board.cpp - GPIO-to-IRQ translation and SysIntr allocation.
#include "sim/board.h"

#include <cstring>

namespace sim {
namespace {

// Reads the 4-byte input of a request; false when the buffer is not one.
bool InputWord(const void* in, DWORD inSize, DWORD* word) {
    // The input must be exactly 4 bytes, whereas the output buffer checked in IoControl may be
    // larger.
    if (in == nullptr || inSize != sizeof(DWORD)) return false;
    std::memcpy(word, in, sizeof(DWORD));
    return true;
}

// Sets the thread's last error and returns FALSE, so a caller can refuse in a single return
// statement.
BOOL Refuse(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

Board::Board(const ProcessorTraits& traits, const BoardConfig& config)
    : traits_(traits), config_(config) {}

BOOL Board::IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                      DWORD* bytesReturned) {
    // The code is checked before the buffers, so an unknown code gives kErrorNotSupported even
    // when the buffers are bad too.
    if (code != host::kIoctlGpioToIrq && code != IOCTL_HAL_REQUEST_SYSINTR) {
        return Refuse(kErrorNotSupported);
    }
    DWORD input = 0;
    if (!InputWord(in, inSize, &input) || out == nullptr || outSize < sizeof(DWORD)) {
        return Refuse(ERROR_INVALID_PARAMETER);
    }
    DWORD output = 0;
    const BOOL done = code == host::kIoctlGpioToIrq ? GpioToIrq(input, &output)
                                                    : RequestSysIntr(input, &output);
    // The helper has already set the last error; out and bytesReturned stay untouched.
    if (!done) return FALSE;
    std::memcpy(out, &output, sizeof(DWORD));
    if (bytesReturned != nullptr) *bytesReturned = sizeof(DWORD);
    return TRUE;
}

BOOL Board::GpioToIrq(DWORD gpio, DWORD* irq) {
    // GPIO numbers start at 0, so pinCount itself is refused. GPIO 5 gives IRQ 64 + 5 = 69.
    if (gpio >= traits_.pinCount) return Refuse(ERROR_INVALID_PARAMETER);
    *irq = kFirstGpioIrq + gpio;
    return TRUE;
}

// Numbers are handed out in sequence and not reused: a second request for the same IRQ gets
// another SysIntr. They run from 16 to 63; at 16 + 48 = 64 the request is refused.
BOOL Board::RequestSysIntr(DWORD irq, DWORD* sysIntr) {
    std::lock_guard<std::mutex> hold(lock_);
    if (nextSysIntr_ >= kFirstSysIntr + kSysIntrCount) return Refuse(ERROR_OUTOFMEMORY);
    *sysIntr = nextSysIntr_++;
    irqOfSysIntr_[*sysIntr] = irq;
    host::MapSysIntr(*sysIntr, irq);
    return TRUE;
}

bool Board::IrqOfSysIntr(DWORD sysIntr, DWORD* irq) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = irqOfSysIntr_.find(sysIntr);
    if (it == irqOfSysIntr_.end()) return false;
    *irq = it->second;
    return true;
}

uint32_t Board::MainId() {
    mainIdReads_.fetch_add(1, std::memory_order_relaxed);
    return config_.mainId != 0 ? config_.mainId : traits_.mainId;
}

unsigned Board::MainIdReads() const { return mainIdReads_.load(std::memory_order_relaxed); }

int Board::ScreenWidth() { return config_.displayWidth; }

int Board::ScreenHeight() { return config_.displayHeight; }

}  // namespace sim
