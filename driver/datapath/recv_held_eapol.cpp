// The EAPOL frame held over an association. An access point sends its first handshake message right after
// its association response; the MLME runner may still be taking that response in (the beacon
// synchronisation it starts waits for the chip) when the message arrives, while the port still names the
// BSSID of its previous link. The association response therefore sets bQueueEAPOL before anything that
// waits: the receive path then keeps the next EAPOL frame whatever BSSID the port names, and the link up
// (the connection machine's wait-association and ad hoc wait-join steps) indicates it to the stack.
//
// HeldEapolLock guards bQueueEAPOL, RxEAPOL, RxEAPOLLen and RxEAPOLUserPriority between the receive
// context (DISPATCH_LEVEL) and the MLME runner (PASSIVE_LEVEL). Once the runner has cleared the flag under
// the lock, no receive context writes the buffer again until the next association response sets it, which
// the same runner does: the indication from the buffer runs outside the lock.
#include "driver/datapath/recv.h"
#include "driver/datapath/recv_frame.h"
#include "driver/frame/ndis_common.h"
#include "platform/trace/trace.h"

namespace {

// A four-way handshake's message 1 as the held frame keeps it (its 802.11 header, two bytes longer for QoS
// data, then LLC/SNAP and EAPOL): an EAPOL-Key frame whose key information has the pairwise and ACK bits and
// no MIC.
bool IsFourWayMessage1(const UCHAR* pFrame, ULONG Length) {
    constexpr UCHAR kEapolKey = 3;
    if (pFrame == nullptr || Length < RX_HDR_LEN) return false;
    const ULONG eapolAt = RX_HDR_LEN + ((pFrame[0] & 0x80) != 0 ? 2 : 0) + 8;
    if (Length < eapolAt + 7 || pFrame[eapolAt - 2] != 0x88 || pFrame[eapolAt - 1] != 0x8E ||
        pFrame[eapolAt + 1] != kEapolKey)
        return false;
    const ULONG info = (static_cast<ULONG>(pFrame[eapolAt + 5]) << 8) | pFrame[eapolAt + 6];
    return (info & 0x0008) != 0 && (info & 0x0080) != 0 && (info & 0x0100) == 0;
}

}  // namespace

void RecvQueueNextEapol(PADAPTER pAd, const UCHAR* pFrom) {
    RX_CFG* rx = pAd != nullptr ? pAd->pRxCfg : nullptr;
    if (rx == nullptr || pFrom == nullptr) return;
    NdisAcquireSpinLock(&rx->HeldEapolLock);
    PlatformMoveMemory(rx->HeldEapolFrom, pFrom, MAC_ADDR_LEN);
    rx->bQueueEAPOL = 1;
    rx->RxEAPOLLen = 0;  // nothing of an earlier association is indicated at this one's link up
    NdisReleaseSpinLock(&rx->HeldEapolLock);
}

bool RecvHoldsEapolFrom(PADAPTER pAd, const UCHAR* pTransmitter) {
    RX_CFG* rx = pAd->pRxCfg;
    if (rx->bQueueEAPOL != 1) return false;
    NdisAcquireSpinLock(&rx->HeldEapolLock);
    const bool from = rx->bQueueEAPOL == 1 && PlatformEqualMemory(pTransmitter, rx->HeldEapolFrom, MAC_ADDR_LEN) == 1;
    NdisReleaseSpinLock(&rx->HeldEapolLock);
    if (!from) DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "EAPOL frame from another address than the associating AP\n");
    return from;
}

void RecvHoldEapol(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR UserPriority) {
    RX_CFG* rx = pAd->pRxCfg;
    bool held = false, linkUp = false, dropped = false;
    NdisAcquireSpinLock(&rx->HeldEapolLock);
    if (rx->bQueueEAPOL != 1) {
        linkUp = true;
    } else if (rx->RxEAPOLLen != 0 && IsFourWayMessage1(rx->RxEAPOL, rx->RxEAPOLLen) &&
               !IsFourWayMessage1(pFrame, Length)) {
        // The access point's first message stays: only its own retry (another message 1) replaces it. Anything
        // else that claims its address before the handshake began (a group key message needs the pairwise key
        // that handshake makes) would otherwise leave the handshake waiting for the retry.
        dropped = true;
    } else if (Length <= RX_HELD_FRAME_BUFFER_LEN) {
        PlatformMoveMemory(rx->RxEAPOL, pFrame, Length);
        rx->RxEAPOLLen = Length;
        rx->RxEAPOLUserPriority = UserPriority;
        held = true;
    } else {
        rx->RxEAPOLLen = 0;  // too long to keep: nothing earlier goes up in its place
    }
    NdisReleaseSpinLock(&rx->HeldEapolLock);
    if (held) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                 "%s: Queue the EAPOL packet (pHeader->Sequence = %d; pAd->pRxCfg->RxEAPOLLen = %d)\n", __func__,
                 RxSequence(pFrame), Length);
    } else if (dropped) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX,
                 "%s: an EAPOL frame that is not a message 1 does not replace the held message 1 (dropped)\n",
                 __func__);
    } else if (linkUp) {
        // The link came up between the decision to hold and here: the frame goes up as any other.
        NdisCommonReportEthFrameToLLC(pAd, pPort, pFrame, Length, UserPriority, 0, 0);
    }
}

BOOLEAN RecvIndicateHeldEapol(PADAPTER pAd, PPORT pPort) {
    RX_CFG* rx = pAd != nullptr ? pAd->pRxCfg : nullptr;
    if (rx == nullptr || pPort == nullptr) return FALSE;
    NdisAcquireSpinLock(&rx->HeldEapolLock);
    rx->bQueueEAPOL = 0;
    const ULONG length = rx->RxEAPOLLen;
    const UCHAR up = rx->RxEAPOLUserPriority;
    rx->RxEAPOLLen = 0;
    NdisReleaseSpinLock(&rx->HeldEapolLock);
    if (length == 0) return FALSE;
    NdisCommonReportEthFrameToLLC(pAd, pPort, rx->RxEAPOL, length, up, 0, 0);
    return TRUE;
}
