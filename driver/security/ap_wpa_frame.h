// What the authenticator's four-way (ap_wpa.cpp) and group-key (ap_wpa_group.cpp) code share: reading a
// client's EAPOL-Key frame into a private copy, the replay counter, the key frames it builds, their key
// data encryption and MIC, and the walks over the port's clients.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_tab_entry.h"

namespace apwpa {

constexpr ULONG kHdrLen = 24;
constexpr ULONG kMaxEapol = 256;  // the longest EAPOL packet taken from a client
constexpr ULONG kKeyDataMax = 512;

// A client's EAPOL-Key frame: its 802.11 header as received and a private copy of the EAPOL packet.
struct ApKeyFrame {
    const UCHAR* pHeader;
    UCHAR Pkt[kMaxEapol];
    ULONG Len;  // 4 + body length
    UCHAR Lo() const { return Pkt[6]; }
    UCHAR Hi() const { return Pkt[5]; }
    const UCHAR* Replay() const { return Pkt + 9; }
    const UCHAR* Nonce() const { return Pkt + 17; }
    ULONG DataLength() const { return (static_cast<ULONG>(Pkt[97]) << 8) | Pkt[98]; }
    const UCHAR* Data() const { return Pkt + 99; }
};

// The frame from its LLC/SNAP header on (Length bytes): EAPOL-Key of at most kMaxEapol bytes whose body and
// key data fit. False (traced) otherwise.
bool ReadKeyFrameFromLlc(const UCHAR* pLlc, ULONG Length, ApKeyFrame* k);
// The same for a queued data frame (802.11 header first).
bool ReadKeyFrame(const UCHAR* pFrame, ULONG Length, ApKeyFrame* k);

// The client's cipher: CCMP or not.
inline bool ClientAes(const MAC_TAB_ENTRY* pEntry) { return pEntry->WepStatus == 4; }
inline bool ClientRsn(const MAC_TAB_ENTRY* pEntry) { return pEntry->AuthMode == 6 || pEntry->AuthMode == 7; }
// The descriptor version of the client's cipher: 2 CCMP, 1 otherwise.
inline UCHAR ClientVer(const MAC_TAB_ENTRY* pEntry) { return ClientAes(pEntry) ? 2 : 1; }

// R_Counter += 1, carrying from the last byte.
void IncReplay(PUCHAR pCounter);
bool ReplayEquals(const ApKeyFrame& k, const MAC_TAB_ENTRY* pEntry);
// The frame's MIC under the client's KCK, checked in its private copy with the client cipher's version.
bool MicValid(ApKeyFrame* k, const MAC_TAB_ENTRY* pEntry);

// The fixed part of a key packet (zeroed first) into pPkt: EAPOL version 1, type 3, body 95 + DataLength.
struct KeyPacket {
    UCHAR Desc;
    UCHAR Hi;
    UCHAR Lo;
    USHORT KeyLength;
    const UCHAR* pReplay;
    const UCHAR* pNonce;  // nullptr: zero
    const UCHAR* pIv;     // nullptr: zero
    const UCHAR* pTsc;    // 6 bytes, nullptr: zero
    const UCHAR* pData;
    ULONG DataLength;
};
ULONG BuildKeyPacket(PUCHAR pPkt, const KeyPacket& p);
// The MIC of a built packet under the client's KCK (version from its key information).
void SignKeyPacket(const MAC_TAB_ENTRY* pEntry, PUCHAR pPkt, ULONG Length);
// Key data encryption: AES key wrap (after padding to whole 8-byte blocks, at least 16 bytes) when bAes,
// else RC4 keyed with the 16-byte key IV (zero when pIv is null) and the KEK, 256 bytes skipped. The
// encrypted length.
ULONG EncryptKeyData(PADAPTER pAd, const MAC_TAB_ENTRY* pEntry, bool bAes, const UCHAR* pIv, PUCHAR pPlain,
                     ULONG Length, PUCHAR pOut);
// Sends the packet to the client from the port's own address.
void SendToClient(PADAPTER pAd, PPORT pPort, const MAC_TAB_ENTRY* pEntry, const UCHAR* pPkt, ULONG Length);

// A live client of the port (not its broadcast or peer-AP entry).
bool IsClient(const MAC_TAB_ENTRY* pEntry);
UCHAR ClientCount(PPORT pPort);
// The group key record's cipher for a client: TKIP for the TKIP-and-CCMP setting or a TKIP client, AES for
// a CCMP client, none otherwise.
UCHAR GroupCipherAlg(PPORT pPort, const MAC_TAB_ENTRY* pEntry);
// SharedKey[DefaultKeyId] from the 32-byte GTK.
void SetGroupKeyRecord(PPORT pPort, const MAC_TAB_ENTRY* pEntry, const UCHAR* pGtk);

}  // namespace apwpa
