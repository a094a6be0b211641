// EAPOL-Key frames and the key hierarchy that the station's supplicant and the SoftAP's authenticator
// share: the key descriptor's layout and key-information bits, the MIC of a key frame, the fixed security
// elements of message 2, the 802.11i PRF and the PTK/GTK derivations, the two nonce generators, AES key
// wrap of key data, the KDF over HMAC-SHA256 and the station-to-AP data header of the supplicant's frames.
#pragma once

#include "driver/frame/adapter.h"

// The EAPOL packet (from its protocol-version byte): header, then the key descriptor.
constexpr ULONG EAPOL_HEADER_LEN = 4;
constexpr ULONG EAPOL_KEY_DESC_TYPE = 4;
constexpr ULONG EAPOL_KEY_INFO_HI = 5;
constexpr ULONG EAPOL_KEY_INFO_LO = 6;
constexpr ULONG EAPOL_KEY_LENGTH = 7;
constexpr ULONG EAPOL_KEY_REPLAY = 9;
constexpr ULONG EAPOL_KEY_NONCE = 17;
constexpr ULONG EAPOL_KEY_IV = 49;
constexpr ULONG EAPOL_KEY_RSC = 65;
constexpr ULONG EAPOL_KEY_ID = 73;
constexpr ULONG EAPOL_KEY_MIC = 81;
constexpr ULONG EAPOL_KEY_DATA_LEN = 97;
constexpr ULONG EAPOL_KEY_DATA = 99;
constexpr ULONG EAPOL_KEY_BODY_FIXED = 95;  // body length without key data
constexpr ULONG EAPOL_KEY_MIC_LEN = 16;
constexpr UCHAR EAPOL_PACKET_KEY = 3;
constexpr UCHAR EAPOL_DESC_RSN = 2;
constexpr UCHAR EAPOL_DESC_WPA = 254;
// The LLC/SNAP header of an EAPOL frame.
constexpr UCHAR EAPOL_LLC_SNAP[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};

// Key information: low byte (offset 6).
constexpr UCHAR KEYINFO_LO_VERSION_MASK = 0x07;
constexpr UCHAR KEYINFO_LO_PAIRWISE = 0x08;
constexpr UCHAR KEYINFO_LO_INDEX_MASK = 0x30;
constexpr UCHAR KEYINFO_LO_INSTALL = 0x40;
constexpr UCHAR KEYINFO_LO_ACK = 0x80;
// Key information: high byte (offset 5).
constexpr UCHAR KEYINFO_HI_MIC = 0x01;
constexpr UCHAR KEYINFO_HI_SECURE = 0x02;
constexpr UCHAR KEYINFO_HI_ERROR = 0x04;
constexpr UCHAR KEYINFO_HI_REQUEST = 0x08;
constexpr UCHAR KEYINFO_HI_ENCRYPTED = 0x10;

// Key descriptor versions: 1 HMAC-MD5 MIC and RC4 key data, 2 HMAC-SHA1-128 MIC and AES key wrap.
constexpr UCHAR KEY_DESC_VER_TKIP = 1;
constexpr UCHAR KEY_DESC_VER_AES = 2;

// The MIC of an EAPOL packet of Length bytes (its MIC field must read zero) under the 16-byte KCK: HMAC-MD5
// for version 1, the first 16 bytes of HMAC-SHA1 for version 2. FALSE (nothing written) for other versions.
BOOLEAN WpaCalculateMic(UCHAR KeyDescVer, const UCHAR* pKck, const UCHAR* pEapol, ULONG Length, PUCHAR pMic);
// Checks the MIC of a received EAPOL packet in place: the MIC field is zeroed (and stays so), the MIC is
// recomputed over Length bytes and all 16 bytes compared in constant time. TRUE when they match.
BOOLEAN WpaCheckMic(UCHAR KeyDescVer, const UCHAR* pKck, PUCHAR pEapol, ULONG Length);

// The group keys of a WPA2 message 3 as its opened key data carries them (pointers into that data).
struct EAPOL_GROUP_KEYS {
    const UCHAR* pGtk;  // GtkLen bytes (16 to 32); nullptr without a GTK KDE
    ULONG GtkLen;
    UCHAR GtkIndex;  // 0-3
    BOOLEAN GtkTx;
    const UCHAR* pIgtk;  // 16 bytes; nullptr without an IGTK KDE
    UCHAR IgtkIndex;     // 4 or 5
    const UCHAR* pIpn;   // 6 bytes, least significant first
};
// Walks the elements of opened key data (Length bytes) up to the padding (DD 00) and takes the KDEs of
// OUI 00-0F-AC: type 1 (GTK) and type 9 (IGTK). FALSE when an element runs past the data or a GTK or IGTK
// KDE is malformed; *pKeys is cleared first.
BOOLEAN WpaReadGroupKeyKdes(const UCHAR* pData, ULONG Length, EAPOL_GROUP_KEYS* pKeys);

// The fixed security element of message 2 for a descriptor type (254 WPA, 2 RSN) and the port's pairwise
// cipher (DOT11 numbering; anything but CCMP selects TKIP); *pLength is its whole length (24 or 22).
const UCHAR* WpaFixedIe(UCHAR DescriptorType, ULONG PairwiseCipher, ULONG* pLength);

// The 802.11i PRF over HMAC-SHA1: ceil(Length / 20) whole 20-byte blocks to pOut. Label and data take at
// most 1022 bytes together (more: nothing written). Without its work buffer, nothing is written.
void PRF(PADAPTER pAd, const UCHAR* pKey, ULONG KeyLength, const UCHAR* pLabel, ULONG LabelLength, const UCHAR* pData,
         ULONG DataLength, PUCHAR pOut, ULONG Length);

// Copy the smaller (larger) of two Length-byte strings compared as unsigned big-endian numbers; nothing
// when they are equal.
void WpaGetSmallerBytes(const UCHAR* pA, const UCHAR* pB, PUCHAR pOut, ULONG Length);
void WpaGetLargerBytes(const UCHAR* pA, const UCHAR* pB, PUCHAR pOut, ULONG Length);

// PTK = PRF(PMK, "Pairwise key expansion", min(AA,SA) || max(AA,SA) || min(ANonce,SNonce) ||
// max(ANonce,SNonce)); pOut takes ceil(Length / 20) * 20 bytes.
void WpaDerivePtk(PADAPTER pAd, PPORT pPort, const UCHAR* pPmk, const UCHAR* pANonce, const UCHAR* pAA,
                  const UCHAR* pSNonce, const UCHAR* pSA, PUCHAR pOut, ULONG Length);
void ApWpaDerivePtk(PADAPTER pAd, const UCHAR* pPmk, const UCHAR* pANonce, const UCHAR* pAA, const UCHAR* pSNonce,
                    const UCHAR* pSA, PUCHAR pOut, ULONG Length);
// GTK = PRF(GMK, "Group key expansion", AA || GNonce); Length bytes (at most 40) to pOut.
void ApWpaDeriveGtk(PADAPTER pAd, const UCHAR* pGmk, const UCHAR* pGNonce, const UCHAR* pAA, PUCHAR pOut, ULONG Length);

// The supplicant's 32-byte nonce (SNonce).
void WpaGenerateNonce(PADAPTER pAd, PUCHAR pNonce);
// The authenticator's 32-byte random value (ANonce, GNonce); advances the port's key counter.
void ApWpaGenRandom(PADAPTER pAd, PPORT pPort, PUCHAR pRandom);

// RFC 3394 wrap of (Length / 8) mod 32 blocks under a 16-byte KEK: pOut takes that many blocks plus one.
// Fewer than two blocks: nothing written.
void ApWpaAesGtkkeyWrap(PADAPTER pAd, const UCHAR* pKek, const UCHAR* pPlain, ULONG Length, PUCHAR pOut);

// The KDF over HMAC-SHA256: ceil(8 * Length / 256) whole 32-byte blocks to pOut. Label and context must
// fit 1020 bytes together (more: nothing written).
void KdfSha256(const UCHAR* pKey, ULONG KeyLength, const UCHAR* pLabel, ULONG LabelLength, const UCHAR* pContext,
               ULONG ContextLength, PUCHAR pOut, ULONG Length);

// The 24-byte station-to-AP data header of a supplicant frame: To-DS (plus Protected when bProtected),
// Address 1 = pAddr, Address 2 = own address, Address 3 = the port's BSSID, sequence from the supplicant's
// counter; duration left zero.
void WpaMacHeaderInit(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, UCHAR bProtected, const UCHAR* pAddr);
