// The simulator's operator new and delete: freed blocks of up to kMaxCached bytes are kept on per-thread free
// lists, one per 16-byte size class, and handed out again. A traffic run makes and drops the same few buffer
// sizes for every frame (the frame, its payload, its copies on the air, the chip and the peers), which the
// general allocator serves with a search of its bins and a merge of free neighbours each time; from a free
// list a block comes back in a few instructions. Larger blocks go to malloc and free as before. Sanitizer
// builds keep the general allocator, so that a use after free is still caught.
#include <cstddef>
#include <cstdlib>
#include <new>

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
// A free list stops growing at this many blocks; past it a freed block goes back to malloc.
constexpr unsigned kMaxListed = 4096;

struct alignas(kAlign) Header {
    size_t sizeClass;
};
static_assert(sizeof(Header) == kAlign);

struct FreeBlock {
    FreeBlock* next;
};

// The free lists of one thread (trivially destructible, so a block freed late in a thread's exit still finds
// them; `closed` then sends it to free).
struct Lists {
    FreeBlock* head[kClasses];
    unsigned count[kClasses];
    bool draining;  // the thread's end drains its lists (set at the first block listed)
    bool closed;
};
thread_local Lists tLists;

// Gives a thread's listed blocks back to malloc when the thread ends.
struct Drain {
    ~Drain() {
        tLists.closed = true;
        for (size_t c = 1; c < kClasses; ++c) {
            while (FreeBlock* b = tLists.head[c]) {
                tLists.head[c] = b->next;
                std::free(reinterpret_cast<Header*>(b) - 1);
            }
            tLists.count[c] = 0;
        }
    }
};
thread_local Drain tDrain;

void* Allocate(size_t size) noexcept {
    if (size == 0) size = 1;
    const size_t c = size <= kMaxCached ? (size + kClassBytes - 1) / kClassBytes : 0;
    if (c != 0) {
        if (FreeBlock* b = tLists.head[c]) {
            tLists.head[c] = b->next;
            --tLists.count[c];
            return b;
        }
    }
    const size_t bytes = c != 0 ? c * kClassBytes : size;
    if (bytes > static_cast<size_t>(-1) - sizeof(Header)) return nullptr;
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
    if (h == nullptr) return nullptr;
    h->sizeClass = c;
    return h + 1;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    Header* h = static_cast<Header*>(p) - 1;
    const size_t c = h->sizeClass;
    if (c == 0 || tLists.closed || tLists.count[c] >= kMaxListed) {
        std::free(h);
        return;
    }
    if (!tLists.draining) {
        tLists.draining = true;
        (void)&tDrain;  // its first use has it destroyed, and the lists drained, at the thread's end
    }
    auto* b = static_cast<FreeBlock*>(p);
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
