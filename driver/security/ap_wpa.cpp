// The authenticator's four-way handshake (MLME machine 15) for the clients of the driver's own SoftAP and
// of a Wi-Fi Direct group owner: message 1 with a fresh ANonce, message 2 checked (replay counter, MIC,
// the client's element), message 3 (with the GTK for RSN), message 4 checked and the pairwise key put
// into the chip; the per-client retry timer resends message 1 and times the client out. A frame that fails
// a check is dropped without a state change.
#include "driver/chip/key_install.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/ap_wpa_frame.h"
#include "driver/security/crypto/arc4.h"
#include "driver/security/eapol_key.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace apwpa {

namespace {

// Passed to MlmeLocation together with __LINE__, so an MLME buffer taken here can be traced to the
// call that took it; ApWpaToWirelessSta, SendPairMsg3 and ApWpaSendDisassoc use it that way.
constexpr ULONG kFileNumber = 74;
constexpr ULONG kKeyDataTag = KxTag("74KX");
constexpr UCHAR kEapolStartLen = 6;  // a queued start carries the client's address alone
constexpr ULONG kMinKeyElem = 128;   // shortest element of message 2 and WPA message 4
constexpr ULONG kMinRsnMsg4 = 104;   // shortest RSN message 4 after the 24-byte header

}  // namespace

// Works in three bounds steps: the fixed key frame must fit the buffer, the announced body must
// fit both the buffer and Pkt, and the key data must fit the body. After a true return, the
// accessors of ApKeyFrame and reads of DataLength() bytes from Data() stay inside what was copied.
// After false, k may be partly filled and must not be used. pHeader is left alone here;
// ReadKeyFrame sets it.
bool ReadKeyFrameFromLlc(const UCHAR* pLlc, ULONG Length, ApKeyFrame* k) {
    if (Length < sizeof(EAPOL_LLC_SNAP) + EAPOL_KEY_DATA ||
        !PlatformEqualMemory(pLlc, EAPOL_LLC_SNAP, sizeof(EAPOL_LLC_SNAP))) {
        return false;
    }
    const UCHAR* p = pLlc + sizeof(EAPOL_LLC_SNAP);
    const ULONG avail = Length - sizeof(EAPOL_LLC_SNAP);
    // The body length is big-endian and excludes the 4-byte EAPOL header. With 22 bytes of key
    // data the body is 95 + 22 = 117, sent as 00 75, and the packet is 121 bytes long.
    const ULONG body = (static_cast<ULONG>(p[2]) << 8) | p[3];
    // Bytes beyond the announced body are tolerated and not copied, so padding behind the packet
    // does not reach the MIC check, which runs over Len.
    if (p[1] != EAPOL_PACKET_KEY || body < EAPOL_KEY_BODY_FIXED || EAPOL_HEADER_LEN + body > avail) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "EAPOL-Key frame length does not hold its body\n");
        return false;
    }
    // Keeps the copy below inside Pkt: with kMaxEapol at 256 the longest body taken is 252 bytes.
    if (EAPOL_HEADER_LEN + body > kMaxEapol) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "MICMsg buffer overflow! \n");
        return false;
    }
    k->Len = EAPOL_HEADER_LEN + body;
    PlatformMoveMemory(k->Pkt, p, k->Len);
    // The key data length is a second length sent by the client, independent of the body length.
    // In a 121-byte packet the key data starts at 99, so at most 22 bytes may be announced; 23
    // would let a later compare run past the received bytes.
    if (EAPOL_KEY_DATA + k->DataLength() > k->Len) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Key data length %u beyond the EAPOL body\n", k->DataLength());
        return false;
    }
    return true;
}

// The first length check makes pFrame[0] and the 24-byte header readable; the second covers the
// two extra bytes of a QoS header, which moves the LLC header from offset 24 to 26.
bool ReadKeyFrame(const UCHAR* pFrame, ULONG Length, ApKeyFrame* k) {
    if (Length < kHdrLen) return false;
    const ULONG hdr = kHdrLen + ((pFrame[0] & 0x80) != 0 ? 2 : 0);  // QoS control of a QoS data header
    if (Length < hdr) return false;
    // Points into the caller's frame and is not a copy, so k must not outlive that frame.
    k->pHeader = pFrame;
    return ReadKeyFrameFromLlc(pFrame + hdr, Length - hdr, k);
}

// The counter is big-endian: the loop runs from byte 7 down to byte 0 and stops at the first byte
// that does not wrap. For example 00 FF becomes 01 00 in the last two bytes, and eight FF bytes
// wrap to zero.
void IncReplay(PUCHAR pCounter) {
    for (ULONG i = 8; i-- > 0;) {
        if (++pCounter[i] != 0) break;
    }
}

// Demands equality with the counter of the last frame sent, not merely a value that is not lower.
// As messages 1 and 3 both advance the counter first, an answer to an earlier message no longer
// matches.
bool ReplayEquals(const ApKeyFrame& k, const MAC_TAB_ENTRY* pEntry) {
    return PlatformEqualMemory(k.Replay(), pEntry->AuthBlock.R_Counter, 8) != 0;
}

// The version comes from the client's cipher in the table and not from the frame. The check uses
// the PTK stored in the entry, so message 2 has to store the newly derived PTK before calling
// this.
bool MicValid(ApKeyFrame* k, const MAC_TAB_ENTRY* pEntry) {
    return WpaCheckMic(ClientVer(pEntry), pEntry->AuthBlock.PTK, k->Pkt, k->Len) != 0;
}

ULONG BuildKeyPacket(PUCHAR pPkt, const KeyPacket& p) {
    // Zeroing comes first because the fields left out by null pointers must go out as zero and the
    // MIC field must be zero while SignKeyPacket computes over the packet. It also means that no
    // source pointer in p may point into pPkt, and that pPkt must hold 99 + DataLength bytes.
    PlatformZeroMemory(pPkt, EAPOL_KEY_DATA + p.DataLength);
    // For 56 bytes of key data the body is 95 + 56 = 151, written as 00 97, and the returned
    // packet length is 155.
    const ULONG body = EAPOL_KEY_BODY_FIXED + p.DataLength;
    pPkt[0] = 1;
    pPkt[1] = EAPOL_PACKET_KEY;
    pPkt[2] = static_cast<UCHAR>(body >> 8);
    pPkt[3] = static_cast<UCHAR>(body);
    pPkt[EAPOL_KEY_DESC_TYPE] = p.Desc;
    pPkt[EAPOL_KEY_INFO_HI] = p.Hi;
    pPkt[EAPOL_KEY_INFO_LO] = p.Lo;
    pPkt[EAPOL_KEY_LENGTH] = static_cast<UCHAR>(p.KeyLength >> 8);
    pPkt[EAPOL_KEY_LENGTH + 1] = static_cast<UCHAR>(p.KeyLength);
    // The replay counter is copied without a null check, unlike the nonce, IV and TSC, so each
    // caller has to supply it.
    PlatformMoveMemory(pPkt + EAPOL_KEY_REPLAY, p.pReplay, 8);
    if (p.pNonce != nullptr) PlatformMoveMemory(pPkt + EAPOL_KEY_NONCE, p.pNonce, 32);
    if (p.pIv != nullptr) PlatformMoveMemory(pPkt + EAPOL_KEY_IV, p.pIv, 16);
    if (p.pTsc != nullptr) PlatformMoveMemory(pPkt + EAPOL_KEY_RSC, p.pTsc, CIPHER_TSC_SIZE);
    pPkt[EAPOL_KEY_DATA_LEN] = static_cast<UCHAR>(p.DataLength >> 8);
    pPkt[EAPOL_KEY_DATA_LEN + 1] = static_cast<UCHAR>(p.DataLength);
    if (p.DataLength != 0) PlatformMoveMemory(pPkt + EAPOL_KEY_DATA, p.pData, p.DataLength);
    return EAPOL_HEADER_LEN + body;
}

// Must be the last change to the packet: the MIC covers the header, key information, nonce and key
// data as they stand. The version bits have to be in EAPOL_KEY_INFO_LO already, since they select
// the MIC algorithm.
void SignKeyPacket(const MAC_TAB_ENTRY* pEntry, PUCHAR pPkt, ULONG Length) {
    WpaCalculateMic(pPkt[EAPOL_KEY_INFO_LO] & KEYINFO_LO_VERSION_MASK, pEntry->AuthBlock.PTK, pPkt, Length,
                    pPkt + EAPOL_KEY_MIC);
}

// The return value is the length to announce in the packet, which can differ from the Length
// passed in. With AES, pPlain is padded in place and needs room for it, and pOut needs 8 bytes
// more than the padded text.
ULONG EncryptKeyData(PADAPTER pAd, const MAC_TAB_ENTRY* pEntry, bool bAes, const UCHAR* pIv, PUCHAR pPlain,
                     ULONG Length, PUCHAR pOut) {
    // The PTK is laid out as 16 bytes KCK, 16 bytes KEK, 16 bytes temporal key at 32, then two
    // 8-byte Michael keys at 48 and 56.
    const UCHAR* kek = pEntry->AuthBlock.PTK + 16;
    if (bAes) {
        // Whole blocks, at least two: DD then zeros, as the receiver strips them.
        if (Length < 16 || Length % 8 != 0) {
            // Example: 68 bytes become 72 with DD 00 00 00 and wrap to 80; 48 bytes are already
            // whole blocks, get no padding and wrap to 56.
            pPlain[Length++] = 0xDD;
            while (Length < 16 || Length % 8 != 0) pPlain[Length++] = 0;
        }
        ApWpaAesGtkkeyWrap(pAd, kek, pPlain, Length, pOut);
        return Length + 8;
    }
    // The RC4 key is the IV followed by the KEK. Without an IV the first half stays zero, which
    // matches the zero IV field BuildKeyPacket leaves for a null pIv, so the client derives the
    // same key.
    UCHAR key[32] = {};
    if (pIv != nullptr) PlatformMoveMemory(key, pIv, 16);
    PlatformMoveMemory(key + 16, kek, 16);
    Arc4Context rc4;
    Arc4Init(&rc4, key, sizeof(key));
    Arc4CryptDiscard256(&rc4, pOut, pPlain, Length);
    // Both the key and the cipher state would otherwise leave the KEK, or a keystream made from
    // it, on the stack.
    PlatformSecureZeroMemory(key, sizeof(key));
    PlatformSecureZeroMemory(&rc4, sizeof(rc4));
    return Length;
}

// Builds an Ethernet-style header (destination, source, type 888E) only as a carrier for the
// addresses; ApWpaToWirelessSta turns it into the 802.11 header.
void SendToClient(PADAPTER pAd, PPORT pPort, const MAC_TAB_ENTRY* pEntry, const UCHAR* pPkt, ULONG Length) {
    UCHAR header[14];
    PlatformMoveMemory(header, pEntry->Addr, MAC_ADDR_LEN);
    PlatformMoveMemory(header + 6, pPort->CurrentAddress, MAC_ADDR_LEN);
    header[12] = 0x88;
    header[13] = 0x8E;
    ApWpaToWirelessSta(pAd, pPort, pEntry->Aid, header, sizeof(header), pPkt, Length);
}

bool IsClient(const MAC_TAB_ENTRY* pEntry) {
    return pEntry->ValidAsCLI != 0 && pEntry->WlanIdxRole != ROLE_WLANIDX_BSSID &&
           pEntry->WlanIdxRole != ROLE_WLANIDX_AP && pEntry->WlanIdxRole != ROLE_WLANIDX_UNKNOW;
}

// Counts by walking the list with IsClient at each call, so there is no stored total to keep in
// step when entries come and go.
UCHAR ClientCount(PPORT pPort) {
    ULONG n = 0;
    for (const MAC_TAB_ENTRY* e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        if (IsClient(e)) ++n;
    }
    return static_cast<UCHAR>(n);
}

UCHAR GroupCipherAlg(PPORT pPort, const MAC_TAB_ENTRY* pEntry) {
    // The port's mixed setting is tested before the client's cipher: a CCMP client on a
    // TKIP-and-CCMP port must still give TKIP, because group frames go to all stations and have to
    // be readable by the TKIP ones.
    if (pPort->PortCfg.WepStatus == AP_CIPHER_TKIP_CCMP || pEntry->WepStatus == DOT11_CIPHER_ALGO_TKIP)
        return CIPHER_TKIP;
    return ClientAes(pEntry) ? CIPHER_AES : CIPHER_NONE;
}

void SetGroupKeyRecord(PPORT pPort, const MAC_TAB_ENTRY* pEntry, const UCHAR* pGtk) {
    // The modulo keeps the index inside SharedKey whatever DefaultKeyId holds.
    CIPHER_KEY& g = pPort->SharedKey[pPort->PortCfg.DefaultKeyId % SHARE_KEY_NUM];
    // The 32-byte GTK splits into a 16-byte key and two 8-byte Michael keys. The caller must pass
    // all 32 bytes even for CCMP, since the copies do not depend on the cipher. TxTsc is not
    // touched, so the group packet number survives a rewrite of the record.
    g.KeyLen = 16;
    PlatformMoveMemory(g.Key, pGtk, 16);
    PlatformMoveMemory(g.TxMic, pGtk + 16, 8);
    PlatformMoveMemory(g.RxMic, pGtk + 24, 8);
    g.CipherAlg = GroupCipherAlg(pPort, pEntry);
}

}  // namespace apwpa

using namespace apwpa;

namespace {

// Rejects a port number outside the list before indexing; the slot itself can also be empty, so
// callers test the result for null in either case.
PPORT ElemPort(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    return Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
}

bool EntryValid(const MAC_TAB_ENTRY* pEntry) { return pEntry != nullptr && pEntry->ValidAsCLI != 0; }

// Prefers the port recorded in the timer and falls back to the entry's port when the timer has
// none. ReTryCounter must be set before the timer can fire, because the callback decides by it
// alone what the expiry means.
void ArmRetry(PMAC_TAB_ENTRY pEntry, ULONG Ms) {
    PPORT pPort = pEntry->RetryTimer.pPort != nullptr ? pEntry->RetryTimer.pPort : pEntry->pPort;
    PlatformSetTimer(pPort, &pEntry->RetryTimer, Ms);
}

// The cancelled flag is not looked at, so callers learn nothing about whether the timer was still
// pending.
void CancelRetry(PMAC_TAB_ENTRY pEntry) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pEntry->RetryTimer, &cancelled);
}

// The pairwise key of message 4 into the entry and the chip.
void InstallPairwiseKey(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry) {
    CIPHER_KEY& k = pEntry->PairwiseKey;
    // Clears the whole record, packet counters included, so the new key starts from zero. This is
    // why the key may be installed just once per handshake: running it again for the same PTK
    // would repeat packet numbers.
    PlatformZeroMemory(&k, sizeof(k));
    k.KeyLen = 16;
    PlatformMoveMemory(k.Key, pEntry->AuthBlock.PTK + 32, 16);
    // Tx and Rx are seen from the access point: the Michael key at PTK + 48 protects frames to the
    // client and the one at PTK + 56 those from it. Swapping them would make every TKIP frame fail
    // its Michael check.
    PlatformMoveMemory(k.RxMic, pEntry->AuthBlock.PTK + 56, 8);
    PlatformMoveMemory(k.TxMic, pEntry->AuthBlock.PTK + 48, 8);
    k.CipherAlg = pEntry->WepStatus == DOT11_CIPHER_ALGO_TKIP ? CIPHER_TKIP
                  : ClientAes(pEntry)                         ? CIPHER_AES
                                                              : CIPHER_NONE;
    // The chip gets the key before the privacy filter is lifted and the state moves on, so data is
    // not let through while the chip has no key for this wcid.
    AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, 0, pEntry->wcid, CIPHER_KEY_TYPE_PAIRWISE, &k,
                     pEntry->Addr);
    pEntry->PrivacyFilter = 0;
    pEntry->HandshakePending = 0;  // the receive path takes the station's data from now on
    pEntry->WpaState = AS_PTKINITDONE;
    ApLogEvent(pAd, pEntry->Addr, 1);
}

// The key data of RSN message 3 (the AP's RSN element, the GTK KDE, padding) into pData; its length.
ULONG BuildRsnMsg3Data(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, PUCHAR pData) {
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    UCHAR gtk[32];
    // The GTK is derived again for each message 3 from the port's GMK, GNonce and address instead
    // of being kept; all 32 bytes are produced, though a CCMP group sends only the first 16.
    ApWpaDeriveGtk(pAd, ap.GMK, ap.GNonce, pPort->CurrentAddress, gtk, 32);
    SetGroupKeyRecord(pPort, pEntry, gtk);
    // In the mixed WPA/RSN PSK mode slot 0 holds the WPA element, which the WPA branch of
    // SendPairMsg3 sends, and the RSN element is in slot 1. In other modes the single element is
    // in slot 0.
    const ULONG slot = pPort->PortCfg.AuthMode == AP_AUTH_WPA_RSN_PSK ? 1 : 0;
    ULONG at = 0;
    // The stored element is the body alone, so the id (48 for RSN) and length are put in front
    // here. The client compares this element with the one it saw in the beacon, so the bytes must
    // match what the port advertises.
    pData[at++] = 48;
    pData[at++] = ap.RSNIE_Len[slot];
    PlatformMoveMemory(pData + at, ap.RSN_IE[slot], ap.RSNIE_Len[slot]);
    at += ap.RSNIE_Len[slot];
    const bool groupAes = ap.GroupKeyWepStatus == DOT11_CIPHER_ALGO_CCMP;
    const ULONG gtkLen = groupAes ? 16 : 32;
    pData[at++] = 0xDD;
    // The KDE length counts what follows it: OUI (3), type (1), key id and reserved byte (2), then
    // the key. That gives 22 for a CCMP group key and 38 for a TKIP one.
    pData[at++] = static_cast<UCHAR>(6 + gtkLen);
    pData[at++] = 0x00;
    pData[at++] = 0x0F;
    pData[at++] = 0xAC;
    pData[at++] = 0x01;
    pData[at++] = static_cast<UCHAR>(pPort->PortCfg.DefaultKeyId & 0x03);
    pData[at++] = 0;
    PlatformMoveMemory(pData + at, gtk, gtkLen);
    at += gtkLen;
    pData[at++] = 0xDD;
    // With a 20-byte RSN body and a CCMP group the data is 22 + 24 + 2 = 48 bytes, whole blocks
    // already. With a TKIP group it is 22 + 40 + 6 = 68, and EncryptKeyData pads further if it
    // wraps with AES.
    const ULONG zeros = groupAes ? 1 : 5;
    for (ULONG i = 0; i < zeros; ++i) pData[at++] = 0;
    PlatformSecureZeroMemory(gtk, sizeof(gtk));
    return at;
}

// Message 3 to the client; false when it could not be built.
bool SendPairMsg3(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry) {
    // WPA and RSN differ in message 3: WPA sends its element in the clear and delivers the group
    // key in a later group handshake, while RSN sends the element and the GTK together, encrypted,
    // with the Secure and Encrypted bits set.
    const bool rsn = ClientRsn(pEntry);
    const AP_CFG& ap = pPort->SoftAP.ApCfg;
    const UCHAR ver = (ClientAes(pEntry) || ap.GroupKeyWepStatus == DOT11_CIPHER_ALGO_CCMP) ? 2 : 1;
    PVOID vPlain = nullptr;
    PVOID vOut = nullptr;
    // Both buffers are taken before the replay counter moves, so a failure here leaves the entry's
    // counter as message 1 left it.
    if (PlatformAllocateMemory(pAd, &vPlain, kKeyDataMax, kKeyDataTag) != STATUS_SUCCESS || vPlain == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s:Allocate memory failed for pRc4GTK\n", __func__);
        return false;
    }
    if (PlatformAllocateMemory(pAd, &vOut, kKeyDataMax, kKeyDataTag) != STATUS_SUCCESS || vOut == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s:Allocate memory failed for Key_Data\n", __func__);
        PlatformFreeMemory(vPlain, kKeyDataMax);
        return false;
    }
    auto* plain = static_cast<PUCHAR>(vPlain);
    auto* data = static_cast<PUCHAR>(vOut);
    PlatformZeroMemory(plain, kKeyDataMax);
    PlatformZeroMemory(data, kKeyDataMax);
    // Message 3 gets a new counter value: if message 1 went out with 1, this carries 2, and
    // message 4 must return 2. A late copy of message 2 still carries 1 and fails ReplayEquals.
    IncReplay(pEntry->AuthBlock.R_Counter);
    for (ULONG i = 0; i < 8; ++i) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_SEC, "pEntry->R_Counter[%d]++=%d\n", i, pEntry->AuthBlock.R_Counter[i]);
    }
    KeyPacket p{};
    p.Desc = rsn ? EAPOL_DESC_RSN : EAPOL_DESC_WPA;
    p.Hi = static_cast<UCHAR>(KEYINFO_HI_MIC | (rsn ? KEYINFO_HI_SECURE | KEYINFO_HI_ENCRYPTED : 0));
    p.Lo = static_cast<UCHAR>(ver | KEYINFO_LO_PAIRWISE | KEYINFO_LO_INSTALL | KEYINFO_LO_ACK);
    p.KeyLength = ClientAes(pEntry) ? 16 : 32;
    p.pReplay = pEntry->AuthBlock.R_Counter;
    // The ANonce must be the one of message 1. The client checks it against the nonce it derived
    // its PTK from, so a fresh one here would break the handshake.
    p.pNonce = pEntry->AuthBlock.ANonce;
    if (!rsn) {
        plain[0] = 221;
        plain[1] = ap.RSNIE_Len[0];
        PlatformMoveMemory(plain + 2, ap.RSN_IE[0], ap.RSNIE_Len[0]);
        p.pData = plain;
        p.DataLength = 2U + ap.RSNIE_Len[0];
    } else {
        // The group key's current transmit counter tells the client where to start its replay
        // check for group frames. It is passed as a pointer and read when BuildKeyPacket runs.
        p.pTsc = pPort->SharedKey[pPort->PortCfg.DefaultKeyId % SHARE_KEY_NUM].TxTsc;
        const ULONG len = BuildRsnMsg3Data(pAd, pPort, pEntry, plain);
        // The encryption follows the same version value that goes into the key information,
        // because the client picks its decryption from that field: AES key wrap for 2, RC4 for 1.
        p.DataLength = EncryptKeyData(pAd, pEntry, ver == KEY_DESC_VER_AES, nullptr, plain, len, data);
        p.pData = data;
    }
    PVOID vPkt = nullptr;
    bool sent = false;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &vPkt) == NDIS_STATUS_SUCCESS) {
        auto* pkt = static_cast<PUCHAR>(vPkt);
        const ULONG len = BuildKeyPacket(pkt, p);
        // Signing follows encryption, as the MIC covers the key data in the form it is sent.
        SignKeyPacket(pEntry, pkt, len);
        SendToClient(pAd, pPort, pEntry, pkt, len);
        MlmeFreeMemory(pAd, vPkt);
        sent = true;
    }
    // The plain buffer holds the GTK in the RSN case and is cleared before it is freed; the other
    // buffer has only encrypted key data.
    PlatformSecureZeroMemory(plain, kKeyDataMax);
    PlatformFreeMemory(vPlain, kKeyDataMax);
    PlatformFreeMemory(vOut, kKeyDataMax);
    return sent;
}

}  // namespace

// Maps the EAPOL packet type straight to the message number of this state machine, 0 to 4. For a
// larger type *MsgType is left unwritten, so the caller must look at the result first.
BOOLEAN ApWpaMsgTypeSubst(UCHAR EAPType, ULONG* MsgType) {
    if (EAPType > 4) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "ApWpaMsgTypeSubst : return FALSE; \n");
        return FALSE;
    }
    *MsgType = EAPType;
    return TRUE;
}

void ApWpaStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    // One state with five message types; the types not given an action below fall to
    // MlmeNullAction. The progress of a handshake is kept per client in WpaState, as many clients
    // share this one machine.
    MlmeStateMachineInit(S, Trans, 1, 5, MlmeNullAction, 0, 0);
    MlmeStateMachineSetAction(S, 0, 1, ApWpaEAPOLStartAction);
    MlmeStateMachineSetAction(S, 0, EAPOL_PACKET_KEY, ApWpaEAPOLKeyAction);
}

BOOLEAN ApWpaCheckWPAframe(PADAPTER pAd, const UCHAR* pData, ULONG DataByteCount) {
    (void)pAd;
    static constexpr UCHAR kRfc1042[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    static constexpr UCHAR kBridgeTunnel[6] = {0xAA, 0xAA, 0x03, 0x00, 0x19, 0x58};
    // At least 14 bytes make both the traced first eight bytes and the packet type readable; with
    // a SNAP prefix the type sits at offset 9.
    if (pData == nullptr || DataByteCount <= 13) return FALSE;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_SEC, "ApWpaCheckWPAframe: %02x %02x %02x %02x %02x %02x %02x %02x\n",
             pData[0], pData[1], pData[2], pData[3], pData[4], pData[5], pData[6], pData[7]);
    const bool snap = PlatformEqualMemory(pData, kRfc1042, 6) || PlatformEqualMemory(pData, kBridgeTunnel, 6);
    // Accepts the EtherType either behind a 6-byte SNAP prefix or at the very start. For AA AA 03
    // 00 00 00 88 8E 01 03, type points at 88, type[2] is the EAPOL version, which is not checked,
    // and type[3] is 3, a key frame.
    const UCHAR* type = snap ? pData + 6 : pData;
    if (type[0] != 0x88 || type[1] != 0x8E) return FALSE;
    switch (type[3]) {
        case 0:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "Receive EAP-Packet frame, TYPE = 0 \n");
            return TRUE;
        case 1:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "Receive EAPOL-Start frame, TYPE = 1 \n");
            return TRUE;
        case 2:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "Receive EAPOLLogoff frame, TYPE = 2 \n");
            return TRUE;
        case 3:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "Receive EAPOL-Key frame, TYPE = 3, Length =%x\n",
                     DataByteCount);
            return TRUE;
        case 4:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "Receive EAPOLASFAlert frame, TYPE = 4 \n");
            return TRUE;
        default:
            return FALSE;
    }
}

void ApWpaEAPOLStartAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr) return;
    const UCHAR* addr = nullptr;
    // Two forms of message arrive here: the bare client address, or a received 802.11 frame, whose
    // transmitter address is at offset 10. The length tells them apart, 6 against at least 24.
    if (Elem->MsgLen == kEapolStartLen) {
        addr = Elem->Msg;
    } else if (Elem->MsgLen >= kHdrLen && Elem->MsgLen <= sizeof(Elem->Msg)) {
        addr = Elem->Msg + 10;
    } else {
        return;
    }
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, addr);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "ASSOC - cann't find pEntry  ()\n");
        return;
    }
    // Only PSK clients whose port is still closed begin a handshake here; a start from a client
    // that is already secured leaves its keys and state alone.
    if (pEntry->PortSecured != WPA_802_1X_PORT_NOT_SECURED ||
        (pEntry->AuthMode != DOT11_AUTH_ALGO_WPA_PSK && pEntry->AuthMode != DOT11_AUTH_ALGO_RSNA_PSK)) {
        return;
    }
    pEntry->PrivacyFilter = 1;
    pEntry->WpaState = AS_INITPSK;
    pEntry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    // Starts the counter over for the new handshake; ApWpaStart4WayHS increments before sending,
    // so the first message 1 carries 1.
    PlatformZeroMemory(pEntry->AuthBlock.R_Counter, sizeof(pEntry->AuthBlock.R_Counter));
    // Message 1 leaves 200 ms from now, on the retry timer: the MLME path is not held meanwhile, so the
    // other stations' authentications and associations go on while this one waits.
    pEntry->ReTryCounter = AP_WPA_START_PENDING;
    // An expiry left from an earlier handshake would otherwise be taken for the delayed start,
    // since the callback goes by ReTryCounter.
    CancelRetry(pEntry);
    ArmRetry(pEntry, AP_WPA_START_DELAY_MS);
}

// Serves the first message 1 and its retries alike. Each call takes a new counter value and a new
// ANonce, so an answer to an earlier message 1 is dropped by the replay check rather than failing
// on the MIC. The state check keeps a late retry from replacing the ANonce once message 2 has been
// accepted.
void ApWpaStart4WayHS(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry) {
    if (pPort == nullptr || !EntryValid(pEntry) ||
        (pEntry->WpaState != AS_INITPSK_PRE && pEntry->WpaState != AS_INITPSK && pEntry->WpaState != AS_PTKSTART)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Not expect calling  ApWpaStart4WayHS \n");
        return;
    }
    IncReplay(pEntry->AuthBlock.R_Counter);
    ApWpaGenRandom(pAd, pPort, pEntry->AuthBlock.ANonce);
    // Message 1 has no key data, so the fixed 99 bytes are the whole packet. It is not signed and
    // Hi stays zero, as there is no PTK until the client's nonce arrives in message 2.
    UCHAR pkt[EAPOL_KEY_DATA];
    KeyPacket p{};
    p.Desc = ClientRsn(pEntry) ? EAPOL_DESC_RSN : EAPOL_DESC_WPA;
    p.Lo = static_cast<UCHAR>(ClientVer(pEntry) | KEYINFO_LO_PAIRWISE | KEYINFO_LO_ACK);
    p.KeyLength = ClientAes(pEntry) ? 16 : 32;
    p.pReplay = pEntry->AuthBlock.R_Counter;
    p.pNonce = pEntry->AuthBlock.ANonce;
    SendToClient(pAd, pPort, pEntry, pkt, BuildKeyPacket(pkt, p));
    // This state makes ApWpaEAPOLKeyAction route the next plain key frame to the message 2
    // handler.
    pEntry->WpaState = AS_PTKSTART;
}

// Sorts a client's key frame by its key information bits first and by WpaState second, as the bits
// alone do not tell message 2 from a WPA message 4. The handlers read the frame again from Elem
// and check the replay counter and MIC themselves; only reports and requests have their MIC
// checked here.
void ApWpaEAPOLKeyAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr || Elem->MsgLen < kHdrLen || Elem->MsgLen > sizeof(Elem->Msg)) return;
    const ULONG portAuth = pPort->PortCfg.AuthMode;
    if (pAd->OpMode == OPMODE_AP && (portAuth < DOT11_AUTH_ALGO_WPA || portAuth == AP_AUTH_NONE)) return;
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, Elem->Msg + 10);
    if (pEntry == nullptr) return;
    ApKeyFrame k;
    if (!ReadKeyFrame(Elem->Msg, Elem->MsgLen, &k)) return;
    const UCHAR desc = k.Pkt[EAPOL_KEY_DESC_TYPE];
    if ((k.Pkt[0] != 1 && k.Pkt[0] != 2) || (desc != EAPOL_DESC_WPA && desc != EAPOL_DESC_RSN)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Key descripter does not match with WPA rule\n");
        return;
    }
    const UCHAR ver = k.Lo() & KEYINFO_LO_VERSION_MASK;
    // The descriptor version has to fit the cipher agreed at association: 1 for TKIP, 2 for CCMP.
    // It selects the MIC algorithm, so a mismatch is dropped before any key is used.
    if (pEntry->WepStatus == DOT11_CIPHER_ALGO_TKIP && ver != KEY_DESC_VER_TKIP) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Key descripter version not match(TKIP) \n");
        return;
    }
    if (ClientAes(pEntry) && ver != KEY_DESC_VER_AES) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Key descripter version not match(AES) \n");
        return;
    }
    // Relies on the order of the state values: anything below AS_INITPSK means that no handshake
    // has been started for this client.
    if (pEntry->Sst != SST_ASSOC || pEntry->WpaState < AS_INITPSK) return;
    const UCHAR hi = k.Hi();
    const bool mic = (hi & KEYINFO_HI_MIC) != 0;
    const bool secure = (hi & KEYINFO_HI_SECURE) != 0;
    const bool error = (hi & KEYINFO_HI_ERROR) != 0;
    const bool request = (hi & KEYINFO_HI_REQUEST) != 0;
    if (mic && request && error) {
        // A report counts only under the client's own key: no one else can start the countermeasures.
        if (pEntry->WpaState != AS_PTKINITDONE || !MicValid(&k, pEntry)) return;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "MIC, REQUEST, ERROR  are all 1, active countermeasure \n");
        ApWpaHandleMicFailure(pAd, pEntry);
        return;
    }
    // Message 2 and WPA message 4 both arrive without Secure, Request or Error. In AS_PTKSTART the
    // frame is taken as message 2, in AS_PTKINIT_NEGOTIATING as message 4; in other states it is
    // dropped.
    if (!secure && !request && !error) {
        if (pEntry->WpaState == AS_PTKSTART) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "%s: Call ApWpaPeerPairMsg2Action.\n", __func__);
            ApWpaPeerPairMsg2Action(pAd, pEntry, Elem);
        } else if (pEntry->WpaState == AS_PTKINIT_NEGOTIATING) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "%s: Call ApWpa1PeerPairMsg4Action.\n", __func__);
            ApWpa1PeerPairMsg4Action(pAd, pEntry, Elem);
        }
        return;
    }
    if (request && !error) {
        // A request counts only under the client's own key.
        if (pEntry->WpaState != AS_PTKINITDONE || !MicValid(&k, pEntry)) return;
        ApWpaHandleKeyRequest(pAd, pPort, pEntry, (k.Lo() & KEYINFO_LO_PAIRWISE) != 0);
        return;
    }
    // What remains are frames with the Secure bit: the client's group message 2, or message 4 of
    // an RSN client.
    if (!secure || request || error) return;
    const ULONG hdr = kHdrLen + ((Elem->Msg[0] & 0x80) != 0 ? 2 : 0);
    const ULONG auth = pEntry->AuthMode;
    if (auth == DOT11_AUTH_ALGO_WPA || auth == DOT11_AUTH_ALGO_WPA_PSK) {
        ApWpaPeerGroupMsg2Action(pAd, pEntry, Elem->Msg + hdr, Elem->MsgLen - hdr);
    } else if (auth == DOT11_AUTH_ALGO_RSNA || auth == DOT11_AUTH_ALGO_RSNA_PSK) {
        // For RSN both answers look alike, so the entry decides. Before AS_PTKINITDONE it is
        // message 4; afterwards it is a group answer only while GroupKeyDone is 0. With
        // GroupKeyDone set, the frame goes to the message 4 handler, which drops it because of the
        // state.
        if (pEntry->WpaState < AS_PTKINITDONE || pEntry->GroupKeyDone != 0)
            ApWpa2PeerPairMsg4Action(pAd, pEntry, Elem);
        else
            ApWpaPeerGroupMsg2Action(pAd, pEntry, Elem->Msg + hdr, Elem->MsgLen - hdr);
    }
}

void ApWpaPeerPairMsg2Action(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, const MLME_QUEUE_ELEM* Elem) {
    if (!EntryValid(pEntry) || pEntry->pPort == nullptr || Elem->MsgLen <= kMinKeyElem ||
        pEntry->WpaState < AS_PTKSTART) {
        return;
    }
    PPORT pPort = pEntry->pPort;
    ApKeyFrame k;
    if (!ReadKeyFrame(Elem->Msg, Elem->MsgLen, &k)) return;
    if (!ReplayEquals(k, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Replay Counter Different in msg 2 of 4-way handshake! \n");
        return;
    }
    UCHAR ptk[80] = {};
    // The PTK comes from the PMK, the ANonce sent last, both addresses and the client's nonce. The
    // client address is taken from offset 10 of the frame, the same bytes the entry was looked up
    // with.
    ApWpaDerivePtk(pAd, pPort->SoftAP.ApCfg.PMK, pEntry->AuthBlock.ANonce, pPort->CurrentAddress, k.Nonce(),
                   Elem->Msg + 10, ptk, 64);
    // Stored before the MIC is checked, because MicValid reads the KCK from the entry. If the MIC
    // fails, WpaState stays as it was and the next message 2 derives the PTK anew.
    PlatformMoveMemory(pEntry->AuthBlock.PTK, ptk, sizeof(pEntry->AuthBlock.PTK));
    PlatformSecureZeroMemory(ptk, sizeof(ptk));
    if (!MicValid(&k, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "MIC Different in msg 2 of 4-way handshake\n");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "MIC VALID in msg 2 of 4-way handshake\n");
    // The element of message 2 must be the one of the association request, whole: its id, length and body.
    const ULONG ieLen = pEntry->RSNIE_Len;
    const UCHAR ieId = ClientRsn(pEntry) ? IE_RSN : IE_VENDOR_SPECIFIC;
    // The order of the tests matters: the stored length is bounded first, then the received key
    // data must hold id, length and body before any of it is read. With a 20-byte stored body at
    // least 22 bytes of key data are needed, and the second byte must be 20.
    if (ieLen > sizeof(pEntry->RSN_IE) || k.DataLength() < 2 + ieLen || k.Data()[0] != ieId || k.Data()[1] != ieLen ||
        !PlatformEqualMemory(k.Data() + 2, pEntry->RSN_IE, ieLen)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC,
                 "ApWpaPeerPairMsg2Action::RSN_IE Different in msg 2 of 4-way handshake!\n");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "RSN_IE VALID in msg 2 of 4-way handshake\n");
    // Stops the message 1 retries first; an expiry from now on belongs to message 3.
    CancelRetry(pEntry);
    pEntry->WpaState = AS_PTKINIT_NEGOTIATING;
    // Without message 3 the timer still runs, so that the client is timed out.
    SendPairMsg3(pAd, pPort, pEntry);
    // The next expiry raises this to 11, which falls in the 4 to 20 range of
    // ApWpaRetryExecTimerCallback. A missing message 4 therefore ends the association; message 3
    // is not sent again.
    pEntry->ReTryCounter = 10;
    ArmRetry(pEntry, AP_WPA_RETRY_LONG_MS);
    pEntry->WpaState = AS_PTKINIT_NEGOTIATING;
}

void ApWpa1PeerPairMsg4Action(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, const MLME_QUEUE_ELEM* Elem) {
    if (!EntryValid(pEntry) || pEntry->pPort == nullptr || Elem->MsgLen <= kMinKeyElem ||
        pEntry->WpaState < AS_PTKINIT_NEGOTIATING) {
        return;
    }
    ApKeyFrame k;
    if (!ReadKeyFrame(Elem->Msg, Elem->MsgLen, &k)) return;
    // Message 4 answers message 3 with its replay counter: anything else (such as a repeated message 2,
    // which carries a valid MIC too) is no message 4.
    if (!ReplayEquals(k, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC,
                 "Replay Counter Different in msg 4 of 4-way handshake!!!!!!!!!! \n");
        return;
    }
    if (!MicValid(&k, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "MAC Different in msg 4 of 4-way handshake!\n");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "MAC Valid in msg 4 of 4-way handshake!\n");
    // The pairwise key goes in before group message 1 is sent, which also moves the state to
    // AS_PTKINITDONE, where the client's group answer is expected.
    InstallPairwiseKey(pAd, pEntry->pPort, pEntry);
    ApWpaSendGroupMsg1(pAd, pEntry);
    // The next expiry makes this 21, which repeats group message 1 once if GroupKeyDone is still
    // 0; the one after makes it 22, which disassociates the client.
    pEntry->ReTryCounter = 20;
    CancelRetry(pEntry);
    ArmRetry(pEntry, AP_WPA_RETRY_SHORT_MS);
}

void ApWpa2PeerPairMsg4Action(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, const MLME_QUEUE_ELEM* Elem) {
    // The limit is 24 + 104 = 128 bytes, the same as kMinKeyElem; ReadKeyFrame then checks the
    // actual lengths.
    if (!EntryValid(pEntry) || pEntry->pPort == nullptr || Elem->MsgLen <= kHdrLen + kMinRsnMsg4) return;
    // Only the answer to message 3: a repeated message 4 must not put the same key in again (that would
    // start its packet numbers over).
    if (pEntry->WpaState != AS_PTKINIT_NEGOTIATING) return;
    ApKeyFrame k;
    if (!ReadKeyFrame(Elem->Msg, Elem->MsgLen, &k)) return;
    if (!ReplayEquals(k, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Replay Counter Different in msg4 of 4-way handshake!\n");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "Replay Counter VALID in msg4 of 4-way handshake!\n");
    if (!MicValid(&k, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "MIC Different in msg4 of 4-way handshake!\n");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "MIC VALID in msg4 of 4-way handshake!\n");
    PPORT pPort = pEntry->pPort;
    InstallPairwiseKey(pAd, pPort, pEntry);
    // Nothing is left to wait for: message 3 already carried the GTK, so an RSN client needs no
    // group handshake here and the timer is not armed again.
    CancelRetry(pEntry);
    pEntry->GroupKeyDone = 1;
    // Tested against zero first so that the count of outstanding stations cannot wrap below zero.
    if (pPort->SoftAP.ApCfg.GKeyDoneStations != 0) --pPort->SoftAP.ApCfg.GKeyDoneStations;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "AP SETKEYS DONE - WPA2, AuthMode=%u, WepStatus=%u\n",
             pEntry->AuthMode, pEntry->WepStatus);
    P2pWPADone(pAd, pPort, pEntry, TRUE);
}

// ReTryCounter tells which wait has ended. The values 1 to 3 resend message 1, 4 to 20 give the
// client up, 21 repeats group message 1 and 22 or more disassociates. Handlers jump between these
// ranges by storing 10 or 20 before arming the timer. With no answer at all, message 1 goes out
// four times: the delayed start and expiries 1, 2 and 3.
void ApWpaRetryExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                 PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)FunctionContext;
    (void)SystemSpecific3;
    auto* pTimer = static_cast<PPLATFORM_TIMER>(SystemSpecific2);
    if (pTimer == nullptr) return;
    // The timer's UserWord carries the table entry. The entry and its adapter and port pointers
    // are tested before use, and nothing is sent or rearmed while the adapter is halting or gone.
    auto* pEntry = reinterpret_cast<PMAC_TAB_ENTRY>(static_cast<ULONG_PTR>(pTimer->UserWord));
    if (!EntryValid(pEntry) || pEntry->pAd == nullptr || pEntry->pPort == nullptr) return;
    PADAPTER pAd = pEntry->pAd;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED)) return;
    if (pEntry->ReTryCounter == AP_WPA_START_PENDING) {
        // The delayed start of the handshake: the first message 1, then the retries as usual.
        pEntry->ReTryCounter = 0;
        // If the client has left AS_INITPSK during the delay, the start is dropped and the timer
        // stays off.
        if (pEntry->WpaState != AS_INITPSK) return;
        ApWpaStart4WayHS(pAd, pEntry->pPort, pEntry);
        ArmRetry(pEntry, AP_WPA_RETRY_SHORT_MS);
        return;
    }
    ++pEntry->ReTryCounter;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "ApWpaRetryExecTimerCallback---> ReTryCounter=%d, WpaState=%d \n",
             pEntry->ReTryCounter, pEntry->WpaState);
    PPORT pPort = pEntry->pPort;
    if (pEntry->AuthMode != DOT11_AUTH_ALGO_WPA_PSK && pEntry->AuthMode != DOT11_AUTH_ALGO_RSNA_PSK) return;
    const UCHAR n = pEntry->ReTryCounter;
    if (n == 1 || n == 2) {
        if (pEntry->WpaState == AS_INITPSK_PRE || pEntry->WpaState == AS_INITPSK || pEntry->WpaState == AS_PTKSTART) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC,
                     "ApWpaRetryExecTimerCallback::ReTry MSG1 of 4-way Handshake\n");
            ApWpaStart4WayHS(pAd, pPort, pEntry);
            ArmRetry(pEntry, AP_WPA_RETRY_SHORT_MS);
        }
    } else if (n == 3) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "ApWpaRetryExecTimerCallback::Retry MSG1, the last try\n");
        ApWpaStart4WayHS(pAd, pPort, pEntry);
        // The last message 1 gets the longer wait; the next expiry, number 4, ends the attempt.
        ArmRetry(pEntry, AP_WPA_RETRY_LONG_MS);
    } else if (n >= 4 && n <= 20) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC,
                 "ApWpaRetryExecTimerCallback::MSG3 timeout, pEntry->ReTryCounter = %d\n", n);
        // Reached with 4 when no message 1 was answered and with 11 when message 3 was not.
        ApAssocCls3errAction(pAd, pEntry->wcid, pEntry->Addr);
    } else if (n == 21) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC,
                 "ApWpaRetryExecTimerCallback::ReTry 2-way group-key Handshake\n");
        // When the group key is already confirmed the timer is simply not armed again, which ends
        // the sequence.
        if (pEntry->GroupKeyDone == 0) {
            ApWpaSendGroupMsg1(pAd, pEntry);
            ArmRetry(pEntry, AP_WPA_RETRY_SHORT_MS);
        }
    } else if (n >= 22) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC,
                 "ApWpaRetryExecTimerCallback::Group Key HS exceed retry count, Disassociate client, "
                 "pEntry->ReTryCounter %d\n",
                 n);
        ApWpaSendDisassoc(pAd, pPort, pEntry, REASON_GROUP_KEY_HS_TIMEOUT);
    }
}

void ApWpaToWirelessSta(PADAPTER pAd, PPORT pPort, UCHAR Aid, const UCHAR* pHeader802_3, ULONG HdrLen,
                        const UCHAR* pData, ULONG DataLen) {
    if (pAd == nullptr || pPort == nullptr || pHeader802_3 == nullptr || HdrLen < 14 || pData == nullptr) return;
    constexpr ULONG kAt = kHdrLen + sizeof(EAPOL_LLC_SNAP);
    // Keeps the 802.11 header, the LLC/SNAP header and the data within one MLME buffer. The limit
    // is subtracted from the buffer size instead of adding to DataLen, so a huge DataLen cannot
    // wrap around.
    if (DataLen > MLME_BUFFER_SIZE - kAt) return;
    PVOID v = nullptr;
    const NDIS_STATUS status = MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &v);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s: Memory allocation failure (ndisStatus = %d).\n", __func__,
                 status);
        return;
    }
    auto* buf = static_cast<PUCHAR>(v);
    PlatformZeroMemory(buf, kHdrLen);
    buf[0] = 0x08;  // data
    buf[1] = 0x02;  // From-DS
    // In a From-DS frame address 1 is the receiver, address 2 the BSSID and address 3 the original
    // source, so the 802.3 destination goes to offset 4 and the 802.3 source to offset 16.
    PlatformMoveMemory(buf + 4, pHeader802_3, MAC_ADDR_LEN);
    PlatformMoveMemory(buf + 10, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(buf + 16, pHeader802_3 + 6, MAC_ADDR_LEN);
    PlatformMoveMemory(buf + kHdrLen, EAPOL_LLC_SNAP, sizeof(EAPOL_LLC_SNAP));
    PlatformMoveMemory(buf + kAt, pData, DataLen);
    PXCU pXcu = NdisCommonAllocateNetBufferList(pAd, pPort->PortNumber, buf, kAt + DataLen);
    // The key packet is wiped before the buffer returns to the pool, whether or not the allocation
    // above succeeded.
    PlatformSecureZeroMemory(buf, kAt + DataLen);
    MlmeFreeMemory(pAd, v);
    if (pXcu == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s: pXcu == NULL\n", __func__);
        return;
    }
    const NDIS_STATUS sent = ApDataSendPacket(pAd, pPort->PortNumber, pXcu);
    if (sent != NDIS_STATUS_SUCCESS) {
        // A unit that never reached a queue is completed here (counted as queued first).
        InterlockedIncrement(&pAd->pTxCfg->TxQueuedCnt);
        PlatformCompleteTxPacket(pAd, pXcu, sent);
    }
    // Wakes the dequeue thread so that the frame does not wait for other traffic; handshake frames
    // run against the retry timer.
    if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, " %s to Aid = %d \n", __func__, Aid);
}

void ApWpaSendDisassoc(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, USHORT Reason) {
    if (pAd == nullptr || pPort == nullptr || pEntry == nullptr) return;
    PVOID v = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &v) != NDIS_STATUS_SUCCESS) return;
    auto* buf = static_cast<PUCHAR>(v);
    // A copy on the stack, since the address is still needed in the call that deletes and resets
    // the entry it comes from.
    UCHAR addr[MAC_ADDR_LEN];
    PlatformMoveMemory(addr, pEntry->Addr, MAC_ADDR_LEN);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "ASSOC - Send DISASSOC Reason = %d frame to %x %x %x %x %x %x \n",
             Reason, addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
    // Subtype 10 is disassociation. The reason code follows the 24-byte header in little-endian
    // order, so reason 16 is sent as 10 00.
    MlmeInitMgmtHeader(pAd, pPort, buf, 10, 0, addr, pPort->PortCfg.Bssid);
    buf[kHdrLen] = static_cast<UCHAR>(Reason);
    buf[kHdrLen + 1] = static_cast<UCHAR>(Reason >> 8);
    NdisCommonMiniportMMRequest(pAd, buf, kHdrLen + 2, 0);
    MlmeFreeMemory(pAd, v);
    // The entry is reset here, so a caller must not rely on pEntry afterwards; the retry callback
    // makes this its last step.
    MacTableDeleteAndResetEntry(pAd, pPort, pEntry->Aid, addr, TRUE);
}

// Reports a miss for every lookup and zeroes whichever outputs are given, so a caller goes on
// without a cached PMK.
BOOLEAN ApWpaPmkCacheLookup(PADAPTER pAd, ULONG Flags, PULONG pOut1, PULONG pOut2) {
    (void)pAd;
    (void)Flags;
    if (pOut1 != nullptr) *pOut1 = 0;
    if (pOut2 != nullptr) *pOut2 = 0;
    return FALSE;
}
