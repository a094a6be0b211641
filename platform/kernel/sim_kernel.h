// Host-side control of the simulated kernel: start and stop a simulation, run virtual time, fault
// injection for pool memory, switch points, bug reports. Only the host, the simulated devices and tests
// include this header; the driver sees ke.h only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/ke.h"
#include "platform/kernel/sim_callback.h"
#include "platform/kernel/sim_context.h"

namespace kxsim {

// How the simulated threads hand over the processor (sim_context.h). A new simulation uses the kind set
// here, else the one named by the environment variable KX_HANDOVER ("fibers", "ucontext", "threads"),
// else the fastest the build has. The kind changes speed only: same seed, same trace.
void SetHandOver(HandOver kind);
HandOver CurrentHandOver();  // the running simulation's, or the next one's
bool HandOverAvailable(HandOver kind);

// Starts a simulation: virtual time 0, the calling OS thread becomes the host thread at PASSIVE_LEVEL.
void KernelStart(uint64_t seed);
// Ends a simulation: stops the system worker threads and reports threads that never ended as bugs.
void KernelStop();
bool KernelRunning();

// Virtual time in 100 ns units since KernelStart (64 bits: no limit short of centuries).
uint64_t Now();
// The same as the kernel last moved it, read from any thread (what a progress display shows; 0 before the
// first move).
uint64_t NowFromAnyThread();
inline uint64_t Ms(uint64_t ms) { return ms * 10000ull; }
inline uint64_t Us(uint64_t us) { return us * 10ull; }
inline uint64_t Sec(uint64_t s) { return s * 10000000ull; }

// Blocks the host thread for a span of virtual time, letting every other thread, DPC and work item run.
void RunFor(uint64_t span100ns);
// Runs until pred() holds (checked at every hand-over back to the host) or the span ends; returns pred().
bool RunUntil(const std::function<bool()>& pred, uint64_t maxSpan100ns);

// Seeded extra switch points at platform calls: with probability 1/oneIn a passive-level caller gives the
// processor to another ready thread. Off (0) by default.
void SetSwitchPoints(uint32_t oneIn);
// The seed's generator (deterministic), for simulated devices and tests.
uint64_t Random();
// The ChaCha20 block function (RFC 8439, 2.3) behind KxGenRandom, the kernel's cryptographic random
// source, which is keyed from the seed: same seed, same bytes.
void ChaCha20Block(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], uint8_t out[64]);

// Another processor's action placed at an exact point: the hook runs before every InterlockedExchange
// (with the target and the value about to be stored), on the calling thread; empty to clear. The hook is
// not re-entered by the exchanges it makes itself.
using InterlockedHook = std::function<void(LONG volatile* target, LONG value)>;
void SetInterlockedExchangeHook(InterlockedHook hook);

// Callbacks at a virtual time, run at DISPATCH_LEVEL like a DPC (used by simulated devices; Callback holds a
// small lambda in place).
uint64_t ScheduleAt(uint64_t when100ns, Callback cb);
uint64_t ScheduleAfter(uint64_t delay100ns, Callback cb);
bool CancelScheduled(uint64_t id);
// A callback that runs `period100ns` after it last ran, for ever: the same runs, in the same order among
// the other callbacks, as a callback that schedules itself anew at the end of each run (ScheduleAfter),
// without an event for each period. While idle() holds and nothing else is due, its runs are passed over
// (idle() tells that a run would do nothing: no state of its own changes, nothing is scheduled).
uint64_t SchedulePeriodic(uint64_t period100ns, Callback cb, std::function<bool()> idle);
bool CancelPeriodic(uint64_t id);

// Bugs found by the kernel (a blocking wait above PASSIVE_LEVEL, a spin lock taken twice, a deadlock,
// threads left at stop). By default a bug is printed and the process aborts, as a bug check would;
// a test can take them instead.
void SetBugHandler(std::function<void(const std::string&)> handler);
std::vector<std::string> Bugs();
void ClearBugs();
[[noreturn]] void BugCheck(const std::string& what);
// Called by BugCheck (after its message, before the process aborts): a front end reports the stop as the
// simulator's own and may end the process with its own exit code. Set for the whole process; empty to clear.
void SetBugCheckHandler(std::function<void(const std::string&)> handler);
void ReportBug(const std::string& what);

// Stall history (the last durations passed to KeStallExecutionProcessor, in microseconds).
std::vector<uint32_t> StallHistory();
void ClearStallHistory();

// Pool memory accounting and fault injection.
struct TagCount {
    uint32_t tag;
    uint64_t allocs;
    uint64_t frees;
    uint64_t bytesOutstanding;
};
std::vector<TagCount> PoolByTag();
uint64_t PoolOutstanding();      // blocks not freed
uint64_t PoolAllocationCount();  // successful and failed attempts since KernelStart
void PoolFailNth(uint64_t n);    // the n-th attempt from now fails (1 = the next); 0 disables
void PoolFailTag(uint32_t tag, bool fail);
// After okCount more successful allocations, every attempt fails until the faults are cleared.
void PoolFailAfter(uint64_t okCount);
void PoolClearFaults();
std::string TagName(uint32_t tag);

// Event objects of a user-mode process (the OS side plays the maker's utility): the 32-bit handle the
// process passes down in a request, whether the object was signalled since the last look (the look
// resets it), the references kernel code holds on it, and the handle's close (the object lives on while
// referenced). An unknown handle reads as not signalled with no references.
uint32_t UserEventCreate();
bool UserEventTake(uint32_t handle);
int UserEventReferences(uint32_t handle);
void UserEventClose(uint32_t handle);

// Thread information for tests and reports.
struct ThreadInfo {
    std::string name;
    int priority;
    bool finished;
};
std::vector<ThreadInfo> Threads();
// A thread's creation number (threads created later have larger numbers).
int ThreadId(PKTHREAD thread);
uint64_t HandOverCount();
uint64_t TimerExpiryCount();

}  // namespace kxsim
