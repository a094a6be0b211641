// Hooks between the parts of the platform model (kernel, pool, trace, NDIS, framework).
#pragma once

#include "platform/kernel/ke.h"

namespace kxsim {
void PoolReset();
// Keys the cryptographic random source (crypto_random.cpp) from the simulation seed.
void CryptoRandomReset(uint64_t seed);
void TraceReset();
// Queues a routine for the system worker threads (PASSIVE_LEVEL).
void QueueSystemWork(void (*routine)(PVOID), PVOID context);
// A seeded switch point (no effect unless switch points are on and the caller is at PASSIVE_LEVEL).
void SwitchPoint();
// Pool blocks with tags, used by every allocator of the model.
PVOID PoolAlloc(SIZE_T bytes, ULONG tag);
void PoolFree(PVOID p);
// The same with an owner kept in the block's record (the NDIS model's counts of the handle a block was
// allocated with): no second table of blocks. PoolFreeOwned returns the owner (nullptr when none was kept).
PVOID PoolAllocOwned(SIZE_T bytes, ULONG tag, void* owner);
void* PoolFreeOwned(PVOID p);
// Forgets every block's owner (the NDIS model's counts are made anew).
void PoolClearOwners();
// The user-mode event objects (user_event.cpp): a reference by handle for ObReferenceObjectByHandle, and
// the release of one (FALSE when Object is not a user event, so the caller treats it as its own).
NTSTATUS UserEventReference(HANDLE Handle, ACCESS_MASK Access, KPROCESSOR_MODE Mode, PVOID* Object);
bool UserEventDereference(PVOID Object);
}  // namespace kxsim
