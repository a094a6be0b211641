// Execution contexts of the simulated threads: fcontext fibers, swapcontext user contexts, or OS threads.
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

#if KX_HAVE_FCONTEXT
#include <boost/context/detail/fcontext.hpp>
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
#if KX_HAVE_FCONTEXT
    boost::context::detail::fcontext_t fctx = nullptr;
#endif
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

// --- fcontext fibers ------------------------------------------------------------------------------------
#if KX_HAVE_FCONTEXT
namespace bc = boost::context::detail;

void Resumed(bc::transfer_t t) {
    auto* j = static_cast<Jump*>(t.data);
    j->from->fctx = t.fctx;
    CompleteSwitch(*j);
}

void FiberStart(bc::transfer_t t) {
    Resumed(t);
    Context* self = static_cast<Jump*>(t.data)->to;
    self->entry(self->arg);
    std::fprintf(stderr, "simulated kernel: a context returned from its entry\n");
    std::abort();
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
#if KX_HAVE_FCONTEXT
    (void)kind;
    return true;
#else
    return kind != HandOver::Fibers;
#endif
}

HandOver DefaultKind() {
#if KX_HAVE_FCONTEXT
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
#if KX_HAVE_FCONTEXT
            AllocateStack(c);
            c->fctx = bc::make_fcontext(c->map + c->mapSize, kStackSize, &FiberStart);
            break;
#else
            std::fprintf(stderr, "simulated kernel: built without fcontext fibers\n");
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
#if KX_HAVE_FCONTEXT
            Jump j{from, to};
            AnnounceSwitch(from, to, false);
            Resumed(bc::jump_fcontext(to->fctx, &j));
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
#if KX_HAVE_FCONTEXT
            Jump j{from, to};
            AnnounceSwitch(from, to, true);
            bc::jump_fcontext(to->fctx, &j);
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
