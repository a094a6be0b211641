// The operating system's side of native Wi-Fi, as the host plays it against a loaded miniport: OID query,
// set and method requests with caller-sized buffers (the bytes needed, read and written come back as the
// miniport set them; a pending request is waited for until NdisMOidRequestComplete), every status
// indication in order with its payload, NET_BUFFER_LIST chains sent with any split of each frame into
// MDLs (and their completions), and received NET_BUFFER_LISTs returned to the miniport after a chosen
// delay of virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/host.h"
#include "host/send_accounting.h"
#include "platform/kernel/ke.h"
#include "platform/ndis/nbl_host.h"
#include "platform/ndis/ndis_oid.h"

namespace kxhost {

using Bytes = std::vector<uint8_t>;

constexpr NDIS_OID kOidPnpSetPower = 0xFD010101;  // OID_PNP_SET_POWER

struct OidResult {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    bool pending = false;   // the handler answered NDIS_STATUS_PENDING
    bool completed = true;  // false: pending and never completed within the wait
    uint32_t bytesWritten = 0;
    uint32_t bytesRead = 0;
    uint32_t bytesNeeded = 0;
    Bytes buffer;                     // the information buffer after the request (as long as the caller sized it)
    const void* requestId = nullptr;  // the RequestId the request carried (indications name it)
};

struct SendCompletion {
    size_t index;  // position of the frame in the order sent (over all Send calls)
    NDIS_STATUS status;
};

class NativeWifiOs {
  public:
    // The host must have an initialized adapter.
    explicit NativeWifiOs(Host& host);
    ~NativeWifiOs();
    NativeWifiOs(const NativeWifiOs&) = delete;
    NativeWifiOs& operator=(const NativeWifiOs&) = delete;

    // Requests. bufferLength is the size of the information buffer the caller hands over; a set copies
    // data into it (and is refused locally when data does not fit). A pending request is waited for up to
    // maxWait of virtual time.
    OidResult Query(NDIS_OID oid, uint32_t bufferLength, NDIS_PORT_NUMBER port = 0);
    OidResult Set(NDIS_OID oid, const Bytes& data, NDIS_PORT_NUMBER port = 0);
    OidResult SetSized(NDIS_OID oid, const Bytes& data, uint32_t bufferLength, NDIS_PORT_NUMBER port = 0);
    OidResult Method(NDIS_OID oid, const Bytes& input, uint32_t bufferLength, ULONG methodId,
                     NDIS_PORT_NUMBER port = 0);
    void SetOidWait(uint64_t maxWait100ns) { oidWait_ = maxWait100ns; }
    // The IRQL the handler is called at for the next requests (PASSIVE_LEVEL by default; DISPATCH_LEVEL as
    // for a caller that holds a spin lock). A pending request is still waited for at PASSIVE_LEVEL.
    void SetRequestIrql(KIRQL irql) { requestIrql_ = irql; }

    // Status indications in order, with their payloads (with several adapters on the kernel, this one's): the
    // last kxsim::kStatusIndicationWindow the model keeps.
    std::vector<kxsim::StatusIndicationRecord> Indications() const;
    // A mark of the status indications so far (of every adapter), and those made after it that the model keeps
    // (each record's number is the mark just before it).
    uint64_t IndicationMark() const { return kxsim::NdisHostStatusIndicationCount(); }
    std::vector<kxsim::StatusIndicationRecord> IndicationsSince(uint64_t mark) const;
    // Received NBL indications, in order, each frame's bytes copied (with several adapters, this one's): the
    // last kxsim::kReceiveIndicationWindow the model keeps.
    std::vector<kxsim::ReceiveIndication> ReceiveIndications() const;
    // A mark of the indications so far (of every adapter), and those made after it that the model keeps.
    uint64_t ReceiveMark() const { return kxsim::NdisHostReceiveIndicationCount(); }
    std::vector<kxsim::ReceiveIndication> ReceiveIndicationsSince(uint64_t mark) const;

    // Sends the frames as one chain of NBLs (one NET_BUFFER each). Each frame's bytes are cut into MDLs
    // of the sizes in mdlSizes, the last size repeating, the rest in a last MDL; dataOffset unused bytes
    // lead the first MDL. Returns the index of the first frame.
    // Each NBL carries cancelId as its cancel id.
    size_t Send(const std::vector<Bytes>& frames, const std::vector<uint32_t>& mdlSizes = {}, uint32_t dataOffset = 0,
                NDIS_PORT_NUMBER port = 0, ULONG sendFlags = 0, PVOID cancelId = nullptr);
    // The exemption action the next sends carry in their native 802.11 send context (0: no context, as
    // for ordinary data; 2: exempt while no key-mapping key is in place, as the stack sends 802.1X frames).
    void SetSendExemption(uint16_t action) { sendExemption_ = action; }
    // Completions the miniport made since the last call (the NBLs are freed).
    std::vector<SendCompletion> TakeSendCompletions();
    // The status of the send of a frame (its index from Send) once the miniport completed it and until
    // TakeSendCompletions hands the completion out; nullopt before.
    std::optional<NDIS_STATUS> CompletionOf(size_t index);
    size_t OutstandingSends() const;
    // Asks the miniport to cancel the sends that carry the cancel id (NdisCancelSendNetBufferLists).
    void CancelSends(PVOID cancelId);
    // Completions of NBLs that were not outstanding (completed twice, or never sent), over all
    // TakeSendCompletions calls.
    size_t StraySendCompletions() const { return straySends_; }
    // Completions of OID requests that were not waiting for one (completed twice, or never pending); takes
    // every completion not yet taken. A request abandoned by its wait may still complete once.
    size_t StrayOidCompletions();
    // The account of every send of this stack, as the adapter's halt left it (taken once the halt handler
    // returned; not taken while the adapter has not been halted with this stack alive).
    SendAccount SendAccountAtHalt() const { return accountAtHalt_; }
    // The account as it stands now.
    SendAccount CurrentSendAccount();

    // Received NBLs are handed back to the miniport `delay` after they were first seen (checked every
    // millisecond of virtual time, an event only while NBLs are held) while returning is on.
    void StartReturning(uint64_t delay100ns);
    void StopReturning();
    // Hands back at once every NBL still held.
    size_t ReturnHeldNow();
    uint64_t Returned() const { return returned_; }
    // The 802.1p priority (0-7) the next sends carry in the WMMInfo bits of their 802.1Q information (0:
    // none, as for ordinary best-effort data).
    void SetSendPriority(uint8_t priority) { sendPriority_ = priority; }

  private:
    template <typename Record>
    std::vector<Record> OfThisAdapter(std::vector<Record> all) const;
    struct SentNbl;
    OidResult Request(NDIS_REQUEST_TYPE type, NDIS_OID oid, const Bytes& input, uint32_t bufferLength, ULONG methodId,
                      NDIS_PORT_NUMBER port);
    void Return(PNET_BUFFER_LIST nbl);
    void CollectSendCompletions();  // the miniport's completions of this stack's sends, into completed_
    void ScanHeld();
    std::vector<PNET_BUFFER_LIST> TakeHeld();  // the held NBLs of this adapter
    size_t HeldCount() const;                  // how many there are

    Host& host_;
    uint64_t oidWait_;
    KIRQL requestIrql_ = PASSIVE_LEVEL;
    std::vector<std::unique_ptr<SentNbl>> sent_;
    size_t nextIndex_ = 0;
    std::vector<SendCompletion> completed_;         // completions not taken yet
    std::vector<std::shared_ptr<void>> abandoned_;  // requests never completed, kept alive
    std::vector<const void*> abandonedRequests_;    // their request records, until a late completion
    size_t straySends_ = 0;
    uint16_t sendExemption_ = 0;
    uint8_t sendPriority_ = 0;
    size_t strayOids_ = 0;
    uint64_t returnDelay_ = 0;
    bool returning_ = false;
    uint64_t returnTimer_ = 0;
    uint64_t returned_ = 0;
    std::vector<PNET_BUFFER_LIST> due_;  // taken from NDIS's held list, their return scheduled
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    uint64_t haltObserver_ = 0;
    SendAccount accountAtHalt_;
};

}  // namespace kxhost
