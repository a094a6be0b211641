// The group owner's part of an association: a Wi-Fi Direct group owner's port (PortSubtype 3) decides, for
// each station its association machine admitted, whether the station gets its key by WPS (WscState 5, the
// station's EAP traffic goes to the WPS machine) or uses WPA2-PSK (WscState 0, the authenticator starts),
// records Wi-Fi Direct devices in the adapter's peer table and marks legacy stations. Runs on the MLME
// handler inside APBuildAssociation, before the response goes out.
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_ie.h"
#include "driver/p2p/p2p_invite.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/wps/wsc_ctrl.h"
#include "platform/trace/trace.h"

namespace {

constexpr LONG kWscStateWps = 5;  // the station's EAP frames go to the WPS machine
constexpr LONG kWscStateOff = 0;
constexpr LONG kWscStateWaitM3 = 10;    // the registrar's exchange from M2 sent ...
constexpr LONG kWscStateWaitDone = 16;  // ... to M8 sent (17 and 18 wait only for the end)
constexpr UCHAR kCapUnset = 0xFF;
constexpr UCHAR kDevCapClientDiscoverable = 0x02;
constexpr UCHAR kEventPseudoProfile = 7;
constexpr UCHAR kEventPassphraseAsPmk = 18;
constexpr ULONG kPeerTypeLen = 8;
constexpr ULONG kMaxSecondaryTypes = 4;

bool IsZeroAddr(const UCHAR* a) {
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i)
        if (a[i] != 0) return false;
    return true;
}

// The port-wide and adapter-wide marks of the way the station gets its key. The registrar's one exchange,
// once under way with an enrollee (M2 sent, M8 not yet), stays that enrollee's: a station associating
// meanwhile changes neither the exchange's state nor the registrar's connect state. A WPS station then waits
// for the exchange's end to start its own; a station with the passphrase gets its four-way handshake (its key
// frames reach the authenticator when the exchange is over and the handshake is retried).
void ChooseKeyWay(PADAPTER pAd, PPORT pPort, bool bWps) {
    const LONG state = pPort->WscControl.WscState;
    if (state >= kWscStateWaitM3 && state <= kWscStateWaitDone) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "a WPS exchange runs: the station's association leaves it be\n");
        if (!bWps) {
            pAd->P2pWpaFlag = 1;
            pAd->StaCfg.WpaState = 1;
        }
        return;
    }
    pPort->WscControl.WscState = bWps ? kWscStateWps : kWscStateOff;
    pAd->P2pWpaFlag = bWps ? 0 : 1;
    // A group owner runs on the station receive path: its clients' EAPOL-Key frames reach the authenticator
    // only while the adapter's WPA state is set.
    pAd->StaCfg.WpaState = bWps ? 0 : 1;
    pPort->P2PCfg.P2PConnectState = bWps ? P2P_WPS_REGISTRA : P2P_GO_ASSOC_AUTH;
}

// Raises a Wi-Fi Direct user event; one that could not be signalled is kept pending.
void RaiseEvent(PADAPTER pAd, PPORT pPort, UCHAR Event) {
    if (!P2pKeSetEvent(pAd, pPort, Event)) P2pSetPendingEvent(pPort, Event, TRUE);
}

// No credential of an earlier WPS exchange for the station: the port's passphrase is the key the
// authenticator derives its PMK from.
bool UsePassphraseWithoutCredential(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    UCHAR idx = 0;
    if (P2pCrednEntrySearch(pAd, pAddr, &idx)) return false;
    P2P_CFG& c = pPort->P2PCfg;
    PlatformMoveMemory(c.GoAuthPhrase, c.GoPassphrase, sizeof(c.GoAuthPhrase));
    c.GoAuthPhraseLen = c.GoPassphraseLen <= sizeof(c.GoAuthPhrase) ? c.GoPassphraseLen : 0;
    RaiseEvent(pAd, pPort, kEventPassphraseAsPmk);
    return true;
}

// Copies what the station's P2P elements said into its peer record, under the control lock.
void StorePeer(PADAPTER pAd, UCHAR Index, const PMAC_TAB_ENTRY pEntry, const P2P_ACTION_FIELDS& f) {
    P2P_CTRL* ctrl = pAd->pP2pCtrll;
    NdisAcquireSpinLock(&ctrl->P2pCtrlLock);
    P2P_CLIENT_ENTRY& peer = ctrl->P2PTable.Client[Index];
    if (f.DevCap != kCapUnset) {
        peer.DevCap = f.DevCap;
        if ((f.DevCap & kDevCapClientDiscoverable) != 0)
            peer.P2pFlag = static_cast<UCHAR>(peer.P2pFlag | P2PFLAG_CLIENT_DISCOVERABLE);
    }
    if (f.GroupCap != kCapUnset) peer.GrpCap = f.GroupCap;
    if (f.SsidLen != 0 && f.SsidLen <= sizeof(peer.Ssid)) {
        PlatformMoveMemory(peer.Ssid, f.Ssid, f.SsidLen);
        peer.SsidLen = f.SsidLen;
    }
    if (!IsZeroAddr(f.DevAddr)) {
        PlatformMoveMemory(peer.DevAddr, f.DevAddr, MAC_ADDR_LEN);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Copy Devaddr to table, DevAddr = %x %x %x %x %x %x\n",
                 f.DevAddr[0], f.DevAddr[1], f.DevAddr[2], f.DevAddr[3], f.DevAddr[4], f.DevAddr[5]);
    }
    PlatformMoveMemory(peer.InterfaceAddr, pEntry->Addr, MAC_ADDR_LEN);
    PlatformMoveMemory(peer.bssid, pEntry->Addr, MAC_ADDR_LEN);
    PlatformMoveMemory(peer.PrimaryDevType, f.PrimaryType, kPeerTypeLen);
    const UCHAR types = f.NumSecondary <= kMaxSecondaryTypes ? f.NumSecondary : kMaxSecondaryTypes;
    peer.NumSecondaryType = types;
    PlatformMoveMemory(peer.SecondaryDevType, f.SecondaryTypes, kPeerTypeLen * types);
    peer.ConfigMethod = f.ConfigMethods;
    if (f.ListenChannel != 0) peer.ListenChannel = f.ListenChannel;
    const ULONG state = peer.P2pClientState;
    NdisReleaseSpinLock(&ctrl->P2pCtrlLock);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%d]P2pClientState is %s\n", Index, P2pDecodeClientState(state));
}

// A station that sent a P2P element: a Wi-Fi Direct device joining the group.
void GoAssocP2pDevice(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const UCHAR* pP2pIe, ULONG P2pIeLen,
                      bool bWps) {
    PVOID v = nullptr;
    if (PlatformAllocateMemory(pAd, &v, sizeof(P2P_ACTION_FIELDS), KxTag("00KX")) != STATUS_SUCCESS || v == nullptr)
        return;
    auto* f = static_cast<P2P_ACTION_FIELDS*>(v);
    PlatformZeroMemory(f, sizeof(*f));
    f->GroupCap = kCapUnset;
    f->DevCap = kCapUnset;
    P2pParseElementFields(pAd, pP2pIe, P2pIeLen, f);
    const UCHAR* d = f->DevAddr;
    UCHAR index = IsZeroAddr(d) ? P2P_NO_ENTRY : P2pGroupTabSearch(pAd, d);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, " %d. DeviceCap = %x, DevAddr = %x %x %x %x %x %x\n", index,
             f->DevCap, d[0], d[1], d[2], d[3], d[4], d[5]);
    const UCHAR* t = f->PrimaryType;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ConfigMethod = %x, DeviceType = %x %x %x %x %x %x %x %x\n",
             f->ConfigMethods, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
    const UCHAR* n = f->DeviceName;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "DeviceNameLen = %d, DeviceName = %c %c %c %c %c %c %c %c\n",
             f->DeviceNameLen, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]);
    pEntry->ValidAsP2P = 1;
    const ULONG peerState = bWps ? P2PSTATE_CLIENT_WPS : P2PSTATE_CLIENT_ASSOC;
    if (index < MAX_P2P_GROUP_SIZE) {
        if (f->DevCap != kCapUnset && (f->DevCap & kDevCapClientDiscoverable) != 0)
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "This Device is discoverable. \n");
        NdisAcquireSpinLock(&pAd->pP2pCtrll->P2pCtrlLock);
        pAd->pP2pCtrll->P2PTable.Client[index].P2pClientState = peerState;
        NdisReleaseSpinLock(&pAd->pP2pCtrll->P2pCtrlLock);
        ChooseKeyWay(pAd, pPort, bWps);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 bWps ? "case 2-2 : Support P2P, use WPS \n" : "case 2-1 : Support P2P, use WPA2PSK \n");
    } else {
        // A device without a usable address is not inserted (the table refuses zero and group addresses).
        if (!IsZeroAddr(d)) index = P2pGroupTabInsert(pAd, d, peerState, f->Ssid, f->SsidLen);
        if (!bWps && index >= MAX_P2P_GROUP_SIZE && !IsZeroAddr(d)) {
            index = P2pGroupTabInsert(pAd, d, peerState, f->Ssid, f->SsidLen);
            if (index < MAX_P2P_GROUP_SIZE) {
                NdisAcquireSpinLock(&pAd->pP2pCtrll->P2pCtrlLock);
                pAd->pP2pCtrll->P2PTable.Client[index].P2pClientState = P2PSTATE_CLIENT_ASSOC;
                NdisReleaseSpinLock(&pAd->pP2pCtrll->P2pCtrlLock);
            }
        }
        ChooseKeyWay(pAd, pPort, bWps);
        if (bWps) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "case 1-2 : Support P2P, direct connect. use WPS \n");
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "case 1-1 : Support P2P, direct connect. use WPA2PSK \n");
            if (UsePassphraseWithoutCredential(pAd, pPort, pEntry->Addr))
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                         "case 1-1-1 : Can't Find WPS Credential. USe pass phrase as PMK \n");
        }
    }
    if (index < MAX_P2P_GROUP_SIZE) {
        StorePeer(pAd, index, pEntry, *f);
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s, p2pindex out of bound [%d]\n", __func__, index);
    }
    PlatformFreeMemory(v, sizeof(P2P_ACTION_FIELDS));
}

// A station without a P2P element: a legacy station joining the group.
void GoAssocLegacy(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, bool bWps) {
    pEntry->ValidAsP2P = 0;
    if (bWps) {
        pEntry->AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        ChooseKeyWay(pAd, pPort, true);
        pEntry->P2pInfo.P2pClientState = P2PSTATE_NONP2P_WPS;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "case 3-2 : Legacy STA,  use WPS \n");
        return;
    }
    ChooseKeyWay(pAd, pPort, false);
    pEntry->P2pInfo.P2pClientState = P2PSTATE_NONP2P_PSK;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "case 3-1 : Legacy STA,  use WPA2PSK \n");
    if (UsePassphraseWithoutCredential(pAd, pPort, pEntry->Addr))
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "case 3-1 : Can't Find WPS Credential. USe pass phrase as PMK \n");
    const UCHAR index = P2pGroupTabSearch(pAd, pEntry->Addr);
    if (index < MAX_P2P_GROUP_SIZE) {
        P2pGroupTabDelete(pAd, index, pEntry->Addr);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, " %s. Delete it from Group table due to legacy connection\n",
                 __func__);
    }
}

}  // namespace

void ApAssocGoBuildAssociation(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const UCHAR* pRsnIe, UCHAR RsnIeLen,
                               const UCHAR* pP2pIe, ULONG P2pIeLen, const UCHAR* pWscIe, ULONG WscIeLen,
                               const UCHAR* pHtCapability, UCHAR HtCapabilityLen) {
    (void)pRsnIe;
    (void)pWscIe;
    (void)pHtCapability;
    (void)HtCapabilityLen;
    if (pAd == nullptr || pPort == nullptr || pEntry == nullptr) return;
    // WPS when the station offered no security element or asked for WPS; WPA2-PSK otherwise.
    const bool bWps = RsnIeLen == 0 || WscIeLen != 0;
    if (pP2pIe != nullptr && P2pIeLen != 0 && pAd->pP2pCtrll != nullptr) {
        GoAssocP2pDevice(pAd, pPort, pEntry, pP2pIe, P2pIeLen, bWps);
    } else {
        GoAssocLegacy(pAd, pPort, pEntry, bWps);
    }
    P2P_CFG& c = pPort->P2PCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "P2pConnectState is %d. %s\n", c.P2PConnectState,
             P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
    c.bProfileRequest = 0;
    if (pPort->WscControl.WscState == kWscStateOff) {
        const bool lastWasProfile = c.P2pUserEvent == kEventPseudoProfile;
        if (lastWasProfile)
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Last event is set seudo adhoc profile. MacTab Size = %d\n",
                     pPort->MacTab.Size);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "  MacTab Size = %d\n", pPort->MacTab.Size);
        PPORT pPort0 = pAd->PortList[0];
        const bool infraOn = pPort0 != nullptr && (pPort0->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
        const ULONG limit = infraOn ? 3 : 2;
        c.bPseudoAdhocProfile = pPort->MacTab.Size < limit ? 1 : 0;
        if (c.bPseudoAdhocProfile != 0 && pAd->bP2pPseudoAdhocRunning == 0 && !lastWasProfile) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ASSOC - try set seudo adhoc profile.\n");
            if (!P2pKeSetEvent(pAd, pPort, kEventPseudoProfile)) {
                P2pSetPendingEvent(pPort, kEventPseudoProfile, TRUE);
                c.bProfileRequest = 1;
            }
        }
    }
    c.bFirstClient = 1;
}
