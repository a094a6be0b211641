// The authenticator's group key: the GTK from the port's GMK and GNonce handed out in group message 1,
// group message 2 checked, the periodic rekey of every client, the clients' key requests, and the TKIP
// countermeasures after two MIC-failure reports within 60 seconds.
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_memory.h"
#include "driver/mlme/mlme.h"
#include "driver/security/ap_wpa_frame.h"
#include "driver/security/eapol_key.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "platform/kernel/ke.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

using namespace apwpa;

namespace {

// Hands the access point's group key to its clients and keeps it fresh. ApWpaSendGroupMsg1 derives
// the GTK from GMK and GNonce, so clients served between two draws of GNonce get the same key;
// ApWpaPeerGroupMsg2Action matches the answer by replay counter and MIC and counts
// GKeyDoneStations down. The periodic timer and a client's group key request both lead to
// ApWpaRekeyAllClients, which changes key id and nonce before it sends. MIC failures use a second
// timer that first measures the window and then the countermeasures. The shared state sits in the
// port's ApCfg and in the MAC-table entries.
constexpr ULONG kFileNumber = 75;
constexpr ULONG kCmdProgramGroupKey = 0x10000023;
constexpr ULONG kGroupDataMax = 64;

// Both timer callbacks ask this before they change any state, since a timer can still fire while
// the adapter is being halted or removed.
bool Stopping(PADAPTER pAd) {
    return KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
}

// The group cipher belongs to the port and can differ from a client's pairwise cipher, so the code
// below tests GroupAes and ClientAes separately.
bool GroupAes(PPORT pPort) { return pPort->SoftAP.ApCfg.GroupKeyWepStatus == DOT11_CIPHER_ALGO_CCMP; }

// Stops the rekey timer, through the work item when the port asks for a cancel at passive level.
void StopRekeyTimer(PPORT pPort) {
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    // On this path RekeyTimerRunning keeps its value, because nothing has been cancelled yet;
    // ApWpaTimerCancelWorkItem clears it once its own cancel succeeds.
    if (ap.bDeferredTimerCancel) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "IRQL too high! Cancel in WorkItem\n");
        PlatformShceduleWorktiem(&ap.ApWpaTimerCanceler);
        return;
    }
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&ap.GREKEYPeriodicExecTimer, &cancelled);
    pPort->SoftAP.RekeyTimerRunning = FALSE;
}

// The key data of group message 1 into pPlain (GTK KDE and padding for RSN, the GTK for WPA); its length.
ULONG GroupPlain(PPORT pPort, const MAC_TAB_ENTRY* pEntry, const UCHAR* pGtk, PUCHAR pPlain) {
    const bool aes = GroupAes(pPort);
    if (!ClientRsn(pEntry)) {
        // A WPA client gets the bare key with no KDE around it: 16 bytes when its pairwise cipher
        // and the group cipher are both AES, otherwise all 32. The caller uses the returned length
        // again to set KeyLength.
        const ULONG n = (ClientAes(pEntry) && aes) ? 16 : 32;
        PlatformMoveMemory(pPlain, pGtk, n);
        return n;
    }
    const ULONG gtkLen = aes ? 16 : 32;
    ULONG at = 0;
    pPlain[at++] = 0xDD;
    // The length byte counts what follows it: OUI (3), type (1), key id (1), reserved (1) and the
    // key. A CCMP group gives 6 + 16 = 22 and a KDE of 24 bytes; a TKIP group gives 6 + 32 = 38
    // and 40 bytes.
    pPlain[at++] = static_cast<UCHAR>(6 + gtkLen);
    pPlain[at++] = 0x00;
    pPlain[at++] = 0x0F;
    pPlain[at++] = 0xAC;
    pPlain[at++] = 0x01;
    pPlain[at++] = static_cast<UCHAR>(pPort->PortCfg.DefaultKeyId & 0x03);
    pPlain[at++] = 0;
    PlatformMoveMemory(pPlain + at, pGtk, gtkLen);
    at += gtkLen;
    // Padding is left out only while GroupKeyDone is 0, and then for a CCMP group or for an
    // RSNA-PSK client with an AES pairwise key on a mixed TKIP/CCMP port. Otherwise 0xDD and zeros
    // follow the KDE: 24 bytes become 26 for CCMP, 40 become 46 for TKIP.
    const bool noPad = pEntry->GroupKeyDone == 0 && (aes || (pEntry->AuthMode == DOT11_AUTH_ALGO_RSNA_PSK &&
                                                             pPort->PortCfg.WepStatus == AP_CIPHER_TKIP_CCMP &&
                                                             pEntry->PairwiseKey.CipherAlg == CIPHER_AES));
    if (!noPad) {
        pPlain[at++] = 0xDD;
        const ULONG zeros = aes ? 1 : 5;
        for (ULONG i = 0; i < zeros; ++i) pPlain[at++] = 0;
    }
    return at;
}

}  // namespace

// Builds and sends one group message 1: raise the replay counter, derive and record the GTK,
// encrypt it as key data, then build, sign and send the packet. It neither draws a nonce nor
// changes the key id; a caller that wants a new key does both first, as ApWpaRekeyAllClients does.
void ApWpaSendGroupMsg1(PADAPTER pAd, PMAC_TAB_ENTRY pEntry) {
    if (pAd == nullptr || pEntry == nullptr || pAd->PortList[0] == nullptr) return;
    PPORT pPort = pAd->PortList[0];
    PVOID v = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &v) != NDIS_STATUS_SUCCESS) return;
    auto* pkt = static_cast<PUCHAR>(v);
    // Raised only after the allocation succeeded, so a failed send leaves the counter alone.
    // Message 2 must echo exactly this value.
    IncReplay(pEntry->AuthBlock.R_Counter);
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    const bool rsn = ClientRsn(pEntry);
    const bool aes = ClientAes(pEntry);
    const UCHAR keyId = pPort->PortCfg.DefaultKeyId;

    UCHAR gtk[32];
    // The inputs are the same for each client until GNonce changes, so a loop over clients derives
    // one common GTK rather than one per client.
    ApWpaDeriveGtk(pAd, ap.GMK, ap.GNonce, pAd->CurrentAddress, gtk, 32);
    SetGroupKeyRecord(pPort, pEntry, gtk);
    // The command programs the key record of the WCID-0 (broadcast) entry: it gets the group key first.
    if (PMAC_TAB_ENTRY pBcast = MacTabFindEntryByWcid(pPort, 0); pBcast != nullptr) {
        pBcast->PairwiseKey = pPort->SharedKey[keyId % SHARE_KEY_NUM];
    }
    KXEnqueueInternalCmd(pAd, pPort, kCmdProgramGroupKey, nullptr, 0);

    // The largest clear key data is the padded TKIP KDE, 8 + 32 + 6 = 46 bytes, which fits both
    // buffers. A change to GroupPlain must keep within them.
    UCHAR plain[kGroupDataMax + 16] = {};
    UCHAR data[kGroupDataMax + 24] = {};
    UCHAR iv[16] = {};
    KeyPacket p{};
    p.Desc = rsn ? EAPOL_DESC_RSN : EAPOL_DESC_WPA;
    // The encrypted flag is set for RSN only, although the key data of a WPA client goes through
    // EncryptKeyData as well.
    p.Hi = static_cast<UCHAR>(KEYINFO_HI_MIC | KEYINFO_HI_SECURE | (rsn ? KEYINFO_HI_ENCRYPTED : 0));
    // The key index sits from bit 4 upwards: key id 1 gives 0x10 and key id 2 gives 0x20.
    p.Lo = static_cast<UCHAR>((aes ? KEY_DESC_VER_AES : KEY_DESC_VER_TKIP) | KEYINFO_LO_ACK |
                              ((keyId << 4) & KEYINFO_LO_INDEX_MASK));
    p.KeyLength = aes ? 16 : 32;
    p.pReplay = pEntry->AuthBlock.R_Counter;
    // Read from the slot of the key id being announced, so the client learns the transmit counter
    // that belongs to this key and not to the previous one.
    p.pTsc = pPort->SharedKey[keyId % SHARE_KEY_NUM].TxTsc;
    const ULONG len = GroupPlain(pPort, pEntry, gtk, plain);
    if (rsn) {
        p.DataLength = EncryptKeyData(pAd, pEntry, aes, nullptr, plain, len, data);
    } else {
        p.pNonce = ap.GNonce;
        // The IV is the second half of the 32-byte nonce with 2 added to its last byte. The
        // addition has no carry: 0xFE becomes 0x00 and byte 14 stays as it was.
        PlatformMoveMemory(iv, ap.GNonce + 16, 16);
        iv[15] = static_cast<UCHAR>(iv[15] + 2);
        p.pIv = iv;
        // An AES client on a port with a TKIP group receives a 32-byte key, so the 16 set from its
        // pairwise cipher has to be replaced.
        if (aes && len == 32) p.KeyLength = 32;
        p.DataLength = EncryptKeyData(pAd, pEntry, aes, iv, plain, len, data);
    }
    p.pData = data;
    const ULONG total = BuildKeyPacket(pkt, p);
    // Signing comes last because the MIC covers the finished packet, encrypted key data included;
    // any later change to pkt would make the client reject it.
    SignKeyPacket(pEntry, pkt, total);
    SendToClient(pAd, pPort, pEntry, pkt, total);
    MlmeFreeMemory(pAd, v);
    // Both buffers hold the GTK in the clear. The secure variant is needed because an ordinary
    // clear of locals about to go out of scope may be optimised away.
    PlatformSecureZeroMemory(gtk, sizeof(gtk));
    PlatformSecureZeroMemory(plain, sizeof(plain));
}

// Completes the group handshake for one client. The tests run from cheap to costly, and the entry
// and the station count change only after the replay counter and the MIC both match.
void ApWpaPeerGroupMsg2Action(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, const UCHAR* pFrame, ULONG Length) {
    (void)pAd;
    if (pEntry == nullptr || pEntry->ValidAsCLI == 0 || pFrame == nullptr) return;
    PPORT pPort = pEntry->pPort;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s: pPort can't be NULL\n", __func__);
        return;
    }
    // The length is tested before the frame is parsed. A client whose pairwise handshake is not
    // finished has no group handshake to answer.
    if (Length < 105 || pEntry->WpaState != AS_PTKINITDONE) return;
    ApKeyFrame k;
    if (!ReadKeyFrameFromLlc(pFrame, Length, &k)) return;
    // Each message 1 raises the client's counter, so a late answer to an earlier message 1 no
    // longer matches and is dropped.
    if (!ReplayEquals(k, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Replay Counter  Different  in msg 2 of GROUP 2-way handshake! \n");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "Replay Counter VALID in msg 2 of GROUP 2-way handshake! \n");
    if (!MicValid(&k, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "MIC Different in msg 2 of 2-way handshake!\n");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "MIC VALID in msg 2 of 2-way handshake!\n");
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pEntry->RetryTimer, &cancelled);
    pEntry->GroupKeyDone = 1;
    // The zero test keeps the count from wrapping when an answer arrives with no station
    // outstanding, for example after a group message 1 sent outside a rekey.
    if (pPort->SoftAP.ApCfg.GKeyDoneStations != 0) --pPort->SoftAP.ApCfg.GKeyDoneStations;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "AP SETKEYS DONE - WPA1, AuthMode=%u, WepStatus=%u\n",
             pEntry->AuthMode, pEntry->WepStatus);
}

// Starts a new group key for the port. Key id and nonce change once, before the loop, so that all
// clients served in it get the same GTK under the same id; drawing the nonce inside the loop would
// give each client a different key.
void ApWpaRekeyAllClients(PADAPTER pAd, PPORT pPort) {
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    ap.GKeyDoneStations = ClientCount(pPort);
    // With no clients the key id and the nonce stay as they are.
    if (ap.GKeyDoneStations == 0) return;
    // The id alternates between 1 and 2, and any other value goes to 1, so the new key never takes
    // the index of the one it replaces.
    pPort->PortCfg.DefaultKeyId = pPort->PortCfg.DefaultKeyId == 1 ? 2 : 1;
    ApWpaGenRandom(pAd, pPort, ap.GNonce);
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        // Clients still in their pairwise handshake are passed over; ApWpaPeerGroupMsg2Action
        // would not accept their answer in that state either.
        if (!IsClient(e) || e->WpaState != AS_PTKINITDONE) continue;
        e->GroupKeyDone = 0;
        PlatformZeroMemory(pPort->SharedKey[pPort->PortCfg.DefaultKeyId].TxTsc, CIPHER_TSC_SIZE);
        ApWpaSendGroupMsg1(pAd, e);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC,
                 "Rekey interval excess, Update Group Key for  %x %x %x  %x %x %x , DefaultKeyId= %x \n", e->Addr[0],
                 e->Addr[1], e->Addr[2], e->Addr[3], e->Addr[4], e->Addr[5], pPort->PortCfg.DefaultKeyId);
    }
}

// A pairwise request only resets the entry's key and handshake state and sends nothing from here;
// a group request starts a rekey of the whole port at once.
void ApWpaHandleKeyRequest(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN bPairwise) {
    if (pAd == nullptr || pPort == nullptr || pEntry == nullptr) return;
    if (bPairwise) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "REQUEST=1, ERROR= 0, update pairwise key\n");
        // Cipher and length are cleared together, which marks the record as holding no key.
        pEntry->PairwiseKey.CipherAlg = CIPHER_NONE;
        pEntry->PairwiseKey.KeyLen = 0;
        pEntry->Sst = SST_ASSOC;
        if (pEntry->AuthMode == DOT11_AUTH_ALGO_WPA) pEntry->WpaState = AS_INITPSK_PRE;
        if (pEntry->AuthMode == DOT11_AUTH_ALGO_WPA_PSK) pEntry->WpaState = AS_INITPSK;
        pEntry->GroupKeyDone = 0;
        pEntry->ReTryCounter = 0;
        return;
    }
    // A new group key reaches every client, as the periodic rekey hands it out: the next key id and group
    // message 1 to all. Handing it to the requester alone would cut every other client off group frames.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "REQUEST=1, ERROR=0, update group key\n");
    ApWpaRekeyAllClients(pAd, pPort);
}

void ApWpaGREKEYPeriodicExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                          PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_SEC, "GROUP REKEY PeriodicExec ==>> \n");
    // Leaving here also skips the PlatformSetTimer at the end, so the timer is not armed again
    // once halt or removal has begun.
    if (Stopping(pAd)) return;
    SOFTAP_CFG& sap = pPort->SoftAP;
    AP_CFG& ap = sap.ApCfg;
    const ULONG auth = pPort->PortCfg.AuthMode;
    if (auth < DOT11_AUTH_ALGO_WPA || auth == AP_AUTH_NONE) StopRekeyTimer(pPort);
    ULONG elapsed = 0;
    // Method 0 counts ticks of this timer, so an interval of 3600 is reached on the 3600th tick;
    // the test against 0xFFFFFFFF keeps the counter from wrapping to 0. For method 1 this callback
    // does not advance the counter but divides it by 1000: 2500 counts as 2.
    if (sap.ReKeyMethod == 0 && sap.REKEYCOUNTER != 0xFFFFFFFF) {
        elapsed = ++sap.REKEYCOUNTER;
    } else if (sap.ReKeyMethod == 1) {
        elapsed = sap.REKEYCOUNTER / 1000;
    } else {
        StopRekeyTimer(pPort);
    }
    if (elapsed >= sap.ReKeyInterval) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "%s: pPort->SoftAP.ApCfg.REKEYCOUNTER = %d\n", __func__,
                 sap.REKEYCOUNTER);
        sap.REKEYCOUNTER = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "Rekey Interval Excess, GKeyDoneStations=%d\n",
                 ap.GKeyDoneStations);
        ApWpaRekeyAllClients(pAd, pPort);
    }
    PlatformSetTimer(pPort, &ap.GREKEYPeriodicExecTimer, AP_WPA_REKEY_PERIOD_MS);
}

// Unlike the direct path of StopRekeyTimer, this clears RekeyTimerRunning only when the cancel
// reports success.
void ApWpaTimerCancelWorkItem(PPORT pPort) {
    if (pPort == nullptr) return;
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->SoftAP.ApCfg.GREKEYPeriodicExecTimer, &cancelled);
    if (cancelled) {
        pPort->SoftAP.RekeyTimerRunning = FALSE;
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Cancel Timer Failed!\n");
    }
}

// The first report opens the window by arming the timer. A second one while MicFailureWindow is
// set disassociates every client and turns the countermeasures on. Both cases then arm the same
// timer, so after a second report it measures how long the countermeasures last.
void ApWpaHandleMicFailure(PADAPTER pAd, PMAC_TAB_ENTRY pEntry) {
    if (pAd == nullptr || pEntry == nullptr || pAd->PortList[0] == nullptr) return;
    PPORT pPort = pAd->PortList[0];
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    pEntry->bMicFailureReported = 1;
    if (ap.MicFailureWindow) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Receive CM Attack Twice within 60 seconds ====>>> \n");
        // With a new nonce the next group message 1 carries a different GTK.
        ApWpaGenRandom(pAd, pPort, ap.GNonce);
        ApLogEvent(pAd, pEntry->Addr, 4);
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&ap.CMTimerExecTimer, &cancelled);
        PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head;
        while (e != nullptr) {
            PMAC_TAB_ENTRY next = e->Next;  // the entry leaves the list with its disassociation
            if (IsClient(e)) ApWpaSendDisassoc(pAd, pPort, e, REASON_MIC_FAILURE);
            e = next;
        }
        ap.CountermeasureActive = TRUE;
        ap.GKeyDoneStations = ClientCount(pPort);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "pPort->SoftAP.ApCfg.GKeyDoneStations=%d \n",
                 ap.GKeyDoneStations);
    }
    PlatformSetTimer(pPort, &ap.CMTimerExecTimer, AP_WPA_CM_WINDOW_MS);
    ap.MicFailureWindow = TRUE;
    // The old time moves over before the new one is stored. KeQuerySystemTime counts in units of
    // 100 ns, so 60 seconds are 600,000,000.
    ap.PrevMicFailureTime = ap.LastMicFailureTime;
    LARGE_INTEGER now{};
    KeQuerySystemTime(&now);
    ap.LastMicFailureTime = static_cast<ULONGLONG>(now.QuadPart);
}

// Ends whichever period was running: a lone report is forgotten, or the countermeasures are
// lifted. Clearing the per-entry marks lets the next report start a new window.
void ApWpaCMTimerExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr || Stopping(pPort->pAd)) return;
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    ap.CountermeasureActive = FALSE;
    // Counts reporting entries still in the table; the number only decides whether the warning is
    // traced.
    ULONG seen = 0;
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        if (e->bMicFailureReported == 0) continue;
        e->bMicFailureReported = 0;
        ++seen;
    }
    if (seen > 1)
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Find more than one entry which generated MIC Fail ..  \n");
    ap.MicFailureWindow = FALSE;
}
