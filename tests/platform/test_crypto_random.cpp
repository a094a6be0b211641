// The kernel's cryptographic random source: the ChaCha20 block function against RFC 8439's vector, and
// KxGenRandom's stream, replayable from the seed and independent of the scheduler's generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/kernel/sim_kernel.h"

namespace test_crypto_random {

TEST(CryptoRandom, ChaCha20BlockFunctionRfc8439Vector) {
    // RFC 8439, 2.3.2.
    uint32_t key[8];
    for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<uint32_t>(4 * i) | static_cast<uint32_t>(4 * i + 1) << 8 |
                 static_cast<uint32_t>(4 * i + 2) << 16 | static_cast<uint32_t>(4 * i + 3) << 24;
    }
    const uint32_t nonce[3] = {0x09000000, 0x4A000000, 0x00000000};
    uint8_t out[64];
    kxsim::ChaCha20Block(key, 1, nonce, out);
    const uint8_t want[64] = {0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15, 0x50, 0x0f, 0xdd, 0x1f, 0xa3,
                              0x20, 0x71, 0xc4, 0xc7, 0xd1, 0xf4, 0xc7, 0x33, 0xc0, 0x68, 0x03, 0x04, 0x22,
                              0xaa, 0x9a, 0xc3, 0xd4, 0x6c, 0x4e, 0xd2, 0x82, 0x64, 0x46, 0x07, 0x9f, 0xaa,
                              0x09, 0x14, 0xc2, 0xd7, 0x05, 0xd9, 0x8b, 0x02, 0xa2, 0xb5, 0x12, 0x9c, 0xd1,
                              0xde, 0x16, 0x4e, 0xb9, 0xcb, 0xd0, 0x83, 0xe8, 0xa2, 0x50, 0x3c, 0x4e};
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

std::vector<UCHAR> Draw(uint64_t seed, ULONG n, bool touchSchedulerRng) {
    kxsim::KernelStart(seed);
    if (touchSchedulerRng) (void)kxsim::Random();
    std::vector<UCHAR> v(n);
    // Drawn in uneven pieces across block boundaries.
    ULONG off = 0;
    for (ULONG piece : {1u, 63u, 65u, 3u}) {
        EXPECT_EQ(KxGenRandom(v.data() + off, piece), STATUS_SUCCESS);
        off += piece;
    }
    EXPECT_EQ(KxGenRandom(v.data() + off, n - off), STATUS_SUCCESS);
    kxsim::KernelStop();
    return v;
}

TEST(CryptoRandom, SameSeedSameBytesOtherSeedOtherBytes) {
    auto a = Draw(42, 300, false);
    EXPECT_EQ(a, Draw(42, 300, true));  // the scheduler's generator does not shift the stream
    auto b = Draw(43, 300, false);
    EXPECT_NE(a, b);
    size_t same = 0;
    for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
    EXPECT_LT(same, 20u);
    EXPECT_EQ(KxGenRandom(a.data(), 1), STATUS_UNSUCCESSFUL);  // no simulation running
}

}  // namespace test_crypto_random
