// The lock of the model's bookkeeping: never contended in a run (one OS thread runs every context), it still
// excludes when two OS threads take it at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/kernel/model_lock.h"

namespace test_model_lock {

TEST(ModelMutex, TwoOsThreadsCountingUnderItLoseNoIncrement) {
    kxsim::ModelMutex mu;
    uint64_t counter = 0;  // a plain word: only the lock keeps the two read-modify-writes apart
    constexpr int kRounds = 1000000;
    auto count = [&] {
        for (int i = 0; i < kRounds; ++i) {
            std::lock_guard<kxsim::ModelMutex> lk(mu);
            const uint64_t v = counter;
            counter = v + 1;
        }
    };
    std::thread a(count), b(count);
    a.join();
    b.join();
    EXPECT_EQ(counter, uint64_t{2} * kRounds);
    EXPECT_TRUE(mu.try_lock());
    EXPECT_FALSE(mu.try_lock()) << "held: a second take fails";
    mu.unlock();
    EXPECT_TRUE(mu.try_lock());
    mu.unlock();
}

}  // namespace test_model_lock
