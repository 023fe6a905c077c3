// Register blocks behind cached mappings: the host layer keeps each mapping's
// cache attribute, and the simulated bus takes an access through a cached
// mapping of a block as the bus error it is on the real part (stale reads,
// lost writes); the access itself is carried out, so the run goes on to fail
// on the error. Memory behind a cached mapping works as it is.
#include <gtest/gtest.h>

#include <memory>

#include "host.h"
#include "sim/module.h"

namespace {

constexpr uint32_t kGpioBase = 0x40E00000u;
constexpr uint32_t kGpdr0 = 0x0Cu;
constexpr DWORD kUncached = PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL;
constexpr DWORD kCached = PAGE_READWRITE | PAGE_PHYSICAL;

class SimCachedMapping : public ::testing::Test {
protected:
    void SetUp() override {
        module_.reset(new sim::Module());
        bus().SetErrorEcho(false);
    }
    void TearDown() override {
        if (reserved_) {
            EXPECT_TRUE(VirtualFree(reserved_, 0, MEM_RELEASE));
        }
        module_.reset();
    }
    sim::Bus& bus() { return module_->GetBus(); }

    // The GPIO block's page bound with `protect`; its GPDR0 word.
    volatile ULONG* BindGpio(DWORD protect) {
        if (!reserved_) reserved_ = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
        EXPECT_NE(reserved_, nullptr);
        EXPECT_TRUE(VirtualCopy(reserved_, reinterpret_cast<LPVOID>(kGpioBase >> 8), 4096, protect));
        return static_cast<volatile ULONG*>(reserved_) + kGpdr0 / 4;
    }

    std::unique_ptr<sim::Module> module_;
    void* reserved_ = nullptr;
};

// Each cached access is one bus error naming the block and the address.
TEST_F(SimCachedMapping, AccessThroughACachedMappingIsABusError) {
    struct Case {
        const char* how;
        bool ioSpace;
        bool cached;
    };
    const Case cases[] = {
        {"VirtualCopy with PAGE_NOCACHE", false, false},
        {"VirtualCopy without PAGE_NOCACHE", false, true},
        {"MmMapIoSpace, caching off", true, false},
        {"MmMapIoSpace, caching on", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        bus().ClearErrors();
        module_->GetGpio().Reset();
        volatile ULONG* gpdr0 = nullptr;
        if (c.ioSpace) {
            PHYSICAL_ADDRESS physical = {kGpioBase + kGpdr0, 0};
            gpdr0 = static_cast<volatile ULONG*>(MmMapIoSpace(physical, 4, c.cached ? TRUE : FALSE));
        } else {
            gpdr0 = BindGpio(c.cached ? kCached : kUncached);
        }
        ASSERT_NE(gpdr0, nullptr);
        WRITE_REGISTER_ULONG(gpdr0, 0x10u);
        EXPECT_EQ(READ_REGISTER_ULONG(gpdr0), 0x10u);
        EXPECT_TRUE(module_->GetGpio().IsOutput(4));
        const std::vector<sim::BusError> errors = bus().Errors();
        ASSERT_EQ(errors.size(), c.cached ? 2u : 0u);
        for (const sim::BusError& error : errors) {
            EXPECT_EQ(error.kind, sim::BusErrorKind::Cached);
            EXPECT_EQ(error.address, kGpioBase + kGpdr0);
            EXPECT_EQ(error.block, "GPIO");
        }
        if (c.cached) {
            EXPECT_EQ(errors[0].ToString(),
                      "bus error: write of 0x40E0000C through a cached mapping of register block "
                      "GPIO (value 0x00000010)");
        }
        if (c.ioSpace) MmUnmapIoSpace(const_cast<ULONG*>(gpdr0), 4);
    }
}

// Binding the same pages anew changes what the next access goes through, even
// right after an access through the old binding.
TEST_F(SimCachedMapping, RebindingChangesTheNextAccess) {
    const DWORD bindings[] = {kUncached, kCached, kUncached};
    for (DWORD protect : bindings) {
        bus().ClearErrors();
        volatile ULONG* gpdr0 = BindGpio(protect);
        READ_REGISTER_ULONG(gpdr0);
        EXPECT_EQ(bus().ErrorCount(), protect == kCached ? 1u : 0u) << std::hex << protect;
    }
}

// Without a simulated module, a cached mapping reaches plain memory as it is.
TEST(PlainMemoryCachedMapping, KeepsWords) {
    void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
    ASSERT_TRUE(VirtualCopy(reserved, reinterpret_cast<LPVOID>(0xA0000000u >> 8), 4096, kCached));
    volatile ULONG* word = static_cast<volatile ULONG*>(reserved) + 1;
    WRITE_REGISTER_ULONG(word, 0xCAFEu);
    EXPECT_EQ(READ_REGISTER_ULONG(word), 0xCAFEu);
    EXPECT_TRUE(VirtualFree(reserved, 0, MEM_RELEASE));
}

}  // namespace
