// EAPOL-Key MICs, the fixed message-2 elements and the key hierarchy (PRF, PTK, GTK, nonces, key wrap,
// KDF-SHA256) of the supplicant and the authenticator.
#include "driver/security/eapol_key.h"

#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/security/crypto/hmac_md5.h"
#include "driver/security/crypto/hmac_sha1.h"
#include "driver/security/crypto/hmac_sha256.h"
#include "driver/security/crypto/keywrap.h"
#include "driver/sta/ie_parse.h"
#include "platform/kernel/ke.h"
#include "platform/ndis/dot11.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

// The PRF's input: label, a zero byte, the data and the counter. The longest, the pairwise expansion's, is
// 100 bytes; the buffer is on the stack, so it is kept small.
constexpr ULONG kPrfBufferLen = 128;
// The array ends in a NUL that is not part of the label, so callers pass the bare length (22 here,
// 19 and 12 for the two below). PRF adds the single zero separator itself; using sizeof would hash
// a second zero and change every derived key.
constexpr UCHAR kPairwiseLabel[] = "Pairwise key expansion";
constexpr UCHAR kGroupLabel[] = "Group key expansion";
constexpr UCHAR kNonceLabel[] = "Init Counter";

constexpr UCHAR kWpaIeTkip[24] = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                                  0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
constexpr UCHAR kWpaIeAes[24] = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x04,
                                 0x01, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
constexpr UCHAR kRsnIeTkip[22] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x01, 0x00, 0x00,
                                  0x0F, 0xAC, 0x02, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
constexpr UCHAR kRsnIeAes[22] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                                 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};

// The PTK input: min/max of the addresses, then of the nonces. Equal values are taken twice.
void PtkData(const UCHAR* pANonce, const UCHAR* pAA, const UCHAR* pSNonce, const UCHAR* pSA, UCHAR (&data)[76]) {
    // PlatformCompareMemoryOrder gives 1 when the first argument is the larger, 2 when it is the
    // smaller and 0 when they are equal. Testing for "not 1" puts the smaller value first and lets
    // equal values fill both halves, so no part of data stays unset.
    const bool aaFirst = PlatformCompareMemoryOrder(pAA, pSA, MAC_ADDR_LEN) != 1;
    PlatformMoveMemory(data, aaFirst ? pAA : pSA, MAC_ADDR_LEN);
    PlatformMoveMemory(data + 6, aaFirst ? pSA : pAA, MAC_ADDR_LEN);
    // The nonces are ordered independently of the addresses: AA may come first while SNonce
    // precedes ANonce. Both ends thus build the same 76 bytes (6 + 6 + 32 + 32) whatever their
    // role.
    const bool anFirst = PlatformCompareMemoryOrder(pANonce, pSNonce, 32) != 1;
    PlatformMoveMemory(data + 12, anFirst ? pANonce : pSNonce, 32);
    PlatformMoveMemory(data + 44, anFirst ? pSNonce : pANonce, 32);
}

// 32 PRF rounds over own address, zeros, the time, the previous output and the round number.
void NonceRounds(PADAPTER pAd, const UCHAR* pKey, const UCHAR* pAddress, PUCHAR pOut) {
    // Layout: address at 0, six zeros at 6, the time at 12, the previous output at 20 and the
    // round number at 52.
    UCHAR data[54] = {};
    // PRF writes whole 20-byte blocks, so a request for 32 bytes fills 40; a 32-byte array would
    // be overrun. The zero start value serves as the "previous output" of round 0.
    UCHAR result[40] = {};
    PlatformMoveMemory(data, pAddress, MAC_ADDR_LEN);
    for (USHORT i = 0; i < 32; ++i) {
        LARGE_INTEGER now{};
        KeQuerySystemTime(&now);
        const ULONGLONG t = static_cast<ULONGLONG>(now.QuadPart);
        // The time is stored least significant byte first, and is read again in each round.
        for (ULONG b = 0; b < 8; ++b) data[12 + b] = static_cast<UCHAR>(t >> (8 * b));
        PlatformMoveMemory(data + 20, result, 32);
        data[52] = static_cast<UCHAR>(i);
        data[53] = static_cast<UCHAR>(i >> 8);
        PRF(pAd, pKey, 32, kNonceLabel, 12, data, sizeof(data), result, 32);
    }
    // The 8 surplus bytes of the last block stay behind, so the caller needs room for 32 bytes
    // only.
    PlatformMoveMemory(pOut, result, 32);
    PlatformSecureZeroMemory(result, sizeof(result));
    PlatformSecureZeroMemory(data, sizeof(data));
}

}  // namespace

BOOLEAN WpaCalculateMic(UCHAR KeyDescVer, const UCHAR* pKck, const UCHAR* pEapol, ULONG Length, PUCHAR pMic) {
    if (KeyDescVer == KEY_DESC_VER_TKIP) {
        // HmacMd5 takes the key before the message, HmacSha1 below takes the message first.
        HmacMd5(pKck, 16, pEapol, Length, pMic);
        return TRUE;
    }
    if (KeyDescVer == KEY_DESC_VER_AES) {
        // HMAC-SHA1 yields 20 bytes but the MIC field holds 16, so the digest goes through a local
        // array rather than straight to pMic, which it would overrun by 4.
        UCHAR digest[20];
        HmacSha1(pEapol, Length, pKck, 16, digest);
        PlatformMoveMemory(pMic, digest, EAPOL_KEY_MIC_LEN);
        PlatformSecureZeroMemory(digest, sizeof(digest));
        return TRUE;
    }
    return FALSE;
}

BOOLEAN WpaCheckMic(UCHAR KeyDescVer, const UCHAR* pKck, PUCHAR pEapol, ULONG Length) {
    // A packet of at least 99 bytes contains the whole MIC field (offsets 81 to 96), so the copy
    // and the clearing below stay inside it.
    if (Length < EAPOL_KEY_DATA) return FALSE;
    UCHAR received[EAPOL_KEY_MIC_LEN];
    UCHAR computed[EAPOL_KEY_MIC_LEN] = {};
    // The received MIC must be saved before the field is cleared. As the field stays zero, a
    // second check of the same buffer would compare against zeros, so check a packet once.
    PlatformMoveMemory(received, pEapol + EAPOL_KEY_MIC, EAPOL_KEY_MIC_LEN);
    PlatformZeroMemory(pEapol + EAPOL_KEY_MIC, EAPOL_KEY_MIC_LEN);
    if (!WpaCalculateMic(KeyDescVer, pKck, pEapol, Length, computed)) return FALSE;
    UCHAR diff = 0;
    // Differences are collected with OR and judged after the loop, so the running time does not
    // tell how many leading bytes matched.
    for (ULONG i = 0; i < EAPOL_KEY_MIC_LEN; ++i) diff |= static_cast<UCHAR>(received[i] ^ computed[i]);
    return diff == 0;
}

const UCHAR* WpaFixedIe(UCHAR DescriptorType, ULONG PairwiseCipher, ULONG* pLength) {
    // The lengths below come from the TKIP arrays for both ciphers, so the TKIP and AES arrays of
    // one descriptor type must keep the same size.
    const bool aes = PairwiseCipher == DOT11_CIPHER_ALGO_CCMP;
    if (DescriptorType == EAPOL_DESC_WPA) {
        *pLength = sizeof(kWpaIeTkip);
        return aes ? kWpaIeAes : kWpaIeTkip;
    }
    *pLength = sizeof(kRsnIeTkip);
    return aes ? kRsnIeAes : kRsnIeTkip;
}

void PRF(PADAPTER pAd, const UCHAR* pKey, ULONG KeyLength, const UCHAR* pLabel, ULONG LabelLength, const UCHAR* pData,
         ULONG DataLength, PUCHAR pOut, ULONG Length) {
    (void)pAd;
    // The work buffer is the caller's stack, never the pool: a PRF that could fail would leave its output as
    // the caller had it (a zeroed group key, a zero nonce) and nobody would notice.
    UCHAR input[kPrfBufferLen];
    // The 2 covers the separator and the counter byte. The pairwise expansion needs 22 + 76 + 2 =
    // 100 bytes; a longer label or data must be matched by a larger kPrfBufferLen, or pOut is left
    // untouched.
    if (LabelLength + DataLength + 2 > kPrfBufferLen) return;
    PlatformMoveMemory(input, pLabel, LabelLength);
    input[LabelLength] = 0;
    PlatformMoveMemory(input + LabelLength + 1, pData, DataLength);
    const ULONG counterAt = LabelLength + 1 + DataLength;
    input[counterAt] = 0;
    // Rounded up: Length 48 gives 3 blocks and writes 60 bytes, so pOut needs room for the rounded
    // size, not just Length.
    const ULONG blocks = (Length + 19) / 20;
    for (ULONG i = 0; i < blocks; ++i) {
        HmacSha1(input, counterAt + 1, pKey, KeyLength, pOut + 20 * i);
        // The counter is the last hashed byte and starts at 0; it alone makes the blocks differ.
        ++input[counterAt];
    }
    PlatformSecureZeroMemory(input, counterAt + 1);
}

void WpaGetSmallerBytes(const UCHAR* pA, const UCHAR* pB, PUCHAR pOut, ULONG Length) {
    const ULONG order = PlatformCompareMemoryOrder(pA, pB, Length);
    // Equal inputs leave pOut with its former content, unlike PtkData, so the caller must have set
    // it or handle that case.
    if (order == 0) return;
    PlatformMoveMemory(pOut, order == 2 ? pA : pB, Length);
}

void WpaGetLargerBytes(const UCHAR* pA, const UCHAR* pB, PUCHAR pOut, ULONG Length) {
    const ULONG order = PlatformCompareMemoryOrder(pA, pB, Length);
    if (order == 0) return;
    PlatformMoveMemory(pOut, order == 1 ? pA : pB, Length);
}

// This and ApWpaDerivePtk must stay in step: a change to the label, the ordering or the input of
// one alone gives the two ends different keys.
void WpaDerivePtk(PADAPTER pAd, PPORT pPort, const UCHAR* pPmk, const UCHAR* pANonce, const UCHAR* pAA,
                  const UCHAR* pSNonce, const UCHAR* pSA, PUCHAR pOut, ULONG Length) {
    (void)pPort;
    UCHAR data[76];
    PtkData(pANonce, pAA, pSNonce, pSA, data);
    PRF(pAd, pPmk, 32, kPairwiseLabel, 22, data, sizeof(data), pOut, Length);
}

void ApWpaDerivePtk(PADAPTER pAd, const UCHAR* pPmk, const UCHAR* pANonce, const UCHAR* pAA, const UCHAR* pSNonce,
                    const UCHAR* pSA, PUCHAR pOut, ULONG Length) {
    // Equal addresses or nonces fill both halves with the value, as the supplicant does, so both sides
    // always agree.
    UCHAR data[76];
    PtkData(pANonce, pAA, pSNonce, pSA, data);
    PRF(pAd, pPmk, 32, kPairwiseLabel, 22, data, sizeof(data), pOut, Length);
}

void ApWpaDeriveGtk(PADAPTER pAd, const UCHAR* pGmk, const UCHAR* pGNonce, const UCHAR* pAA, PUCHAR pOut,
                    ULONG Length) {
    UCHAR data[38];
    // PRF output passes through this two-block array so that pOut gets exactly the bytes asked
    // for: Length 16 produces 20 bytes here and copies 16. The cap at 40 keeps PRF within the
    // array.
    UCHAR gtk[40] = {};
    PlatformMoveMemory(data, pAA, MAC_ADDR_LEN);
    PlatformMoveMemory(data + 6, pGNonce, 32);
    PRF(pAd, pGmk, 32, kGroupLabel, 19, data, sizeof(data), gtk, Length > 40 ? 40 : Length);
    PlatformMoveMemory(pOut, gtk, Length > 40 ? 40 : Length);
    PlatformSecureZeroMemory(gtk, sizeof(gtk));
}

void WpaGenerateNonce(PADAPTER pAd, PUCHAR pNonce) {
    // The PRF key is drawn afresh for every nonce: a nonce must not be predictable from the address and
    // the time alone.
    UCHAR key[32];
    KxGenRandom(key, sizeof(key));
    NonceRounds(pAd, key, pAd->CurrentAddress, pNonce);
    PlatformSecureZeroMemory(key, sizeof(key));
}

void ApWpaGenRandom(PADAPTER pAd, PPORT pPort, PUCHAR pRandom) {
    if (pAd == nullptr || pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s: pAd or pPort can't be NULL\n", __func__);
        return;
    }
    UCHAR* counter = pPort->SoftAP.KeyCounter;
    static constexpr UCHAR kZero[32] = {};
    // The counter lives in the port and persists between calls; all zeros means that no start
    // value has been drawn yet.
    if (PlatformEqualMemory(counter, kZero, sizeof(kZero))) KxGenRandom(counter, 32);  // secret start value
    NonceRounds(pAd, counter, pAd->CurrentAddress, pRandom);
    // Adds one to the counter as a big-endian number, carrying leftwards while a byte wraps: a
    // tail of 00 FF becomes 01 00. The next call thus runs PRF under another key even if the clock
    // has not moved.
    for (ULONG i = 32; i-- > 0;) {
        if (++counter[i] != 0) break;
    }
}

void ApWpaAesGtkkeyWrap(PADAPTER pAd, const UCHAR* pKek, const UCHAR* pPlain, ULONG Length, PUCHAR pOut) {
    (void)pAd;
    // A 16-byte key gives n = 2 and 24 bytes at pOut; for 20 bytes n is also 2 and the last 4 are
    // not wrapped.
    const ULONG n = (Length / 8) % 32;  // whole blocks only, at most 31
    if (AesKeyWrap(pKek, 128, pPlain, n * 8, pOut) != 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s: %u bytes cannot be wrapped\n", "ApWpaAesGtkkeyWrap", Length);
    }
}

void KdfSha256(const UCHAR* pKey, ULONG KeyLength, const UCHAR* pLabel, ULONG LabelLength, const UCHAR* pContext,
               ULONG ContextLength, PUCHAR pOut, ULONG Length) {
    // Layout: a two-byte counter, label, context, then the two-byte bit length, both numbers least
    // significant byte first. The zero fill supplies the counter's high byte.
    UCHAR buf[1024] = {};
    if (LabelLength + ContextLength > sizeof(buf) - 4) return;
    const USHORT bits = static_cast<USHORT>(8 * Length);
    ULONG at = 2;
    buf[0] = 1;
    PlatformMoveMemory(buf + at, pLabel, LabelLength);
    at += LabelLength;
    PlatformMoveMemory(buf + at, pContext, ContextLength);
    at += ContextLength;
    buf[at++] = static_cast<UCHAR>(bits);
    buf[at++] = static_cast<UCHAR>(bits >> 8);
    // For Length 48, bits is 384 (stored as 80 01) and (384 + 255) / 256 gives 2 rounds, so 64
    // bytes are written and pOut must hold them.
    for (ULONG i = 1; i <= (static_cast<ULONG>(bits) + 255) / 256; ++i) {
        HmacSha256Digest(pKey, KeyLength, buf, at, pOut + 32 * (i - 1), 32);
        ++buf[0];
    }
    PlatformSecureZeroMemory(buf, sizeof(buf));
}

void WpaMacHeaderInit(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, UCHAR bProtected, const UCHAR* pAddr) {
    PlatformZeroMemory(pHeader, 24);
    pHeader[0] = 0x08;
    pHeader[1] = static_cast<UCHAR>(0x01 | (bProtected ? 0x40 : 0x00));
    PlatformMoveMemory(pHeader + 4, pAddr, MAC_ADDR_LEN);
    PlatformMoveMemory(pHeader + 10, pPort->CurrentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(pHeader + 16, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    // The low four bits are the fragment number, left at 0: sequence 0x123 becomes 0x1230, sent as
    // 30 12. The counter is only read here, not advanced.
    const USHORT seq = static_cast<USHORT>(pAd->StaCfg.WpaTxSequence << 4);
    pHeader[22] = static_cast<UCHAR>(seq);
    pHeader[23] = static_cast<UCHAR>(seq >> 8);
}

// TRUE means the walk ended properly, not that a key was found, so check pGtk and pIgtk. A
// repeated KDE replaces the earlier one, and after FALSE the fields may hold one taken before the
// bad element. The pointers live only as long as pData.
BOOLEAN WpaReadGroupKeyKdes(const UCHAR* pData, ULONG Length, EAPOL_GROUP_KEYS* pKeys) {
    static constexpr UCHAR kRsnOui[3] = {0x00, 0x0F, 0xAC};
    constexpr UCHAR kKdeGtk = 1;
    constexpr UCHAR kKdeIgtk = 9;
    constexpr ULONG kKdeHeader = 4;  // OUI and data type
    PlatformZeroMemory(pKeys, sizeof(*pKeys));
    IE_CURSOR c{pData, Length, 0};
    const UCHAR* e = nullptr;
    for (;;) {
        const ULONG left = Length - c.Offset;
        // Padding is tested before the cursor parses it as an element. A lone DD in the last byte
        // counts too, and testing left == 1 first avoids reading past the data.
        if (left >= 1 && pData[c.Offset] == IE_VENDOR_SPECIFIC && (left == 1 || pData[c.Offset + 1] == 0)) {
            return TRUE;  // the padding
        }
        const IE_NEXT next = IeCursorNext(&c, &e);
        if (next == IE_NEXT_END) return TRUE;
        if (next == IE_NEXT_MALFORMED) return FALSE;
        // The minimum length of 4 ensures that the type byte e[5] lies within the element. Other
        // elements are skipped, not rejected.
        if (e[0] != IE_VENDOR_SPECIFIC || e[1] < kKdeHeader || !IeStartsWith(e, kRsnOui, sizeof(kRsnOui))) continue;
        const UCHAR type = e[5];
        if (type == kKdeGtk) {
            // Key id and Tx bit, a reserved byte, then the key.
            if (e[1] < kKdeHeader + 2 + 16 || e[1] > kKdeHeader + 2 + 32) return FALSE;
            // For example, 0x05 means index 1 with the Tx bit set.
            pKeys->GtkIndex = e[6] & 0x03;
            pKeys->GtkTx = (e[6] & 0x04) != 0 ? TRUE : FALSE;
            pKeys->pGtk = e + 8;
            // An element length of 22 leaves a 16-byte key, 38 leaves 32.
            pKeys->GtkLen = e[1] - (kKdeHeader + 2);
        } else if (type == kKdeIgtk) {
            // Key id (2 bytes), IPN (6), the key (16).
            if (e[1] != kKdeHeader + 2 + 6 + 16 || e[7] != 0 || (e[6] != 4 && e[6] != 5)) return FALSE;
            // The check above has required a zero high byte, so the low byte is the whole id.
            pKeys->IgtkIndex = e[6];
            pKeys->pIpn = e + 8;
            pKeys->pIgtk = e + 14;
        }
    }
}
