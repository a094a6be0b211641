// The P2P element of probe requests and responses and of association requests and responses, and the
// separate Notice of Absence element of a group owner. The builders keep no state, allocate nothing, take no
// lock and run in the caller's context (MLME handler, command thread, beacon update, scan).
#include "driver/p2p/p2p_ie.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/sync.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kGroupOwnerOperating = 30;  // P2PConnectState of a running group owner
constexpr ULONG kNdis620 = 0x60014;
constexpr ULONG kP2pControlClientDiscover = 1u << 20;
constexpr ULONG kP2pControlExtListen = 1u << 21;
constexpr ULONG kP2pMsFlagGoRuns = 0x08;
constexpr UCHAR kCtWindowsOppPs = 0x80;
constexpr UCHAR kManageabilityNone = 255;
constexpr UCHAR kManageabilityDevice = 0x01;
constexpr UCHAR kManageabilityCrossConnect = 0x02;
// Offset of the first attribute. Every attribute is written at or after it, and the length byte is
// filled in once the last one is in place.
constexpr ULONG kIeHeader = 6;  // 221, length, OUI

// Compares the state by its number, so any state placed at 30 or above counts as a running group.
// An active port of the group owner subtype counts as well, whatever its connect state is.
bool RunsGroup(const PORT* pPort) {
    return pPort->P2PCfg.P2PConnectState >= kGroupOwnerOperating ||
           (pPort->bActive && pPort->PortSubtype == PORTSUBTYPE_P2PGO);
}

// The port whose current address is the P2P interface address (the port numbered P2PCfg.PortNumber).
const PORT* InterfacePort(const ADAPTER* pAd, const PORT* pPort) {
    // The range test has to come before the list lookup. A number out of range or an empty slot
    // falls back to the port passed in, so callers can dereference the result without a check.
    const UCHAR n = pPort->P2PCfg.PortNumber;
    return n < MAX_NUM_OF_PORTS && pAd->PortList[n] != nullptr ? pAd->PortList[n] : pPort;
}

// The P2P device address: the Wi-Fi Direct device port's current address, this port's while there is none.
const UCHAR* DeviceAddress(const ADAPTER* pAd, const PORT* pPort) {
    const P2P_CTRL* pCtrl = pAd->pP2pCtrll;
    const PORT* pDevice = pCtrl != nullptr ? pCtrl->pP2pDevicePort : nullptr;
    return pDevice != nullptr ? pDevice->CurrentAddress : pPort->CurrentAddress;
}

// The element header and the Notice of Absence attribute header with its index byte.
void PutNoAHeader(PUCHAR pOut, UCHAR AttrLength, UCHAR Index) {
    // Fills bytes 0 to 9, and the caller continues at byte 10. AttrLength counts the index byte
    // written here plus what the caller adds.
    pOut[0] = IE_P2P_VENDOR;
    // 4 bytes of OUI and type, 3 of attribute id and two-byte length, then the attribute body. A
    // body of 15 gives 22, which makes 24 bytes with the element id and length byte.
    pOut[1] = static_cast<UCHAR>(4 + 3 + AttrLength);
    PlatformMoveMemory(pOut + 2, P2P_OUI, sizeof(P2P_OUI));
    pOut[6] = SUBID_P2P_NOA;
    pOut[7] = AttrLength;
    pOut[8] = 0;
    pOut[9] = Index;
}

// The length byte leaves out itself and the element id, hence n - 2. The cast keeps only eight
// bits, so n must not exceed 257.
void FinishIe(PUCHAR pOut, ULONG n) { pOut[1] = static_cast<UCHAR>(n - 2); }

}  // namespace

// Writes a complete Notice of Absence element and returns its size: 24 bytes with a schedule, 11
// with only the opportunistic power save byte, 0 when there is nothing to announce. In the last
// case the buffer is left untouched.
ULONG P2pInsertP2pIeHeader(PADAPTER pAd, PPORT pPort, PUCHAR pOutBuffer) {
    (void)pAd;
    const P2P_CFG& cfg = pPort->P2PCfg;
    // A schedule or a one-time absence takes precedence over the CT window, so the two are not
    // announced together.
    if (cfg.GONoAScheduleValid == 1 || cfg.bOneTimeNoAAnnounced == 1) {
        PutNoAHeader(pOutBuffer, 15, cfg.NoAIndex);
        pOutBuffer[10] = 0;  // no CT window, no opportunistic power save
        pOutBuffer[11] = cfg.GONoASchedule.Count;
        // Duration, interval and start time go out in this order at offsets 12, 16 and 20, low
        // byte first. Shifting makes the result independent of host byte order and alignment:
        // 0x00012345 is written as 45 23 01 00.
        const ULONG values[3] = {cfg.GONoASchedule.Duration, cfg.GONoASchedule.Interval, cfg.GONoASchedule.StartTime};
        for (ULONG i = 0; i < 3; ++i) {
            for (ULONG b = 0; b < 4; ++b) pOutBuffer[12 + 4 * i + b] = static_cast<UCHAR>(values[i] >> (8 * b));
        }
        return 24;
    }
    // The top bit decides and the whole byte is sent: 0x8A is announced as it is, while 0x0A, a
    // window without the bit, yields no element.
    if ((cfg.CTWindows & kCtWindowsOppPs) != 0) {
        PutNoAHeader(pOutBuffer, 2, cfg.NoAIndex);
        pOutBuffer[10] = cfg.CTWindows;
        return 11;
    }
    return 0;
}

// A client port answers true at once. Otherwise the connect state decides, and only for the port
// that is itself the Wi-Fi Direct device port, since that port goes through the joining states
// before a client port takes over the role.
bool P2pJoinsGroupAsClient(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr || MlmeSyncGetP2pPort(pAd, 0) == nullptr) return false;
    if (pPort->PortType == PORT_TYPE_P2P_CLIENT) return true;
    const ULONG cs = pPort->P2PCfg.P2PConnectState;
    const bool joining = cs == P2P_DO_GO_NEG_DONE_CLIENT || cs == P2P_DO_GO_SCAN_BEGIN || cs == P2P_DO_WPS_ENROLLEE ||
                         cs == P2P_DO_WPS_ENROLLEE_DONE || cs == P2P_I_AM_CLIENT_ASSOC_AUTH || cs == P2P_I_AM_CLIENT_OP;
    return joining && pAd->pP2pCtrll != nullptr && pAd->pP2pCtrll->pP2pDevicePort == pPort;
}

// Builds the element by appending attributes, with n serving as both write offset and running
// length. Association responses and managed-station association requests take short paths that
// return early; the other frames share the path below. A group owner's Notice of Absence may
// follow as a second element, so the buffer needs up to 24 bytes beyond the P2P element, and
// *pIeLength covers both.
void P2pMakeP2pIE(PADAPTER pAd, PPORT pPort, UCHAR PortSubtype, UCHAR PacketType, PUCHAR pOutBuffer, PULONG pIeLength) {
    *pIeLength = 0;
    pOutBuffer[0] = IE_P2P_VENDOR;
    // Provisional value that FinishIe replaces. Without a port it stays in the buffer while
    // *pIeLength is 0, so callers must go by *pIeLength and not by the buffer's contents.
    pOutBuffer[1] = 14;
    PlatformMoveMemory(pOutBuffer + 2, P2P_OUI, sizeof(P2P_OUI));
    ULONG n = kIeHeader;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s %d: no port\n", __func__, __LINE__);
        return;
    }
    P2P_CFG& cfg = pPort->P2PCfg;
    // Local copies: the per-frame bit changes below must not reach the stored configuration.
    UCHAR cap[2] = {cfg.Capability, cfg.GrpCap};

    if (PacketType == P2P_PACKET_ASSOC_RSP) {
        if (cfg.ExtListenPeriod != 0 && cfg.ExtListenInterval != 0 && (pAd->P2pControl & kP2pControlExtListen) != 0 &&
            pPort->PortType < PORT_TYPE_P2P_DEVICE)
            n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_EXT_LISTEN_TIMING, nullptr, pOutBuffer + n);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "<-----AssocRsp  . (Len = %d) bExtendListen = %d. \n", n,
                 (pPort->CommonCfg.P2pControl & kP2pControlExtListen) != 0 ? 1 : 0);
        // With no attribute added, n is still 6 and the element goes out as a bare header with
        // length 4.
        FinishIe(pOutBuffer, n);
        *pIeLength = n;
        return;
    }

    // Without a NIC configuration the version is 0, which matches no version test below.
    const ULONG ndisVersion = pAd->pNicCfg != nullptr ? pAd->pNicCfg->NdisVersion : 0;
    if (PortSubtype == P2P_ROLE_MANAGED_STA && PacketType == P2P_PACKET_ASSOC_REQ) {
        if (ndisVersion == kNdis620) cap[0] |= DEVCAP_INFRA_MANAGED;
        // The manageability byte belongs to the access point recorded in P2pManagedParm, so it is
        // applied only if port 0's BSSID is that same one.
        const PORT* pPort0 = pAd->PortList[0];
        if ((cap[1] & GRPCAP_CROSS_CONNECT) != 0 && pPort0 != nullptr &&
            PlatformEqualMemory(pPort0->MlmeAux.Bssid, cfg.P2pManagedParm.APBssid, MAC_ADDR_LEN)) {
            const UCHAR m = cfg.P2pManagedParm.APP2pManageability;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "pPort->P2PCfg.P2pManagedParm.APP2pManageability = %x \n",
                     m);
            // Cross connection is withdrawn when the access point manages devices but does not
            // permit it: 0x01 clears the capability bit, 0x03 keeps it.
            if (m != kManageabilityNone && (m & kManageabilityDevice) != 0 && (m & kManageabilityCrossConnect) == 0 &&
                ndisVersion == kNdis620) {
                cap[1] &= static_cast<UCHAR>(~GRPCAP_CROSS_CONNECT);
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Turn off Corss Conenct bit in Assoc Req. %x \n",
                         cap[1]);
            }
        }
        n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_CAP, cap, pOutBuffer + n);
        n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_INTERFACE, InterfacePort(pAd, pPort)->CurrentAddress,
                                 pOutBuffer + n);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "<-----P2pMakeP2pIE For managed STA. (Len = %d PacketType = %d.) \n", n, PacketType);
        FinishIe(pOutBuffer, n);
        *pIeLength = n;
        return;
    }

    const bool ownExtListen =
        pPort->PortType < PORT_TYPE_P2P_DEVICE && (pPort->CommonCfg.P2pControl & kP2pControlExtListen) != 0;
    if (pPort->PortType < PORT_TYPE_P2P_DEVICE && (pPort->CommonCfg.P2pControl & kP2pControlClientDiscover) != 0)
        cap[0] |= DEVCAP_CLIENT_DISCOVER;
    // Requests carry no group capability bits, so the configured ones are dropped from the copy.
    if (PacketType == P2P_PACKET_PROBE_REQ || PacketType == P2P_PACKET_ASSOC_REQ) cap[1] = 0;
    n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_CAP, cap, pOutBuffer + n);
    if (PortSubtype != P2P_ROLE_DEVICE && PacketType != P2P_PACKET_PROBE_REQ)
        n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_DEVICE_ID, DeviceAddress(pAd, pPort), pOutBuffer + n);
    // The operating channel is added only when the port has the group owner subtype; the listen
    // channel goes into every probe request.
    if (PacketType == P2P_PACKET_PROBE_REQ) {
        n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_LISTEN_CHANNEL, &cfg.ListenChannel, pOutBuffer + n);
        if (pPort->PortSubtype == PORTSUBTYPE_P2PGO)
            n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_OP_CHANNEL, &cfg.OperatingChannel, pOutBuffer + n);
    }
    if (PacketType == P2P_PACKET_ASSOC_REQ || PacketType == P2P_PACKET_DEVICE_INFO ||
        PacketType == P2P_PACKET_PROBE_RSP) {
        n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_DEVICE_INFO, DeviceAddress(pAd, pPort), pOutBuffer + n);
        if (PacketType == P2P_PACKET_ASSOC_REQ)
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     "  P2pMakeP2pIE (PacketType = %d)  insert SUBID_P2P_DEVICE_INFO. DeviceNameLen = %d.\n",
                     PacketType, cfg.DeviceNameLen);
    }
    if ((PacketType == P2P_PACKET_ASSOC_RSP || PacketType == P2P_PACKET_PROBE_REQ ||
         PacketType == P2P_PACKET_PROBE_RSP) &&
        ownExtListen) {
        n += InsertP2PSubelmtTlv(pAd, pPort, SUBID_P2P_EXT_LISTEN_TIMING, nullptr, pOutBuffer + n);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "P2pMakeP2pIE (PacketType = %d)  insert SUBID_P2P_EXT_LISTEN_TIMING  .\n", PacketType);
    }
    // Group Info takes what the one-byte element length leaves: clients that do not fit are left out.
    if (PacketType == P2P_PACKET_PROBE_RSP && RunsGroup(pPort) && n + 3 <= P2P_IE_MAX_LEN + 2)
        n += InsertP2PGroupInfoTlv(pAd, pOutBuffer + n, P2P_IE_MAX_LEN + 2 - n);
    // The length must be closed before the Notice of Absence is appended. That is an element with
    // its own header, and counting it here would make a receiver parse it as attributes of this
    // one.
    FinishIe(pOutBuffer, n);

    const P2P_CTRL* pCtrl = pAd->pP2pCtrll;
    // A third sign of a running owner, beside the connect state and an owner serving a joining
    // device. It needs the control block, whose flags tell that the group owner is up.
    const bool goPortRuns = pPort->bActive && pPort->PortType == PORT_TYPE_P2P_GO && pCtrl != nullptr &&
                            (pCtrl->P2pMsFlags & kP2pMsFlagGoRuns) != 0;
    // An owner serving a device that joins its group keeps announcing its absences to its clients.
    if ((cfg.P2PConnectState >= kGroupOwnerOperating || P2pGoServesJoiningDevice(cfg.P2PConnectState) || goPortRuns) &&
        (cfg.GONoAScheduleValid == 1 || cfg.bOneTimeNoAAnnounced == 1 || (cfg.CTWindows & kCtWindowsOppPs) != 0))
        n += P2pInsertP2pIeHeader(pAd, pPort, pOutBuffer + n);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "<----- P2pMakeP2pIE (Len = %d) \n", n);
    *pIeLength = n;
}

// The word is kept per adapter, so neither the port nor the beacon length affects it; it reads as
// 0 while there is no control block.
ULONG P2pGetCtrlWord(PADAPTER pAd, PPORT pPort, ULONG BeaconLength) {
    (void)pPort;
    (void)BeaconLength;
    return pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->P2pCtrlWord : 0;
}
