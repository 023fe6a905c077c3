// Virtual memory and physical register mappings.
//
// Every reservation is a range of inaccessible host pages (PROT_NONE), so a
// register access that bypasses READ_REGISTER_ULONG / WRITE_REGISTER_ULONG
// faults at once. The layer keeps, per 4 KB target page, the physical address
// the page is bound to and whether the mapping is cached; the accessors
// translate through that table and send the 32-bit access to the current bus,
// an access through a cached page as such (a register block behind it would
// see stale reads and lost writes, which the simulated bus reports as a bus
// error). An accessor call on an address outside every mapping, on a page no
// VirtualCopy bound, or not 4-byte aligned is a driver fault: the process
// stops with the address on stderr.
//
// Translations: each thread keeps the few pages it used last; every unbinding
// or release (and every change of the bus or of its pages' functions) clears
// them in every thread. A register access whose page is among them takes no
// lock and makes no call but the page's function's (or the bus's). Only a
// miss reads the table, under its shared lock.
//
// Host choices: VirtualAlloc only reserves (MEM_RESERVE with no address);
// VirtualCopy without PAGE_PHYSICAL takes the source as a physical address
// as it is (on the target it would be a virtual address); physical addresses
// are 32-bit, as the host bus is.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "sync_internal.h"

namespace host {
namespace {

constexpr uintptr_t kPage = Bus::kPageBytes;
constexpr uint64_t kUnbound = ~uint64_t{0};
constexpr uint64_t kPhysicalLimit = uint64_t{1} << 32;

// What one target page is bound to.
struct PageBinding {
    uint64_t physical = kUnbound;
    bool cached = false;
};

struct Region {
    size_t size = 0;            // bytes, whole target pages
    size_t mapLength = 0;       // bytes given to mmap, whole host pages
    bool ioSpace = false;       // made by MmMapIoSpace
    uintptr_t returned = 0;     // MmMapIoSpace: the pointer handed out
    std::vector<PageBinding> pages;  // per target page
    uint16_t module = detail::kNoModule;  // whose code mapped it
};

struct MemoryState {
    std::shared_mutex lock;
    std::map<uintptr_t, Region> regions;  // by base address
};

// Bumped, under the table's exclusive lock, whenever a bound page may change
// or go, before every thread's translations are cleared: a translation filled
// from the table while that happened is not kept.
std::atomic<uint64_t> gGeneration{1};

// A thread's remembered translation holds while its `page` is set: a change of
// the bound pages, of the bus or of its pages' functions clears every thread's
// (SetBus and ForgetPageAccess clear them too), and holding a thread at the
// busy-wait horizon clears its own, so the common path of an access compares
// the page and calls its function, nothing else.
using detail::Translation;
using detail::kNoPage;
using detail::kRecentPages;
using detail::tAccess;
// An address matches a remembered page when its page bits are the page's and
// its two low bits are clear (aligned); bits 2 to 11 of the key are always
// clear, so kNoPage matches none.
constexpr uintptr_t kPageAndAlignment = ~uintptr_t(Bus::kPageBytes - 4);
static_assert((kNoPage & kPageAndAlignment) != kNoPage, "kNoPage must match no address");

// The threads whose translations a change clears. A plain pthread lock, held
// across fork so a child finds it free.
pthread_mutex_t gListLock = PTHREAD_MUTEX_INITIALIZER;
std::vector<detail::RegisterAccessState*>* gListed = nullptr;  // under gListLock

void ClearEntries(detail::RegisterAccessState& state) {
    for (Translation& recent : state.recent) recent.page.store(kNoPage, std::memory_order_relaxed);
    state.counter.address.store(detail::kNoInlineRegister, std::memory_order_relaxed);
    state.kept.address.store(detail::kNoInlineRegister, std::memory_order_relaxed);
}

// Takes the thread out of the list as it ends; it remembers nothing after.
struct Unlist {
    ~Unlist() {
        pthread_mutex_lock(&gListLock);
        for (auto& listed : *gListed)
            if (listed == &tAccess) {
                listed = gListed->back();
                gListed->pop_back();
                break;
            }
        tAccess.listed = 2;
        ClearEntries(tAccess);
        pthread_mutex_unlock(&gListLock);
    }
};
thread_local Unlist tUnlist;

void ListThisThread() {
    static const bool kForkSafe = [] {
        pthread_atfork([] { pthread_mutex_lock(&gListLock); }, [] { pthread_mutex_unlock(&gListLock); },
                       [] { pthread_mutex_unlock(&gListLock); });
        return true;
    }();
    static_cast<void>(kForkSafe);
    static_cast<void>(&tUnlist);  // its first use registers its destructor
    pthread_mutex_lock(&gListLock);
    if (gListed == nullptr) gListed = new std::vector<detail::RegisterAccessState*>();  // outlives static destructors
    gListed->push_back(&tAccess);
    tAccess.listed = 1;
    pthread_mutex_unlock(&gListLock);
}

MemoryState& State() {
    static MemoryState* state = new MemoryState();  // outlives static destructors
    return *state;
}

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Reserves inaccessible pages for `size` bytes (whole target pages); 0 on failure.
uintptr_t Reserve(size_t size, size_t& mapLength) {
    mapLength = RoundUp(size, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
    void* p = mmap(nullptr, mapLength, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? 0 : reinterpret_cast<uintptr_t>(p);
}

// The region holding `address`, or end(); caller holds the lock.
std::map<uintptr_t, Region>::iterator Find(MemoryState& s, uintptr_t address) {
    auto it = s.regions.upper_bound(address);
    if (it == s.regions.begin()) return s.regions.end();
    --it;
    return address - it->first < it->second.size ? it : s.regions.end();
}

// Called under the exclusive lock before a bound page changes or goes.
void ForgetTranslations(MemoryState&) { detail::ForgetRegisterPages(); }

void ReleaseLocked(MemoryState& s, std::map<uintptr_t, Region>::iterator it) {
    ForgetTranslations(s);
    munmap(reinterpret_cast<void*>(it->first), it->second.mapLength);
    s.regions.erase(it);
}

[[noreturn]] void StopOnBadAccess(const char* what, uintptr_t address) {
    std::fprintf(stderr, "%s: 0x%llx\n", what, static_cast<unsigned long long>(address));
    std::fflush(stderr);
    std::abort();
}

// What the table says of the page holding `address`, or stops.
struct PageFound {
    uintptr_t page;
    uint32_t physical;
    bool cached;
};
[[gnu::noinline, gnu::cold]] PageFound TranslateFromTable(uintptr_t address) {
    MemoryState& s = State();
    std::shared_lock<std::shared_mutex> hold(s.lock);
    auto it = Find(s, address);
    if (it == s.regions.end()) StopOnBadAccess("register access outside every mapping", address);
    if (address % 4 != 0) StopOnBadAccess("unaligned register access", address);
    const PageBinding& binding = it->second.pages[(address - it->first) / kPage];
    if (binding.physical == kUnbound)
        StopOnBadAccess("register access to a page no VirtualCopy bound", address);
    return PageFound{address / kPage * kPage, static_cast<uint32_t>(binding.physical), binding.cached};
}

// The remembered entry for the page holding `address`: one per page number
// modulo the count (a driver touches two or three blocks in turn, mapped on
// neighbouring pages, which land on different entries).
inline Translation& EntryOf(uintptr_t address) {
    Translation* entry = &tAccess.recent[(address / kPage) % kRecentPages];
    // The entry's address in a register: the compiler would otherwise work
    // out the thread's block twice, before the page's load and after it.
    asm("" : "+r"(entry));
    return *entry;
}

// Whether the thread's remembered translation holds for `address` (and the
// address is aligned).
inline bool Holds(const Translation& recent, uintptr_t address) {
    return recent.page.load(std::memory_order_relaxed) == (address & kPageAndAlignment);
}

// A page without functions of its own, or a cached one, is read and written
// through the bus.
uint64_t ReadByBus(void* bus, uint32_t physical) { return static_cast<Bus*>(bus)->Read32(physical); }
uint64_t ReadCachedByBus(void* bus, uint32_t physical) {
    return static_cast<Bus*>(bus)->CachedRead32(physical);
}
bool WriteByBus(void* bus, uint32_t physical, uint32_t value) {
    static_cast<Bus*>(bus)->Write32(physical, value);
    return true;
}
bool WriteCachedByBus(void* bus, uint32_t physical, uint32_t value) {
    static_cast<Bus*>(bus)->CachedWrite32(physical, value);
    return true;
}
// The other direction of a page whose bus gives only one of its functions:
// refused, so the access goes through Read32 / Write32.
uint64_t RefuseRead(void*, uint32_t) { return Bus::kReadRefused; }
bool RefuseWrite(void*, uint32_t, uint32_t) { return false; }

// The translation of a mapped register address from the table, with `bus`
// and its page's functions, remembered; or stops. The generation is taken
// before the bus is: when a change came between (and may have cleared the
// entry before it was filled), the translation serves this access only.
const Translation& Translated(uintptr_t address, uint64_t generation, Bus& bus) {
    if (__builtin_expect(tAccess.listed == 0, 0)) ListThisThread();
    const PageFound found = TranslateFromTable(address);
    Translation& recent = EntryOf(address);
    recent.page.store(kNoPage, std::memory_order_relaxed);
    recent.physical = found.physical;
    recent.bus = &bus;
    recent.inlineAddress = detail::kNoInlineRegister;
    recent.inlineRegister = 0;
    recent.read = found.cached ? ReadCachedByBus : ReadByBus;
    recent.write = found.cached ? WriteCachedByBus : WriteByBus;
    recent.context = &bus;
    if (!found.cached) {
        const Bus::PageAccess access = bus.AccessOfPage(found.physical);
        if (access.read != nullptr || access.write != nullptr) {
            recent.read = access.read != nullptr ? access.read : RefuseRead;
            recent.write = access.write != nullptr ? access.write : RefuseWrite;
            recent.context = access.context;
            if (access.refused != nullptr) recent.bus = access.refused;
            // Its one register read in line, when it lies in the page.
            auto inLine = [&](uint32_t physical, uintptr_t registerWord) {
                if (physical / kPage * kPage != found.physical) return;
                recent.inlineAddress = found.page + physical % kPage;
                recent.inlineRegister = registerWord;
            };
            if (access.counter != nullptr)
                inLine(access.counter->Address(), reinterpret_cast<uintptr_t>(access.counter));
            else if (access.kept != nullptr)
                inLine(access.kept->Address(), reinterpret_cast<uintptr_t>(access.kept) + detail::kKeptRegisterTag);
        }
    }
    if (tAccess.listed != 1) return recent;  // an ending thread
    recent.page.store(found.page, std::memory_order_seq_cst);
    if (gGeneration.load(std::memory_order_seq_cst) != generation)
        recent.page.store(kNoPage, std::memory_order_relaxed);
    return recent;
}

inline uint32_t PhysicalOf(const Translation& translation, uintptr_t address) {
    return translation.physical + static_cast<uint32_t>(address % kPage);
}

inline ULONG ReadThrough(const Translation& translation, uintptr_t address) {
    const uint32_t physical = PhysicalOf(translation, address);
    const uint64_t value = translation.read(translation.context, physical);
    if (__builtin_expect(value != Bus::kReadRefused, 1)) return static_cast<ULONG>(value);
    return translation.bus->Read32(physical);
}

inline void WriteThrough(const Translation& translation, uintptr_t address, ULONG value) {
    const uint32_t physical = PhysicalOf(translation, address);
    if (!translation.write(translation.context, physical, value)) translation.bus->Write32(physical, value);
}

// Everything but the common path: a page to look up, a thread to hold at the
// busy-wait horizon. Out of line, so the common path saves no more than it
// must and makes no call but the page's function.
[[gnu::noinline]] ULONG ReadRegisterSlowly(uintptr_t address) {
    const uint64_t generation = gGeneration.load(std::memory_order_acquire);
    Bus& bus = detail::BusOfAccess();
    return ReadThrough(Translated(address, generation, bus), address);
}

[[gnu::noinline]] void WriteRegisterSlowly(uintptr_t address, ULONG value) {
    const uint64_t generation = gGeneration.load(std::memory_order_acquire);
    Bus& bus = detail::BusOfAccess();
    WriteThrough(Translated(address, generation, bus), address, value);
}

// The page's function refused the access: the bus the translation was taken
// with carries it out. The common path keeps only the address across the
// page's call; the entry still holds the page unless that call made a
// register access of its own on this thread that took its place.
[[gnu::noinline, gnu::cold]] ULONG ReadRefused(uintptr_t address) {
    const Translation& recent = EntryOf(address);
    if (!Holds(recent, address)) return ReadRegisterSlowly(address);
    return recent.bus->Read32(PhysicalOf(recent, address));
}

[[gnu::noinline, gnu::cold]] void WriteRefused(uintptr_t address, ULONG value) {
    const Translation& recent = EntryOf(address);
    if (!Holds(recent, address)) {
        WriteRegisterSlowly(address, value);
        return;
    }
    recent.bus->Write32(PhysicalOf(recent, address), value);
}

// A page's read function, and the bus when it refuses. Out of line: the
// in-line register's reads, the most frequent of all, then save no register.
[[gnu::noinline]] ULONG ReadThroughPage(const Translation& translation, uintptr_t address, uint32_t physical) {
    const uint64_t value = translation.read(translation.context, physical);
    if (__builtin_expect(value != Bus::kReadRefused, 1)) return static_cast<ULONG>(value);
    return ReadRefused(address);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

namespace detail {

#define HOST_NO_PAGE {kNoPage, kNoInlineRegister, 0, nullptr, nullptr, nullptr, nullptr, 0}
__thread RegisterAccessState tAccess __attribute__((tls_model("initial-exec"))) = {
    {HOST_NO_PAGE, HOST_NO_PAGE, HOST_NO_PAGE, HOST_NO_PAGE, HOST_NO_PAGE, HOST_NO_PAGE,
     HOST_NO_PAGE, HOST_NO_PAGE, HOST_NO_PAGE, HOST_NO_PAGE, HOST_NO_PAGE, HOST_NO_PAGE,
     HOST_NO_PAGE, HOST_NO_PAGE, HOST_NO_PAGE, HOST_NO_PAGE},
    {0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},
    {kNoInlineRegister, 0},
    {kNoInlineRegister, 0},
    0};
#undef HOST_NO_PAGE
static_assert(kRecentPages == 16, "one initialiser per remembered page");

void ForgetRegisterPages() {
    gGeneration.fetch_add(1, std::memory_order_seq_cst);
    pthread_mutex_lock(&gListLock);
    if (gListed != nullptr)
        for (RegisterAccessState* state : *gListed) ClearEntries(*state);
    pthread_mutex_unlock(&gListLock);
}

void ForgetThisThreadsPages() { ClearEntries(tAccess); }

void CountHeldMappings(uint16_t module, HeldResources* held) {
    MemoryState& s = State();
    std::shared_lock<std::shared_mutex> hold(s.lock);
    for (const auto& region : s.regions) {
        if (region.second.module != module) continue;
        ++held->memoryMappings;
        held->memoryBytes += region.second.size;
    }
}

size_t OpenMemoryMappings() {
    MemoryState& s = State();
    std::shared_lock<std::shared_mutex> hold(s.lock);
    return s.regions.size();
}

}  // namespace detail
}  // namespace host

// Reserves `size` bytes of inaccessible address space for VirtualCopy to
// bind. Only reservations are made (MEM_RESERVE, no address given); anything
// else is ERROR_INVALID_PARAMETER. An injected fault: NULL, ERROR_NOT_ENOUGH_MEMORY.
extern "C" LPVOID VirtualAlloc(LPVOID address, DWORD size, DWORD allocationType, DWORD protect) {
    HOST_CALLER_SCOPE();
    (void)protect;
    if (host::detail::ShouldFail(host::Service::VirtualAlloc)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (address != nullptr || size == 0 || allocationType != MEM_RESERVE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    host::Region region;
    region.module = host::detail::CallerModule();
    region.size = host::RoundUp(size, host::kPage);
    uintptr_t base = host::Reserve(region.size, region.mapLength);
    if (base == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    region.pages.assign(region.size / host::kPage, host::PageBinding());
    host::MemoryState& s = host::State();
    std::unique_lock<std::shared_mutex> hold(s.lock);
    s.regions.emplace(base, std::move(region));
    return reinterpret_cast<LPVOID>(base);
}

// Binds the reserved pages at `destination` (page-aligned, inside one
// VirtualAlloc reservation) to physical memory, cached unless PAGE_NOCACHE.
// With PAGE_PHYSICAL the source is the physical address shifted right by 8.
// An injected fault: FALSE, ERROR_NOT_ENOUGH_MEMORY.
extern "C" BOOL VirtualCopy(LPVOID destination, LPVOID source, DWORD size, DWORD protect) {
    if (host::detail::ShouldFail(host::Service::VirtualCopy)) return host::Fail(ERROR_NOT_ENOUGH_MEMORY);
    uintptr_t dest = reinterpret_cast<uintptr_t>(destination);
    uint64_t physical = reinterpret_cast<uintptr_t>(source);
    if (protect & PAGE_PHYSICAL) physical = physical < host::kPhysicalLimit ? physical << 8 : host::kPhysicalLimit;
    uint64_t length = host::RoundUp(size, host::kPage);
    if (size == 0 || dest % host::kPage != 0 || physical % host::kPage != 0 ||
        physical >= host::kPhysicalLimit || physical + length > host::kPhysicalLimit)
        return host::Fail(ERROR_INVALID_PARAMETER);
    host::MemoryState& s = host::State();
    std::unique_lock<std::shared_mutex> hold(s.lock);
    auto it = host::Find(s, dest);
    if (it == s.regions.end() || it->second.ioSpace || dest - it->first + length > it->second.size)
        return host::Fail(ERROR_INVALID_PARAMETER);
    host::ForgetTranslations(s);
    size_t first = (dest - it->first) / host::kPage;
    for (size_t i = 0; i < length / host::kPage; ++i) {
        host::PageBinding& binding = it->second.pages[first + i];
        binding.physical = physical + i * host::kPage;
        binding.cached = (protect & PAGE_NOCACHE) == 0;
    }
    return TRUE;
}

// Releases a VirtualAlloc reservation given its base, or a MmMapIoSpace
// mapping given the pointer it returned or its page base. Only MEM_RELEASE
// with size 0 is accepted.
extern "C" BOOL VirtualFree(LPVOID address, DWORD size, DWORD freeType) {
    if (freeType != MEM_RELEASE || size != 0) return host::Fail(ERROR_INVALID_PARAMETER);
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    host::MemoryState& s = host::State();
    std::unique_lock<std::shared_mutex> hold(s.lock);
    auto it = host::Find(s, a);
    if (it == s.regions.end() || !(a == it->first || (it->second.ioSpace && a == it->second.returned)))
        return host::Fail(ERROR_INVALID_PARAMETER);
    host::ReleaseLocked(s, it);
    return TRUE;
}

// Maps `numberOfBytes` of physical address space (32-bit addresses) onto
// inaccessible pages, cached when `cacheEnable`, and returns the address of
// `physicalAddress` within them. An injected fault: NULL, ERROR_NOT_ENOUGH_MEMORY.
extern "C" PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, ULONG numberOfBytes, BOOLEAN cacheEnable) {
    HOST_CALLER_SCOPE();
    if (host::detail::ShouldFail(host::Service::MmMapIoSpace)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    uint64_t physical = physicalAddress.LowPart;
    if (numberOfBytes == 0 || physicalAddress.HighPart != 0 || physical + numberOfBytes > host::kPhysicalLimit) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t firstPage = physical / host::kPage * host::kPage;
    host::Region region;
    region.module = host::detail::CallerModule();
    region.ioSpace = true;
    region.size = host::RoundUp(physical + numberOfBytes - firstPage, host::kPage);
    uintptr_t base = host::Reserve(region.size, region.mapLength);
    if (base == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (uint64_t page = 0; page < region.size / host::kPage; ++page)
        region.pages.push_back(host::PageBinding{firstPage + page * host::kPage, cacheEnable != FALSE});
    region.returned = base + static_cast<uintptr_t>(physical - firstPage);
    uintptr_t returned = region.returned;
    host::MemoryState& s = host::State();
    std::unique_lock<std::shared_mutex> hold(s.lock);
    s.regions.emplace(base, std::move(region));
    return reinterpret_cast<PVOID>(returned);
}

// Releases a MmMapIoSpace mapping (the pointer it returned or its page
// base); any other address: nothing happens, last error ERROR_INVALID_PARAMETER.
extern "C" void MmUnmapIoSpace(PVOID baseAddress, ULONG numberOfBytes) {
    (void)numberOfBytes;
    uintptr_t a = reinterpret_cast<uintptr_t>(baseAddress);
    host::MemoryState& s = host::State();
    std::unique_lock<std::shared_mutex> hold(s.lock);
    auto it = host::Find(s, a);
    if (it == s.regions.end() || !it->second.ioSpace || !(a == it->first || a == it->second.returned)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    host::ReleaseLocked(s, it);
}

// The bus is called outside the table's lock: a slow or re-entrant bus never
// holds up other threads' translations.
namespace host {
namespace {

// The in-line register reads: a busy-wait's counter, the read made most
// often of all, and a status poll's kept register, on the virtual clock
// (one not current is what the page's function would refuse).
[[gnu::always_inline]] inline ULONG ReadCounterInline(uintptr_t inlined, uint64_t accesses) {
    return reinterpret_cast<TimerCounter*>(inlined)->ReadInline(accesses);
}

[[gnu::always_inline]] inline ULONG ReadKeptInline(uintptr_t inlined, uintptr_t address) {
    const auto* kept = reinterpret_cast<const KeptRegister*>(inlined - detail::kKeptRegisterTag);
    uint64_t* clock = detail::gVirtualClock.load(std::memory_order_acquire);
    if (__builtin_expect(clock == nullptr, 0)) return ReadRegisterSlowly(address);  // the page's function decides
    const uint64_t now = __atomic_load_n(clock, __ATOMIC_ACQUIRE) + tAccess.run.pendingNs;
    const uint64_t value = kept->ReadAt(now);
    if (__builtin_expect(value != Bus::kReadRefused, 1)) return static_cast<ULONG>(value);
    return ReadRefused(address);
}

// An in-line register found through its page: remembered apart from the
// page from now on (it replaces one of its kind the thread read last) - as
// a translation is filled: kept only when no change of the pages came
// between the page found and the register remembered. A counter only while
// the thread's tick cache follows its rate (until then its reads go the
// general way, which makes the cache follow it). The access is counted.
[[gnu::noinline]] ULONG ReadInlineRegisterOfPage(uintptr_t address, uint64_t accesses) {
    const uint64_t generation = gGeneration.load(std::memory_order_seq_cst);
    const Translation& translation = EntryOf(address);
    if (!Holds(translation, address)) return ReadRegisterSlowly(address);
    const uintptr_t inlined = translation.inlineRegister;
    const bool counter = (inlined & detail::kKeptRegisterTag) == 0;
    if (counter && !reinterpret_cast<TimerCounter*>(inlined)->TickedInLine())
        return static_cast<ULONG>(TimerCounter::ReadAt(reinterpret_cast<TimerCounter*>(inlined),
                                                       PhysicalOf(translation, address)));
    detail::LastInlineRegister& last = counter ? tAccess.counter : tAccess.kept;
    last.inlineRegister = inlined;
    last.address.store(address, std::memory_order_seq_cst);
    if (gGeneration.load(std::memory_order_seq_cst) != generation)
        last.address.store(detail::kNoInlineRegister, std::memory_order_relaxed);
    if (!counter) return ReadKeptInline(inlined, address);
    tAccess.run.accessesSinceRead = accesses - 1;  // the in-line read counts it
    return ReadCounterInline(inlined, accesses);
}

}  // namespace
}  // namespace host

// The remembered counter's read counts its access itself (a busy-wait's
// read in its run leaves the count at 0 and stores none); every other read
// counts it here.
extern "C" ULONG READ_REGISTER_ULONG(volatile ULONG* reg) {
    using host::detail::tAccess;
    const uint64_t accesses = tAccess.run.accessesSinceRead + 1;
    const uintptr_t address = reinterpret_cast<uintptr_t>(reg);
    if (address == tAccess.counter.address.load(std::memory_order_relaxed))
        return host::ReadCounterInline(tAccess.counter.inlineRegister, accesses);
    tAccess.run.accessesSinceRead = accesses;
    if (address == tAccess.kept.address.load(std::memory_order_relaxed))
        return host::ReadKeptInline(tAccess.kept.inlineRegister, address);
    const host::Translation& translation = host::EntryOf(address);
    if (__builtin_expect(!host::Holds(translation, address), 0)) return host::ReadRegisterSlowly(address);
    if (address == translation.inlineAddress) return host::ReadInlineRegisterOfPage(address, accesses);
    return host::ReadThroughPage(translation, address, host::PhysicalOf(translation, address));
}

extern "C" void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) {
    ++host::detail::tAccess.run.accessesSinceRead;
    const uintptr_t address = reinterpret_cast<uintptr_t>(reg);
    const host::Translation& translation = host::EntryOf(address);
    if (__builtin_expect(!host::Holds(translation, address), 0)) {
        host::WriteRegisterSlowly(address, value);
        return;
    }
    if (__builtin_expect(
            translation.write(translation.context, host::PhysicalOf(translation, address), value), 1))
        return;
    host::WriteRefused(address, value);
}
