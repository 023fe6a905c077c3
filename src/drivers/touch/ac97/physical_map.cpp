// physical_map.cpp - mapping physical register blocks into the driver.
#include "ac97/soc_services.h"

namespace {

const DWORD MAP_PAGE_BYTES = 4096u;
const DWORD MAP_BYTES = 2u * MAP_PAGE_BYTES;    // the page of the address and the next
const DWORD MAP_WORD_IN_PAGE_MASK = 0xFFCu;     // offset in the page, rounded down to a word
// VirtualCopy with PAGE_PHYSICAL takes the physical address shifted right by
// 8; the mask keeps the start of its page.
const DWORD MAP_PHYSICAL_SHIFT = 8u;
const DWORD MAP_SHIFTED_PAGE_MASK = 0xFFFFF0u;
const DWORD MAP_PROTECTION = PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL;

}  // namespace

// Reserves two pages and binds them, uncached, to the page of physicalAddress.
volatile ULONG* MapPhysicalRegion(DWORD physicalAddress)
{
    LPVOID reserved = VirtualAlloc(NULL, MAP_BYTES, MEM_RESERVE, PAGE_NOACCESS);
    if (reserved == NULL) {
        return NULL;
    }
    const DWORD shiftedPage = (physicalAddress >> MAP_PHYSICAL_SHIFT) & MAP_SHIFTED_PAGE_MASK;
    if (!VirtualCopy(reserved, reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(shiftedPage)),
                     MAP_BYTES, MAP_PROTECTION)) {
        VirtualFree(reserved, 0, MEM_RELEASE);
        return NULL;
    }
    BYTE* word = static_cast<BYTE*>(reserved) + (physicalAddress & MAP_WORD_IN_PAGE_MASK);
    return reinterpret_cast<volatile ULONG*>(word);
}

// Releases a mapping given any pointer into its first page; NULL is ignored.
void UnmapPhysicalRegion(volatile ULONG* region)
{
    if (region == NULL) {
        return;
    }
    const ULONG_PTR page = reinterpret_cast<ULONG_PTR>(region) & ~static_cast<ULONG_PTR>(MAP_PAGE_BYTES - 1u);
    VirtualFree(reinterpret_cast<LPVOID>(page), 0, MEM_RELEASE);
}
