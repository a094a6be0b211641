// The peer, persistent-group, credential and discovery tables of the control block, and the copies between
// a peer entry and its MAC-table entry. No operation waits; callers run on the P2P command thread, in the
// MLME handler or on the OID path (see README.md for who may change them).
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/mlme/bss_entry.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap_mlme.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kZeroAddr[6] = {0, 0, 0, 0, 0, 0};

bool SameAddr(const UCHAR* a, const UCHAR* b) { return PlatformEqualMemory(a, b, 6) == 1; }

// The address names no single peer: zero, group or broadcast.
bool NotAPeer(const UCHAR* pAddr) { return pAddr == nullptr || P2pIsZeroAddr(pAddr) || P2pIsGroupAddr(pAddr); }

void StoreSsid(UCHAR (&dst)[32], UCHAR& dstLen, const UCHAR* pSsid, UCHAR SsidLen) {
    const UCHAR len = SsidLen <= sizeof(dst) ? SsidLen : sizeof(dst);
    if (len != 0 && pSsid != nullptr) PlatformMoveMemory(dst, pSsid, len);
    dstLen = len;
}

void ClearPeer(P2P_CLIENT_ENTRY& e) {
    PlatformZeroMemory(e.DevAddr, sizeof(e.DevAddr));
    PlatformZeroMemory(e.bssid, sizeof(e.bssid));
    PlatformZeroMemory(e.InterfaceAddr, sizeof(e.InterfaceAddr));
    PlatformZeroMemory(e.PrimaryDevType, sizeof(e.PrimaryDevType));
    PlatformZeroMemory(e.SecondaryDevType, sizeof(e.SecondaryDevType));
    PlatformZeroMemory(e.DeviceName, sizeof(e.DeviceName));
    PlatformZeroMemory(e.Ssid, sizeof(e.Ssid));
    e.NumSecondaryType = 0;
    e.DeviceNameLen = 0;
    e.ConfigMethod = 0;
    e.OpChannel = 0;
    e.ListenChannel = 0;
    e.ConfigTimeOut = 0;
    e.ServiceToken = 0;
    e.SsidLen = 0;
    e.GoIntent = 0;
    e.MyGOIndex = P2P_NO_ENTRY;
    e.Rule = P2P_IS_CLIENT;
}

// The MAC entry of a WCID in port 0's table, traced when missing.
PMAC_TAB_ENTRY Port0Entry(PADAPTER pAd, UCHAR Wcid) {
    PPORT p0 = pAd->PortList[0];
    PMAC_TAB_ENTRY pEntry = p0 != nullptr ? MacTabFindEntryByWcid(p0, Wcid) : nullptr;
    if (pEntry == nullptr)
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 Wcid);
    return pEntry;
}

// The Wi-Fi Direct facts a peer entry and its MAC entry's P2pInfo share, copied either way.
template <typename To, typename From>
void CopyPeerInfo(To& d, const From& s) {
    d.CTWindow = s.CTWindow;
    d.P2pClientState = s.P2pClientState;
    d.P2pFlag = s.P2pFlag;
    d.NoAIndex = s.NoAIndex;
    d.GeneralToken = s.GeneralToken;
    d.DevCap = s.DevCap;
    d.GrpCap = s.GrpCap;
    d.NumSecondaryType = s.NumSecondaryType;
    d.DeviceNameLen = s.DeviceNameLen;
    d.ConfigMethod = s.ConfigMethod;
    PlatformMoveMemory(d.DevAddr, s.DevAddr, 6);
    PlatformMoveMemory(d.InterfaceAddr, s.InterfaceAddr, 6);
    PlatformMoveMemory(d.PrimaryDevType, s.PrimaryDevType, sizeof(d.PrimaryDevType));
    PlatformMoveMemory(d.DeviceName, s.DeviceName, sizeof(d.DeviceName));
    PlatformMoveMemory(d.SecondaryDevType, s.SecondaryDevType, sizeof(d.SecondaryDevType));
}

// The control lock of the tables: each operation runs under it, so that a reader never sees a half-written
// entry or a count that disagrees with the slots (it is taken at DISPATCH_LEVEL, and nothing waits inside).
class TableLock {
  public:
    explicit TableLock(PADAPTER pAd) : lock_(&pAd->pP2pCtrll->P2pCtrlLock) { NdisAcquireSpinLock(lock_); }
    ~TableLock() { NdisReleaseSpinLock(lock_); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

  private:
    PNDIS_SPIN_LOCK lock_;
};

// The last live peer known by any of its three addresses (the lock held).
UCHAR SearchPeer(const P2P_CTRL* c, const UCHAR* pAddr) {
    UCHAR found = P2P_NO_ENTRY;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        const P2P_CLIENT_ENTRY& e = c->P2PTable.Client[i];
        if (e.P2pClientState == P2PSTATE_NONE) continue;
        if (SameAddr(e.bssid, pAddr) || SameAddr(e.InterfaceAddr, pAddr) || SameAddr(e.DevAddr, pAddr)) found = i;
    }
    return found;
}

// Whether the utility asked for the device at pAddr (a connect list of any port names it).
bool NamedByUtility(PADAPTER pAd, const UCHAR* pAddr) {
    for (PPORT p : pAd->PortList) {
        if (p == nullptr) continue;
        for (const auto& want : p->P2PCfg.ConnectingMAC)
            if (!P2pIsZeroAddr(want) && SameAddr(want, pAddr)) return true;
    }
    return false;
}

// Whether a port holds the slot as the peer it works with (the one the user is asked about, the current
// connect, a pending service comeback).
bool HeldByAPort(PADAPTER pAd, UCHAR Index) {
    for (PPORT p : pAd->PortList) {
        if (p == nullptr) continue;
        const P2P_CFG& c = p->P2PCfg;
        if (c.PopUpIndex == Index || c.ServiceDiscoIndex == Index) return true;
    }
    return false;
}

// The slot a newcomer may take in a full table (the lock held): a discovered peer that nothing works with,
// known by hearsay only unless Anyone. P2P_NO_ENTRY when there is none.
UCHAR EvictionSlot(PADAPTER pAd, bool Anyone) {
    const P2P_CTRL* c = pAd->pP2pCtrll;
    for (UCHAR pass = 0; pass < 2; ++pass) {
        const bool hearsayOnly = pass == 0;
        if (!hearsayOnly && !Anyone) break;
        for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
            const P2P_CLIENT_ENTRY& e = c->P2PTable.Client[i];
            if (e.P2pClientState < P2PSTATE_DISCOVERY || e.P2pClientState > P2PSTATE_DISCOVERY_CLIENT) continue;
            if (hearsayOnly && (e.P2pFlag & P2PFLAG_HEARSAY) == 0) continue;
            if (HeldByAPort(pAd, i) || NamedByUtility(pAd, e.DevAddr)) continue;
            return i;
        }
    }
    return P2P_NO_ENTRY;
}

// Frees slot Index for a newcomer (the lock held): the clients listed under it lose their group owner.
void Evict(P2P_CTRL* c, UCHAR Index) {
    for (P2P_CLIENT_ENTRY& e : c->P2PTable.Client)
        if (e.MyGOIndex == Index) e.MyGOIndex = P2P_NO_ENTRY;
    ClearPeer(c->P2PTable.Client[Index]);
    c->P2PTable.Client[Index].P2pClientState = P2PSTATE_NONE;
    if (c->ClientNumber != 0) --c->ClientNumber;
}

UCHAR InsertPeer(PADAPTER pAd, const UCHAR* pAddr, ULONG State, const UCHAR* pSsid, UCHAR SsidLen, bool Hearsay) {
    if (pAddr == nullptr || P2pIsZeroAddr(pAddr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "P2pGroupTabInsert . Addr all zero Error. \n");
        return P2P_NO_ENTRY;
    }
    if (P2pIsGroupAddr(pAddr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "P2pGroupTabInsert . Insert mcast Addr Error. \n");
        return P2P_NO_ENTRY;
    }
    UCHAR token = RandomByte(pAd);
    if (token == 0 || token > P2P_GENERAL_TOKEN_MAX) token = 6;
    P2P_CTRL* c = pAd->pP2pCtrll;
    TableLock lock(pAd);
    // A known peer is updated where it is, wherever that is: a peer never takes a second slot.
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        P2P_CLIENT_ENTRY& e = c->P2PTable.Client[i];
        if (e.P2pClientState == P2PSTATE_NONE || !SameAddr(e.DevAddr, pAddr)) continue;
        if (State != P2PSTATE_NONE) e.P2pClientState = State;
        StoreSsid(e.Ssid, e.SsidLen, pSsid, SsidLen);
        // Word of the peer itself outweighs hearsay.
        if (!Hearsay) e.P2pFlag &= static_cast<UCHAR>(~P2PFLAG_HEARSAY);
        return i;
    }
    UCHAR slot = P2P_NO_ENTRY;
    for (UCHAR i = 0; i < MAX_P2P_GROUP_SIZE && slot == P2P_NO_ENTRY; ++i)
        if (c->P2PTable.Client[i].P2pClientState == P2PSTATE_NONE) slot = i;
    if (slot == P2P_NO_ENTRY) {
        // A full table: hearsay gives way first; a device the utility asked for takes any discovered slot.
        slot = EvictionSlot(pAd, !Hearsay && NamedByUtility(pAd, pAddr));
        if (slot == P2P_NO_ENTRY) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P, "P2pGroupTabInsert . table full\n");
            return P2P_NO_ENTRY;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pGroupTabInsert . slot %d given up\n", slot);
        Evict(c, slot);
    }
    P2P_CLIENT_ENTRY& e = c->P2PTable.Client[slot];
    // A new peer: a state of 0 would leave the slot free, so a peer always enters as discovered.
    ++c->ClientNumber;
    PlatformMoveMemory(e.DevAddr, pAddr, 6);
    e.P2pClientState = State != P2PSTATE_NONE ? State : static_cast<ULONG>(P2PSTATE_DISCOVERY);
    StoreSsid(e.Ssid, e.SsidLen, pSsid, SsidLen);
    e.GoIntent = 0;
    e.MyGOIndex = P2P_NO_ENTRY;
    e.ConfigTimeOut = 0;
    e.InviteWait = 0;
    e.OpChannel = 0;
    e.ListenChannel = 0;
    e.P2pFlag = Hearsay ? P2PFLAG_HEARSAY : 0;
    e.ServiceToken = 0;
    e.GeneralToken = token;
    e.Rule = State == P2PSTATE_DISCOVERY_GO ? P2P_IS_GO : P2P_IS_CLIENT;
    return slot;
}

}  // namespace

BOOLEAN P2pIsZeroAddr(const UCHAR* pAddr) { return SameAddr(pAddr, kZeroAddr) ? TRUE : FALSE; }

BOOLEAN P2pIsGroupAddr(const UCHAR* pAddr) { return (pAddr[0] & 0x01) != 0 ? TRUE : FALSE; }

void P2pGroupTabInit(PADAPTER pAd) {
    P2P_CTRL* c = pAd->pP2pCtrll;
    {
        TableLock lock(pAd);
        for (P2P_CLIENT_ENTRY& e : c->P2PTable.Client) {
            PlatformZeroMemory(&e, sizeof(e));
            e.P2pClientState = P2PSTATE_NONE;
            e.Rule = P2P_IS_CLIENT;
        }
        c->ClientNumber = 0;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pGroupTabInit .  \n");
}

UCHAR P2pGroupTabInsert(PADAPTER pAd, const UCHAR* pAddr, ULONG State, const UCHAR* pSsid, UCHAR SsidLen) {
    return InsertPeer(pAd, pAddr, State, pSsid, SsidLen, false);
}

UCHAR P2pGroupTabInsertHearsay(PADAPTER pAd, const UCHAR* pAddr, ULONG State, const UCHAR* pSsid, UCHAR SsidLen) {
    return InsertPeer(pAd, pAddr, State, pSsid, SsidLen, true);
}

UCHAR P2pGroupTabDelete(PADAPTER pAd, UCHAR Index, const UCHAR* pAddr) {
    P2P_CTRL* c = pAd->pP2pCtrll;
    {
        TableLock lock(pAd);
        if (Index >= MAX_P2P_GROUP_SIZE && pAddr != nullptr)
            Index = NotAPeer(pAddr) ? P2P_NO_ENTRY : SearchPeer(c, pAddr);
        if (Index >= MAX_P2P_GROUP_SIZE) return Index;
        P2P_CLIENT_ENTRY& e = c->P2PTable.Client[Index];
        const bool occupied = e.P2pClientState != P2PSTATE_NONE;
        ClearPeer(e);
        if (occupied && c->ClientNumber != 0) --c->ClientNumber;
        e.P2pClientState = P2PSTATE_NONE;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pGroupTabDelete . index = %d. \n", Index);
    return Index;
}

void P2pGroupTabEndCommands(PADAPTER pAd) {
    P2P_CTRL* c = pAd->pP2pCtrll;
    TableLock lock(pAd);
    for (P2P_CLIENT_ENTRY& e : c->P2PTable.Client) {
        if (e.P2pClientState >= P2PSTATE_INVITE_COMMAND) {
            ClearPeer(e);
            if (c->ClientNumber != 0) --c->ClientNumber;
            e.P2pClientState = P2PSTATE_NONE;
        }
        e.P2pFlag &= static_cast<UCHAR>(~(P2PFLAG_PASSED_NEGO_REQ | P2PFLAG_GOT_INVITE_REQ));
    }
}

UCHAR P2pGroupTabSearch(PADAPTER pAd, const UCHAR* pAddr) {
    if (NotAPeer(pAddr)) return P2P_NO_ENTRY;
    TableLock lock(pAd);
    return SearchPeer(pAd->pP2pCtrll, pAddr);
}
void P2pGroupTabDisconnect(PADAPTER pAd, PPORT pPort, UCHAR Scope) {
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pGroupTab  Disconnect All==> \n");
    P2P_CFG& cfg = pPort->P2PCfg;
    if (Scope == 0 && cfg.P2PConnectState == P2P_I_AM_CLIENT_OP) {
        UCHAR req[8];
        PlatformMoveMemory(req, cfg.Bssid, 6);
        req[6] = 3;  // REASON_DEAUTH_STA_LEAVING, little-endian
        req[7] = 0;
        PPORT pRun = cfg.PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[cfg.PortNumber] : nullptr;
        if (pRun != nullptr) MlmeEnqueue(pAd, pRun, ASSOC_STATE_MACHINE, KX2_MLME_DISASSOC_REQ, sizeof(req), req);
        return;
    }
    const bool manual = cfg.P2pConfigMode == 6 && (pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) != 0;
    const USHORT reason = manual ? 51 : 3;  // REASON_P2P_PEER_MANUAL_DEAUTH, REASON_DEAUTH_STA_LEAVING
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        if (e->WlanIdxRole == ROLE_WLANIDX_BSSID || e->WlanIdxRole == ROLE_WLANIDX_AP || e->ValidAsCLI == 0) continue;
        const ULONG st = e->P2pInfo.P2pClientState;
        if (st <= P2PSTATE_CLIENT_ASSOC) continue;
        const UCHAR* pTo = kZeroAddr;
        if ((Scope == 0 || Scope == 1) && e->ValidAsP2P)
            pTo = e->P2pInfo.InterfaceAddr;
        else if (((Scope == 0 || Scope == 2) && st == P2PSTATE_NONP2P_WPS) ||
                 ((Scope == 0 || Scope == 3) && st == P2PSTATE_NONP2P_PSK))
            pTo = e->Addr;
        if (P2pIsZeroAddr(pTo)) continue;
        UCHAR req[8];
        PlatformMoveMemory(req, pTo, 6);
        req[6] = static_cast<UCHAR>(reason);
        req[7] = static_cast<UCHAR>(reason >> 8);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pGroupTab  Disconnect CLI (%d)==> \n", e->wcid);
        // The deauthentication ends the client's block-ack sessions: they go first, with no DELBA, so that
        // the later removal of its entry sends it nothing more.
        BATableDropPeerSessions(pAd, pPort, e->wcid);
        ApAuthGoSendDeauth(pAd, pPort->PortNumber, req);
    }
}

void P2pCopyMacTabtoP2PTab(PADAPTER pAd, UCHAR Index, UCHAR Wcid) {
    if (Index >= MAX_P2P_GROUP_SIZE || Wcid >= 32) return;
    PMAC_TAB_ENTRY pEntry = Port0Entry(pAd, Wcid);
    if (pEntry == nullptr) return;
    TableLock lock(pAd);
    P2P_CLIENT_ENTRY& d = pAd->pP2pCtrll->P2PTable.Client[Index];
    CopyPeerInfo(d, pEntry->P2pInfo);
    PlatformMoveMemory(d.bssid, pEntry->P2pInfo.InterfaceAddr, 6);
}

void P2pCopyP2PTabtoMacTab(PADAPTER pAd, UCHAR Index, UCHAR Wcid) {
    PMAC_TAB_ENTRY pEntry = Port0Entry(pAd, Wcid);
    if (pEntry == nullptr || Index >= MAX_P2P_GROUP_SIZE || Wcid >= 32) return;
    MAC_TAB_P2P_INFO& d = pEntry->P2pInfo;
    {
        TableLock lock(pAd);
        CopyPeerInfo(d, pAd->pP2pCtrll->P2PTable.Client[Index]);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "MacTab Add = %s. \n", P2pDecodeClientState(d.P2pClientState));
    P2PPrintMac(pAd, Wcid);
}

BOOLEAN P2pPerstTabSet(PADAPTER pAd, const UCHAR* pBuffer, ULONG Length) {
    // A buffer of another length, or one that counts more entries than it carries, is refused whole.
    if (pBuffer == nullptr || Length != sizeof(P2P_PERSISTENT_TABLE_BUFFER)) return FALSE;
    const UCHAR count = pBuffer[0];
    if (count > MAX_P2P_TABLE_SIZE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "P2pPerstTabSet: count %d above %d, refused\n", count,
                 MAX_P2P_TABLE_SIZE);
        return FALSE;
    }
    P2P_CTRL* c = pAd->pP2pCtrll;
    constexpr ULONG kFirst = 4;
    {
        TableLock lock(pAd);
        PlatformZeroMemory(c->PerstTab, sizeof(c->PerstTab));
        c->PerstNumber = 0;
        for (UCHAR i = 0; i < count; ++i) {
            const UCHAR* pEntry = pBuffer + kFirst + i * sizeof(P2P_PERSISTENT_ENTRY);
            const UCHAR* pAddr = pEntry + 2;
            if (P2pIsZeroAddr(pAddr)) continue;
            PlatformMoveMemory(&c->PerstTab[c->PerstNumber], pEntry, sizeof(P2P_PERSISTENT_ENTRY));
            ++c->PerstNumber;
        }
    }
    for (UCHAR i = 0; i < c->PerstNumber; ++i) P2PPrintPerstEntry(pAd, i);
    return TRUE;
}

void P2pPerstTabClean(PADAPTER pAd) {
    P2P_CTRL* c = pAd->pP2pCtrll;
    TableLock lock(pAd);
    PlatformZeroMemory(c->PerstTab, sizeof(c->PerstTab));
    c->PerstNumber = 0;
}

UCHAR P2pPerstTabSearch(PADAPTER, const UCHAR*) {
    // No search by address: every re-invocation decision takes persistent entry 0.
    return 0;
}

void P2pCrednTabClean(PADAPTER pAd) {
    {
        TableLock lock(pAd);
        PlatformZeroMemory(pAd->pP2pCtrll->CrednTab, sizeof(pAd->pP2pCtrll->CrednTab));
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pCrednTabClean .  \n");
}

BOOLEAN P2pCrednEntrySearch(PADAPTER pAd, const UCHAR* pAddr, PUCHAR pIndex) {
    if (NotAPeer(pAddr)) return FALSE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - P2pCrednEntrySearch \n");
    BOOLEAN found = FALSE;
    TableLock lock(pAd);
    for (UCHAR i = 0; i < MAX_P2P_CREDENTIAL_SIZE; ++i) {
        const P2P_CREDENTIAL_ENTRY& e = pAd->pP2pCtrll->CrednTab[i];
        if (e.Valid == 1 && SameAddr(e.Addr, pAddr)) {
            if (pIndex != nullptr) *pIndex = i;
            found = TRUE;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " Find Credential Entry - i = %d. \n", i);
        }
    }
    return found;
}

void P2pDiscoTabInit(PADAPTER pAd) {
    P2P_CTRL* c = pAd->pP2pCtrll;
    {
        TableLock lock(pAd);
        PlatformZeroMemory(c->P2PTable.DiscoEntry, sizeof(c->P2PTable.DiscoEntry));
        c->DiscoNumber = 0;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pDiscoTabInit .  \n");
}

UCHAR P2pDiscoTabInsert(PADAPTER pAd, const UCHAR* pDevAddr, const UCHAR* pInterfaceAddr, const UCHAR* pSsid,
                        UCHAR SsidLen) {
    if (pDevAddr == nullptr || P2pIsZeroAddr(pDevAddr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "P2pDiscoTabInsert . Addr all zero Error. \n");
        return P2P_NO_ENTRY;
    }
    if (P2pIsGroupAddr(pDevAddr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "P2pDiscoTabInsert . Insert mcast Addr Error. \n");
        return P2P_NO_ENTRY;
    }
    P2P_CTRL* c = pAd->pP2pCtrll;
    bool changed = false;
    UCHAR slot = P2P_NO_ENTRY;
    {
        TableLock lock(pAd);
        // The device's own slot (filled, or taken by an earlier insert and not yet filled) wherever it is;
        // else the first free one. A device never takes a second slot.
        for (UCHAR i = 0; i < MAX_P2P_DISCOVERY_SIZE && slot == P2P_NO_ENTRY; ++i) {
            const P2P_DISCO_ENTRY& e = c->P2PTable.DiscoEntry[i];
            if (SameAddr(e.DevAddr, pDevAddr)) slot = i;
        }
        if (slot != P2P_NO_ENTRY) {
            P2P_DISCO_ENTRY& e = c->P2PTable.DiscoEntry[slot];
            if (pInterfaceAddr != nullptr && !SameAddr(pInterfaceAddr, e.InterfaceAddr)) {
                changed = e.Valid == 1;
                PlatformMoveMemory(e.InterfaceAddr, pInterfaceAddr, 6);
            }
        } else {
            for (UCHAR i = 0; i < MAX_P2P_DISCOVERY_SIZE && slot == P2P_NO_ENTRY; ++i) {
                if (c->P2PTable.DiscoEntry[i].Valid == 0) slot = i;
            }
            if (slot == P2P_NO_ENTRY) return P2P_NO_ENTRY;
            P2P_DISCO_ENTRY& e = c->P2PTable.DiscoEntry[slot];
            // A slot that an earlier insert took but the discovery code has not yet filled counts once.
            if (P2pIsZeroAddr(e.DevAddr)) ++c->DiscoNumber;
            PlatformMoveMemory(e.DevAddr, pDevAddr, 6);
            if (pInterfaceAddr != nullptr) PlatformMoveMemory(e.InterfaceAddr, pInterfaceAddr, 6);
        }
        P2P_DISCO_ENTRY& e = c->P2PTable.DiscoEntry[slot];
        StoreSsid(e.Ssid, e.SsidLen, pSsid, SsidLen);
    }
    if (changed) DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pDiscoTabInsert . Device address changes!!! \n");
    return slot;
}

UCHAR P2pDiscoTabSearch(PADAPTER pAd, const UCHAR* pDevAddr, const UCHAR* pInterfaceAddr, PUCHAR pList) {
    const P2P_DISCO_ENTRY* t = pAd->pP2pCtrll->P2PTable.DiscoEntry;
    UCHAR found = P2P_NO_ENTRY;
    if (pDevAddr != nullptr) {
        if (NotAPeer(pDevAddr)) return P2P_NO_ENTRY;
        TableLock lock(pAd);
        for (UCHAR i = 0; i < MAX_P2P_DISCOVERY_SIZE; ++i)
            if (t[i].Valid == 1 && SameAddr(t[i].DevAddr, pDevAddr)) found = i;
        return found;
    }
    if (NotAPeer(pInterfaceAddr)) return P2P_NO_ENTRY;
    TableLock lock(pAd);
    UCHAR matches = 0;
    for (UCHAR i = 0; i < MAX_P2P_DISCOVERY_SIZE; ++i) {
        if (t[i].Valid != 1 || !SameAddr(t[i].InterfaceAddr, pInterfaceAddr)) continue;
        found = i;
        if (pList == nullptr) continue;
        if (matches == 7) break;  // the eighth match is returned, not written
        pList[matches++] = i;
    }
    return found;
}
