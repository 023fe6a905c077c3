// Memory-backed file mappings and their views. A named mapping of a shared
// system keeps its bytes in POSIX shared memory named after the system, the
// object slot and its generation; an unnamed one (or any mapping of a private
// system) in a memfd of this process. New mappings are zero-filled. A view
// keeps its mapping alive after the handle is closed, as on the target.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>

#include "sync_internal.h"

namespace host::detail {
namespace {

constexpr DWORD kFileMapWrite = 0x0002u;
constexpr DWORD kFileMapRead = 0x0004u;
constexpr DWORD kViewAlignment = 0x10000u;  // the target's allocation granularity

struct View {
    int32_t object;
    size_t length;
    uint16_t module;  // whose code mapped it
};

// Process-local state, guarded by the arena lock.
std::map<const void*, View>& Views() {
    static auto* views = new std::map<const void*, View>();
    return *views;
}

int gLocalStorage[kMaxObjects];  // memfd + 1 of mappings kept in this process

bool CreateStorage(int32_t object, bool shared) {
    Object& mapping = A().objects[object];
    int fd;
    if (shared) {
        fd = shm_open(MappingStorageName(object).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    } else {
        fd = memfd_create("cemapping", MFD_CLOEXEC);
    }
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(mapping.size)) != 0) {
        close(fd);
        if (shared) shm_unlink(MappingStorageName(object).c_str());
        return false;
    }
    mapping.sharedStorage = shared ? 1 : 0;
    if (shared)
        close(fd);
    else
        gLocalStorage[object] = fd + 1;
    return true;
}

// A file descriptor for mapping the object's bytes; `owned`: close it after.
int StorageFd(int32_t object, bool* owned) {
    if (!A().objects[object].sharedStorage) {
        *owned = false;
        return gLocalStorage[object] - 1;
    }
    *owned = true;
    return shm_open(MappingStorageName(object).c_str(), O_RDWR, 0600);
}

void MappingDestroy(int32_t object, bool owningProcessGone) {
    if (A().objects[object].sharedStorage) {
        shm_unlink(MappingStorageName(object).c_str());
    } else if (!owningProcessGone && gLocalStorage[object] > 0) {
        close(gLocalStorage[object] - 1);
        gLocalStorage[object] = 0;
    }
}

}  // namespace

const KindOps kMappingOps = {nullptr, nullptr, MappingDestroy};

void CountHeldViews(uint16_t module, HeldResources* held) {
    ArenaLock hold;
    for (const auto& view : Views()) held->views += view.second.module == module;
}

size_t OpenViews() {
    ArenaLock hold;
    return Views().size();
}

}  // namespace host::detail

using namespace host::detail;

extern "C" HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                                     DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name) {
    HOST_CALLER_SCOPE();
    // Only memory-backed, read-write mappings of up to kMaxMappingBytes.
    const bool supported = file == INVALID_HANDLE_VALUE && (protect & 0xFFu) == PAGE_READWRITE &&
                           maximumSizeHigh == 0 && maximumSizeLow != 0 &&
                           maximumSizeLow <= kMaxMappingBytes;
    // An existing mapping is opened with its own size.
    return CreateNamedObject(host::Service::CreateFileMappingW,
                             supported ? 0 : ERROR_INVALID_PARAMETER, Kind::Mapping, name,
                             [&](int32_t object, int32_t) {
                                 A().objects[object].size = maximumSizeLow;
                                 return CreateStorage(object, SharedSystem() && name && *name);
                             });
}

extern "C" LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh,
                                DWORD offsetLow, DWORD bytesToMap) {
    HOST_CALLER_SCOPE();
    if (host::detail::ShouldFail(host::Service::MapViewOfFile)) {
        SetError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    ArenaLock hold;
    CurrentRecord();
    int32_t object = ResolveAs(mapping, Kind::Mapping);
    if (object == kNone) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    uint64_t size = A().objects[object].size;
    if ((desiredAccess & ~FILE_MAP_ALL_ACCESS) != 0 ||
        (desiredAccess & (kFileMapRead | kFileMapWrite)) == 0 || offsetHigh != 0 ||
        offsetLow % kViewAlignment != 0 || offsetLow >= size ||
        static_cast<uint64_t>(offsetLow) + bytesToMap > size) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t length = bytesToMap ? bytesToMap : static_cast<size_t>(size - offsetLow);
    int protection = PROT_READ | ((desiredAccess & kFileMapWrite) ? PROT_WRITE : 0);
    bool owned = false;
    int fd = StorageFd(object, &owned);
    void* view = fd < 0 ? MAP_FAILED
                        : mmap(nullptr, length, protection, MAP_SHARED, fd, offsetLow);
    if (owned && fd >= 0) close(fd);
    if (view == MAP_FAILED) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    AddRef(object);
    Views()[view] = View{object, length, CallerModule()};
    return view;
}

extern "C" BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    ArenaLock hold;
    CurrentRecord();
    auto found = Views().find(baseAddress);
    if (found == Views().end()) {
        SetError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    munmap(const_cast<void*>(baseAddress), found->second.length);
    Release(found->second.object);
    Views().erase(found);
    return TRUE;
}
