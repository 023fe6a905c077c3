// host_internal.h - what the parts of the host layer share with each other.
// Not for the driver, the simulator or the tests.
#pragma once

#include "host.h"

// The layer's own parts bind to each other directly, without the dynamic
// linker's tables: nothing outside the library calls them.
#pragma GCC visibility push(hidden)

namespace host::detail {

// Counts the call and says whether an injected fault makes it fail.
// Every fault-injectable service asks exactly once per call, at its entry.
bool ShouldFail(Service service);

// Open-object counts that OpenHandleCount and OpenMappingCount add up.
size_t OpenKernelHandles();      // events, mutexes, threads, file mappings (sync objects)
size_t OpenRegistryKeys();       // registry
size_t OpenViews();              // MapViewOfFile views
size_t OpenMemoryMappings();     // VirtualAlloc reservations and MmMapIoSpace mappings
// Translations remembered so far, and the page readers taken with them, are
// not used again (memory.cpp).
void ForgetRegisterPages();
// The calling thread's remembered translations are not used again: its next
// register access takes the slow path (memory.cpp).
void ForgetThisThreadsPages();

// The module whose code made the host call in progress (callers.cpp): a
// service that hands out a resource opens a scope with its return address at
// its entry, and the resource's table records CallerModule() with it.
constexpr uint16_t kNoModule = 0;
class CallerScope {
public:
    explicit CallerScope(const void* returnAddress);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    bool outer_;
};
#define HOST_CALLER_SCOPE() \
    ::host::detail::CallerScope hostCallerScope(__builtin_return_address(0))
uint16_t CallerModule();  // kNoModule outside a scope or for code of no file
// The number of a module by its file name ("TOUCH.dll"); kNoModule when no
// resource was ever handed to it.
uint16_t ModuleNumber(const std::string& fileName);
// What the module holds of each table's resources (each table's file).
void CountHeldHandles(uint16_t module, HeldResources* held);   // handles.cpp, with threads and sections
void CountHeldKeys(uint16_t module, HeldResources* held);      // registry.cpp
void CountHeldViews(uint16_t module, HeldResources* held);     // file_mappings.cpp
void CountHeldMappings(uint16_t module, HeldResources* held);  // memory.cpp

}  // namespace host::detail

namespace host::detail {

// Registers the calling thread with the scheduler (a thread of the simulation
// from its first host call on) and parks it for good when TerminateThread has
// ended it. Host services that do not wait call it at their entry.
void EnterHostCall();

}  // namespace host::detail

#pragma GCC visibility pop
