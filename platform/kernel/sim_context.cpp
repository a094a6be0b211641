// Execution contexts of the simulated threads: fibers (a stack switch of our own), swapcontext user contexts,
// or OS threads.
// Under AddressSanitizer every stack switch is announced (start/finish switch fiber), so that it knows which
// stack is live and keeps no stale shadow for a released stack.
#include "platform/kernel/sim_context.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

// Fibers: a switch of our own on x86-64 (the callee-saved registers, the SSE control and status word and
// the x87 control word, as the System V ABI asks a callee to keep them). swapcontext, the other user-level
// switch, also sets the signal mask: a system call per hand-over.
#if defined(__x86_64__) && defined(__ELF__)
#define KX_HAVE_FIBERS 1
#else
#define KX_HAVE_FIBERS 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN 1
#endif
#endif
#if KX_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if KX_HAVE_FIBERS
// KxFiberJump(save, to, data): pushes the callee-saved registers and the two control words, stores the stack
// pointer in *save, takes `to` as the stack pointer, pops what was pushed there and returns data (in rax, and
// in rdi for a context's first run). KxFiberEntry is where a new context's first jump returns to: its start
// routine (r12 of its first frame) is called with the jump's data and never returns.
extern "C" void* KxFiberJump(void** save, void* to, void* data);
extern "C" void KxFiberEntry();
asm(R"(
    .text
    .globl KxFiberJump
    .hidden KxFiberJump
    .type KxFiberJump, @function
    .p2align 4
KxFiberJump:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    movq %rdx, %rax
    movq %rdx, %rdi
    ret
    .size KxFiberJump, .-KxFiberJump

    .globl KxFiberEntry
    .hidden KxFiberEntry
    .type KxFiberEntry, @function
    .p2align 4
KxFiberEntry:
    callq *%r12
    ud2
    .size KxFiberEntry, .-KxFiberEntry
)");
#endif

namespace kxsim::ctx {

struct Context {
    HandOver kind = HandOver::Fibers;
    Entry entry = nullptr;
    void* arg = nullptr;
    // Fibers and user contexts: the stack mapping (a guard page at its low end), none for the main context.
    char* map = nullptr;
    size_t mapSize = 0;
    // The usable stack as AddressSanitizer sees it (learned from the switch for the main context).
    const void* stackBottom = nullptr;
    size_t stackSize = 0;
    void* fakeStack = nullptr;
    // Fibers: the stack pointer the context was left at (its saved registers on top).
    void* sp = nullptr;
    ucontext_t uc{};
    // OS threads.
    std::thread thread;
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::jmp_buf exit{};
};

namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr size_t kStackSize = 8u << 20;  // reserved, touched pages only are committed
#else
constexpr size_t kStackSize = 2u << 20;
#endif
constexpr size_t kStackCache = 32;

size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// Released stacks are kept for the next context (a thread is created per work item burst and per driver
// thread; mapping a fresh stack each time costs more than the switch).
std::vector<char*>& StackCache() {
    static auto* v = new std::vector<char*>;
    return *v;
}

void AllocateStack(Context* c) {
    const size_t size = kStackSize + PageSize();
    char* m = nullptr;
    auto& cache = StackCache();
    if (!cache.empty()) {
        m = cache.back();
        cache.pop_back();
    } else {
        void* p =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (p == MAP_FAILED) {
            std::fprintf(stderr, "simulated kernel: no memory for a thread stack\n");
            std::abort();
        }
        m = static_cast<char*>(p);
        mprotect(m, PageSize(), PROT_NONE);  // guard page: an overflow faults instead of corrupting
    }
    c->map = m;
    c->mapSize = size;
    c->stackBottom = m + PageSize();
    c->stackSize = kStackSize;
}

void ReleaseStack(Context* c) {
    if (c->map == nullptr) return;
#if KX_ASAN
    // Frames that never returned leave poisoned red zones behind; the next owner starts clean.
    __asan_unpoison_memory_region(c->map + PageSize(), kStackSize);
#endif
    auto& cache = StackCache();
    if (cache.size() < kStackCache) {
        cache.push_back(c->map);
    } else {
        munmap(c->map, c->mapSize);
    }
    c->map = nullptr;
}

// --- AddressSanitizer switch annotations --------------------------------------------------------------

// The switch in flight: who is leaving, who resumes.
struct Jump {
    Context* from;
    Context* to;
};

inline void AnnounceSwitch(Context* from, Context* to, bool fromEnds) {
#if KX_ASAN
    __sanitizer_start_switch_fiber(fromEnds ? nullptr : &from->fakeStack, to->stackBottom, to->stackSize);
#else
    (void)from;
    (void)to;
    (void)fromEnds;
#endif
}

// Called in the resumed context: j->to is the context now running, j->from the one that left.
inline void CompleteSwitch(const Jump& j) {
#if KX_ASAN
    __sanitizer_finish_switch_fiber(j.to->fakeStack, &j.from->stackBottom, &j.from->stackSize);
#else
    (void)j;
#endif
}

// --- fibers ---------------------------------------------------------------------------------------------
#if KX_HAVE_FIBERS
void Resumed(void* data) { CompleteSwitch(*static_cast<Jump*>(data)); }

void FiberStart(void* data) {
    Resumed(data);
    Context* self = static_cast<Jump*>(data)->to;
    self->entry(self->arg);
    std::fprintf(stderr, "simulated kernel: a context returned from its entry\n");
    std::abort();
}

// The first frame of a new context, as KxFiberJump leaves one: the control words, r15 .. r12, rbx, rbp, then
// the return address. The stack's top is page-aligned; the frame sits 16-aligned below it, so that the start
// routine is called with the stack aligned as the ABI asks.
void* FirstFrame(char* top) {
    uint32_t mxcsr = 0;
    uint16_t fpucw = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fpucw));
    auto* frame = reinterpret_cast<uint64_t*>(top - 16) - 8;
    frame[0] = mxcsr | (uint64_t{fpucw} << 32);
    frame[1] = frame[2] = frame[3] = 0;                  // r15, r14, r13
    frame[4] = reinterpret_cast<uint64_t>(&FiberStart);  // r12
    frame[5] = frame[6] = 0;                             // rbx, rbp
    frame[7] = reinterpret_cast<uint64_t>(&KxFiberEntry);
    return frame;
}
#endif

// --- swapcontext user contexts ---------------------------------------------------------------------------
// One switch at a time (the contexts share one OS thread): the switcher leaves its record here.
Jump g_ucJump{};

void UserContextStart() {
    Jump j = g_ucJump;
    CompleteSwitch(j);
    j.to->entry(j.to->arg);
    std::fprintf(stderr, "simulated kernel: a context returned from its entry\n");
    std::abort();
}

// --- OS threads --------------------------------------------------------------------------------------------
void Wake(Context* c) {
    {
        std::lock_guard<std::mutex> lk(c->mu);
        c->go = true;
    }
    c->cv.notify_one();
}

void Sleep(Context* c) {
    std::unique_lock<std::mutex> lk(c->mu);
    c->cv.wait(lk, [c] { return c->go; });
    c->go = false;
}

void ThreadStart(Context* c) {
    Sleep(c);
    if (setjmp(c->exit) == 0) c->entry(c->arg);
    // SwitchFinal jumped back here: the OS thread ends (joined by Destroy).
}

}  // namespace

bool Available(HandOver kind) {
#if KX_HAVE_FIBERS
    (void)kind;
    return true;
#else
    return kind != HandOver::Fibers;
#endif
}

HandOver DefaultKind() {
#if KX_HAVE_FIBERS
    return HandOver::Fibers;
#else
    return HandOver::UserContexts;
#endif
}

const char* KindName(HandOver kind) {
    switch (kind) {
        case HandOver::Fibers:
            return "fibers";
        case HandOver::UserContexts:
            return "ucontext";
        case HandOver::OsThreads:
            return "threads";
    }
    return "?";
}

Context* CreateMain(HandOver kind) {
    auto* c = new Context();
    c->kind = kind;
    return c;
}

Context* Create(HandOver kind, Entry entry, void* arg) {
    auto* c = new Context();
    c->kind = kind;
    c->entry = entry;
    c->arg = arg;
    switch (kind) {
        case HandOver::Fibers:
#if KX_HAVE_FIBERS
            AllocateStack(c);
            c->sp = FirstFrame(c->map + c->mapSize);
            break;
#else
            std::fprintf(stderr, "simulated kernel: built without fibers\n");
            std::abort();
#endif
        case HandOver::UserContexts:
            AllocateStack(c);
            getcontext(&c->uc);
            c->uc.uc_stack.ss_sp = c->map + PageSize();
            c->uc.uc_stack.ss_size = kStackSize;
            c->uc.uc_link = nullptr;
            makecontext(&c->uc, &UserContextStart, 0);
            break;
        case HandOver::OsThreads:
            c->thread = std::thread(&ThreadStart, c);
            break;
    }
    return c;
}

void Switch(Context* from, Context* to) {
    switch (to->kind) {
        case HandOver::Fibers: {
#if KX_HAVE_FIBERS
            Jump j{from, to};
            AnnounceSwitch(from, to, false);
            Resumed(KxFiberJump(&from->sp, to->sp, &j));
#endif
            break;
        }
        case HandOver::UserContexts: {
            g_ucJump = Jump{from, to};
            AnnounceSwitch(from, to, false);
            swapcontext(&from->uc, &to->uc);
            CompleteSwitch(g_ucJump);
            break;
        }
        case HandOver::OsThreads:
            Wake(to);
            Sleep(from);
            break;
    }
}

void SwitchFinal(Context* from, Context* to) {
    switch (to->kind) {
        case HandOver::Fibers: {
#if KX_HAVE_FIBERS
            Jump j{from, to};
            AnnounceSwitch(from, to, true);
            KxFiberJump(&from->sp, to->sp, &j);
#endif
            break;
        }
        case HandOver::UserContexts:
            g_ucJump = Jump{from, to};
            AnnounceSwitch(from, to, true);
            setcontext(&to->uc);
            break;
        case HandOver::OsThreads:
            Wake(to);
            std::longjmp(from->exit, 1);
    }
    std::fprintf(stderr, "simulated kernel: an ended context was resumed\n");
    std::abort();
}

void Destroy(Context* c, bool ended) {
    if (c == nullptr) return;
    if (c->kind == HandOver::OsThreads) {
        if (c->thread.joinable()) {
            if (!ended) {
                // Never woken again: the OS thread waits on this record for the rest of the process.
                c->thread.detach();
                return;
            }
            c->thread.join();
        }
        delete c;
        return;
    }
    ReleaseStack(c);
    delete c;
}

}  // namespace kxsim::ctx
