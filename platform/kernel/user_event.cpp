// Event objects opened by a user-mode process: each has a 32-bit handle (multiples of 4 from 0x204, as a
// process's handle table gives them), a KEVENT that kernel code signals, and a reference count. The handle
// holds one reference, kernel code one per ObReferenceObjectByHandle; the object goes when the last one
// is released. A release without a reference is reported as a bug.
#include <cstdint>
#include <map>
#include <memory>

#include "platform/kernel/sim_internal.h"
#include "platform/kernel/sim_kernel.h"

namespace {

struct UserEvent {
    KEVENT Event;
    int KernelRefs = 0;
    bool HandleOpen = true;
};

std::map<uint32_t, std::unique_ptr<UserEvent>>& Table() {
    static std::map<uint32_t, std::unique_ptr<UserEvent>> table;
    return table;
}
uint32_t g_nextHandle = 0x204;

UserEvent* ByHandle(uint32_t handle) {
    auto it = Table().find(handle);
    return it == Table().end() ? nullptr : it->second.get();
}

void DropIfUnused(uint32_t handle) {
    UserEvent* e = ByHandle(handle);
    if (e != nullptr && !e->HandleOpen && e->KernelRefs == 0) Table().erase(handle);
}

int g_typeMarker;

}  // namespace

PVOID ExEventObjectType = &g_typeMarker;

namespace kxsim {

uint32_t UserEventCreate() {
    const uint32_t h = g_nextHandle;
    g_nextHandle += 4;
    auto e = std::make_unique<UserEvent>();
    KeInitializeEvent(&e->Event, SynchronizationEvent, FALSE);
    Table()[h] = std::move(e);
    return h;
}

bool UserEventTake(uint32_t handle) {
    UserEvent* e = ByHandle(handle);
    if (e == nullptr || e->Event.Header.SignalState == 0) return false;
    e->Event.Header.SignalState = 0;
    return true;
}

int UserEventReferences(uint32_t handle) {
    const UserEvent* e = ByHandle(handle);
    return e == nullptr ? 0 : e->KernelRefs;
}

void UserEventClose(uint32_t handle) {
    UserEvent* e = ByHandle(handle);
    if (e == nullptr) return;
    e->HandleOpen = false;
    DropIfUnused(handle);
}

NTSTATUS UserEventReference(HANDLE Handle, ACCESS_MASK, KPROCESSOR_MODE, PVOID* Object) {
    // A user-mode handle is a 32-bit value; the caller sign-extended it.
    const auto raw = reinterpret_cast<uintptr_t>(Handle);
    const auto handle = static_cast<uint32_t>(raw);
    if (static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(handle))) != raw)
        return STATUS_INVALID_HANDLE;
    UserEvent* e = ByHandle(handle);
    if (e == nullptr || !e->HandleOpen) return STATUS_INVALID_HANDLE;
    e->KernelRefs++;
    *Object = &e->Event;
    return STATUS_SUCCESS;
}

bool UserEventDereference(PVOID Object) {
    for (auto& [handle, e] : Table()) {
        if (&e->Event != Object) continue;
        if (e->KernelRefs == 0) {
            ReportBug("ObDereferenceObject of a user event without a reference");
            return true;
        }
        e->KernelRefs--;
        DropIfUnused(handle);
        return true;
    }
    return false;
}

}  // namespace kxsim
