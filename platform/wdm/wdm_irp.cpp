// The I/O manager model's packets: allocation, stack locations, sending down, completion upwards with the
// completion routines (STATUS_MORE_PROCESSING_REQUIRED hands the packet back), cancellation, and the
// ownership checker that watches every step.
#include <cstdio>
#include <cstring>
#include <deque>

#include "platform/kernel/sim_kernel.h"
#include "platform/wdm/wdm_internal.h"

namespace {

using kxsim::wdm::DeviceExt;
using kxsim::wdm::Ext;

// A packet starts as Driver, IofCallDriver makes it Lower, and WdmCompleteIrp makes it Completing
// for its way up. From there it becomes Handed, Finished or Freed; a Handed packet may be sent
// again, completed further with IofCompleteRequest or, if the driver allocated it, freed.
enum class Owner {
    Driver,      // allocated or built, not sent
    Lower,       // sent: the lower driver holds it
    Completing,  // a completion routine runs
    Handed,      // a completion routine returned STATUS_MORE_PROCESSING_REQUIRED
    Finished,    // the completion reached the top of a packet the driver allocated (an error of its own)
    Freed,
};

const char* OwnerName(Owner o) {
    switch (o) {
        case Owner::Driver:
            return "owned by the driver";
        case Owner::Lower:
            return "held by the lower driver";
        case Owner::Completing:
            return "in a completion routine";
        case Owner::Handed:
            return "handed back to the driver";
        case Owner::Finished:
            return "finished";
        case Owner::Freed:
            return "freed";
    }
    return "?";
}

struct Rec {
    Owner owner = Owner::Driver;
    bool built = false;  // IoBuildDeviceIoControlRequest: the I/O manager frees it
    // Starts at 1 and is not reused, so reports tell two packets apart even when the allocator
    // gives them the same address.
    uint64_t serial = 0;
    PDEVICE_OBJECT target = nullptr;
};

// One lock guards all fields. A packet in freed also keeps its entry in irps, with owner Freed, so
// irps alone names each block of memory the checker still has to release.
struct Checker {
    std::mutex mu;
    std::map<PIRP, Rec> irps;
    std::deque<PIRP> freed;  // the packets kept after their free, oldest first
    std::vector<std::string> violations;
    uint64_t serial = 0;
};

Checker& Check() {
    static Checker c;
    return c;
}

// The caller holds the checker's lock, which is not recursive. The line shows the owner at the
// time of the call, so callers report before they change it; without a record the packet prints as
// #0.
void Violation(PIRP irp, const Rec* r, const char* what) {
    char line[256];
    std::snprintf(line, sizeof line, "IRP #%llu (%p, %s): %s", r ? static_cast<unsigned long long>(r->serial) : 0ull,
                  static_cast<void*>(irp), r ? OwnerName(r->owner) : "unknown", what);
    Check().violations.emplace_back(line);
}

// Marks the packet freed (the lock held) and lets the oldest kept one go: a late use of a packet among the
// last kWdmFreedIrpsKept freed is seen as such.
void Retire(PIRP irp, Rec* r) {
    r->owner = Owner::Freed;
    Checker& c = Check();
    c.freed.push_back(irp);
    if (c.freed.size() <= kxsim::kWdmFreedIrpsKept) return;
    PIRP oldest = c.freed.front();
    c.freed.pop_front();
    // The record goes together with the memory; left in the map, it would make WdmIrpCheckReset
    // delete the same address a second time.
    c.irps.erase(oldest);
    ::operator delete(static_cast<void*>(oldest));
}

// The packet's record; a packet the model never made is a violation of its own (nullptr).
Rec* Find(PIRP irp, const char* call) {
    auto it = Check().irps.find(irp);
    if (it == Check().irps.end()) {
        char what[128];
        std::snprintf(what, sizeof what, "%s on a packet the I/O manager never made", call);
        Violation(irp, nullptr, what);
        return nullptr;
    }
    return &it->second;
}

PIRP NewIrp(CCHAR stackSize, bool built) {
    if (stackSize < 1) stackSize = 1;
    const size_t bytes = sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
    auto* mem = static_cast<UCHAR*>(::operator new(bytes));
    std::memset(mem, 0, bytes);
    auto* irp = reinterpret_cast<PIRP>(mem);
    irp->Type = kxsim::wdm::kIoTypeIrp;
    irp->Size = static_cast<USHORT>(bytes);
    irp->StackCount = stackSize;
    // Locations count from 1 and are used from the top down, so a new packet stands one above the
    // top: with two locations CurrentLocation is 3, the next location is Stack[1], and the first
    // send makes it 2.
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Stack = reinterpret_cast<PIO_STACK_LOCATION>(mem + sizeof(IRP));
    std::lock_guard<std::mutex> lk(Check().mu);
    Rec r;
    r.built = built;
    r.serial = ++Check().serial;
    Check().irps[irp] = r;
    return irp;
}

void SetOwner(PIRP irp, Owner o) {
    std::lock_guard<std::mutex> lk(Check().mu);
    auto it = Check().irps.find(irp);
    if (it != Check().irps.end()) it->second.owner = o;
}

// Runs the completion routines from the current location upwards; ends with the packet handed back, or at
// the top: a built packet fills its status block, signals its event and is freed.
void CompleteUpwards(PIRP irp) {
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION& loc = irp->Stack[irp->CurrentLocation - 1];
        // The step comes before the routine runs, so a packet that is handed back stands where it
        // stood before the send and can be sent again through the same location.
        irp->CurrentLocation++;
        PDEVICE_OBJECT above =
            irp->CurrentLocation <= irp->StackCount ? irp->Stack[irp->CurrentLocation - 1].DeviceObject : nullptr;
        PIO_COMPLETION_ROUTINE routine = loc.CompletionRoutine;
        if (routine == nullptr) continue;
        // Read anew for each location, as a routine below may have changed it. The cancel flag
        // counts only together with STATUS_CANCELLED: a cancelled packet that still succeeded goes
        // by SL_INVOKE_ON_SUCCESS, and STATUS_CANCELLED without a cancel goes by
        // SL_INVOKE_ON_ERROR.
        const NTSTATUS st = irp->IoStatus.Status;
        const bool invoke = (irp->Cancel && st == STATUS_CANCELLED) ? (loc.Control & SL_INVOKE_ON_CANCEL) != 0
                            : NT_SUCCESS(st)                        ? (loc.Control & SL_INVOKE_ON_SUCCESS) != 0
                                                                    : (loc.Control & SL_INVOKE_ON_ERROR) != 0;
        if (!invoke) continue;
        SetOwner(irp, Owner::Completing);
        // No lock is held here, since the routine may call functions that take it. Once the packet
        // is marked Handed the driver may free or resend it, so the loop returns without touching
        // it.
        if (routine(above, irp, loc.Context) == STATUS_MORE_PROCESSING_REQUIRED) {
            SetOwner(irp, Owner::Handed);
            return;
        }
    }
    std::unique_lock<std::mutex> lk(Check().mu);
    auto it = Check().irps.find(irp);
    if (it == Check().irps.end()) return;
    if (!it->second.built) {
        Violation(irp, &it->second, "completion reached the top of a packet the driver allocated");
        it->second.owner = Owner::Finished;
        return;
    }
    // The packet joins the back of the kept list and only the front is released, so its fields can
    // still be read below.
    Retire(irp, &it->second);
    PIO_STATUS_BLOCK iosb = irp->UserIosb;
    PKEVENT event = irp->UserEvent;
    lk.unlock();
    // The status block is filled before the event is set, because the waiter reads it on waking
    // and may then let go of both. The lock is already dropped, so a woken thread can enter the
    // checker at once.
    if (iosb != nullptr) *iosb = irp->IoStatus;
    if (event != nullptr) KeSetEvent(event, 0, FALSE);
}

}  // namespace

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) { return NewIrp(StackSize, false); }

void IoFreeIrp(PIRP Irp) {
    std::lock_guard<std::mutex> lk(Check().mu);
    Rec* r = Find(Irp, "IoFreeIrp");
    if (r == nullptr) return;
    if (r->built) {
        Violation(Irp, r, "IoFreeIrp on a packet the I/O manager frees");
        return;
    }
    if (r->owner == Owner::Freed) {
        Violation(Irp, r, "freed twice");
        return;
    }
    if (r->owner == Owner::Lower || r->owner == Owner::Completing) {
        Violation(Irp, r, "freed while in flight");
        return;
    }
    Retire(Irp, r);  // the memory stays a while, so that a late use is seen
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    if (DeviceObject == nullptr) return nullptr;
    // The target device sets the number of locations. Buffers, event and status block are held as
    // bare pointers, so they must stay valid until the packet completes.
    PIRP irp = NewIrp(DeviceObject->StackSize, true);
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    irp->UserBuffer = OutputBuffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : 0x0E;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
    return irp;
}

// CurrentLocation counts from 1 and the array from 0, so the location below the current one is at
// minus 2; this needs a CurrentLocation of at least 2.
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) { return &Irp->Stack[Irp->CurrentLocation - 2]; }
PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) { return &Irp->Stack[Irp->CurrentLocation - 1]; }

void IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context, BOOLEAN InvokeOnSuccess,
                            BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
    // The routine is stored in the lower driver's location, where CompleteUpwards finds it on the
    // way out, so it must be set before IofCallDriver moves the packet down.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->CompletionRoutine = CompletionRoutine;
    next->Context = Context;
    next->Control =
        static_cast<UCHAR>((InvokeOnSuccess ? SL_INVOKE_ON_SUCCESS : 0) | (InvokeOnError ? SL_INVOKE_ON_ERROR : 0) |
                           (InvokeOnCancel ? SL_INVOKE_ON_CANCEL : 0));
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    {
        std::lock_guard<std::mutex> lk(Check().mu);
        Rec* r = Find(Irp, "IofCallDriver");
        if (r == nullptr) return STATUS_INVALID_PARAMETER;
        if (r->owner != Owner::Driver && r->owner != Owner::Handed) {
            Violation(Irp, r, "sent while the driver does not own it");
            return STATUS_INVALID_PARAMETER;
        }
        if (Irp->CurrentLocation <= 1) {
            Violation(Irp, r, "sent without a stack location left");
            return STATUS_INVALID_PARAMETER;
        }
        // Ownership passes before the dispatch, which may complete the packet before it returns;
        // after the dispatch the packet may be gone and is not read again.
        r->owner = Owner::Lower;
        r->target = DeviceObject;
    }
    Irp->CurrentLocation--;
    PIO_STACK_LOCATION loc = IoGetCurrentIrpStackLocation(Irp);
    loc->DeviceObject = DeviceObject;
    DeviceExt* ext = Ext(DeviceObject);
    if (ext != nullptr && ext->dispatch) return ext->dispatch(DeviceObject, Irp);
    if (ext != nullptr && ext->bus) return kxsim::wdm::UsbDispatch(DeviceObject, ext, Irp);
    kxsim::WdmCompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
    return STATUS_INVALID_DEVICE_REQUEST;
}

void IofCompleteRequest(PIRP Irp, CCHAR) {
    {
        std::lock_guard<std::mutex> lk(Check().mu);
        Rec* r = Find(Irp, "IofCompleteRequest");
        if (r == nullptr) return;
        switch (r->owner) {
            // Only a handed-back packet may go on; its CurrentLocation already stands above the
            // routine that kept it, so the completion resumes there.
            case Owner::Handed:
                break;
            case Owner::Driver:
                Violation(Irp, r, "the driver completed a packet it owns");
                return;
            case Owner::Lower:
            case Owner::Completing:
                Violation(Irp, r, "the driver completed a packet in flight");
                return;
            case Owner::Finished:
            case Owner::Freed:
                Violation(Irp, r, "completed twice");
                return;
        }
        r->owner = Owner::Completing;
    }
    CompleteUpwards(Irp);
}

BOOLEAN IoCancelIrp(PIRP Irp) {
    PDEVICE_OBJECT target = nullptr;
    {
        std::lock_guard<std::mutex> lk(Check().mu);
        Rec* r = Find(Irp, "IoCancelIrp");
        if (r == nullptr) return FALSE;
        if (r->owner == Owner::Freed) {
            Violation(Irp, r, "cancelled after it was freed");
            return FALSE;
        }
        // The flag stays set even when no lower driver holds the packet, and helps decide later
        // which routines run.
        Irp->Cancel = TRUE;
        if (r->owner != Owner::Lower) return FALSE;
        // Copied so that the lock can be dropped: the cancel callback may end the packet at once,
        // and WdmCompleteIrp takes the same lock.
        target = r->target;
    }
    DeviceExt* ext = Ext(target);
    if (ext == nullptr) return FALSE;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    if (ext->cancel) {
        ext->cancel(Irp);
    } else if (ext->bus) {
        kxsim::wdm::UsbCancel(ext, Irp);
    }
    KeLowerIrql(old);
    return TRUE;
}

namespace kxsim {

void WdmCompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    {
        std::lock_guard<std::mutex> lk(Check().mu);
        Rec* r = Find(irp, "the lower driver's completion");
        if (r == nullptr) return;
        if (r->owner != Owner::Lower) {
            Violation(irp, r, "the lower driver completed a packet it does not hold (completed twice)");
            return;
        }
        r->owner = Owner::Completing;
    }
    // Written after the ownership check, so a refused second completion does not overwrite the
    // first one's status.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    CompleteUpwards(irp);
}

std::vector<std::string> WdmIrpViolations() {
    std::lock_guard<std::mutex> lk(Check().mu);
    return Check().violations;
}

std::vector<std::string> WdmIrpLeaks() {
    std::lock_guard<std::mutex> lk(Check().mu);
    std::vector<std::string> out;
    // Packets in flight or Finished count too; the lines come in address order, not by serial.
    for (auto& [irp, r] : Check().irps) {
        if (r.owner == Owner::Freed) continue;
        char line[160];
        std::snprintf(line, sizeof line, "IRP #%llu (%p) %s, not freed", static_cast<unsigned long long>(r.serial),
                      static_cast<void*>(irp), OwnerName(r.owner));
        out.emplace_back(line);
    }
    return out;
}

size_t WdmIrpRecords() {
    std::lock_guard<std::mutex> lk(Check().mu);
    return Check().irps.size();
}

void WdmIrpCheckReset() {
    std::lock_guard<std::mutex> lk(Check().mu);
    // Kept freed packets have entries here too, so this releases them as well and the freed list
    // is merely cleared. A packet still in flight must not be completed afterwards. Serials go on
    // counting.
    for (auto& [irp, r] : Check().irps) ::operator delete(static_cast<void*>(irp));
    Check().irps.clear();
    Check().freed.clear();
    Check().violations.clear();
}

}  // namespace kxsim
