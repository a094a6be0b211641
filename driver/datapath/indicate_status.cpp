// The connection-indication sequencer and the forwarding of every status indication to the build's bodies.
//
// The operating system expects connection, association and roaming indications paired and in order. Each
// sequenced entry records its code in CurrentIndicateState and goes on only when the port's allow mask has
// that code, no other sequenced body runs and its own condition holds; then it runs the body and moves the
// mask on. The reset closes what is open, judged by the last code that was indicated (a request the mask
// refused leaves that code alone, so a refused request cannot make the reset forget an open start).
//
// No lock: bIndicating refuses a request made while a body runs and bIndicateResetInProgress keeps the
// callers' requests (tags below 900) out while the reset closes the sequence. Runs at the caller's IRQL
// (PASSIVE_LEVEL or DISPATCH_LEVEL).
#include "driver/datapath/datapath.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

// NULL when the services table or its indication part is absent. The entries test both this result
// and the single function pointer, so a sequenced request without a body still moves the state on.
const PLATFORM_INDICATE_OPS* Ops() {
    const PLATFORM_OS_OPS* os = PlatformOs();
    return os != nullptr ? os->pIndicateOps : nullptr;
}

// One sequenced request: Code, the mask after it, whether its extra condition holds. Pre runs before the
// history record, AfterRecord right after it, Body then Post once the body is done.
struct SequencedRequest {
    ULONG Code;
    ULONG MaskAfter;
    // Evaluated by the caller while it builds the request, so it reflects the flags before Pre
    // changes them.
    bool bConditionHolds;
};

// Returns true only when the request was accepted and the state moved on. A refusal runs none of
// the four callables and writes no history record; its one lasting effect is the code left in
// CurrentIndicateState.
template <typename Pre, typename AfterRecord, typename Body, typename Post>
bool RunSequenced(PPORT pPort, const SequencedRequest& r, ULONG IndicateTag, Pre pre, AfterRecord afterRecord,
                  Body body, Post post) {
    // Set before the checks, so this field names the latest request even if it is refused.
    // LastIndicatedState changes only on acceptance, which is why the reset relies on that one.
    pPort->CurrentIndicateState = r.Code;
    // The reset's own closing requests carry tags from 900 up and pass here; they must still
    // satisfy the mask and the condition below.
    if (pPort->bIndicateResetInProgress && IndicateTag < INDICATE_TAG_RESET_FIRST) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "Indicate 0x%x refused on port %u: reset in progress (tag %u)\n",
                 r.Code, pPort->PortNumber, IndicateTag);
        return false;
    }
    if ((pPort->IndicateAllowMask & r.Code) == 0 || pPort->bIndicating || !r.bConditionHolds) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "Indicate 0x%x refused on port %u (mask 0x%x, tag %u)\n",
                 r.Code, pPort->PortNumber, pPort->IndicateAllowMask, IndicateTag);
        return false;
    }
    // Raised before the first callable and dropped after the body, so a sequenced request that the
    // body itself makes for this port is refused instead of nesting.
    pPort->bIndicating = 1;
    pre();
    // Recorded after Pre and before the mask moves: the history shows the flags Pre has just set
    // together with the mask that admitted the request.
    PlatformRecordIndication(pPort, IndicateTag);
    afterRecord();
    body();
    pPort->bIndicating = 0;
    post();
    // The mask and the last code move only after Post, so the body and Post still see the values
    // of the previous step.
    pPort->IndicateAllowMask = r.MaskAfter;
    pPort->LastIndicatedState = r.Code;
    return true;
}

void Nothing() {}

}  // namespace

void PlatformRecordIndication(PPORT pPort, ULONG IndicateTag) {
    if (pPort == nullptr) return;
    // An index outside the array falls back to slot 1, which keeps the write in bounds and the
    // first record in slot 0 intact.
    const ULONG slot = pPort->IndicateHistoryIndex < INDICATE_HISTORY_SIZE ? pPort->IndicateHistoryIndex : 1;
    INDICATE_HISTORY& h = pPort->IndicateHistory[slot];
    h.IndicateState = pPort->CurrentIndicateState;
    h.AllowMask = pPort->IndicateAllowMask;
    h.IndicateTag = IndicateTag;
    h.bResetInProgress = pPort->bIndicateResetInProgress;
    h.bConnectionStarted = pPort->bConnectionStarted;
    h.bAssociationStarted = pPort->bAssociationStarted;
    // This is 1 for a request that RunSequenced accepted. The reset's closing record gets 0,
    // because its state 0x8000 shares no bit with the mask 0x11 set just before.
    h.bAllowed = (h.AllowMask & h.IndicateState) != 0 ? 1 : 0;
    // The modulus skips slot 0 on wrapping: 0 leads to 1, 62 to 63, and 63 gives 63 % 63 + 1 = 1.
    pPort->IndicateHistoryIndex = static_cast<UCHAR>(slot % (INDICATE_HISTORY_SIZE - 1) + 1);
}

void PlatformIndicateConnectionStart(PADAPTER pAd, PPORT pPort, ULONG BssType, const UCHAR* pAdhocBssid,
                                     const UCHAR* pAdhocSsid, UCHAR SsidLen, ULONG IndicateTag) {
    if (pAd == nullptr || pPort == nullptr) return;
    // Needs a pending connect request, which Pre consumes, so a second start is refused until a
    // new request is pending. Connection completion is allowed straight afterwards, so an attempt
    // can fail without any association.
    const SequencedRequest r{INDICATE_CONNECTION_START, INDICATE_ASSOCIATION_START | INDICATE_CONNECTION_COMPLETION,
                             pAd->bConnectRequestPending == 1};
    RunSequenced(
        pPort, r, IndicateTag,
        [&] {
            pAd->bConnectionInProgress = 1;
            pAd->bConnectRequestPending = 0;
            pPort->bConnectionStarted = 1;
        },
        [&] {
            // The start timeout gives way to the 12-second completion timeout before the body
            // runs. A refused start touches neither timer.
            BOOLEAN cancelled = FALSE;
            PlatformCancelTimer(&pPort->Mlme.ConnectionStartTimeoutTimer, &cancelled);
            PlatformSetTimer(pPort, &pPort->Mlme.ConnectionCompleteTimeoutTimer, CONNECTION_COMPLETE_TIMEOUT_MS);
        },
        [&] {
            if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnConnectionStart != nullptr)
                ops->pfnConnectionStart(pAd, pPort, BssType, pAdhocBssid, pAdhocSsid, SsidLen, IndicateTag);
        },
        Nothing);
}

// Closes a connection start. The result is the body's status, but NDIS_STATUS_SUCCESS also comes
// back for null arguments, a refused request or an absent body, so it does not prove that anything
// was indicated.
NDIS_STATUS PlatformIndicateConnectionCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag) {
    if (pAd == nullptr || pPort == nullptr) return NDIS_STATUS_SUCCESS;
    NDIS_STATUS result = NDIS_STATUS_SUCCESS;
    const SequencedRequest r{INDICATE_CONNECTION_COMPLETION,
                             INDICATE_CONNECTION_START | INDICATE_ROAMING_START | INDICATE_DISASSOCIATION,
                             pPort->bConnectionStarted == 1};
    RunSequenced(
        pPort, r, IndicateTag, Nothing,
        [&] {
            BOOLEAN cancelled = FALSE;
            PlatformCancelTimer(&pPort->Mlme.ConnectionCompleteTimeoutTimer, &cancelled);
        },
        [&] {
            if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnConnectionCompletion != nullptr)
                result = ops->pfnConnectionCompletion(pAd, pPort, Status, IndicateTag);
        },
        [&] {
            // Cleared after the body, so the body and the history record still see the connection
            // as open. With the flag at 0, a repeated completion fails its condition even where
            // the mask would admit it.
            pAd->bConnectionInProgress = 0;
            pPort->bConnectionStarted = 0;
        });
    return result;
}

void PlatformIndicateAssociationStart(PADAPTER pAd, PPORT pPort, const BSS_ENTRY* pBss, UCHAR bInfra,
                                      ULONG IndicateTag) {
    if (pAd == nullptr || pPort == nullptr) return;
    // The mask afterwards holds the association completion alone, so an open association has to be
    // completed before any other sequenced step is accepted.
    const SequencedRequest r{INDICATE_ASSOCIATION_START, INDICATE_ASSOCIATION_COMPLETION, true};
    RunSequenced(
        pPort, r, IndicateTag, Nothing, Nothing,
        [&] {
            if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnAssociationStart != nullptr)
                ops->pfnAssociationStart(pAd, pPort, pBss, bInfra, IndicateTag);
        },
        [&] { pPort->bAssociationStarted = 1; });
}

NDIS_STATUS PlatformIndicateAssociationCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag) {
    if (pAd == nullptr || pPort == nullptr) return NDIS_STATUS_SUCCESS;
    NDIS_STATUS result = NDIS_STATUS_SUCCESS;
    // After a completed association the port may try another one, or end the connection or the
    // roaming it belongs to. A connection completion is further limited by bConnectionStarted.
    const SequencedRequest r{INDICATE_ASSOCIATION_COMPLETION,
                             INDICATE_ASSOCIATION_START | INDICATE_CONNECTION_COMPLETION | INDICATE_ROAMING_COMPLETION,
                             pPort->bAssociationStarted == 1};
    RunSequenced(
        pPort, r, IndicateTag, Nothing, Nothing,
        [&] {
            if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnAssociationCompletion != nullptr)
                result = ops->pfnAssociationCompletion(pAd, pPort, Status, IndicateTag);
        },
        [&] { pPort->bAssociationStarted = 0; });
    return result;
}

void PlatformIndicateRoamingStart(PADAPTER pAd, PPORT pPort, ULONG Reason, ULONG IndicateTag) {
    if (pAd == nullptr || pPort == nullptr) return;
    // The association start is optional here: roaming may also be completed directly.
    // bRoamingStarted, set after the body, later tells the reset whether an open association
    // belongs to roaming or to a connection.
    const SequencedRequest r{INDICATE_ROAMING_START, INDICATE_ASSOCIATION_START | INDICATE_ROAMING_COMPLETION, true};
    RunSequenced(
        pPort, r, IndicateTag, Nothing, Nothing,
        [&] {
            if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnRoamingStart != nullptr)
                ops->pfnRoamingStart(pAd, pPort, Reason, IndicateTag);
        },
        [&] { pPort->bRoamingStarted = 1; });
}

void PlatformIndicateAdhocRoamingStart(PADAPTER pAd, PPORT pPort, const UCHAR* pBssid, const UCHAR* pSsid,
                                       UCHAR SsidLen, ULONG IndicateTag) {
    if (pAd == nullptr || pPort == nullptr) return;
    // Shares its code with infrastructure roaming but admits only the roaming completion next,
    // with no association in between, and it leaves bRoamingStarted alone.
    const SequencedRequest r{INDICATE_ROAMING_START, INDICATE_ROAMING_COMPLETION, true};
    RunSequenced(
        pPort, r, IndicateTag, Nothing, Nothing,
        [&] {
            if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnAdhocRoamingStart != nullptr)
                ops->pfnAdhocRoamingStart(pAd, pPort, pBssid, pSsid, SsidLen, IndicateTag);
        },
        Nothing);
}

void PlatformIndicateRoamingCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag) {
    if (pAd == nullptr || pPort == nullptr) return;
    // Requires no started flag, so the mask alone decides. Connection completion is in the next
    // mask, yet it still needs bConnectionStarted to be 1.
    const SequencedRequest r{INDICATE_ROAMING_COMPLETION,
                             INDICATE_CONNECTION_COMPLETION | INDICATE_ROAMING_START | INDICATE_DISASSOCIATION, true};
    RunSequenced(
        pPort, r, IndicateTag, Nothing, Nothing,
        [&] {
            if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnRoamingCompletion != nullptr)
                ops->pfnRoamingCompletion(pAd, pPort, Status, IndicateTag);
        },
        [&] { pPort->bRoamingStarted = 0; });
}

void PlatformIndicateDisassociation(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason, ULONG IndicateTag) {
    if (pAd == nullptr || pPort == nullptr || pAddr == nullptr) return;
    // Among the masks set in the entries here, only those after a connection completion or a
    // roaming completion admit this code. Afterwards the port is back at the mask a reset leaves:
    // a new connection or roaming start.
    const SequencedRequest r{INDICATE_DISASSOCIATION, INDICATE_ALLOW_AFTER_RESET, true};
    RunSequenced(
        pPort, r, IndicateTag, Nothing, Nothing,
        [&] {
            if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnDisassociation != nullptr)
                ops->pfnDisassociation(pAd, pPort, pAddr, Reason, IndicateTag);
        },
        Nothing);
}

// Replays the missing completions through the normal entries, so they obey the same mask and reach
// the same bodies as a caller's requests, then forces the state to its starting point. A reset
// requested while one is running returns at once.
void PlatformIndicateResetAllStatus(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    if (pPort->bIndicateResetInProgress) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "Reset In Progress\n");
        return;
    }
    pPort->bIndicateResetInProgress = 1;
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->Mlme.ConnectionStartTimeoutTimer, &cancelled);
    PlatformCancelTimer(&pPort->Mlme.ConnectionCompleteTimeoutTimer, &cancelled);

    constexpr ULONG kExhausted = DOT11_ASSOC_STATUS_CANDIDATE_LIST_EXHAUSTED;
    constexpr ULONG kUnreachable = DOT11_ASSOC_STATUS_UNREACHABLE;
    // Chosen by the last accepted code rather than CurrentIndicateState, which a refused request
    // may have overwritten.
    switch (pPort->LastIndicatedState) {
        case INDICATE_CONNECTION_START:
            PlatformIndicateConnectionCompletion(pAd, pPort, kExhausted, 900);
            break;
        case INDICATE_ASSOCIATION_START:
            // The association has to close first, since the mask admits nothing else; its
            // completion then opens the mask for the connection or roaming completion that
            // follows.
            PlatformIndicateAssociationCompletion(pAd, pPort, kUnreachable, 901);
            if (pPort->bRoamingStarted == 0) {
                if (pPort->bConnectionStarted == 1) PlatformIndicateConnectionCompletion(pAd, pPort, kExhausted, 902);
            } else {
                PlatformIndicateRoamingCompletion(pAd, pPort, kExhausted, 903);
            }
            break;
        case INDICATE_ASSOCIATION_COMPLETION:
            // The association is already closed, so only the sequence around it remains: the
            // connection if one is open, otherwise roaming. If neither flag is set, nothing is
            // indicated.
            if (pPort->bConnectionStarted == 1) {
                PlatformIndicateConnectionCompletion(pAd, pPort, kExhausted, 904);
            } else if (pPort->bRoamingStarted == 1) {
                PlatformIndicateRoamingCompletion(pAd, pPort, kExhausted, 910);
            }
            break;
        case INDICATE_ROAMING_START: {
            const ULONG idx = pPort->MlmeAux.BssIdx;
            // An index outside the table gives a null entry instead of a pointer past its end; the
            // association body then has to cope with a null pBss.
            const BSS_ENTRY* pBss = idx < MAX_LEN_OF_BSS_TABLE ? &pPort->MlmeAux.SsidBssTab.BssEntry[idx] : nullptr;
            // Infrastructure roaming gets a failed association pair before its completion. After
            // an ad hoc roaming start the mask holds only the roaming completion, so requests 905
            // and 906 are refused and 907 alone goes through.
            PlatformIndicateAssociationStart(pAd, pPort, pBss, 1, 905);
            PlatformIndicateAssociationCompletion(pAd, pPort, kUnreachable, 906);
            PlatformIndicateRoamingCompletion(pAd, pPort, kExhausted, 907);
            break;
        }
        case INDICATE_ROAMING_COMPLETION:
            break;
        default:
            // Reached after a connection completion, a disassociation or an earlier reset, among
            // others. A connect request still waiting is answered with a start and a failed
            // completion; the start arms the completion timer and the completion cancels it again.
            if (pAd->bConnectRequestPending == 1) {
                PlatformIndicateConnectionStart(pAd, pPort, pAd->StaCfg.BssType, nullptr, nullptr, 0, 908);
                PlatformIndicateConnectionCompletion(pAd, pPort, kExhausted, 909);
            }
            break;
    }

    // Forced whatever the closing requests achieved, so even a refused one leaves the port ready
    // for a new connection or roaming start.
    pPort->CurrentIndicateState = INDICATE_STATE_RESET;
    pPort->LastIndicatedState = INDICATE_STATE_RESET;
    pPort->IndicateAllowMask = INDICATE_ALLOW_AFTER_RESET;
    // Written while the reset flag is still up, so the record is marked as part of the reset.
    PlatformRecordIndication(pPort, INDICATE_TAG_RESET_RECORD);
    pAd->bConnectionInProgress = 0;
    // Dropped last: until here, callers' requests with tags below 900 are refused and cannot slip
    // in between the closing steps.
    pPort->bIndicateResetInProgress = 0;
}

// Not sequenced: neither the allow mask nor bIndicating is consulted, no history is written, and
// the call can reach its body while a sequenced one runs.
void PlatformIndicateAdhocAssociation(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer, ULONG IndicateTag) {
    if (pAd == nullptr || pPort == nullptr || pPeer == nullptr) return;
    if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnAdhocAssociation != nullptr)
        ops->pfnAdhocAssociation(pAd, pPort, pPeer, IndicateTag);
}

// RequestId, pPayload and Length pass through unchecked, so a body has to handle an empty payload
// itself.
void PlatformIndicateDot11Status(PADAPTER pAd, PPORT pPort, NDIS_STATUS StatusCode, PVOID RequestId, PVOID pPayload,
                                 ULONG Length) {
    if (pAd == nullptr || pPort == nullptr) return;
    if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnDot11Status != nullptr)
        ops->pfnDot11Status(pAd, pPort, StatusCode, RequestId, pPayload, Length);
}

void PlatformIndicateStatusEx(PADAPTER pAd, NDIS_STATUS_INDICATION* pIndication) {
    if (pAd == nullptr || pIndication == nullptr) return;
    if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnStatusEx != nullptr)
        ops->pfnStatusEx(pAd, pIndication);
}

void PlatformIndicateNewLinkSpeed(PADAPTER pAd, ULONG PortIndex, UCHAR Ignored) {
    if (pAd == nullptr) return;
    if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnNewLinkSpeed != nullptr)
        ops->pfnNewLinkSpeed(pAd, PortIndex, Ignored);
}

void PlatformIndicateLinkQuality(PADAPTER pAd, ULONG PortIndex) {
    if (pAd == nullptr) return;
    if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnLinkQuality != nullptr)
        ops->pfnLinkQuality(pAd, PortIndex);
}

// Takes a port number instead of a port record and does not check it; the comparison of radio
// states is left to the body.
void PlatformIndicateCurrentPhyPowerState(PADAPTER pAd, ULONG PortNumber, ULONG PhyId) {
    if (pAd == nullptr) return;
    if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnCurrentPhyPowerState != nullptr)
        ops->pfnCurrentPhyPowerState(pAd, PortNumber, PhyId);
}

// The scan flag is not touched here. bClearScanFlag and bResetSync are only handed on, so without
// a body the flag stays as it was.
void PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS ScanStatus, UCHAR bClearScanFlag,
                                UCHAR bResetSync) {
    if (pAd == nullptr || pPort == nullptr || pPort->PortType != PORT_TYPE_EXT_STA) return;
    if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnScanStatus != nullptr)
        ops->pfnScanStatus(pAd, pPort, ScanStatus, bClearScanFlag, bResetSync);
}

// A report without a peer address is dropped silently; the key index goes on to the body
// unchecked.
void PlatformIndicateTkipMicFailure(PADAPTER pAd, const UCHAR* pPeer, ULONG KeyIndex, UCHAR bDefaultKey) {
    if (pAd == nullptr || pPeer == nullptr) return;
    if (const PLATFORM_INDICATE_OPS* ops = Ops(); ops != nullptr && ops->pfnTkipMicFailure != nullptr)
        ops->pfnTkipMicFailure(pAd, pPeer, KeyIndex, bDefaultKey);
}

// Reads none of its pointer arguments, so it needs no null checks, unlike the entries above.
void PlatformIndicateAPStatus(PADAPTER pAd, ULONG PortNumber, NDIS_STATUS StatusCode, PVOID RequestId, PVOID pPayload,
                              ULONG Length, ULONG IndicateTag) {
    (void)pAd;
    (void)RequestId;
    (void)pPayload;
    (void)Length;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "PlatformIndicateAPStatus: port %u status 0x%x tag %u\n", PortNumber,
             static_cast<unsigned>(StatusCode), IndicateTag);
}
