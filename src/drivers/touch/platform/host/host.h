// host.h - control side of the host platform layer.
//
// platform.h is what the driver sees. This header is what the simulator, the
// tools and the tests use to drive the host layer: the clock, the simulated
// bus and board, interrupt lines, fault injection, the registry's host side,
// the debug output buffer, the key record and the loader's directory.
//
// Everything here is thread-safe. Host code only (C++17).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#define PLATFORM_HOST_KEEP_CRT_NAMES
#include "platform.h"

namespace host {

// ---------------------------------------------------------------- clock ----
// One clock serves GetTickCount, timed waits, Sleep, the OS timer register and
// the simulator's scheduled stimuli.
//
// Real: follows CLOCK_MONOTONIC from the moment the layer was first used.
// Virtual: starts at 0 and advances only (a) when every thread of the
// simulation is blocked in a host wait, to the earliest deadline among them,
// or (b) by a small step at each read of the OS timer register. A state where
// every thread waits without a deadline is a deadlock: the layer reports what
// each thread waits on through the deadlock handler instead of hanging.
//
// Threads of the simulation: every thread created with CreateThread, and every
// other thread from its first host call on (until it ends). A thread that
// blocks outside the host layer (joins a std::thread, waits on a condition
// variable) stops the virtual clock while it is counted: such helper threads
// call ExcludeThreadFromClock. Excluded threads neither hold the clock back
// nor count against a deadlock.
//
// Default: virtual, unless the environment variable CE_CLOCK=real. A shared
// system (CE_SYSTEM set, see below) always runs on the real clock: its
// processes start and end independently, so no process can tell when the
// whole system is blocked; there SetClockMode(Virtual) keeps the real clock.
enum class ClockMode { Real, Virtual };
void SetClockMode(ClockMode mode);  // before the first wait; default Virtual
void ExcludeThreadFromClock();      // the calling thread no longer counts
ClockMode GetClockMode();
uint64_t NowMicroseconds();  // elapsed time on the current clock
// Sleeps until the clock reads `microseconds` (at once when it already does).
// A stimulus sequence that sleeps to absolute times keeps its schedule however
// far other threads' busy-waits moved the clock meanwhile.
void SleepUntil(uint64_t microseconds);
// A time query of a simulated block (its state derived from the clock) or a
// read of a simulated timer register: in virtual mode advances the clock by
// `stepNanoseconds` first (0: a query, the clock stays). Returns the time in
// ns. Deadlines the busy-wait passes expire when every thread is blocked
// again, never in the middle of the busy-wait, so runs repeat exactly.
//
// A run of reads (the calling thread's timer reads with no other register
// access of it between them: a busy-wait) moves the clock further the longer
// it has lasted, by an eighth of the run so far, at most 16 us (or eight
// steps, when the step is longer).
uint64_t OnTimerRegisterRead(uint64_t stepNanoseconds = 100);
// The clock as the calling thread's own accesses have moved it, without
// publishing those moves: for a block's decision that changes nothing (a
// status that time alone has not changed). Any other use of the time
// publishes them first (OnTimerRegisterRead, NowMicroseconds, every wait).
uint64_t ThisThreadsNowNanoseconds();

// A simulated free-running 32-bit counter (the OS timer's OSCR0), derived
// from the clock whenever it is read and readable without any lock from any
// thread: `ticks` every `nanoseconds` (3.25 MHz: 13 every 4000 ns).
//
// Each read is one of the timer reads above, and on the virtual clock a run
// of them sees the counter tick as a busy-wait on the part would: the run's
// first read takes `readNanoseconds` (a register read's own time), its second
// moves the clock to the counter's next tick, and every later one at least
// three ticks on (about a microsecond: a wait counted in microseconds of 3
// ticks, or of the counter's own 3.25, ends at the very tick it waits for, or
// at most two ticks later), or an eighth of the run when that is more. A wait
// of 1 us (more than 3 ticks) thus lasts 4 ticks, 1.23 us, in three reads;
// one of 0 us (the next tick) 0.31 us at most, in two.
class TimerCounter {
public:
    TimerCounter(uint32_t physicalAddress, uint32_t ticks, uint32_t nanoseconds, uint64_t readNanoseconds);
    TimerCounter(const TimerCounter&) = delete;
    TimerCounter& operator=(const TimerCounter&) = delete;

    uint32_t Read();            // a register read: moves the clock as above
    uint32_t Value() const;     // the counter now; the clock stays
    void Load(uint32_t value);  // counts on from `value` now
    void SetReadNanoseconds(uint64_t nanoseconds);
    uint64_t ReadNanoseconds() const;
    // A register read at a physical address, as a bus page's read function
    // (Bus::PageAccess): the counter's own address reads the counter, any
    // other is refused.
    static uint64_t ReadAt(void* counter, uint32_t physicalAddress);
    // The counter's own address as a register read by the host layer's
    // accessors, in line (they read a page whose read is ReadAt so:
    // Bus::PageAccess::counter), for a thread whose tick cache follows the
    // counter's rate (TickedInLine): `accesses` the thread's register
    // accesses since its last timer read, this one included but not yet
    // counted. Host layer only.
    uint32_t Address() const { return address_; }
    uint32_t ReadInline(uint64_t accesses);
    bool TickedInLine() const;

    // A tick by its phase, its number modulo `ticks` (the ticks of a period
    // start where those of the period before did, `nanoseconds` later, so
    // ticks of one phase last alike): its length, and what a run's read
    // that moves to the next tick or to the third one on needs - the time
    // from the tick's end to the third tick's start, the phases and lengths
    // of the two.
    struct Phase {
        uint64_t length;
        uint64_t toThird;
        uint64_t nextLength, thirdLength;
        uint32_t next, third;
    };
    // Rates of at most this many ticks a period have their phases in a
    // table, and their counters are read in line by the accessors.
    static constexpr uint64_t kTabledTicks = 64;
    struct Rate {
        uint64_t ticks, nanoseconds;  // ticks every nanoseconds
        uint64_t key;                 // ticks << 32 | nanoseconds
        uint64_t tabledKey;           // key when the phases are tabled, else 1 (no key is)
        const Phase* phases;          // the table (null when not tabled)
    };

private:
    uint64_t TicksAt(uint64_t nanoseconds) const;
    [[gnu::noinline]] uint32_t ReadGenerally();
    uint32_t ReadGenerallyCounting(uint64_t accesses);  // this read counted first
    [[gnu::noinline]] uint32_t ReadLongStep(uint64_t nowNanoseconds, uint64_t tickStepNanoseconds);

    const uint32_t address_;
    std::array<Phase, kTabledTicks> phases_{};
    const Rate rate_;
    std::atomic<uint32_t> offset_{0};  // counter = ticks of the clock + offset, modulo 2^32
    std::atomic<uint64_t> readNs_{0};
};
// A register whose value a simulated block keeps for readers that take none
// of its locks (the AC97 controller's status): the value, the time until
// which time alone leaves it so, and the count of a sequence lock over the
// block's state it was kept at (`sequence`: the count word, odd while a
// holder may change the state). A read of it is current while the count
// shows nobody has held the lock since (the kept count plus one) and the
// calling thread's clock (ThisThreadsNowNanoseconds) is before that time;
// what it then gives is what a read under the lock would. Keep is called
// by the lock's holder, Current from any thread at once; the host layer's
// register accessors read a page's kept register in line
// (Bus::PageAccess::kept).
class KeptRegister {
public:
    explicit KeptRegister(uint32_t physicalAddress) : address_(physicalAddress) {}
    KeptRegister(const KeptRegister&) = delete;
    KeptRegister& operator=(const KeptRegister&) = delete;

    uint32_t Address() const { return address_; }
    void Keep(uint32_t value, uint64_t untilNanoseconds, const std::atomic<uint64_t>* sequence,
              uint64_t count) {
        value_.store(value, std::memory_order_relaxed);
        until_.store(untilNanoseconds, std::memory_order_relaxed);
        count_.store(count, std::memory_order_relaxed);
        sequence_.store(sequence, std::memory_order_release);
    }
    bool Current(uint32_t* value) const;  // the kept value while current
    // The same in line for a thread whose view of the clock is
    // `nowNanoseconds` (host layer): the value or Bus::kReadRefused.
    uint64_t ReadAt(uint64_t nowNanoseconds) const;

private:
    static const std::atomic<uint64_t> kNeverKept;  // a count no kept value was kept at
    const uint32_t address_;
    std::atomic<const std::atomic<uint64_t>*> sequence_{&kNeverKept};
    std::atomic<uint32_t> value_{0};
    std::atomic<uint64_t> until_{0};
    std::atomic<uint64_t> count_{0};
};
// Virtual mode: start the clock at `microseconds` (tests of counter wraps).
void SetVirtualTime(uint64_t microseconds);
// Receives the deadlock report (one line per blocked thread). The default
// handler prints the report to stderr and aborts the process.
void SetDeadlockHandler(std::function<void(const std::string& report)> handler);
// SetClockAlarm (virtual clock): once every thread is blocked and the
// earliest deadline lies past `microseconds`, the clock stays where it is and
// the alarm handler gets the report a deadlock would (what each thread waits
// on), once: the alarm is then lifted, and the clock goes on when the handler
// returns. A program that bounds each of its steps in time so finds a thread
// that never returns to it (a call that sleeps on for ever) at one exact
// point of the virtual clock. kNoClockAlarm lifts it; without a handler an
// alarm only lifts itself.
constexpr uint64_t kNoClockAlarm = UINT64_MAX;
void SetClockAlarm(uint64_t microseconds);
void SetClockAlarmHandler(std::function<void(const std::string& report)> handler);
// A name for the calling thread in deadlock reports.
void SetThreadName(const std::string& name);

// ---------------------------------------------------------- run control ----
// For a program that drives the simulation step by step (the simulator):
//
// WaitUntilOthersBlocked: waits until every other thread of the simulation in
// this process is blocked in a host wait (or has ended), counting the calling
// thread as running meanwhile, so the virtual clock stands still. When it
// returns true, whatever the last stimulus woke has run and waits again; a
// stimulus given now meets the same state in every run. False when
// `realTimeoutMs` of real time passed first (a thread that never waits).
//
// SetBusyWaitHorizon (virtual clock): a timer read of any thread but the
// calling one that would carry the clock past `microseconds` leaves the clock
// where it is, and that thread waits at its next register access (before the
// bus, so it holds none of the bus's locks), as a blocked thread without a
// deadline, until the horizon moves past (or the thread is terminated).
// Deadlines still expire beyond it. This stops a runaway busy-wait at one
// exact point, so even a run that cannot end repeats; ThreadsHeldAtHorizon
// counts the threads it stopped.
//
// SetSerialScheduling (virtual clock, a system of this process alone): one
// thread of the simulation runs at a time. A thread runs until it blocks in
// a host wait (or ends); then the thread granted first since (an object
// handed to it, a deadline expired, a thread created) runs, and so on; a
// WaitUntilOthersBlocked caller lets the others run until all are blocked.
// Threads then meet each other only at host calls, in one order decided by
// the simulation itself, so even two threads calling into the driver at
// once repeat exactly. A thread that blocks outside the layer while it runs
// (a join, a condition variable) holds every other thread up: such helpers
// exclude themselves from the clock first. Off by default; the calling
// thread runs first.
constexpr uint64_t kNoBusyWaitHorizon = UINT64_MAX;
bool WaitUntilOthersBlocked(uint64_t realTimeoutMs);
void SetSerialScheduling(bool on);
void SetBusyWaitHorizon(uint64_t microseconds);  // kNoBusyWaitHorizon lifts it
unsigned ThreadsHeldAtHorizon();

// ------------------------------------------------------ simulated system ----
// Named events, mutexes and file mappings are system-wide. Processes whose
// environment variable CE_SYSTEM holds the same name share one simulated
// system; without it each process is a system of its own. A shared system
// lives while any of its processes lives: the first process to attach after
// all others ended starts it afresh. A process that dies is noticed by the
// others (its mutexes become abandoned, its unnamed objects are freed); the
// handles it held on named objects are not given back, so those objects stay
// until the system ends.
constexpr const char* kSystemEnvironmentVariable = "CE_SYSTEM";

// Called, in the setting thread and in order, for every EventModify on a
// named event (EVENT_SET, EVENT_RESET, EVENT_PULSE) of this process, after the
// change: how tests and the simulator see the driver's named events without a
// waiter of their own taking the signal of an auto-reset event.
void SetNamedEventListener(std::function<void(const std::wstring& name, DWORD function)> listener);

// ------------------------------------------------------------------ bus ----
// Physical register accesses made through READ_REGISTER_ULONG /
// WRITE_REGISTER_ULONG on a mapped address end here. Until a bus is installed
// a plain-memory bus answers (every word starts at 0 and keeps what is
// written).
//
// An access through a cached mapping (VirtualCopy without PAGE_NOCACHE,
// MmMapIoSpace with caching on) arrives as CachedRead32 / CachedWrite32.
// Memory does not mind, so by default they are plain accesses; a bus with
// register blocks behind it takes them as the fault they are there.
class Bus {
public:
    static constexpr uint32_t kPageBytes = 4096;  // the target's page
    virtual ~Bus() = default;
    virtual uint32_t Read32(uint32_t physicalAddress) = 0;
    virtual void Write32(uint32_t physicalAddress, uint32_t value) = 0;
    virtual uint32_t CachedRead32(uint32_t physicalAddress) { return Read32(physicalAddress); }
    virtual void CachedWrite32(uint32_t physicalAddress, uint32_t value) {
        Write32(physicalAddress, value);
    }
    // A page (4 KB, by its physical address) whose uncached accesses the bus
    // can carry out without Read32 / Write32: the accessors keep the page's
    // functions with its translation and call them instead. A read gives the
    // value, or kReadRefused; a write true, or false (refused); a refused
    // access goes through Read32 / Write32. Either may be missing; none by
    // default. A bus that hands them out calls ForgetPageAccess before any of
    // them may no longer be used.
    static constexpr uint64_t kReadRefused = uint64_t{1} << 32;
    struct PageAccess {
        uint64_t (*read)(void* context, uint32_t physicalAddress) = nullptr;
        bool (*write)(void* context, uint32_t physicalAddress, uint32_t value) = nullptr;
        void* context = nullptr;
        // When `read` is TimerCounter::ReadAt of this counter (`context`):
        // the accessors read it in line, a busy-wait's every read.
        TimerCounter* counter = nullptr;
        // A register of the page whose reads `read` answers from this kept
        // value (and refuses while it is not current): the accessors read
        // it in line, and one they find not current goes to Read32 at once.
        const KeptRegister* kept = nullptr;
        // Where the page's refused accesses go (its Read32 / Write32) when not
        // to the bus itself: one that carries them out as the bus would, for
        // a page whose block the bus would only look up again.
        Bus* refused = nullptr;
    };
    virtual PageAccess AccessOfPage(uint32_t physicalPage) {
        (void)physicalPage;
        return PageAccess();
    }
};
void SetBus(Bus* bus);  // nullptr restores the plain-memory bus
void ForgetPageAccess();
Bus& CurrentBus();

// ---------------------------------------------------------------- board ----
// The board layer: KernelIoControl, the processor's main ID register and the
// display size behind GetSystemMetrics. ReadMainIdRegister is privileged, as
// the coprocessor read is: called by a thread that is not in kernel mode
// (SetKMode) it stops the process, as the target's undefined-instruction
// exception would.
class Board {
public:
    virtual ~Board() = default;
    virtual BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* bytesReturned) = 0;
    virtual uint32_t MainId() = 0;
    virtual int ScreenWidth() = 0;
    virtual int ScreenHeight() = 0;
};
void SetBoard(Board* board);  // nullptr restores the default board
// Default board: a configurable table. GPIO-to-IRQ control code of the boards
// this driver runs on.
constexpr DWORD kIoctlGpioToIrq = 0x01012000u;
struct DefaultBoardConfig {
    uint32_t mainId = 0x69054110u;      // a PXA27x-class main ID (code 17)
    int screenWidth = 640;
    int screenHeight = 480;
    bool gpioToIrqSucceeds = true;      // answer: irq = gpio + irqBase
    DWORD irqBase = 64;
    bool requestSysIntrSucceeds = true; // answer: next free SysIntr from firstSysIntr
    DWORD firstSysIntr = 16;
};
void ConfigureDefaultBoard(const DefaultBoardConfig& config);

// ------------------------------------------------------------ interrupts ----
// IRQ lines are raised and lowered by the board or the simulated module.
// InterruptInitialize binds a SysIntr to an event; a raised line whose
// SysIntr is bound and not masked sets the event once and masks the SysIntr
// until InterruptDone; a line still raised at InterruptDone fires again.
// InterruptDisable masks and unbinds. SetInterruptEvent sets a bound
// SysIntr's event (FALSE, ERROR_INVALID_PARAMETER, when it is not bound) and
// leaves the mask as it is.
void MapSysIntr(DWORD sysIntr, DWORD irq);  // the board records its allocation
void RaiseIrq(DWORD irq);
void LowerIrq(DWORD irq);
bool IsSysIntrBound(DWORD sysIntr);
bool IsSysIntrMasked(DWORD sysIntr);

// ------------------------------------------------------- fault injection ----
enum class Service {
    CreateEventW,
    CreateThread,
    CreateMutexW,
    CreateFileMappingW,
    MapViewOfFile,
    InterruptInitialize,
    KernelIoControl,
    VirtualAlloc,
    VirtualCopy,
    MmMapIoSpace,
    RegOpenKeyExW,
    LoadLibraryW,
    Count
};
// Injected failures: KernelIoControl returns FALSE with ERROR_GEN_FAILURE; VirtualAlloc,
// VirtualCopy, MmMapIoSpace and LoadLibraryW fail with ERROR_NOT_ENOUGH_MEMORY;
// RegOpenKeyExW returns ERROR_FILE_NOT_FOUND, as for a missing key.
// Make the n-th call (1-based, counted from now) of a service fail.
void FailNthCall(Service service, unsigned n);
// Make every call of a service fail until faults are cleared.
void FailEveryCall(Service service);
void ClearFaults();
unsigned CallCount(Service service);  // calls since the last ClearFaults
const char* ServiceName(Service service);

// -------------------------------------------------------------- handles ----
// Open kernel-object handles (events, mutexes, threads, file mappings) plus
// open registry keys, and mapped views and register mappings, so tests prove
// nothing leaks.
size_t OpenHandleCount();
size_t OpenMappingCount();  // live VirtualAlloc reservations, MmMapIoSpace mappings, views

// What one module of this process (the executable or a shared library, by its
// file name: "TOUCH.dll") holds of what the layer hands out: every resource
// remembers the module whose code asked for it, so what a library holds can
// be told apart from what the program that loaded it holds. A handle counts
// for the module that opened it, whoever created its object.
struct HeldResources {
    size_t events = 0;          // handles of events (created or opened)
    size_t mutexes = 0;         // handles of mutexes
    size_t fileMappings = 0;    // handles of file mappings
    size_t threadHandles = 0;   // handles of threads
    size_t liveThreads = 0;     // threads it created that have not ended
    size_t registryKeys = 0;    // open keys
    size_t views = 0;           // MapViewOfFile views
    size_t memoryMappings = 0;  // VirtualAlloc reservations and MmMapIoSpace mappings
    uint64_t memoryBytes = 0;   // their size
    size_t criticalSections = 0;  // initialised and not deleted
    bool operator==(const HeldResources& other) const;
    bool operator!=(const HeldResources& other) const { return !(*this == other); }
    // No count above the other's.
    bool Within(const HeldResources& other) const;
    // "2 events, 1 thread, ..." naming what is not 0; "nothing" when all are.
    std::string ToString() const;
};
HeldResources ResourcesHeldBy(const std::string& moduleFileName);
// Logical interrupts bound to an event (InterruptInitialize, not yet InterruptDisable).
size_t BoundSysIntrCount();

// -------------------------------------------------------------- registry ----
// Host-side editing of HKEY_LOCAL_MACHINE. Key paths are relative to it and
// use backslashes, e.g. L"HARDWARE\\DEVICEMAP\\TOUCH"; names are case-insensitive.
// The registry is per process: each process has its own HKEY_LOCAL_MACHINE,
// empty at start. An empty value name is the key's default value ("@").
void RegSetDword(const std::wstring& key, const std::wstring& name, uint32_t value);
void RegSetString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
void RegSetBinary(const std::wstring& key, const std::wstring& name,
                  const std::vector<uint8_t>& value);
void RegSetMultiString(const std::wstring& key, const std::wstring& name,
                       const std::vector<std::wstring>& values);
// Any type, raw bytes (tests of values stored with an unexpected type or size).
void RegSetRaw(const std::wstring& key, const std::wstring& name, DWORD type,
               const std::vector<uint8_t>& bytes);
// Host-side read of a value: no handle, and not a call of RegOpenKeyExW, so
// injected faults and call counts never see it. False when there is none.
bool RegGetRaw(const std::wstring& key, const std::wstring& name, DWORD* type,
               std::vector<uint8_t>* bytes);
bool RegDeleteValue(const std::wstring& key, const std::wstring& name);
bool RegDeleteKey(const std::wstring& key);  // with its subkeys
void RegClear();
struct RegImportError {
    std::string file;
    int line = 0;
    std::string reason;
    std::string ToString() const;  // "file:line: reason"
};
// .reg text, REGEDIT4 (its header first) or in the Windows CE registry
// compiler's form (no header): [HKEY_LOCAL_MACHINE\...] keys, [-...] deletes,
// "Name"=dword:, "Name"="string" with escapes, hex: / hex(7): / hex(2):, @ for
// the default value, "Name"=- deletes, ; comments, \ line continuation; in
// the registry compiler's form also IF NAME [!] ... ENDIF, lines that count
// only when the build variable NAME is set (not set, with !). `defined`
// names the variables that are set (compared without case); none by default.
using RegImportVariables = std::vector<std::string>;
bool RegImportFile(const std::string& path, RegImportError* error, const RegImportVariables& defined = {});
// What an import changed, in the text's order: a value set or deleted, or a
// key deleted with its subkeys (then `name` is empty).
struct RegImportChange {
    enum Kind { SetValue, DeleteValue, DeleteKey };
    Kind kind = SetValue;
    std::wstring key;   // below HKEY_LOCAL_MACHINE, as written
    std::wstring name;  // as written; empty for the key's default value
};
// `changes`, when given, receives them once the import has succeeded.
bool RegImportText(const std::string& text, const std::string& sourceName,
                   RegImportError* error, std::vector<RegImportChange>* changes = nullptr,
                   const RegImportVariables& defined = {});
// Whether `inner` is the key `outer` or lies below it (names compared as the
// registry compares them).
bool RegKeyWithin(const std::wstring& inner, const std::wstring& outer);

// ---------------------------------------------------------- debug output ----
// NKDbgPrintfW writes each message to stderr (unless echo is off) and appends
// it to this buffer.
std::wstring DebugOutput();
std::string DebugOutputUtf8();
void ClearDebugOutput();
void SetDebugEcho(bool toStderr);  // default: on unless CE_DEBUG_QUIET=1
void SetDebugListener(std::function<void(const std::wstring& message)> listener);

// ------------------------------------------------------------------ keys ----
// keybd_event is the window manager's input: recorded in order with a
// sequence number shared with everything else that is stamped (see
// NextSequence), so samples and keys can be merged in order.
struct KeyEvent {
    uint8_t virtualKey = 0;
    uint8_t scanCode = 0;
    uint32_t flags = 0;
    uint64_t timeMicroseconds = 0;
    uint64_t sequence = 0;
};
std::vector<KeyEvent> Keys();
void ClearKeys();
void SetKeyListener(std::function<void(const KeyEvent& key)> listener);
uint64_t NextSequence();

// ---------------------------------------------------------------- loader ----
// LoadLibraryW loads the file of that very name from this directory (default:
// the directory of the running executable), calls its entry point "DllMain"
// with DLL_PROCESS_ATTACH on the first load and DLL_PROCESS_DETACH on the
// last FreeLibrary; a refused attach unloads it and fails the load.
// File names are matched exactly (the host's file system is case-sensitive);
// an absolute path is taken as it is. No thread attach or detach calls are
// made, so DisableThreadLibraryCalls only records the request.
// The directory is the environment variable CE_LIBRARY_DIRECTORY's, when set,
// else the executable's (a program's stand-in libraries for its children).
constexpr const char* kLibraryDirectoryEnvironmentVariable = "CE_LIBRARY_DIRECTORY";
void SetLibraryDirectory(const std::string& directory);
std::string LibraryDirectory();
unsigned LibraryLoadCount(const std::wstring& fileName);  // 0 when not loaded

// ---------------------------------------------------------------- threads ----
// The exit code and priority of a thread, for tests (also via the platform).
bool KernelMode(HANDLE thread);
// A second handle to the thread behind `thread` (nullptr for a handle that is
// not a thread's), so a test can read the exit code of a thread whose own
// handle the driver closes.
HANDLE DuplicateThreadHandle(HANDLE thread);

// ------------------------------------------------------------- utilities ----
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace host
