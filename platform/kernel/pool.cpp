// Pool memory of the model: every block carries its tag, counts are kept per tag, and allocations can be
// made to fail (the n-th attempt, or every attempt with a tag).
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <unordered_map>
#include "platform/kernel/model_lock.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "platform/kernel/address_map.h"
#include "platform/kernel/sim_internal.h"
#include "platform/kernel/sim_kernel.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_POOL_HAS_ASAN 1
#endif
#endif
#ifndef KX_POOL_HAS_ASAN
#define KX_POOL_HAS_ASAN 0
#endif
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define KX_POOL_PATTERN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_POOL_PATTERN 1
#endif
#endif

#if KX_POOL_PATTERN && (defined(__SANITIZE_ADDRESS__) || KX_POOL_HAS_ASAN)
#define KX_POOL_RECYCLE_LARGE 1
#include <deque>

#include <sanitizer/asan_interface.h>
#else
#define KX_POOL_RECYCLE_LARGE 0
#endif

namespace {
#if KX_POOL_RECYCLE_LARGE
// Under the address sanitizer, large blocks (an adapter's or a port's, a megabyte and more, and the Wi-Fi
// Direct control block's 130 KiB) freed go into a queue, poisoned, and the oldest of the size asked is taken
// again: the sanitizer maps every block above its largest size class (128 KiB, less the redzones) afresh and
// unmaps it at free, so that an adapter made per test input or per injected fault spent most of its time in
// page faults. A use after free still meets poisoned memory for as long as the block waits in the queue (up
// to kHeldBytes in all, the oldest given back to malloc first), as it would meet the sanitizer's quarantine.
struct LargeBlocks {
    static constexpr size_t kMinBytes = 120 * 1024;
    static constexpr size_t kHeldBytes = 64 * 1024 * 1024;
    struct Held {
        void* m;
        size_t bytes;
    };
    std::deque<Held> held;
    size_t heldBytes = 0;

    void* Take(size_t bytes) {
        if (bytes < kMinBytes) return nullptr;
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (it->bytes != bytes) continue;
            void* m = it->m;
            held.erase(it);
            heldBytes -= bytes;
            ASAN_UNPOISON_MEMORY_REGION(m, bytes);
            return m;
        }
        return nullptr;
    }
    // Keeps a freed block; false when it is to go back to malloc.
    bool Keep(void* m, size_t bytes) {
        if (bytes < kMinBytes || bytes > kHeldBytes) return false;
        while (heldBytes + bytes > kHeldBytes) {
            ASAN_UNPOISON_MEMORY_REGION(held.front().m, held.front().bytes);
            std::free(held.front().m);
            heldBytes -= held.front().bytes;
            held.pop_front();
        }
        ASAN_POISON_MEMORY_REGION(m, bytes);
        held.push_back(Held{m, bytes});
        heldBytes += bytes;
        return true;
    }
};
#endif
#if !KX_POOL_PATTERN
// The optimised builds keep a few freed blocks of each of the sizes freed last for the next allocation of
// that size (a driver that takes and gives back the same work buffers for every frame goes round these,
// not through malloc). The debug and sanitizer builds free at once, so that a use after free is caught.
struct FreeBlocks {
    static constexpr size_t kSizes = 8;
    static constexpr size_t kPerSize = 16;
    static constexpr size_t kMaxBytes = 4096;
    struct Bucket {
        size_t bytes = 0;
        size_t count = 0;
        std::array<void*, kPerSize> blocks{};
    };
    std::array<Bucket, kSizes> buckets{};
    size_t nextVictim = 0;

    // The bucket used last (a driver takes and gives back blocks of one size several at a time): tried
    // before the others.
    size_t last = 0;

    void* Take(size_t bytes) {
        Bucket& hot = buckets[last];
        if (hot.bytes == bytes && hot.count != 0) return hot.blocks[--hot.count];
        for (size_t i = 0; i < kSizes; ++i) {
            Bucket& b = buckets[i];
            if (b.bytes == bytes && b.count != 0) {
                last = i;
                return b.blocks[--b.count];
            }
        }
        return nullptr;
    }
    // Keeps a freed block; false when it is to go back to malloc.
    bool Keep(void* m, size_t bytes) {
        if (bytes > kMaxBytes) return false;
        Bucket& hot = buckets[last];
        if (hot.bytes == bytes) {  // sizes are unique among the buckets: this is the one the scan would find
            if (hot.count == kPerSize) return false;
            hot.blocks[hot.count++] = m;
            return true;
        }
        Bucket* empty = nullptr;
        for (size_t i = 0; i < kSizes; ++i) {
            Bucket& b = buckets[i];
            if (b.bytes == bytes) {
                if (b.count == kPerSize) return false;
                b.blocks[b.count++] = m;
                last = i;
                return true;
            }
            if (empty == nullptr && b.count == 0) empty = &b;
        }
        if (empty == nullptr) {  // every size has blocks: the oldest bucket by turn gives its blocks back
            empty = &buckets[nextVictim];
            nextVictim = (nextVictim + 1) % kSizes;
            Release(*empty);
        }
        empty->bytes = bytes;
        empty->blocks[0] = m;
        empty->count = 1;
        last = static_cast<size_t>(empty - buckets.data());
        return true;
    }
    static void Release(Bucket& b) {
        for (size_t i = 0; i < b.count; ++i) std::free(b.blocks[i]);
        b.count = 0;
    }
    void Clear() {
        for (Bucket& b : buckets) Release(b);
    }
};
#endif

struct Block {
    kxsim::TagCount* count = nullptr;  // its tag's counts (a map node: it stays put)
    SIZE_T bytes = 0;
    void* owner = nullptr;  // PoolAllocOwned's owner
};
struct Pool {
    kxsim::ModelMutex mu;
    kxsim::AddressMap<Block> blocks;
    std::map<ULONG, kxsim::TagCount> byTag;
    kxsim::TagCount* lastCount = nullptr;  // the counts of the tag allocated last
    uint64_t attempts = 0;
    uint64_t failAt = 0;  // absolute attempt number that fails, 0 none
    std::map<ULONG, bool> failTags;
    bool failAfterArmed = false;
    // True while any failure is armed (failAt, failTags or failAfterArmed): an allocation checks nothing
    // more otherwise.
    bool faultsArmed = false;
    void NoteFaults() { faultsArmed = failAt != 0 || !failTags.empty() || failAfterArmed; }
    uint64_t failAfterLeft = 0;
#if !KX_POOL_PATTERN
    FreeBlocks freed;
#endif
#if KX_POOL_RECYCLE_LARGE
    LargeBlocks large;
#endif
};
// The C library's allocator by default gives every block of 128 KiB and more its own mapping, and hands the
// top of its heap back to the system whenever a few hundred KiB lie free there. An adapter takes several
// megabytes in blocks of a few KiB to a few hundred (transmit rings, receive buffers, reorder slots) and gives
// them all back at halt, and a test makes and halts adapters by the hundred (one per injected fault): so each
// adapter was mapped afresh, page by page, and unmapped again. Large blocks stay in the heap and its top is
// kept, so that the next adapter reuses the pages of the last. (The sanitizer builds have their own allocator.)
void TuneMalloc() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD) && !KX_POOL_HAS_ASAN && !defined(__SANITIZE_ADDRESS__)
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

// Made at first use, so that an allocation from another file's static initialiser finds it; never destroyed, as
// blocks may be freed during static destruction.
Pool& P() {
    static auto* p = [] {
        TuneMalloc();
        return new Pool;
    }();
    return *p;
}
}  // namespace

namespace kxsim {

void PoolReset() {
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    p.byTag.clear();
    p.blocks.ForEach([](void* ptr, const Block&) { std::free(ptr); });
    p.blocks.Clear();
#if !KX_POOL_PATTERN
    p.freed.Clear();
#endif
    p.lastCount = nullptr;
    p.attempts = 0;
    p.failAt = 0;
    p.failTags.clear();
    p.NoteFaults();
}

PVOID PoolAlloc(SIZE_T bytes, ULONG tag) { return PoolAllocOwned(bytes, tag, nullptr); }

PVOID PoolAllocOwned(SIZE_T bytes, ULONG tag, void* owner) {
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    p.attempts++;
    if (p.faultsArmed) {
        if (p.failAt != 0 && p.attempts == p.failAt) return nullptr;
        auto ft = p.failTags.find(tag);
        if (ft != p.failTags.end() && ft->second) return nullptr;
        if (p.failAfterArmed) {
            if (p.failAfterLeft == 0) return nullptr;
            p.failAfterLeft--;
        }
    }
    const size_t size = bytes == 0 ? 1 : bytes;
#if KX_POOL_RECYCLE_LARGE
    void* m = p.large.Take(size);
    if (m == nullptr) m = std::malloc(size);
#elif KX_POOL_PATTERN
    void* m = std::malloc(size);
#else
    void* m = p.freed.Take(size);
    if (m == nullptr) m = std::malloc(size);
#endif
    if (m == nullptr) return nullptr;
#if KX_POOL_PATTERN
    // Fresh pool memory is not zeroed on the real system either: fill it with a pattern so that code
    // relying on zeroed memory shows up (in the debug and sanitizer builds, where faults are hunted; the
    // optimised builds leave malloc's contents, as fast as the real pool).
    std::memset(m, 0xCD, bytes);
#endif
    if (p.lastCount == nullptr || p.lastCount->tag != tag) {
        p.lastCount = &p.byTag[tag];
        p.lastCount->tag = tag;
    }
    auto& c = *p.lastCount;
    p.blocks.Insert(m, Block{&c, bytes, owner});
    c.allocs++;
    c.bytesOutstanding += bytes;
    return m;
}

void PoolFree(PVOID m) { PoolFreeOwned(m); }

void* PoolFreeOwned(PVOID m) {
    if (m == nullptr) return nullptr;
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    Block b;
    if (!p.blocks.Take(m, &b)) {
        BugCheck("pool free of a block that is not allocated (double free or foreign pointer)");
    }
    auto& c = *b.count;
    c.frees++;
    c.bytesOutstanding -= b.bytes;
#if KX_POOL_RECYCLE_LARGE
    if (!p.large.Keep(m, b.bytes)) std::free(m);
#elif KX_POOL_PATTERN
    std::free(m);
#else
    const size_t size = b.bytes == 0 ? 1 : b.bytes;
    if (!p.freed.Keep(m, size)) std::free(m);
#endif
    return b.owner;
}

void PoolClearOwners() {
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    p.blocks.ForEachValue([](Block& b) { b.owner = nullptr; });
}

std::vector<TagCount> PoolByTag() {
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    std::vector<TagCount> v;
    for (auto& [t, c] : p.byTag) v.push_back(c);
    return v;
}

uint64_t PoolOutstanding() {
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    return p.blocks.Size();
}

uint64_t PoolAllocationCount() {
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    return p.attempts;
}

void PoolFailNth(uint64_t n) {
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    p.failAt = n == 0 ? 0 : p.attempts + n;
    p.NoteFaults();
}

void PoolFailTag(uint32_t tag, bool fail) {
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    p.failTags[tag] = fail;
    p.NoteFaults();
}

void PoolFailAfter(uint64_t okCount) {
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    p.failAfterArmed = true;
    p.failAfterLeft = okCount;
    p.NoteFaults();
}

void PoolClearFaults() {
    auto& p = P();
    std::lock_guard<kxsim::ModelMutex> lk(p.mu);
    p.failAt = 0;
    p.failTags.clear();
    p.failAfterArmed = false;
    p.NoteFaults();
}

std::string TagName(uint32_t tag) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

}  // namespace kxsim

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T NumberOfBytes, ULONG Tag) { return kxsim::PoolAlloc(NumberOfBytes, Tag); }
void ExFreePoolWithTag(PVOID P, ULONG) { kxsim::PoolFree(P); }
void ExFreePool(PVOID P) { kxsim::PoolFree(P); }
