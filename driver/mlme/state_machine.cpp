// The state-machine framework (a record with a current state and a (state, message) action table) and the
// mapping of a frame received on a station-side port to the machine and message that take it.
#include "driver/mlme/mlme.h"
#include "driver/security/security.h"
#include "driver/wps/wps.h"
#include "platform/ndis/dot11.h"
#include "platform/trace/trace.h"

// Keeps each state machine as a flat table of function pointers, one row per state and one column
// per message, and sorts a received 802.11 frame into the machine and message numbers that pick a
// cell. Init has to run first: setting an action and dispatching both check their bounds against
// the counts it stores, and the machine keeps the caller's array by pointer. After Init nothing
// here changes CurrState; dispatch only reads it. The frame mapping runs no action itself: it
// writes two numbers through its out pointers, which are meaningful only when it returns TRUE.
void MlmeStateMachineInit(STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[], ULONG StNr, ULONG MsgNr,
                          STATE_MACHINE_FUNC DefFunc, ULONG InitState, ULONG Base) {
    S->StateCount = StNr;
    S->MsgCount = MsgNr;
    S->Base = Base;
    S->ActionTable = Trans;
    // Each cell starts as DefFunc, so a pair that is never registered still has a handler; Trans
    // must have room for StNr * MsgNr entries.
    for (ULONG i = 0; i < StNr * MsgNr; ++i) Trans[i] = DefFunc;
    S->CurrState = InitState;
}

void MlmeStateMachineSetAction(STATE_MACHINE* S, ULONG St, ULONG Msg, STATE_MACHINE_FUNC Func) {
    const ULONG d = Msg - S->Base;  // a message below Base wraps to a large index
    // A pair outside the table is ignored without a trace. With Base 0 and 11 messages, state 2
    // and message 6 land in cell 2 * 11 + 6 = 28.
    if (St < S->StateCount && d < S->MsgCount) S->ActionTable[St * S->MsgCount + d] = Func;
}

void MlmeStateMachinePerformAction(PADAPTER pAd, STATE_MACHINE* S, const MLME_QUEUE_ELEM* Elem) {
    const ULONG d = Elem->MsgType - S->Base;
    // CurrState is checked on each dispatch because it is a plain field that actions can set; a
    // message with no cell is dropped silently.
    if (S->ActionTable == nullptr || S->CurrState >= S->StateCount || d >= S->MsgCount) return;
    STATE_MACHINE_FUNC f = S->ActionTable[S->CurrState * S->MsgCount + d];
    if (f != nullptr) f(pAd, Elem);
}

// The result points into the port itself, so it must not outlive the port, and callers have to
// handle null.
STATE_MACHINE* MlmeGetStateMachine(PPORT pPort, ULONG Machine) {
    PORT_MLME& m = pPort->Mlme;
    switch (Machine) {
        case MLME_MACHINE_ASSOC:
            return &m.AssocMachine;
        case MLME_MACHINE_AUTH:
            return &m.AuthMachine;
        case MLME_MACHINE_AUTH_RSP:
            return &m.AuthRspMachine;
        case MLME_MACHINE_SYNC:
            return &m.SyncMachine;
        case MLME_MACHINE_WPA:
            return &m.WpaMachine;
        case MLME_MACHINE_DLS:
            return &m.DlsMachine;
        case MLME_MACHINE_ACTION:
            return &m.ActionMachine;
        case MLME_MACHINE_WSC:
            return &m.WscMachine;
        case MLME_MACHINE_AP_ASSOC:
            return &m.ApAssocMachine;
        case MLME_MACHINE_AP_AUTH:
            return &m.ApAuthMachine;
        case MLME_MACHINE_AP_AUTH_RSP:
            return &m.ApAuthRspMachine;
        case MLME_MACHINE_AP_SYNC:
            return &m.ApSyncMachine;
        case MLME_MACHINE_AP_WPA:
            return &m.ApWpaMachine;
        case MLME_MACHINE_TDLS:
            return &m.TdlsMachine;
        case MLME_MACHINE_P2P_ACTION:
            return &m.P2pActionMachine;
        case MLME_MACHINE_PMF:
            return &m.SaQueryMachine;
        default:
            return nullptr;  // 5 has no table; 14 and unknown numbers are no machine
    }
}

namespace {

// Length of a management or data header without a fourth address or QoS field; the body offsets
// below are all counted from it.
constexpr ULONG kHdrLen = 24;
constexpr UCHAR kTdlsLlc[10] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x89, 0x0D, 0x02, 0x0C};
constexpr UCHAR kP2pOui[4] = {0x50, 0x6F, 0x9A, 0x09};
constexpr ULONG kP2pClientOp = 29;  // P2P_I_AM_CLIENT_OP; 30 and above operate in a group too
constexpr UCHAR CATEGORY_DLS = 2;
constexpr UCHAR CATEGORY_SA_QUERY = 8;
constexpr UCHAR CATEGORY_VENDOR = 0x7F;
constexpr ULONG WPA_802_1X_PORT_SECURED = 1;

// Returns the byte at Off, or -1 when the frame is shorter.
int ByteAt(const UCHAR* p, ULONG len, ULONG off) { return off < len ? p[off] : -1; }

// With other authentication or cipher settings, a TDLS frame is not recognised as such and falls
// through to the EAPOL test in SubstData.
bool TdlsAllowed(const PORT* pPort) {
    const ULONG auth = pPort->PortCfg.AuthMode;
    const ULONG wep = pPort->PortCfg.WepStatus;
    const bool open = auth == DOT11_AUTH_ALGO_80211_OPEN && wep == DOT11_CIPHER_ALGO_NONE;
    const bool rsna = (auth == DOT11_AUTH_ALGO_RSNA || auth == DOT11_AUTH_ALGO_RSNA_PSK) &&
                      (wep == DOT11_CIPHER_ALGO_TKIP || wep == DOT11_CIPHER_ALGO_CCMP);
    return (open || rsna) && pPort->DLSCapable != 0 && pPort->DirectMode == 1;
}

BOOLEAN SubstData(PPORT pPort, const UCHAR* pFrame, ULONG len, ULONG* Machine, ULONG* MsgType) {
    if (TdlsAllowed(pPort) && len >= kHdrLen + sizeof(kTdlsLlc) &&
        PlatformEqualMemory(pFrame + kHdrLen, kTdlsLlc, sizeof(kTdlsLlc))) {
        *Machine = MLME_MACHINE_TDLS;
        *MsgType = 1;
        return TRUE;
    }
    // After the 24-byte header come 8 bytes of LLC/SNAP, so EAPOL starts at 32: its type is at 33
    // and, past the two length bytes, the EAP code is at 36.
    const int eapolType = ByteAt(pFrame, len, 33);
    const int eapCode = ByteAt(pFrame, len, 36);
    if (eapolType < 0) return FALSE;
    if (pPort->WscControl.WscState >= 5) {  // EAP frames of a running WPS exchange
        *Machine = MLME_MACHINE_WSC;
        // An EAPOL frame too short to hold an EAP code is passed on with code 0. Machine is
        // already written here even if the message lookup then fails.
        return WscMsgTypeSubst(static_cast<UCHAR>(eapolType), static_cast<UCHAR>(eapCode < 0 ? 0 : eapCode), MsgType);
    }
    *Machine = MLME_MACHINE_WPA;
    return WpaMsgTypeSubst(static_cast<UCHAR>(eapolType), MsgType);
}

// An unprotected unicast disassociation or deauthentication with reason 6 or 7 on a secured CCMP link
// where both sides are management-frame-protection capable goes to the SA-query machine.
bool UnprotectedRobust(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG len) {
    if (len < kHdrLen + 2) return false;
    const USHORT reason = static_cast<USHORT>(pFrame[kHdrLen] | (pFrame[kHdrLen + 1] << 8));
    // Bit 7 of the RSN capabilities means protection capable. In the frame, 0x40 is the Protected
    // flag and bit 0 of byte 4 marks a group receiver address. Reasons 6 and 7 are what a peer
    // that no longer knows the station sends, hence a query instead of an immediate disconnect.
    return (pAd->PmfCfg.RSNCapability & 0x80) != 0 && (pPort->PortCfg.ApRsnCapability & 0x80) != 0 &&
           pPort->PortCfg.WepStatus == DOT11_CIPHER_ALGO_CCMP && pAd->StaCfg.PortSecured == WPA_802_1X_PORT_SECURED &&
           (pFrame[1] & 0x40) == 0 && (pFrame[4] & 0x01) == 0 && (reason == 6 || reason == 7);
}

BOOLEAN SubstAction(PPORT pPort, const UCHAR* pFrame, ULONG len, ULONG* Machine, ULONG* MsgType) {
    const int category = ByteAt(pFrame, len, kHdrLen);
    const int action = ByteAt(pFrame, len, kHdrLen + 1);
    if (category < 0) return FALSE;
    if (category == CATEGORY_DLS) {
        // A missing action byte reads as -1 and is refused here, which keeps the table index
        // within 0 to 2.
        if (action >= 0 && action <= 2) {
            static constexpr ULONG kDlsMsg[3] = {1, 2, 4};
            *Machine = MLME_MACHINE_DLS;
            *MsgType = kDlsMsg[action];
            return TRUE;
        }
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "CATEGORY_DLS not support(action=%d)\n", action);
        return FALSE;
    }
    if (category == CATEGORY_SA_QUERY) {
        // Actions 0 and 1 become messages 1 and 2, since message 0 of this machine is the
        // unprotected disconnect chosen in MlmeMsgTypeSubst.
        if (action != 0 && action != 1) return FALSE;
        *Machine = MLME_MACHINE_PMF;
        *MsgType = static_cast<ULONG>(action) + 1;
        return TRUE;
    }
    // The top bit is dropped only from here on: 0x83 gives message 3, while a category above 21,
    // such as 30, gives the shared message 13.
    const ULONG low = static_cast<ULONG>(category) & 0x7F;
    if (low == CATEGORY_VENDOR) {
        const ULONG state = pPort->P2PCfg.P2PConnectState;
        // The subtype is the sixth body byte, so the frame needs 30 bytes; outside an operating
        // group these frames are dropped.
        if (len < kHdrLen + 6 || !PlatformEqualMemory(pFrame + kHdrLen + 1, kP2pOui, sizeof(kP2pOui)) ||
            state < kP2pClientOp) {
            return FALSE;
        }
        const UCHAR subtype = pFrame[kHdrLen + 5];
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "Vendor Action frame P2P OUI= 0x%x. subtye = %d.\n", 0x506F9A,
                 subtype);
        if (subtype > 3) return FALSE;
        *Machine = MLME_MACHINE_P2P_ACTION;
        *MsgType = subtype;
        return TRUE;
    }
    *Machine = MLME_MACHINE_ACTION;
    *MsgType = low > 21 ? 13 : low;
    return TRUE;
}

}  // namespace

BOOLEAN MlmeMsgTypeSubst(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLen, ULONG* Machine,
                         ULONG* MsgType) {
    // Later reads of header bytes rely on this check; reads of the body check their own length.
    if (pFrame == nullptr || FrameLen < kHdrLen) return FALSE;
    // A first byte of 0xC0 gives type 0 and subtype 12, a deauthentication.
    const UCHAR type = (pFrame[0] >> 2) & 0x3;
    const UCHAR subtype = (pFrame[0] >> 4) & 0xF;
    if (type == 2) return SubstData(pPort, pFrame, FrameLen, Machine, MsgType);
    if (type != 0) return FALSE;
    struct Map {
        ULONG Machine;
        ULONG MsgType;
    };
    // Indexed by subtype; machine 0 marks a subtype with no entry. Rows 11, 13 and 14 are empty
    // because the switch below returns for them first.
    static constexpr Map kMgmt[16] = {
        {MLME_MACHINE_ASSOC, KX2_PEER_ASSOC_REQ},
        {MLME_MACHINE_ASSOC, KX2_PEER_ASSOC_RSP},
        {MLME_MACHINE_ASSOC, KX2_PEER_REASSOC_REQ},
        {MLME_MACHINE_ASSOC, KX2_PEER_REASSOC_RSP},
        {MLME_MACHINE_SYNC, KX2_PEER_PROBE_REQ},
        {MLME_MACHINE_SYNC, KX2_PEER_PROBE_RSP},
        {0, 0},
        {0, 0},
        {MLME_MACHINE_SYNC, KX2_PEER_BEACON},
        {MLME_MACHINE_SYNC, KX2_PEER_ATIM},
        {MLME_MACHINE_ASSOC, KX2_PEER_DISASSOC_REQ},
        {0, 0},
        {MLME_MACHINE_AUTH_RSP, 2},
        {0, 0},
        {0, 0},
        {0, 0},
    };
    switch (subtype) {
        case 10:
        case 12:
            if (UnprotectedRobust(pAd, pPort, pFrame, FrameLen)) {
                *Machine = MLME_MACHINE_PMF;
                *MsgType = 0;
                return TRUE;
            }
            // An ordinary disassociation or deauthentication takes its table row.
            break;
        case 11: {
            if (FrameLen < kHdrLen + 4) return FALSE;
            const USHORT seq = static_cast<USHORT>(pFrame[kHdrLen + 2] | (pFrame[kHdrLen + 3] << 8));
            // The sequence number follows the two algorithm bytes. Odd numbers come from the side
            // that starts authentication, so the responder machine takes them; even ones answer
            // this station's own request.
            if (seq == 1 || seq == 3) {
                *Machine = MLME_MACHINE_AUTH_RSP;
            } else if (seq == 2 || seq == 4) {
                *Machine = MLME_MACHINE_AUTH;
            } else {
                return FALSE;
            }
            *MsgType = 1;
            return TRUE;
        }
        case 13:
        case 14:
            return SubstAction(pPort, pFrame, FrameLen, Machine, MsgType);
        default:
            break;
    }
    if (kMgmt[subtype].Machine == 0) return FALSE;
    *Machine = kMgmt[subtype].Machine;
    *MsgType = kMgmt[subtype].MsgType;
    return TRUE;
}
