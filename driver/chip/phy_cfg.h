// The PHY configuration word PHY_CFG that carries a transmit rate. Its storage is a 32-bit word; chip
// generation 2 uses a 32-bit layout, every other generation (chip 4418 is generation 1) the low 16 bits.
// Code reads and writes the word only through these accessors so that the generation decides the bit
// positions in one place. A writer masks the value to its field's width and changes nothing else.
#pragma once

#include "driver/chip/txd.h"
#include "driver/frame/adapter.h"

struct PORT;

namespace kx_phy_cfg {

struct FIELD {
    UCHAR Shift;
    UCHAR Width;  // 0: the field does not exist in this layout
};

// Fields: MCS, BW, ShortGI, STBC, bITBfPacket, bETxBfPacket, Mode, Nss.
enum : ULONG { F_MCS, F_BW, F_SHORT_GI, F_STBC, F_ITX_BF, F_ETX_BF, F_MODE, F_NSS, F_COUNT };
constexpr FIELD kGen1[F_COUNT] = {{0, 7}, {7, 1}, {8, 1}, {9, 2}, {11, 1}, {12, 1}, {14, 2}, {0, 0}};
constexpr FIELD kGen2[F_COUNT] = {{0, 7}, {7, 3}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 3}, {17, 2}};

inline FIELD Field(const ADAPTER* pAd, ULONG f) { return pAd->chipCap.ChipGeneration == 2 ? kGen2[f] : kGen1[f]; }
inline ULONG Read(const ADAPTER* pAd, const ULONG* pWord, ULONG f) {
    FIELD fd = Field(pAd, f);
    if (fd.Width == 0) return 0;
    return (*pWord >> fd.Shift) & ((1u << fd.Width) - 1);
}
// The word with field f set to value in the given layout (a writer that chose its layout once).
inline ULONG WriteIn(const FIELD (&Layout)[F_COUNT], ULONG Word, ULONG f, ULONG value) {
    const FIELD fd = Layout[f];
    if (fd.Width == 0) return Word;
    const ULONG mask = ((1u << fd.Width) - 1) << fd.Shift;
    return (Word & ~mask) | ((value << fd.Shift) & mask);
}
inline void Write(const ADAPTER* pAd, ULONG* pWord, ULONG f, ULONG value) {
    *pWord = WriteIn(pAd->chipCap.ChipGeneration == 2 ? kGen2 : kGen1, *pWord, f, value);
}

}  // namespace kx_phy_cfg

inline ULONG READ_PHY_CFG_DOUBLE_WORD(const ADAPTER* pAd, const ULONG* pWord) {
    return pAd->chipCap.ChipGeneration == 2 ? *pWord : (*pWord & 0xFFFF);
}
inline void WRITE_PHY_CFG_DOUBLE_WORD(const ADAPTER*, ULONG* pWord, ULONG value) { *pWord = value; }

inline ULONG READ_PHY_CFG_MCS(const ADAPTER* pAd, const ULONG* p) {
    return kx_phy_cfg::Read(pAd, p, kx_phy_cfg::F_MCS);
}
inline ULONG READ_PHY_CFG_BW(const ADAPTER* pAd, const ULONG* p) { return kx_phy_cfg::Read(pAd, p, kx_phy_cfg::F_BW); }
inline ULONG READ_PHY_CFG_SHORT_GI(const ADAPTER* pAd, const ULONG* p) {
    return kx_phy_cfg::Read(pAd, p, kx_phy_cfg::F_SHORT_GI);
}
inline ULONG READ_PHY_CFG_STBC(const ADAPTER* pAd, const ULONG* p) {
    return kx_phy_cfg::Read(pAd, p, kx_phy_cfg::F_STBC);
}
inline ULONG READ_PHY_CFG_ITX_BF_PACKET(const ADAPTER* pAd, const ULONG* p) {
    return kx_phy_cfg::Read(pAd, p, kx_phy_cfg::F_ITX_BF);
}
inline ULONG READ_PHY_CFG_ETX_BF_PACKET(const ADAPTER* pAd, const ULONG* p) {
    return kx_phy_cfg::Read(pAd, p, kx_phy_cfg::F_ETX_BF);
}
inline ULONG READ_PHY_CFG_MODE(const ADAPTER* pAd, const ULONG* p) {
    return kx_phy_cfg::Read(pAd, p, kx_phy_cfg::F_MODE);
}
// Generation 1 has no stream field: the stream index is bits 3-6 of the MCS.
inline ULONG READ_PHY_CFG_NSS(const ADAPTER* pAd, const ULONG* p) {
    if (pAd->chipCap.ChipGeneration == 2) return kx_phy_cfg::Read(pAd, p, kx_phy_cfg::F_NSS);
    return (READ_PHY_CFG_MCS(pAd, p) >> 3) & 0xF;
}

inline void WRITE_PHY_CFG_MCS(const ADAPTER* pAd, ULONG* p, ULONG v) {
    kx_phy_cfg::Write(pAd, p, kx_phy_cfg::F_MCS, v);
}
inline void WRITE_PHY_CFG_BW(const ADAPTER* pAd, ULONG* p, ULONG v) { kx_phy_cfg::Write(pAd, p, kx_phy_cfg::F_BW, v); }
inline void WRITE_PHY_CFG_SHORT_GI(const ADAPTER* pAd, ULONG* p, ULONG v) {
    kx_phy_cfg::Write(pAd, p, kx_phy_cfg::F_SHORT_GI, v);
}
inline void WRITE_PHY_CFG_STBC(const ADAPTER* pAd, ULONG* p, ULONG v) {
    kx_phy_cfg::Write(pAd, p, kx_phy_cfg::F_STBC, v);
}
inline void WRITE_PHY_CFG_ITX_BF_PACKET(const ADAPTER* pAd, ULONG* p, ULONG v) {
    kx_phy_cfg::Write(pAd, p, kx_phy_cfg::F_ITX_BF, v);
}
inline void WRITE_PHY_CFG_ETX_BF_PACKET(const ADAPTER* pAd, ULONG* p, ULONG v) {
    kx_phy_cfg::Write(pAd, p, kx_phy_cfg::F_ETX_BF, v);
}
inline void WRITE_PHY_CFG_MODE(const ADAPTER* pAd, ULONG* p, ULONG v) {
    kx_phy_cfg::Write(pAd, p, kx_phy_cfg::F_MODE, v);
}
// Generation 1 has no stream field: the write changes nothing.
inline void WRITE_PHY_CFG_NSS(const ADAPTER* pAd, ULONG* p, ULONG v) {
    kx_phy_cfg::Write(pAd, p, kx_phy_cfg::F_NSS, v);
}

// MODE values of the word: MODE_CCK .. MODE_VHT of the rate code (txd.h).

// Position of the primary 20 MHz channel inside the 40 MHz (Bandwidth 1) or 80 MHz (2) channel around
// CentralChannel: 40 MHz: 1 below the centre, 3 above; 80 MHz: 3, 2, 1, 0 from the top down. A distance that
// fits neither leaves *pLocation as it was; another bandwidth is traced and leaves it too.
void GetPrimaryChannelLocation(PADAPTER pAd, UCHAR PrimaryChannel, UCHAR Bandwidth, UCHAR CentralChannel,
                               PUCHAR pLocation);
// Baseband transmit and receive bandwidth: no effect on this chip (traced only).
void BbSetTxRxBwCtrl(PADAPTER pAd, UCHAR Bandwidth);
// Baseband helpers with no effect on this chip (traced only).
void BbSetTxDacCtrl(PADAPTER pAd, UCHAR Streams);
void BbUpdateRxAgcVgaForLongDistance(PADAPTER pAd);
void ChipEmptyHook(PADAPTER pAd, ULONG Value);

// Traces the fields of a word (Nss only while the port's VHT switch is on).
void PRINT_PHY_CFG(PADAPTER pAd, PORT* pPort, const ULONG* pWord, ULONG TraceLevel);
// Copies the fields of the word into *pOut at the same positions for the vendor utility: generation 2 the
// whole word (size 4), generation 1 the low 16 bits only, the upper half of *pOut left as it was (size 2).
void IndicateRateForUi(PADAPTER pAd, const ULONG* pWord, ULONG* pOut, ULONG* pSize);
// The vendor fixed-rate record of 7 bytes: enable, Mode, STBC, ShortGI, BW, MCS, Nss. Fewer bytes: FALSE
// with *pBytesNeeded 7. Enable 0 gives automatic rate selection back; otherwise the adapter's fixed-rate
// word gets the fields (CCK and OFDM without STBC, short GI and 40 MHz).
BOOLEAN OidSetTxFixedRate(PADAPTER pAd, ULONG PortIndex, const UCHAR* pBuffer, ULONG Length, ULONG* pBytesNeeded);
// The vendor chip-capability answer (8 bytes): word 0 = 1; word 1 bit 0 the port's VHT switch, bits 1-8 = 1.
BOOLEAN OidQueryHwChipCapability(PADAPTER pAd, PORT* pPort, PUCHAR pBuffer, ULONG Length, ULONG* pBytesNeeded);
// (efuse_type << 24) | (rf_type << 16) | (bbp_type << 8) | ChipGeneration.
ULONG OidQueryHwVersion(PADAPTER pAd);
