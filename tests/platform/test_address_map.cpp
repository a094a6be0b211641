// The model's address map: entries found, replaced and removed through heavy churn (removed slots reused,
// the table rebuilt as it grows), and every live entry visited once.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "platform/kernel/address_map.h"

namespace test_address_map {

const void* Key(uintptr_t i) { return reinterpret_cast<const void*>(0x10000 + 16 * i); }

TEST(AddressMap, AgreesWithAnOrderedMapThroughChurn) {
    kxsim::AddressMap<uint64_t> m;
    std::map<const void*, uint64_t> ref;
    EXPECT_EQ(m.Find(Key(1)), nullptr);
    EXPECT_FALSE(m.Erase(Key(1)));
    std::mt19937_64 rng(7);
    for (int step = 0; step < 200000; ++step) {
        const void* k = Key(rng() % 3000);
        switch (rng() % 3) {
            case 0:
            case 1:
                m.Insert(k, static_cast<uint64_t>(step));
                ref[k] = static_cast<uint64_t>(step);
                break;
            default:
                EXPECT_EQ(m.Erase(k), ref.erase(k) == 1);
        }
        if (step % 997 == 0) {
            ASSERT_EQ(m.Size(), ref.size());
            for (const auto& [key, v] : ref) {
                const uint64_t* got = m.Find(key);
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(*got, v);
            }
        }
    }
    size_t visited = 0;
    m.ForEach([&](void* key, uint64_t v) {
        ++visited;
        EXPECT_EQ(ref.at(key), v);
    });
    EXPECT_EQ(visited, ref.size());
    // ForEachValue changes every value in place, and only the values.
    m.ForEachValue([](uint64_t& v) { v += 1; });
    for (const auto& [key, v] : ref) {
        const uint64_t* got = m.Find(key);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, v + 1);
    }
    EXPECT_EQ(m.Size(), ref.size());
    m.Clear();
    EXPECT_TRUE(m.Empty());
    EXPECT_EQ(m.Find(Key(5)), nullptr);
}

// A table that never grows (at most 31 live keys in its 64 slots) sees its runs of neighbours closed up
// by every erase, across the table's end too: each key stays findable after each step.
TEST(AddressMap, ErasesCloseUpRunsWithoutLosingAnEntry) {
    kxsim::AddressMap<uint64_t> m;
    std::map<const void*, uint64_t> ref;
    std::mt19937_64 rng(11);
    for (int step = 0; step < 20000; ++step) {
        const void* k = Key(rng() % 31);
        if (rng() % 2 == 0) {
            m.Insert(k, static_cast<uint64_t>(step));
            ref[k] = static_cast<uint64_t>(step);
        } else if (rng() % 2 == 0) {
            ASSERT_EQ(m.Erase(k), ref.erase(k) == 1);
        } else {
            // Take hands over the value it removes, and refuses a key that is not there.
            uint64_t taken = UINT64_MAX;
            auto want = ref.find(k);
            ASSERT_EQ(m.Take(k, &taken), want != ref.end());
            if (want != ref.end()) {
                ASSERT_EQ(taken, want->second);
                ref.erase(want);
            } else {
                ASSERT_EQ(taken, UINT64_MAX);
            }
        }
        ASSERT_EQ(m.Size(), ref.size());
        for (uintptr_t i = 0; i < 31; ++i) {
            const uint64_t* got = m.Find(Key(i));
            auto want = ref.find(Key(i));
            ASSERT_EQ(got != nullptr, want != ref.end()) << "key " << i << " at step " << step;
            if (got != nullptr) {
                ASSERT_EQ(*got, want->second);
            }
        }
    }
}

}  // namespace test_address_map
