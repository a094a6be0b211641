/*
 * Allocates, frees, clears, copies and compares memory for the driver, taking pool memory through
 * the installed services table. Both allocation functions raise one count per block obtained and
 * PlatformFreeMemory raises the other per block given back, so a gap between the two counts shows
 * blocks still held.
 */
#include "driver/frame/platform_memory.h"

#include <cstring>

#include "driver/frame/adapter.h"
#include "driver/frame/platform_services.h"
#include "platform/trace/trace.h"

namespace {
// Plain counters, as the driver keeps them (no locking: one logical processor).
ULONG g_AllocCount = 0;
ULONG g_FreeCount = 0;
}  // namespace

NTSTATUS PlatformAllocateMemory(PADAPTER pAd, PVOID* ppMem, ULONG Length, ULONG Tag) {
    NDIS_HANDLE handle = pAd ? pAd->AdapterHandle : nullptr;
    PVOID p = nullptr;
    // Stops at the first success. There is no pause between tries, and after the sixth failure p
    // is still null and is stored as such.
    for (int tries = 0; tries < 6 && p == nullptr; ++tries) p = PlatformOs()->pfnAllocateMemory(handle, Length, Tag);
    *ppMem = p;
    if (p == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "PlatformAllocateMemory() fail, Length = %u\n", Length);
        return STATUS_UNSUCCESSFUL;
    }
    // Only blocks that exist are counted, so that the halt report's two counts can match.
    g_AllocCount++;
    return NDIS_STATUS_SUCCESS;
}

void PlatformFreeMemory(PVOID pMem, ULONG Length) {
    // A null pointer is not counted, so freeing a failed allocation keeps the two counts
    // comparable.
    if (pMem == nullptr) return;
    PlatformOs()->pfnFreeMemory(pMem, Length);
    g_FreeCount++;
}

void PlatformZeroMemoryVar(PVOID pMem, SIZE_T Length) {
    if (pMem == nullptr || Length == 0) return;
    std::memset(pMem, 0, Length);
}

void PlatformMoveMemoryVar(PVOID pDst, const void* pSrc, SIZE_T Length) {
    if (pDst == nullptr || pSrc == nullptr || Length == 0) return;
    std::memcpy(pDst, pSrc, Length);
}

void PlatformFillMemory(PVOID pMem, SIZE_T Length, UCHAR Fill) {
    if (pMem == nullptr || Length == 0) return;
    std::memset(pMem, Fill, Length);
}

void PlatformShiftMemory(PVOID pDst, const void* pSrc, SIZE_T Length) {
    if (pDst == nullptr || pSrc == nullptr || Length == 0) return;
    std::memmove(pDst, pSrc, Length);
}

ULONG PlatformEqualMemory(const void* pA, const void* pB, SIZE_T Length) {
    // Returns before either pointer is read, so with a zero length both may be null.
    if (Length == 0) return 1;
    return std::memcmp(pA, pB, Length) == 0 ? 1 : 0;
}

ULONG PlatformCompareMemoryOrder(const void* pA, const void* pB, SIZE_T Length) {
    const auto* a = static_cast<const UCHAR*>(pA);
    const auto* b = static_cast<const UCHAR*>(pB);
    for (SIZE_T i = 0; i < Length; ++i) {
        // Bytes compare as unsigned and the first difference decides: {1, 0x80} against {1, 0x7F}
        // returns 1 at i = 1.
        if (a[i] > b[i]) return 1;
        if (a[i] < b[i]) return 2;
    }
    return 0;
}

PVOID PlatformAllocateBlock(NDIS_HANDLE Handle, ULONG Length, ULONG Tag) {
    PVOID p = PlatformOs()->pfnAllocateMemory(Handle, Length, Tag);
    // Raises the same count as PlatformAllocateMemory, so these blocks belong with
    // PlatformFreeMemory too.
    if (p != nullptr) g_AllocCount++;
    return p;
}

ULONG PlatformGetAllocCount() { return g_AllocCount; }
ULONG PlatformGetFreeCount() { return g_FreeCount; }
