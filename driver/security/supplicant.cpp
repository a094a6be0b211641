// The station's own WPA-PSK / WPA2-PSK supplicant (MLME machine 6): message 1 answered by message 2,
// message 3 checked and answered by message 4 (the PTK installed, under WPA2 also the group keys its key
// data carries), the group message 1 of WPA and of WPA2 (a group rekey) opened and answered by group
// message 2 (the GTK, and under WPA2 the IGTK, installed first). Keys go to MlmeInfoWPAAddKeyProc, which
// also puts them into the chip. Group message 2 leaves through the data path, protected under the
// pairwise key with the counter of the link's other frames. Every frame that fails a check is dropped
// without an answer and without a state change.
//
// Key reinstallation: what message 1 gives (nonces, the PTK) is kept aside until a message 3 verifies
// under it; the replay counter moves only with a frame whose MIC verified; a repeated message 3 of the
// finished handshake is answered but its key is not installed again, and an installed key is never put in
// again with its counters reset (see MlmeInfoWPAAddKeyProc); an all-zero key is never installed.
#include "driver/chip/radio_power.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/security/crypto/arc4.h"
#include "driver/security/crypto/keywrap.h"
#include "driver/security/eapol_key.h"
#include "driver/security/security.h"
#include "driver/sta/ie_parse.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/ndis/dot11.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kFileNumber = 73;
constexpr ULONG kHdrLen = 24;
constexpr ULONG kPacketAt = kHdrLen + sizeof(EAPOL_LLC_SNAP);  // the EAPOL packet in a frame we build
constexpr ULONG kMaxEapol = 1024;                              // the longest key frame taken
constexpr ULONG kPortRenegotiating = 2;
constexpr ULONG kKeyRecordLen = 72;
constexpr UCHAR kSubtypeDeauth = 12;
constexpr USHORT kReasonIeIn4WayDiffers = 17;  // the element of the 4-way handshake differs from the beacon's

// A received key frame, the EAPOL packet copied out so that its MIC field can be zeroed for the check.
struct KeyFrame {
    const UCHAR* pHeader;  // the 802.11 header as received
    UCHAR Pkt[kMaxEapol];
    ULONG Len;  // 4 + body length
    UCHAR Lo() const { return Pkt[EAPOL_KEY_INFO_LO]; }
    UCHAR Hi() const { return Pkt[EAPOL_KEY_INFO_HI]; }
    UCHAR Version() const { return Lo() & KEYINFO_LO_VERSION_MASK; }
    USHORT KeyLength() const { return static_cast<USHORT>((Pkt[EAPOL_KEY_LENGTH] << 8) | Pkt[EAPOL_KEY_LENGTH + 1]); }
    ULONG DataLength() const {
        return (static_cast<ULONG>(Pkt[EAPOL_KEY_DATA_LEN]) << 8) | Pkt[EAPOL_KEY_DATA_LEN + 1];
    }
    const UCHAR* Data() const { return Pkt + EAPOL_KEY_DATA; }
};

PPORT ElemPort(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    return Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
}

// Takes the EAPOL-Key packet out of a queued data frame: LLC/SNAP of EAPOL, packet type 3, a body that
// fits the frame and holds the whole descriptor, key data that fits the body. FALSE for anything else.
bool ReadKeyFrame(const MLME_QUEUE_ELEM* Elem, KeyFrame* k) {
    const UCHAR* f = Elem->Msg;
    const ULONG len = Elem->MsgLen;
    if (len < kHdrLen || len > sizeof(Elem->Msg)) return false;
    const ULONG hdr = kHdrLen + ((f[0] & 0x80) != 0 ? 2 : 0);  // a QoS data header carries its QoS control
    if (len < hdr + sizeof(EAPOL_LLC_SNAP) + EAPOL_KEY_DATA ||
        !PlatformEqualMemory(f + hdr, EAPOL_LLC_SNAP, sizeof(EAPOL_LLC_SNAP))) {
        return false;
    }
    const UCHAR* p = f + hdr + sizeof(EAPOL_LLC_SNAP);
    const ULONG avail = len - hdr - sizeof(EAPOL_LLC_SNAP);
    const ULONG body = (static_cast<ULONG>(p[2]) << 8) | p[3];
    if (p[1] != EAPOL_PACKET_KEY || body < EAPOL_KEY_BODY_FIXED || EAPOL_HEADER_LEN + body > avail ||
        EAPOL_HEADER_LEN + body > kMaxEapol) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "EAPOL-Key frame length does not hold its body\n");
        return false;
    }
    k->pHeader = f;
    k->Len = EAPOL_HEADER_LEN + body;
    PlatformMoveMemory(k->Pkt, p, k->Len);
    if (EAPOL_KEY_DATA + k->DataLength() > k->Len) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Key data length %u beyond the EAPOL body\n", k->DataLength());
        return false;
    }
    return true;
}

bool IsAes(PPORT pPort) { return pPort->PortCfg.WepStatus == DOT11_CIPHER_ALGO_CCMP; }
// Bytes of the group key the network's group cipher needs: TKIP carries its two Michael keys.
ULONG GroupKeyLength(PPORT pPort) {
    const ULONG group = pPort->PortCfg.GroupCipher;
    const bool tkip = group == DOT11_CIPHER_ALGO_TKIP || (group != DOT11_CIPHER_ALGO_CCMP && !IsAes(pPort));
    return tkip ? 32 : 16;
}
UCHAR CipherDescVer(PPORT pPort) { return IsAes(pPort) ? KEY_DESC_VER_AES : KEY_DESC_VER_TKIP; }

// Replay counter of the frame greater than the last one accepted under a verified MIC (big-endian, unsigned).
bool ReplayNewer(PADAPTER pAd, const KeyFrame& k) {
    return PlatformCompareMemoryOrder(k.Pkt + EAPOL_KEY_REPLAY, pAd->StaCfg.ReplayCounter, 8) == 1;
}

bool AllZero(const UCHAR* p, ULONG n) {
    UCHAR acc = 0;
    for (ULONG i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

// The MIC of the frame under a KCK; the frame's MIC field is put back whatever the outcome, so that
// another KCK can be tried.
bool MicVerifies(KeyFrame& k, const UCHAR* pKck) {
    UCHAR mic[EAPOL_KEY_MIC_LEN];
    PlatformMoveMemory(mic, k.Pkt + EAPOL_KEY_MIC, sizeof(mic));
    const bool ok = WpaCheckMic(k.Version(), pKck, k.Pkt, k.Len) == TRUE;
    PlatformMoveMemory(k.Pkt + EAPOL_KEY_MIC, mic, sizeof(mic));
    return ok;
}

void NextSequence(PADAPTER pAd, bool rsn) {
    USHORT& seq = pAd->StaCfg.WpaTxSequence;
    seq = static_cast<USHORT>(rsn ? (seq + 1) & 0xFFF : seq + 1);
}

// The fixed part of an answer in pPkt (zeroed first): EAPOL version 1, type 3, body 95 + DataLength.
void BuildAnswer(PUCHAR pPkt, UCHAR DescType, UCHAR Lo, UCHAR Hi, const KeyFrame& k, const UCHAR* pReplay,
                 const UCHAR* pNonce, const UCHAR* pData, ULONG DataLength) {
    PlatformZeroMemory(pPkt, EAPOL_KEY_DATA + DataLength);
    const ULONG body = EAPOL_KEY_BODY_FIXED + DataLength;
    pPkt[0] = 1;
    pPkt[1] = EAPOL_PACKET_KEY;
    pPkt[2] = static_cast<UCHAR>(body >> 8);
    pPkt[3] = static_cast<UCHAR>(body);
    pPkt[EAPOL_KEY_DESC_TYPE] = DescType;
    pPkt[EAPOL_KEY_INFO_HI] = Hi;
    pPkt[EAPOL_KEY_INFO_LO] = Lo;
    pPkt[EAPOL_KEY_LENGTH] = k.Pkt[EAPOL_KEY_LENGTH];
    pPkt[EAPOL_KEY_LENGTH + 1] = k.Pkt[EAPOL_KEY_LENGTH + 1];
    PlatformMoveMemory(pPkt + EAPOL_KEY_REPLAY, pReplay, 8);
    if (pNonce != nullptr) PlatformMoveMemory(pPkt + EAPOL_KEY_NONCE, pNonce, 32);
    pPkt[EAPOL_KEY_DATA_LEN] = static_cast<UCHAR>(DataLength >> 8);
    pPkt[EAPOL_KEY_DATA_LEN + 1] = static_cast<UCHAR>(DataLength);
    if (DataLength != 0) PlatformMoveMemory(pPkt + EAPOL_KEY_DATA, pData, DataLength);
}

// Header, LLC/SNAP and the packet (built at kPacketAt) of an answer in an MLME buffer; MIC under the KCK
// pKck. The whole frame length.
ULONG FinishAnswer(PADAPTER pAd, PPORT pPort, PUCHAR pBuf, UCHAR bProtected, const UCHAR* pAddr1, const UCHAR* pKck) {
    PUCHAR pkt = pBuf + kPacketAt;
    const ULONG len = EAPOL_HEADER_LEN + ((static_cast<ULONG>(pkt[2]) << 8) | pkt[3]);
    WpaCalculateMic(pkt[EAPOL_KEY_INFO_LO] & KEYINFO_LO_VERSION_MASK, pKck, pkt, len, pkt + EAPOL_KEY_MIC);
    WpaMacHeaderInit(pAd, pPort, pBuf, bProtected, pAddr1);
    const USHORT duration = static_cast<USHORT>(pPort->SifsTime + XmitCalcDuration(pAd, pPort->CommonCfg.TxRate, 14));
    pBuf[2] = static_cast<UCHAR>(duration);
    pBuf[3] = static_cast<UCHAR>(duration >> 8);
    PlatformMoveMemory(pBuf + kHdrLen, EAPOL_LLC_SNAP, sizeof(EAPOL_LLC_SNAP));
    return kPacketAt + len;
}

PUCHAR TakeBuffer(PADAPTER pAd, ULONG Line) {
    PVOID p = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, Line), &p) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<PUCHAR>(p);
}

void SendAndFree(PADAPTER pAd, PUCHAR pBuf, ULONG Length) {
    NdisCommonMiniportMMRequest(pAd, pBuf, Length, 0);  // it keeps a copy of its own
    MlmeFreeMemory(pAd, pBuf);
}

// Hands a key to the key installer, which also programs it into the chip; its status.
NDIS_STATUS InstallKey(PADAPTER pAd, PPORT pPort, ULONG KeyIndex, USHORT KeyLength, const UCHAR* pBssid,
                       const UCHAR* pRsc, ULONG RscLength, const UCHAR* pMaterial, ULONG MaterialLength) {
    alignas(8) UCHAR record[kKeyRecordLen] = {};
    auto* pKey = reinterpret_cast<NDIS_802_11_KEY*>(record);
    pKey->Length = kKeyRecordLen;
    pKey->KeyIndex = KeyIndex;
    pKey->KeyLength = KeyLength;
    PlatformMoveMemory(pKey->BSSID, pBssid, MAC_ADDR_LEN);
    ULONGLONG rsc = 0;
    for (ULONG i = 0; pRsc != nullptr && i < RscLength && i < 8; ++i) rsc |= static_cast<ULONGLONG>(pRsc[i]) << (8 * i);
    pKey->KeyRSC = rsc;
    const ULONG n = MaterialLength < 32 ? MaterialLength : 32;
    PlatformMoveMemory(record + offsetof(NDIS_802_11_KEY, KeyMaterial), pMaterial, n);
    const NDIS_STATUS status = MlmeInfoWPAAddKeyProc(pAd, pPort, pKey);
    PlatformSecureZeroMemory(record, sizeof(record));
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "Key 0x%x not installed (0x%x)\n", KeyIndex,
                 static_cast<unsigned>(status));
    }
    return status;
}

// The group keys of opened key data (message 3 or the RSN group message 1): the GTK with the frame's key
// RSC, the IGTK with its own packet number. A key already in place keeps its receive counter, raised to the
// one given when that is higher (see MlmeInfoWPAAddKeyProc). FALSE when one did not go in.
bool InstallGroupKeys(PADAPTER pAd, PPORT pPort, const UCHAR* pRsc, const EAPOL_GROUP_KEYS& g) {
    const UCHAR* aa = pPort->PortCfg.Bssid;
    const ULONG gtkWord = g.GtkIndex | 0x20000000u | (g.GtkTx ? 0x80000000u : 0u);
    bool ok = InstallKey(pAd, pPort, gtkWord, static_cast<USHORT>(g.GtkLen), aa, pRsc, 6, g.pGtk, g.GtkLen) ==
              NDIS_STATUS_SUCCESS;
    if (g.pIgtk != nullptr) {
        ok = InstallKey(pAd, pPort, g.IgtkIndex | 0x20000000u, 16, aa, g.pIpn, 6, g.pIgtk, 16) == NDIS_STATUS_SUCCESS &&
             ok;
    }
    return ok;
}

// Opened key data that carries usable group keys: a GTK of the group cipher's length at least, neither it
// nor an IGTK all zero.
bool ReadUsableGroupKeys(PPORT pPort, const UCHAR* pPlain, ULONG PlainLength, EAPOL_GROUP_KEYS* g);

// The access point's own WPA (vendor 00-50-F2 type 1) or RSN element in pIes; nullptr without one.
const UCHAR* FindSecurityIe(const UCHAR* pIes, ULONG Length, bool rsn) {
    static constexpr UCHAR kWpaOuiType[4] = {0x00, 0x50, 0xF2, 0x01};
    IE_CURSOR c{pIes, Length, 0};
    const UCHAR* pEid = nullptr;
    while (IeCursorNext(&c, &pEid) == IE_NEXT_ELEMENT) {
        if (rsn && pEid[0] == IE_RSN) return pEid;
        if (!rsn && pEid[0] == IE_VENDOR_SPECIFIC && IeStartsWith(pEid, kWpaOuiType, sizeof(kWpaOuiType))) return pEid;
    }
    return nullptr;
}

// The security element message 3 carries against the one of the access point's beacon or probe response
// (kept at association): byte for byte the same, or the handshake is being downgraded.
bool SameSecurityIe(PADAPTER pAd, const UCHAR* pKeyData, ULONG KeyDataLength, bool rsn) {
    const STA_CFG& sta = pAd->StaCfg;
    const ULONG known = sta.ResVarIELen <= sizeof(sta.ResVarIEs) ? sta.ResVarIELen : sizeof(sta.ResVarIEs);
    const UCHAR* pBeacon = FindSecurityIe(sta.ResVarIEs, known, rsn);
    const UCHAR* pMsg3 = FindSecurityIe(pKeyData, KeyDataLength, rsn);
    if (pBeacon == nullptr || pMsg3 == nullptr || pBeacon[1] != pMsg3[1]) return false;
    return PlatformEqualMemory(pBeacon, pMsg3, static_cast<ULONG>(pBeacon[1]) + 2) == 1;
}

// Ends the handshake against an access point whose message 3 names other ciphers than its beacon: a
// deauthentication with reason 17, and the link taken down through the disconnect request.
void AbortDowngrade(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, " RSN IE mismatched msg 3 of 4-way handshake!!!!!!!!!! \n");
    PUCHAR buf = TakeBuffer(pAd, __LINE__);
    if (buf != nullptr) {
        MlmeInitMgmtHeader(pAd, pPort, buf, kSubtypeDeauth, 0, pPort->PortCfg.Bssid, pPort->PortCfg.Bssid);
        buf[kHdrLen] = static_cast<UCHAR>(kReasonIeIn4WayDiffers);
        buf[kHdrLen + 1] = 0;
        SendAndFree(pAd, buf, kHdrLen + 2);
    }
    WpaSupplicantReset(pAd);
    KXEnqueueInternalCmd(pAd, pPort, KX_CMD_DISCONNECT_REQUEST, nullptr, 0);
}

// The key data of a message 3 or group message 1 opened with the KEK into pOut (room for kMaxEapol bytes):
// AES key unwrap (descriptor version 2, its integrity value checked) or RC4 keyed with the key IV and the
// KEK (version 1). The plain length, 0 when it does not open.
ULONG OpenKeyData(const KeyFrame& k, const UCHAR* pKek, PUCHAR pOut) {
    const ULONG n = k.DataLength();
    if (k.Version() == KEY_DESC_VER_AES) {
        if (n < 24 || n % 8 != 0 || n - 8 > kMaxEapol) return 0;
        return AesKeyUnwrapData(pKek, 128, k.Data(), n, pOut) == TRUE ? n - 8 : 0;
    }
    if (n == 0 || n > kMaxEapol) return 0;
    UCHAR rc4Key[32];
    PlatformMoveMemory(rc4Key, k.Pkt + EAPOL_KEY_IV, 16);
    PlatformMoveMemory(rc4Key + 16, pKek, 16);
    Arc4Context rc4;
    Arc4Init(&rc4, rc4Key, sizeof(rc4Key));
    Arc4CryptDiscard256(&rc4, pOut, k.Data(), n);
    PlatformSecureZeroMemory(rc4Key, sizeof(rc4Key));
    PlatformSecureZeroMemory(&rc4, sizeof(rc4));
    return n;
}

// Message 1 of either mode: a new SNonce and the PTK it gives, kept aside, and message 2 under that PTK.
// Nothing of the key state in force changes: the frame carries no MIC.
bool PairMsg1(PADAPTER pAd, PPORT pPort, const KeyFrame& k, bool rsn) {
    STA_CFG& sta = pAd->StaCfg;
    // The authenticator is the access point of the link, not whatever address the frame came from.
    PlatformMoveMemory(pPort->PortCfg.RsnAuthenticatorAddr, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    const UCHAR* aa = pPort->PortCfg.Bssid;
    PUCHAR buf = TakeBuffer(pAd, __LINE__);
    if (buf == nullptr) return false;
    PlatformMoveMemory(sta.TReplayCounter, k.Pkt + EAPOL_KEY_REPLAY, 8);
    PlatformMoveMemory(sta.TANonce, k.Pkt + EAPOL_KEY_NONCE, 32);
    WpaGenerateNonce(pAd, sta.TSNonce);
    UCHAR ptk[80] = {};
    WpaDerivePtk(pAd, pPort, sta.PMK, sta.TANonce, aa, sta.TSNonce, pPort->CurrentAddress, ptk, 64);
    PlatformMoveMemory(sta.TPTK, ptk, sizeof(sta.TPTK));
    PlatformSecureZeroMemory(ptk, sizeof(ptk));
    sta.bTPtkValid = TRUE;
    NextSequence(pAd, rsn);
    const UCHAR desc = rsn ? EAPOL_DESC_RSN : EAPOL_DESC_WPA;
    if (rsn) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "%s: KeyDescVer = %s\n", __func__,
                 IsAes(pPort) ? "AES" : "TKIP");
    }
    ULONG ieLen = 0;
    const UCHAR* ie = WpaFixedIe(desc, pPort->PortCfg.WepStatus, &ieLen);
    BuildAnswer(buf + kPacketAt, desc, static_cast<UCHAR>(CipherDescVer(pPort) | KEYINFO_LO_PAIRWISE), KEYINFO_HI_MIC,
                k, sta.TReplayCounter, sta.TSNonce, ie, ieLen);
    SendAndFree(pAd, buf, FinishAnswer(pAd, pPort, buf, 0, aa, sta.TPTK));
    return true;
}

// Message 3 of either mode: checks, message 4, the PTK (and under WPA2 the group keys) installed.
bool PairMsg3(PADAPTER pAd, PPORT pPort, KeyFrame& k, bool rsn) {
    STA_CFG& sta = pAd->StaCfg;
    if (k.Version() != CipherDescVer(pPort)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Key descripter version of msg 3 does not match the cipher\n");
        return false;
    }
    // The PTK the frame answers to: the one of the last message 1 (its nonce), or the one in force when an
    // access point repeats message 3 of the finished handshake.
    const UCHAR* nonce = k.Pkt + EAPOL_KEY_NONCE;
    bool fresh = false;
    const UCHAR* ptk = nullptr;
    if (sta.bTPtkValid && PlatformEqualMemory(nonce, sta.TANonce, 32)) {
        fresh = true;
        ptk = sta.TPTK;
    } else if (sta.bPtkInstalled && PlatformEqualMemory(nonce, sta.ANonce, 32)) {
        ptk = sta.PTK;
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "ANonce of msg 3 differs from msg 1\n");
        return false;
    }
    if (!MicVerifies(k, ptk)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, " MIC Different in msg 3 of 4-way handshake!!!!!!!!!! \n");
        return false;
    }
    // Newer than every verified frame, and (a new handshake) than the message 1 it answers.
    if (!ReplayNewer(pAd, k) ||
        (fresh && PlatformCompareMemoryOrder(k.Pkt + EAPOL_KEY_REPLAY, sta.TReplayCounter, 8) != 1)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Replay counter of msg 3 not newer\n");
        return false;
    }
    const USHORT keyLength = k.KeyLength();
    if (keyLength != (IsAes(pPort) ? 16 : 32)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Key length %u of msg 3 is not the cipher's\n", keyLength);
        return false;
    }
    if (AllZero(ptk + 32, keyLength)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "msg 3: all-zero temporal key refused\n");
        return false;
    }
    // The key data: the access point's element (WPA: in the clear; WPA2: encrypted, with the group keys).
    PUCHAR plain = nullptr;
    ULONG plainLen = 0;
    EAPOL_GROUP_KEYS g{};
    if (rsn) {
        if ((k.Hi() & KEYINFO_HI_ENCRYPTED) == 0 || (plain = TakeBuffer(pAd, __LINE__)) == nullptr) return false;
        plainLen = OpenKeyData(k, ptk + 16, plain);
        if (plainLen == 0 || !ReadUsableGroupKeys(pPort, plain, plainLen, &g)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "msg 3: key data holds no usable group key\n");
            PlatformZeroMemory(plain, MLME_BUFFER_SIZE);
            MlmeFreeMemory(pAd, plain);
            return false;
        }
    }
    const bool sameIe =
        rsn ? SameSecurityIe(pAd, plain, plainLen, true) : SameSecurityIe(pAd, k.Data(), k.DataLength(), false);
    if (!sameIe) {
        if (plain != nullptr) {
            PlatformZeroMemory(plain, MLME_BUFFER_SIZE);
            MlmeFreeMemory(pAd, plain);
        }
        AbortDowngrade(pAd, pPort);
        return false;
    }
    PUCHAR buf = TakeBuffer(pAd, __LINE__);
    if (buf == nullptr) {
        if (plain != nullptr) MlmeFreeMemory(pAd, plain);
        return false;
    }
    // Verified: the handshake's PTK and nonces are now the ones in force.
    const bool rekey = fresh && sta.bPtkInstalled;
    if (fresh) {
        PlatformMoveMemory(sta.PTK, sta.TPTK, sizeof(sta.PTK));
        PlatformMoveMemory(sta.ANonce, sta.TANonce, 32);
        PlatformMoveMemory(sta.SNonce, sta.TSNonce, 32);
        PlatformZeroMemory(sta.TPTK, sizeof(sta.TPTK));
        sta.bTPtkValid = FALSE;
    }
    PlatformMoveMemory(sta.ReplayCounter, k.Pkt + EAPOL_KEY_REPLAY, 8);
    NextSequence(pAd, rsn);
    const UCHAR desc = rsn ? EAPOL_DESC_RSN : EAPOL_DESC_WPA;
    const UCHAR* aa = pPort->PortCfg.Bssid;
    const UCHAR hi = static_cast<UCHAR>(KEYINFO_HI_MIC | (rsn ? KEYINFO_HI_SECURE : 0));
    BuildAnswer(buf + kPacketAt, desc, static_cast<UCHAR>(k.Version() | KEYINFO_LO_PAIRWISE), hi, k, sta.ReplayCounter,
                nullptr, nullptr, 0);
    SendAndFree(pAd, buf, FinishAnswer(pAd, pPort, buf, 0, aa, sta.PTK));
    bool installed = true;
    if (fresh) {
        if (rekey) sta.PortSecured = kPortRenegotiating;
        installed = InstallKey(pAd, pPort, 0xE0000000, keyLength, aa, k.Pkt + EAPOL_KEY_RSC, 8, sta.PTK + 32, 32) ==
                    NDIS_STATUS_SUCCESS;
        // (A PTK the chip did not take is not in force: the access point's repeated message 3 brings it again.)
        sta.bPtkInstalled = installed ? TRUE : FALSE;
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "msg 3 repeated: answered, the PTK in force kept\n");
    }
    if (plain != nullptr) {
        installed = InstallGroupKeys(pAd, pPort, k.Pkt + EAPOL_KEY_RSC, g) && installed;
        PlatformZeroMemory(plain, MLME_BUFFER_SIZE);
        MlmeFreeMemory(pAd, plain);
    }
    return installed;
}

bool ReadUsableGroupKeys(PPORT pPort, const UCHAR* pPlain, ULONG PlainLength, EAPOL_GROUP_KEYS* g) {
    return WpaReadGroupKeyKdes(pPlain, PlainLength, g) && g->pGtk != nullptr && g->GtkLen >= GroupKeyLength(pPort) &&
           !AllZero(g->pGtk, g->GtkLen) && (g->pIgtk == nullptr || !AllZero(g->pIgtk, 16));
}

// A group message 1 newer than every verified frame, signed under the PTK in force.
bool GroupMsg1Verifies(PADAPTER pAd, KeyFrame& k) {
    STA_CFG& sta = pAd->StaCfg;
    if (!ReplayNewer(pAd, k)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Replay counter of group msg 1 not newer\n");
        return false;
    }
    if (!sta.bPtkInstalled || !MicVerifies(k, sta.PTK)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, " MIC Different in group msg 1 of 2-way handshake!!!!!!!!!! \n");
        return false;
    }
    return true;
}

// Group message 2 answering k under the PTK in force, protected under the pairwise key.
void SendGroupMsg2(PADAPTER pAd, PPORT pPort, const KeyFrame& k, bool rsn) {
    STA_CFG& sta = pAd->StaCfg;
    PUCHAR buf = TakeBuffer(pAd, __LINE__);
    if (buf == nullptr) return;
    NextSequence(pAd, rsn);
    const UCHAR lo = static_cast<UCHAR>(k.Version() | (k.Lo() & KEYINFO_LO_INDEX_MASK));
    BuildAnswer(buf + kPacketAt, rsn ? EAPOL_DESC_RSN : EAPOL_DESC_WPA, lo, KEYINFO_HI_MIC | KEYINFO_HI_SECURE, k,
                sta.ReplayCounter, nullptr, nullptr, 0);
    if (rsn) {
        // The key length of an RSN group message 2 is reserved (zero).
        buf[kPacketAt + EAPOL_KEY_LENGTH] = 0;
        buf[kPacketAt + EAPOL_KEY_LENGTH + 1] = 0;
    }
    const ULONG len = FinishAnswer(pAd, pPort, buf, 1, pPort->PortCfg.Bssid, sta.PTK);
    WpaHardTransmit(pAd, pPort, buf, len);
    MlmeFreeMemory(pAd, buf);
}

}  // namespace

BOOLEAN WpaMsgTypeSubst(UCHAR EAPType, ULONG* MsgType) {
    if (EAPType > 4) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "WpaMsgTypeSubst : return FALSE; \n");
        return FALSE;
    }
    *MsgType = EAPType;
    return TRUE;
}

void WpaStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    MlmeStateMachineInit(S, Trans, 1, 5, MlmeNullAction, 0, 0);
    MlmeStateMachineSetAction(S, 0, EAPOL_PACKET_KEY, WpaEAPOLKeyAction);
}

void WpaEAPOLKeyAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr) return;
    const ULONG auth = pPort->PortCfg.AuthMode;
    if (auth != DOT11_AUTH_ALGO_WPA_PSK && auth != DOT11_AUTH_ALGO_RSNA_PSK) return;
    KeyFrame k;
    if (!ReadKeyFrame(Elem, &k)) return;
    const UCHAR lo = k.Lo();
    const UCHAR hi = k.Hi();
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_SEC,
             "KeyInfo: ver %u type %u idx %u install %u ack %u mic %u secure %u error %u request %u ekd %u\n", lo & 7,
             (lo >> 3) & 1, (lo >> 4) & 3, (lo >> 6) & 1, lo >> 7, hi & 1, (hi >> 1) & 1, (hi >> 2) & 1, (hi >> 3) & 1,
             (hi >> 4) & 1);
    const bool rsn = auth == DOT11_AUTH_ALGO_RSNA_PSK;
    if (k.Pkt[0] != 1 || k.Pkt[EAPOL_KEY_DESC_TYPE] != (rsn ? EAPOL_DESC_RSN : EAPOL_DESC_WPA)) {
        DBGPRINT(
            TRACE_LEVEL_WARNING, DBG_COMP_SEC,
            rsn ? "Key descripter does not match with WPA2 rule\n" : "Key descripter does not match with WPA rule\n");
        return;
    }
    const ULONG cipher = pPort->PortCfg.WepStatus;
    if (cipher == DOT11_CIPHER_ALGO_CCMP && k.Version() != KEY_DESC_VER_AES) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Key descripter version not match AES\n");
        return;
    }
    if (cipher == DOT11_CIPHER_ALGO_TKIP && k.Version() != KEY_DESC_VER_TKIP) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Key descripter version not match TKIP\n");
        return;
    }
    static constexpr UCHAR kZero[8] = {};
    if (!ReplayNewer(pAd, k) && !PlatformEqualMemory(k.Pkt + EAPOL_KEY_REPLAY, kZero, 8)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Replay counter not newer\n");
        return;
    }
    const bool P = (lo & KEYINFO_LO_PAIRWISE) != 0, A = (lo & KEYINFO_LO_ACK) != 0;
    const bool M = (hi & KEYINFO_HI_MIC) != 0, S = (hi & KEYINFO_HI_SECURE) != 0, K = (hi & KEYINFO_HI_ENCRYPTED) != 0;
    const bool ER = (hi & (KEYINFO_HI_ERROR | KEYINFO_HI_REQUEST)) != 0;
    const UCHAR index = (lo & KEYINFO_LO_INDEX_MASK) >> 4;
    enum { kNone, kMsg1, kMsg3, kGroup1 } kind = kNone;
    if (rsn) {
        if (P && A && !K && !M && !S && !ER)
            kind = kMsg1;
        else if (P && K && A && M && S && !ER)
            kind = kMsg3;
        else if (!P && K && A && M && S && !ER)
            kind = kGroup1;  // a group rekey: without an answer the network's group traffic would be lost
    } else {
        if (P && index == 0 && A && !M && !S && !ER)
            kind = kMsg1;
        else if (P && index == 0 && A && M && !S && !ER)
            kind = kMsg3;
        else if (!P && index != 0 && A && M && S && !ER)
            kind = kGroup1;
    }
    STA_CFG& sta = pAd->StaCfg;
    const ULONG state = sta.WpaState;
    if (state == 0 || state > 4 || kind == kNone) return;
    if (kind == kMsg1) {
        if ((rsn ? Wpa2PairMsg1Action(pAd, Elem) : WpaPairMsg1Action(pAd, Elem)) == FALSE) return;
        // An unauthenticated message 1 leaves a finished handshake in force until its message 3 verifies.
        if (state < 3) sta.WpaState = 2;
    } else if (kind == kMsg3 && state >= 2) {
        if ((rsn ? Wpa2PairMsg3Action(pAd, Elem) : WpaPairMsg3Action(pAd, Elem)) == FALSE) return;
        sta.WpaState = 3;
    } else if (kind == kGroup1 && state >= 3) {
        if ((rsn ? Wpa2GroupMsg1Action(pAd, Elem) : WpaGroupMsg1Action(pAd, Elem)) == FALSE) return;
        sta.WpaState = 4;
    }
}

void WpaSupplicantReset(PADAPTER pAd) {
    STA_CFG& sta = pAd->StaCfg;
    if (sta.WpaState >= 1 && sta.WpaState <= 5) sta.WpaState = 1;
    PlatformZeroMemory(sta.ReplayCounter, sizeof(sta.ReplayCounter));
    PlatformZeroMemory(sta.PTK, sizeof(sta.PTK));
    PlatformZeroMemory(sta.TPTK, sizeof(sta.TPTK));
    PlatformZeroMemory(sta.ANonce, sizeof(sta.ANonce));
    PlatformZeroMemory(sta.SNonce, sizeof(sta.SNonce));
    PlatformZeroMemory(sta.TANonce, sizeof(sta.TANonce));
    PlatformZeroMemory(sta.TSNonce, sizeof(sta.TSNonce));
    PlatformZeroMemory(sta.TReplayCounter, sizeof(sta.TReplayCounter));
    sta.bTPtkValid = FALSE;
    sta.bPtkInstalled = FALSE;
}

BOOLEAN WpaPairMsg1Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    KeyFrame k;
    if (pPort == nullptr || !ReadKeyFrame(Elem, &k)) return FALSE;
    return PairMsg1(pAd, pPort, k, false) ? TRUE : FALSE;
}

BOOLEAN Wpa2PairMsg1Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    KeyFrame k;
    if (pPort == nullptr || !ReadKeyFrame(Elem, &k)) return FALSE;
    return PairMsg1(pAd, pPort, k, true) ? TRUE : FALSE;
}

BOOLEAN WpaPairMsg3Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    KeyFrame k;
    if (pPort == nullptr || !ReadKeyFrame(Elem, &k)) return FALSE;
    return PairMsg3(pAd, pPort, k, false) ? TRUE : FALSE;
}

BOOLEAN Wpa2PairMsg3Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    KeyFrame k;
    if (pPort == nullptr || !ReadKeyFrame(Elem, &k)) return FALSE;
    return PairMsg3(pAd, pPort, k, true) ? TRUE : FALSE;
}

BOOLEAN WpaGroupMsg1Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    KeyFrame k;
    if (pPort == nullptr || !ReadKeyFrame(Elem, &k) || !GroupMsg1Verifies(pAd, k)) return FALSE;
    STA_CFG& sta = pAd->StaCfg;
    const USHORT keyLength = k.KeyLength();
    if (keyLength < 16 || keyLength > 32 || keyLength < GroupKeyLength(pPort)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "Key length %u of group msg 1 is not the cipher's\n", keyLength);
        return FALSE;
    }
    const UCHAR* kek = sta.PTK + 16;
    UCHAR gtk[32] = {};
    if (IsAes(pPort)) {
        if (k.Version() != KEY_DESC_VER_AES || k.DataLength() < 24 || !AesKeyUnwrap(kek, gtk, k.Data())) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "GTK of group msg 1 cannot be unwrapped\n");
            return FALSE;
        }
    } else {
        if (k.Version() != KEY_DESC_VER_TKIP || k.DataLength() < 32) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "GTK of group msg 1 too short\n");
            return FALSE;
        }
        UCHAR rc4Key[32];
        PlatformMoveMemory(rc4Key, k.Pkt + EAPOL_KEY_IV, 16);
        PlatformMoveMemory(rc4Key + 16, kek, 16);
        Arc4Context rc4;
        Arc4Init(&rc4, rc4Key, sizeof(rc4Key));
        Arc4CryptDiscard256(&rc4, gtk, k.Data(), 32);
        PlatformSecureZeroMemory(rc4Key, sizeof(rc4Key));
        PlatformSecureZeroMemory(&rc4, sizeof(rc4));
    }
    if (AllZero(gtk, keyLength)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "group msg 1: all-zero group key refused\n");
        return FALSE;
    }
    PlatformMoveMemory(sta.ReplayCounter, k.Pkt + EAPOL_KEY_REPLAY, 8);
    // The key goes in before the answer leaves, so that the port is secured when the data path protects
    // the answer, with the frame's key RSC as the floor of its replay check. A group key already in place
    // (the access point repeating its message) keeps its receive counter, raised to that RSC when it is
    // higher.
    const NDIS_STATUS installed =
        InstallKey(pAd, pPort, static_cast<ULONG>((k.Lo() & KEYINFO_LO_INDEX_MASK) >> 4) | 0x20000000, keyLength,
                   pPort->PortCfg.Bssid, k.Pkt + EAPOL_KEY_RSC, 8, gtk, sizeof(gtk));
    PlatformSecureZeroMemory(gtk, sizeof(gtk));
    if (installed != NDIS_STATUS_SUCCESS) return FALSE;  // unanswered: the access point sends it again
    SendGroupMsg2(pAd, pPort, k, false);
    return TRUE;
}

BOOLEAN Wpa2GroupMsg1Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    KeyFrame k;
    if (pPort == nullptr || !ReadKeyFrame(Elem, &k) || !GroupMsg1Verifies(pAd, k)) return FALSE;
    STA_CFG& sta = pAd->StaCfg;
    PUCHAR plain = TakeBuffer(pAd, __LINE__);
    if (plain == nullptr) return FALSE;
    EAPOL_GROUP_KEYS g{};
    const ULONG plainLen = OpenKeyData(k, sta.PTK + 16, plain);
    bool ok = plainLen != 0 && ReadUsableGroupKeys(pPort, plain, plainLen, &g);
    if (!ok) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "group msg 1: key data holds no usable group key\n");
    } else {
        PlatformMoveMemory(sta.ReplayCounter, k.Pkt + EAPOL_KEY_REPLAY, 8);
        ok = InstallGroupKeys(pAd, pPort, k.Pkt + EAPOL_KEY_RSC, g);
    }
    PlatformZeroMemory(plain, MLME_BUFFER_SIZE);
    MlmeFreeMemory(pAd, plain);
    if (!ok) return FALSE;
    SendGroupMsg2(pAd, pPort, k, true);
    return TRUE;
}

void WpaHardTransmit(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length) {
    if (pAd == nullptr || pPort == nullptr || pFrame == nullptr || Length < kHdrLen || pAd->pTxCfg == nullptr) return;
    LeavePM4(pAd);
    if (pPort->SharedKey[0].KeyLen == 0) return;
    // Not encrypted here: the chip (or, under 802.11w, the ring writer) protects the link's data frames
    // under this key with a counter of its own, and a second counter under the same key would send the
    // same TSC or PN twice. The data path protects the frame with the one counter.
    PXCU pXcu = NdisCommonAllocateNetBufferList(pAd, pPort->PortNumber, pFrame, Length);
    if (pXcu == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "WpaHardTransmit: no frame holder\n");
        return;
    }
    const NDIS_STATUS sent = XmitSendPacket(pAd, pPort->PortNumber, pXcu);
    if (sent != NDIS_STATUS_SUCCESS) {
        InterlockedIncrement(&pAd->pTxCfg->TxQueuedCnt);  // completed as a queued unit
        PlatformCompleteTxPacket(pAd, pXcu, sent);
    }
    if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
}
