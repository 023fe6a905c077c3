// The simulated system: the arena holding every kernel object, its lock, the
// object and name tables, and the bookkeeping of the processes that share it.
//
// A private system (CE_SYSTEM unset) lives in anonymous memory of this
// process. A shared system lives in POSIX shared memory "/cesystem-<name>",
// created by the first process that uses it; its lock is a robust,
// process-shared mutex, so a process that dies holding it does not wedge the
// others, and the survivor reaps the dead process's threads (their mutexes
// become abandoned). When a process attaches and finds every earlier process
// of the system dead, it starts the system afresh.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <mutex>

#include "sync_internal.h"

namespace host::detail {
namespace {

// Keeps one arena of objects, names, threads and processes under a single lock, mapped privately
// or from POSIX shared memory. First use runs Attach once, which maps the arena, publishes its
// pointer and, for a shared system, registers this process. Callers then lock, change the tables
// by index and unlock; a waiter sleeps in WaitChanged on its own record's condition variable,
// which gives up the lock meanwhile. Objects are reference counted, and their generation moves on
// when a slot is freed or reused.
constexpr uint32_t kMagic = 0x43455359u ^ static_cast<uint32_t>(sizeof(Arena));

std::once_flag gAttachOnce;
// Neither string is ever deleted, so DetachAtExit can still read gShmName while the process exits.
std::string* gSystemName = nullptr;
std::string* gShmName = nullptr;

[[noreturn]] void Fatal(const char* what) {
    std::fprintf(stderr, "host platform: %s (errno %d)\n", what, errno);
    std::abort();
}

void InitSync(Arena* arena, bool shared) {
    pthread_mutexattr_t mutexAttr;
    pthread_mutexattr_init(&mutexAttr);
    if (shared) {
        pthread_mutexattr_setpshared(&mutexAttr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&mutexAttr, PTHREAD_MUTEX_ROBUST);
    }
    pthread_mutex_init(&arena->lock, &mutexAttr);
    pthread_mutexattr_destroy(&mutexAttr);
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    // WaitChanged passes CLOCK_MONOTONIC deadlines; the default clock is CLOCK_REALTIME, against
    // which they would already have passed.
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    if (shared) pthread_condattr_setpshared(&condAttr, PTHREAD_PROCESS_SHARED);
    pthread_cond_init(&arena->changed, &condAttr);
    for (pthread_cond_t& wake : arena->wake) pthread_cond_init(&wake, &condAttr);
    pthread_condattr_destroy(&condAttr);
}

// The generation keeps the storage of a reused slot apart from its predecessor's: slot 7 at
// generation 3 ends in "-map7-3".
std::string StorageName(int32_t object) {
    return *gShmName + "-map" + std::to_string(object) + "-" +
           std::to_string(gArena->objects[object].gen);
}

// Clears every table of a shared system whose processes are all gone.
void ResetTables(Arena* arena) {
    // Unlinking must come before the memset below: the storage name is built from the generation,
    // which the memset returns to 0.
    for (uint32_t i = 0; i < kMaxObjects; ++i) {
        const Object& object = arena->objects[i];
        if (object.kind == Kind::Mapping && object.sharedStorage)
            shm_unlink(StorageName(static_cast<int32_t>(i)).c_str());
    }
    // Zero bytes are the empty state of all four tables, as in a fresh mapping. The lock and
    // condition variables are left alone because the arena stays in use.
    std::memset(arena->processes, 0, sizeof(arena->processes));
    std::memset(arena->threads, 0, sizeof(arena->threads));
    std::memset(arena->names, 0, sizeof(arena->names));
    std::memset(arena->objects, 0, sizeof(arena->objects));
}

// After pthread_mutex_lock on the arena's lock gave `rc`.
void LockResult(Arena* arena, int rc) {
    // EOWNERDEAD means the lock is now held here, but its last owner died. Unlocking without
    // marking it consistent would make the mutex permanently unusable.
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&arena->lock);
        if (gArena) ReapDeadProcesses();
    } else if (rc != 0) {
        errno = rc;
        Fatal("cannot take the system lock");
    }
}

void LockArena(Arena* arena) { LockResult(arena, pthread_mutex_lock(&arena->lock)); }

// Gives up this process's entry and thread records, abandoning the mutexes those threads hold. If
// no other listed process is alive, it also empties the tables and unlinks the memory, so the next
// process to use the name creates it anew.
void DetachAtExit() {
    if (!gArena || !gArena->shared) return;
    LockArena(gArena);
    bool others = false;
    for (ProcessEntry& entry : gArena->processes) {
        if (!entry.used) continue;
        if (entry.pid == gPid) {
            entry.used = 0;
        } else if (ProcessAlive(entry.pid)) {
            others = true;
        }
    }
    for (uint32_t i = 0; i < kMaxThreads; ++i) {
        ThreadRecord& record = gArena->threads[i];
        if (!record.used || record.pid != gPid) continue;
        AbandonMutexesOf(static_cast<int32_t>(i));
        record.used = 0;
        record.state = RunState::Free;
        ++record.gen;
    }
    if (!others) {
        ResetTables(gArena);
        shm_unlink(gShmName->c_str());
    }
    Broadcast();
    pthread_mutex_unlock(&gArena->lock);
}

// Anonymous memory starts zeroed, so the tables need no clearing. A plain store to ready is
// enough, since other threads get the arena through gPublished.
Arena* AttachPrivate() {
    void* memory = mmap(nullptr, sizeof(Arena), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) Fatal("cannot allocate the system arena");
    Arena* arena = static_cast<Arena*>(memory);
    InitSync(arena, false);
    arena->magic = kMagic;
    arena->ready = 1;
    return arena;
}

Arena* AttachShared(const std::string& shmName) {
    bool created = true;
    // O_EXCL lets one process win the creation; that one sizes and initialises the memory, and the
    // others open it and wait.
    int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = shm_open(shmName.c_str(), O_RDWR, 0600);
    }
    if (fd < 0) Fatal("cannot open the shared system");
    if (created) {
        if (ftruncate(fd, sizeof(Arena)) != 0) Fatal("cannot size the shared system");
    } else {
        // The creator may still be sizing it.
        struct stat info {};
        // Waits for a non-zero size through at most 5000 sleeps of 1000 microseconds, so about
        // five seconds.
        for (int tries = 0; fstat(fd, &info) == 0 && info.st_size == 0 && tries < 5000; ++tries)
            usleep(1000);
        if (static_cast<size_t>(info.st_size) != sizeof(Arena))
            Fatal("shared system has a different layout (another build?)");
    }
    void* memory = mmap(nullptr, sizeof(Arena), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) Fatal("cannot map the shared system");
    Arena* arena = static_cast<Arena*>(memory);
    if (created) {
        InitSync(arena, true);
        arena->magic = kMagic;
        arena->shared = 1;
        // Must stay the last store: a process that reads 1 here with its acquire load also sees
        // the finished lock, magic and shared flag. Until then the memory from ftruncate reads as
        // 0.
        __atomic_store_n(&arena->ready, 1u, __ATOMIC_RELEASE);
    } else {
        for (int tries = 0; !__atomic_load_n(&arena->ready, __ATOMIC_ACQUIRE) && tries < 5000;
             ++tries)
            usleep(1000);
        if (!__atomic_load_n(&arena->ready, __ATOMIC_ACQUIRE) || arena->magic != kMagic)
            Fatal("shared system was never initialised");
    }
    return arena;
}

// Needs gArena set, because ReapDeadProcesses works on that and not on the parameter. After
// reaping, an entry still in use belongs to a live process, so finding none means the tables hold
// leftovers only.
void RegisterProcess(Arena* arena) {
    LockArena(arena);
    ReapDeadProcesses();
    bool anyAlive = false;
    for (const ProcessEntry& entry : arena->processes) anyAlive = anyAlive || entry.used;
    if (!anyAlive) ResetTables(arena);
    ProcessEntry* slot = nullptr;
    for (ProcessEntry& entry : arena->processes)
        if (!entry.used) {
            slot = &entry;
            break;
        }
    if (!slot) Fatal("too many processes in one simulated system");
    slot->used = 1;
    slot->pid = gPid;
    pthread_mutex_unlock(&arena->lock);
}

// fork without exec (death tests): a private system's child keeps only the
// forking thread. The lock is held across fork so the copy is consistent.
// A shared system's child simply registers its threads anew under its pid.
void BeforeFork() {
    if (gArena && !gArena->shared) pthread_mutex_lock(&gArena->lock);
}

void AfterForkInParent() {
    if (gArena && !gArena->shared) pthread_mutex_unlock(&gArena->lock);
}

void AfterForkInChild() {
    if (!gArena) return;
    // KeepOnlyForkingThread is given the parent's pid, which the next line overwrites in gPid.
    int32_t parent = gPid;
    gPid = static_cast<int32_t>(getpid());
    if (gArena->shared) return;
    // The copied mutex is still locked from BeforeFork, and the copied condition variables may
    // record waiters that do not exist in the child, so both are built again.
    InitSync(gArena, false);
    KeepOnlyForkingThread(parent);
}

Arena* Attach() {
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
    gPid = static_cast<int32_t>(getpid());
    gSystemName = new std::string();
    gShmName = new std::string();
    const char* name = std::getenv(kSystemEnvironmentVariable);
    if (!name || !*name) {
        gArena = AttachPrivate();
        gPublished.store(gArena, std::memory_order_release);
        return gArena;
    }
    *gSystemName = name;
    // The shared memory name may hold no slash after the first, so "a/b" becomes "/cesystem-a_b";
    // SystemName still gives the text as set.
    std::string safe = name;
    for (char& c : safe)
        if (c == '/') c = '_';
    *gShmName = "/cesystem-" + safe;
    Arena* arena = AttachShared(*gShmName);
    // Both pointers are set before RegisterProcess, since reaping there reads gArena and may call
    // Broadcast, which goes through A().
    gArena = arena;
    gPublished.store(arena, std::memory_order_release);
    RegisterProcess(arena);
    std::atexit(DetachAtExit);
    return arena;
}

// Local to this process even when the arena is shared. A stale value does no harm, as AllocObject
// checks each slot it tries.
uint32_t gAllocHint = 0;  // under the lock

}  // namespace

std::atomic<Arena*> gPublished{nullptr};
Arena* gArena = nullptr;  // set once, before it is published
int32_t gPid = 0;

Arena& AttachOnce() {
    std::call_once(gAttachOnce, [] { Attach(); });
    return *gPublished.load(std::memory_order_acquire);
}

bool SharedSystem() { return A().shared != 0; }

const std::string& SystemName() {
    A();
    return *gSystemName;
}


void Lock() { LockArena(&A()); }

// For code that locked the arena's mutex by its own call and has the return code to settle.
void LockTaken(int result) { LockResult(&A(), result); }

void Unlock() { pthread_mutex_unlock(&A().lock); }

// Wakes waiters on the shared condition and signals each used record below recordBound. One signal
// per record is enough, as WaitChanged sleeps on the condition variable of the record it is given.
void Broadcast() {
    Arena& arena = A();
    pthread_cond_broadcast(&arena.changed);
    for (uint32_t i = 0; i < arena.recordBound; ++i)
        if (arena.threads[i].used) pthread_cond_signal(&arena.wake[i]);
}

void WakeRecord(int32_t record) { pthread_cond_signal(&A().wake[record]); }

uint64_t MonotonicNs() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The caller holds the lock, loses it while asleep and holds it again on return. A deadline of 0
// means no time limit. Neither a timeout nor a spurious wake-up is reported, so the caller has to
// check its condition and the clock again.
void WaitChanged(int32_t record, uint64_t absoluteMonotonicNs) {
    Arena& arena = A();
    pthread_cond_t* wake = &arena.wake[record];
    int rc;
    if (absoluteMonotonicNs == 0) {
        rc = pthread_cond_wait(wake, &arena.lock);
    } else {
        timespec until {};
        // A deadline of 2500000000 ns splits into 2 s and 500000000 ns; tv_nsec has to stay below
        // one second.
        until.tv_sec = static_cast<time_t>(absoluteMonotonicNs / 1000000000u);
        until.tv_nsec = static_cast<long>(absoluteMonotonicNs % 1000000000u);
        rc = pthread_cond_timedwait(wake, &arena.lock, &until);
    }
    // Waking takes the mutex again, so a dead owner can show up here just as in LockResult.
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&arena.lock);
        ReapDeadProcesses();
    }
}

bool ProcessAlive(int32_t pid) {
    if (pid == gPid) return true;
    // Signal 0 only tests for existence. Other errors, such as EPERM, mean the process exists, so
    // it counts as alive.
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A zombie is dead for the system even before its parent reaps it.
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = std::fopen(path, "r");
    if (!file) return true;
    char buffer[256] = {};
    size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    buffer[length] = '\0';
    // The command name stands in parentheses and may itself contain ')', so the last one is the
    // end of it: "12 (a) b) Z 1" gives state Z, hence dead.
    const char* close = std::strrchr(buffer, ')');
    return !(close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}

// The caller holds the lock. Entries and thread records of dead processes go first, then their
// unnamed objects; named ones stay, because other processes can still open them by name. Any
// change advances progress and wakes the waiters to look again.
void ReapDeadProcesses() {
    Arena& arena = *gArena;
    if (!arena.shared) return;
    bool changed = false;
    for (ProcessEntry& entry : arena.processes) {
        if (entry.used && !ProcessAlive(entry.pid)) {
            entry.used = 0;
            changed = true;
        }
    }
    for (uint32_t i = 0; i < kMaxThreads; ++i) {
        ThreadRecord& record = arena.threads[i];
        if (!record.used || ProcessAlive(record.pid)) continue;
        AbandonMutexesOf(static_cast<int32_t>(i));
        record.used = 0;
        record.state = RunState::Free;
        ++record.gen;
        changed = true;
    }
    // Unnamed objects (and threads) of a dead process were reachable only from it.
    for (uint32_t i = 0; i < kMaxObjects; ++i) {
        Object& object = arena.objects[i];
        if (object.kind == Kind::Free || object.name != kNone || ProcessAlive(object.localPid))
            continue;
        const KindOps& ops = OpsOf(object.kind);
        if (ops.destroy) ops.destroy(static_cast<int32_t>(i), true);
        object.kind = Kind::Free;
        ++object.gen;
        changed = true;
    }
    if (changed) {
        ++arena.progress;
        Broadcast();
    }
}

// Searches from just past the last slot handed out, wrapping round, so a freed slot tends to rest
// before reuse. The new object starts with one reference, which belongs to the caller; kNone means
// the table is full.
int32_t AllocObject(Kind kind) {
    Arena& arena = A();
    for (uint32_t step = 0; step < kMaxObjects; ++step) {
        uint32_t i = (gAllocHint + step) % kMaxObjects;
        Object& object = arena.objects[i];
        if (object.kind != Kind::Free) continue;
        // Saved across the memset so the count goes on: a slot freed at generation 4 is handed out
        // at 5 and freed again at 6.
        uint32_t gen = object.gen + 1;
        std::memset(&object, 0, sizeof(object));
        object.gen = gen;
        object.kind = kind;
        object.refs = 1;
        object.name = kNone;
        object.localPid = gPid;
        object.owner = kNone;
        object.record = kNone;
        object.module = CallerModule();
        gAllocHint = i + 1;
        return static_cast<int32_t>(i);
    }
    return kNone;
}

void AddRef(int32_t object) { ++A().objects[object].refs; }

// Dropping the last reference destroys the object and frees its name, so a later create with that
// name makes a new object. A free slot or a zero count is ignored.
void Release(int32_t index) {
    Arena& arena = A();
    Object& object = arena.objects[index];
    if (object.kind == Kind::Free || object.refs == 0) return;
    if (--object.refs != 0) return;
    const KindOps& ops = OpsOf(object.kind);
    if (ops.destroy) ops.destroy(index, false);
    if (object.name != kNone) {
        arena.names[object.name].used = 0;
        object.name = kNone;
    }
    object.kind = Kind::Free;
    ++object.gen;
}

DWORD CheckName(const wchar_t* name) {
    // A name of exactly kNameChars characters passes, since NameEntry has room for the terminator
    // after them.
    if (name && std::wcslen(name) > kNameChars) return ERROR_INVALID_PARAMETER;
    return 0;
}

int32_t FindName(const wchar_t* name) {
    Arena& arena = A();
    for (const NameEntry& entry : arena.names)
        if (entry.used && std::wcscmp(entry.text, name) == 0) return entry.object;
    return kNone;
}

bool AttachName(int32_t object, const wchar_t* name) {
    Arena& arena = A();
    for (uint32_t i = 0; i < kMaxNames; ++i) {
        NameEntry& entry = arena.names[i];
        if (entry.used) continue;
        entry.used = 1;
        entry.object = object;
        std::wcsncpy(entry.text, name, kNameChars);
        // wcsncpy writes no terminator when the name fills all kNameChars characters.
        entry.text[kNameChars] = L'\0';
        arena.objects[object].name = static_cast<int32_t>(i);
        return true;
    }
    return false;
}

// The result points into the arena's name table, so it is good only while the object keeps its
// name.
const wchar_t* ObjectName(int32_t object) {
    const Object& entry = A().objects[object];
    return entry.name == kNone ? nullptr : A().names[entry.name].text;
}

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Event: return "event";
    case Kind::Mutex: return "mutex";
    case Kind::Mapping: return "file mapping";
    case Kind::Thread: return "thread";
    case Kind::CriticalSection: return "critical section";
    default: return "object";
    }
}

// Names form one space for all kinds: opening an event's name as a mutex gives
// ERROR_INVALID_HANDLE. A null or empty name makes a new object. On success the caller owns one
// reference, whether the object was found or made.
int32_t CreateOrOpen(Kind kind, const wchar_t* name, bool* existed, DWORD* error) {
    *existed = false;
    bool named = name && *name;
    if (named) {
        int32_t found = FindName(name);
        if (found != kNone) {
            if (A().objects[found].kind != kind) {
                *error = ERROR_INVALID_HANDLE;
                return kNone;
            }
            AddRef(found);
            *existed = true;
            return found;
        }
    }
    int32_t object = AllocObject(kind);
    if (object == kNone) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return kNone;
    }
    if (named && !AttachName(object, name)) {
        Release(object);
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return kNone;
    }
    return object;
}

HANDLE CreateNamedObject(host::Service service, DWORD argumentError, Kind kind,
                         const wchar_t* name,
                         const std::function<bool(int32_t object, int32_t record)>& initialise) {
    if (ShouldFail(service)) {
        SetError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    if (argumentError) {
        SetError(argumentError);
        return nullptr;
    }
    if (DWORD error = CheckName(name)) {
        SetError(error);
        return nullptr;
    }
    // Held from the name lookup to the new handle, so no other process can open the object before
    // initialise has run.
    ArenaLock hold;
    int32_t record = CurrentRecord();
    bool existed = false;
    DWORD error = 0;
    int32_t object = CreateOrOpen(kind, name, &existed, &error);
    if (object == kNone) {
        SetError(error);
        return nullptr;
    }
    if (!existed && !initialise(object, record)) {
        Release(object);
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE handle = NewHandle(object);
    if (!handle) {
        // Undoes the one reference taken above: a new object is destroyed, an existing one lives
        // on for its other holders.
        Release(object);
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Success also sets the error, as this is how a caller tells a new object from an opened one.
    SetError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Kinds without operations get a table of null pointers, so callers test an entry such as destroy
// before using it.
const KindOps& OpsOf(Kind kind) {
    static const KindOps kNoOps = {nullptr, nullptr, nullptr};
    switch (kind) {
    case Kind::Event: return kEventOps;
    case Kind::Mutex: return kMutexOps;
    case Kind::Mapping: return kMappingOps;
    case Kind::Thread: return kThreadOps;
    case Kind::CriticalSection: return kCriticalSectionOps;
    default: return kNoOps;
    }
}

std::string MappingStorageName(int32_t object) { return StorageName(object); }

}  // namespace host::detail
