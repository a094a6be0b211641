/*
 * Derives leak figures from the simulated kernel's per-tag counts and the driver's own counters.
 * The free functions look at the whole pool, while PoolProbe subtracts the values saved by Mark.
 */
#include "tests/support/pool_probe.h"

#include "driver/frame/platform_memory.h"

namespace kxtest {

uint64_t PoolTagOutstanding(ULONG tag) {
    for (const auto& t : kxsim::PoolByTag())
        if (t.tag == tag) return t.allocs - t.frees;
    // A tag the pool has no entry for counts as nothing outstanding.
    return 0;
}

uint64_t PoolOutstandingBesides(ULONG except) {
    uint64_t n = 0;
    for (const auto& t : kxsim::PoolByTag())
        if (t.tag != except) n += t.allocs - t.frees;
    return n;
}

std::string PoolLeakedTags() {
    std::string s;
    for (const auto& t : kxsim::PoolByTag())
        if (t.allocs != t.frees) s += kxsim::TagName(t.tag) + " ";
    return s;
}

void PoolProbe::Mark() {
    blocks_ = kxsim::PoolOutstanding();
    allocs_ = PlatformGetAllocCount();
    frees_ = PlatformGetFreeCount();
}

int64_t PoolProbe::Outstanding() const {
    // Signed, so 5 blocks at the mark and 3 now give -2 instead of wrapping.
    return static_cast<int64_t>(kxsim::PoolOutstanding()) - static_cast<int64_t>(blocks_);
}

ULONG PoolProbe::DriverAllocs() const { return PlatformGetAllocCount() - allocs_; }
ULONG PoolProbe::DriverFrees() const { return PlatformGetFreeCount() - frees_; }

void PoolProbe::ExpectNothingLeft() const {
    // The tags printed may include blocks older than the mark.
    EXPECT_EQ(Outstanding(), 0) << PoolLeakedTags();
    EXPECT_EQ(DriverAllocs(), DriverFrees());
}

}  // namespace kxtest
