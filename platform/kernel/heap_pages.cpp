// The simulator's heap on huge pages (see heap_pages.h).
#include "platform/kernel/heap_pages.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KX_HEAP_FOREIGN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define KX_HEAP_FOREIGN 1
#endif
#endif

namespace kxsim {

#if defined(__linux__) && defined(__GLIBC__) && defined(__LP64__) && defined(MADV_HUGEPAGE) && !defined(KX_HEAP_FOREIGN)
void HeapOnHugePages(size_t span) {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    // Blocks small enough to come from the heap (below malloc's mapping threshold), taken one after the
    // other: the heap grows by the span. All but the last are given back; the last stays taken, so that the
    // span is one free chunk inside the heap (not its top, which malloc would trim) for what follows.
    constexpr size_t kBlock = size_t{120} << 10;
    constexpr size_t kMaxBlocks = 1024;  // 120 MiB at most
    void* blocks[kMaxBlocks];
    size_t n = 0;
    for (; n < kMaxBlocks && n * kBlock < span; ++n) {
        blocks[n] = std::malloc(kBlock);
        if (blocks[n] == nullptr) break;
    }
    if (n < 2) {
        if (n == 1) std::free(blocks[0]);
        return;
    }
    static void* kept = nullptr;  // the last block, never given back
    kept = blocks[n - 1];
    // The blocks taken from the heap's top lie one after the other, a block and its chunk header apart (as
    // the last two are); the first ones may have filled holes further down. The span is the run of adjacent
    // blocks before the last.
    const auto at = [&blocks](size_t i) { return reinterpret_cast<uintptr_t>(blocks[i]); };
    const uintptr_t stride = at(n - 1) - at(n - 2);
    size_t j = n - 1;
    if (at(n - 1) > at(n - 2) && stride >= kBlock && stride <= kBlock + 64)
        while (j > 0 && at(j) - at(j - 1) == stride) --j;
    const uintptr_t first = reinterpret_cast<uintptr_t>(blocks[j]);
    const uintptr_t last = reinterpret_cast<uintptr_t>(kept);
    for (size_t i = 0; i + 1 < n; ++i) std::free(blocks[i]);
    // The free chunk's own words (its links at its start, its size before the last block) are left alone;
    // between them the 2 MiB-aligned spans are marked for huge pages and the small pages that taking the
    // blocks touched are dropped (the chunk's bytes there are free space), so that the spans fault anew, as
    // huge pages.
    const uintptr_t start = (first + 64 + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (last - 64) & ~(kHugePage - 1);
    if (end <= start) return;
    void* spans = reinterpret_cast<void*>(start);
    if (madvise(spans, end - start, MADV_HUGEPAGE) == 0) madvise(spans, end - start, MADV_DONTNEED);
}
#else
void HeapOnHugePages(size_t) {}
#endif

}  // namespace kxsim
