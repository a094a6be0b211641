// Thread-creation faults of the model: a test makes the n-th PsCreateSystemThread from now fail with
// STATUS_INSUFFICIENT_RESOURCES, as the kernel does when it has no room for another thread.
#pragma once

#include <cstdint>

namespace kxsim {

// The n-th creation from now fails (1 = the next); 0 disables.
void ThreadCreateFailNth(uint64_t n);
// Consumed by PsCreateSystemThread: true when this creation is the one to fail.
bool ThreadCreateFaultDue();

}  // namespace kxsim
