// The transmit descriptor writer and the rate-code helpers.
#include "driver/chip/txd.h"

#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

bool XmitTxdWifiDirectPortFrame(PADAPTER pAd, const TX_INFO* pTxInfo) {
    if (pAd == nullptr || pTxInfo->PortNumber >= MAX_NUM_OF_PORTS) return false;
    const PORT* pPort = pAd->PortList[pTxInfo->PortNumber];
    if (pPort == nullptr) return false;
    return pPort->PortType >= PORT_TYPE_P2P_DEVICE || pPort->PortSubtype == 1 || pPort->PortSubtype == 3;
}

USHORT tx_rate_to_tmi_rate(UCHAR Mode, UCHAR Mcs, UCHAR Nss, UCHAR Stbc, UCHAR Preamble) {
    static constexpr UCHAR kCckLong[4] = {5, 5, 6, 7};
    static constexpr UCHAR kCckShort[4] = {0, 1, 2, 3};
    // The IEEE 802.11 OFDM RATE field of 6, 9, 12, 18, 24, 36, 48 and 54 Mb/s.
    static constexpr UCHAR kOfdm[8] = {0x0B, 0x0F, 0x0A, 0x0E, 0x09, 0x0D, 0x08, 0x0C};
    const ULONG stbc = (Stbc == 1) ? 1u : 0u;
    const ULONG nss = (static_cast<ULONG>(Nss) - 1u) & 3u;
    switch (Mode) {
        case MODE_CCK:
            if (Mcs >= 4) break;  // no CCK rate behind this index
            return Preamble != 0 ? kCckShort[Mcs] : kCckLong[Mcs];
        case MODE_OFDM:
            if (Mcs >= 8) break;  // no OFDM rate behind this index
            return static_cast<USHORT>(0x40u | kOfdm[Mcs]);
        case MODE_HTMIX:
        case MODE_HTGREENFIELD:
            return static_cast<USHORT>((stbc << 11) | (nss << 9) | (static_cast<ULONG>(Mode) << 6) | (Mcs & 0x3Fu));
        case MODE_VHT:
            return static_cast<USHORT>((stbc << 11) | (nss << 9) | 0x100u | (Mcs & 0x3Fu));
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "%s():Invalid mode(mode=%d)\n", __func__, Mode);
            return 0;
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "%s():Invalid rate index(mode=%d, index=%d)\n", __func__, Mode, Mcs);
    return 0;
}

UCHAR GetNssFromMcs(UCHAR Mode, UCHAR Mcs, UCHAR Stbc) {
    if ((Mode != MODE_HTMIX && Mode != MODE_HTGREENFIELD) || Mcs == 32) return 1;
    UCHAR nss = static_cast<UCHAR>(1 + Mcs / 8);
    if (nss == 1 && Stbc != 0) nss = 2;
    return nss;
}

BOOLEAN kx_wtbl_set_base(PADAPTER pAd) {
    HW_IO_WRITE32(pAd, KX_WTBL_WINDOW_REG, pAd->chipCap.WtblWindowBase);
    return 1;
}

void kx_wtbl_dump_segments(PADAPTER pAd) {
    for (ULONG k = 0; k < KX_WTBL_SEGMENTS; ++k) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
                 "%s(): WTBL%u: %u entries of %u bytes at 0x%x, first page %u (page size %u)\n", __func__,
                 static_cast<unsigned>(k + 1), pAd->WtblSegEntryCount[k], pAd->WtblEntrySize[k], pAd->WtblSegBase[k],
                 pAd->WtblFirstPage[k], pAd->WtblPageSize);
    }
}
