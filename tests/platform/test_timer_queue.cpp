// The kernel's timer queue: through heavy churn of inserts, removals, new keys and expiries it yields its
// entries in the order an ordered map of (due time, sequence) does, each with its own payload, and a slot
// freed is reused without the old entry showing through.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "platform/kernel/timer_queue.h"

namespace test_timer_queue {

using Queue = kxsim::TimerQueue<uint64_t>;

TEST(TimerQueue, AgreesWithAnOrderedMapThroughChurn) {
    Queue q;
    std::map<kxsim::TimerKey, uint64_t> ref;           // key -> payload
    std::map<kxsim::TimerKey, Queue::Handle> handles;  // key -> the queue's handle
    std::mt19937_64 rng(11);
    uint64_t seq = 0;
    auto pickLive = [&]() {
        auto it = handles.begin();
        std::advance(it, static_cast<long>(rng() % handles.size()));
        return it;
    };
    for (int step = 0; step < 100000; ++step) {
        const unsigned op = static_cast<unsigned>(rng() % 8);
        if (op <= 3 || handles.empty()) {
            // Due times from a small range: many ties, broken by the sequence.
            const kxsim::TimerKey key{rng() % 64, ++seq};
            const uint64_t payload = rng();
            // Half the entries filled in their slot (a freed slot holds what its last entry left).
            handles[key] = op % 2 == 0 ? q.Insert(key, payload) : q.InsertWith(key, [&](uint64_t& e) { e = payload; });
            ref[key] = payload;
        } else if (op == 4) {
            auto it = pickLive();
            q.Remove(it->second);
            EXPECT_FALSE(q.Holds(it->second));
            ref.erase(it->first);
            handles.erase(it);
        } else if (op == 5) {
            auto it = pickLive();
            const kxsim::TimerKey key{rng() % 64, ++seq};
            const Queue::Handle h = it->second;
            q.Rekey(h, key);
            EXPECT_TRUE(q.Holds(h));
            ref[key] = ref[it->first];
            ref.erase(it->first);
            handles.erase(it);
            handles[key] = h;
        } else {
            // Expire the earliest.
            ASSERT_FALSE(q.Empty());
            const Queue::Handle h = q.Top();
            const auto first = ref.begin();
            EXPECT_EQ(q.TopKey().due, first->first.due);
            EXPECT_EQ(q.TopKey().seq, first->first.seq);
            EXPECT_EQ(q.At(h), first->second);
            EXPECT_EQ(handles.at(first->first), h);
            if (step % 2 == 0) {
                q.Remove(h);
            } else {
                q.At(h) = 0;  // the caller resets what it takes out, then gives the slot back
                q.ReleaseTop();
            }
            EXPECT_FALSE(q.Holds(h));
            handles.erase(first->first);
            ref.erase(first);
        }
        ASSERT_EQ(q.Size(), ref.size());
        ASSERT_EQ(q.Empty(), ref.empty());
        if (!ref.empty()) {
            ASSERT_EQ(q.TopKey().seq, ref.begin()->first.seq);
            ASSERT_EQ(q.At(q.Top()), ref.begin()->second);
        }
        if (step % 4999 == 0) {
            for (const auto& [key, h] : handles) {
                ASSERT_TRUE(q.Holds(h));
                EXPECT_EQ(q.KeyOf(h).seq, key.seq);
                EXPECT_EQ(q.At(h), ref.at(key));
            }
        }
    }
    // Drained in key order.
    while (!ref.empty()) {
        ASSERT_FALSE(q.Empty());
        EXPECT_EQ(q.TopKey().seq, ref.begin()->first.seq);
        q.Remove(q.Top());
        ref.erase(ref.begin());
    }
    EXPECT_TRUE(q.Empty());
}

TEST(TimerQueue, FreedSlotIsReusedWithItsPayloadReset) {
    kxsim::TimerQueue<std::vector<int>> q;
    const auto a = q.Insert({5, 1}, std::vector<int>{1, 2, 3});
    const auto b = q.Insert({5, 2}, std::vector<int>{4});
    EXPECT_EQ(q.Top(), a);  // equal due times: the lower sequence first
    q.Remove(a);
    EXPECT_FALSE(q.Holds(a));
    EXPECT_TRUE(q.At(a).empty());  // the removed entry's payload is gone
    EXPECT_EQ(q.Top(), b);
    const auto c = q.Insert({3, 3}, std::vector<int>{7});
    EXPECT_EQ(c, a);  // the freed slot
    EXPECT_EQ(q.Top(), c);
    EXPECT_EQ(q.At(c), std::vector<int>{7});
    EXPECT_FALSE(q.Holds(99));
    // A new key later than the other entry's moves it behind.
    q.Rekey(c, {9, 4});
    EXPECT_EQ(q.Top(), b);
    q.Remove(b);
    EXPECT_EQ(q.Top(), c);
    EXPECT_EQ(q.Size(), 1u);
    // The earliest given back as its caller left it, and filled in place by the next insert.
    q.At(c).clear();
    q.ReleaseTop();
    EXPECT_TRUE(q.Empty());
    EXPECT_FALSE(q.Holds(c));
    const auto d = q.InsertWith({2, 5}, [](std::vector<int>& e) { e.push_back(8); });
    EXPECT_EQ(d, c);
    EXPECT_EQ(q.At(d), std::vector<int>{8});
    const auto e = q.InsertWith({1, 6}, [](std::vector<int>& v) { v = {9, 9}; });
    EXPECT_EQ(q.Top(), e);
    EXPECT_EQ(q.At(e), (std::vector<int>{9, 9}));
    q.At(e).clear();
    q.ReleaseTop();
    EXPECT_EQ(q.Top(), d);
    // A detached entry leaves the order but keeps its slot and payload until it is released: no insert
    // takes the slot meanwhile.
    const auto f = q.DetachTop();
    EXPECT_EQ(f, d);
    EXPECT_TRUE(q.Empty());
    EXPECT_FALSE(q.Holds(f));
    const auto g = q.Insert({4, 7}, std::vector<int>{5});
    EXPECT_NE(g, f);
    EXPECT_EQ(q.At(f), std::vector<int>{8});
    q.At(f).clear();
    q.Release(f);
    const auto h = q.Insert({6, 8}, std::vector<int>{6});
    EXPECT_EQ(h, f);
    EXPECT_EQ(q.Top(), g);
    EXPECT_EQ(q.At(h), std::vector<int>{6});
}

}  // namespace test_timer_queue
