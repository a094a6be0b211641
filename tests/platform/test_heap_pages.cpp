// The simulator's heap on huge pages: what the process's memory map says after the call (the mapping that
// holds the next heap blocks marked for huge pages), and nothing marked for a span under one huge page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/heap_pages.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_TEST_FOREIGN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define KX_TEST_FOREIGN_HEAP 1
#endif
#endif

namespace test_heap_pages {

struct Mapping {
    uintptr_t start = 0, end = 0;
    bool huge = false;    // "hg" among its flags: marked for huge pages
    uint64_t hugeKb = 0;  // its memory on huge pages
};

[[maybe_unused]] std::vector<Mapping> Mappings() {
    std::vector<Mapping> v;
    std::ifstream in("/proc/self/smaps");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("AnonHugePages:", 0) == 0) {
            if (!v.empty()) v.back().hugeKb = std::stoull(line.substr(14));
            continue;
        }
        if (line.rfind("VmFlags:", 0) == 0) {
            if (!v.empty()) v.back().huge = (" " + line.substr(8) + " ").find(" hg ") != std::string::npos;
            continue;
        }
        const size_t dash = line.find('-');
        const size_t space = line.find(' ');
        if (dash == std::string::npos || space == std::string::npos || dash > space) continue;
        if (line.find_first_not_of("0123456789abcdef") != dash) continue;
        Mapping m;
        m.start = static_cast<uintptr_t>(std::stoull(line.substr(0, dash), nullptr, 16));
        m.end = static_cast<uintptr_t>(std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16));
        v.push_back(m);
    }
    return v;
}

[[maybe_unused]] size_t HugeMappings() {
    size_t n = 0;
    for (const Mapping& m : Mappings()) n += m.huge ? 1 : 0;
    return n;
}

// The memory on huge pages of the mappings marked for them.
[[maybe_unused]] uint64_t OnHugePagesKb() {
    uint64_t kb = 0;
    for (const Mapping& m : Mappings()) kb += m.huge ? m.hugeKb : 0;
    return kb;
}

// Whether the system backs memory marked for huge pages with them ("always" or "madvise").
[[maybe_unused]] bool HugePagesOnRequest() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    std::getline(in, mode);
    return mode.find("[always]") != std::string::npos || mode.find("[madvise]") != std::string::npos;
}

[[maybe_unused]] bool OnHugeMapping(const void* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    for (const Mapping& m : Mappings())
        if (a >= m.start && a < m.end) return m.huge;
    return false;
}

TEST(HeapPages, TheNextHeapBlocksComeFromASpanMarkedForHugePages) {
#if defined(KX_TEST_FOREIGN_HEAP) || !defined(__linux__) || !defined(__GLIBC__) || !defined(__LP64__)
    GTEST_SKIP() << "the heap is not malloc's own here, or its span is not marked (32-bit builds)";
#else
    const size_t before = HugeMappings();
    kxsim::HeapOnHugePages(size_t{16} << 20);
    const size_t marked = HugeMappings();
    EXPECT_GT(marked, before);
    // Blocks of a run's sizes taken next (6 MiB) come from the span, past its first, partial huge page on the
    // marked part, and hold what is written to them.
    std::vector<void*> blocks;
    size_t onHuge = 0;
    for (size_t i = 0; i < 128; ++i) {
        const size_t size = (i % 2 == 0) ? 1600 : 96 << 10;
        auto* b = static_cast<uint8_t*>(std::malloc(size));
        ASSERT_NE(b, nullptr);
        std::memset(b, static_cast<int>(i), size);
        blocks.push_back(b);
        onHuge += OnHugeMapping(b) ? 1 : 0;
    }
    EXPECT_GE(onHuge, 32u);
    // The span's small pages touched while it was taken were dropped: what is written now is on huge pages.
    if (HugePagesOnRequest()) {
        EXPECT_GT(OnHugePagesKb(), 0u);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto* b = static_cast<const uint8_t*>(blocks[i]);
        EXPECT_EQ(b[0], static_cast<uint8_t>(i));
        std::free(blocks[i]);
    }
    // A span under one huge page marks nothing more.
    kxsim::HeapOnHugePages(size_t{1} << 20);
    EXPECT_EQ(HugeMappings(), marked);
#endif
}

}  // namespace test_heap_pages
