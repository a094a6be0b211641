// The access point's synchronisation machine (machine 13): answers probe requests, and watches the beacons
// of other networks on its channel for the protection it must use.
#include "driver/chip/protection.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_services.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_frames.h"
#include "driver/softap/ap_sanity.h"
#include "driver/sta/ie_parse.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kFileNumber = 76;
constexpr ULONG kApSyncIdle = 0;
constexpr ULONG kApSyncStates = 1;
constexpr ULONG kApSyncMsgs = 3;
constexpr ULONG kApSyncMachineBase = 0;
// The array has no terminating zero, so sizeof gives the 7 bytes that are compared.
constexpr UCHAR kGoSsidPrefix[7] = {'D', 'I', 'R', 'E', 'C', 'T', '-'};
constexpr UCHAR kErpNonErpPresent = 0x01;
constexpr ULONG kLegacyRateCount = 4;
constexpr CHAR kHtProtectRssiFloor = 56;
constexpr USHORT kHtOpModeNonMember = 1;
constexpr UCHAR kProtectMaskHt = 0x3C;

// Gives NULL for a missing adapter or element, a port number out of range or an empty port slot.
// The handlers call it first, so a non-NULL port also tells them that Elem can be read.
PPORT PortOfElem(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || Elem == nullptr || Elem->PortNumber >= MAX_NUM_OF_PORTS) return nullptr;
    return pAd->PortList[Elem->PortNumber];
}

// Caps the length at the size of a message buffer, so the parsers are never given a length beyond
// it.
ULONG ElemLength(const MLME_QUEUE_ELEM* Elem) {
    return Elem->MsgLen <= MAX_LEN_OF_MLME_MSG ? Elem->MsgLen : MAX_LEN_OF_MLME_MSG;
}

// Whether the access point answers a probe request for that SSID.
BOOLEAN SsidAnswered(PPORT pPort, const UCHAR* pSsid, UCHAR SsidLen) {
    // An empty SSID is the wildcard: it matches unless the port hides its name.
    if (SsidLen == 0 && !pPort->SoftAP.ApCfg.bHideSsid) return TRUE;
    const UCHAR own = pPort->PortCfg.SsidLen;
    if (SsidLen == own && own <= MAX_LEN_OF_SSID && PlatformEqualMemory(pSsid, pPort->PortCfg.Ssid, own) == 1)
        return TRUE;
    // A group owner also answers a search for the bare prefix or for a longer name that starts
    // with it: "DIRECT-" (7 bytes) and "DIRECT-ab" (9) both pass, whatever its own SSID is.
    return pPort->PortSubtype == PORTSUBTYPE_P2PGO && SsidLen >= sizeof(kGoSsidPrefix) &&
           PlatformEqualMemory(pSsid, kGoSsidPrefix, sizeof(kGoSsidPrefix)) == 1;
}

}  // namespace

void ApSyncMlmeSyncPeerProbeReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    // Port 1 stays silent until its access point has started, except as a group owner; other port
    // numbers are not held back here.
    if (pPort->PortNumber == 1 && !pPort->SoftAP.bAPStart && pPort->PortSubtype != PORTSUBTYPE_P2PGO) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d] warn:return\n", __func__, __LINE__);
        return;
    }
    UCHAR addr2[MAC_ADDR_LEN];
    UCHAR ssid[MAX_LEN_OF_SSID];
    UCHAR ssidLen = 0;
    if (!ApSanityPeerProbeReqSanity(pAd, Elem->Msg, ElemLength(Elem), addr2, ssid, &ssidLen)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d] malformed probe request\n", __func__, __LINE__);
        return;
    }
    if (!SsidAnswered(pPort, ssid, ssidLen)) return;
    PVOID v = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &v) != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s %d] allocate memory error return\n", __func__, __LINE__);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "SYNC - Send PROBE_RSP to %02x:%02x:%02x:%02x:%02x:%02x...\n",
             addr2[0], addr2[1], addr2[2], addr2[3], addr2[4], addr2[5]);
    auto* buf = static_cast<PUCHAR>(v);
    // Stays 0 if no frame is built, and then nothing is sent; the buffer is freed on either path.
    ULONG len = 0;
    MgntPktConstructAPProbRspFrame(pAd, pPort, Elem, addr2, ssid, ssidLen, buf, &len);
    if (len > 0 && len <= MLME_BUFFER_SIZE) NdisCommonMiniportMMRequest(pAd, buf, len, 0);
    MlmeFreeMemory(pAd, v);
}

void ApSyncMlmeSyncPeerBeaconAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    AP_PEER_BEACON_FIELDS f;
    if (!ApSanityMlmeSyncPeerBeaconAndProbeRspSanity(pAd, pPort, Elem->Msg, ElemLength(Elem), &f)) return;
    // A receiver can pick up beacons from neighbouring channels; those must not switch on
    // protection here.
    if (f.Channel != pPort->Channel) return;
    // Either sign is enough. With Erp 0, 4 rates (as many as 802.11b has) count as legacy and 8 do
    // not; with Erp bit 0 set, 8 rates count too.
    if ((f.Erp & kErpNonErpPresent) != 0 || f.RatesLen <= kLegacyRateCount) {
        // Each further legacy beacon renews this time.
        pPort->SoftAP.LastOlbcTime = pAd->Mlme.MlmeCurrentTime;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "%02x:%02x:%02x:%02x:%02x:%02x is a legacy BSS (rate# =%d, ERP=%d), set Use_Protection bit\n",
                 f.Bssid[0], f.Bssid[1], f.Bssid[2], f.Bssid[3], f.Bssid[4], f.Bssid[5], f.RatesLen, f.Erp);
    }
    auto& ht = pPort->CommonCfg.AddHtInfo2;
    // The test of bit 0 keeps repeated beacons from updating the chip again: mode 0 or 2 becomes
    // 1, while 1 and 3 already have the bit and are left alone.
    if (IsHtPhyMode(pPort->SoftAP.ApCfg.PhyMode) && f.HtCapLen == 0 && Elem->Rssi0 < kHtProtectRssiFloor &&
        (ht.OperaionMode & 0x1) == 0) {
        ht.OperaionMode = kHtOpModeNonMember;
        AsicUpdateProtect(pAd, kHtOpModeNonMember, kProtectMaskHt, FALSE, TRUE);
    }
}

void ApSyncMlmeSyncPeerProbeRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    if (pPort->PortSubtype != PORTSUBTYPE_P2PGO) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "!!!ApSyncMlmeSyncPeerProbeRspAction return. Port= %d !!! \n",
                 pPort->PortNumber);
        return;
    }
    const ULONG len = ElemLength(Elem);
    // The capability field is two bytes, so a frame that ends before its second byte yields 0
    // instead of a read past its end.
    const USHORT cap = len >= AP_BEACON_CAPABILITY_OFFSET + 2 ? IeReadLe16(Elem->Msg + AP_BEACON_CAPABILITY_OFFSET) : 0;
    PVOID pDisco = nullptr;
    PeerP2pBeaconProbeRspAtScan(pAd, Elem, cap, pPort->Channel, &pDisco);
}

void ApSyncStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    // The machine has a single state, and its handlers never change it. MlmeNullAction is passed
    // as the default action, so the real handlers are set after this call.
    MlmeStateMachineInit(S, Trans, kApSyncStates, kApSyncMsgs, MlmeNullAction, kApSyncIdle, kApSyncMachineBase);
    MlmeStateMachineSetAction(S, kApSyncIdle, APKX2_PEER_PROBE_REQ, ApSyncMlmeSyncPeerProbeReqAction);
    MlmeStateMachineSetAction(S, kApSyncIdle, APKX2_PEER_BEACON, ApSyncMlmeSyncPeerBeaconAction);
    MlmeStateMachineSetAction(S, kApSyncIdle, APKX2_PEER_PROBE_RSP, ApSyncMlmeSyncPeerProbeRspAction);
}
