// Rate helpers beside the PHY configuration word: the primary channel's position in a wide channel and the
// baseband bandwidth hook.
#include "driver/chip/phy_cfg.h"

#include "driver/byte_order.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

// The result comes from the signed distance between centre and primary channel numbers, which
// count 5 MHz steps. Because an unmatched distance writes nothing, a caller has to give *pLocation
// a defined value before the call.
void GetPrimaryChannelLocation(PADAPTER pAd, UCHAR PrimaryChannel, UCHAR Bandwidth, UCHAR CentralChannel,
                               PUCHAR pLocation) {
    (void)pAd;
    if (pLocation == nullptr) return;
    const int d = static_cast<int>(CentralChannel) - static_cast<int>(PrimaryChannel);
    // Two 20 MHz channels are 4 numbers apart, so each lies 2 from the 40 MHz centre: primary 36
    // with centre 38 gives d = 2 and location 1, primary 40 gives d = -2 and location 3.
    if (Bandwidth == 1) {
        if (d == 2) *pLocation = 1;
        if (d == -2) *pLocation = 3;
    } else if (Bandwidth == 2) {
        // In 80 MHz the four 20 MHz channels lie 6 and 2 numbers either side of the centre. With
        // centre 42, primary 36 gives d = 6 and location 0, while primary 48 gives d = -6 and
        // location 3.
        if (d == -6) *pLocation = 3;
        if (d == -2) *pLocation = 2;
        if (d == 2) *pLocation = 1;
        if (d == 6) *pLocation = 0;
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s, LINE_%d, ERROR!! invalid BW(=%d)\n", __func__, __LINE__,
                 Bandwidth);
    }
}

void BbSetTxRxBwCtrl(PADAPTER pAd, UCHAR Bandwidth) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s: BW = %d (no baseband bandwidth control on this chip)\n", __func__,
             Bandwidth);
}

void BbSetTxDacCtrl(PADAPTER, UCHAR Streams) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s: streams = %d (no effect on this chip)\n", __func__, Streams);
}

void BbUpdateRxAgcVgaForLongDistance(PADAPTER) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s (no effect on this chip)\n", __func__);
}

void ChipEmptyHook(PADAPTER, ULONG Value) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s: 0x%x (no effect on this chip)\n", __func__, Value);
}

void PRINT_PHY_CFG(PADAPTER pAd, PORT* pPort, const ULONG* pWord, ULONG TraceLevel) {
    const unsigned mcs = READ_PHY_CFG_MCS(pAd, pWord), bw = READ_PHY_CFG_BW(pAd, pWord),
                   sgi = READ_PHY_CFG_SHORT_GI(pAd, pWord), stbc = READ_PHY_CFG_STBC(pAd, pWord),
                   itx = READ_PHY_CFG_ITX_BF_PACKET(pAd, pWord), etx = READ_PHY_CFG_ETX_BF_PACKET(pAd, pWord),
                   mode = READ_PHY_CFG_MODE(pAd, pWord);
    // A null pPort is allowed and takes the short trace. On generation 1 the traced Nss is derived
    // from the MCS shown beside it, for example MCS 9 gives 1.
    if (pPort != nullptr && pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1) {
        DBGPRINT(TraceLevel, DBG_COMP_CHIP,
                 "%s: MCS = %d, BW = %d, ShortGI = %d, STBC = %d, bITBfPacket = %d, bETxBfPacket = %d, Mode = %d, "
                 "Nss = %d\n",
                 __func__, mcs, bw, sgi, stbc, itx, etx, mode, READ_PHY_CFG_NSS(pAd, pWord));
    } else {
        DBGPRINT(TraceLevel, DBG_COMP_CHIP,
                 "%s: MCS = %d, BW = %d, ShortGI = %d, STBC = %d, bITBfPacket = %d, bETxBfPacket = %d, Mode = %d\n",
                 __func__, mcs, bw, sgi, stbc, itx, etx, mode);
    }
}

// *pOut is input as well as output: bits that belong to no field keep the caller's value, so it
// must be initialised before the call. These are bit 13 on generation 1 and bits 19-31 on
// generation 2.
void IndicateRateForUi(PADAPTER pAd, const ULONG* pWord, ULONG* pOut, ULONG* pSize) {
    ULONG out = *pOut;
    // Generation 1 works on the low half alone; the caller's upper half is merged back from *pOut
    // at the end.
    if (pAd->chipCap.ChipGeneration != 2) out &= 0xFFFF;
    WRITE_PHY_CFG_MCS(pAd, &out, READ_PHY_CFG_MCS(pAd, pWord));
    WRITE_PHY_CFG_BW(pAd, &out, READ_PHY_CFG_BW(pAd, pWord));
    WRITE_PHY_CFG_SHORT_GI(pAd, &out, READ_PHY_CFG_SHORT_GI(pAd, pWord));
    WRITE_PHY_CFG_STBC(pAd, &out, READ_PHY_CFG_STBC(pAd, pWord));
    WRITE_PHY_CFG_ITX_BF_PACKET(pAd, &out, READ_PHY_CFG_ITX_BF_PACKET(pAd, pWord));
    WRITE_PHY_CFG_ETX_BF_PACKET(pAd, &out, READ_PHY_CFG_ETX_BF_PACKET(pAd, pWord));
    WRITE_PHY_CFG_MODE(pAd, &out, READ_PHY_CFG_MODE(pAd, pWord));
    // The size tells the caller how many bytes of *pOut carry the rate.
    if (pAd->chipCap.ChipGeneration == 2) {
        WRITE_PHY_CFG_NSS(pAd, &out, READ_PHY_CFG_NSS(pAd, pWord));
        *pOut = out;
        *pSize = 4;
    } else {
        *pOut = (*pOut & 0xFFFF0000) | (out & 0xFFFF);
        *pSize = 2;
    }
}

BOOLEAN OidSetTxFixedRate(PADAPTER pAd, ULONG PortIndex, const UCHAR* pBuffer, ULONG Length, ULONG* pBytesNeeded) {
    constexpr ULONG kRecordLen = 7;
    // The full record is required even for enable 0, although that case uses only byte 0.
    // *pBytesNeeded is written only on this failure path.
    if (Length < kRecordLen || pBuffer == nullptr) {
        *pBytesNeeded = kRecordLen;
        return FALSE;
    }
    // A port index out of range or an empty slot is no error: the adapter-wide flag and word still
    // change, and only the port's automatic-rate switch is skipped.
    PPORT pPort = PortIndex < MAX_NUM_OF_PORTS ? pAd->PortList[PortIndex] : nullptr;
    if (pBuffer[0] == 0) {
        if (pPort != nullptr) pPort->CommonCfg.bAutoTxRateSwitch = TRUE;
        pAd->bFixedTxRate = FALSE;
        return TRUE;
    }
    if (pPort != nullptr) pPort->CommonCfg.bAutoTxRateSwitch = FALSE;
    pAd->bFixedTxRate = TRUE;
    ULONG* pWord = &pAd->FixedTxPhyCfg;
    WRITE_PHY_CFG_STBC(pAd, pWord, pBuffer[2]);
    WRITE_PHY_CFG_SHORT_GI(pAd, pWord, pBuffer[3]);
    WRITE_PHY_CFG_MCS(pAd, pWord, pBuffer[5]);
    WRITE_PHY_CFG_MODE(pAd, pWord, pBuffer[1]);
    WRITE_PHY_CFG_BW(pAd, pWord, pBuffer[4]);
    // Generation 1 drops this byte because its layout has no Nss field; there the stream index has
    // to arrive inside the MCS byte.
    WRITE_PHY_CFG_NSS(pAd, pWord, pBuffer[6]);
    // The mode is read back from the word so that the stored, masked value decides and not the raw
    // byte: on generation 1, with its two mode bits, a byte of 4 is stored and judged as 0. This
    // has to follow the writes above, because it overrides what the record asked for.
    if (READ_PHY_CFG_MODE(pAd, pWord) <= MODE_OFDM) {
        WRITE_PHY_CFG_STBC(pAd, pWord, 0);
        WRITE_PHY_CFG_SHORT_GI(pAd, pWord, 0);
        WRITE_PHY_CFG_BW(pAd, pWord, 0);
    }
    return TRUE;
}

BOOLEAN OidQueryHwChipCapability(PADAPTER, PORT* pPort, PUCHAR pBuffer, ULONG Length, ULONG* pBytesNeeded) {
    constexpr ULONG kAnswerLen = 8;
    *pBytesNeeded = kAnswerLen;
    if (Length < kAnswerLen || pBuffer == nullptr) return FALSE;
    KxPutLe32(&pBuffer[0], 1);
    // The second word of the buffer is input too: bits 9-31 go back as the caller supplied them.
    // Bits 0-8 are rebuilt, giving 3 with VHT on and 2 with it off or without a port.
    ULONG word = KxGetLe32(&pBuffer[4]) & ~0x1FFu;
    if (pPort != nullptr && pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1) word |= 1;
    word |= 1u << 1;
    KxPutLe32(&pBuffer[4], word);
    return TRUE;
}

ULONG OidQueryHwVersion(PADAPTER pAd) {
    const CHIP_CAPABILITY& c = pAd->chipCap;
    // The parts are ORed without masks, so each of the lower three must fit in 8 bits to stay out
    // of its neighbour.
    return (c.efuse_type << 24) | (c.rf_type << 16) | (c.bbp_type << 8) | c.ChipGeneration;
}
