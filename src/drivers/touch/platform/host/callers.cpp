// Callers: which module of the process (the executable or a shared library)
// made a host call. Every resource the layer hands out - a handle, a view, a
// register or memory mapping, a registry key, a critical section, a thread -
// remembers the module whose code asked for it, so that the simulator and
// the tests can see what one library (TOUCH.dll) holds, apart from what
// everything else in the process holds.
//
// A service that hands out a resource opens a CallerScope at its entry with
// its return address; the table that records the resource asks CallerModule.
// Modules are numbered in the order they are first seen; a number stays with
// its file for the life of the process, also once the file is unloaded.
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host_internal.h"

namespace host::detail {
namespace {

thread_local uint16_t tCaller = kNoModule;
thread_local bool tInScope = false;

std::mutex gModulesLock;
std::vector<std::string>& Modules() {  // by number - 1
    static auto* modules = new std::vector<std::string>();  // outlives static destructors
    return *modules;
}

std::string BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The module of a code address, numbered; taken before any lock of the
// layer, since the dynamic linker's lock comes first (a library's loading
// may call into the layer).
uint16_t ModuleOf(const void* address) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname) return kNoModule;
    const std::string name = BaseName(info.dli_fname);
    std::lock_guard<std::mutex> hold(gModulesLock);
    std::vector<std::string>& modules = Modules();
    for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i] == name) return static_cast<uint16_t>(i + 1);
    if (modules.size() >= UINT16_MAX - 1) return kNoModule;
    modules.push_back(name);
    return static_cast<uint16_t>(modules.size());
}

}  // namespace

// The outermost service call names the caller: a service that calls another
// one inside the layer does not make the layer the caller.
CallerScope::CallerScope(const void* returnAddress) : outer_(!tInScope) {
    if (!outer_) return;
    tInScope = true;
    tCaller = ModuleOf(returnAddress);
}

CallerScope::~CallerScope() {
    if (!outer_) return;
    tInScope = false;
    tCaller = kNoModule;
}

uint16_t CallerModule() { return tCaller; }

uint16_t ModuleNumber(const std::string& fileName) {
    std::lock_guard<std::mutex> hold(gModulesLock);
    const std::vector<std::string>& modules = Modules();
    for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i] == fileName) return static_cast<uint16_t>(i + 1);
    return kNoModule;
}

}  // namespace host::detail

namespace host {

bool HeldResources::operator==(const HeldResources& o) const {
    return events == o.events && mutexes == o.mutexes && fileMappings == o.fileMappings &&
           threadHandles == o.threadHandles && liveThreads == o.liveThreads &&
           registryKeys == o.registryKeys && views == o.views &&
           memoryMappings == o.memoryMappings && memoryBytes == o.memoryBytes &&
           criticalSections == o.criticalSections;
}

bool HeldResources::Within(const HeldResources& o) const {
    return events <= o.events && mutexes <= o.mutexes && fileMappings <= o.fileMappings &&
           threadHandles <= o.threadHandles && liveThreads <= o.liveThreads &&
           registryKeys <= o.registryKeys && views <= o.views &&
           memoryMappings <= o.memoryMappings && memoryBytes <= o.memoryBytes &&
           criticalSections <= o.criticalSections;
}

std::string HeldResources::ToString() const {
    const std::pair<const char*, uint64_t> counts[] = {
        {"event handles", events},       {"mutex handles", mutexes},
        {"file-mapping handles", fileMappings}, {"thread handles", threadHandles},
        {"live threads", liveThreads},   {"registry keys", registryKeys},
        {"views", views},                {"memory mappings", memoryMappings},
        {"bytes mapped", memoryBytes},   {"critical sections", criticalSections}};
    std::string text;
    for (const auto& count : counts)
        if (count.second)
            text += (text.empty() ? "" : ", ") + std::to_string(count.second) + " " + count.first;
    return text.empty() ? "nothing" : text;
}

HeldResources ResourcesHeldBy(const std::string& moduleFileName) {
    HeldResources held;
    const uint16_t module = detail::ModuleNumber(moduleFileName);
    if (module == detail::kNoModule) return held;
    detail::CountHeldHandles(module, &held);
    detail::CountHeldKeys(module, &held);
    detail::CountHeldViews(module, &held);
    detail::CountHeldMappings(module, &held);
    return held;
}

}  // namespace host
