// The simulator's operator new and delete (tools/wlansim/block_cache.cpp), linked into this program alone:
// blocks keep the default new alignment and their bytes, a freed block comes back for its own size class
// only, the blocks an ended thread listed are taken again by another, and the small blocks' memory is marked
// for huge pages in the kernel's own account of the mapping (/proc/self/smaps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define KX_CACHE_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KX_CACHE_OFF 1
#endif
#endif

void* New(size_t n) { return ::operator new(n); }
void Delete(void* p) { ::operator delete(p); }

TEST(BlockCache, BlocksAreAlignedAndKeepTheirBytes) {
    std::vector<std::pair<uint8_t*, size_t>> blocks;
    for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{100}, size_t{1500}, size_t{1548},
                     size_t{4095}, size_t{4096}, size_t{4097}, size_t{70000}}) {
        for (int k = 0; k < 3; ++k) {
            auto* p = static_cast<uint8_t*>(New(n));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u) << n;
            std::memset(p, static_cast<int>(blocks.size() & 0xFF), n);
            blocks.emplace_back(p, n);
        }
    }
    // No block overlaps another: each still holds its own fill.
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto [p, n] = blocks[i];
        for (size_t j = 0; j < n; ++j)
            if (p[j] != static_cast<uint8_t>(i & 0xFF)) FAIL() << "block " << i << " of " << n << " bytes changed";
    }
    for (const auto& [p, n] : blocks) Delete(p);
}

TEST(BlockCache, AFreedBlockComesBackForItsSizeClassOnly) {
#if defined(KX_CACHE_OFF)
    GTEST_SKIP() << "sanitizer builds keep the general allocator";
#else
    void* a = New(1500);
    Delete(a);
    void* other = New(3000);  // another class: not the freed block
    EXPECT_NE(other, a);
    void* same = New(1496);  // the same 16-byte class as 1500
    EXPECT_EQ(same, a);
    Delete(same);
    Delete(other);
    // Past the cached sizes a block is malloc's: it still works.
    auto* big = static_cast<uint8_t*>(New(5000));
    std::memset(big, 0xA5, 5000);
    Delete(big);
#endif
}

TEST(BlockCache, TheBlocksOfAnEndedThreadAreTakenAgain) {
#if defined(KX_CACHE_OFF)
    GTEST_SKIP() << "sanitizer builds keep the general allocator";
#else
    // The smallest class and a middle one. A thread that has freed nothing of its own takes them: its lists
    // are empty, so what it gets is what the ended thread handed over.
    for (size_t size : {size_t{16}, size_t{2000}}) {
        SCOPED_TRACE(size);
        void* fromThread = nullptr;
        std::thread ending([&] {
            fromThread = New(size);
            Delete(fromThread);  // listed on the thread, handed over when it ends
        });
        ending.join();
        void* again = nullptr;
        std::thread taking([&] { again = New(size); });
        taking.join();
        EXPECT_EQ(again, fromThread);
        Delete(again);
    }
#endif
}

// Blocks that one thread allocates and another frees: past what a thread lists of a class, the freeing
// thread hands them to the shared lists, and the allocating thread takes them again while the other still
// runs (memory stays bounded).
TEST(BlockCache, BlocksFreedOnAnotherThreadComeBackWhileItRuns) {
#if defined(KX_CACHE_OFF)
    GTEST_SKIP() << "sanitizer builds keep the general allocator";
#else
    constexpr size_t kSize = 3000;    // a class this program uses nowhere else
    constexpr size_t kBlocks = 4200;  // more than a thread lists of one class
    std::vector<void*> blocks;
    for (size_t k = 0; k < kBlocks; ++k) blocks.push_back(New(kSize));
    std::promise<void> freed, taken;
    std::thread freeing([&] {
        for (void* b : blocks) Delete(b);
        freed.set_value();
        taken.get_future().wait();
    });
    freed.get_future().wait();
    void* again = New(kSize);
    taken.set_value();
    freeing.join();
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), again), blocks.end());
    Delete(again);
#endif
}

TEST(BlockCache, SmallBlocksLieInMemoryMarkedForHugePages) {
#if defined(KX_CACHE_OFF)
    GTEST_SKIP() << "sanitizer builds keep the general allocator";
#else
    {
        std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string modes;
        if (!std::getline(thp, modes) || modes.find("[never]") != std::string::npos)
            GTEST_SKIP() << "the kernel gives no transparent huge pages";
    }
    std::unique_ptr<uint8_t[]> small(new uint8_t[1500]);
    std::unique_ptr<uint8_t[]> large(new uint8_t[64 * 1024]);
    // The mapping holding an address, and whether its VmFlags carry "hg" (MADV_HUGEPAGE).
    auto marked = [](const void* p) -> std::optional<bool> {
        const auto at = reinterpret_cast<uintptr_t>(p);
        std::ifstream smaps("/proc/self/smaps");
        std::string line;
        bool inside = false;
        while (std::getline(smaps, line)) {
            uintptr_t lo = 0, hi = 0;
            if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &lo, &hi) == 2 &&
                line.find(' ') > line.find('-')) {
                inside = at >= lo && at < hi;
                continue;
            }
            if (inside && line.rfind("VmFlags:", 0) == 0) return line.find(" hg") != std::string::npos;
        }
        return std::nullopt;
    };
    const auto smallMarked = marked(small.get());
    const auto largeMarked = marked(large.get());
    ASSERT_TRUE(smallMarked.has_value() && largeMarked.has_value()) << "no /proc/self/smaps entry";
    EXPECT_TRUE(*smallMarked);
    EXPECT_FALSE(*largeMarked);  // malloc's own memory: left as it was
#endif
}

}  // namespace
