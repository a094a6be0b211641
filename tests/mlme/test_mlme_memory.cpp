// The MLME frame-buffer pool (growth past 20, first-returned-first-out, refusal of foreign and returned
// pointers, the halt report of buffers never returned), the management header, the bounded piece copier
// and the pseudo-random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "platform/trace/trace_host.h"
#include "tests/mlme/mlme_fixture.h"
#include "tests/support/pool_probe.h"
#include "tests/support/trace_probe.h"

namespace test_mlme_memory {

// Drives the MLME buffer pool through its take, return, set-up and halt calls, and checks the
// frame helpers and the random generator beside it. The tests read the pool's own counters through
// H() after each step, so they expect TotalNumber 20 and an untouched free list at the start.
// Growth and failure are seen from outside too, by counting trace lines after a mark and
// allocations outstanding under the pool's tag. Two tests halt the pool themselves, and one of
// those builds it again with allocation faults switched on.
class MlmeMemoryTest : public kxtest::MlmeFixture {
  protected:
    MLME_MEMORY_HANDLER& H() { return pAd->Mlme.MemHandler; }
    // A failed take is recorded but doesn't stop the test. Tests that expect a refusal call
    // MlmeAllocateMemoryEx directly instead.
    PVOID Take(ULONG location) {
        PVOID p = nullptr;
        EXPECT_EQ(MlmeAllocateMemoryEx(pAd, location, &p), NDIS_STATUS_SUCCESS);
        return p;
    }
};

TEST_F(MlmeMemoryTest, TheTwentyFirstBufferGrowsThePoolWhichKeepsIt) {
    EXPECT_EQ(H().TotalNumber, 20);
    EXPECT_EQ(H().FreeCount, 20);
    std::vector<PVOID> taken;
    for (ULONG i = 0; i < 20; ++i) taken.push_back(Take(MlmeLocation(1, i)));
    // Read after the first twenty takes, so that the difference of one below is the growth alone.
    const uint64_t before = kxtest::PoolTagOutstanding(MLME_BUFFER_TAG);
    const size_t mark = kxtest::TraceMark();
    taken.push_back(Take(MlmeLocation(1, 21)));
    EXPECT_EQ(kxtest::CountTraces(mark, "Allocate another one"), 1u);
    EXPECT_EQ(kxtest::PoolTagOutstanding(MLME_BUFFER_TAG), before + 1);
    EXPECT_EQ(H().TotalNumber, 21);
    EXPECT_EQ(H().BusyCount, 21);
    // Every buffer holds 2,048 bytes of its own.
    for (size_t i = 0; i < taken.size(); ++i) std::memset(taken[i], static_cast<int>(i), MLME_BUFFER_SIZE);
    // Checked only after all the buffers are filled: if two overlapped, the later fill would have
    // replaced the earlier index at one of these ends.
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(static_cast<PUCHAR>(taken[i])[0], static_cast<UCHAR>(i));
        EXPECT_EQ(static_cast<PUCHAR>(taken[i])[MLME_BUFFER_SIZE - 1], static_cast<UCHAR>(i));
    }
    // All 21 are out at this point, so the order of these returns alone sets the order of the free
    // list.
    for (PVOID p : taken) MlmeFreeMemory(pAd, p);
    EXPECT_EQ(H().FreeCount, 21);
    EXPECT_EQ(H().BusyCount, 0);
    // The buffer returned first is handed out first.
    EXPECT_EQ(Take(7), taken[0]);
    EXPECT_EQ(Take(8), taken[1]);
    EXPECT_EQ(H().TotalNumber, 21);
}

TEST_F(MlmeMemoryTest, ForeignMiddleAndAlreadyReturnedPointersChangeNothing) {
    PVOID a = Take(1);
    PVOID b = Take(2);
    MlmeFreeMemory(pAd, a);
    // 20 less two taken plus one returned is 19, with only b still busy. The bad returns below
    // must leave both counts there.
    EXPECT_EQ(H().FreeCount, 19);
    MlmeFreeMemory(pAd, a);  // a second return of the same buffer
    EXPECT_EQ(H().FreeCount, 19);
    EXPECT_EQ(H().BusyCount, 1);
    MlmeFreeMemory(pAd, static_cast<PUCHAR>(b) + 100);  // into the middle
    MlmeFreeMemory(pAd, nullptr);
    // The pointer passed has 32 bytes of the array on either side, so a look just before it stays
    // inside the array.
    UCHAR own[64] = {};
    MlmeFreeMemory(pAd, own + 32);
    EXPECT_EQ(H().FreeCount, 19);
    EXPECT_EQ(H().BusyCount, 1);
    // The free list holds a returned buffer once: two takes give two buffers.
    PVOID c = Take(3);
    PVOID d = Take(4);
    EXPECT_NE(c, d);
    MlmeFreeMemory(pAd, b);
    MlmeFreeMemory(pAd, c);
    MlmeFreeMemory(pAd, d);
    EXPECT_EQ(H().FreeCount, 20);
}

TEST_F(MlmeMemoryTest, HaltListsBuffersNeverReturnedFreesAllAndRefusesLaterUse) {
    PVOID kept1 = Take(MlmeLocation(3, 1234));
    PVOID kept2 = Take(MlmeLocation(5, 77));
    // Taken and returned at once, so it must not appear in the halt report: two lines are
    // expected, not three.
    MlmeFreeMemory(pAd, Take(9));
    (void)kept1;
    (void)kept2;
    const size_t mark = kxtest::TraceMark();
    MlmeFreeMemoryHandler(pAd);
    EXPECT_EQ(kxtest::CountTraces(mark, "not free the memory"), 2u);
    EXPECT_EQ(kxtest::CountTraces(mark, "Location at (=" + std::to_string(MlmeLocation(3, 1234)) + ")"), 1u);
    EXPECT_EQ(kxtest::CountTraces(mark, "Location at (=" + std::to_string(MlmeLocation(5, 77)) + ")"), 1u);
    EXPECT_EQ(kxtest::CountTraces(mark, "mismatch"), 0u);
    // Halt releases the two buffers still held as well, so kept1 and kept2 dangle from here on.
    EXPECT_EQ(kxtest::PoolTagOutstanding(MLME_BUFFER_TAG), 0u);
    PVOID p = nullptr;
    EXPECT_EQ(MlmeAllocateMemoryEx(pAd, 1, &p), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(p, nullptr);
}

TEST_F(MlmeMemoryTest, APoolBuiltShortGrowsOnDemandAndAnEmptySystemFailsTheTake) {
    MlmeFreeMemoryHandler(pAd);
    // Three allocations succeed and the next fails, so set-up reports an error yet leaves a usable
    // pool of three.
    kxsim::PoolFailAfter(3);
    EXPECT_NE(MlmeInitMemory(pAd, 20, MLME_BUFFER_SIZE), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(H().TotalNumber, 3);
    EXPECT_TRUE(H().Initialized);
    PVOID p[4] = {};
    for (int i = 0; i < 3; ++i) p[i] = Take(i);
    // The three buffers are all out, so this take has to grow the pool while allocations still
    // fail.
    EXPECT_EQ(MlmeAllocateMemoryEx(pAd, 4, &p[3]), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(p[3], nullptr);
    kxsim::PoolClearFaults();
    p[3] = Take(4);
    EXPECT_EQ(H().TotalNumber, 4);
    for (PVOID q : p) MlmeFreeMemory(pAd, q);
}

TEST_F(MlmeMemoryTest, ManagementHeaderBytes) {
    const UCHAR da[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const UCHAR bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const UCHAR own[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    std::memcpy(pPort->CurrentAddress, own, 6);
    UCHAR hdr[24];
    // The 0xEE fill shows any byte the builder leaves unwritten, such as the duration (bytes 2-3)
    // and the sequence control (bytes 22-23), which must be zero.
    std::memset(hdr, 0xEE, sizeof(hdr));
    MlmeInitMgmtHeader(pAd, pPort, hdr, 4, 0, da, bssid);
    const UCHAR want[24] = {0x40, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xAA,
                            0xBB, 0xCC, 0xDD, 0xEE, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(hdr, want, 24));
    // Subtype 13 goes in the upper four bits of byte 0 (13 << 4 = 0xD0), and the 1 lands in bit 0
    // of byte 1.
    MlmeInitMgmtHeader(pAd, pPort, hdr, 13, 1, da, bssid);
    EXPECT_EQ(hdr[0], 0xD0);
    EXPECT_EQ(hdr[1], 0x01);
}

TEST_F(MlmeMemoryTest, PiecesAreCopiedInOrderAndAnOversizeFrameIsDropped) {
    std::vector<UCHAR> buf(MLME_BUFFER_SIZE + 16, 0xCC);
    // Starts at a nonzero value so that the 0 below proves the length was written.
    ULONG len = 77;
    EXPECT_EQ(MlmeBuildOutgoingFrame(buf.data(), &len, MLME_END_OF_ARGS), 0u);
    EXPECT_EQ(len, 0u);
    const UCHAR a[3] = {1, 2, 3};
    const UCHAR b[2] = {9, 8};
    // A piece with zero length or a null pointer adds nothing: 3 + 0 + 0 + 2 = 5.
    EXPECT_EQ(MlmeBuildOutgoingFrame(buf.data(), &len, 3u, a, 0u, b, 2u, nullptr, 2u, b, MLME_END_OF_ARGS), 5u);
    EXPECT_EQ(len, 5u);
    const UCHAR want[6] = {1, 2, 3, 9, 8, 0xCC};
    EXPECT_EQ(0, std::memcmp(buf.data(), want, 6));
    // Exactly a buffer's worth fits; one byte more is dropped without a write past the buffer.
    std::vector<UCHAR> big(MLME_BUFFER_SIZE, 0x11);
    EXPECT_EQ(MlmeBuildOutgoingFrame(buf.data(), &len, 2000u, big.data(), 48u, big.data(), MLME_END_OF_ARGS),
              MLME_BUFFER_SIZE);
    std::fill(buf.begin(), buf.end(), 0xCC);
    // 2000 + 49 = 2049, one over the 2048 limit, so both the result and the length are 0.
    EXPECT_EQ(MlmeBuildOutgoingFrame(buf.data(), &len, 2000u, big.data(), 49u, big.data(), MLME_END_OF_ARGS), 0u);
    EXPECT_EQ(len, 0u);
    for (size_t i = MLME_BUFFER_SIZE; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xCC);
    // Read as a signed 32-bit number this length is -16, which would slip under a signed
    // comparison with the limit.
    EXPECT_EQ(MlmeBuildOutgoingFrame(buf.data(), &len, 0xFFFFFFF0u, big.data(), MLME_END_OF_ARGS), 0u);
}

TEST_F(MlmeMemoryTest, RandomBytesFromTheShiftRegister) {
    RandomSeed(pAd, 1);
    EXPECT_EQ(RandomByte(pAd), 0xD3);
    RandomSeed(pAd, 0);
    // Seed 0 is replaced by 1, hence the same first byte as above.
    EXPECT_EQ(pAd->Mlme.RandomReg, 1u);
    EXPECT_EQ(RandomByte(pAd), 0xD3);
    // The register is 32 bits wide in both builds (sequence worked out by hand from the register rule).
    RandomSeed(pAd, 0x89ABCDEFu);
    const UCHAR want[8] = {0x90, 0x96, 0x57, 0x9F, 0x4D, 0xC1, 0x3F, 0x84};
    for (UCHAR w : want) EXPECT_EQ(RandomByte(pAd), w);
    // Written directly, past RandomSeed's replacement of zero: a zero register yields a zero byte.
    pAd->Mlme.RandomReg = 0;
    EXPECT_EQ(RandomByte(pAd), 0);
    RandomSeed(pAd, 0x1234567);
    std::set<std::vector<UCHAR>> seen;
    for (int i = 0; i < 200; ++i) {
        UCHAR mac[6];
        MlmeGenerateRandomMacAddress(pAd, mac);
        // Bit 0 clear makes the address unicast, and bit 1 set marks it as locally administered.
        EXPECT_EQ(mac[0] & 0x01, 0);
        EXPECT_EQ(mac[0] & 0x02, 0x02);
        seen.insert(std::vector<UCHAR>(mac, mac + 6));
    }
    EXPECT_GT(seen.size(), 190u);
}

}  // namespace test_mlme_memory
