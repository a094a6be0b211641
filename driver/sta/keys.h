// Keys of the station side (keys.cpp): the chip programming of an installed key, the legacy add-key check,
// the receive entry refreshed after association and the PMKID status of an RSNA pairwise key. The entries
// that other layers call (MlmeInfoAddKey, MlmeInfoWPAAddKeyProc, the lookups, removal) are declared in
// sta_services.h.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/sta/sta_services.h"

// Offsets and the KeyIndex bits of NDIS_802_11_KEY.
constexpr ULONG NDIS_802_11_KEY_MATERIAL_OFFSET = 32;
constexpr ULONG NDIS_802_11_KEY_TX = 0x80000000;         // transmit key
constexpr ULONG NDIS_802_11_KEY_PAIRWISE = 0x40000000;   // pairwise key
constexpr ULONG NDIS_802_11_KEY_RSC_VALID = 0x20000000;  // KeyRSC holds the receive counter
constexpr ULONG NDIS_802_11_KEY_SWAP_MIC = 0x10000000;   // the two MIC keys come in the authenticator's order

// Programs the key of SharedKey[KeyIndex] into the chip for the peer (or the BSS) the arguments name and
// schedules the WTBL read-back: 0, NDIS_STATUS_INVALID_DATA when an entry is missing, NDIS_STATUS_FAILURE
// without a port or a free MAC-table entry for an ad hoc peer.
NDIS_STATUS MlmeInfoSetKeyToHw(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                               BOOLEAN bPairwise, BOOLEAN bDelete);
// Checks a legacy OID_802_11_ADD_KEY record (RecordLen bytes are readable at pKey): 0 or
// NDIS_STATUS_INVALID_DATA.
NDIS_STATUS ZPMPWPAWepKeySanity(PADAPTER pAd, PPORT pPort, const NDIS_802_11_KEY* pKey, ULONG RecordLen);
// Keeps an integrity group key (KeyIndex 4 or 5) for the protected-management-frame checks: its 6-byte
// receive packet number and its 16-byte key. FALSE (nothing kept) for an all-zero key; the key already in
// the slot keeps its packet number unless the new one is higher.
bool StoreIntegrityGroupKey(PADAPTER pAd, UCHAR KeyIndex, const UCHAR* pIpn, const UCHAR* pKey);
// Enters the associated peer's address as the chip's receive entry of its WCID.
void MlmeInfoInitCipherAttrib(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
// The PMKID candidate-list status of the port's BSSID (24 bytes), through the build's indication operation
// (ostrel indicates it; pennoc has none and only traces it).
void MlmeInfoIndicateWPA2Status(PADAPTER pAd, PPORT pPort);

// The PMKID candidate-list status record that MlmeInfoIndicateWPA2Status builds (little-endian).
#pragma pack(push, 1)
struct KX_PMKID_CANDIDATE_STATUS {
    ULONG StatusType;  // 2: PMKID candidate list
    ULONG Version;     // 1
    ULONG NumCandidates;
    UCHAR BSSID[MAC_ADDR_LEN];
    UCHAR Reserved[2];
    ULONG Flags;
};
#pragma pack(pop)
static_assert(sizeof(KX_PMKID_CANDIDATE_STATUS) == 24);
