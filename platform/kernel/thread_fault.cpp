/*
 * Atomic countdown that picks the one thread creation to fail.
 */
#include "platform/kernel/thread_fault.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_failNth{0};
}  // namespace

namespace kxsim {

void ThreadCreateFailNth(uint64_t n) { g_failNth.store(n); }

bool ThreadCreateFaultDue() {
    uint64_t n = g_failNth.load();
    while (n != 0) {
        // A failed exchange reloads n; from 2, calls return false, then true.
        if (g_failNth.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

}  // namespace kxsim
