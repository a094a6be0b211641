// NET_BUFFER_LIST pools and the indication side of NDIS 6, for the model.
#include "platform/ndis/nbl.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/kernel/model_lock.h"
#include "platform/kernel/sim_internal.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"

namespace {

constexpr ULONG kMdlTag = KxTag("NdMd");
constexpr ULONG kHostTag = KxTag("NdHs");
// PoolOf compares this value with the first field of whatever a handle points at, and FreePool
// clears it, so a handle passes only while it leads to a live pool object.
constexpr ULONG kPoolMagic = 0x4E424C50;

// The object behind both kinds of pool handle. The handle is simply its address, which is why
// PoolOf can cast it straight back.
struct NblPool {
    ULONG magic;
    ULONG tag;
    // Set only for an NBL pool whose parameters asked for it.
    // NdisAllocateNetBufferAndNetBufferList returns null on a pool without it.
    bool allocateNetBuffer;
    bool isNbPool;
    // Counts NBLs and NET_BUFFERs together. An NBL allocated with its NET_BUFFER adds two, and
    // freeing it takes both off, so FreePool expects zero once everything has come back.
    LONG outstanding;
};

// Everything the host side can ask about, guarded by mu. Two pairs of vectors run in parallel,
// held with heldBy and completions with completedBy: entry i of one belongs to entry i of the
// other, so any change to one must be made to its partner under the same lock.
struct State {
    kxsim::ModelMutex mu;
    std::deque<kxsim::ReceiveIndication> indications;  // the last kReceiveIndicationWindow
    uint64_t indicationCount = 0;                      // every one since the last reset or clear
    std::vector<PNET_BUFFER_LIST> held;
    std::vector<NDIS_HANDLE> heldBy;  // the adapter that indicated each held NBL
    std::vector<std::pair<PNET_BUFFER_LIST, NDIS_STATUS>> completions;
    std::vector<NDIS_HANDLE> completedBy;                // the adapter that completed each send
    std::deque<kxsim::StatusIndicationRecord> statuses;  // the last kStatusIndicationWindow
    uint64_t statusCount = 0;                            // every one since the last reset or clear
    uint32_t pools = 0;
    std::vector<std::pair<uint64_t, std::function<void(const kxsim::ReceiveIndication&)>>> receiveObservers;
    std::vector<std::pair<uint64_t, std::function<void(const kxsim::StatusIndicationRecord&)>>> statusObservers;
    // The last id given out, shared by receive and status observers, so an id is not repeated
    // between the two lists.
    uint64_t lastObserver = 0;
};
State& S() {
    // Made on first use and never deleted, so a call that arrives while static objects are being
    // destroyed still finds the state.
    static auto* s = new State;
    return *s;
}

// The host's own receiver, when it has one (read without the lock: set only while no driver context runs).
kxsim::HostReceiver g_receiver{};

// Turns a handle back into its pool. The allocating and freeing functions come through here, so a
// null or foreign handle ends in a bug check naming the cause.
NblPool* PoolOf(NDIS_HANDLE h) {
    auto* p = static_cast<NblPool*>(h);
    if (p == nullptr || p->magic != kPoolMagic) kxsim::BugCheck("NDIS: not a NET_BUFFER(_LIST) pool handle");
    return p;
}

// Fills a NET_BUFFER over an MDL chain. DataOffset keeps the offset from the start of the chain,
// while CurrentMdl and CurrentMdlOffset give the same position as one MDL and an offset inside it,
// which is where NbBytes starts reading.
void InitNb(PNET_BUFFER nb, NDIS_HANDLE pool, PMDL mdl, ULONG offset, SIZE_T length) {
    std::memset(nb, 0, sizeof(*nb));
    nb->NdisPoolHandle = pool;
    nb->MdlChain = mdl;
    nb->CurrentMdl = mdl;
    nb->DataOffset = offset;
    nb->DataLength = static_cast<ULONG>(length);
    // The current MDL is the one that holds the first data byte.
    ULONG off = offset;
    PMDL m = mdl;
    // With MDLs of 14 and 100 bytes and an offset of 20, the first MDL is passed and the data
    // starts 6 bytes into the second. An offset of exactly 14 lands at byte 0 of the second. The
    // walk stops at the last MDL even if the offset lies beyond it, and a null chain leaves
    // CurrentMdl null.
    while (m != nullptr && off >= m->ByteCount && m->Next != nullptr) {
        off -= m->ByteCount;
        m = m->Next;
    }
    nb->CurrentMdl = m;
    nb->CurrentMdlOffset = off;
}

// The host's record of a send completion, out of line: the hand-back to a receiver set by the host (a bench)
// then needs none of its registers.
[[gnu::noinline]] void RecordSendCompletions(NDIS_HANDLE MiniportAdapterHandle, PNET_BUFFER_LIST NetBufferLists) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    for (PNET_BUFFER_LIST nbl = NetBufferLists; nbl != nullptr;) {
        PNET_BUFFER_LIST next = nbl->Next;
        // The status is copied now, so a later change to the NBL does not alter the record. The
        // NBL itself is kept as a pointer only.
        S().completions.push_back({nbl, nbl->Status});
        S().completedBy.push_back(MiniportAdapterHandle);
        nbl = next;
    }
}

}  // namespace

// ---- MDLs ---------------------------------------------------------------------------------------

PMDL NdisAllocateMdl(NDIS_HANDLE, PVOID VirtualAddress, UINT Length) {
    // Only the descriptor is allocated. The buffer stays the caller's and must outlive the MDL's
    // use, and NdisFreeMdl likewise releases the one descriptor, neither the buffer nor any MDL
    // linked through Next.
    auto* m = static_cast<PMDL>(kxsim::PoolAlloc(sizeof(MDL), kMdlTag));
    if (m == nullptr) return nullptr;
    MmInitializeMdl(m, VirtualAddress, Length);
    MmBuildMdlForNonPagedPool(m);
    return m;
}

void NdisFreeMdl(PMDL Mdl) { kxsim::PoolFree(Mdl); }

// ---- pools --------------------------------------------------------------------------------------

NDIS_HANDLE NdisAllocateNetBufferListPool(NDIS_HANDLE, NET_BUFFER_LIST_POOL_PARAMETERS* p) {
    // The header must name the right type, exactly revision 1 and at least the size of that
    // revision. A larger size is accepted, and anything else gives a null handle before memory is
    // taken.
    if (p == nullptr || p->Header.Type != NDIS_OBJECT_TYPE_DEFAULT ||
        p->Header.Revision != NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1 ||
        p->Header.Size < NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1) {
        return nullptr;
    }
    // The caller's tag marks the pool object and is also stored in it, so each NBL or NET_BUFFER
    // allocated from the pool carries the same tag.
    auto* pool = static_cast<NblPool*>(kxsim::PoolAlloc(sizeof(NblPool), p->PoolTag));
    if (pool == nullptr) return nullptr;
    *pool = NblPool{kPoolMagic, p->PoolTag, p->fAllocateNetBuffer != 0, false, 0};
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    S().pools++;
    return pool;
}

NDIS_HANDLE NdisAllocateNetBufferPool(NDIS_HANDLE, NET_BUFFER_POOL_PARAMETERS* p) {
    if (p == nullptr || p->Header.Type != NDIS_OBJECT_TYPE_DEFAULT ||
        p->Header.Revision != NET_BUFFER_POOL_PARAMETERS_REVISION_1 ||
        p->Header.Size < NDIS_SIZEOF_NET_BUFFER_POOL_PARAMETERS_REVISION_1) {
        return nullptr;
    }
    // The same object as an NBL pool has, but with allocateNetBuffer false, so a combined
    // allocation from this handle returns null.
    auto* pool = static_cast<NblPool*>(kxsim::PoolAlloc(sizeof(NblPool), p->PoolTag));
    if (pool == nullptr) return nullptr;
    *pool = NblPool{kPoolMagic, p->PoolTag, false, true, 0};
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    S().pools++;
    return pool;
}

// Frees either kind of pool. A null handle is ignored, and objects still outstanding are reported
// before the release.
static void FreePool(NDIS_HANDLE h) {
    if (h == nullptr) return;
    NblPool* pool = PoolOf(h);
    // Objects still out hold this pool's handle, and their own free goes through PoolOf to reach
    // the count, so they must be freed before the pool is.
    if (pool->outstanding != 0) kxsim::ReportBug("NDIS: pool freed with NET_BUFFER(_LIST)s still allocated from it");
    // Cleared before the memory goes back, so that the freed block does not go on looking like a
    // live pool.
    pool->magic = 0;
    kxsim::PoolFree(pool);
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    S().pools--;
}

void NdisFreeNetBufferListPool(NDIS_HANDLE PoolHandle) { FreePool(PoolHandle); }
void NdisFreeNetBufferPool(NDIS_HANDLE PoolHandle) { FreePool(PoolHandle); }

// The two context sizes are ignored: no context area is reserved. The NBL comes back zeroed, with
// no NET_BUFFER and with the ownership bit in Flags clear.
PNET_BUFFER_LIST NdisAllocateNetBufferList(NDIS_HANDLE PoolHandle, USHORT, USHORT) {
    NblPool* pool = PoolOf(PoolHandle);
    auto* nbl = static_cast<PNET_BUFFER_LIST>(kxsim::PoolAlloc(sizeof(NET_BUFFER_LIST), pool->tag));
    if (nbl == nullptr) return nullptr;
    std::memset(nbl, 0, sizeof(*nbl));
    nbl->NdisPoolHandle = PoolHandle;
    pool->outstanding++;
    return nbl;
}

// Describes data that already exists. The MDL chain is referenced, not copied, and freeing the
// NET_BUFFER leaves the chain to its owner.
PNET_BUFFER NdisAllocateNetBuffer(NDIS_HANDLE PoolHandle, PMDL MdlChain, ULONG DataOffset, SIZE_T DataLength) {
    NblPool* pool = PoolOf(PoolHandle);
    auto* nb = static_cast<PNET_BUFFER>(kxsim::PoolAlloc(sizeof(NET_BUFFER), pool->tag));
    if (nb == nullptr) return nullptr;
    InitNb(nb, PoolHandle, MdlChain, DataOffset, DataLength);
    pool->outstanding++;
    return nb;
}

void NdisFreeNetBuffer(PNET_BUFFER NetBuffer) {
    if (NetBuffer == nullptr) return;
    // The pool is found through the handle inside the NET_BUFFER, so this has to happen before the
    // memory is released.
    PoolOf(NetBuffer->NdisPoolHandle)->outstanding--;
    kxsim::PoolFree(NetBuffer);
}

PNET_BUFFER_LIST NdisAllocateNetBufferAndNetBufferList(NDIS_HANDLE PoolHandle, USHORT ContextSize,
                                                       USHORT ContextBackFill, PMDL MdlChain, ULONG DataOffset,
                                                       SIZE_T DataLength) {
    NblPool* pool = PoolOf(PoolHandle);
    if (!pool->allocateNetBuffer) return nullptr;
    PNET_BUFFER_LIST nbl = NdisAllocateNetBufferList(PoolHandle, ContextSize, ContextBackFill);
    if (nbl == nullptr) return nullptr;
    PNET_BUFFER nb = NdisAllocateNetBuffer(PoolHandle, MdlChain, DataOffset, DataLength);
    if (nb == nullptr) {
        // The ownership bit is not set yet, so this frees the list alone and brings the
        // outstanding count back to what it was before the call.
        NdisFreeNetBufferList(nbl);
        return nullptr;
    }
    nbl->FirstNetBuffer = nb;
    nbl->Flags |= 0x1;  // the NET_BUFFER belongs to the NBL
    return nbl;
}

void NdisFreeNetBufferList(PNET_BUFFER_LIST nbl) {
    if (nbl == nullptr) return;
    // Only an NBL from NdisAllocateNetBufferAndNetBufferList has this bit. A NET_BUFFER that a
    // caller attached to a plain NBL has to be freed separately with NdisFreeNetBuffer.
    if (nbl->Flags & 0x1) NdisFreeNetBuffer(nbl->FirstNetBuffer);
    PoolOf(nbl->NdisPoolHandle)->outstanding--;
    kxsim::PoolFree(nbl);
}

// ---- indications and completions ----------------------------------------------------------------

namespace {
[[gnu::cold, gnu::noinline]] void CountBug(ULONG chained, ULONG count) {
    kxsim::ReportBug("NdisMIndicateReceiveNetBufferLists: count " + std::to_string(count) + " but the chain holds " +
                     std::to_string(chained));
}
[[gnu::cold, gnu::noinline]] void IrqlFlagBug() {
    kxsim::ReportBug("NdisMIndicateReceiveNetBufferLists: DISPATCH_LEVEL flag below DISPATCH_LEVEL");
}
// What the model checks of every receive indication: the count names the chain, the flag the IRQL (the
// reports kept out of line, so that the checks of a good indication are a few compares).
inline void CheckIndication(ULONG chained, ULONG count, ULONG flags) {
    if (__builtin_expect(chained != count, 0)) CountBug(chained, count);
    // The check runs one way: the flag at any other IRQL is reported, while running at
    // DISPATCH_LEVEL without the flag passes.
    if ((flags & NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL) != 0 && __builtin_expect(KeGetCurrentIrql() != DISPATCH_LEVEL, 0))
        IrqlFlagBug();
}
}  // namespace

namespace {
// An indication the host's records keep (no receiver of its own set): out of line, so that the
// indication to a receiver pays only for its checks.
[[gnu::noinline]] void RecordIndication(NDIS_HANDLE MiniportAdapterHandle, PNET_BUFFER_LIST NetBufferLists,
                                        NDIS_PORT_NUMBER PortNumber, ULONG NumberOfNetBufferLists, ULONG ReceiveFlags) {
    // The count recorded is the one the driver stated, not the one found by walking the chain. The
    // two empty braces are the NBL and frame lists, filled in the loop below.
    kxsim::ReceiveIndication ind{PortNumber, NumberOfNetBufferLists, ReceiveFlags, {}, {}, MiniportAdapterHandle};
    ind.time = kxsim::Now();
    ULONG n = 0;
    for (PNET_BUFFER_LIST nbl = NetBufferLists; nbl != nullptr; nbl = nbl->Next) {
        ind.nbls.push_back(nbl);
        // An NBL without a NET_BUFFER still adds an empty frame, so frames[i] always belongs to
        // nbls[i].
        ind.frames.push_back(kxsim::NbBytes(nbl->FirstNetBuffer));
        ++n;
    }
    CheckIndication(n, NumberOfNetBufferLists, ReceiveFlags);
    std::vector<std::function<void(const kxsim::ReceiveIndication&)>> observers;
    {
        // The observers are copied under the lock and called after it is released, so that one of
        // them can use host functions that take the same lock. An observer removed after this copy
        // may still get this one call.
        std::lock_guard<kxsim::ModelMutex> lk(S().mu);
        for (const auto& o : S().receiveObservers) observers.push_back(o.second);
    }
    for (const auto& o : observers) o(ind);
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    // Unless the driver asked for them back at once, NDIS holds the NBLs until it returns them.
    if ((ReceiveFlags & NDIS_RECEIVE_FLAGS_RESOURCES) == 0) {
        for (auto* nbl : ind.nbls) {
            S().held.push_back(nbl);
            S().heldBy.push_back(MiniportAdapterHandle);
        }
    }
    // Moving the record empties it, so this has to follow the loop over ind.nbls.
    S().indications.push_back(std::move(ind));
    // Raised together with the push, so the count minus the window's size is the number of records
    // already dropped. KeptSince depends on that: after record 1025 arrives, the window holds 1024
    // and the oldest one left is number 1.
    ++S().indicationCount;
    if (S().indications.size() > kxsim::kReceiveIndicationWindow) S().indications.pop_front();
}
}  // namespace

void NdisMIndicateReceiveNetBufferLists(NDIS_HANDLE MiniportAdapterHandle, PNET_BUFFER_LIST NetBufferLists,
                                        NDIS_PORT_NUMBER PortNumber, ULONG NumberOfNetBufferLists, ULONG ReceiveFlags) {
    // The two callbacks are tested separately, here and in NdisMSendNetBufferListsComplete, so a
    // host may take over receives alone and still have its completions recorded.
    if (g_receiver.receive == nullptr)
        return RecordIndication(MiniportAdapterHandle, NetBufferLists, PortNumber, NumberOfNetBufferLists,
                                ReceiveFlags);
    ULONG n = 0;
    // The walk is needed only for the check. The receiver gets the driver's own count, and the
    // port number is not passed on.
    for (PNET_BUFFER_LIST nbl = NetBufferLists; nbl != nullptr; nbl = nbl->Next) ++n;
    CheckIndication(n, NumberOfNetBufferLists, ReceiveFlags);
    g_receiver.receive(g_receiver.context, MiniportAdapterHandle, NetBufferLists, NumberOfNetBufferLists, ReceiveFlags);
}

void NdisMSendNetBufferListsComplete(NDIS_HANDLE MiniportAdapterHandle, PNET_BUFFER_LIST NetBufferLists, ULONG) {
    if (g_receiver.complete != nullptr) {
        g_receiver.complete(g_receiver.context, MiniportAdapterHandle, NetBufferLists);
        return;
    }
    RecordSendCompletions(MiniportAdapterHandle, NetBufferLists);
}

// The indication must not be null, since its fields are read at once.
void NdisMIndicateStatusEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS_INDICATION* s) {
    kxsim::StatusIndicationRecord r{s->PortNumber,   s->StatusCode,        {},           s->Header,
                                    s->SourceHandle, s->DestinationHandle, s->RequestId, MiniportAdapterHandle};
    if (s->StatusBuffer != nullptr && s->StatusBufferSize != 0) {
        auto* b = static_cast<const uint8_t*>(s->StatusBuffer);
        // Copied because the record outlives the call, while the buffer belongs to the miniport. A
        // null buffer or a zero size leaves the copy empty.
        r.buffer.assign(b, b + s->StatusBufferSize);
    }
    r.time = kxsim::Now();
    std::vector<std::function<void(const kxsim::StatusIndicationRecord&)>> observers;
    {
        std::lock_guard<kxsim::ModelMutex> lk(S().mu);
        // The number is the count before this record, so the first is 0. It is set before the push
        // so that the kept copy and the one the observers get both carry it.
        r.number = S().statusCount++;
        S().statuses.push_back(r);
        if (S().statuses.size() > kxsim::kStatusIndicationWindow) S().statuses.pop_front();
        for (const auto& o : S().statusObservers) observers.push_back(o.second);
    }
    // After the record is kept: an observer that wakes the host thread finds it there.
    for (const auto& o : observers) o(r);
}

// ---- host side ----------------------------------------------------------------------------------
namespace kxsim {

// Returns the records and counters to their starting state. Held NBLs are forgotten, not freed or
// returned, and the observers stay registered under their ids.
void NbHostReset() {
    g_receiver = HostReceiver{};
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    S().indications.clear();
    S().indicationCount = 0;
    S().held.clear();
    S().heldBy.clear();
    S().completions.clear();
    S().completedBy.clear();
    S().statuses.clear();
    S().statusCount = 0;
    S().pools = 0;
}

// Gathers the data into one buffer, walking the MDLs from the current position. The result is
// shorter than DataLength if the chain ends first, and empty for a null NET_BUFFER.
std::vector<uint8_t> NbBytes(PNET_BUFFER nb) {
    std::vector<uint8_t> out;
    if (nb == nullptr) return out;
    ULONG left = nb->DataLength;
    ULONG off = nb->CurrentMdlOffset;
    // The offset applies to the first MDL only and is zero from then on. With 120 bytes wanted
    // from offset 6 of a 100-byte MDL, 94 come from that one and 26 from the next.
    for (PMDL m = nb->CurrentMdl; m != nullptr && left > 0; m = m->Next, off = 0) {
        if (off >= m->ByteCount) continue;
        ULONG take = m->ByteCount - off < left ? m->ByteCount - off : left;
        auto* p = static_cast<const uint8_t*>(m->MappedSystemVa) + off;
        out.insert(out.end(), p, p + take);
        left -= take;
    }
    return out;
}

void NdisHostSetReceiver(const HostReceiver& receiver) { g_receiver = receiver; }

// The records of a kept window numbered `count` and on: `total` counts every record ever made, the window
// keeps the last ones.
template <typename Window>
std::vector<typename Window::value_type> KeptSince(const Window& kept, uint64_t total, uint64_t count) {
    const uint64_t first = total - kept.size();  // the number of the oldest record kept
    // With 1500 records made and 1024 kept, the oldest kept is number 476. Asking from 1000 skips
    // 524 and returns 500, while asking from 100 skips nothing and returns all 1024, the dropped
    // ones being gone.
    const uint64_t skip = count > first ? count - first : 0;
    // A count at or past the total gives an empty result. The check also keeps the iterator below
    // from running past the end.
    if (skip >= kept.size()) return {};
    return {kept.begin() + static_cast<std::ptrdiff_t>(skip), kept.end()};
}

std::vector<ReceiveIndication> NdisHostReceiveIndications() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return {S().indications.begin(), S().indications.end()};
}

uint64_t NdisHostReceiveIndicationCount() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return S().indicationCount;
}

std::vector<ReceiveIndication> NdisHostReceiveIndicationsSince(uint64_t count) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return KeptSince(S().indications, S().indicationCount, count);
}

void NdisHostClearReceiveIndications() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    S().indications.clear();
    // Numbering starts again at 0, so a reader must drop a count it saved earlier: with a saved
    // 700 it would get nothing until more than 700 new indications had been made.
    S().indicationCount = 0;
}

uint64_t NdisHostAddReceiveObserver(std::function<void(const ReceiveIndication&)> observer) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    // The id is raised before use, so the first observer gets 1 and 0 can stand for no observer.
    S().receiveObservers.emplace_back(++S().lastObserver, std::move(observer));
    return S().lastObserver;
}

uint64_t NdisHostAddStatusObserver(std::function<void(const StatusIndicationRecord&)> observer) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    S().statusObservers.emplace_back(++S().lastObserver, std::move(observer));
    return S().lastObserver;
}

void NdisHostRemoveStatusObserver(uint64_t id) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    auto& v = S().statusObservers;
    // An unknown id removes nothing, so removing the same observer twice does no harm.
    v.erase(std::remove_if(v.begin(), v.end(), [id](const auto& o) { return o.first == id; }), v.end());
}

void NdisHostRemoveReceiveObserver(uint64_t id) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    auto& v = S().receiveObservers;
    v.erase(std::remove_if(v.begin(), v.end(), [id](const auto& o) { return o.first == id; }), v.end());
}

std::vector<PNET_BUFFER_LIST> NdisHostTakeHeldNbls() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    std::vector<PNET_BUFFER_LIST> v;
    v.swap(S().held);
    // The owners go with the NBLs. Left behind, they would be matched with the next NBLs held and
    // throw off the count per adapter.
    S().heldBy.clear();
    return v;
}

namespace {
// Moves the items of one adapter out of a list kept beside the adapter of each item.
template <typename T>
std::vector<T> TakeOf(std::vector<T>* items, std::vector<NDIS_HANDLE>* owners, NDIS_HANDLE adapter) {
    // Splits both lists in one pass and keeps the order on each side. With items 1, 2, 3 owned by
    // A, B, A, taking A's returns 1 and 3 and leaves 2 with owner B. The caller must hold the
    // lock.
    std::vector<T> mine, rest;
    std::vector<NDIS_HANDLE> restOwners;
    for (size_t i = 0; i < items->size(); ++i) {
        if ((*owners)[i] == adapter) {
            mine.push_back((*items)[i]);
        } else {
            rest.push_back((*items)[i]);
            restOwners.push_back((*owners)[i]);
        }
    }
    items->swap(rest);
    owners->swap(restOwners);
    return mine;
}
}  // namespace

std::vector<PNET_BUFFER_LIST> NdisHostTakeHeldNblsOf(NDIS_HANDLE adapter) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return TakeOf(&S().held, &S().heldBy, adapter);
}

std::vector<std::pair<PNET_BUFFER_LIST, NDIS_STATUS>> NdisHostTakeSendCompletionsOf(NDIS_HANDLE adapter) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return TakeOf(&S().completions, &S().completedBy, adapter);
}

size_t NdisHostHeldNblCountOf(NDIS_HANDLE adapter) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return static_cast<size_t>(std::count(S().heldBy.begin(), S().heldBy.end(), adapter));
}

size_t NdisHostHeldNblCount() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return S().held.size();
}

std::vector<std::pair<PNET_BUFFER_LIST, NDIS_STATUS>> NdisHostTakeSendCompletions() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    std::vector<std::pair<PNET_BUFFER_LIST, NDIS_STATUS>> v;
    v.swap(S().completions);
    S().completedBy.clear();
    return v;
}

std::vector<StatusIndicationRecord> NdisHostStatusIndications() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return {S().statuses.begin(), S().statuses.end()};
}

uint64_t NdisHostStatusIndicationCount() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return S().statusCount;
}

std::vector<StatusIndicationRecord> NdisHostStatusIndicationsSince(uint64_t count) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return KeptSince(S().statuses, S().statusCount, count);
}

void NdisHostClearStatusIndications() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    S().statuses.clear();
    S().statusCount = 0;
}

namespace {
// One allocation holds the whole send: list, buffer, MDL and bytes. The NBL must stay the first
// member, because NdisHostFreeSendNbl frees the block through the NBL's address.
struct HostSend {
    NET_BUFFER_LIST nbl;
    NET_BUFFER nb;
    MDL mdl;
    uint8_t data[1];
};
}  // namespace

PNET_BUFFER_LIST NdisHostBuildSendNbl(const std::vector<uint8_t>& bytes) {
    // The bytes run on past the one-element array at the end, so the size is counted from its
    // offset. Empty input still gets one byte of room, with an MDL and data length of 0.
    size_t size = offsetof(HostSend, data) + (bytes.empty() ? 1 : bytes.size());
    auto* h = static_cast<HostSend*>(PoolAlloc(size, kHostTag));
    std::memset(h, 0, offsetof(HostSend, data));
    if (!bytes.empty()) std::memcpy(h->data, bytes.data(), bytes.size());
    MmInitializeMdl(&h->mdl, h->data, bytes.size());
    MmBuildMdlForNonPagedPool(&h->mdl);
    // Neither the NET_BUFFER nor the NBL has a pool, so this NBL must go back through
    // NdisHostFreeSendNbl. NdisFreeNetBufferList would look up a null pool handle and bug check.
    InitNb(&h->nb, nullptr, &h->mdl, 0, bytes.size());
    h->nbl.FirstNetBuffer = &h->nb;
    return &h->nbl;
}

void NdisHostFreeSendNbl(PNET_BUFFER_LIST nbl) { PoolFree(nbl); }

// Counts pools of both kinds, not the NBLs allocated from them.
uint32_t NdisHostNblPools() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return S().pools;
}

}  // namespace kxsim
