// Large pool blocks under the address sanitizer (an adapter's, a port's, the Wi-Fi Direct control block's, every
// one the sanitizer would map afresh): one freed waits poisoned, held for the next of its size instead of going
// back to the sanitizer, so that a use after its free is caught as the sanitizer catches it in any other block,
// and one taken again comes back filled with the fresh-memory pattern, never holding what its last owner wrote.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/kernel/sim_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_TEST_ASAN 1
#endif
#endif

#if defined(KX_TEST_ASAN)
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#endif

namespace test_pool_large {

#if defined(KX_TEST_ASAN)
constexpr SIZE_T kLarge = 1353016;  // a port's block
constexpr ULONG kTag = 0x4c54736b;

unsigned char* Take() { return static_cast<unsigned char*>(kxsim::PoolAlloc(kLarge, kTag)); }

TEST(PoolLargeBlocks, ABlockTakenAgainIsWholeAndHoldsNoneOfItsLastOwnersBytes) {
    unsigned char* a = Take();
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5A, kLarge);
    kxsim::PoolFree(a);
    unsigned char* b = Take();
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(__asan_region_is_poisoned(b, kLarge) != nullptr) << "a block handed out is not wholly usable";
    size_t left = 0;
    for (size_t i = 0; i < kLarge; ++i) left += b[i] == 0x5A;
    EXPECT_EQ(left, 0u);
    kxsim::PoolFree(b);
}

// A block above the sanitizer's largest size class (128 KiB) is held when freed, not handed back to the
// sanitizer (which would unmap it and map the next one afresh); a block the sanitizer keeps in its own size
// classes goes back to it.
TEST(PoolLargeBlocks, BlocksTheSanitizerWouldMapAfreshAreHeldForTheNext) {
    const struct {
        SIZE_T bytes;
        bool held;
    } kCases[] = {{1353016, true} /* a port */,
                  {955688, true} /* an adapter */,
                  {133008, true} /* the Wi-Fi Direct control block */,
                  {31472, false} /* the receive block */};
    for (const auto& c : kCases) {
        void* a = kxsim::PoolAlloc(c.bytes, kTag);
        ASSERT_NE(a, nullptr);
        kxsim::PoolFree(a);
        EXPECT_EQ(__sanitizer_get_ownership(a) != 0, c.held) << c.bytes << " bytes";
    }
}

TEST(PoolLargeBlocksDeathTest, AUseAfterFreeIsCaught) {
    unsigned char* a = Take();
    ASSERT_NE(a, nullptr);
    a[kLarge / 2] = 1;  // in use: no report
    kxsim::PoolFree(a);
    EXPECT_TRUE(__asan_address_is_poisoned(a) && __asan_address_is_poisoned(a + kLarge - 1));
    EXPECT_DEATH(
        {
            volatile unsigned char* p = a;
            p[kLarge / 2] = 2;
        },
        "AddressSanitizer: (use-after-poison|heap-use-after-free)");
}
#endif

}  // namespace test_pool_large
