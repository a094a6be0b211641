// The pool probe: the pool's blocks and the driver's own allocation counts since a mark (the leak check),
// and the sweep that fails the pool's allocations from the k-th on for every k in turn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/kernel/sim_kernel.h"

namespace kxtest {

// Blocks of one pool tag still allocated.
uint64_t PoolTagOutstanding(ULONG tag);
// Blocks still allocated under every tag but `except` (say the host's own adapter handle, "NdAh").
uint64_t PoolOutstandingBesides(ULONG except);
// The tags with blocks still allocated ("0TKX 21KX "), for a failure message.
std::string PoolLeakedTags();

// The pool's blocks and the driver's own counts (PlatformGetAllocCount / PlatformGetFreeCount) at a mark.
class PoolProbe {
  public:
    PoolProbe() { Mark(); }
    void Mark();
    // Pool blocks allocated since the mark and not freed (negative when more were freed).
    int64_t Outstanding() const;
    // The driver's own allocations and frees since the mark.
    ULONG DriverAllocs() const;
    ULONG DriverFrees() const;
    // The pool holds what it held at the mark, and the driver freed as many blocks as it allocated since.
    void ExpectNothingLeft() const;

  private:
    uint64_t blocks_ = 0;
    ULONG allocs_ = 0;
    ULONG frees_ = 0;
};

// Every pool allocation fails after `okCount` more succeed, while the guard lives.
class FailAllocationsAfter {
  public:
    explicit FailAllocationsAfter(uint64_t okCount) { kxsim::PoolFailAfter(okCount); }
    ~FailAllocationsAfter() { kxsim::PoolClearFaults(); }
    FailAllocationsAfter(const FailAllocationsAfter&) = delete;
    FailAllocationsAfter& operator=(const FailAllocationsAfter&) = delete;
};

// The failure sweep: runs `attempt(k)` for k = first, first + stride, ... up to last, each under a scoped
// trace naming k. The attempt arms the fault where the calls it sweeps begin (FailAllocationsAfter(k) fails
// every allocation after the k-th) and returns true when those calls got through every allocation; the
// sweep then ends, as it does at the first failed check.
template <typename Attempt>
void SweepAllocationFailures(uint64_t first, uint64_t last, uint64_t stride, Attempt attempt) {
    for (uint64_t k = first; k <= last; k += stride) {
        SCOPED_TRACE("fault point " + std::to_string(k));
        const bool done = attempt(k);
        if (done || ::testing::Test::HasFailure()) return;
    }
}
// The same over a list of fault points.
template <typename Attempt>
void SweepAllocationFailures(std::initializer_list<uint64_t> points, Attempt attempt) {
    for (uint64_t k : points) {
        SCOPED_TRACE("fault point " + std::to_string(k));
        const bool done = attempt(k);
        if (done || ::testing::Test::HasFailure()) return;
    }
}

}  // namespace kxtest
