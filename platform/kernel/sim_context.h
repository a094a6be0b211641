// Execution contexts of the simulated kernel's threads and the switch between them. Exactly one context
// runs at a time; a switch saves the running one and resumes another. Three ways to switch:
//  - Fibers: user-level stacks switched by a switch of our own (a few nanoseconds), the default
//    on x86-64;
//  - UserContexts: the same stacks switched by glibc's swapcontext (it also saves the signal mask with a
//    system call), the default of the i386 build;
//  - OsThreads: one operating-system thread per context, handed over with a mutex and a condition
//    variable per context (a futex wake and wait per switch), as the kernel first did.
// All three keep the same order of events: the choice changes speed, never a trace.
#pragma once

#include <cstddef>

namespace kxsim {

enum class HandOver { Fibers, UserContexts, OsThreads };

namespace ctx {

struct Context;
using Entry = void (*)(void* arg);

bool Available(HandOver kind);
HandOver DefaultKind();
const char* KindName(HandOver kind);

// The calling operating-system thread's own context (the host's), to switch away from and back to.
Context* CreateMain(HandOver kind);
// A new context that runs entry(arg) when first switched to. entry must never return: a context ends
// with SwitchFinal.
Context* Create(HandOver kind, Entry entry, void* arg);
// Saves the running context in from and resumes to; returns when something switches back to from.
void Switch(Context* from, Context* to);
// Resumes to and never comes back: from has ended and may be destroyed from another context.
[[noreturn]] void SwitchFinal(Context* from, Context* to);
// Releases a context that ended (SwitchFinal) or was never resumed again. A context that was switched
// away from and never ended is abandoned: its stack is released without unwinding it.
void Destroy(Context* c, bool ended);

}  // namespace ctx
}  // namespace kxsim
