// The simulator's heap on huge pages.
#pragma once

#include <cstddef>

namespace kxsim {

// Grows the process's heap (malloc's main arena) by about `span` bytes at once, leaves them to malloc as one
// free chunk and asks the system to back its 2 MiB-aligned spans with huge pages: what a run allocates next
// then faults once per 2 MiB instead of once per 4 KiB page. Memory becomes resident only where touched (a
// whole huge page at a time); malloc's settings are left as they are. Does nothing in sanitizer builds (their
// allocator is not malloc's), in 32-bit builds or off Linux/glibc. Call it once, early, before the run allocates much.
void HeapOnHugePages(size_t span);

}  // namespace kxsim
