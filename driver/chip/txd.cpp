// The transmit descriptor writer and the rate-code helpers.
#include "driver/chip/txd.h"

#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG FieldMask(ULONG Low, ULONG Width) { return ((1u << Width) - 1u) << Low; }
// Value into bits [Low, Low + Width), cut to the field.
constexpr ULONG FieldBits(ULONG Low, ULONG Width, ULONG Value) { return (Value << Low) & FieldMask(Low, Width); }

// The fields XmitWriteTxD writes in DW0 and DW1: each word keeps its other bits and takes all of these at
// once (one clear, one or), as the field-by-field writes would leave it.
constexpr ULONG kDw0Fields = FieldMask(TXD_DW0_TX_BYTE_COUNT_LOW, TXD_DW0_TX_BYTE_COUNT_WIDTH) | TXD_DW0_PID |
                             FieldMask(TXD_DW0_QID_LOW, TXD_DW0_QID_WIDTH) | TXD_DW0_USB_NEXT_VALID |
                             TXD_DW0_USB_TX_BURST;
constexpr ULONG kDw1Fields = TXD_DW1_LONG_FORMAT | FieldMask(TXD_DW1_HDR_LEN_LOW, TXD_DW1_HDR_LEN_WIDTH) |
                             FieldMask(TXD_DW1_HDR_FORMAT_LOW, TXD_DW1_HDR_FORMAT_WIDTH) |
                             FieldMask(TXD_DW1_WLAN_IDX_LOW, TXD_DW1_WLAN_IDX_WIDTH) | TXD_DW1_NO_ACK |
                             FieldMask(TXD_DW1_TID_LOW, TXD_DW1_TID_WIDTH) |
                             FieldMask(TXD_DW1_OWN_MAC_LOW, TXD_DW1_OWN_MAC_WIDTH) | TXD_DW1_PROTECTED |
                             FieldMask(TXD_DW1_HDR_PAD_LOW, TXD_DW1_HDR_PAD_WIDTH);

// Whether the frame goes out on a port with a Wi-Fi Direct role: a device, group owner or client port, or a
// station port that is a group's client or owner.
bool WifiDirectPortFrame(PADAPTER pAd, const TX_INFO* pTxInfo) {
    if (pAd == nullptr || pTxInfo->PortNumber >= MAX_NUM_OF_PORTS) return false;
    const PORT* pPort = pAd->PortList[pTxInfo->PortNumber];
    if (pPort == nullptr) return false;
    return pPort->PortType >= PORT_TYPE_P2P_DEVICE || pPort->PortSubtype == 1 || pPort->PortSubtype == 3;
}

// The descriptor's words from pTxInfo. kCleared: the caller has just zeroed the 32 bytes, so no word is
// read back (each starts from 0) and a word that keeps its zero is not written again.
template <bool kCleared>
inline __attribute__((always_inline)) void WriteTxDWords(PADAPTER pAd, PUCHAR pTxD, const TX_INFO* pTxInfo) {
    const auto word = [pTxD](ULONG Index) { return kCleared ? 0u : TxdGetDw(pTxD, Index); };
    // The traces first: the words are then built with nothing called in between.
    if (pTxInfo->bShortTxD != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "====> XmitWriteTxD :  use Short Format TxD \n");
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "====> XmitWriteTxD :  use Long Format TxD \n");
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX,
             "2 ====> XmitWriteTxD :  PID = %d, QID = %d, CSO = %d, burst = %d, valid = %d \n", 0,
             static_cast<int>(pTxInfo->bP2pPortFrame ? 9u : (pTxInfo->QueIdx & 0xFu)),
             static_cast<int>((word(0) & TXD_DW0_CSO) != 0), pTxInfo->bUsbTxBurst & 1, pTxInfo->bUsbNextValid & 1);

    const bool bShort = pTxInfo->bShortTxD != 0;
    // Form and byte count: descriptor plus frame, without padding.
    const ULONG byteCount = pTxInfo->TotalPacketLength + (bShort ? TXD_SHORT_SIZE : TXD_LONG_SIZE);
    const ULONG qid = pTxInfo->bP2pPortFrame ? 9u : (pTxInfo->QueIdx & 0xFu);
    // DW0: byte count, PID 0, queue, next valid, burst.
    const ULONG dw0 = (word(0) & ~kDw0Fields) |
                      FieldBits(TXD_DW0_TX_BYTE_COUNT_LOW, TXD_DW0_TX_BYTE_COUNT_WIDTH, byteCount) |
                      FieldBits(TXD_DW0_QID_LOW, TXD_DW0_QID_WIDTH, qid) |
                      ((pTxInfo->bUsbNextValid & 1u) ? TXD_DW0_USB_NEXT_VALID : 0u) |
                      ((pTxInfo->bUsbTxBurst & 1u) ? TXD_DW0_USB_TX_BURST : 0u);
    // DW1: form, header length and format, WLAN index, acknowledgement, TID, own address, protection, pad.
    const ULONG dw1 = (word(1) & ~kDw1Fields) | (bShort ? 0u : TXD_DW1_LONG_FORMAT) |
                      FieldBits(TXD_DW1_HDR_LEN_LOW, TXD_DW1_HDR_LEN_WIDTH, pTxInfo->MacHeaderLen >> 1) |
                      FieldBits(TXD_DW1_HDR_FORMAT_LOW, TXD_DW1_HDR_FORMAT_WIDTH, TXD_HDR_FORMAT_802_11) |
                      FieldBits(TXD_DW1_WLAN_IDX_LOW, TXD_DW1_WLAN_IDX_WIDTH, pTxInfo->Wcid) |
                      (pTxInfo->bAckRequired == 0 ? TXD_DW1_NO_ACK : 0u) |
                      FieldBits(TXD_DW1_TID_LOW, TXD_DW1_TID_WIDTH, pTxInfo->TMacInfo.UserPriority & 7u) |
                      FieldBits(TXD_DW1_OWN_MAC_LOW, TXD_DW1_OWN_MAC_WIDTH, pTxInfo->TMacInfo.OwnMacIdx) |
                      (pTxInfo->TMacInfo.CipherAlg != 0 ? TXD_DW1_PROTECTED : 0u) |
                      FieldBits(TXD_DW1_HDR_PAD_LOW, TXD_DW1_HDR_PAD_WIDTH, pTxInfo->TMacInfo.HdrPad & 7u);

    TxdSetDw(pTxD, 0, dw0);
    TxdSetDw(pTxD, 1, dw1);
    if (bShort) return;  // DW2 of the short form is the ring's control word

    ULONG dw2 = word(2);
    dw2 = TxdWithField(dw2, TXD_DW2_FRAG_LOW, TXD_DW2_FRAG_WIDTH, pTxInfo->FragPosition & 3u);
    if (pTxInfo->bMgmtFrame || pTxInfo->bGroupDataFrame || pTxInfo->bArpFrame || pTxInfo->bEAPOLFrame) {
        dw2 |= TXD_DW2_KIND_A;
        dw2 = (dw2 & ~TXD_DW2_BMC_PKT) | ((pTxInfo->bMcast & 1u) ? TXD_DW2_BMC_PKT : 0u);
        dw2 |= TXD_DW2_KIND_B;
    }
    dw2 = TxdWithField(dw2, TXD_DW2_CLEARED_LOW, TXD_DW2_CLEARED_WIDTH, 0);
    TxdSetDw(pTxD, 2, dw2);

    const ULONG count = (pTxInfo->QueIdx == 7 || pTxInfo->QueIdx == 8) ? 31u : 15u;
    TxdSetDw(pTxD, 3, TxdWithField(word(3), TXD_DW3_COUNT_LOW, TXD_DW3_COUNT_WIDTH, count));

    ULONG dw5 = word(5);
    if (pTxInfo->PacketID == 0) {
        dw5 &= ~TXD_DW5_STATUS_REPORT;
    } else {
        dw5 |= TXD_DW5_STATUS_REPORT;
        dw5 = TxdWithField(dw5, TXD_DW5_PACKET_ID_LOW, TXD_DW5_PACKET_ID_WIDTH, pTxInfo->PacketID);
    }
    dw5 = (dw5 | TXD_DW5_SET) & ~TXD_DW5_CLEARED;
    TxdSetDw(pTxD, 5, dw5);

    if (dw2 & TXD_DW2_KIND_B) {
        ULONG dw6 = word(6) & ~TXD_DW6_CLEARED_MASK;
        // A Wi-Fi Direct port's fixed-rate frames (its key handshake, group and ARP frames) go at OFDM 6 Mb/s:
        // the Wi-Fi Direct standard allows no 11b rate in a group.
        // The 5 GHz radio has no CCK: there a fixed CCK rate becomes the band's lowest OFDM rate.
        const ULONG code = (dw6 >> TXD_DW6_FIXED_RATE_LOW) & ((1u << TXD_DW6_FIXED_RATE_WIDTH) - 1u);
        const bool bNoCck = pAd != nullptr && pAd->HwCfg.LatchRfRegs.Channel > 14 && ((code >> 6) & 7u) == 0;
        const bool bFixed = WifiDirectPortFrame(pAd, pTxInfo) || bNoCck;
        if (bFixed) dw6 = TxdWithField(dw6, TXD_DW6_FIXED_RATE_LOW, TXD_DW6_FIXED_RATE_WIDTH, TXD_RATE_CODE_OFDM6);
        if (!kCleared || bFixed) TxdSetDw(pTxD, 6, dw6);
    }
}

}  // namespace

void XmitWriteTxD(PADAPTER pAd, PUCHAR pTxD, const TX_INFO* pTxInfo) { WriteTxDWords<false>(pAd, pTxD, pTxInfo); }

void XmitWriteClearedTxD(PADAPTER pAd, PUCHAR pTxD, const TX_INFO* pTxInfo) { WriteTxDWords<true>(pAd, pTxD, pTxInfo); }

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
