// The simulator's operator new and delete. Blocks of up to kMaxCached bytes come from large regions of memory
// that ask the kernel for huge pages, carved in 16-byte size classes; a freed block goes on its thread's free
// list of its class and is handed out again. A traffic run makes and drops the same few buffer sizes for every
// frame (the frame, its payload, its copies on the air, the chip and the peers), and while its queues fill the
// general allocator keeps taking fresh pages, each a page fault of its own; from a huge-page region a fault
// maps 2 MiB at once, and from a free list a block comes back in a few instructions. Larger blocks go to
// malloc and free as before. Sanitizer builds keep the general allocator, so that a use after free is still
// caught.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KX_BLOCK_CACHE_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KX_BLOCK_CACHE_OFF 1
#endif

#if !defined(KX_BLOCK_CACHE_OFF)

namespace {

// Every block carries its size class in a header of the default new alignment, so that the block after it
// keeps that alignment; class 0 is a block of malloc's own (past kMaxCached).
constexpr size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
constexpr size_t kClassBytes = 16;
constexpr size_t kMaxCached = 4096;
constexpr size_t kClasses = kMaxCached / kClassBytes + 1;
// A thread lists at most this many blocks of a class; past it a freed block goes to the shared lists, where a
// thread that allocates what another frees finds it (memory stays bounded when blocks cross threads).
constexpr unsigned kMaxListed = 4096;
// Regions are taken from the kernel in this size, aligned to it (one huge page each).
constexpr size_t kRegion = size_t{2} << 20;

struct alignas(kAlign) Header {
    size_t sizeClass;
};
static_assert(sizeof(Header) == kAlign && kClassBytes % kAlign == 0);

struct FreeBlock {
    FreeBlock* next;
};

// The free lists and the current region of one thread (trivially destructible, so that a block freed late in
// a thread's exit still finds them; `closed` then sends it to the shared lists).
struct Lists {
    FreeBlock* head[kClasses];
    unsigned count[kClasses];
    uint8_t* carve;  // the unused rest of the thread's region
    size_t left;
    bool draining;  // the thread's end hands its lists over (set at the first block listed)
    bool closed;
};
thread_local Lists tLists;

// Blocks listed by threads that have ended, for any thread to take again.
struct Shared {
    std::mutex mu;
    std::atomic<bool> any{false};
    FreeBlock* head[kClasses] = {};
};
// Constant-initialised and never destroyed: blocks are freed until the very last.
constinit Shared gOrphans;
static_assert(std::is_trivially_destructible_v<Shared>);

void Orphan(size_t c, FreeBlock* first, FreeBlock* last) {
    Shared& s = gOrphans;
    std::lock_guard<std::mutex> lk(s.mu);
    last->next = s.head[c];
    s.head[c] = first;
    s.any.store(true, std::memory_order_release);
}

// Hands a thread's listed blocks over when the thread ends.
struct Drain {
    ~Drain() {
        tLists.closed = true;
        for (size_t c = 1; c < kClasses; ++c) {
            FreeBlock* first = tLists.head[c];
            if (first == nullptr) continue;
            FreeBlock* last = first;
            while (last->next != nullptr) last = last->next;
            tLists.head[c] = nullptr;
            tLists.count[c] = 0;
            Orphan(c, first, last);
        }
    }
};
thread_local Drain tDrain;

// A block of class c from the blocks of ended threads, if any.
FreeBlock* TakeOrphan(size_t c) {
    Shared& s = gOrphans;
    if (!s.any.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lk(s.mu);
    FreeBlock* b = s.head[c];
    if (b != nullptr) s.head[c] = b->next;
    return b;
}

// A fresh region of kRegion bytes on a kRegion boundary, backed by huge pages where the kernel has them.
uint8_t* NewRegion() {
    void* m = mmap(nullptr, 2 * kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(m);
    const uintptr_t aligned = (at + kRegion - 1) & ~(kRegion - 1);
    if (aligned > at) munmap(m, aligned - at);
    if (aligned + kRegion < at + 2 * kRegion)
        munmap(reinterpret_cast<void*>(aligned + kRegion), at + kRegion - aligned);
    auto* region = reinterpret_cast<uint8_t*>(aligned);
#if defined(MADV_HUGEPAGE)
    madvise(region, kRegion, MADV_HUGEPAGE);
#endif
    return region;
}

void* Carve(size_t c) {
    const size_t bytes = sizeof(Header) + c * kClassBytes;
    if (tLists.left < bytes) {
        uint8_t* region = NewRegion();
        if (region == nullptr) return nullptr;
        tLists.carve = region;
        tLists.left = kRegion;
    }
    auto* h = reinterpret_cast<Header*>(tLists.carve);
    tLists.carve += bytes;
    tLists.left -= bytes;
    h->sizeClass = c;
    return h + 1;
}

void* Allocate(size_t size) noexcept {
    if (size == 0) size = 1;
    if (size <= kMaxCached) {
        const size_t c = (size + kClassBytes - 1) / kClassBytes;
        if (FreeBlock* b = tLists.head[c]) {
            tLists.head[c] = b->next;
            --tLists.count[c];
            return b;
        }
        if (FreeBlock* b = TakeOrphan(c)) return b;
        return Carve(c);
    }
    if (size > static_cast<size_t>(-1) - sizeof(Header)) return nullptr;
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (h == nullptr) return nullptr;
    h->sizeClass = 0;
    return h + 1;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    Header* h = static_cast<Header*>(p) - 1;
    const size_t c = h->sizeClass;
    if (c == 0) {
        std::free(h);
        return;
    }
    auto* b = static_cast<FreeBlock*>(p);
    if (tLists.closed || tLists.count[c] >= kMaxListed) {
        Orphan(c, b, b);
        return;
    }
    if (!tLists.draining) {
        tLists.draining = true;
        (void)&tDrain;  // its first use has it destroyed, and the lists handed over, at the thread's end
    }
    b->next = tLists.head[c];
    tLists.head[c] = b;
    ++tLists.count[c];
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

#endif
