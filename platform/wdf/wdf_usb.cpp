// Framework objects and the framework's USB side, on the virtual USB bus.
//
// Objects form a tree: deleting an object deletes its children first. Every object is a C++ record of
// this file plus a small pool block (tag "WdfO") so that the pool's accounting and fault injection see
// framework allocations as they would on the real system; contexts come from the pool too ("WdfC").
// Handles are checked against the table of live objects: a stale or foreign handle is reported as a bug.
//
// Requests travel as bus transfers. The bus delivers their endings from scheduled callbacks at
// DISPATCH_LEVEL; the request's completion routine runs there. The one mutex of this file guards the
// object table and the objects' fields; it is never held while kernel services, the bus, the device or
// driver code run.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <unordered_set>
#include <vector>
#include "platform/kernel/model_lock.h"

#include "platform/kernel/address_map.h"
#include "platform/kernel/sim_internal.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/usbbus/usb_bus.h"
#include "platform/wdf/wdf.h"
#include "platform/wdf/wdf_host.h"
#include "platform/wdf/wdf_internal.h"
#include "platform/wdm/wdm_host.h"

namespace {

constexpr ULONG kTagObject = KxTag("WdfO");
constexpr ULONG kTagContext = KxTag("WdfC");
// 4 MiB, copied into the information of each pipe when a configuration is selected.
constexpr ULONG kMaximumTransferSize = 0x400000;

// A new kind also needs its name in KindName, which the host matches against, and a place in the
// list that WdfObjectDelete accepts.
enum class Kind { Device, UsbDevice, UsbInterface, UsbPipe, Request, Memory, WaitLock };

const char* KindName(Kind k) {
    switch (k) {
        case Kind::Device:
            return "Device";
        case Kind::UsbDevice:
            return "UsbDevice";
        case Kind::UsbInterface:
            return "UsbInterface";
        case Kind::UsbPipe:
            return "UsbPipe";
        case Kind::Request:
            return "Request";
        case Kind::Memory:
            return "Memory";
        case Kind::WaitLock:
            return "WaitLock";
    }
    return "?";
}

// A send moves a request to Sent; its ending, or the deletion of its target, moves it to
// Completed; reuse takes it back to Idle. The send path refuses only Sent, so a completed request
// may go out again without a reuse in between.
enum class ReqState { Idle, Sent, Completed };
// With Urb the memory object holds a URB that names the data buffer; with Read the memory object
// is itself the data buffer. None makes a send fail.
enum class Format { None, Urb, Read };

// One record serves all kinds, and each kind uses its own group of fields below. The handle given
// to the driver is the address of this record, so a handle must be found in the live table before
// it is read through.
struct Obj {
    Kind kind;
    Obj* parent = nullptr;
    std::vector<Obj*> children;
    PVOID shadow = nullptr;  // the pool block that stands for the object
    PCWDF_OBJECT_CONTEXT_TYPE_INFO ctxType = nullptr;
    PVOID ctx = nullptr;

    // Device.
    std::shared_ptr<kxsim::UsbBus> bus;

    // UsbDevice.
    Obj* device = nullptr;
    // The raw bytes fetched when the USB device object is made; they are parsed later, when a
    // configuration is selected.
    std::vector<uint8_t> configDescriptor;
    Obj* iface = nullptr;

    // UsbInterface.
    std::vector<Obj*> pipes;

    // UsbPipe (and UsbDevice as the I/O target of the default pipe).
    Obj* usbDevice = nullptr;
    WDF_USB_PIPE_INFORMATION info{};
    bool noMaxPacketCheck = false;
    // A target is born started, so requests can be sent to it before any call to WdfIoTargetStart.
    WDF_IO_TARGET_STATE targetState = WdfIoTargetStarted;
    std::vector<Obj*> inFlight;       // requests sent on this target and not completed
    // Includes idle and completed requests, unlike inFlight. Deleting the target walks this list
    // so that no request keeps a pointer to it.
    std::vector<Obj*> boundRequests;  // requests created for this target
    KEVENT drained{};                 // signalled while inFlight is empty

    // Request.
    Obj* target = nullptr;
    // Guards against double sends: formatting, reuse and sending are refused while this is Sent.
    ReqState state = ReqState::Idle;
    Format format = Format::None;
    Obj* formatPipe = nullptr;
    Obj* formatMemory = nullptr;
    size_t formatOffset = 0;
    size_t formatLength = 0;
    PFN_WDF_REQUEST_COMPLETION_ROUTINE completion = nullptr;
    WDFCONTEXT completionContext = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    uint64_t busId = 0;
    // Goes up by one with each send. The bus and timer callbacks carry the value of their own
    // send, so a late callback of send 1 is ignored once the request is on send 2.
    uint64_t generation = 0;
    uint64_t timeoutCb = 0;
    // Set by the timer just before it cancels the transfer, so that the completion can report the
    // cancel as a timeout.
    bool timedOut = false;
    // Kept in the request because the completion routine gets a pointer to it, and it in turn
    // points at usbParams. The contents hold until the request completes again or is deleted.
    WDF_REQUEST_COMPLETION_PARAMS params{};
    WDF_USB_REQUEST_COMPLETION_PARAMS usbParams{};
    // Holds a reference to the bus that took the transfer, so cancelling or abandoning it does not
    // depend on the target still being linked to a device.
    std::shared_ptr<kxsim::UsbBus> sentBus;

    // Memory.
    PVOID buffer = nullptr;
    size_t size = 0;
    // True when the buffer came from the pool with the object: it is then freed with the object
    // and cannot be swapped for another.
    bool ownsBuffer = false;

    // WaitLock.
    KEVENT lock{};
};

// One armed failure per function name. The skip count is used up first, then the failure count; an
// entry with count 0 stays in the map and does nothing.
struct Fault {
    NTSTATUS status;
    uint32_t count;
    uint32_t skip;
};

struct State {
    kxsim::ModelMutex mu;
    kxsim::AddressMap<bool> live;  // every live object
    // Objects found live lately, by a few bits of their address (a driver names the same request, pipe and
    // memory on every transfer): one found here is live without a look-up in `live`. An object leaves it
    // when it is deleted.
    std::array<const Obj*, 64> recent{};
    std::vector<Obj*> requests;  // the live requests (a memory object's deletion looks through these)
    std::map<std::string, Fault> faults;
    // Keyed by endpoint address. Unlike `faults` these are not counted down: a start keeps failing
    // until the entry is set to success or cleared.
    std::map<uint8_t, NTSTATUS> startFaults;
};
// Made before main (no first-use check on each of the many calls; never destroyed, as the objects it
// tracks may outlive static destruction).
State* const g_state = new State;
inline State& G() { return *g_state; }

// Consumes one injected failure of the function; STATUS_SUCCESS when none is armed.
NTSTATUS InjectedFailure(const char* function) {
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    if (G().faults.empty()) return STATUS_SUCCESS;  // nothing armed: no name to look up
    auto it = G().faults.find(function);
    if (it == G().faults.end() || it->second.count == 0) return STATUS_SUCCESS;
    // With skip 2 and count 1, the first two calls pass and lower skip to 0, the third fails and
    // lowers count to 0, and later calls pass.
    if (it->second.skip != 0) {
        it->second.skip--;
        return STATUS_SUCCESS;
    }
    it->second.count--;
    return it->second.status;
}

// Picks the slot for an address; the lock must be held. The low four bits are dropped as they
// hardly differ between allocations, and higher bits are mixed in. Address 0x1230 gives 0x123 ^
// 0x4 = 0x127, and the mask of 63 leaves slot 39. The mask works only while the array size is a
// power of two.
inline const Obj*& RecentSlot(const Obj* o) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(o);
    return G().recent[((a >> 4) ^ (a >> 10)) & (std::tuple_size_v<decltype(State::recent)> - 1)];
}

// The lock must be held. Only the address is compared and nothing is read through it, so a pointer
// to a deleted object may be passed in.
inline bool IsLiveLocked(Obj* o) {
    if (o == nullptr) return false;
    const Obj*& seen = RecentSlot(o);
    if (seen == o) return true;
    if (!G().live.Contains(o)) return false;
    // Takes the slot over from whatever object held it; that one is then found through the table
    // again, which costs time but changes no answer.
    seen = o;
    return true;
}

// Lookup past the cache of objects found live: the map, the bug report.
[[gnu::noinline]] Obj* LookupSlow(Obj* o, std::initializer_list<Kind> kinds, const char* function) {
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        if (IsLiveLocked(o)) {
            for (Kind k : kinds)
                if (o->kind == k) return o;
        }
    }
    // Reached for NULL, for an address that is not live and for a live object of another kind. The
    // lock's scope has closed by now, because the report must not run under it.
    kxsim::ReportBug(std::string(function) + ": not a live framework object of the expected type");
    return nullptr;
}

// The object behind a handle, of one of the kinds; a bug report (and NULL) otherwise. A handle in the cache
// of objects found live, of a kind asked for, is answered in its caller (the bulk-in path looks up a few
// handles per frame).
inline Obj* Lookup(const void* handle, std::initializer_list<Kind> kinds, const char* function) {
    Obj* o = static_cast<Obj*>(const_cast<void*>(handle));
    if (o != nullptr) {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        // A cached object of the wrong kind falls through as well, so that the slow path makes the
        // bug report.
        if (RecentSlot(o) == o) {
            for (Kind k : kinds)
                if (o->kind == k) return o;
        }
    }
    return LookupSlow(o, kinds, function);
}

// A pipe or USB device and its I/O target share one address, so either handle passes here.
Obj* AsTarget(WDFIOTARGET t, const char* function) { return Lookup(t, {Kind::UsbPipe, Kind::UsbDevice}, function); }

// Makes an object with its context and links it under its parent (attributes' parent, else the default;
// NULL means the driver).
Obj* NewObject(Kind kind, PWDF_OBJECT_ATTRIBUTES attrs, Obj* defaultParent, NTSTATUS* status) {
    *status = STATUS_SUCCESS;
    Obj* parent = defaultParent;
    if (attrs != nullptr && attrs->ParentObject != nullptr) {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        parent = static_cast<Obj*>(attrs->ParentObject);
        // A dead parent is only noted here by clearing the pointer; the report follows once the
        // lock is released. Without this step the new object would be linked into a deleted one.
        if (!IsLiveLocked(parent)) parent = nullptr;
    }
    if (attrs != nullptr && attrs->ParentObject != nullptr && parent == nullptr) {
        kxsim::ReportBug("framework object created with a parent that is not a live object");
        *status = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    // The block's contents are not used: it is there so that a pool failure can hit the creation
    // and a leaked object shows up in the pool's accounting.
    PVOID shadow = kxsim::PoolAlloc(16, kTagObject);
    if (shadow == nullptr) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    PVOID ctx = nullptr;
    PCWDF_OBJECT_CONTEXT_TYPE_INFO type = attrs != nullptr ? attrs->ContextTypeInfo : nullptr;
    if (type != nullptr) {
        // The override can enlarge the context but not shrink it: a type of 64 bytes with an
        // override of 16 still gets 64, with an override of 256 it gets 256.
        size_t bytes = std::max(type->ContextSize, attrs->ContextSizeOverride);
        ctx = kxsim::PoolAlloc(bytes, kTagContext);
        if (ctx == nullptr) {
            // The shadow block is given back here because no object exists yet that would free it
            // on deletion.
            kxsim::PoolFree(shadow);
            *status = STATUS_INSUFFICIENT_RESOURCES;
            return nullptr;
        }
        // Drivers see a new context as all zeros, whatever the pool block held before.
        std::memset(ctx, 0, bytes);
    }
    auto* o = new Obj;
    o->kind = kind;
    o->shadow = shadow;
    o->ctxType = type;
    o->ctx = ctx;
    o->parent = parent;
    // Starts signalled because nothing is in flight yet. Waiting for an unused target to drain
    // therefore returns at once.
    KeInitializeEvent(&o->drained, NotificationEvent, TRUE);
    // Linking comes last, so another thread can find the object only after its common fields are
    // filled in. The fields of its kind are set by the caller after this function returns.
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    if (parent != nullptr) parent->children.push_back(o);
    G().live.Insert(o, true);
    if (kind == Kind::Request) G().requests.push_back(o);
    return o;
}

void Erase(std::vector<Obj*>& v, Obj* o) { v.erase(std::remove(v.begin(), v.end(), o), v.end()); }

// Takes a request off its target's in-flight list; true when the target drained with it.
bool LeaveTargetLocked(Obj* r) {
    Obj* t = r->target;
    if (t == nullptr) return false;
    size_t before = t->inFlight.size();
    Erase(t->inFlight, r);
    // Reports the change from one request to none, not mere emptiness: 2 to 1 gives false, 1 to 0
    // gives true, and a list that was already empty gives false. A caller that gets true has to
    // signal `drained` after releasing the lock.
    return before != 0 && t->inFlight.empty();
}

void DeleteTree(Obj* o);

void DeleteChildren(Obj* o) {
    std::vector<Obj*> kids;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        // Works on a copy because each DeleteTree below removes the child from this very list.
        kids = o->children;
    }
    for (Obj* k : kids) DeleteTree(k);
}

// Deletes an object and its children. The object must be live.
void DeleteTree(Obj* o) {
    // A request in flight is forgotten on the bus first: its completion will not come.
    if (o->kind == Kind::Request) {
        uint64_t id = 0;
        uint64_t cb = 0;
        std::shared_ptr<kxsim::UsbBus> bus;
        bool drained = false;
        Obj* t = nullptr;
        {
            std::lock_guard<kxsim::ModelMutex> lk(G().mu);
            // What the bus, the timer and the event need is copied out under the lock, and they
            // are called after it is released.
            if (o->state == ReqState::Sent) {
                id = o->busId;
                cb = o->timeoutCb;
                bus = o->sentBus;
                drained = LeaveTargetLocked(o);
                t = o->target;
                // Makes a timer callback that is already on its way find the request no longer
                // Sent and return.
                o->state = ReqState::Completed;
            }
            // Applies to idle requests too; otherwise the target would keep a pointer to a deleted
            // request.
            if (o->target != nullptr) Erase(o->target->boundRequests, o);
        }
        // Abandoning drops the transfer without running its callback, so the driver's completion
        // routine does not run for a request deleted in flight.
        if (bus) bus->Abandon(id);
        if (cb != 0) kxsim::CancelScheduled(cb);
        // No completion will signal the event now, so a thread waiting for the target to drain
        // would hang without this.
        if (drained) KeSetEvent(&t->drained, 0, FALSE);
    }
    // A target going away leaves its requests without a target; their transfers are forgotten.
    if (o->kind == Kind::UsbPipe || o->kind == Kind::UsbDevice) {
        std::vector<Obj*> reqs;
        {
            std::lock_guard<kxsim::ModelMutex> lk(G().mu);
            // Copied because the lock is released around each call to the bus, and the list may
            // change in those gaps.
            reqs = o->boundRequests;
        }
        for (Obj* r : reqs) {
            uint64_t id = 0;
            std::shared_ptr<kxsim::UsbBus> bus;
            {
                std::lock_guard<kxsim::ModelMutex> lk(G().mu);
                // The request may have been deleted since the list was copied.
                if (!IsLiveLocked(r)) continue;
                if (r->state == ReqState::Sent) {
                    id = r->busId;
                    bus = r->sentBus;
                    r->state = ReqState::Completed;
                    // What WdfRequestGetStatus returns from now on, as the completion routine will
                    // not run for this transfer.
                    r->status = STATUS_INVALID_DEVICE_STATE;
                }
                r->target = nullptr;
                // A format made for this pipe is dropped, so that a later send is refused instead
                // of matching the address of a deleted pipe.
                if (r->formatPipe == o) r->format = Format::None;
            }
            if (bus) bus->Abandon(id);
        }
    }
    // Children go while this record still exists, since each of them unlinks itself from its
    // parent's list.
    DeleteChildren(o);
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        if (o->parent != nullptr) Erase(o->parent->children, o);
        G().live.Erase(o);
        // The slot is shared by address bits and may name another object by now, so it is cleared
        // only if it still names this one. A leftover entry would make the dead address pass as
        // live.
        if (RecentSlot(o) == o) RecentSlot(o) = nullptr;
        if (o->kind == Kind::Request) Erase(G().requests, o);
        // Requests formatted with this memory lose their format.
        if (o->kind == Kind::Memory) {
            for (Obj* x : G().requests)
                if (x->formatMemory == o) x->format = Format::None;
        }
    }
    // A preallocated or assigned buffer belongs to the driver and is left alone.
    if (o->ownsBuffer) kxsim::PoolFree(o->buffer);
    kxsim::PoolFree(o->ctx);
    kxsim::PoolFree(o->shadow);
    delete o;
}

// Translates the final status of a transfer into the one reported in the URB and the USB
// completion parameters. Failures without a case of their own are reported as a stall.
USBD_STATUS UsbdStatusFor(NTSTATUS s) {
    switch (s) {
        case STATUS_SUCCESS:
            return USBD_STATUS_SUCCESS;
        case STATUS_CANCELLED:
            return USBD_STATUS_CANCELED;
        case STATUS_NO_SUCH_DEVICE:
        case STATUS_DEVICE_NOT_CONNECTED:
        case STATUS_DEVICE_REMOVED:
            return USBD_STATUS_DEVICE_GONE;
        case STATUS_IO_TIMEOUT:
            return USBD_STATUS_TIMEOUT;
        default:
            return USBD_STATUS_STALL_PID;
    }
}

// Walks from target to USB device to framework device to bus, with the lock held. The result is
// NULL if a link is absent or the device has no bus. Returning a shared pointer lets the caller
// use the bus after releasing the lock.
std::shared_ptr<kxsim::UsbBus> BusOfLocked(Obj* target) {
    Obj* u = target->kind == Kind::UsbDevice ? target : target->usbDevice;
    if (u == nullptr || u->device == nullptr) return nullptr;
    return u->device->bus;
}

// A request's transfer ended (bus callback, DISPATCH_LEVEL).
void OnRequestDone(Obj* r, uint64_t generation, NTSTATUS status, uint32_t actual) {
    PFN_WDF_REQUEST_COMPLETION_ROUTINE routine = nullptr;
    WDFCONTEXT context = nullptr;
    Obj* target = nullptr;
    uint64_t cb = 0;
    bool drained = false;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        // Liveness is tested first because the other two tests read the request. They drop an
        // ending that belongs to an earlier send, or to a request that was completed in another
        // way.
        if (!IsLiveLocked(r) || r->generation != generation || r->state != ReqState::Sent) return;
        // Only a cancel is turned into a timeout. If the device finished the transfer before the
        // timer's cancel took hold, its own status and byte count stand.
        if (r->timedOut && status == STATUS_CANCELLED) status = STATUS_IO_TIMEOUT;
        r->state = ReqState::Completed;
        r->status = status;
        r->information = actual;
        cb = r->timeoutCb;
        r->timeoutCb = 0;
        r->usbParams = WDF_USB_REQUEST_COMPLETION_PARAMS{};
        r->usbParams.UsbdStatus = UsbdStatusFor(status);
        // The result is also written into the URB itself, in the driver's memory, because a driver
        // reads the status and the transferred length from there. The length field, which held the
        // requested size, now holds the bytes moved.
        if (r->format == Format::Urb && IsLiveLocked(r->formatMemory)) {
            auto* urb = reinterpret_cast<URB_BULK_OR_INTERRUPT_TRANSFER*>(
                static_cast<uint8_t*>(r->formatMemory->buffer) + r->formatOffset);
            urb->Hdr.Status = r->usbParams.UsbdStatus;
            urb->TransferBufferLength = actual;
            r->usbParams.Type = WdfUsbRequestTypePipeUrb;
            r->usbParams.Parameters.PipeUrb.Buffer = reinterpret_cast<WDFMEMORY>(r->formatMemory);
        } else {
            r->usbParams.Type = WdfUsbRequestTypePipeRead;
            r->usbParams.Parameters.PipeRead.Buffer = reinterpret_cast<WDFMEMORY>(r->formatMemory);
            r->usbParams.Parameters.PipeRead.Length = actual;
            r->usbParams.Parameters.PipeRead.Offset = r->formatOffset;
        }
        r->params = WDF_REQUEST_COMPLETION_PARAMS{};
        r->params.Size = sizeof(WDF_REQUEST_COMPLETION_PARAMS);
        r->params.Type = WdfRequestTypeUsb;
        r->params.IoStatus.Status = status;
        r->params.IoStatus.Information = actual;
        r->params.Parameters.Usb.Completion = &r->usbParams;
        target = r->target;
        // The request is Completed and off the list before the routine runs, so the routine may
        // send it again straight away.
        drained = LeaveTargetLocked(r);
        routine = r->completion;
        context = r->completionContext;
    }
    // Called without the lock. Should the timer fire all the same, the state and generation checks
    // in OnRequestTimeout turn it away.
    if (cb != 0) kxsim::CancelScheduled(cb);
    // The routine may reuse, resend or delete the request, so `r` must not be touched after this
    // call.
    if (routine != nullptr) {
        routine(reinterpret_cast<WDFREQUEST>(r), reinterpret_cast<WDFIOTARGET>(target), &r->params, context);
    }
    // Signalled after the routine has returned, so that a thread draining the target does not go
    // on while this routine is still running.
    if (drained) {
        bool stillLive;
        {
            std::lock_guard<kxsim::ModelMutex> lk(G().mu);
            // The routine may have deleted the target or sent a new request to it. In the second
            // case the list is no longer empty and the event must stay unsignalled.
            stillLive = IsLiveLocked(target) && target->inFlight.empty();
        }
        if (stillLive) KeSetEvent(&target->drained, 0, FALSE);
    }
}

void OnRequestTimeout(Obj* r, uint64_t generation) {
    uint64_t id;
    std::shared_ptr<kxsim::UsbBus> bus;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        // The same tests as in OnRequestDone: the timer may fire after its request was deleted,
        // completed or sent again.
        if (!IsLiveLocked(r) || r->generation != generation || r->state != ReqState::Sent) return;
        // Must be set before the cancel below, since the cancelled transfer's ending reads it to
        // choose the status.
        r->timedOut = true;
        r->timeoutCb = 0;
        id = r->busId;
        bus = r->sentBus;
    }
    // The request is not completed here. The cancel makes the bus deliver an ending, and
    // OnRequestDone handles it like any other; if the transfer has already ended, the cancel does
    // nothing.
    if (bus) bus->Cancel(id);
}

// Cancels every request in flight on a target and waits until their completions have run.
void CancelAndDrain(Obj* t) {
    std::vector<std::pair<uint64_t, std::shared_ptr<kxsim::UsbBus>>> ids;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        // Ids and bus references are copied because the bus must not be called under the lock. A
        // transfer that ends before its turn in the loop below is simply not cancelled.
        for (Obj* r : t->inFlight) ids.emplace_back(r->busId, r->sentBus);
    }
    for (auto& [id, bus] : ids)
        if (bus) bus->Cancel(id);
    // Has no time limit and may block, which is why the callers check for PASSIVE_LEVEL first.
    // With nothing in flight the event is already signalled and the wait returns at once.
    KeWaitForSingleObject(&t->drained, Executive, KernelMode, FALSE, nullptr);
}

// Used ahead of operations that are synchronous and may wait. On false the caller gives up without
// doing the work.
bool RequirePassive(const char* function) {
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) return true;
    kxsim::ReportBug(std::string(function) + " called above PASSIVE_LEVEL");
    return false;
}

// ---- configuration descriptor parsing ----------------------------------------------------------------

struct ParsedEndpoint {
    USB_ENDPOINT_DESCRIPTOR d;
};

// Finds the first interface (alternate setting 0) and its endpoints; false for a malformed descriptor or
// a configuration with other than one interface.
bool ParseSingleInterface(const std::vector<uint8_t>& blob, UCHAR* configValue,
                          std::vector<USB_ENDPOINT_DESCRIPTOR>* endpoints) {
    if (blob.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return false;
    USB_CONFIGURATION_DESCRIPTOR c;
    std::memcpy(&c, blob.data(), sizeof(c));
    // A header longer than the structure is accepted; the walk below then starts after the length
    // the header states, not after the structure's size.
    if (c.bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE || c.bLength < sizeof(c)) return false;
    if (c.bNumInterfaces != 1) return false;
    *configValue = c.bConfigurationValue;
    // The smaller of the stated and the real size bounds the walk, so a total length larger than
    // the data cannot lead past its end.
    size_t total = std::min<size_t>(c.wTotalLength, blob.size());
    size_t pos = c.bLength;
    bool inInterface = false;
    bool found = false;
    // Two bytes, length and type, are needed to read on. With a 9-byte header, a 9-byte interface
    // and two 7-byte endpoints, the positions are 9, 18 and 25, and the walk ends at 32.
    while (pos + 2 <= total) {
        UCHAR len = blob[pos];
        UCHAR type = blob[pos + 1];
        // A length below 2 cannot cover its own header, and a length of 0 would keep the loop in
        // place for good.
        if (len < 2 || pos + len > total) return false;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (len < sizeof(USB_INTERFACE_DESCRIPTOR)) return false;
            USB_INTERFACE_DESCRIPTOR i;
            std::memcpy(&i, &blob[pos], sizeof(i));
            // Turns collecting on for the first interface with alternate setting 0 and off for
            // later ones. If setting 1 follows with its own endpoints, those are passed over.
            inInterface = !found && i.bAlternateSetting == 0;
            if (inInterface) found = true;
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && inInterface) {
            if (len < sizeof(USB_ENDPOINT_DESCRIPTOR)) return false;
            USB_ENDPOINT_DESCRIPTOR e;
            std::memcpy(&e, &blob[pos], sizeof(e));
            endpoints->push_back(e);
        }
        // Descriptors of other types are stepped over by their length alone.
        pos += len;
    }
    return found;
}

// Only the transfer type bits of the attributes count. Three of the four types are named, so the
// default is the interrupt type.
WDF_USB_PIPE_TYPE PipeTypeOf(UCHAR attributes) {
    switch (attributes & USB_ENDPOINT_TYPE_MASK) {
        case USB_ENDPOINT_TYPE_CONTROL:
            return WdfUsbPipeTypeControl;
        case USB_ENDPOINT_TYPE_ISOCHRONOUS:
            return WdfUsbPipeTypeIsochronous;
        case USB_ENDPOINT_TYPE_BULK:
            return WdfUsbPipeTypeBulk;
        default:
            return WdfUsbPipeTypeInterrupt;
    }
}

}  // namespace

// ===== objects ======================================================================================

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT Handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO TypeInfo) {
    Obj* o = static_cast<Obj*>(Handle);
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // A dead handle or an object without a context gives NULL quietly here, with no bug report as
    // in Lookup.
    if (!IsLiveLocked(o) || o->ctxType == nullptr || TypeInfo == nullptr) return nullptr;
    // Types are matched by UniqueType and not by the address of the info record, so two records
    // for the same type agree.
    return o->ctxType->UniqueType == TypeInfo->UniqueType ? o->ctx : nullptr;
}

void WdfObjectDelete(WDFOBJECT Object) {
    Obj* o = Lookup(
        Object,
        {Kind::Device, Kind::UsbDevice, Kind::UsbInterface, Kind::UsbPipe, Kind::Request, Kind::Memory, Kind::WaitLock},
        "WdfObjectDelete");
    if (o == nullptr) return;
    // Deleting these on their own would leave the USB device pointing at a dead interface, or the
    // interface at a dead pipe. They go when their USB device is deleted or a configuration is
    // selected again.
    if (o->kind == Kind::UsbInterface || o->kind == Kind::UsbPipe) {
        kxsim::ReportBug("WdfObjectDelete on a USB interface or pipe (they belong to their USB device)");
        return;
    }
    DeleteTree(o);
}

// ===== framework device =============================================================================

NTSTATUS WdfDeviceMiniportCreate(WDFDRIVER Driver, PWDF_OBJECT_ATTRIBUTES Attributes, PDEVICE_OBJECT DeviceObject,
                                 PDEVICE_OBJECT AttachedDeviceObject, PDEVICE_OBJECT Pdo, WDFDEVICE* Device) {
    if (Device == nullptr) return STATUS_INVALID_PARAMETER;
    *Device = nullptr;
    if (Driver == nullptr || Driver != WdfGetDriver() || DeviceObject == nullptr || Pdo == nullptr ||
        AttachedDeviceObject == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Taken after the argument checks, so a call with bad arguments does not use up an armed
    // failure. The other create functions follow the same order.
    NTSTATUS s = InjectedFailure("WdfDeviceMiniportCreate");
    if (s != STATUS_SUCCESS) return s;
    // Without a parent in the attributes the device belongs to the driver and is deleted when the
    // driver unloads.
    Obj* d = NewObject(Kind::Device, Attributes, nullptr, &s);
    if (d == nullptr) return s;
    // A device without a bus is still created; the lack shows later, when WdfUsbTargetDeviceCreate
    // returns STATUS_NO_SUCH_DEVICE.
    d->bus = kxsim::WdmDeviceBus(Pdo);
    *Device = reinterpret_cast<WDFDEVICE>(d);
    return STATUS_SUCCESS;
}

// ===== wait locks ===================================================================================

NTSTATUS WdfWaitLockCreate(PWDF_OBJECT_ATTRIBUTES LockAttributes, WDFWAITLOCK* Lock) {
    if (Lock == nullptr) return STATUS_INVALID_PARAMETER;
    *Lock = nullptr;
    NTSTATUS s = InjectedFailure("WdfWaitLockCreate");
    if (s != STATUS_SUCCESS) return s;
    Obj* o = NewObject(Kind::WaitLock, LockAttributes, nullptr, &s);
    if (o == nullptr) return s;
    // The lock is an auto-resetting event, signalled while free: a successful wait clears it and
    // the release sets it again. No owner is recorded, so a thread that acquires it twice waits on
    // itself.
    KeInitializeEvent(&o->lock, SynchronizationEvent, TRUE);
    *Lock = reinterpret_cast<WDFWAITLOCK>(o);
    return STATUS_SUCCESS;
}

NTSTATUS WdfWaitLockAcquire(WDFWAITLOCK Lock, LONGLONG* Timeout) {
    Obj* o = Lookup(Lock, {Kind::WaitLock}, "WdfWaitLockAcquire");
    if (o == nullptr) return STATUS_INVALID_PARAMETER;
    // Without a timeout the wait has no limit. A given value goes to the kernel wait as it is:
    // negative is relative in units of 100 ns (-10000 is 1 ms), and 0 tests the lock without
    // blocking. The caller has to look for STATUS_TIMEOUT, as the lock is not held then.
    if (Timeout == nullptr) return KeWaitForSingleObject(&o->lock, Executive, KernelMode, FALSE, nullptr);
    LARGE_INTEGER t;
    t.QuadPart = *Timeout;
    return KeWaitForSingleObject(&o->lock, Executive, KernelMode, FALSE, &t);
}

void WdfWaitLockRelease(WDFWAITLOCK Lock) {
    Obj* o = Lookup(Lock, {Kind::WaitLock}, "WdfWaitLockRelease");
    if (o != nullptr) KeSetEvent(&o->lock, 0, FALSE);
}

// ===== memory objects ===============================================================================

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES Attributes, POOL_TYPE, ULONG PoolTag, size_t BufferSize,
                         WDFMEMORY* Memory, PVOID* Buffer) {
    if (Memory == nullptr || BufferSize == 0) return STATUS_INVALID_PARAMETER;
    *Memory = nullptr;
    if (Buffer != nullptr) *Buffer = nullptr;
    NTSTATUS s = InjectedFailure("WdfMemoryCreate");
    if (s != STATUS_SUCCESS) return s;
    PVOID b = kxsim::PoolAlloc(BufferSize, PoolTag);
    if (b == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    Obj* o = NewObject(Kind::Memory, Attributes, nullptr, &s);
    // The buffer is not yet tied to an object here, so it has to be freed by hand.
    if (o == nullptr) {
        kxsim::PoolFree(b);
        return s;
    }
    o->buffer = b;
    o->size = BufferSize;
    o->ownsBuffer = true;
    *Memory = reinterpret_cast<WDFMEMORY>(o);
    if (Buffer != nullptr) *Buffer = b;
    return STATUS_SUCCESS;
}

NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES Attributes, PVOID Buffer, size_t BufferSize,
                                     WDFMEMORY* Memory) {
    if (Memory == nullptr || Buffer == nullptr || BufferSize == 0) return STATUS_INVALID_PARAMETER;
    *Memory = nullptr;
    NTSTATUS s = InjectedFailure("WdfMemoryCreatePreallocated");
    if (s != STATUS_SUCCESS) return s;
    Obj* o = NewObject(Kind::Memory, Attributes, nullptr, &s);
    if (o == nullptr) return s;
    // `ownsBuffer` stays false: the driver keeps ownership and must keep the buffer valid for as
    // long as the object uses it.
    o->buffer = Buffer;
    o->size = BufferSize;
    *Memory = reinterpret_cast<WDFMEMORY>(o);
    return STATUS_SUCCESS;
}

NTSTATUS WdfMemoryAssignBuffer(WDFMEMORY Memory, PVOID Buffer, size_t BufferSize) {
    Obj* o = Lookup(Memory, {Kind::Memory}, "WdfMemoryAssignBuffer");
    if (o == nullptr || Buffer == nullptr || BufferSize == 0) return STATUS_INVALID_PARAMETER;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // Replacing a buffer the object owns would lose the pool block, so only objects made over a
    // driver's buffer qualify.
    if (o->ownsBuffer) return STATUS_INVALID_DEVICE_REQUEST;
    o->buffer = Buffer;
    o->size = BufferSize;
    return STATUS_SUCCESS;
}

PVOID WdfMemoryGetBuffer(WDFMEMORY Memory, size_t* BufferSize) {
    Obj* o = Lookup(Memory, {Kind::Memory}, "WdfMemoryGetBuffer");
    if (o == nullptr) return nullptr;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    if (BufferSize != nullptr) *BufferSize = o->size;
    return o->buffer;
}

// ===== I/O targets ==================================================================================

NTSTATUS WdfIoTargetStart(WDFIOTARGET IoTarget) {
    Obj* t = AsTarget(IoTarget, "WdfIoTargetStart");
    if (t == nullptr) return STATUS_INVALID_PARAMETER;
    NTSTATUS s = InjectedFailure("WdfIoTargetStart");
    if (s != STATUS_SUCCESS) return s;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    if (t->kind == Kind::UsbPipe) {
        // Checked for pipes only. On an armed failure the function returns before the state
        // changes, so a stopped pipe stays stopped.
        auto it = G().startFaults.find(t->info.EndpointAddress);
        if (it != G().startFaults.end() && it->second != STATUS_SUCCESS) return it->second;
    }
    t->targetState = WdfIoTargetStarted;
    return STATUS_SUCCESS;
}

void WdfIoTargetStop(WDFIOTARGET IoTarget, WDF_IO_TARGET_SENT_IO_ACTION Action) {
    Obj* t = AsTarget(IoTarget, "WdfIoTargetStop");
    if (t == nullptr) return;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        // Stopped before the drain starts, so ordinary sends are refused while it waits. A send
        // that asks to ignore the target state still gets through.
        t->targetState = WdfIoTargetStopped;
    }
    // This action does not wait, so it returns before the IRQL check and may be used above
    // PASSIVE_LEVEL.
    if (Action == WdfIoTargetLeaveSentIoPending) return;
    if (!RequirePassive("WdfIoTargetStop")) return;
    if (Action == WdfIoTargetCancelSentIo) {
        CancelAndDrain(t);
    } else {
        // Nothing is cancelled here: the wait lasts until the requests end by themselves, however
        // long the device holds them.
        KeWaitForSingleObject(&t->drained, Executive, KernelMode, FALSE, nullptr);
    }
}

WDF_IO_TARGET_STATE WdfIoTargetGetState(WDFIOTARGET IoTarget) {
    Obj* t = AsTarget(IoTarget, "WdfIoTargetGetState");
    if (t == nullptr) return WdfIoTargetStateUndefined;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    return t->targetState;
}

// ===== requests =====================================================================================

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES RequestAttributes, WDFIOTARGET IoTarget, WDFREQUEST* Request) {
    if (Request == nullptr) return STATUS_INVALID_PARAMETER;
    *Request = nullptr;
    Obj* t = nullptr;
    // A request may be made without a target; the first successful send binds it to one.
    if (IoTarget != nullptr) {
        t = AsTarget(IoTarget, "WdfRequestCreate");
        if (t == nullptr) return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS s = InjectedFailure("WdfRequestCreate");
    if (s != STATUS_SUCCESS) return s;
    Obj* defaultParent = nullptr;
    if (t != nullptr) {
        Obj* u = t->kind == Kind::UsbDevice ? t : t->usbDevice;
        // The default parent is the framework device and not the pipe, so requests outlive the
        // pipes that are deleted when a configuration is selected again. Without a target it stays
        // NULL, which means the driver.
        defaultParent = u != nullptr ? u->device : nullptr;
    }
    Obj* r = NewObject(Kind::Request, RequestAttributes, defaultParent, &s);
    if (r == nullptr) return s;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    r->target = t;
    if (t != nullptr) t->boundRequests.push_back(r);
    *Request = reinterpret_cast<WDFREQUEST>(r);
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestAllocateTimer(WDFREQUEST Request) {
    Obj* r = Lookup(Request, {Kind::Request}, "WdfRequestAllocateTimer");
    if (r == nullptr) return STATUS_INVALID_PARAMETER;
    // There is nothing to allocate, as timers are scheduled at send time. The call exists here so
    // that its failure can be injected.
    return InjectedFailure("WdfRequestAllocateTimer");
}

NTSTATUS WdfRequestReuse(WDFREQUEST Request, PWDF_REQUEST_REUSE_PARAMS ReuseParams) {
    Obj* r = Lookup(Request, {Kind::Request}, "WdfRequestReuse");
    if (r == nullptr || ReuseParams == nullptr) return STATUS_INVALID_PARAMETER;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // The bus still holds the buffer of a sent request, and its completion is still to come.
    if (r->state == ReqState::Sent) return STATUS_INVALID_DEVICE_REQUEST;
    r->state = ReqState::Idle;
    // The format, the target and the completion routine are left as they are, so a reused request
    // can be sent again without being formatted anew.
    r->status = ReuseParams->Status;
    r->information = 0;
    r->timedOut = false;
    return STATUS_SUCCESS;
}

void WdfRequestSetCompletionRoutine(WDFREQUEST Request, PFN_WDF_REQUEST_COMPLETION_ROUTINE CompletionRoutine,
                                    WDFCONTEXT CompletionContext) {
    Obj* r = Lookup(Request, {Kind::Request}, "WdfRequestSetCompletionRoutine");
    if (r == nullptr) return;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // Stays set after a completion; it serves later sends too until it is replaced.
    r->completion = CompletionRoutine;
    r->completionContext = CompletionContext;
}

NTSTATUS WdfRequestGetStatus(WDFREQUEST Request) {
    Obj* r = Lookup(Request, {Kind::Request}, "WdfRequestGetStatus");
    if (r == nullptr) return STATUS_INVALID_PARAMETER;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    return r->state == ReqState::Sent ? STATUS_PENDING : r->status;
}

// Checks the request and marks it Sent under the lock, then submits the transfer with the lock
// released. FALSE means that this call started nothing and the completion routine will not run for
// it. After TRUE the result arrives through OnRequestDone, even if the device is already gone.
BOOLEAN WdfRequestSend(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_SEND_OPTIONS Options) {
    Obj* r = Lookup(Request, {Kind::Request}, "WdfRequestSend");
    Obj* t = AsTarget(Target, "WdfRequestSend");
    if (r == nullptr || t == nullptr) return FALSE;
    kxsim::SwitchPoint();
    uint8_t endpoint = 0;
    bool in = false;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    uint64_t generation;
    std::shared_ptr<kxsim::UsbBus> bus;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        // Stores the reason for a refusal in the request, where the driver reads it with
        // WdfRequestGetStatus after a FALSE return.
        auto refuse = [&](NTSTATUS s) {
            r->status = s;
            r->information = 0;
            return FALSE;
        };
        if (r->state == ReqState::Sent) return refuse(STATUS_INVALID_DEVICE_REQUEST);
        // A request goes only to the pipe it was formatted for. The memory is checked again
        // because it may have been deleted after the formatting.
        if (r->format == Format::None || r->formatPipe != t || !IsLiveLocked(r->formatMemory)) {
            return refuse(STATUS_INVALID_DEVICE_REQUEST);
        }
        // Moves the request from the old target's list to the new one's, so that deleting either
        // target finds the right requests.
        if (r->target != t) {
            if (r->target != nullptr) Erase(r->target->boundRequests, r);
            r->target = t;
            t->boundRequests.push_back(r);
        }
        bool ignoreState = Options != nullptr && (Options->Flags & WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE) != 0;
        if (t->targetState != WdfIoTargetStarted && !ignoreState) return refuse(STATUS_INVALID_DEVICE_STATE);
        bus = BusOfLocked(t);
        if (!bus) return refuse(STATUS_NO_SUCH_DEVICE);
        Obj* m = r->formatMemory;
        uint8_t* base = static_cast<uint8_t*>(m->buffer);
        endpoint = t->info.EndpointAddress;
        if (r->format == Format::Urb) {
            // Tested again although formatting did so, because WdfMemoryAssignBuffer may have put
            // a smaller buffer in place since.
            if (m->size < r->formatOffset + sizeof(URB_BULK_OR_INTERRUPT_TRANSFER))
                return refuse(STATUS_INVALID_PARAMETER);
            URB_BULK_OR_INTERRUPT_TRANSFER urb;
            // Copied out first, so that the checks and the transfer work with the same values even
            // if the driver's memory changes.
            std::memcpy(&urb, base + r->formatOffset, sizeof(urb));
            // The pipe handle in the URB has to be the one from WdfUsbTargetPipeWdmGetPipeHandle,
            // which is the address of the pipe's record. Data must be given by plain pointer, as
            // MDLs are refused; a NULL buffer is accepted for a zero length.
            if (urb.Hdr.Function != URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER ||
                urb.Hdr.Length < sizeof(URB_BULK_OR_INTERRUPT_TRANSFER) ||
                urb.PipeHandle != reinterpret_cast<USBD_PIPE_HANDLE>(t) || urb.TransferBufferMDL != nullptr ||
                (urb.TransferBuffer == nullptr && urb.TransferBufferLength != 0)) {
                return refuse(STATUS_INVALID_PARAMETER);
            }
            in = (urb.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            // The direction flag must agree with the direction bit of the endpoint address: 0x81
            // needs the IN flag set, 0x02 needs it clear.
            if (in != ((endpoint & USB_ENDPOINT_DIRECTION_MASK) != 0)) return refuse(STATUS_INVALID_PARAMETER);
            buffer = static_cast<uint8_t*>(urb.TransferBuffer);
            length = urb.TransferBufferLength;
        } else {
            in = true;
            // The direction and the length were checked when the request was formatted for
            // reading, so only the address is left to work out.
            buffer = base + r->formatOffset;
            length = static_cast<uint32_t>(r->formatLength);
        }
        // State and generation must be in place before the transfer is submitted, because
        // OnRequestDone ignores an ending for a request that is not Sent.
        r->state = ReqState::Sent;
        r->timedOut = false;
        r->status = STATUS_PENDING;
        r->information = 0;
        r->sentBus = bus;
        generation = ++r->generation;
        // The first request in flight clears the event; the completion that empties the list sets
        // it again.
        if (t->inFlight.empty()) KeResetEvent(&t->drained);
        t->inFlight.push_back(r);
    }
    // The device model runs inside this call, so the lock must be free here. The callback takes
    // the generation by value and can thus tell its own send from later ones.
    uint64_t id = bus->Submit(endpoint, in, nullptr, buffer, length,
                              [r, generation](NTSTATUS s, uint32_t n) { OnRequestDone(r, generation, s, n); });
    uint64_t cb = 0;
    // Only a negative, relative timeout arms the timer: -10000 becomes a delay of 10000 units of
    // 100 ns, or 1 ms. Zero and positive values leave the request without a time limit.
    if (Options != nullptr && (Options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) != 0 && Options->Timeout < 0) {
        cb = kxsim::ScheduleAfter(static_cast<uint64_t>(-Options->Timeout),
                                  [r, generation] { OnRequestTimeout(r, generation); });
    }
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    r->busId = id;
    r->timeoutCb = cb;
    return TRUE;
}

BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST Request) {
    Obj* r = Lookup(Request, {Kind::Request}, "WdfRequestCancelSentRequest");
    if (r == nullptr) return FALSE;
    uint64_t id;
    std::shared_ptr<kxsim::UsbBus> bus;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        if (r->state != ReqState::Sent) return FALSE;
        id = r->busId;
        bus = r->sentBus;
    }
    // TRUE says that the bus still had the transfer and will end it as cancelled. The request
    // remains Sent until that ending arrives, and its completion routine runs then, not inside
    // this call.
    return bus && bus->Cancel(id) ? TRUE : FALSE;
}

// ===== USB target device ============================================================================

NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE Device, PWDF_OBJECT_ATTRIBUTES Attributes, WDFUSBDEVICE* UsbDevice) {
    if (UsbDevice == nullptr) return STATUS_INVALID_PARAMETER;
    *UsbDevice = nullptr;
    Obj* d = Lookup(Device, {Kind::Device}, "WdfUsbTargetDeviceCreate");
    if (d == nullptr) return STATUS_INVALID_PARAMETER;
    if (!RequirePassive("WdfUsbTargetDeviceCreate")) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS s = InjectedFailure("WdfUsbTargetDeviceCreate");
    if (s != STATUS_SUCCESS) return s;
    // The device has to be present now, as its descriptors are read from the model in the next
    // steps.
    if (!d->bus || d->bus->Device() == nullptr || d->bus->Removed()) return STATUS_NO_SUCH_DEVICE;
    std::vector<uint8_t> dev = d->bus->Device()->DeviceDescriptor();
    // The size test comes first, which makes it valid to read the type from the second byte.
    if (dev.size() < sizeof(USB_DEVICE_DESCRIPTOR) || dev[1] != USB_DEVICE_DESCRIPTOR_TYPE) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    // Stored without a check; a malformed configuration descriptor is found only when a
    // configuration is selected.
    std::vector<uint8_t> cfg = d->bus->Device()->ConfigurationDescriptor();
    Obj* u = NewObject(Kind::UsbDevice, Attributes, d, &s);
    if (u == nullptr) return s;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    u->device = d;
    // Refers to itself, so that a USB device and a pipe can both be asked for their USB device
    // through the same field.
    u->usbDevice = u;
    u->configDescriptor = std::move(cfg);
    *UsbDevice = reinterpret_cast<WDFUSBDEVICE>(u);
    return STATUS_SUCCESS;
}

WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE UsbDevice) {
    Obj* u = Lookup(UsbDevice, {Kind::UsbDevice}, "WdfUsbTargetDeviceGetIoTarget");
    return reinterpret_cast<WDFIOTARGET>(u);
}

NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE UsbDevice, PWDF_OBJECT_ATTRIBUTES PipeAttributes,
                                        PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params) {
    Obj* u = Lookup(UsbDevice, {Kind::UsbDevice}, "WdfUsbTargetDeviceSelectConfig");
    if (u == nullptr || Params == nullptr || Params->Size != sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Params->Type != WdfUsbTargetDeviceSelectConfigTypeSingleInterface) return STATUS_NOT_SUPPORTED;
    if (!RequirePassive("WdfUsbTargetDeviceSelectConfig")) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS s = InjectedFailure("WdfUsbTargetDeviceSelectConfig");
    if (s != STATUS_SUCCESS) return s;
    std::shared_ptr<kxsim::UsbBus> bus;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        bus = BusOfLocked(u);
    }
    if (!bus || bus->Removed()) return STATUS_NO_SUCH_DEVICE;
    UCHAR configValue = 0;
    std::vector<USB_ENDPOINT_DESCRIPTOR> eps;
    // Parsed before the old configuration is torn down, so a bad descriptor leaves the existing
    // pipes working.
    if (!ParseSingleInterface(u->configDescriptor, &configValue, &eps)) return STATUS_INVALID_PARAMETER;
    if (u->iface != nullptr) {
        Obj* old = u->iface;
        u->iface = nullptr;
        // Draining first lets the completion routines of the old pipes run while their handles are
        // still valid. Deletion alone would abandon the transfers, and the driver would not hear
        // of them.
        for (Obj* p : old->pipes) CancelAndDrain(p);
        DeleteTree(old);
    }
    // If this or a pipe below cannot be made, the USB device is left without an interface, as the
    // old one is already gone.
    Obj* iface = NewObject(Kind::UsbInterface, nullptr, u, &s);
    if (iface == nullptr) return s;
    for (auto& e : eps) {
        Obj* p = NewObject(Kind::UsbPipe, PipeAttributes, iface, &s);
        if (p == nullptr) {
            // Takes the pipes made so far with it, since they are children of the interface.
            DeleteTree(iface);
            return s;
        }
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        p->usbDevice = u;
        WDF_USB_PIPE_INFORMATION_INIT(&p->info);
        // The low 11 bits hold the packet size; the bits above them count extra transactions in
        // high-speed periodic endpoints. 0x0200 gives 512, and 0x1400 gives 1024.
        p->info.MaximumPacketSize = e.wMaxPacketSize & 0x7FF;
        p->info.EndpointAddress = e.bEndpointAddress;
        p->info.Interval = e.bInterval;
        p->info.SettingIndex = 0;
        p->info.PipeType = PipeTypeOf(e.bmAttributes);
        p->info.MaximumTransferSize = kMaximumTransferSize;
        // Pipes keep the order of their endpoints in the descriptor, and that position is the
        // index the driver asks for.
        iface->pipes.push_back(p);
    }
    // The device hears of the configuration only when all pipes exist and nothing below can fail.
    // The lock is not held for this call.
    bus->Device()->SetConfiguration(configValue);
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    u->iface = iface;
    iface->usbDevice = u;
    Params->Types.SingleInterface.ConfiguredUsbInterface = reinterpret_cast<WDFUSBINTERFACE>(iface);
    Params->Types.SingleInterface.NumberConfiguredPipes =
        static_cast<UCHAR>(std::min<size_t>(iface->pipes.size(), 255));
    return STATUS_SUCCESS;
}

WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE UsbInterface, UCHAR PipeIndex,
                                            PWDF_USB_PIPE_INFORMATION PipeInfo) {
    Obj* i = Lookup(UsbInterface, {Kind::UsbInterface}, "WdfUsbInterfaceGetConfiguredPipe");
    if (i == nullptr) return nullptr;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // An index past the end gives NULL without a bug report, so a driver may count up until it
    // gets NULL.
    if (PipeIndex >= i->pipes.size()) return nullptr;
    Obj* p = i->pipes[PipeIndex];
    if (PipeInfo != nullptr) *PipeInfo = p->info;
    return reinterpret_cast<WDFUSBPIPE>(p);
}

UCHAR WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE UsbInterface) {
    Obj* i = Lookup(UsbInterface, {Kind::UsbInterface}, "WdfUsbInterfaceGetNumConfiguredPipes");
    if (i == nullptr) return 0;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    return static_cast<UCHAR>(std::min<size_t>(i->pipes.size(), 255));
}

BOOLEAN WdfUsbTargetPipeIsInEndpoint(WDFUSBPIPE Pipe) {
    Obj* p = Lookup(Pipe, {Kind::UsbPipe}, "WdfUsbTargetPipeIsInEndpoint");
    // An invalid handle gives FALSE here and in the OUT test below, so one is not simply the
    // negation of the other.
    return p != nullptr && (p->info.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0 ? TRUE : FALSE;
}

BOOLEAN WdfUsbTargetPipeIsOutEndpoint(WDFUSBPIPE Pipe) {
    Obj* p = Lookup(Pipe, {Kind::UsbPipe}, "WdfUsbTargetPipeIsOutEndpoint");
    return p != nullptr && (p->info.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) == 0 ? TRUE : FALSE;
}

WDF_USB_PIPE_TYPE WdfUsbTargetPipeGetType(WDFUSBPIPE Pipe) {
    Obj* p = Lookup(Pipe, {Kind::UsbPipe}, "WdfUsbTargetPipeGetType");
    return p != nullptr ? p->info.PipeType : WdfUsbPipeTypeInvalid;
}

void WdfUsbTargetPipeGetInformation(WDFUSBPIPE Pipe, PWDF_USB_PIPE_INFORMATION PipeInformation) {
    Obj* p = Lookup(Pipe, {Kind::UsbPipe}, "WdfUsbTargetPipeGetInformation");
    if (p != nullptr && PipeInformation != nullptr) *PipeInformation = p->info;
}

void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE Pipe) {
    Obj* p = Lookup(Pipe, {Kind::UsbPipe}, "WdfUsbTargetPipeSetNoMaximumPacketSizeCheck");
    if (p == nullptr) return;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // Lifts the whole-packet rule in WdfUsbTargetPipeFormatRequestForRead. No call restores it,
    // but the pipes of a newly selected configuration start with the rule in force.
    p->noMaxPacketCheck = true;
}

WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE Pipe) {
    Obj* p = Lookup(Pipe, {Kind::UsbPipe}, "WdfUsbTargetPipeGetIoTarget");
    return reinterpret_cast<WDFIOTARGET>(p);
}

USBD_PIPE_HANDLE WdfUsbTargetPipeWdmGetPipeHandle(WDFUSBPIPE UsbPipe) {
    Obj* p = Lookup(UsbPipe, {Kind::UsbPipe}, "WdfUsbTargetPipeWdmGetPipeHandle");
    return reinterpret_cast<USBD_PIPE_HANDLE>(p);
}

namespace {
// Shared checks of the two formatting calls: the request is idle, the memory live, the window inside it.
NTSTATUS FormatCommon(const char* function, WDFUSBPIPE Pipe, WDFREQUEST Request, WDFMEMORY Memory,
                      PWDFMEMORY_OFFSET Offset, Obj** pp, Obj** pr, Obj** pm, size_t* off, size_t* len) {
    // All three handles are looked up before the first is tested, so each bad one gets its own bug
    // report.
    Obj* p = Lookup(Pipe, {Kind::UsbPipe}, function);
    Obj* r = Lookup(Request, {Kind::Request}, function);
    Obj* m = Lookup(Memory, {Kind::Memory}, function);
    if (p == nullptr || r == nullptr || m == nullptr) return STATUS_INVALID_PARAMETER;
    // The function name serves both as the text of the bug report and as the key of the armed
    // failure.
    NTSTATUS s = InjectedFailure(function);
    if (s != STATUS_SUCCESS) return s;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    if (r->state == ReqState::Sent) return STATUS_INVALID_DEVICE_REQUEST;
    size_t o = Offset != nullptr ? Offset->BufferOffset : 0;
    // A missing or zero length means the rest of the memory. For 2048 bytes, offset 512 gives 1536
    // and offset 2048 gives 0; offset 3000 also gives 0 but fails the next check.
    size_t l = Offset != nullptr && Offset->BufferLength != 0 ? Offset->BufferLength : (o < m->size ? m->size - o : 0);
    // The offset is tested first, so the subtraction cannot wrap. Comparing with the remaining
    // size avoids the sum of offset and length, which could overflow.
    if (o > m->size || l > m->size - o) return STATUS_INVALID_BUFFER_SIZE;
    *pp = p;
    *pr = r;
    *pm = m;
    *off = o;
    *len = l;
    return STATUS_SUCCESS;
}
}  // namespace

NTSTATUS WdfUsbTargetPipeFormatRequestForUrb(WDFUSBPIPE Pipe, WDFREQUEST Request, WDFMEMORY UrbMemory,
                                             PWDFMEMORY_OFFSET UrbMemoryOffset) {
    Obj *p, *r, *m;
    size_t off, len;
    NTSTATUS s = FormatCommon("WdfUsbTargetPipeFormatRequestForUrb", Pipe, Request, UrbMemory, UrbMemoryOffset, &p, &r,
                              &m, &off, &len);
    if (s != STATUS_SUCCESS) return s;
    if (len < sizeof(URB_BULK_OR_INTERRUPT_TRANSFER)) return STATUS_INVALID_BUFFER_SIZE;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // Only the place of the URB is noted. Its contents are read at send time, so the driver may
    // fill it in after this call.
    r->format = Format::Urb;
    r->formatPipe = p;
    r->formatMemory = m;
    r->formatOffset = off;
    r->formatLength = len;
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE Pipe, WDFREQUEST Request, WDFMEMORY ReadMemory,
                                              PWDFMEMORY_OFFSET ReadOffset) {
    Obj *p, *r, *m;
    size_t off, len;
    NTSTATUS s = FormatCommon("WdfUsbTargetPipeFormatRequestForRead", Pipe, Request, ReadMemory, ReadOffset, &p, &r, &m,
                              &off, &len);
    if (s != STATUS_SUCCESS) return s;
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // A read needs an IN pipe; writes go through the URB form.
    if ((p->info.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) == 0) return STATUS_INVALID_DEVICE_REQUEST;
    // The bus takes a 32-bit length, and the send path narrows the value on the strength of this
    // check.
    if (len == 0 || len > 0xFFFFFFFFu) return STATUS_INVALID_BUFFER_SIZE;
    // A device may fill a whole packet, so the buffer must be a multiple of the packet size unless
    // the driver switched the check off. With 512-byte packets, 1024 passes and 1000 is refused.
    if (!p->noMaxPacketCheck && p->info.MaximumPacketSize != 0 && len % p->info.MaximumPacketSize != 0) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    r->format = Format::Read;
    r->formatPipe = p;
    r->formatMemory = m;
    r->formatOffset = off;
    r->formatLength = len;
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetPipeAbortSynchronously(WDFUSBPIPE Pipe, WDFREQUEST, PWDF_REQUEST_SEND_OPTIONS) {
    Obj* p = Lookup(Pipe, {Kind::UsbPipe}, "WdfUsbTargetPipeAbortSynchronously");
    if (p == nullptr) return STATUS_INVALID_PARAMETER;
    if (!RequirePassive("WdfUsbTargetPipeAbortSynchronously")) return STATUS_INVALID_DEVICE_STATE;
    // The target state is not changed, so the pipe still accepts requests afterwards, unlike after
    // a stop.
    CancelAndDrain(p);
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE Pipe, WDFREQUEST, PWDF_REQUEST_SEND_OPTIONS) {
    Obj* p = Lookup(Pipe, {Kind::UsbPipe}, "WdfUsbTargetPipeResetSynchronously");
    if (p == nullptr) return STATUS_INVALID_PARAMETER;
    if (!RequirePassive("WdfUsbTargetPipeResetSynchronously")) return STATUS_INVALID_DEVICE_STATE;
    std::shared_ptr<kxsim::UsbBus> bus;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        bus = BusOfLocked(p);
    }
    if (!bus || bus->Removed()) return STATUS_NO_SUCH_DEVICE;
    // Only the device model is told. Requests in flight are not cancelled here; a driver that
    // wants them gone aborts the pipe first.
    bus->Device()->PipeReset(p->info.EndpointAddress);
    return STATUS_SUCCESS;
}

// ===== control transfers and port ===================================================================

NTSTATUS WdfUsbTargetDeviceSendControlTransferSynchronously(WDFUSBDEVICE UsbDevice, WDFREQUEST,
                                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                                            PWDF_USB_CONTROL_SETUP_PACKET SetupPacket,
                                                            PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
                                                            PULONG BytesTransferred) {
    // Cleared ahead of the checks, so an early failure reports 0 bytes.
    if (BytesTransferred != nullptr) *BytesTransferred = 0;
    Obj* u = Lookup(UsbDevice, {Kind::UsbDevice}, "WdfUsbTargetDeviceSendControlTransferSynchronously");
    if (u == nullptr || SetupPacket == nullptr) return STATUS_INVALID_PARAMETER;
    if (!RequirePassive("WdfUsbTargetDeviceSendControlTransferSynchronously")) return STATUS_INVALID_DEVICE_STATE;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (MemoryDescriptor != nullptr) {
        if (MemoryDescriptor->Type != WdfMemoryDescriptorTypeBuffer) return STATUS_INVALID_PARAMETER;
        buffer = static_cast<uint8_t*>(MemoryDescriptor->u.BufferType.Buffer);
        length = MemoryDescriptor->u.BufferType.Length;
        // The setup packet has a 16-bit length field, so 65535 bytes is the most one control
        // transfer can carry.
        if (length > 0xFFFF || (buffer == nullptr && length != 0)) return STATUS_INVALID_PARAMETER;
    }
    std::shared_ptr<kxsim::UsbBus> bus;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        bus = BusOfLocked(u);
    }
    // A pulled device is not tested for here: the bus accepts the transfer and ends it with
    // STATUS_NO_SUCH_DEVICE, which the wait below picks up.
    if (!bus) return STATUS_NO_SUCH_DEVICE;
    kxsim::UsbSetup setup;
    setup.bmRequestType = SetupPacket->Packet.bm.Byte;
    setup.bRequest = SetupPacket->Packet.bRequest;
    setup.wValue = SetupPacket->Packet.wValue.Value;
    setup.wIndex = SetupPacket->Packet.wIndex.Value;
    // Taken from the memory descriptor, so a length in the driver's setup packet is not used.
    // Without a descriptor it is 0.
    setup.wLength = static_cast<uint16_t>(length);
    // Lives on this stack and the bus callback writes to it, so the function must not return
    // before the callback has run.
    struct Wait {
        KEVENT ev;
        NTSTATUS status = STATUS_PENDING;
        uint32_t actual = 0;
    } w;
    // A notification event stays signalled, which lets the final wait return at once when the
    // timed wait has already seen the end.
    KeInitializeEvent(&w.ev, NotificationEvent, FALSE);
    // Bit 7 of the request type gives the direction: 0xC0 reads from the device, 0x40 writes to
    // it.
    bool in = (setup.bmRequestType & 0x80) != 0;
    uint64_t id = bus->Submit(0, in, &setup, buffer, length, [&w](NTSTATUS s, uint32_t n) {
        w.status = s;
        w.actual = n;
        KeSetEvent(&w.ev, 0, FALSE);
    });
    bool timed = false;
    if (RequestOptions != nullptr && (RequestOptions->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) != 0 &&
        RequestOptions->Timeout != 0) {
        LARGE_INTEGER t;
        t.QuadPart = RequestOptions->Timeout;
        if (KeWaitForSingleObject(&w.ev, Executive, KernelMode, FALSE, &t) == STATUS_TIMEOUT) {
            timed = true;
            // The transfer may have ended just before this; the cancel then has no effect and the
            // real result stands.
            bus->Cancel(id);
        }
    }
    // Needed after a timeout as well: the cancel is asynchronous, and the callback still has to
    // write its result into `w`.
    KeWaitForSingleObject(&w.ev, Executive, KernelMode, FALSE, nullptr);
    if (BytesTransferred != nullptr) *BytesTransferred = w.actual;
    // Both conditions are needed. A transfer that succeeded right at the deadline keeps its own
    // status, and a cancel without a timeout stays a cancel.
    if (timed && w.status == STATUS_CANCELLED) return STATUS_IO_TIMEOUT;
    return w.status;
}

NTSTATUS WdfUsbTargetDeviceCyclePortSynchronously(WDFUSBDEVICE UsbDevice) {
    Obj* u = Lookup(UsbDevice, {Kind::UsbDevice}, "WdfUsbTargetDeviceCyclePortSynchronously");
    if (u == nullptr) return STATUS_INVALID_PARAMETER;
    if (!RequirePassive("WdfUsbTargetDeviceCyclePortSynchronously")) return STATUS_INVALID_DEVICE_STATE;
    std::shared_ptr<kxsim::UsbBus> bus;
    std::vector<Obj*> pipes;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        bus = BusOfLocked(u);
        if (u->iface != nullptr) pipes = u->iface->pipes;
    }
    if (!bus || bus->Removed()) return STATUS_NO_SUCH_DEVICE;
    // The requests in flight complete as cancelled before the device sees the port cycle. The pipe
    // objects stay, so the driver's handles remain valid.
    for (Obj* p : pipes) CancelAndDrain(p);
    bus->Device()->PortCycled();
    return STATUS_SUCCESS;
}

// ===== host side ====================================================================================
namespace kxsim {

void WdfDeleteDriverChildren() {
    std::vector<Obj*> roots;
    {
        std::lock_guard<kxsim::ModelMutex> lk(G().mu);
        G().live.ForEach([&roots](void* k, bool) {
            Obj* o = static_cast<Obj*>(k);
            // No parent means that the driver owns the object. Roots are gathered first because
            // deleting one changes the table being walked.
            if (o->parent == nullptr) roots.push_back(o);
        });
    }
    for (Obj* o : roots) {
        bool live;
        {
            std::lock_guard<kxsim::ModelMutex> lk(G().mu);
            // The lock is released between deletions, so a root from the list may have been
            // deleted in the meantime.
            live = IsLiveLocked(o);
        }
        if (live) DeleteTree(o);
    }
}

// Drops the records directly, without cancelling transfers or running completion routines, so it
// must not be called while a simulation is still using its objects. The cache and the request list
// hold bare pointers and have to be emptied together with the table.
void WdfObjectsReset() {
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // The pool blocks of an earlier simulation are gone already; only the records remain.
    G().live.ForEach([](void* k, bool) { delete static_cast<Obj*>(k); });
    G().live.Clear();
    G().recent.fill(nullptr);
    G().requests.clear();
    G().faults.clear();
    G().startFaults.clear();
}

void WdfHostFailCall(const std::string& function, NTSTATUS status, uint32_t count, uint32_t skip) {
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // Replaces an earlier failure armed for the same function; the counts do not add up.
    G().faults[function] = Fault{status, count, skip};
}

void WdfHostFailTargetStart(uint8_t endpointAddress, NTSTATUS status) {
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    // Success is stored like any other value, and WdfIoTargetStart treats it as nothing armed.
    G().startFaults[endpointAddress] = status;
}

void WdfHostClearFaults() {
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    G().faults.clear();
    G().startFaults.clear();
}

uint32_t WdfHostLiveObjects(const std::string& kind) {
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    uint32_t n = 0;
    G().live.ForEach([&](void* k, bool) {
        // The name must match KindName exactly; an unknown one counts 0 objects.
        if (kind.empty() || kind == KindName(static_cast<Obj*>(k)->kind)) n++;
    });
    return n;
}

uint32_t WdfHostRequestsInFlight() {
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    uint32_t n = 0;
    G().live.ForEach([&n](void* k, bool) {
        const Obj* o = static_cast<Obj*>(k);
        // A request stops counting when its ending is recorded, which is just before its
        // completion routine runs.
        if (o->kind == Kind::Request && o->state == ReqState::Sent) n++;
    });
    return n;
}

uint8_t WdfHostPipeEndpoint(WDFUSBPIPE pipe) {
    std::lock_guard<kxsim::ModelMutex> lk(G().mu);
    Obj* p = reinterpret_cast<Obj*>(pipe);
    // The kind is read only once the address is known to be live, so a stale handle gives 0
    // without a bug report.
    return IsLiveLocked(p) && p->kind == Kind::UsbPipe ? p->info.EndpointAddress : 0;
}

}  // namespace kxsim
