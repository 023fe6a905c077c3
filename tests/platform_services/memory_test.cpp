// Virtual memory, register mappings and the accessors: results and last
// errors per call, bus accesses at the right physical addresses, and the
// process stopping on an access that no mapping covers.
//
// Known differences from the target, stated here on purpose:
// - VirtualAlloc only reserves (MEM_RESERVE, no address); the pages stay
//   inaccessible even after VirtualCopy, so only the accessors reach them;
// - VirtualCopy without PAGE_PHYSICAL takes a physical address as it is;
// - physical addresses are 32-bit (the host bus is).
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host.h"

namespace {

// Set as the last error before a call. Finding it unchanged afterwards shows that a successful
// call left the last error alone; finding an error code shows that this very call set it, not an
// earlier one.
constexpr DWORD kSentinel = 0xDEADBEEFu;

// A bus that records every access and answers reads with address ^ 0x5A5A5A5A.
class RecordingBus : public host::Bus {
public:
    // A read is stored with value 0, not with the answer it got, so value means something only
    // when write is true.
    struct Access { bool write; uint32_t address; uint32_t value; };
    uint32_t Read32(uint32_t address) override {
        // The lock covers accesses coming from several threads. The tests look at the list without
        // it, so they may do so only once the accesses are over: made on the test's own thread, or
        // by a Worker whose Run has returned.
        std::lock_guard<std::mutex> hold(lock_);
        accesses.push_back({false, address, 0});
        // The answer depends on the address, so a read sent to the wrong register also returns the
        // wrong value. For 0x40E11000 it is 0x1ABB4A5A.
        return address ^ 0x5A5A5A5Au;
    }
    void Write32(uint32_t address, uint32_t value) override {
        std::lock_guard<std::mutex> hold(lock_);
        accesses.push_back({true, address, value});
    }
    std::vector<Access> accesses;

private:
    std::mutex lock_;
};

// One thread that runs the jobs it is given, each to its end, in turn: the
// same thread every time, so what it remembers between jobs stays with it.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker() {
        // An empty job is the stop signal. Run returns once Loop has taken it, and join then waits
        // for the thread to leave; without the signal Loop would wait for work forever and join
        // would never return.
        Run(nullptr);
        thread_.join();
    }
    // Blocks until the worker has finished the job, so whatever the job wrote can be read by the
    // caller without further locking. There is one job slot, so calls must not overlap, and a job
    // must not call Run on its own worker: the lock is held while the job runs.
    void Run(std::function<void()> job) {
        std::unique_lock<std::mutex> hold(lock_);
        job_ = std::move(job);
        pending_ = true;
        changed_.notify_all();
        // Waiting gives up the lock, which is what lets Loop wake and see pending_. The same
        // condition variable serves both directions: pending_ true is work for Loop, pending_
        // false is the answer to Run.
        changed_.wait(hold, [this] { return !pending_; });
    }

private:
    void Loop() {
        for (;;) {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return pending_; });
            // The stop is acknowledged before returning, because the destructor is still waiting
            // inside Run for pending_ to drop.
            if (!job_) {
                pending_ = false;
                changed_.notify_all();
                return;
            }
            job_();
            pending_ = false;
            changed_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool pending_ = false;
    // Declared last on purpose: members are built in declaration order, and the thread enters Loop
    // at once, so the mutex, the condition variable and pending_ must exist before it starts.
    std::thread thread_;
};

class PlatformServicesMemory : public ::testing::Test {
protected:
    void SetUp() override {
        host::ClearFaults();
        // The mapping count is compared with its value at the start of the test, not with 0, so
        // mappings held elsewhere in the process do not matter.
        baseMappings_ = host::OpenMappingCount();
    }
    void TearDown() override {
        // A RecordingBus is a local of the test body and is already destroyed here, so the host
        // must let go of its address before the next test makes an access.
        host::SetBus(nullptr);
        host::ClearFaults();
        EXPECT_EQ(host::OpenMappingCount(), baseMappings_);
    }
    // Reserve and bind two pages the way the SoC services map a register block.
    volatile ULONG* MapBlock(uint32_t physical) {
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        void* reserved = VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS);
        EXPECT_NE(reserved, nullptr);
        // With PAGE_PHYSICAL the source is the physical address shifted right by 8. The mask
        // clears the low four bits that are left of the page offset: 0x40E10124 becomes 0x40E101,
        // then 0x40E100, which stands for page 0x40E10000.
        LPVOID shifted = reinterpret_cast<LPVOID>(static_cast<uintptr_t>((physical >> 8) & 0xFFFFF0u));
        EXPECT_TRUE(VirtualCopy(reserved, shifted, 8192, PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL));
        // The offset within the page is put back, rounded down to a whole word: 0x40E10124 gives
        // reserved + 0x124. The result is therefore not always the base of the reservation, and a
        // caller has to return to the page base before VirtualFree.
        return reinterpret_cast<volatile ULONG*>(static_cast<BYTE*>(reserved) + (physical & 0xFFCu));
    }
    size_t baseMappings_ = 0;
};

TEST_F(PlatformServicesMemory, VirtualAllocConformance) {
    struct Row { LPVOID address; DWORD size; DWORD type; bool ok; DWORD error; };
    int local = 0;
    const Row rows[] = {
        {nullptr, 8192, MEM_RESERVE, true, kSentinel},
        {nullptr, 1, MEM_RESERVE, true, kSentinel},
        {nullptr, 0, MEM_RESERVE, false, ERROR_INVALID_PARAMETER},
        {&local, 4096, MEM_RESERVE, false, ERROR_INVALID_PARAMETER},              // host: no placement
        {nullptr, 4096, MEM_RESERVE | MEM_COMMIT, false, ERROR_INVALID_PARAMETER}, // host: reserve only
    };
    for (const Row& row : rows) {
        SetLastError(kSentinel);
        void* p = VirtualAlloc(row.address, row.size, row.type, PAGE_NOACCESS);
        EXPECT_EQ(p != nullptr, row.ok) << row.size;
        EXPECT_EQ(GetLastError(), row.error);
        if (p != nullptr) {
            // Even the 1-byte reservation has to start on a page boundary, since VirtualCopy binds
            // whole pages.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
            SetLastError(kSentinel);
            EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
            EXPECT_EQ(GetLastError(), kSentinel);
        }
    }
}

TEST_F(PlatformServicesMemory, VirtualCopyConformance) {
    BYTE* reserved = static_cast<BYTE*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(reserved, nullptr);
    int local = 0;
    struct Row { LPVOID dest; uintptr_t source; DWORD size; DWORD protect; bool ok; DWORD error; };
    // 0x604 is PAGE_READWRITE, PAGE_NOCACHE and PAGE_PHYSICAL together, the same flags as in
    // MapBlock. The rows share one reservation and run in order, so a later success binds pages
    // that are already bound, either the whole block or a single page of it. The size limit is the
    // reservation's: 8193 bytes from its base is one too many.
    const Row rows[] = {
        {reserved, 0x40E00000u >> 8, 8192, 0x604, true, kSentinel},
        {reserved + 4096, 0x40E01000u >> 8, 4096, PAGE_PHYSICAL, true, kSentinel},
        {reserved, 0x40E00000u, 4096, PAGE_READWRITE, true, kSentinel},     // host: physical as is
        {reserved, 0x40E00000u >> 8, 8193, 0x604, false, ERROR_INVALID_PARAMETER},  // past the end
        {reserved + 4, 0x40E00000u >> 8, 4096, 0x604, false, ERROR_INVALID_PARAMETER},
        {reserved, 0x40E0001u, 4096, 0x604, false, ERROR_INVALID_PARAMETER},  // 0x40E00100: not a page
        {reserved, 0x40E00000u >> 8, 0, 0x604, false, ERROR_INVALID_PARAMETER},
        {&local, 0x40E00000u >> 8, 4096, 0x604, false, ERROR_INVALID_PARAMETER},    // not reserved
        {reserved, 0xFFFFFFu, 8192, 0x604, false, ERROR_INVALID_PARAMETER},         // beyond 32 bits
    };
    for (const Row& row : rows) {
        SetLastError(kSentinel);
        EXPECT_EQ(VirtualCopy(row.dest, reinterpret_cast<LPVOID>(row.source), row.size, row.protect),
                  row.ok ? TRUE : FALSE) << std::hex << row.source << " " << row.size;
        EXPECT_EQ(GetLastError(), row.error);
    }
    EXPECT_TRUE(VirtualFree(reserved, 0, MEM_RELEASE));
}

TEST_F(PlatformServicesMemory, AccessorsReachTheBusAtPhysicalAddresses) {
    RecordingBus bus;
    host::SetBus(&bus);
    volatile ULONG* mfpr = MapBlock(0x40E10124u);
    // From offset 0x124 it is 0xEDC bytes, or 951 words, to the next page. Crossing it shows that
    // the binding covers both pages and that the translation goes on without a break from
    // 0x40E10FFC to 0x40E11000.
    volatile ULONG* second = mfpr + (0x1000 - 0x124) / 4;  // first word of the second page
    WRITE_REGISTER_ULONG(mfpr, 0x1234u);
    EXPECT_EQ(READ_REGISTER_ULONG(second), 0x40E11000u ^ 0x5A5A5A5Au);
    ASSERT_EQ(bus.accesses.size(), 2u);
    EXPECT_TRUE(bus.accesses[0].write);
    EXPECT_EQ(bus.accesses[0].address, 0x40E10124u);
    EXPECT_EQ(bus.accesses[0].value, 0x1234u);
    EXPECT_FALSE(bus.accesses[1].write);
    EXPECT_EQ(bus.accesses[1].address, 0x40E11000u);
    // The driver releases the block with the page base of its pointer.
    void* pageBase = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(mfpr) & ~uintptr_t{0xFFF});
    EXPECT_TRUE(VirtualFree(pageBase, 0, MEM_RELEASE));
}

// A thread's remembered translation does not outlive a change made by another
// thread: a new binding of its page, then a new bus.
TEST_F(PlatformServicesMemory, AnotherThreadsChangeReachesARememberingThread) {
    RecordingBus first;
    RecordingBus second;
    host::SetBus(&first);
    volatile ULONG* reg = MapBlock(0x40E10000u);
    void* base = const_cast<ULONG*>(reg);
    Worker worker;
    auto read = [reg] { READ_REGISTER_ULONG(reg); };
    worker.Run(read);
    worker.Run(read);  // from what the worker remembers
    // The same pages are bound again without being released first. The worker has already
    // translated this address twice, so only a translation that is dropped or checked again can
    // send its next read to 0x40F00000.
    EXPECT_TRUE(VirtualCopy(base, reinterpret_cast<LPVOID>(0x40F00000u >> 8), 8192,
                            PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL));
    worker.Run(read);
    host::SetBus(&second);
    worker.Run(read);
    // Reads one and two went to the old binding and read three to the new one. The fourth came
    // after the bus was replaced and so must be missing here and be the only entry in the second
    // list.
    ASSERT_EQ(first.accesses.size(), 3u);
    EXPECT_EQ(first.accesses[1].address, 0x40E10000u);
    EXPECT_EQ(first.accesses[2].address, 0x40F00000u);
    ASSERT_EQ(second.accesses.size(), 1u);
    EXPECT_EQ(second.accesses[0].address, 0x40F00000u);
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST_F(PlatformServicesMemory, PlainMemoryBusKeepsWords) {
    volatile ULONG* reg = MapBlock(0x41300000u);
    EXPECT_EQ(READ_REGISTER_ULONG(reg + 1), 0u);  // 0 until written
    WRITE_REGISTER_ULONG(reg + 1, 0xCAFEu);
    EXPECT_EQ(READ_REGISTER_ULONG(reg + 1), 0xCAFEu);
    EXPECT_EQ(host::CurrentBus().Read32(0x41300004u), 0xCAFEu);
    // The plain-memory bus lives as long as the process: leave the word as found.
    WRITE_REGISTER_ULONG(reg + 1, 0u);
    EXPECT_TRUE(VirtualFree(const_cast<ULONG*>(reg), 0, MEM_RELEASE));
}

TEST_F(PlatformServicesMemory, MmMapIoSpaceConformance) {
    RecordingBus bus;
    host::SetBus(&bus);
    PHYSICAL_ADDRESS physical = {0x40500010u, 0};
    SetLastError(kSentinel);
    volatile ULONG* ac97 = static_cast<volatile ULONG*>(MmMapIoSpace(physical, 1024, FALSE));
    ASSERT_NE(ac97, nullptr);
    // The block starts at 0x40500010, which is not a page boundary; the returned pointer keeps the
    // 0x010 offset, so callers can index registers from it directly. Word 3 is then 0x40500010 +
    // 12 = 0x4050001C.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ac97) & 0xFFF, 0x010u);
    EXPECT_EQ(host::OpenMappingCount(), baseMappings_ + 1);
    READ_REGISTER_ULONG(ac97 + 3);
    EXPECT_EQ(bus.accesses.at(0).address, 0x4050001Cu);
    SetLastError(kSentinel);
    EXPECT_TRUE(VirtualFree(const_cast<ULONG*>(ac97), 0, MEM_RELEASE));  // the returned pointer
    EXPECT_EQ(GetLastError(), kSentinel);

    void* again = MmMapIoSpace(physical, 1024, FALSE);
    MmUnmapIoSpace(again, 1024);
    EXPECT_EQ(host::OpenMappingCount(), baseMappings_);

    struct Row { DWORD low; LONG high; ULONG bytes; };
    // In turn: an address whose high half is not 0, an empty block, and a block that runs over the
    // end of the 32-bit space, as 0xFFFFFF00 + 0x200 is 0x100000100.
    const Row bad[] = {{0x40500000u, 1, 1024}, {0x40500000u, 0, 0}, {0xFFFFFF00u, 0, 0x200}};
    for (const Row& row : bad) {
        SetLastError(kSentinel);
        PHYSICAL_ADDRESS p = {row.low, row.high};
        EXPECT_EQ(MmMapIoSpace(p, row.bytes, FALSE), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(PlatformServicesMemory, VirtualFreeRefusesWhatItDidNotHandOut) {
    BYTE* reserved = static_cast<BYTE*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
    int local = 0;
    struct Row { void* address; DWORD size; DWORD type; };
    const Row rows[] = {
        {reserved + 4096, 0, MEM_RELEASE},  // not the base
        {reserved, 8192, MEM_RELEASE},      // MEM_RELEASE takes size 0
        {reserved, 0, MEM_DECOMMIT},
        {&local, 0, MEM_RELEASE},
        {nullptr, 0, MEM_RELEASE},
    };
    for (const Row& row : rows) {
        SetLastError(kSentinel);
        EXPECT_FALSE(VirtualFree(row.address, row.size, row.type));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // The release still works after the refusals above, so a refused VirtualFree leaves the
    // reservation as it was.
    EXPECT_TRUE(VirtualFree(reserved, 0, MEM_RELEASE));
    SetLastError(kSentinel);
    EXPECT_FALSE(VirtualFree(reserved, 0, MEM_RELEASE));  // released twice
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(kSentinel);
    // MmUnmapIoSpace returns nothing, so the last error is the only sign that it refused the
    // address.
    MmUnmapIoSpace(&local, 4);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PlatformServicesMemory, InjectedFaults) {
    host::FailNthCall(host::Service::VirtualAlloc, 1);
    SetLastError(kSentinel);
    EXPECT_EQ(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

    // The fault was for the first call only, so this second one succeeds. The same holds for the
    // reservation after the failed VirtualCopy: it stays valid and still has to be released.
    void* reserved = VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS);
    host::FailNthCall(host::Service::VirtualCopy, 1);
    SetLastError(kSentinel);
    EXPECT_FALSE(VirtualCopy(reserved, reinterpret_cast<LPVOID>(0x40E000u), 8192, 0x604));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(VirtualFree(reserved, 0, MEM_RELEASE));

    host::FailEveryCall(host::Service::MmMapIoSpace);
    PHYSICAL_ADDRESS physical = {0x40500000u, 0};
    SetLastError(kSentinel);
    EXPECT_EQ(MmMapIoSpace(physical, 1024, FALSE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(host::CallCount(host::Service::MmMapIoSpace), 1u);
}

TEST_F(PlatformServicesMemory, ConcurrentAccessorsAndMappings) {
    // Thread 0 keeps mapping and releasing a block of its own while threads 1 to 3 use the shared
    // one. Each of these has its own word (shared + 1 is 0x40000004), so a read must return what
    // the same thread just wrote, however the mapping table changes meanwhile.
    volatile ULONG* shared = MapBlock(0x40000000u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t, shared] {
            for (int i = 0; i < 200; ++i) {
                if (t == 0) {
                    volatile ULONG* own = MapBlock(0x40100000u);
                    WRITE_REGISTER_ULONG(own, static_cast<ULONG>(i));
                    EXPECT_TRUE(VirtualFree(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(own) & ~uintptr_t{0xFFF}),
                                            0, MEM_RELEASE));
                } else {
                    WRITE_REGISTER_ULONG(shared + t, static_cast<ULONG>(i));
                    EXPECT_EQ(READ_REGISTER_ULONG(shared + t), static_cast<ULONG>(i));
                }
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(VirtualFree(const_cast<ULONG*>(shared), 0, MEM_RELEASE));
}

// A bus of two counter pages, at two rates (3.25 MHz and 1 MHz), whose reads
// the accessors make in line.
class CounterBus : public host::Bus {
public:
    static constexpr uint32_t kFast = 0x40A00010u, kSlow = 0x40B00010u;
    uint32_t Read32(uint32_t) override { return 0; }
    void Write32(uint32_t, uint32_t) override {}
    PageAccess AccessOfPage(uint32_t page) override {
        PageAccess access;
        host::TimerCounter* counter = page == (kFast & ~0xFFFu) ? &fast : page == (kSlow & ~0xFFFu) ? &slow : nullptr;
        if (counter == nullptr) return access;
        access.read = &host::TimerCounter::ReadAt;
        access.context = counter;
        access.counter = counter;
        return access;
    }
    host::TimerCounter fast{kFast, 13, 4000, 100};
    host::TimerCounter slow{kSlow, 1, 1000, 100};
};

// One thread reading two counters of other rates in turn, in runs and one
// by one: every read shows its own counter's ticks at a time the read
// covered (the thread follows the tick of one rate at a time, and reads in
// line only a counter whose rate it follows).
TEST_F(PlatformServicesMemory, CountersOfTwoRatesReadInTurnEachCountAtTheirOwn) {
    ASSERT_EQ(host::ClockMode::Virtual, host::GetClockMode());
    host::SetVirtualTime(1000);
    CounterBus bus;
    host::SetBus(&bus);
    volatile ULONG* fast = MapBlock(CounterBus::kFast);
    volatile ULONG* slow = MapBlock(CounterBus::kSlow);
    volatile ULONG* plain = MapBlock(0x40C00000u);
    // Another register's read first ends the run: the counter's read starts one.
    auto check = [plain](volatile ULONG* reg, uint64_t ticks, uint64_t nanoseconds, bool newRun = false) {
        if (newRun) READ_REGISTER_ULONG(plain);
        const uint64_t before = host::ThisThreadsNowNanoseconds();
        const ULONG value = READ_REGISTER_ULONG(reg);
        const uint64_t after = host::ThisThreadsNowNanoseconds();
        EXPECT_GE(value, static_cast<ULONG>(before * ticks / nanoseconds)) << before;
        EXPECT_LE(value, static_cast<ULONG>(after * ticks / nanoseconds)) << after;
    };
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 5; ++i) check(fast, 13, 4000);
        for (int i = 0; i < 5; ++i) check(slow, 1, 1000);
        check(fast, 13, 4000, true);
        check(fast, 13, 4000);
        check(slow, 1, 1000, true);
        check(slow, 1, 1000);
        for (int i = 0; i < 3; ++i) {
            check(fast, 13, 4000, true);
            check(slow, 1, 1000, true);
        }
    }
    for (volatile ULONG* reg : {fast, slow, plain})
        EXPECT_TRUE(VirtualFree(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(reg) & ~uintptr_t{0xFFF}), 0,
                                MEM_RELEASE));
}

using PlatformServicesMemoryDeathTest = PlatformServicesMemory;

TEST_F(PlatformServicesMemoryDeathTest, AccessOutsideEveryMappingStops) {
    ULONG plain = 0;
    // EXPECT_DEATH runs the access in a child process, so the stop ends only the child and the
    // test goes on with its mappings intact.
    EXPECT_DEATH(READ_REGISTER_ULONG(&plain), "register access outside every mapping: 0x[0-9a-f]+");
    volatile ULONG* reg = MapBlock(0x40E00000u);
    void* base = const_cast<ULONG*>(reg);
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
    EXPECT_DEATH(WRITE_REGISTER_ULONG(reg, 1), "register access outside every mapping");  // after release
}

TEST_F(PlatformServicesMemoryDeathTest, UnalignedOrUnboundAccessStops) {
    BYTE* reserved = static_cast<BYTE*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
    EXPECT_DEATH(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(reserved)), "no VirtualCopy bound");
    // Bound first, so that the misaligned read below fails for its alignment and not for the
    // missing binding.
    ASSERT_TRUE(VirtualCopy(reserved, reinterpret_cast<LPVOID>(0x40E000u), 8192, 0x604));
    EXPECT_DEATH(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(reserved + 2)), "unaligned register access");
    EXPECT_DEATH(*reinterpret_cast<volatile BYTE*>(reserved) = 1, "");  // bypassing the accessors faults at once
    EXPECT_TRUE(VirtualFree(reserved, 0, MEM_RELEASE));
}

}  // namespace
