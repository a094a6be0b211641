// Names of Wi-Fi Direct numbers for the trace (password IDs, configuration methods, states, peer states)
// and the dumps of a port, a peer, a persistent group or a MAC entry. Nothing here changes state.
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

// Turns Wi-Fi Direct numbers into fixed text and writes records to the trace. The state decoders
// index name tables through one bounds-checked lookup, while password IDs and configuration
// methods go through switches. Both kinds return pointers to string constants, so a caller frees
// nothing and can use several results in one trace call. The dumps find their record through the
// adapter or a port, pass its numbers to the decoders and print the result. The two dumps of the
// device port's state share one helper that picks the port.
constexpr const char* kUnknownState = "***UNKNOWN state***";

// Indexed by the state number itself, so the order must follow the discovery states from 0: state
// 4 reads P2P_SEARCH.
constexpr const char* kDiscoNames[] = {
    "P2P_DISABLE",         "P2P_ENABLE_LISTEN_ONLY", "P2P_IDLE",   "P2P_SEARCH_COMMAND",  "P2P_SEARCH",
    "P2P_SEARCH_COMPLETE", "P2P_LISTEN_COMMAND",     "P2P_LISTEN", "P2P_LISTEN_COMPLETE",
};

// States 13 to 30; 14 has no name.
constexpr const char* kConnectNames[] = {
    "P2P_CONNECT_IDLE",
    nullptr,
    "P2P_INVITE",
    "P2P_ANY_IN_FORMATION_AS_GO",
    "GroupForming as Client",
    "P2P_DO_GO_NEG_DONE_CLIENT",
    "P2P_DO_GO_SCAN_OP_BEGIN",
    "P2P_DO_GO_SCAN_OP_DONE",
    "P2P_DO_GO_SCAN_BEGIN",
    "P2P_DO_GO_SCAN_DONE",
    "P2P_WPS_REGISTRA",
    "P2P_DO_WPS_ENROLLEE",
    "P2P_DO_WPS_DONE_NEED_SETEVENT",
    "P2P_DO_WPS_ENROLLEE_DONE",
    "P2P_GO_ASSOC_AUTH",
    "P2P_I_AM_CLIENT_ASSOC_AUTH",
    "P2P_I_AM_CLIENT_OP",
    "P2P_I_AM_GO_OP",
};

// Indexed by the distance from P2pMs_STATE_IDLE, so a state inserted in the middle needs its name
// at the same place here, or every later name shifts.
constexpr const char* kMsNames[] = {
    "P2pMs_STATE_IDLE",       "P2pMs_STATE_START_PROGRESS", "P2pMs_STATE_FORMATION",
    "P2pMs_STATE_INVITATION", "P2pMs_STATE_PROVISIONING",
};

// Position is the state value: 0 reads P2PSTATE_NONE and 36, the last, P2PSTATE_NONP2P_WPS. From
// 37 on the lookup gives the unknown text.
constexpr const char* kClientNames[] = {
    "P2PSTATE_NONE",
    "P2PSTATE_DISCOVERY",
    "P2PSTATE_DISCOVERY_GO",
    "P2PSTATE_DISCOVERY_CLIENT",
    "P2PSTATE_DISCOVERY_UNKNOWN",
    "P2PSTATE_CLIENT_DISCO_COMMAND",
    "P2PSTATE_WAIT_GO_DISCO_ACK",
    "P2PSTATE_WAIT_GO_DISCO_ACK_SUCCESS",
    "P2PSTATE_GO_DISCO_COMMAND",
    "P2PSTATE_INVITE_COMMAND",
    "P2PSTATE_CONNECT_COMMAND",
    "P2PSTATE_PROVISION_COMMAND",
    "P2PSTATE_SERVICE_DISCO_COMMAND",
    "P2PSTATE_SERVICE_COMEBACK_COMMAND",
    "P2PSTATE_SENT_INVITE_REQ",
    "P2PSTATE_SENT_PROVISION_REQ",
    "P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK",
    "P2PSTATE_REVOKEINVITE_RSP_ACK_SUCCESS",
    "P2PSTATE_SENT_GO_NEG_REQ",
    "P2PSTATE_GOT_GO_RSP_INFO_UNAVAI",
    "P2PSTATE_WAIT_GO_COMFIRM",
    "P2PSTATE_WAIT_GO_COMFIRM_ACK",
    "P2PSTATE_GOT_GO_COMFIRM",
    "P2PSTATE_GO_COMFIRM_ACK_SUCCESS",
    "P2PSTATE_REINVOKEINVITE_TILLCONFIGTIME",
    "P2PSTATE_GO_DONE",
    "P2PSTATE_GO_WPS",
    "P2PSTATE_GO_AUTH",
    "P2PSTATE_GO_ASSOC",
    "P2PSTATE_CLIENT_WPS",
    "P2PSTATE_CLIENT_WPS_DONE",
    "P2PSTATE_CLIENT_AUTH",
    "P2PSTATE_CLIENT_ASSOC",
    "P2PSTATE_CLIENT_OPERATING",
    "P2PSTATE_GO_OPERATING",
    "P2PSTATE_NONP2P_PSK",
    "P2PSTATE_NONP2P_WPS",
};

// N is deduced from the table passed in, so the bound follows the table when names are added or
// removed.
template <size_t N>
const char* Pick(const char* const (&names)[N], ULONG index) {
    // The range test has to come first, since it guards the read of names[index]. The null test
    // covers gaps such as the second slot of kConnectNames, so a null pointer never reaches a %s.
    return index < N && names[index] != nullptr ? names[index] : kUnknownState;
}

// The first nine characters of a device name, terminated, for the trace.
void NinePrefix(const UCHAR* pName, ULONG Len, char (&out)[10]) {
    // Capping at 9 leaves out[9] for the terminator. A length of 4 copies four bytes and ends at
    // out[4]; a length of 32 copies nine; 0 gives an empty string.
    ULONG n = Len < 9 ? Len : 9;
    for (ULONG i = 0; i < n; ++i) out[i] = static_cast<char>(pName[i]);
    out[n] = '\0';
}

}  // namespace

// Only 0, 1, 4 and 5 have names; 2, 3 and everything above 5 get the unknown text.
const char* P2pDecodeDpid(USHORT Dpid) {
    switch (Dpid) {
        case 0:
            return "DEV_PASS_ID_PIN    ";
        case 1:
            return "DEV_PASS_ID_USER_SPECIFIED";
        case 4:
            return "DEV_PASS_ID_PBC";
        case 5:
            return "DEV_PASS_ID_REGISTRA_SPECIFIED";
        default:
            return "***UNKNOWN dpid***";
    }
}

// Compares the whole value and does not test bits. 0x0080 reads as PBC, but 0x0088, which is
// display and PBC together, matches no case and gets the default text, as does a single bit that
// is not listed.
const char* P2pDecodeConfigMethod(USHORT ConfigMethod) {
    switch (ConfigMethod) {
        case 0:
            return "NOT SPECIFY CONFIG METHOD ";
        case 0x0004:
            return "LABEL  LABEL ";
        case 0x0008:
            return "DISPLAY  DISPLAY";
        case 0x0080:
            return "PBC   PBC";
        case 0x0100:
            return "KEYPAD  KEYPAD";
        default:
            return "***Multiple ConfigMethod***";
    }
}

// Discovery, connect and P2pMs states occupy separate ranges of one number space, so one function
// decodes them all.
const char* P2pDecodeState(UCHAR State) {
    if (State <= P2P_LISTEN_COMPLETE) return Pick(kDiscoNames, State);
    // Subtracting the first state of the range makes the table index: state 15 gives 15 - 13 = 2,
    // P2P_INVITE. Values between the ranges fall through to the unknown text.
    if (State >= P2P_CONNECT_IDLE && State <= P2P_I_AM_GO_OP) return Pick(kConnectNames, State - P2P_CONNECT_IDLE);
    if (State >= P2pMs_STATE_IDLE && State <= P2pMs_STATE_PROVISIONING) return Pick(kMsNames, State - P2pMs_STATE_IDLE);
    return kUnknownState;
}

const char* P2pDecodeClientState(ULONG State) { return Pick(kClientNames, State); }

void P2PPrintMac(PADAPTER pAd, UCHAR Wcid) {
    PPORT pPort = pAd->PortList[0];
    // A missing port 0 is treated like a missing entry, so both end in the error trace below.
    PMAC_TAB_ENTRY pEntry = pPort != nullptr ? MacTabFindEntryByWcid(pPort, Wcid) : nullptr;
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 Wcid);
        return;
    }
    const MAC_TAB_P2P_INFO& p2p = pEntry->P2pInfo;
    char name[10];
    // The entry's stored length is passed on unchecked; NinePrefix reads at most nine bytes
    // whatever it says.
    NinePrefix(p2p.DeviceName, p2p.DeviceNameLen, name);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "MacEntry[%d] ClientStatusFlags=0x%x ValidAsCLI=%d ValidAsP2P=%d Psm=%d P2pClientState=%s\n", Wcid,
             pEntry->ClientStatusFlags, pEntry->ValidAsCLI, pEntry->ValidAsP2P, pEntry->Psm,
             P2pDecodeClientState(p2p.P2pClientState));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "  DevAddr=%02x:%02x:%02x:%02x:%02x:%02x IfAddr=%02x:%02x:%02x:%02x:%02x:%02x SecTypes=%d Name=%s "
             "DevCap=%x GrpCap=%x CTWindow=%x\n",
             p2p.DevAddr[0], p2p.DevAddr[1], p2p.DevAddr[2], p2p.DevAddr[3], p2p.DevAddr[4], p2p.DevAddr[5],
             p2p.InterfaceAddr[0], p2p.InterfaceAddr[1], p2p.InterfaceAddr[2], p2p.InterfaceAddr[3],
             p2p.InterfaceAddr[4], p2p.InterfaceAddr[5], p2p.NumSecondaryType, name, p2p.DevCap, p2p.GrpCap,
             p2p.CTWindow);
}

void P2PPrintP2PEntry(PADAPTER pAd, UCHAR Index) {
    // An index out of range or an absent control block ends the dump with no trace line. The test
    // must precede the reference into the table.
    if (Index >= MAX_P2P_GROUP_SIZE || pAd->pP2pCtrll == nullptr) return;
    const P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[Index];
    char name[10];
    NinePrefix(e.DeviceName, e.DeviceNameLen < sizeof(e.DeviceName) ? e.DeviceNameLen : sizeof(e.DeviceName), name);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P Entry[%d] state=%s MyGOIndex=%d Rule=%d\n", Index,
             P2pDecodeClientState(e.P2pClientState), e.MyGOIndex, e.Rule);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "  DevAddr=%02x:%02x:%02x:%02x:%02x:%02x NameLen=%d Name=%s DevCap=%x GrpCap=%x ConfigMethod=%s "
             "OpChannel=%d ListenChannel=%d RegClass=%d ConfigTimeOut=%d\n",
             e.DevAddr[0], e.DevAddr[1], e.DevAddr[2], e.DevAddr[3], e.DevAddr[4], e.DevAddr[5], e.DeviceNameLen, name,
             e.DevCap, e.GrpCap, P2pDecodeConfigMethod(e.ConfigMethod), e.OpChannel, e.ListenChannel, e.RegClass,
             e.ConfigTimeOut);
}

// Bounded by MAX_P2P_TABLE_SIZE, not by the limit of the client table dump. Valid is printed and
// not tested, so an unused entry is shown too. Of the profile only the SSID length byte is
// printed.
void P2PPrintPerstEntry(PADAPTER pAd, UCHAR Index) {
    if (Index >= MAX_P2P_TABLE_SIZE || pAd->pP2pCtrll == nullptr) return;
    const P2P_PERSISTENT_ENTRY& e = pAd->pP2pCtrll->PerstTab[Index];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "Persistent Entry[%d] Valid=%d MyRule=%d Addr=%02x:%02x:%02x:%02x:%02x:%02x SsidLen=%d\n", Index, e.Valid,
             e.MyRule, e.Addr[0], e.Addr[1], e.Addr[2], e.Addr[3], e.Addr[4], e.Addr[5],
             e.Profile[P2P_PERST_PROFILE_SSID_LEN]);
}

namespace {

// The device port whose state the dumps show, or none (port 0 missing, no device port, Wi-Fi Direct off).
PPORT DumpPort(PADAPTER pAd) {
    if (pAd->PortList[0] == nullptr) {
        // __func__ names this helper here, so the trace does not tell which dump was asked for.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return nullptr;
    }
    // Port 0 is only checked for presence; the port returned is the control block's device port.
    // Without one, or with discovery in P2P_DISABLE, the dump is skipped silently.
    PPORT pDev = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
    if (pDev == nullptr || pDev->P2PCfg.P2PDiscoProvState == P2P_DISABLE) return nullptr;
    return pDev;
}

}  // namespace

void P2PPrintState(PADAPTER pAd) {
    PPORT pPort = DumpPort(pAd);
    if (pPort == nullptr) return;
    const P2P_CFG& c = pPort->P2PCfg;
    // SsidLen shows two lengths, first the one in P2PCfg, then the one in PortCfg.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "Port %d type %d subtype %d SsidLen %d/%d bWMMPSInAbsent %d Dpid %s ConfigMethod %s Channel %d "
             "CentralChannel %d GroupOpChannel %d ListenChannel %d CTWindows %x GONoAScheduleValid %d Capability %x "
             "GrpCap %x P2pControl %x\n",
             pPort->PortNumber, pPort->PortType, pPort->PortSubtype, c.SsidLength, pPort->PortCfg.SsidLen,
             c.bWMMPSInAbsent, P2pDecodeDpid(c.Dpid), P2pDecodeConfigMethod(c.ConfigMethod), pPort->Channel,
             pPort->CentralChannel, c.GroupOpChannel, c.ListenChannel, c.CTWindows, c.GONoAScheduleValid, c.Capability,
             c.GrpCap, pPort->CommonCfg.P2pControl);
    // Prints the discovery state, then the connect state, each as number and name, so a value
    // without a name can still be read from the trace.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "!! %d  = %s.   %d  = %s. \n", c.P2PDiscoProvState,
             P2pDecodeState(static_cast<UCHAR>(c.P2PDiscoProvState)), c.P2PConnectState,
             P2pDecodeState(static_cast<UCHAR>(c.P2PConnectState)));
}

// The state comes from the port DumpPort picks, whatever port the caller passes, null included.
void P2PPrintConnectState(PADAPTER pAd, PPORT) {
    PPORT pPort = DumpPort(pAd);
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "!! %d  = %s. \n", pPort->P2PCfg.P2PConnectState,
             P2pDecodeState(static_cast<UCHAR>(pPort->P2PCfg.P2PConnectState)));
}

// Reads the port it is given and does not go through DumpPort, so it also prints while Wi-Fi
// Direct is disabled.
void P2pShowP2pControl(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    if (pPort == nullptr) return;
    // One word holds single-bit flags and two small numbers. The flags are reduced to 0 or 1 by
    // the comparison with 0; intent and configuration method are shifted down and then masked, the
    // latter to three bits, so it prints 0 to 7.
    const ULONG ctl = pPort->CommonCfg.P2pControl;
    DBGPRINT(
        TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
        "P2pControl = 0x%08x: WifiDirect %d Managed %d EnablePresistent %d Invitation %d Intent %d ConfigMethod %d "
        "IntraBss %d ClientDisco %d ServiceDisco %d CrossConnect %d\n",
        static_cast<unsigned>(ctl), (ctl & P2P_CONTROL_ENABLE_WIFI_DIRECT) != 0, (ctl & P2P_CONTROL_MANAGED) != 0,
        (ctl & P2P_CONTROL_ENABLE_PRESISTENT) != 0, (ctl & P2P_CONTROL_INVITATION) != 0,
        static_cast<int>((ctl >> P2P_CONTROL_INTENT_SHIFT) & P2P_CONTROL_INTENT_MASK),
        static_cast<int>((ctl >> P2P_CONTROL_CONFIG_METHOD_SHIFT) & 7), (ctl & P2P_CONTROL_INTRA_BSS) != 0,
        (ctl & P2P_CONTROL_CLIENT_DISCO) != 0, (ctl & P2P_CONTROL_SERVICE_DISCO) != 0,
        (ctl & P2P_CONTROL_CROSS_CONNECT) != 0);
}
