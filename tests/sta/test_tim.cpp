// The TIM decoder against a reference written from 802.11's TIM element: the AP holds a traffic indication
// virtual bitmap of 2,008 bits (AIDs 0-2007) and sends the octets N1..N2 of it, N1 even, with bitmap
// control = N1 (its bits 1-7 hold N1 / 2) plus the group-traffic bit. A station's bit is 1 exactly when its
// octet lies in N1..N2 and its bit there is set; octets outside are 0 by definition.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "driver/sta/sanity.h"

namespace test_tim {

constexpr int kOctets = 251;  // AIDs 0 to 2007

struct Tim {
    std::vector<uint8_t> element;        // ID, length, content
    std::vector<uint8_t> virtualBitmap;  // what the station must read back, all 251 octets
};

// Encodes octets n1..n2 of the bitmap (octets outside are cleared in the reference, as the standard reads
// them as 0).
Tim Encode(std::vector<uint8_t> bitmap, int n1, int n2, uint8_t dtimCount, uint8_t dtimPeriod, bool group) {
    for (int i = 0; i < kOctets; ++i) {
        if (i < n1 || i > n2) bitmap[i] = 0;
    }
    Tim t;
    t.virtualBitmap = bitmap;
    t.element = {5, static_cast<uint8_t>(3 + n2 - n1 + 1), dtimCount, dtimPeriod,
                 static_cast<uint8_t>(((n1 / 2) << 1) | (group ? 1 : 0))};
    for (int i = n1; i <= n2; ++i) t.element.push_back(bitmap[i]);
    return t;
}

bool ReferenceBit(const std::vector<uint8_t>& bitmap, int aid) { return (bitmap[aid / 8] >> (aid % 8)) & 1; }

// The smallest N1 (even) and N2 that hold every set bit, as an AP picks them.
void MinimalRange(const std::vector<uint8_t>& bitmap, int* n1, int* n2) {
    int first = -1, last = -1;
    for (int i = 0; i < kOctets; ++i) {
        if (bitmap[i] != 0) {
            if (first < 0) first = i;
            last = i;
        }
    }
    if (first < 0) {
        *n1 = 0;
        *n2 = 0;
        return;
    }
    *n1 = first & ~1;
    *n2 = last;
}

void CheckAllAids(const Tim& t, uint8_t dtimCount, bool group, const std::string& what) {
    for (int aid = 1; aid <= 2007; ++aid) {
        UCHAR len = 0, bcast = 0xFF, count = 0xFF, period = 0xFF, me = 0xFF;
        ASSERT_TRUE(MlmeSyncParseTimIe(t.element.data(), static_cast<USHORT>(aid), &len, &bcast, &count, &period, &me));
        ASSERT_EQ(me, ReferenceBit(t.virtualBitmap, aid) ? 1 : 0) << what << " aid " << aid;
        ASSERT_EQ(len, t.element[1]);
        ASSERT_EQ(count, dtimCount);
        ASSERT_EQ(bcast, (group && dtimCount == 0) ? 1 : 0);
    }
}

TEST(TimMessageToMe, RandomBitmapsAgainstTheReference) {
    std::mt19937 rng(20260412);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bitmap(kOctets, 0);
        // A few stations with traffic, clustered or spread, sometimes none.
        const int stations = static_cast<int>(rng() % 12);
        const int centre = 1 + static_cast<int>(rng() % 2007);
        for (int i = 0; i < stations; ++i) {
            int aid = (round % 2) ? centre + static_cast<int>(rng() % 64) - 32 : 1 + static_cast<int>(rng() % 2007);
            if (aid < 1) aid = 1;
            if (aid > 2007) aid = 2007;
            bitmap[aid / 8] |= static_cast<uint8_t>(1u << (aid % 8));
        }
        int n1, n2;
        MinimalRange(bitmap, &n1, &n2);
        const uint8_t dtimCount = static_cast<uint8_t>(rng() % 3);
        const bool group = rng() & 1;
        CheckAllAids(Encode(bitmap, n1, n2, dtimCount, 3, group), dtimCount, group, "minimal");

        // A wider range is as valid: a smaller even N1, a larger N2, random bytes in the extra octets.
        std::vector<uint8_t> noisy = bitmap;
        const int down = static_cast<int>(rng() % 9);
        const int wideN1 = (n1 - down < 0 ? 0 : n1 - down) & ~1;
        int wideN2 = n2 + static_cast<int>(rng() % 20);
        if (wideN2 > kOctets - 1) wideN2 = kOctets - 1;
        for (int i = wideN1; i <= wideN2; ++i) {
            if (i < n1 || i > n2) noisy[i] = static_cast<uint8_t>(rng());
        }
        CheckAllAids(Encode(noisy, wideN1, wideN2, dtimCount, 3, group), dtimCount, group, "wide");

        // Random octets n1..n2 of a random bitmap, the range itself random.
        std::vector<uint8_t> random(kOctets);
        for (auto& o : random) o = static_cast<uint8_t>(rng());
        const int rn1 = static_cast<int>(rng() % kOctets) & ~1;
        const int rn2 = rn1 + static_cast<int>(rng() % (kOctets - rn1));
        CheckAllAids(Encode(random, rn1, rn2, 0, 1, true), 0, true, "random");
    }
}

TEST(TimMessageToMe, FullBitmapAndEdges) {
    std::vector<uint8_t> all(kOctets, 0xFF);
    CheckAllAids(Encode(all, 0, kOctets - 1, 1, 2, true), 1, true, "every octet");
    // The last octet only: AID 2000-2007 set, 1999 not.
    CheckAllAids(Encode(all, 250, 250, 0, 1, false), 0, false, "last octet");
    // A TIM element too short to hold any bitmap octet reads nothing.
    const uint8_t shortTim[] = {5, 3, 0, 1, 1};
    UCHAR len, bcast, count, period, me = 0xFF;
    EXPECT_FALSE(MlmeSyncParseTimIe(shortTim, 1, &len, &bcast, &count, &period, &me));
    EXPECT_EQ(me, 0);
}

}  // namespace test_tim
