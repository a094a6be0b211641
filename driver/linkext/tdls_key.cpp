// TDLS peer key: the TPK derived from both addresses, both nonces and the BSSID, the AES-CMAC MICs of the
// setup response, confirm and teardown, and the checks of the three setup messages.
#include <cstring>

#include "driver/frame/platform_memory.h"
#include "driver/linkext/tdls.h"
#include "driver/security/crypto/cmac.h"
#include "driver/security/crypto/sha256_ctx.h"
#include "driver/security/eapol_key.h"
#include "platform/trace/trace.h"

namespace {

// Builds the shared key of a direct link and uses it to authenticate the setup messages. The three
// message functions climb the same ladder: RSN element, FTIE, lifetime and then, for messages 2
// and 3, the MIC. The initiator derives the key while processing message 2, which brings it the
// second nonce; the responder uses the key already stored in the link when message 3 arrives. The
// start of the TPK serves as the MIC key, and both ends must feed TdlsSetupMic the same bytes in
// the same order.
constexpr ULONG kAddrLen = 6;
constexpr ULONG kTpkContextLen = 2 * kAddrLen + 2 * TDLS_NONCE_LEN + kAddrLen + 2;
// Written as single characters so that sizeof gives 8; a string literal would add its terminating
// zero to the label and change every derived key.
constexpr UCHAR kTpkLabel[] = {'T', 'D', 'L', 'S', ' ', 'P', 'M', 'K'};

// Unsigned byte-by-byte order: TRUE when a sorts before b.
bool Lower(const UCHAR* a, const UCHAR* b, ULONG n) { return std::memcmp(a, b, n) < 0; }

bool AllZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// The RSN element checks of messages 2 and 3 (message 1 has its own order): 0 when it is the template.
USHORT CheckRsn(PPORT pPort, const UCHAR* pRsnIe, UCHAR RsnIeLen, bool bCapsApart) {
    const UCHAR* t = TdlsRsnTemplate(pPort);
    if (pRsnIe == nullptr || RsnIeLen == 0) return TDLS_STATUS_NO_RSN;
    if (RsnIeLen < 3 || pRsnIe[2] == 0) return TDLS_STATUS_DROP;
    // This check and the next test only the length their own bytes need: the AKM suite ends at
    // byte 20, the capabilities at byte 22. A shorter element, say 18 bytes, skips both and fails
    // the full comparison below as INVALID_RSN.
    if (RsnIeLen >= 20 && std::memcmp(pRsnIe + 16, t + 16, 4) != 0) return TDLS_STATUS_INVALID_AKM;
    if (bCapsApart && RsnIeLen >= 22 && std::memcmp(pRsnIe + 20, t + 20, 2) != 0) return TDLS_STATUS_INVALID_RSN_CAP;
    if (RsnIeLen != TDLS_RSN_IE_LEN || std::memcmp(pRsnIe, t, TDLS_RSN_IE_LEN) != 0) return TDLS_STATUS_INVALID_RSN;
    return TDLS_STATUS_SUCCESS;
}

// A missing, wrongly sized or wrongly typed element counts as too short a lifetime, so callers
// need no separate check. The length test must stay ahead of the reads.
bool TiBelow(const UCHAR* pTiIe, UCHAR TILen, ULONG Minimum) {
    return pTiIe == nullptr || TILen != TDLS_TI_IE_LEN || pTiIe[2] != TDLS_TI_KEY_LIFETIME ||
           TdlsTimeoutIntervalValue(pTiIe) < Minimum;
}

USHORT MicCtrl(const UCHAR* pFtIe) { return static_cast<USHORT>(pFtIe[2] | (pFtIe[3] << 8)); }

}  // namespace

// Reads a little-endian value from bytes 3 to 6, so the caller must already have checked the
// length. C0 A8 00 00 gives 0xA8C0, or 43200. The casts come before the shifts because a byte of
// 0x80 or more shifted by 24 would overflow a signed int.
ULONG TdlsTimeoutIntervalValue(const UCHAR* pTiIe) {
    return static_cast<ULONG>(pTiIe[3]) | (static_cast<ULONG>(pTiIe[4]) << 8) | (static_cast<ULONG>(pTiIe[5]) << 16) |
           (static_cast<ULONG>(pTiIe[6]) << 24);
}

void TdlsDeriveTpk(const UCHAR* pAddrA, const UCHAR* pAddrB, const UCHAR* pNonceA, const UCHAR* pNonceB,
                   const UCHAR* pBssid, PUCHAR pTpk, PUCHAR pTpkName) {
    // Both sides sort the addresses and the nonces, so either order of the arguments gives one key.
    const bool aFirst = Lower(pAddrA, pAddrB, kAddrLen);
    // The nonces are sorted independently of the addresses: the lower nonce may well belong to the
    // higher address.
    const bool nFirst = Lower(pNonceA, pNonceB, TDLS_NONCE_LEN);
    const UCHAR* pAddrLo = aFirst ? pAddrA : pAddrB;
    const UCHAR* pAddrHi = aFirst ? pAddrB : pAddrA;
    const UCHAR* pNonceLo = nFirst ? pNonceA : pNonceB;
    const UCHAR* pNonceHi = nFirst ? pNonceB : pNonceA;
    // TPK-Key-Input = SHA-256(min nonce || max nonce).
    UCHAR nonces[2 * TDLS_NONCE_LEN];
    std::memcpy(nonces, pNonceLo, TDLS_NONCE_LEN);
    std::memcpy(nonces + TDLS_NONCE_LEN, pNonceHi, TDLS_NONCE_LEN);
    UCHAR keyInput[32];
    Sha256Digest(nonces, sizeof(nonces), keyInput);
    // TPK = KDF-SHA-256-256(TPK-Key-Input, "TDLS PMK", min addr || max addr || BSSID).
    UCHAR ctx[3 * kAddrLen];
    std::memcpy(ctx, pAddrLo, kAddrLen);
    std::memcpy(ctx + kAddrLen, pAddrHi, kAddrLen);
    std::memcpy(ctx + 2 * kAddrLen, pBssid, kAddrLen);
    KdfSha256(keyInput, sizeof(keyInput), kTpkLabel, sizeof(kTpkLabel), ctx, sizeof(ctx), pTpk, TDLS_TPK_LEN);
    // The name: the first 16 bytes of SHA-256 over both addresses, both nonces, the BSSID and the key length.
    UCHAR named[kTpkContextLen];
    ULONG n = 0;
    std::memcpy(named + n, pAddrLo, kAddrLen);
    n += kAddrLen;
    std::memcpy(named + n, pAddrHi, kAddrLen);
    n += kAddrLen;
    std::memcpy(named + n, nonces, sizeof(nonces));
    n += sizeof(nonces);
    std::memcpy(named + n, pBssid, kAddrLen);
    n += kAddrLen;
    named[n++] = 0x00;  // 256 bits, little-endian
    named[n++] = 0x01;
    UCHAR digest[32];
    Sha256Digest(named, n, digest);
    std::memcpy(pTpkName, digest, TDLS_TPK_NAME_LEN);
    // This digest is the key that the TPK is expanded from, so it must not linger on the stack; a
    // plain memset of a dying local could be optimised away.
    PlatformSecureZeroMemory(keyInput, sizeof(keyInput));
}

// Callers pass the addresses by role, initiator first, whichever end is computing; swapping them
// would give a different MIC. The MIC covers the FTIE with its own MIC field zeroed, which is done
// in the local copy, leaving the received element intact.
void TdlsSetupMic(const UCHAR* pKck, const UCHAR* pInitiator, const UCHAR* pResponder, UCHAR Seq, const UCHAR* pLinkId,
                  const UCHAR* pRsnIe, ULONG RsnIeLen, const UCHAR* pTiIe, const UCHAR* pFtIe, PUCHAR pMic) {
    UCHAR buf[2 * kAddrLen + 1 + TDLS_LINK_ID_IE_LEN + TDLS_MAX_RSN_IE_LEN + TDLS_TI_IE_LEN + TDLS_FTIE_LEN];
    ULONG n = 0;
    std::memcpy(buf + n, pInitiator, kAddrLen);
    n += kAddrLen;
    std::memcpy(buf + n, pResponder, kAddrLen);
    n += kAddrLen;
    buf[n++] = Seq;
    std::memcpy(buf + n, pLinkId, TDLS_LINK_ID_IE_LEN);
    n += TDLS_LINK_ID_IE_LEN;
    // A length beyond the buffer's share is taken as zero, so the element is left out instead of
    // overrunning buf.
    const ULONG rsnLen = RsnIeLen <= TDLS_MAX_RSN_IE_LEN ? RsnIeLen : 0;
    if (rsnLen != 0) std::memcpy(buf + n, pRsnIe, rsnLen);
    n += rsnLen;
    std::memcpy(buf + n, pTiIe, TDLS_TI_IE_LEN);
    n += TDLS_TI_IE_LEN;
    std::memcpy(buf + n, pFtIe, TDLS_FTIE_LEN);
    std::memset(buf + n + TDLS_FTIE_MIC_OFF, 0, TDLS_MIC_LEN);
    n += TDLS_FTIE_LEN;
    AesCmac(pKck, buf, static_cast<INT>(n), pMic);
}

void TdlsTearDownMic(const UCHAR* pKck, const UCHAR* pLinkId, USHORT Reason, UCHAR Token, const UCHAR* pFtIe,
                     PUCHAR pMic) {
    UCHAR buf[TDLS_LINK_ID_IE_LEN + 2 + 1 + 1 + TDLS_FTIE_LEN];
    ULONG n = 0;
    std::memcpy(buf + n, pLinkId, TDLS_LINK_ID_IE_LEN);
    n += TDLS_LINK_ID_IE_LEN;
    buf[n++] = static_cast<UCHAR>(Reason & 0xFF);
    buf[n++] = static_cast<UCHAR>(Reason >> 8);
    buf[n++] = Token;
    buf[n++] = 4;
    std::memcpy(buf + n, pFtIe, TDLS_FTIE_LEN);
    std::memset(buf + n + TDLS_FTIE_MIC_OFF, 0, TDLS_MIC_LEN);
    n += TDLS_FTIE_LEN;
    AesCmac(pKck, buf, static_cast<INT>(n), pMic);
}

USHORT TdlsTPKMsg1Process(PADAPTER pAd, PPORT pPort, TdlsLinkEntry* pLink, const UCHAR* pRsnIe, UCHAR RsnIeLen,
                          const UCHAR* pFtIe, UCHAR FTLen, const UCHAR* pTiIe, UCHAR TILen) {
    (void)pAd;
    (void)pLink;
    if (!TdlsPortUsesRsna(pPort)) return TDLS_STATUS_NOT_RSNA;
    const USHORT rsn = CheckRsn(pPort, pRsnIe, RsnIeLen, false);
    if (rsn != TDLS_STATUS_SUCCESS) return rsn;
    // The responder has not contributed yet, so a first message must carry a zero MIC and a zero
    // ANonce. The length test comes first because the later tests read at fixed offsets.
    if (pFtIe == nullptr || FTLen != TDLS_FTIE_LEN || MicCtrl(pFtIe) != 0 ||
        !AllZero(pFtIe + TDLS_FTIE_MIC_OFF, TDLS_MIC_LEN) || !AllZero(pFtIe + TDLS_FTIE_ANONCE_OFF, TDLS_NONCE_LEN))
        return TDLS_STATUS_INVALID_FTIE;
    if (TiBelow(pTiIe, TILen, TDLS_KEY_LIFETIME)) return TDLS_STATUS_BAD_LIFETIME;
    return TDLS_STATUS_SUCCESS;
}

bool TdlsMicEqual(const UCHAR* pComputed, const UCHAR* pReceived) {
    UCHAR diff = 0;
    // Differences are gathered over the whole MIC with no early exit, so the time taken does not
    // reveal how many leading bytes matched.
    for (ULONG i = 0; i < TDLS_MIC_LEN; ++i) diff = static_cast<UCHAR>(diff | (pComputed[i] ^ pReceived[i]));
    return diff == 0;
}

USHORT TdlsTPKMsg2Process(PADAPTER pAd, PPORT pPort, TdlsLinkEntry* pLink, const UCHAR* pRsnIe, UCHAR RsnIeLen,
                          const UCHAR* pFtIe, UCHAR FTLen, const UCHAR* pTiIe, UCHAR TILen, PUCHAR pTpk,
                          PUCHAR pTpkName) {
    (void)pAd;
    const USHORT rsn = CheckRsn(pPort, pRsnIe, RsnIeLen, true);
    if (rsn != TDLS_STATUS_SUCCESS) return rsn;
    // The echoed SNonce must be the one stored in the link, which ties this response to our own
    // request.
    if (pFtIe == nullptr || FTLen != TDLS_FTIE_LEN || MicCtrl(pFtIe) != 0 ||
        std::memcmp(pFtIe + TDLS_FTIE_SNONCE_OFF, pLink->SNonce, TDLS_NONCE_LEN) != 0)
        return TDLS_STATUS_INVALID_FTIE;
    if (TiBelow(pTiIe, TILen, TDLS_KEY_LIFETIME)) return TDLS_STATUS_BAD_LIFETIME;
    UCHAR received[TDLS_MIC_LEN];
    std::memcpy(received, pFtIe + TDLS_FTIE_MIC_OFF, TDLS_MIC_LEN);
    // The key has to be derived before the MIC can be tested, since the MIC is keyed with it. pTpk
    // and pTpkName are therefore already overwritten when the check fails, and the caller may use
    // them only on TDLS_STATUS_SUCCESS.
    TdlsDeriveTpk(pPort->CurrentAddress, pLink->MacAddr, pFtIe + TDLS_FTIE_ANONCE_OFF, pFtIe + TDLS_FTIE_SNONCE_OFF,
                  pPort->PortCfg.Bssid, pTpk, pTpkName);
    UCHAR linkId[TDLS_LINK_ID_IE_LEN];
    TdlsInsertLinkIdentifierIE(linkId, pPort->PortCfg.Bssid, pPort->CurrentAddress, pLink->MacAddr);
    UCHAR mic[TDLS_MIC_LEN];
    TdlsSetupMic(pTpk, pPort->CurrentAddress, pLink->MacAddr, 2, linkId, pRsnIe, RsnIeLen, pTiIe, pFtIe, mic);
    if (TdlsMicEqual(mic, received)) return TDLS_STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TdlsTPKMsg2Process() MIC Error!!! \n");
    return TDLS_STATUS_DROP;
}

USHORT TdlsTPKMsg3Process(PADAPTER pAd, PPORT pPort, TdlsLinkEntry* pLink, const UCHAR* pRsnIe, UCHAR RsnIeLen,
                          const UCHAR* pFtIe, UCHAR FTLen, const UCHAR* pTiIe, UCHAR TILen) {
    (void)pAd;
    const USHORT rsn = CheckRsn(pPort, pRsnIe, RsnIeLen, true);
    if (rsn != TDLS_STATUS_SUCCESS) return rsn;
    if (pFtIe == nullptr || FTLen != TDLS_FTIE_LEN || MicCtrl(pFtIe) != 0 ||
        std::memcmp(pFtIe + TDLS_FTIE_SNONCE_OFF, pLink->SNonce, TDLS_NONCE_LEN) != 0 ||
        std::memcmp(pFtIe + TDLS_FTIE_ANONCE_OFF, pLink->ANonce, TDLS_NONCE_LEN) != 0)
        return TDLS_STATUS_INVALID_FTIE;
    // The minimum is the lifetime kept in the link, not the TDLS_KEY_LIFETIME constant used for
    // messages 1 and 2.
    if (TiBelow(pTiIe, TILen, pLink->KeyLifetime)) return TDLS_STATUS_BAD_LIFETIME;
    UCHAR linkId[TDLS_LINK_ID_IE_LEN];
    // Here the peer is the initiator, so its address goes first, the reverse of message 2. The
    // identifier is rebuilt from local state instead of being taken from the frame.
    TdlsInsertLinkIdentifierIE(linkId, pPort->PortCfg.Bssid, pLink->MacAddr, pPort->CurrentAddress);
    UCHAR mic[TDLS_MIC_LEN];
    TdlsSetupMic(pLink->TPK, pLink->MacAddr, pPort->CurrentAddress, 3, linkId, pRsnIe, RsnIeLen, pTiIe, pFtIe, mic);
    if (TdlsMicEqual(mic, pFtIe + TDLS_FTIE_MIC_OFF)) return TDLS_STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TdlsTPKMsg3Process() MIC Error!!! \n");
    return TDLS_STATUS_DROP;
}
