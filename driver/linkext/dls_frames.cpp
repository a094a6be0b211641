// DLS frames: the request, response and teardown we send through the access point, the checks of the ones
// it relays to us, and the STAKey request of a secured link. Frames are built and read byte by byte, every
// read bounded by the frame's length.
#include "driver/byte_order.h"
#include "driver/chip/phy_cfg.h"
#include "driver/datapath/xmit_sequence.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/linkext/dls.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/security/eapol_key.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/ie_parse.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kHdr = 24;
constexpr UCHAR kIeSupRates = 1;
constexpr UCHAR kIeExtRates = 50;
constexpr UCHAR kIeHtCap = 45;
constexpr USHORT kHtCap40Mhz = 0x0002;
// Fixed lengths (from the header) of each frame.
constexpr ULONG kReqFixed = kHdr + 18;      // ... capability, DLS timeout
constexpr ULONG kRspShort = kHdr + 16;      // status, destination, source
constexpr ULONG kRspFixed = kRspShort + 2;  // ... capability (status 0)
constexpr ULONG kTearDownLen = kHdr + 16;   // destination, source, reason
// The STAKey request.
constexpr ULONG kLlcLen = 8;
constexpr UCHAR kStaKeyOui[3] = {0x02, 0x5A, 0x71};
constexpr UCHAR kStaKeyDataType = 3;
constexpr ULONG kStaKeyDataLen = 12;
// The key material of the STAKey request's MIC: pairwise master key and both nonces of the key derivation.
// The operating system runs the 4-way handshake with the access point, so the driver never holds that
// link's KCK; the request is signed under a key of its own, derived for the access point and this adapter.
constexpr UCHAR kStaKeyMicMaterial[32] = {'d', 'i', 'r', 'e', 'c', 't', ' ', 'l', 'i', 'n', 'k',
                                          ' ', 'S', 'T', 'A', 'K', 'e', 'y', ' ', 'r', 'e', 'q',
                                          'u', 'e', 's', 't', ':', ' ', 'k', 'e', 'y', '.'};
static_assert(sizeof(kStaKeyMicMaterial) == 32, "the derivation reads 32 bytes of PMK and of each nonce");
constexpr ULONG kStaKeyPtkLen = 64;
constexpr ULONG kStaKeyPtkBuf = 80;  // the derivation writes whole 20-byte blocks
// Native Wi-Fi authentication and cipher values.
constexpr ULONG kAuthWpa = 3;
constexpr ULONG kAuthWpaPsk = 4;
constexpr ULONG kCipherCcmp = 4;

// Appends an element of at most 255 bytes; the new write position.
ULONG PutElement(PUCHAR pFrame, ULONG At, UCHAR Id, const void* pBody, UCHAR Len) {
    pFrame[At] = Id;
    pFrame[At + 1] = Len;
    PlatformMoveMemory(pFrame + At + 2, pBody, Len);
    return At + 2 + Len;
}

// Supported Rates, Extended Supported Rates and, under the HT rule, HT Capabilities; the new write
// position, 0 when HT elements are due but the port has no access-point entry.
ULONG PutRates(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG At) {
    const MLME_AUX& aux = pPort->MlmeAux;
    const UCHAR supLen = aux.SupRateLen > sizeof(aux.SupRate) ? sizeof(aux.SupRate) : aux.SupRateLen;
    const UCHAR extLen = aux.ExtRateLen > sizeof(aux.ExtRate) ? sizeof(aux.ExtRate) : aux.ExtRateLen;
    At = PutElement(pFrame, At, kIeSupRates, aux.SupRate, supLen);
    if (extLen != 0) At = PutElement(pFrame, At, kIeExtRates, aux.ExtRate, extLen);
    if (aux.HtCapabilityLen != 0 && IsHtPhyMode(pPort->CommonCfg.PhyMode)) {
        PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        if (pAp == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
            return 0;
        }
        HT_CAPABILITY_IE ht = aux.HtCapability;
        const ULONG bw = READ_PHY_CFG_BW(pAd, &pAp->TxPhyCfg);
        if (bw == 1 || bw == 2) ht.HtCapInfo = static_cast<USHORT>(ht.HtCapInfo | kHtCap40Mhz);
        At = PutElement(pFrame, At, kIeHtCap, &ht, SIZE_HT_CAP_IE);
    }
    return At;
}

// The header of a DLS frame to the access point and its category and action.
void PutHeader(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, UCHAR Action) {
    ActionFrameHeaderInit(pAd, pPort, pFrame, pPort->PortCfg.Bssid, pPort->PortCfg.Bssid);
    pFrame[kHdr] = CATEGORY_DLS_ACTION;
    pFrame[kHdr + 1] = Action;
}

// Steps over Supported Rates and Extended Supported Rates and takes an HT Capabilities element of at most
// 26 bytes that follows them. FALSE when an element runs past the frame.
bool ReadElements(const UCHAR* pFrame, ULONG Length, ULONG At, DLS_PEER_FRAME* pOut) {
    static constexpr UCHAR kOrder[3] = {kIeSupRates, kIeExtRates, kIeHtCap};
    for (UCHAR wanted : kOrder) {
        if (At + 2 > Length || pFrame[At] != wanted) continue;
        const UCHAR len = pFrame[At + 1];
        if (At + 2 + len > Length) return false;
        if (wanted == kIeHtCap && len <= SIZE_HT_CAP_IE) {
            PlatformMoveMemory(&pOut->HtCapability, pFrame + At + 2, len);
            pOut->HtCapabilityLen = SIZE_HT_CAP_IE;
        }
        At += 2 + len;
    }
    return true;
}

bool ReadCommon(const UCHAR* pFrame, ULONG Length, UCHAR Action, ULONG Fixed, DLS_PEER_FRAME* pOut) {
    if (pFrame == nullptr || pOut == nullptr || Length < Fixed) return false;
    PlatformZeroMemory(pOut, sizeof(*pOut));
    if (pFrame[kHdr] != CATEGORY_DLS_ACTION || pFrame[kHdr + 1] != Action) return false;
    pOut->Action = Action;
    PlatformMoveMemory(pOut->Addr2, pFrame + 10, MAC_ADDR_LEN);
    return true;
}

}  // namespace

// ---- checks of received frames ------------------------------------------------------------------------

BOOLEAN PeerDlsReqSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG Length, DLS_PEER_FRAME* pOut) {
    (void)pAd;
    if (!ReadCommon(pFrame, Length, ACTION_DLS_REQUEST, kReqFixed, pOut)) return FALSE;
    PlatformMoveMemory(pOut->DA, pFrame + kHdr + 2, MAC_ADDR_LEN);
    PlatformMoveMemory(pOut->SA, pFrame + kHdr + 8, MAC_ADDR_LEN);
    pOut->CapabilityInfo = KxGetLe16(pFrame + kHdr + 14);
    pOut->DlsTimeout = KxGetLe16(pFrame + kHdr + 16);
    return ReadElements(pFrame, Length, kReqFixed, pOut) ? TRUE : FALSE;
}

BOOLEAN PeerDlsRspSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG Length, DLS_PEER_FRAME* pOut) {
    (void)pAd;
    if (!ReadCommon(pFrame, Length, ACTION_DLS_RESPONSE, kRspShort, pOut)) return FALSE;
    pOut->StatusCode = KxGetLe16(pFrame + kHdr + 2);
    PlatformMoveMemory(pOut->DA, pFrame + kHdr + 4, MAC_ADDR_LEN);
    PlatformMoveMemory(pOut->SA, pFrame + kHdr + 10, MAC_ADDR_LEN);
    if (pOut->StatusCode != DLS_STATUS_SUCCESS) return TRUE;
    if (Length < kRspFixed) return FALSE;
    pOut->CapabilityInfo = KxGetLe16(pFrame + kRspShort);
    return ReadElements(pFrame, Length, kRspFixed, pOut) ? TRUE : FALSE;
}

BOOLEAN PeerDlsTearDownSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG Length, DLS_PEER_FRAME* pOut) {
    (void)pAd;
    if (!ReadCommon(pFrame, Length, ACTION_DLS_TEARDOWN, kTearDownLen, pOut)) return FALSE;
    PlatformMoveMemory(pOut->DA, pFrame + kHdr + 2, MAC_ADDR_LEN);
    PlatformMoveMemory(pOut->SA, pFrame + kHdr + 8, MAC_ADDR_LEN);
    pOut->ReasonCode = KxGetLe16(pFrame + kHdr + 14);
    return TRUE;
}

BOOLEAN MlmeDlsReqSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, DLS_ENTRY** ppEntry, USHORT* pReason) {
    if (pAd == nullptr || Elem == nullptr || ppEntry == nullptr || pReason == nullptr) return FALSE;
    if (Elem->MsgLen < sizeof(PVOID) + sizeof(USHORT)) return FALSE;
    PVOID p = nullptr;
    PlatformMoveMemory(&p, Elem->Msg, sizeof(p));
    *pReason = KxGetLe16(Elem->Msg + sizeof(PVOID));
    // Only an entry of this adapter's table is acted on.
    for (DLS_ENTRY& e : pAd->DLSEntry) {
        if (p == &e) {
            *ppEntry = &e;
            return TRUE;
        }
    }
    return FALSE;
}

// ---- frames we send -----------------------------------------------------------------------------------

ULONG DlsBuildRequest(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const DLS_ENTRY* pEntry) {
    if (pAd == nullptr || pPort == nullptr || pFrame == nullptr || pEntry == nullptr) return 0;
    PutHeader(pAd, pPort, pFrame, ACTION_DLS_REQUEST);
    PlatformMoveMemory(pFrame + kHdr + 2, pEntry->MacAddr, MAC_ADDR_LEN);
    PlatformMoveMemory(pFrame + kHdr + 8, pPort->CurrentAddress, MAC_ADDR_LEN);
    KxPutLe16(pFrame + kHdr + 14, pAd->StaActive.CapabilityInfo);
    KxPutLe16(pFrame + kHdr + 16, pEntry->TimeOut);
    return PutRates(pAd, pPort, pFrame, kReqFixed);
}

ULONG DlsBuildResponse(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const UCHAR* pRequester, USHORT StatusCode) {
    if (pAd == nullptr || pPort == nullptr || pFrame == nullptr || pRequester == nullptr) return 0;
    PutHeader(pAd, pPort, pFrame, ACTION_DLS_RESPONSE);
    KxPutLe16(pFrame + kHdr + 2, StatusCode);
    PlatformMoveMemory(pFrame + kHdr + 4, pRequester, MAC_ADDR_LEN);
    PlatformMoveMemory(pFrame + kHdr + 10, pPort->CurrentAddress, MAC_ADDR_LEN);
    if (StatusCode != DLS_STATUS_SUCCESS) return kRspShort;
    KxPutLe16(pFrame + kRspShort, pAd->StaActive.CapabilityInfo);
    return PutRates(pAd, pPort, pFrame, kRspFixed);
}

ULONG DlsBuildTearDown(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const UCHAR* pPeer, USHORT ReasonCode) {
    if (pAd == nullptr || pPort == nullptr || pFrame == nullptr || pPeer == nullptr) return 0;
    PutHeader(pAd, pPort, pFrame, ACTION_DLS_TEARDOWN);
    PlatformMoveMemory(pFrame + kHdr + 2, pPeer, MAC_ADDR_LEN);
    PlatformMoveMemory(pFrame + kHdr + 8, pPort->CurrentAddress, MAC_ADDR_LEN);
    KxPutLe16(pFrame + kHdr + 14, ReasonCode);
    return kTearDownLen;
}

BOOLEAN DlsBuildSTAKeyRequest(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const UCHAR* pPeer) {
    if (pAd == nullptr || pPort == nullptr || pFrame == nullptr || pPeer == nullptr) return FALSE;
    PlatformZeroMemory(pFrame, DLS_STAKEY_FRAME_LEN);
    pFrame[0] = 0x08;  // data
    pFrame[1] = 0x01;  // To-DS
    PlatformMoveMemory(pFrame + 4, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(pFrame + 10, pAd->CurrentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(pFrame + 16, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(pFrame + kHdr, EAPOL_LLC_SNAP, kLlcLen);
    PUCHAR e = pFrame + kHdr + kLlcLen;
    const ULONG auth = pPort->PortCfg.AuthMode;
    const bool ccmp = pPort->PortCfg.PairCipher == kCipherCcmp || pPort->PortCfg.GroupCipher == kCipherCcmp;
    const UCHAR version = ccmp ? KEY_DESC_VER_AES : KEY_DESC_VER_TKIP;
    e[0] = 1;
    e[1] = EAPOL_PACKET_KEY;
    e[2] = 0;
    e[3] = static_cast<UCHAR>(DLS_STAKEY_EAPOL_LEN - EAPOL_HEADER_LEN);
    e[EAPOL_KEY_DESC_TYPE] = (auth == kAuthWpa || auth == kAuthWpaPsk) ? EAPOL_DESC_WPA : EAPOL_DESC_RSN;
    e[EAPOL_KEY_INFO_HI] = KEYINFO_HI_MIC | KEYINFO_HI_SECURE | KEYINFO_HI_REQUEST;
    e[EAPOL_KEY_INFO_LO] = version;
    PlatformMoveMemory(e + EAPOL_KEY_REPLAY, pAd->StaCfg.ReplayCounter, 8);
    e[EAPOL_KEY_DATA_LEN + 1] = static_cast<UCHAR>(kStaKeyDataLen);
    PUCHAR d = e + EAPOL_KEY_DATA;
    d[0] = 221;
    d[1] = static_cast<UCHAR>(kStaKeyDataLen - 2);
    PlatformMoveMemory(d + 2, kStaKeyOui, sizeof(kStaKeyOui));
    d[5] = kStaKeyDataType;
    PlatformMoveMemory(d + 6, pPeer, MAC_ADDR_LEN);
    // The MIC key: the first 16 bytes of the PTK derived from the fixed material for our access point
    // (authenticator) and this adapter (supplicant).
    UCHAR ptk[kStaKeyPtkBuf];
    ApWpaDerivePtk(pAd, kStaKeyMicMaterial, kStaKeyMicMaterial, pPort->PortCfg.Bssid, kStaKeyMicMaterial,
                   pAd->CurrentAddress, ptk, kStaKeyPtkLen);
    const BOOLEAN signedOk = WpaCalculateMic(version, ptk, e, DLS_STAKEY_EAPOL_LEN, e + EAPOL_KEY_MIC);
    PlatformZeroMemory(ptk, sizeof(ptk));
    return signedOk;
}
