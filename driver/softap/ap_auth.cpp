// The access point's authentication machines: machine 11 sends deauthentications on the driver's own
// decision, machine 12 answers the authentication frames of stations (open system and shared key) and
// handles their deauthentications. Authentication creates the station's MAC-table entry with Sst 1.
// Actions run on the MLME handler (single runner); the class-2 entry point runs in the receive path.
#include "driver/chip/protection.h"
#include "driver/frame/adapter_flags.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_services.h"
#include "driver/linkext/ba_table.h"
#include "driver/mlme/mlme.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_config.h"
#include "driver/softap/ap_mlme.h"
#include "driver/softap/ap_sanity.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

// Answers 802.11 authentication and deauthentication for a port and sends the driver's own
// deauthentication frames. A queued element is first resolved to its port, then parsed by a sanity
// check, then matched to a MAC-table entry by address or WCID, and only then changes state or
// draws a reply. Open system ends with one request and one reply. Shared key takes four frames,
// and between the second and the third the pending challenge lives in the port's SoftAP fields,
// one text and one address per port. Frames are built in an MLME buffer that is freed as soon as
// the transmit request returns.
constexpr ULONG kFileNumber = 77;
constexpr ULONG kApAuthStates = 1;
constexpr ULONG kApAuthMsgs = 2;
constexpr ULONG kApAuthRspMsgs = 3;
constexpr USHORT kAlgOpen = 0;
constexpr USHORT kAlgShared = 1;
constexpr ULONG kAuthStateOpen = 1;
constexpr ULONG kAuthStateShared = 2;
constexpr ULONG kAuthStateChallenged = 3;
// 24 bytes of management header plus three 16-bit fields: algorithm, sequence and status.
constexpr ULONG kAuthRspLen = 30;
// The 30 bytes above, a 2-byte element head and the text. The sum holds only while
// AP_CHALLENGE_LEN is 128: 32 + 128 = 160.
constexpr ULONG kChallengeRspLen = 160;
// 24 bytes of header and the 16-bit reason.
constexpr ULONG kReasonFrameLen = 26;
// Same form as the status of a received deauthentication, 0x00020000 plus a reason, here with
// reason 4.
constexpr ULONG kReauthDisassocReason = 0x00020004;
// A WCID of 255 in an element names no chip entry, so there is nothing to compare or clean.
constexpr UCHAR kWcidAny = 255;
constexpr UCHAR kProtectMaskHt = 0x3C;
constexpr USHORT kProtectRtsCts = 3;

// 802.11 fields go out low byte first whatever the CPU order: 0x0102 becomes 02 01.
void PutLe16(PUCHAR p, USHORT v) {
    p[0] = static_cast<UCHAR>(v & 0xFF);
    p[1] = static_cast<UCHAR>(v >> 8);
}

// A port with AP_AUTH_NONE counts too, so it takes both algorithms. A port set to
// DOT11_AUTH_ALGO_80211_SHARED_KEY takes shared key only, because the open branch of the request
// handler excludes it.
bool SharedKeyPort(const PPORT pPort) {
    return pPort->PortCfg.AuthMode == DOT11_AUTH_ALGO_80211_SHARED_KEY || pPort->PortCfg.AuthMode == AP_AUTH_NONE;
}

// Removes the entry of pAddr when the port holds one (its WCID as the chip knows it).
void DeleteEntryOf(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, pAddr);
    if (pEntry != nullptr) MacTableDeleteAndResetEntry(pAd, pPort, pEntry->wcid, pAddr, TRUE);
}

// Both directions go, because a station that authenticates anew has given up the block-ack
// agreements of its earlier association.
void TearBlockAck(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry) {
    BATableTearRECEntry(pAd, pPort, 0, pEntry->wcid, TRUE);
    BATableTearORIEntry(pAd, pPort, 0, pEntry->wcid, FALSE, TRUE);
}

// Sends the text that stands in the port's SoftAP.AuthChallenge, so the caller must fill that
// field first. Without a buffer nothing is sent and nothing is reported: the entry stays in the
// challenged state until the station tries again.
void SendChallenge(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    PVOID v = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &v) != NDIS_STATUS_SUCCESS || v == nullptr)
        return;
    auto* buf = static_cast<PUCHAR>(v);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "AUTH_RSP - Send AUTH seq#2 (Challenge)\n");
    MlmeInitMgmtHeader(pAd, pPort, buf, AP_SUBTYPE_AUTH, 0, pAddr, pPort->PortCfg.Bssid);
    PutLe16(buf + 24, kAlgShared);
    PutLe16(buf + 26, 2);
    PutLe16(buf + 28, AP_STATUS_SUCCESS);
    // Element id 16 is the challenge text. Its id and length take bytes 30 and 31, so the text
    // starts at 32.
    buf[30] = 16;
    buf[31] = static_cast<UCHAR>(AP_CHALLENGE_LEN);
    PlatformMoveMemory(buf + 32, pPort->SoftAP.AuthChallenge, AP_CHALLENGE_LEN);
    NdisCommonMiniportMMRequest(pAd, buf, kChallengeRspLen, 0);
    MlmeFreeMemory(pAd, v);
}

}  // namespace

// A null result covers a null argument, a port number out of range and an empty slot alike. The
// actions call it before they touch Elem, so this is also their null check.
PPORT ApElemPort(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || Elem == nullptr || Elem->PortNumber >= MAX_NUM_OF_PORTS) return nullptr;
    return pAd->PortList[Elem->PortNumber];
}

// Caps the claimed length at the size of the message buffer, so that parsers cannot run past it.
// Elem must not be null; callers have it checked by ApElemPort first.
ULONG ApElemLength(const MLME_QUEUE_ELEM* Elem) {
    return Elem->MsgLen <= MAX_LEN_OF_MLME_MSG ? Elem->MsgLen : MAX_LEN_OF_MLME_MSG;
}

// Builds a frame whose whole body is a reason code, with SubType choosing which kind it is. The
// station needs no table entry, as the address comes from pDa. The result is NDIS_STATUS_RESOURCES
// without a buffer, otherwise whatever the transmit request returned.
NDIS_STATUS ApSendReasonFrame(PADAPTER pAd, PPORT pPort, UCHAR SubType, const UCHAR* pDa, USHORT Reason) {
    PVOID v = nullptr;
    const NDIS_STATUS status = MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &v);
    if (status != NDIS_STATUS_SUCCESS || v == nullptr) return NDIS_STATUS_RESOURCES;
    auto* buf = static_cast<PUCHAR>(v);
    MlmeInitMgmtHeader(pAd, pPort, buf, SubType, 0, pDa, pPort->PortCfg.Bssid);
    PutLe16(buf + 24, Reason);
    const NDIS_STATUS sent = NdisCommonMiniportMMRequest(pAd, buf, kReasonFrameLen, 0);
    MlmeFreeMemory(pAd, v);
    return sent;
}

void ApAuthStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    // Each message starts out on MlmeNullAction, so the table must be initialised before an action
    // is set, or the action would be overwritten.
    MlmeStateMachineInit(S, Trans, kApAuthStates, kApAuthMsgs, MlmeNullAction, 0, 0);
    MlmeStateMachineSetAction(S, 0, APKX2_MLME_DEAUTH_REQ, ApAuthMlmeDeauthReqAction);
}

void ApAuthRspStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    MlmeStateMachineInit(S, Trans, kApAuthStates, kApAuthRspMsgs, MlmeNullAction, 0, 0);
    MlmeStateMachineSetAction(S, 0, APKX2_PEER_AUTH_REQ, ApAuthPeerAuthAtAuthRspIdleAction);
    MlmeStateMachineSetAction(S, 0, APKX2_PEER_DEAUTH, ApAuthPeerDeauthReqAction);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    RandomSeed(pAd, static_cast<ULONG>(now.QuadPart & 0xFFFFFFFF));
}

// Sends a 30-byte reply to the sender of pRcvHdr, which must be the received frame from its first
// byte. Seq is the number of the reply, one above the request: 2 answers 1, and 4 answers 3. If no
// buffer is to be had the caller is not told, and goes on as if the reply had left.
void ApAuthPeerAuthSimpleRspGenAndSend(PADAPTER pAd, PPORT pPort, const UCHAR* pRcvHdr, USHORT Alg, USHORT Seq,
                                       USHORT StatusCode) {
    PVOID v = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &v) != NDIS_STATUS_SUCCESS || v == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s][%d] MlmeAllocateMemory failed. return.\n", __func__, __LINE__);
        return;
    }
    if (StatusCode != AP_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "AUTH_RSP - Peer AUTH fail (Status = %d)...\n", StatusCode);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "AUTH_RSP - Send AUTH response (SUCCESS)...\n");
    }
    auto* buf = static_cast<PUCHAR>(v);
    // The sender's address lies at offset 10, behind frame control (2), duration (2) and the first
    // address (6).
    MlmeInitMgmtHeader(pAd, pPort, buf, AP_SUBTYPE_AUTH, 0, pRcvHdr + 10, pPort->PortCfg.Bssid);
    PutLe16(buf + 24, Alg);
    PutLe16(buf + 26, Seq);
    PutLe16(buf + 28, StatusCode);
    NdisCommonMiniportMMRequest(pAd, buf, kAuthRspLen, 0);
    MlmeFreeMemory(pAd, v);
}

namespace {
// No entry is left for a station that authenticates: it is told so at once (status 17, the access point
// cannot take more stations) rather than left to time out and try again.
void RefuseFullTable(PADAPTER pAd, PPORT pPort, const UCHAR* pRcvHdr, USHORT alg) {
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApAuthPeerAuthAtAuthRspIdleAction: mac table full\n");
    ApAuthPeerAuthSimpleRspGenAndSend(pAd, pPort, pRcvHdr, alg, 2, AP_STATUS_TOO_MANY_STATIONS);
}
}  // namespace

// Handles sequence 1 and 3 of a station. Frames that fail the port, scan, sanity or access-list
// test are dropped without a reply. A known station is then cleaned up whatever its sequence
// number, and only after that does the number choose the branch. In sequence 1 a new entry is
// inserted only once the algorithm is known to suit the port.
void ApAuthPeerAuthAtAuthRspIdleAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "AUTH_RSP - ApAuthPeerAuthAtAuthRspIdleAction\n");
    PPORT pPort = ApElemPort(pAd, Elem);
    if (pPort == nullptr) return;
    // A scan takes the radio away; a group owner whose scan is back on its channel between two absences
    // serves its group there, a station that joins included.
    const bool goPresent = pPort->P2PCfg.bOneTimeNoAScan && pAd->HwCfg.LatchRfRegs.Channel == pPort->Channel;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS) && !goPresent) return;
    UCHAR addr2[MAC_ADDR_LEN];
    USHORT alg = 0;
    USHORT seq = 0;
    USHORT status = 0;
    UCHAR challenge[AP_CHALLENGE_LEN];
    const ULONG len = ApElemLength(Elem);
    if (!ApSanityPeerAuthSanity(pAd, Elem->Msg, len, addr2, &alg, &seq, &status, challenge)) return;
    // Tested before the table is searched or filled, so a station on the wrong side of the list
    // takes up no entry.
    if (!ApCheckAccessControlList(pAd, addr2)) return;
    const UCHAR* pRcvHdr = Elem->Msg;

    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, addr2);
    if (pEntry != nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s: Found the desired entry from the software-based MAC table.\n",
                 __func__);
        if (pEntry->ValidAsCLI != 0 && pEntry->bAtherosProtect != 0) {
            AsicUpdateProtect(pAd, kProtectRtsCts, kProtectMaskHt, 0, 0);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s, LINE%d, Atheros Problem. Turn on RTS/CTS!!!\n",
                     __func__, __LINE__);
            // Cleared so that protection is switched on once for this mark, not at each later
            // authentication.
            pEntry->bAtherosProtect = 0;
        }
        // A station that authenticates again while associated has left its association first.
        if (pEntry->AcceptAssoc != 0)
            APPlatformIndicateDisassociationStatus(pAd, pPort, pEntry->Addr, kReauthDisassocReason, 0);
        // Only the chip's record for this WCID is reset. The software entry stays and is used
        // again below.
        const UCHAR wcid = pEntry->wcid;
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_RESET_WTBL, &wcid, 1);
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s][%d] NO entry found in the software-based MAC table.\n",
                 __func__, __LINE__);
    }
    // A group owner's U-APSD station that authenticates again gives its queue set back.
    if (pEntry != nullptr && pPort->PortSubtype == PORTSUBTYPE_P2PGO && pAd->UAPSD.UapsdEnable[0] != 0 &&
        pAd->UAPSD.UapsdEnable[1] != 0 && pEntry->Uapsd.UAPSDQAid < NUM_OF_UAPSD_CLI) {
        // Must come before the station links up again, while UAPSDQAid still names the set it
        // held.
        ApUapsdGiveBackSet(pAd, pEntry);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "ApAuthPeerAuthAtAuthRspIdleAction: Reset UapsdSWQBitmap to %d before link up\n",
                 pAd->UAPSD.UapsdSWQBitmap);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "AUTH_RSP - Rcv AUTH seq#%d, Alg=%d, Status=%d from [wcid=%d]\n",
             seq, alg, status, MacTabTraceRef(pEntry));

    // Sequence 1 has three outcomes: open system is accepted at once, shared key gets a challenge,
    // and an algorithm that does not suit the port is refused without inserting an entry.
    if (seq == 1) {
        if (alg == kAlgOpen && pPort->PortCfg.AuthMode != DOT11_AUTH_ALGO_80211_SHARED_KEY) {
            if (pEntry == nullptr) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP,
                         "ApAuthPeerAuthAtAuthRspIdleAction: This is an empty entry (!pEntry).\n");
                pEntry = MacTableInsertEntry(pAd, pPort, addr2, FALSE);
                // The chip matched the frame to a WCID other than the one just given out. If it
                // reports 5 and the new entry is 3, record 5 is left over from an earlier link and
                // is reset. For 255 there is no such record.
                if (pEntry != nullptr && Elem->Wcid != pEntry->wcid && Elem->Wcid != kWcidAny) {
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                             "%s    %d  HW report Wcid = %d Entry is %d MisMatch so clean HW WTBL \n", __func__,
                             __LINE__, Elem->Wcid, pEntry->wcid);
                    const UCHAR stale = Elem->Wcid;
                    KXEnqueueInternalCmd(pAd, pPort, KX_CMD_RESET_WTBL, &stale, 1);
                }
            }
            if (pEntry == nullptr) {
                RefuseFullTable(pAd, pPort, pRcvHdr, alg);
                return;
            }
            // A reused entry may still be marked as associated. Setting Sst back to SST_AUTH makes
            // the station associate again.
            pEntry->AuthState = kAuthStateOpen;
            pEntry->Sst = SST_AUTH;
            TearBlockAck(pAd, pPort, pEntry);
            ApAuthPeerAuthSimpleRspGenAndSend(pAd, pPort, pRcvHdr, alg, 2, AP_STATUS_SUCCESS);
        } else if (alg == kAlgShared && SharedKeyPort(pPort)) {
            if (pEntry == nullptr) pEntry = MacTableInsertEntry(pAd, pPort, addr2, FALSE);
            if (pEntry == nullptr) {
                RefuseFullTable(pAd, pPort, pRcvHdr, alg);
                return;
            }
            // The station proves its key only with sequence 3, so until then Sst stays at
            // SST_NOT_AUTH even if it was higher before.
            pEntry->AuthState = kAuthStateChallenged;
            pEntry->Sst = SST_NOT_AUTH;
            TearBlockAck(pAd, pPort, pEntry);
            // The port remembers one pending challenge. When a second station asks before the
            // first has answered, its address and text replace the first one's, and the first
            // station's sequence 3 then ends in the unspecified status below.
            PlatformMoveMemory(pPort->SoftAP.AuthChallengeAddr, addr2, MAC_ADDR_LEN);
            for (ULONG i = 0; i < AP_CHALLENGE_LEN; ++i) pPort->SoftAP.AuthChallenge[i] = RandomByte(pAd);
            SendChallenge(pAd, pPort, addr2);
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "AUTH_RSP - Alg=%d, Seq=%d, AuthMode=%d\n", alg, seq,
                     pPort->PortCfg.AuthMode);
            ApAuthPeerAuthSimpleRspGenAndSend(pAd, pPort, pRcvHdr, alg, 2, AP_STATUS_ALG_NOT_SUPPORTED);
        }
        return;
    }
    // Sequences 2 and 4 are the access point's own side of the exchange, so they and other numbers
    // get no reply.
    if (seq != 3) return;
    // The answer counts only from the station that was last challenged on this port and still has
    // an entry.
    if (pEntry != nullptr && PlatformEqualMemory(addr2, pPort->SoftAP.AuthChallengeAddr, MAC_ADDR_LEN) == 1) {
        // Bit 0x40 of the second frame-control byte is the Protected Frame flag. The challenge
        // went out in clear, so sending it back unencrypted would prove no knowledge of the key.
        // The length test guards the read of byte 1.
        const bool protectedBit = len >= 2 && (pRcvHdr[1] & 0x40) != 0;
        if (protectedBit && PlatformEqualMemory(challenge, pPort->SoftAP.AuthChallenge, AP_CHALLENGE_LEN) == 1) {
            ApAuthPeerAuthSimpleRspGenAndSend(pAd, pPort, pRcvHdr, alg, 4, AP_STATUS_SUCCESS);
            pEntry->AuthState = kAuthStateShared;
            pEntry->Sst = SST_AUTH;
        } else {
            ApAuthPeerAuthSimpleRspGenAndSend(pAd, pPort, pRcvHdr, alg, 4, AP_STATUS_CHALLENGE_FAILURE);
            MacTableDeleteAndResetEntry(pAd, pPort, pEntry->Aid, addr2, TRUE);
            // The challenge texts are not traced: the failed one may be a key-stream probe.
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "pRcvHdr->Wep= %d\n", protectedBit ? 1 : 0);
        }
        // A challenge is answered once.
        PlatformZeroMemory(pPort->SoftAP.AuthChallengeAddr, MAC_ADDR_LEN);
        return;
    }
    // Reached without an entry or without a pending challenge for this address, for instance when
    // sequence 3 comes a second time after the address was zeroed.
    ApAuthPeerAuthSimpleRspGenAndSend(pAd, pPort, pRcvHdr, alg, 4, AP_STATUS_UNSPECIFIED);
}

// Removes the station that sent the deauthentication. The steps that read the entry, from the MIC
// failure mark to its timer and association flag, must stay ahead of the delete, which resets it.
void ApAuthPeerDeauthReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ApElemPort(pAd, Elem);
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "AUTH_RSP - ApAuthPeerDeauthReqAction\n");
    // The WCID is only a first guess: its range is checked here, and its address is compared with
    // the sender's below, so the entry of another station is not removed by mistake.
    PMAC_TAB_ENTRY pEntry = Elem->Wcid < MAX_LEN_OF_MAC_TABLE ? MacTabFindEntryByWcid(pPort, Elem->Wcid) : nullptr;
    UCHAR addr2[MAC_ADDR_LEN];
    USHORT reason = 0;
    if (!ApSanityPeerDisassocSanity(pAd, Elem->Msg, ApElemLength(Elem), addr2, &reason)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "[%s %d] Warning: Return Reason=0x%04x\n", __func__, __LINE__,
                 reason);
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "AUTH_RSP - ApAuthPeerDeauthReqAction 2\n");
    // A station the chip does not know yet (authenticated only) is found by its address.
    if (pEntry == nullptr || PlatformEqualMemory(pEntry->Addr, addr2, MAC_ADDR_LEN) != 1)
        pEntry = MacTableLookup(pAd, pPort, addr2);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 Elem->Wcid);
        return;
    }
    // Puts the older time back, so that the failure reported for the leaving station no longer
    // stands as the latest one.
    if (pEntry->bMicFailureReported == 1)
        pPort->SoftAP.ApCfg.LastMicFailureTime = pPort->SoftAP.ApCfg.PrevMicFailureTime;
    ApLogEvent(pAd, addr2, AP_EVENT_DISASSOCIATED);
    ApGoClientLeft(pAd, pPort, pEntry, addr2);
    BOOLEAN cancelled = FALSE;
    // The timer is part of the entry, so it is stopped before the entry is reset.
    PlatformCancelTimer(&pEntry->RetryTimer, &cancelled);
    // The platform is told only about a station that was associated. Reason 3 is passed on as
    // 0x00020003.
    if (pEntry->AcceptAssoc != 0) APPlatformIndicateDisassociationStatus(pAd, pPort, addr2, 0x00020000u + reason, 0);
    // Kept aside because the trace after the delete still needs it.
    const UCHAR wcid = pEntry->wcid;
    MacTableDeleteAndResetEntry(pAd, pPort, wcid, addr2, TRUE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "AUTH_RSP - receive DE-AUTH. delete MAC entry [wcid=%d]\n", wcid);
}

// The message holds the address in bytes 0 to 5 and the reason in bytes 6 and 7, hence the minimum
// of 8 bytes. The entry may go before the frame is sent, since address and reason are taken from
// the message and not from the table.
void ApAuthMlmeDeauthReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ApElemPort(pAd, Elem);
    if (pPort == nullptr || Elem->Wcid >= MAX_LEN_OF_MAC_TABLE || ApElemLength(Elem) < MAC_ADDR_LEN + 2) return;
    const UCHAR* addr = Elem->Msg;
    const USHORT reason = static_cast<USHORT>(Elem->Msg[6] | (Elem->Msg[7] << 8));
    ApLogEvent(pAd, addr, AP_EVENT_DISASSOCIATED);
    MacTableDeleteAndResetEntry(pAd, pPort, Elem->Wcid, addr, TRUE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "AUTH - Send DE-AUTH req to [wcid=%d]\n", Elem->Wcid);
    ApSendReasonFrame(pAd, pPort, AP_SUBTYPE_DEAUTH, addr, reason);
}

// Takes the same 8-byte layout as the queued request but without a length, so the caller must
// supply all 8 bytes. The MAC table is left as it is.
void ApAuthGoSendDeauth(PADAPTER pAd, ULONG PortNumber, const UCHAR* pMsg) {
    if (pAd == nullptr || pMsg == nullptr || PortNumber >= MAX_NUM_OF_PORTS || pAd->PortList[PortNumber] == nullptr)
        return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "AUTH - GO Send DE-AUTH req\n");
    ApSendReasonFrame(pAd, pAd->PortList[PortNumber], AP_SUBTYPE_DEAUTH, pMsg,
                      static_cast<USHORT>(pMsg[6] | (pMsg[7] << 8)));
}

// Drops what the table holds for the address and tells the station to start over. Having no entry
// is no error: the frame goes out all the same. The result is that of the frame, or
// NDIS_STATUS_FAILURE for a null argument.
NDIS_STATUS ApAuthCls2errAction(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    if (pAd == nullptr || pPort == nullptr || pAddr == nullptr) return NDIS_STATUS_FAILURE;
    DeleteEntryOf(pAd, pPort, pAddr);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
             "AUTH - Class 2 error, Send DEAUTH frame to %02x:%02x:%02x:%02x:%02x:%02x\n", pAddr[0], pAddr[1], pAddr[2],
             pAddr[3], pAddr[4], pAddr[5]);
    return ApSendReasonFrame(pAd, pPort, AP_SUBTYPE_DEAUTH, pAddr, AP_REASON_CLS2ERR);
}
