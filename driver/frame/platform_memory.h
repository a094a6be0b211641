// Memory services of the driver's platform layer: pool allocation with the driver's global
// allocation/free counts, and the copy/compare helpers every part of the driver uses.
#pragma once

#include "platform/kernel/kx_types.h"
#include "platform/ndis/ndis.h"

struct ADAPTER;
using PADAPTER = ADAPTER*;

// Up to 6 tries of the pool allocator (the build's, through the services table); STATUS_UNSUCCESSFUL with *ppMem NULL
// after 6 failures.
NTSTATUS PlatformAllocateMemory(PADAPTER pAd, PVOID* ppMem, ULONG Length, ULONG Tag);
// Nothing for NULL.
void PlatformFreeMemory(PVOID pMem, ULONG Length);
// Of a size known only at run time: the C library's copy and clear (platform_memory.cpp).
void PlatformZeroMemoryVar(PVOID pMem, SIZE_T Length);
void PlatformMoveMemoryVar(PVOID pDst, const void* pSrc, SIZE_T Length);
// Nothing for NULL. A clear (and below, a copy) of at most 64 bytes known where it is called (a
// descriptor, a header) is inlined as a few moves; any other goes to the C library's, which is faster
// than the compiler's inline string instructions for anything longer. A clear of 65 to 256 bytes known
// where it is called (a record on the stack, the head of a transmit unit) is inlined as 16-byte stores:
// the compiler would otherwise choose a string instruction whose start-up costs more than the stores.
constexpr SIZE_T kPlatformInlineMemory = 64;
constexpr SIZE_T kPlatformInlineZero = 256;
inline void PlatformZeroMemory(PVOID pMem, SIZE_T Length) {
    if (!__builtin_constant_p(Length) || Length > kPlatformInlineZero) return PlatformZeroMemoryVar(pMem, Length);
    if (pMem == nullptr || Length == 0) return;
    if (Length <= kPlatformInlineMemory) {
        __builtin_memset(pMem, 0, Length);
        return;
    }
    auto* p = static_cast<unsigned char*>(pMem);
    SIZE_T i = 0;
#pragma GCC unroll 16
    for (; i + 16 <= Length; i += 16) __builtin_memset(p + i, 0, 16);
    if (i < Length) __builtin_memset(p + Length - 16, 0, 16);
}
// The clear of a secret (a key, a key schedule, a derived value) about to go out of scope. The compiler
// removes a plain clear of an object nobody reads afterwards; the empty statement after this one takes
// the object's address and claims to read memory, so the stores must be made.
inline void PlatformSecureZeroMemory(PVOID pMem, SIZE_T Length) {
    PlatformZeroMemory(pMem, Length);
    __asm__ __volatile__("" : : "r"(pMem) : "memory");
}
// Nothing when either pointer is NULL or Length is 0; the areas must not overlap.
inline void PlatformMoveMemory(PVOID pDst, const void* pSrc, SIZE_T Length) {
    if (!__builtin_constant_p(Length) || Length > kPlatformInlineMemory)
        return PlatformMoveMemoryVar(pDst, pSrc, Length);
    if (pDst == nullptr || pSrc == nullptr || Length == 0) return;
    __builtin_memcpy(pDst, pSrc, Length);
}
// As PlatformMoveMemory, for areas that may overlap (a body moved within its own buffer).
void PlatformShiftMemory(PVOID pDst, const void* pSrc, SIZE_T Length);
// 1 when the bytes are equal (also for zero bytes), 0 otherwise.
ULONG PlatformEqualMemory(const void* pA, const void* pB, SIZE_T Length);
// 0 equal, 1 when the first differing byte of a is greater, 2 when it is smaller.
ULONG PlatformCompareMemoryOrder(const void* pA, const void* pB, SIZE_T Length);
// Fill with a byte value.
void PlatformFillMemory(PVOID pMem, SIZE_T Length, UCHAR Fill);

// One try of the pool allocator on an NDIS handle (the adapter and port records, before the adapter
// exists); counted when it succeeded; NULL otherwise.
PVOID PlatformAllocateBlock(NDIS_HANDLE Handle, ULONG Length, ULONG Tag);

// The driver's global counts, reported by halt.
ULONG PlatformGetAllocCount();
ULONG PlatformGetFreeCount();
