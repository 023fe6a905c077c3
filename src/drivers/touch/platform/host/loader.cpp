// The library loader: LoadLibraryW opens the file of exactly that name (file
// names are case-sensitive on the host) from the library directory with
// dlopen, counts loads per file, and calls the library's entry point
// "DllMain" as the target's loader does: DLL_PROCESS_ATTACH at the first
// load, DLL_PROCESS_DETACH at the last FreeLibrary. Thread attach and detach
// calls are never made, so DisableThreadLibraryCalls only records the request.
//
// Loads, unloads and entry-point calls are serialised by one loader lock, as
// on the target; an entry point may load other libraries. A library whose
// attach returns FALSE is unloaded without a detach call.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "host_internal.h"

namespace host {
namespace {

using EntryPoint = BOOL (*)(HANDLE module, DWORD reason, LPVOID reserved);

struct Module {
    std::string path;
    void* library = nullptr;  // dlopen handle
    unsigned loads = 0;
    bool threadCallsDisabled = false;
};

struct LoaderState {
    std::recursive_mutex lock;
    std::string directory;  // empty: the executable's directory
    std::map<std::string, std::unique_ptr<Module>> modules;  // by path
};

LoaderState& State() {
    static LoaderState* state = new LoaderState();  // outlives static destructors
    return *state;
}

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == 0 ? "/" : exe.substr(0, slash);
}

// Where libraries are loaded from until SetLibraryDirectory says otherwise:
// CE_LIBRARY_DIRECTORY, or the executable's own folder.
std::string DefaultDirectory() {
    const char* given = std::getenv(kLibraryDirectoryEnvironmentVariable);
    return given != nullptr && given[0] != '\0' ? std::string(given) : ExecutableDirectory();
}

// The file LoadLibraryW opens for `fileName`; caller holds the lock.
std::string PathFor(LoaderState& s, const std::wstring& fileName) {
    std::string name = ToUtf8(fileName);
    if (!name.empty() && name[0] == '/') return name;
    if (s.directory.empty()) s.directory = DefaultDirectory();
    return s.directory + "/" + name;
}

// The module a handle stands for, or null with ERROR_INVALID_HANDLE; caller
// holds the lock.
Module* Find(LoaderState& s, HMODULE handle) {
    for (auto& entry : s.modules)
        if (entry.second.get() == handle) return entry.second.get();
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL CallEntryPoint(Module* module, DWORD reason) {
    EntryPoint entry = reinterpret_cast<EntryPoint>(dlsym(module->library, "DllMain"));
    return entry == nullptr ? TRUE : entry(module, reason, nullptr);
}

}  // namespace

void SetLibraryDirectory(const std::string& directory) {
    LoaderState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    s.directory = directory;
}

std::string LibraryDirectory() {
    LoaderState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    if (s.directory.empty()) s.directory = DefaultDirectory();
    return s.directory;
}

unsigned LibraryLoadCount(const std::wstring& fileName) {
    LoaderState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    auto it = s.modules.find(PathFor(s, fileName));
    return it == s.modules.end() ? 0 : it->second->loads;
}

}  // namespace host

// A missing file: NULL, ERROR_MOD_NOT_FOUND (also for a file dlopen refuses;
// the reason goes to stderr). A refused attach: NULL, ERROR_DLL_INIT_FAILED.
// An injected fault: NULL, ERROR_NOT_ENOUGH_MEMORY.
extern "C" HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (host::detail::ShouldFail(host::Service::LoadLibraryW)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (fileName == nullptr || *fileName == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    host::LoaderState& s = host::State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    std::string path = host::PathFor(s, fileName);
    auto it = s.modules.find(path);
    if (it != s.modules.end()) {
        ++it->second->loads;
        return it->second.get();
    }
    if (access(path.c_str(), F_OK) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "LoadLibraryW: %s\n", dlerror());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto owned = std::make_unique<host::Module>();
    host::Module* module = owned.get();
    module->path = path;
    module->library = library;
    module->loads = 1;
    s.modules.emplace(path, std::move(owned));  // visible to the entry point (DisableThreadLibraryCalls)
    if (!host::CallEntryPoint(module, DLL_PROCESS_ATTACH)) {
        s.modules.erase(path);
        dlclose(library);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return module;
}

// Names are looked up as UTF-8; ordinals are not supported.
extern "C" FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
    host::LoaderState& s = host::State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    host::Module* m = host::Find(s, module);
    if (m == nullptr) return nullptr;
    void* symbol = nullptr;
    if (procName != nullptr && reinterpret_cast<uintptr_t>(procName) > 0xFFFF)
        symbol = dlsym(m->library, host::ToUtf8(procName).c_str());
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" BOOL FreeLibrary(HMODULE module) {
    host::LoaderState& s = host::State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    host::Module* m = host::Find(s, module);
    if (m == nullptr) return FALSE;
    if (--m->loads > 0) return TRUE;
    host::CallEntryPoint(m, DLL_PROCESS_DETACH);
    void* library = m->library;
    s.modules.erase(m->path);
    dlclose(library);
    return TRUE;
}

extern "C" BOOL DisableThreadLibraryCalls(HMODULE module) {
    host::LoaderState& s = host::State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    host::Module* m = host::Find(s, module);
    if (m == nullptr) return FALSE;
    m->threadCallsDisabled = true;
    return TRUE;
}
