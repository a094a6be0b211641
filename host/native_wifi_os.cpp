// The operating system's side of native Wi-Fi.
#include "host/native_wifi_os.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/ndis_oid_host.h"

namespace kxhost {

// Plays the operating system towards a miniport's native Wi-Fi handlers: it issues OID requests,
// sends frames and gives received NET_BUFFER_LISTs back. Each sent frame lives in one of these
// records, which sent_ owns from Send until CollectSendCompletions finds its NBL, by address,
// among the completions. Received NBLs move from the model's held list through due_ to Return
// after a delay, or at once through ReturnHeldNow. A pending request is waited for in virtual
// time, and one that outlasts the wait is parked in abandoned_. On a shared kernel, send
// completions, held NBLs and indications are narrowed to this host's adapter handle.
struct NativeWifiOs::SentNbl {
    NET_BUFFER_LIST nbl{};
    NET_BUFFER nb{};
    // The MDLs point at each other and into data, and the NBL points at nb and context. Neither
    // vector may grow once Send has linked them, and the record must stay at its address.
    std::vector<MDL> mdls;
    Bytes data;
    size_t index = 0;
    DOT11_EXTSTA_SEND_CONTEXT context{};
};

NativeWifiOs::NativeWifiOs(Host& host) : host_(host), oidWait_(kxsim::Sec(10)) {
    // The account is taken at this point because a shared kernel looks completions up by the
    // adapter handle, which still exists here. Sends that the halt itself completed are counted
    // too.
    haltObserver_ = host_.AddHaltObserver([this] {
        accountAtHalt_ = CurrentSendAccount();
        accountAtHalt_.taken = true;
    });
}

NativeWifiOs::~NativeWifiOs() {
    // The observer captures this, so it goes before anything it reads.
    host_.RemoveHaltObserver(haltObserver_);
    StopReturning();
    // Expires the weak pointers held by returns already scheduled, so those events do nothing when
    // they fire later.
    alive_.reset();
    // What the stack already took to give back goes back now, not lost with it.
    std::vector<PNET_BUFFER_LIST> due;
    due.swap(due_);
    for (PNET_BUFFER_LIST nbl : due) Return(nbl);
    // Sends the miniport still holds (a run that ends with frames in flight goes away before the halt
    // completes them) stay where they are: the driver still reads and completes them, so they are kept until
    // the process ends instead of being freed under it.
    if (!sent_.empty()) {
        static std::mutex keptMu;
        static std::vector<std::unique_ptr<SentNbl>> kept;
        std::lock_guard<std::mutex> lk(keptMu);
        // Moving the unique_ptr leaves the record at its address, so the pointers the driver holds
        // stay good.
        for (auto& s : sent_) kept.push_back(std::move(s));
        sent_.clear();
    }
}

OidResult NativeWifiOs::Query(NDIS_OID oid, uint32_t bufferLength, NDIS_PORT_NUMBER port) {
    return Request(NdisRequestQueryInformation, oid, {}, bufferLength, 0, port);
}

OidResult NativeWifiOs::Set(NDIS_OID oid, const Bytes& data, NDIS_PORT_NUMBER port) {
    return Request(NdisRequestSetInformation, oid, data, static_cast<uint32_t>(data.size()), 0, port);
}

// A bufferLength above the data's size pads with zeros: 4 bytes sent with length 8 reach the
// driver as those 4 and then 4 zeros. A smaller bufferLength is refused before the driver is
// called.
OidResult NativeWifiOs::SetSized(NDIS_OID oid, const Bytes& data, uint32_t bufferLength, NDIS_PORT_NUMBER port) {
    return Request(NdisRequestSetInformation, oid, data, bufferLength, 0, port);
}

// Input and output share one buffer, so bufferLength is the output size and must also cover the
// input.
OidResult NativeWifiOs::Method(NDIS_OID oid, const Bytes& input, uint32_t bufferLength, ULONG methodId,
                               NDIS_PORT_NUMBER port) {
    return Request(NdisRequestMethod, oid, input, bufferLength, methodId, port);
}

OidResult NativeWifiOs::Request(NDIS_REQUEST_TYPE type, NDIS_OID oid, const Bytes& input, uint32_t bufferLength,
                                ULONG methodId, NDIS_PORT_NUMBER port) {
    OidResult r;
    // All three refusals give the same status: an input larger than its buffer, no adapter, or no
    // OID handler.
    if (input.size() > bufferLength || host_.AdapterContext() == nullptr ||
        host_.Handlers().OidRequestHandler == nullptr) {
        r.status = NDIS_STATUS_INVALID_LENGTH;
        return r;
    }
    // The request and its buffer live on the heap: a request that stays pending keeps them.
    struct Live {
        NDIS_OID_REQUEST request{};
        Bytes buffer;
    };
    auto live = std::make_shared<Live>();
    live->buffer.assign(bufferLength, 0);
    std::copy(input.begin(), input.end(), live->buffer.begin());
    NDIS_OID_REQUEST& q = live->request;
    q.Header.Type = NDIS_OBJECT_TYPE_OID_REQUEST;
    q.Header.Revision = NDIS_OID_REQUEST_REVISION_1;
    q.Header.Size = sizeof(NDIS_OID_REQUEST);
    q.RequestType = type;
    q.PortNumber = port;
    // Every request carries its own id, as the operating system's do (the request record's address may
    // come back for a later request once this one is freed).
    static uintptr_t lastRequestId = 0x10000;
    // The first request gets 0x10010 and the next 0x10020. The counter is static, so ids don't
    // repeat between instances either.
    q.RequestId = reinterpret_cast<PVOID>(lastRequestId += 0x10);
    r.requestId = q.RequestId;
    void* buffer = live->buffer.empty() ? nullptr : live->buffer.data();
    switch (type) {
        case NdisRequestSetInformation:
            q.DATA.SET_INFORMATION.Oid = oid;
            q.DATA.SET_INFORMATION.InformationBuffer = buffer;
            q.DATA.SET_INFORMATION.InformationBufferLength = bufferLength;
            break;
        case NdisRequestMethod:
            q.DATA.METHOD_INFORMATION.Oid = oid;
            q.DATA.METHOD_INFORMATION.InformationBuffer = buffer;
            q.DATA.METHOD_INFORMATION.InputBufferLength = static_cast<ULONG>(input.size());
            q.DATA.METHOD_INFORMATION.OutputBufferLength = bufferLength;
            q.DATA.METHOD_INFORMATION.MethodId = methodId;
            break;
        default:
            q.DATA.QUERY_INFORMATION.Oid = oid;
            q.DATA.QUERY_INFORMATION.InformationBuffer = buffer;
            q.DATA.QUERY_INFORMATION.InformationBufferLength = bufferLength;
            break;
    }
    KIRQL old = PASSIVE_LEVEL;
    // The raised IRQL covers the handler call alone; the wait for a pended request below runs at
    // the level the caller had.
    if (requestIrql_ != PASSIVE_LEVEL) KeRaiseIrql(requestIrql_, &old);
    NDIS_STATUS s = host_.Handlers().OidRequestHandler(host_.AdapterContext(), &q);
    if (requestIrql_ != PASSIVE_LEVEL) KeLowerIrql(old);
    if (s == NDIS_STATUS_PENDING) {
        r.pending = true;
        NDIS_STATUS done = NDIS_STATUS_PENDING;
        // Looks for the completion of this very request. It runs kxsim's loop and not the host's,
        // so woken operating system services are not served during the wait.
        r.completed = kxsim::RunUntil([&] { return kxsim::NdisHostTakeOidCompletion(&q, &done); }, oidWait_);
        if (!r.completed) {
            // The driver may still write to the request and its buffer, so they are kept alive.
            // The pointer list lets StrayOidCompletions recognise a late completion.
            abandoned_.push_back(live);
            abandonedRequests_.push_back(&live->request);
        }
        s = done;
    }
    r.status = s;
    switch (type) {
        case NdisRequestSetInformation:
            r.bytesRead = q.DATA.SET_INFORMATION.BytesRead;
            r.bytesNeeded = q.DATA.SET_INFORMATION.BytesNeeded;
            break;
        case NdisRequestMethod:
            r.bytesWritten = q.DATA.METHOD_INFORMATION.BytesWritten;
            r.bytesRead = q.DATA.METHOD_INFORMATION.BytesRead;
            r.bytesNeeded = q.DATA.METHOD_INFORMATION.BytesNeeded;
            break;
        default:
            r.bytesWritten = q.DATA.QUERY_INFORMATION.BytesWritten;
            r.bytesNeeded = q.DATA.QUERY_INFORMATION.BytesNeeded;
            break;
    }
    // Copies the whole buffer, whatever the driver wrote; bytesWritten tells how much of it is an
    // answer.
    r.buffer = live->buffer;
    // A device the miniport put into D3 is suspended by the bus: its chip is without power until the next D0.
    if (type == NdisRequestSetInformation && oid == kOidPnpSetPower && s == NDIS_STATUS_SUCCESS && input.size() >= 4 &&
        input[0] == NdisDeviceStateD3 && input[1] == 0 && input[2] == 0 && input[3] == 0)
        host_.SuspendDevice();
    return r;
}

// Sends all frames in one handler call, one NBL per frame, and returns the index of the first.
// With nextIndex_ at 5, three frames get 5, 6 and 7, and the result is 5.
size_t NativeWifiOs::Send(const std::vector<Bytes>& frames, const std::vector<uint32_t>& mdlSizes, uint32_t dataOffset,
                          NDIS_PORT_NUMBER port, ULONG sendFlags, PVOID cancelId) {
    const size_t first = nextIndex_;
    if (frames.empty()) return first;
    std::vector<SentNbl*> chain;
    for (const auto& frame : frames) {
        auto s = std::make_unique<SentNbl>();
        s->index = nextIndex_++;
        s->data.assign(dataOffset, 0xEE);  // unused bytes before the frame
        s->data.insert(s->data.end(), frame.begin(), frame.end());
        // Cut the buffer (offset included) into MDLs.
        std::vector<std::pair<size_t, size_t>> pieces;
        size_t at = 0;
        size_t k = 0;
        while (at < s->data.size()) {
            size_t want = s->data.size() - at;
            // The last size repeats, and a size of 0 takes all that is left. For 100 bytes, sizes
            // 24 and 40 give pieces of 24, 40 and 36; sizes 24 and 0 give 24 and 76.
            if (!mdlSizes.empty()) {
                const uint32_t size = mdlSizes[std::min(k, mdlSizes.size() - 1)];
                if (size != 0) want = std::min<size_t>(want, size);
            }
            pieces.emplace_back(at, want);
            at += want;
            ++k;
        }
        // An empty frame without an offset still gets one zero-length MDL, because the NET_BUFFER
        // below needs a first MDL.
        if (pieces.empty()) pieces.emplace_back(0, 0);
        s->mdls.resize(pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            MDL& m = s->mdls[i];
            m.Next = i + 1 < pieces.size() ? &s->mdls[i + 1] : nullptr;
            m.MdlFlags = MDL_SOURCE_IS_NONPAGED_POOL;
            m.MappedSystemVa = s->data.data() + pieces[i].first;
            m.StartVa = m.MappedSystemVa;
            m.ByteCount = static_cast<ULONG>(pieces[i].second);
        }
        // The NET_BUFFER starts dataOffset bytes in: find the MDL and the offset within it.
        size_t skip = dataOffset;
        // With MDLs of 24 and 40 bytes, an offset of 30 ends up 6 bytes into the second. An offset
        // of exactly 24 gives the start of the second, not the end of the first.
        size_t mi = 0;
        while (mi + 1 < s->mdls.size() && skip >= s->mdls[mi].ByteCount) skip -= s->mdls[mi++].ByteCount;
        s->nb.MdlChain = &s->mdls[0];
        s->nb.CurrentMdl = &s->mdls[mi];
        s->nb.CurrentMdlOffset = static_cast<ULONG>(skip);
        s->nb.DataOffset = dataOffset;
        s->nb.DataLength = static_cast<ULONG>(frame.size());
        s->nbl.FirstNetBuffer = &s->nb;
        NDIS_SET_NET_BUFFER_LIST_CANCEL_ID(&s->nbl, cancelId);
        if (sendExemption_ != 0) {
            s->context.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
            s->context.Header.Revision = 1;
            s->context.Header.Size = sizeof(DOT11_EXTSTA_SEND_CONTEXT);
            s->context.usExemptionActionType = sendExemption_;
            NET_BUFFER_LIST_INFO(&s->nbl, MediaSpecificInformation) = &s->context;
        }
        // The low three bits of the priority go to bits 16 to 18, so 6 becomes 0x60000. With 0 the
        // field stays null.
        if (sendPriority_ != 0)
            NET_BUFFER_LIST_INFO(&s->nbl, Ieee8021QNetBufferListInfo) =
                reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(sendPriority_ & 7) << 16);
        chain.push_back(s.get());
        // The record is in sent_ before the handler runs, so a completion made inside that call
        // finds its match.
        sent_.push_back(std::move(s));
    }
    for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->nbl.Next = &chain[i + 1]->nbl;
    host_.Handlers().SendNetBufferListsHandler(host_.AdapterContext(), &chain[0]->nbl, port, sendFlags);
    return first;
}

std::vector<SendCompletion> NativeWifiOs::TakeSendCompletions() {
    CollectSendCompletions();
    std::vector<SendCompletion> out;
    out.swap(completed_);
    return out;
}

// Leaves the completion in place, so it can be asked again. No value means that the frame is still
// out, or that TakeSendCompletions has already handed its completion over.
std::optional<NDIS_STATUS> NativeWifiOs::CompletionOf(size_t index) {
    CollectSendCompletions();
    for (const SendCompletion& c : completed_)
        if (c.index == index) return c.status;
    return std::nullopt;
}

void NativeWifiOs::CollectSendCompletions() {
    std::vector<SendCompletion>& out = completed_;
    const auto completions = host_.SharesKernel() ? kxsim::NdisHostTakeSendCompletionsOf(host_.AdapterHandle())
                                                  : kxsim::NdisHostTakeSendCompletions();
    for (const auto& [nbl, status] : completions) {
        auto it = std::find_if(sent_.begin(), sent_.end(), [nbl = nbl](const auto& s) { return &s->nbl == nbl; });
        // An NBL that was never sent lands here, and so does one completed a second time, since
        // the first completion erased its record.
        if (it == sent_.end()) {
            ++straySends_;
            continue;
        }
        out.push_back({(*it)->index, status});
        sent_.erase(it);
    }
}

// Counts as of the last collection; completions the model has queued since then are not yet taken
// off.
size_t NativeWifiOs::OutstandingSends() const { return sent_.size(); }

SendAccount NativeWifiOs::CurrentSendAccount() {
    CollectSendCompletions();
    SendAccount a;
    a.sent = nextIndex_;
    a.outstanding = sent_.size();
    // Derived, not counted: 10 sent with 3 still in sent_ gives 7. Stray completions don't enter
    // into it.
    a.completed = a.sent - a.outstanding;
    a.stray = straySends_;
    return a;
}

// Only asks the miniport to cancel. The frames stay in sent_ until their completions are
// collected.
void NativeWifiOs::CancelSends(PVOID cancelId) {
    if (host_.AdapterContext() == nullptr || host_.Handlers().CancelSendHandler == nullptr) return;
    host_.Handlers().CancelSendHandler(host_.AdapterContext(), cancelId);
}

// Drains the OID completions that no request took and returns the running total of strays, not
// just the new ones.
size_t NativeWifiOs::StrayOidCompletions() {
    for (const auto& c : kxsim::NdisHostTakeOidCompletions()) {
        auto it = std::find(abandonedRequests_.begin(), abandonedRequests_.end(), c.request);
        if (it != abandonedRequests_.end()) {
            // Erasing the entry makes a second completion of the same request count as a stray.
            abandonedRequests_.erase(it);  // late, but once
        } else {
            ++strayOids_;
        }
    }
    return strayOids_;
}

void NativeWifiOs::Return(PNET_BUFFER_LIST nbl) {
    if (host_.AdapterContext() == nullptr || host_.Handlers().ReturnNetBufferListsHandler == nullptr) return;
    // NBLs go back one at a time, so the link to any neighbour is cut first; otherwise the handler
    // would take the rest of the chain as returned too.
    nbl->Next = nullptr;
    const bool dispatch = KeGetCurrentIrql() == DISPATCH_LEVEL;
    host_.Handlers().ReturnNetBufferListsHandler(host_.AdapterContext(), nbl,
                                                 dispatch ? NDIS_RETURN_FLAGS_DISPATCH_LEVEL : 0);
    ++returned_;
}

std::vector<PNET_BUFFER_LIST> NativeWifiOs::TakeHeld() {
    return host_.SharesKernel() ? kxsim::NdisHostTakeHeldNblsOf(host_.AdapterHandle()) : kxsim::NdisHostTakeHeldNbls();
}

// The records of this adapter among all the model keeps (all of them when it has the kernel to itself).
template <typename Record>
std::vector<Record> NativeWifiOs::OfThisAdapter(std::vector<Record> all) const {
    if (!host_.SharesKernel()) return all;
    std::vector<Record> mine;
    for (auto& r : all)
        if (r.adapter == host_.AdapterHandle()) mine.push_back(std::move(r));
    return mine;
}

std::vector<kxsim::StatusIndicationRecord> NativeWifiOs::Indications() const {
    return OfThisAdapter(kxsim::NdisHostStatusIndications());
}

std::vector<kxsim::StatusIndicationRecord> NativeWifiOs::IndicationsSince(uint64_t mark) const {
    return OfThisAdapter(kxsim::NdisHostStatusIndicationsSince(mark));
}

std::vector<kxsim::ReceiveIndication> NativeWifiOs::ReceiveIndications() const {
    return OfThisAdapter(kxsim::NdisHostReceiveIndications());
}

std::vector<kxsim::ReceiveIndication> NativeWifiOs::ReceiveIndicationsSince(uint64_t mark) const {
    return OfThisAdapter(kxsim::NdisHostReceiveIndicationsSince(mark));
}

void NativeWifiOs::ScanHeld() {
    for (PNET_BUFFER_LIST nbl : TakeHeld()) {
        // The NBL has left the model's held list, so due_ is now the only record that it must go
        // back.
        due_.push_back(nbl);
        std::weak_ptr<bool> alive = alive_;
        kxsim::ScheduleAfter(returnDelay_, [this, alive, nbl] {
            // The liveness check comes before any use of this, which may be gone by now.
            if (!alive.lock()) return;
            auto it = std::find(due_.begin(), due_.end(), nbl);
            // ReturnHeldNow may have given this NBL back before the delay ran out; a second return
            // must not follow.
            if (it == due_.end()) return;
            due_.erase(it);
            Return(nbl);
        });
    }
}

void NativeWifiOs::StartReturning(uint64_t delay100ns) {
    // A call while returning is already on changes just the delay, for NBLs taken from then on.
    returnDelay_ = delay100ns;
    if (returning_) return;
    returning_ = true;
    // Every millisecond the held NBLs are taken and their returns scheduled; a millisecond with none
    // held costs no event.
    std::weak_ptr<bool> alive = alive_;
    returnTimer_ = kxsim::SchedulePeriodic(
        kxsim::Ms(1),
        [this, alive] {
            if (!alive.lock() || !returning_) return;
            ScanHeld();
        },
        [this, alive] { return alive.expired() || HeldCount() == 0; });
}

// Stops taking held NBLs. Returns already scheduled still run while the object lives.
void NativeWifiOs::StopReturning() {
    returning_ = false;
    if (returnTimer_ != 0) kxsim::CancelPeriodic(returnTimer_);
    returnTimer_ = 0;
}

size_t NativeWifiOs::HeldCount() const {
    return host_.SharesKernel() ? kxsim::NdisHostHeldNblCountOf(host_.AdapterHandle()) : kxsim::NdisHostHeldNblCount();
}

size_t NativeWifiOs::ReturnHeldNow() {
    std::vector<PNET_BUFFER_LIST> all;
    all.swap(due_);  // those whose return is scheduled go now too
    for (PNET_BUFFER_LIST nbl : TakeHeld()) all.push_back(nbl);
    for (PNET_BUFFER_LIST nbl : all) Return(nbl);
    return all.size();
}

}  // namespace kxhost
