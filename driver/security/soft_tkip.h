// TKIP done by the host (IEEE 802.11 TKIP: Michael MIC, two-phase key mixing, RC4 with a 48-bit TSC):
//  - TkipComputeMsduMic: the MSDU MIC of a transmit unit, for frames whose encryption the chip does
//    (CIPHER_TKIP_NO_MIC);
//  - ZPMPSoftEncryptTKIP: the complete MPDU encapsulation of a data frame in the caller's buffer;
//  - the building blocks (TkipBuildIv, TkipMixKey) that the supplicant's EAPOL transmission also uses.
//
// Working state: TkipComputeMsduMic works on the adapter's Michael state (pNicCfg->MichaelState), under
// the adapter's Michael lock until the MIC is copied out (TkipAppendMsduMic does both). ZPMPSoftEncryptTKIP
// keeps its Michael, CRC and RC4 state on its own stack, so it never disturbs, or waits for, a computation
// on the adapter's state.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/frame/nic_cfg.h"
#include "driver/security/cipher_key.h"
#include "driver/security/crypto/michael.h"
#include "platform/kernel/kx_types.h"

constexpr UCHAR XCU_FRAME_FORMAT_80211 = 0xD3;  // the unit holds a native 802.11 frame
constexpr UCHAR XCU_FRAME_FORMAT_8023 = 0xCB;   // the unit holds an Ethernet frame (NDIS 5 build)

constexpr ULONG TKIP_IV_SIZE = 8;  // IV and extended IV
constexpr ULONG TKIP_ICV_SIZE = 4;
constexpr ULONG TKIP_ROOM_SIZE = 20;  // IV (8) + MIC (8) + ICV (4): room the caller leaves
constexpr ULONG TKIP_RC4_KEY_SIZE = 16;

// IV = {TSC1, (TSC1 | 0x20) & 0x7F, TSC0, 0x20 | KeyIndex << 6}; extended IV = {TSC2, TSC3, TSC4, TSC5}.
void TkipBuildIv(UCHAR KeyIndex, const UCHAR* pTsc, PUCHAR pIv, PUCHAR pExtIv);
// S-box(low byte) XOR byte-swapped S-box(high byte).
USHORT TkipSBox(USHORT Value);
USHORT TkipRotR1(USHORT Value);
// Phase 1 and phase 2 key mixing: the 16-byte RC4 key of one MPDU. pScratch holds TTAK0-TTAK4 (5 words).
void TkipMixKey(const UCHAR* pTk, const UCHAR* pTransmitterAddress, USHORT Iv16, ULONG Iv32, PUCHAR pRc4Key,
                ULONG* pScratch);

// Encapsulates one data frame in place. pData holds the plaintext payload followed by 20 bytes of room;
// DataLength counts both. On TRUE the buffer holds IV (4) || extended IV (4) || RC4(payload || MIC || ICV)
// and the key's TxTsc has advanced by one; the caller sets the Protected Frame bit and sends header and
// body. FALSE (no key at that index, KeyIndex above 3, DataLength below 20) leaves buffer and key as they
// were. pTransmitterAddress is the adapter's current MAC address; pKeyTable has SHARE_KEY_NUM entries.
BOOLEAN ZPMPSoftEncryptTKIP(const UCHAR* pTransmitterAddress, const UCHAR* pHeader, PUCHAR pData, ULONG DataLength,
                            UCHAR Priority, UCHAR KeyIndex, CIPHER_KEY* pKeyTable);

// The trace name of a cipher code; "***UNKNOWN Alogorithm***" for codes not in the table.
const char* DecodeCipherName(ULONG CipherAlg);

// The MSDU MIC of a transmit unit, left in pAd->pNicCfg->MichaelState.Mic; the caller holds
// pNicCfg->MichaelLock from this call until it has copied the MIC. UNIT is the transmit unit record (XCU): it has
// BufList[] (entries with pVa and Length; entry 0 the 802.11 header), BufCount and FrameFormat. A native
// unit (0xD3) contributes entries 1 onward; an Ethernet unit (0xCB) contributes the LLC/SNAP header when
// one is given, the EtherType at offset 12 of entry 2, entry 2 from offset 14, then entries 3 onward.
// A unit of only its header gives the MIC of an empty MSDU. FALSE, with the state untouched, for a unit
// whose buffer count exceeds its list or an Ethernet unit without a whole Ethernet header in entry 2; the
// caller must not send such a frame.
template <class UNIT>
BOOLEAN TkipComputeMsduMic(PADAPTER pAd, const UCHAR* pDA, const UCHAR* pSA, const UNIT* pUnit, const CIPHER_KEY* pKey,
                           UCHAR Priority, const UCHAR* pLlcSnap) {
    if (pAd == nullptr || pAd->pNicCfg == nullptr) return FALSE;
    MICHAEL_STATE* pState = &pAd->pNicCfg->MichaelState;
    constexpr ULONG kListSize = sizeof(pUnit->BufList) / sizeof(pUnit->BufList[0]);
    const ULONG count = pUnit->BufCount;
    if (count > kListSize) return FALSE;
    ULONG first = 1;
    const bool ethernet = pUnit->FrameFormat == XCU_FRAME_FORMAT_8023;
    if (ethernet) {
        if (count < 3 || pUnit->BufList[2].pVa == nullptr || pUnit->BufList[2].Length < 14) return FALSE;
        first = 3;
    }
    MichaelStartMsdu(pState, pDA, pSA, Priority, pKey->TxMic);
    if (ethernet) {
        const UCHAR* eth = static_cast<const UCHAR*>(pUnit->BufList[2].pVa);
        if (pLlcSnap != nullptr) MichaelAppend(pState, pLlcSnap, 6);
        MichaelAppend(pState, eth + 12, 2);
        MichaelAppend(pState, eth + 14, pUnit->BufList[2].Length - 14);
    }
    for (ULONG i = first; i < count; ++i) {
        if (pUnit->BufList[i].Length == 0) continue;
        MichaelAppend(pState, static_cast<const UCHAR*>(pUnit->BufList[i].pVa), pUnit->BufList[i].Length);
    }
    MichaelFinal(pState);
    return TRUE;
}

// The data paths' MIC step: under the adapter's Michael lock, the MSDU MIC of the unit (TkipComputeMsduMic)
// copied to pMic (TKIP_MIC_SIZE bytes). FALSE, with nothing copied, where TkipComputeMsduMic refuses.
template <class UNIT>
BOOLEAN TkipAppendMsduMic(PADAPTER pAd, const UCHAR* pDA, const UCHAR* pSA, const UNIT* pUnit, const CIPHER_KEY* pKey,
                          UCHAR Priority, const UCHAR* pLlcSnap, PUCHAR pMic) {
    if (pAd == nullptr || pAd->pNicCfg == nullptr || pMic == nullptr) return FALSE;
    NIC_CFG* pNic = pAd->pNicCfg;
    NdisAcquireSpinLock(&pNic->MichaelLock);
    const BOOLEAN ok = TkipComputeMsduMic(pAd, pDA, pSA, pUnit, pKey, Priority, pLlcSnap);
    if (ok) {
        for (ULONG i = 0; i < TKIP_MIC_SIZE; ++i) pMic[i] = pNic->MichaelState.Mic[i];
    }
    NdisReleaseSpinLock(&pNic->MichaelLock);
    return ok;
}
