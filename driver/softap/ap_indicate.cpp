// The access point's indications: a station's disassociation (the record goes to the access-point status
// entry, which indicates nothing to the operating system: it only traces the marker), the connection and
// association that show the driver's SoftAP as an ad hoc network; the destination lookup of its send path
// and the power-management tracking of a station.
#include "driver/datapath/indicate.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_config.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

// Builds the status records that the operating system gets and keeps the station power state that
// the send path reads. The indicating functions zero a record, fill its header and fields, and
// pass it through one helper that indicates it and then records a marker. Sending and receiving
// meet in the station table entry: the power tracking stores Psm from the frames a station sends,
// and the destination lookup hands that value out together with the entry's state, index and rate.
void APPlatformMakeDisassociationParameters(PADAPTER pAd, const UCHAR* pAddr, ULONG Reason,
                                            DOT11_DISASSOCIATION_PARAMETERS* pOut) {
    (void)pAd;
    // Zeroing comes first, so a null address leaves MacAddr zero and the fields not set below hold
    // no stack contents.
    PlatformZeroMemory(pOut, sizeof(*pOut));
    pOut->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    pOut->Header.Revision = DOT11_STATUS_PARAMETERS_REVISION_1;
    pOut->Header.Size = sizeof(*pOut);
    if (pAddr != nullptr) PlatformMoveMemory(pOut->MacAddr, pAddr, MAC_ADDR_LEN);
    pOut->uReason = Reason;
}

namespace {

constexpr ULONG kAuthModeShared = 3;               // below: open and shared key, no handshake
constexpr ULONG kAuthModeVendorOpen = 0x80000004;  // the vendor range's open mode: no handshake either
constexpr UCHAR kP2pUtilityMode = 32;              // Wi-Fi Direct mode byte from which the short-frame rule applies

}  // namespace

// All four outputs are set to the values for an unknown destination before the search, so they are
// defined on each return. A null return has two meanings that only *pSst separates: SST_ASSOC for
// a group address, SST_NOT_AUTH for a station that is not in the table.
PMAC_TAB_ENTRY APSsPsInquiry(PADAPTER pAd, PPORT pPort, const UCHAR* pDa, ULONG* pSst, UCHAR* pWcid, UCHAR* pPsm,
                             UCHAR* pRate) {
    *pSst = SST_NOT_AUTH;
    *pWcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID);
    *pPsm = PWR_ACTIVE;
    *pRate = pPort->MlmeRate;
    // The lowest bit of the first octet marks a group address: 0x33 and 0xFF have it, 0x02 does
    // not. Such frames keep the BSSID's index, the active power state and the management rate set
    // above.
    if ((pDa[0] & 0x01) != 0) {
        *pSst = SST_ASSOC;
        return nullptr;
    }
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, pDa);
    if (pEntry == nullptr) return nullptr;
    *pSst = pEntry->Sst;
    *pWcid = pEntry->Aid;
    *pPsm = pEntry->Psm;
    // Modes 0 to 2 pass the first test. The vendor value is far above 3 as an unsigned number, so
    // it needs the second one.
    const bool bNoHandshake = pEntry->AuthMode < kAuthModeShared || pEntry->AuthMode == kAuthModeVendorOpen;
    // With any other mode the station stays at the management rate until GroupKeyDone is 1.
    if (bNoHandshake || pEntry->GroupKeyDone == 1) *pRate = pEntry->CurrTxRate;
    return pEntry;
}

namespace {

constexpr ULONG kAssocBufferTag = KxTag("02KX");
constexpr ULONG kDsInfoDsConnected = 2;
// Frame control (2 bytes), duration (2) and the first address (6) come before the transmitter
// address, hence 10.
constexpr ULONG kBeaconTaOffset = 10;
// A station index serves as a bit number in a 32-bit TIM word, so 31 is the highest usable one.
constexpr ULONG kMaxWcid = 32;
constexpr ULONG kBssTypeIndependent = 2;

// Size is that of the fixed structure alone. Data behind the structure counts only in the length
// given to the indication.
void FillHeader(NDIS_OBJECT_HEADER* pHeader, USHORT Size) {
    pHeader->Type = NDIS_OBJECT_TYPE_DEFAULT;
    pHeader->Revision = DOT11_STATUS_PARAMETERS_REVISION_1;
    pHeader->Size = Size;
}

// The record belongs to the caller and lies on its stack or in a buffer freed right afterwards, so
// its address must not be used once the call has returned.
void Indicate(PADAPTER pAd, PPORT pPort, NDIS_STATUS Code, PVOID pRecord, ULONG Length, ULONG Marker) {
    PlatformIndicateDot11Status(pAd, pPort, Code, nullptr, pRecord, Length);
    PlatformRecordIndication(pPort, Marker);
}

}  // namespace

// The operating system hears that the station left (the driver's SoftAP's stations were indicated to it as
// they associated, the operating system's access point's as the native indications).
void APPlatformIndicateDisassociationStatus(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason, ULONG Marker) {
    if (pAd == nullptr || pPort == nullptr) return;
    DOT11_DISASSOCIATION_PARAMETERS p;
    APPlatformMakeDisassociationParameters(pAd, pAddr, Reason, &p);
    Indicate(pAd, pPort, NDIS_STATUS_DOT11_DISASSOCIATION, &p, sizeof(p), Marker);
}

// Start and completion go out back to back, the completion with status 0. SoftAP.IndicatePeerAddr
// must be set before the call, because it becomes the ad hoc BSSID.
void APIndicateConnectStatus(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    DOT11_CONNECTION_START_PARAMETERS start;
    PlatformZeroMemory(&start, sizeof(start));
    FillHeader(&start.Header, sizeof(start));
    start.BSSType = kBssTypeIndependent;
    PlatformMoveMemory(start.AdhocBSSID, pPort->SoftAP.IndicatePeerAddr, MAC_ADDR_LEN);
    // The same capped length goes into the record and into the copy, so the copy stays inside
    // ucSSID.
    const ULONG len = pPort->PortCfg.SsidLen <= DOT11_SSID_MAX_LENGTH ? pPort->PortCfg.SsidLen : DOT11_SSID_MAX_LENGTH;
    start.AdhocSSID.uSSIDLength = len;
    PlatformMoveMemory(start.AdhocSSID.ucSSID, pPort->PortCfg.Ssid, len);
    Indicate(pAd, pPort, NDIS_STATUS_DOT11_CONNECTION_START, &start, sizeof(start),
             AP_INDICATE_MARKER_CONNECTION_START);
    DOT11_CONNECTION_COMPLETION_PARAMETERS done;
    PlatformZeroMemory(&done, sizeof(done));
    FillHeader(&done.Header, sizeof(done));
    done.uStatus = 0;
    Indicate(pAd, pPort, NDIS_STATUS_DOT11_CONNECTION_COMPLETION, &done, sizeof(done),
             AP_INDICATE_MARKER_CONNECTION_COMPLETION);
}

void APPlatformIndicateAssociationStatus(PADAPTER pAd, const UCHAR* pPeer, ULONG Marker) {
    // Port 0 is used whatever port the peer is on. A null adapter gives a null port, so the next
    // test covers both.
    PPORT pPort = pAd != nullptr ? pAd->PortList[0] : nullptr;
    if (pPort == nullptr || pPeer == nullptr) return;
    using COMPLETION = DOT11_ASSOCIATION_COMPLETION_PARAMETERS;
    const TX_CFG* pTx = pAd->pTxCfg;
    ULONG beaconLen = pTx != nullptr ? pTx->BeaconBufLen : 0;
    // sizeof does not evaluate its operand, so this line does not touch pTx when it is null; the
    // length is 0 then.
    if (beaconLen > sizeof(pTx->BeaconBuf)) beaconLen = sizeof(pTx->BeaconBuf);
    // The record is laid out as fixed part, beacon copy, PHY index. With a 200-byte beacon the
    // index starts 200 bytes behind the fixed part and the total is the fixed part plus 204.
    const ULONG total = sizeof(COMPLETION) + beaconLen + sizeof(ULONG);
    PVOID pMem = nullptr;
    // The buffer is obtained before the start is indicated, so a failed allocation does not leave
    // a start without its completion.
    if (PlatformAllocateMemory(pAd, &pMem, total, kAssocBufferTag) != STATUS_SUCCESS || pMem == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: no memory for the association completion\n", __func__);
        return;
    }
    DOT11_ASSOCIATION_START_PARAMETERS start;
    PlatformZeroMemory(&start, sizeof(start));
    FillHeader(&start.Header, sizeof(start));
    PlatformMoveMemory(start.MacAddr, pPeer, MAC_ADDR_LEN);
    PlatformMoveMemory(&start.SSID, &pPort->PortCfg.DesiredSSID, sizeof(start.SSID));
    Indicate(pAd, pPort, NDIS_STATUS_DOT11_ASSOCIATION_START, &start, sizeof(start), Marker);

    PUCHAR p = static_cast<PUCHAR>(pMem);
    PlatformZeroMemory(p, total);
    auto* pDone = reinterpret_cast<COMPLETION*>(p);
    FillHeader(&pDone->Header, sizeof(COMPLETION));
    PlatformMoveMemory(pDone->MacAddr, pPeer, MAC_ADDR_LEN);
    pDone->uStatus = 0;
    // Offsets count from the beginning of the record, not from the end of the fixed part.
    pDone->uBeaconOffset = sizeof(COMPLETION);
    pDone->uBeaconSize = beaconLen;
    pDone->AuthAlgo = pPort->PortCfg.AuthMode;
    pDone->UnicastCipher = pPort->PortCfg.WepStatus;
    pDone->MulticastCipher = pPort->PortCfg.MulticastCipherAlgorithm;
    pDone->uActivePhyListOffset = sizeof(COMPLETION) + beaconLen;
    pDone->uActivePhyListSize = sizeof(ULONG);
    pDone->DSInfo = kDsInfoDsConnected;
    if (beaconLen > 0) {
        // pTx cannot be null here, since a length above 0 was read from it.
        PlatformMoveMemory(p + sizeof(COMPLETION), pTx->BeaconBuf, beaconLen);
        // The copied beacon gets the peer as its transmitter, matching MacAddr; the port's own
        // beacon buffer stays as it is. The address ends at byte 16, so a shorter copy is left
        // alone.
        if (beaconLen >= kBeaconTaOffset + MAC_ADDR_LEN)
            PlatformMoveMemory(p + sizeof(COMPLETION) + kBeaconTaOffset, pPeer, MAC_ADDR_LEN);
    }
    const ULONG phy = pAd->ApCurrentPhyIdx;
    // Copied bytewise because an odd beacon length puts the index on an unaligned address.
    PlatformMoveMemory(p + sizeof(COMPLETION) + beaconLen, &phy, sizeof(phy));
    Indicate(pAd, pPort, NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION, p, total, AP_INDICATE_MARKER_ASSOCIATION_COMPLETION);
    PlatformFreeMemory(pMem, total);
}

// Returns the power state held before this frame, or 0 when the index is out of range or has no
// entry. Work is done only on a change of state.
UCHAR APPsIndicate(PADAPTER pAd, PPORT pPort, const UCHAR* pTa, UCHAR Wcid, UCHAR Signal, UCHAR Pm) {
    if (Wcid >= kMaxWcid) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "APPsIndicate wcid=%x \n", Wcid);
        return 0;
    }
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 Wcid);
        return 0;
    }
    const UCHAR* a = pTa;
    // The slot may hold a different station than the sender. Its state and counters are then left
    // untouched.
    if (!PlatformEqualMemory(pEntry->Addr, pTa, MAC_ADDR_LEN)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "APPsIndicate -[%dth] not match %02x:%02x:%02x:%02x:%02x:%02x \n",
                 Wcid, a[0], a[1], a[2], a[3], a[4], a[5]);
        return pEntry->Psm;
    }
    const UCHAR old = pEntry->Psm;
    // Psm is stored only at the end of the function, so the PS-Poll handler is called while the
    // entry still says PWR_SAVE.
    if (old == PWR_SAVE && Pm == PWR_ACTIVE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "APPsIndicate - %02x:%02x:%02x:%02x:%02x:%02x wakes up, act like rx PS-POLL\n", a[0], a[1], a[2], a[3],
                 a[4], a[5]);
        // The flag is set before the call, and the block-ack work runs now instead of waiting for
        // the next periodic pass.
        if (pEntry->bIntel4965 == 1) {
            pPort->IOTestParm.bSendBAR = TRUE;
            ORIBATimerTimeout(pAd, pPort);
        }
        ApDataHandleRxPsPoll(pAd, pTa, pEntry->Aid, FALSE, pPort, TRUE);
    } else if (old != PWR_SAVE && Pm == PWR_SAVE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "APPsIndicate - %02x:%02x:%02x:%02x:%02x:%02x sleeps\n", a[0],
                 a[1], a[2], a[3], a[4], a[5]);
        // In the utility's Wi-Fi Direct modes a station that dozes while the 161-byte frame is outstanding is
        // named in the TIM, so that its PS-Poll fetches the QoS-Null that settles it.
        if (pPort->P2PCfg.P2pConfigMode >= kP2pUtilityMode && pPort->SoftAP.bFrame161Queued != 0) {
            // Index 5 sets 0x20. The range check at the top keeps the shift below 32.
            pPort->SoftAP.TimBitmap[0] |= 1u << Wcid;
            KXEnqueueInternalCmd(pAd, pPort, KX_CMD_BEACON_PORT_UPDATE, nullptr, 0);
        }
    }
    // Reached with or without a change of state, so each frame that matches its entry restarts the
    // idle count.
    pEntry->NoDataIdleCount = 0;
    pEntry->Psm = Pm;
    pEntry->LastPsRssi = Signal;
    return old;
}
