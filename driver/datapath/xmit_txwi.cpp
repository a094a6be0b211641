// The send pre-check and the older descriptor pair of a few special frames: the 4-byte USB transmit
// information word and the TXWI after it. Field positions depend on the chip generation (1 for this
// chip, 2 for the wider layout); every word is little-endian.
#include "driver/byte_order.h"
#include "driver/chip/phy_cfg.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

// The major version sits in the high half and the minor in the low half: 6 and 0x1E, which is 30.
constexpr ULONG kNdis630 = 0x0006001E;
constexpr ULONG kMiniportRunning = 2;
constexpr ULONG kPortLinkBits = fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON;
constexpr ULONG kP2pClientOperating = 29;  // P2P_I_AM_CLIENT_OP
constexpr ULONG kShortPreambleInUse = 0x10;
constexpr UCHAR kPeerMimoPowerSave = 2;
constexpr ULONG kCipherNone = 0;
constexpr UCHAR kSingleStreamMcs = 7;

// A bit field inside an array of little-endian 32-bit words: Word is the word index, Shift the
// lowest bit and Width the number of bits. {1, 16, 12} is bits 16-27 of bytes 4-7 and holds at
// most 4,095.
struct BITS {
    UCHAR Word;
    UCHAR Shift;
    UCHAR Width;
};

// One field of the TXWI or the information word, in both layouts.
struct TXWI_FIELD {
    BITS Gen1;
    BITS Gen2;
};

constexpr TXWI_FIELD kFrag = {{0, 0, 1}, {0, 0, 1}};
constexpr TXWI_FIELD kMimoPs = {{0, 1, 1}, {0, 1, 1}};
constexpr TXWI_FIELD kCfAck = {{0, 2, 1}, {0, 2, 1}};
constexpr TXWI_FIELD kTs = {{0, 3, 1}, {0, 3, 1}};
constexpr TXWI_FIELD kAmpdu = {{0, 4, 1}, {0, 4, 1}};
constexpr TXWI_FIELD kMpduDensity = {{0, 5, 3}, {0, 5, 3}};
constexpr TXWI_FIELD kTxop = {{0, 8, 2}, {0, 8, 2}};
constexpr TXWI_FIELD kMcs = {{0, 16, 7}, {0, 16, 6}};
constexpr TXWI_FIELD kBw = {{0, 23, 1}, {0, 23, 2}};
constexpr TXWI_FIELD kShortGi = {{0, 24, 1}, {0, 25, 1}};
constexpr TXWI_FIELD kStbc = {{0, 25, 2}, {0, 26, 1}};
constexpr TXWI_FIELD kBf0 = {{0, 27, 1}, {0, 27, 1}};
constexpr TXWI_FIELD kBf1 = {{0, 28, 1}, {0, 28, 1}};
// The generation 2 PHY mode takes bits 29-31, so this bit moves down to bit 14 there.
constexpr TXWI_FIELD kBf2 = {{0, 29, 1}, {0, 14, 1}};
constexpr TXWI_FIELD kPhyMode = {{0, 30, 2}, {0, 29, 3}};
constexpr TXWI_FIELD kAck = {{1, 0, 1}, {1, 0, 1}};
constexpr TXWI_FIELD kNseq = {{1, 1, 1}, {1, 1, 1}};
constexpr TXWI_FIELD kBaWinSize = {{1, 2, 6}, {1, 2, 6}};
constexpr TXWI_FIELD kWcid = {{1, 8, 8}, {1, 8, 8}};
constexpr TXWI_FIELD kByteCount = {{1, 16, 12}, {1, 16, 14}};
// The 14-bit byte count of generation 2 runs up to bit 29 and would overlap bits 28-31, so the id
// sits in the top byte of word 4. A generation 2 TXWI buffer must therefore hold at least 20
// bytes.
constexpr TXWI_FIELD kPacketId = {{1, 28, 4}, {4, 24, 8}};
// Generation 2 VHT: MCS and spatial streams share the MCS bits.
constexpr BITS kVhtMcs = {0, 16, 4};
// Together with kVhtMcs this fills exactly the six bits of the generation 2 kMcs. Reading kMcs
// back from a VHT frame gives both parts: MCS 9 with a stream field of 1 reads as 0x19, or 25.
constexpr BITS kVhtNss = {0, 20, 2};

// The USB transmit information word TxUsbInfo (word 0 of the pointer; generation 2 also clears bits of
// word 5), field by field.
struct TX_USB_INFO_FIELDS {
    TXWI_FIELD PktLen;  // bytes of TXWI and frame that follow
    // For generation 2 this is word 4, bits 20-23, of a TXWI placed right after the 4-byte
    // information word. It ends just below the packet id in bits 24-31, so clearing it leaves the
    // id intact.
    TXWI_FIELD Reserved;
    TXWI_FIELD WiValid;
    TXWI_FIELD QueueSel;
    TXWI_FIELD SwFlag;
    TXWI_FIELD NextValid;
    TXWI_FIELD TxBurst;
};
constexpr TX_USB_INFO_FIELDS TxUsbInfo = {
    .PktLen = {{0, 0, 16}, {0, 0, 14}},
    .Reserved = {{0, 16, 6}, {5, 20, 4}},
    .WiValid = {{0, 24, 1}, {0, 24, 1}},
    .QueueSel = {{0, 25, 2}, {0, 25, 2}},
    .SwFlag = {{0, 27, 1}, {0, 18, 1}},
    .NextValid = {{0, 30, 1}, {0, 16, 1}},
    .TxBurst = {{0, 31, 1}, {0, 17, 1}},
};

// Replaces one field and keeps the other bits of its word, so the buffer needs defined contents
// beforehand. A value too wide for the field loses its high bits silently: 9 written to {0, 5, 3}
// is 0x120 under mask 0xE0, which stores 1. The separate case for 32 bits avoids an undefined
// shift by the full word width.
void PutBits(PUCHAR pBase, BITS b, ULONG value) {
    PUCHAR pWord = pBase + 4u * b.Word;
    const ULONG mask = (b.Width >= 32 ? 0xFFFFFFFFu : ((1u << b.Width) - 1)) << b.Shift;
    KxPutLe32(pWord, (KxGetLe32(pWord) & ~mask) | ((value << b.Shift) & mask));
}

// Width must stay below 32, as there is no full-word case here; the widest field in the tables has
// 16 bits.
ULONG GetBits(const UCHAR* pBase, BITS b) {
    return (KxGetLe32(pBase + 4u * b.Word) >> b.Shift) & ((1u << b.Width) - 1);
}

// Any generation other than 2 gets the generation 1 layout.
bool Gen2(const ADAPTER* pAd) { return pAd->chipCap.ChipGeneration == 2; }

void Put(const ADAPTER* pAd, PUCHAR pBase, const TXWI_FIELD& f, ULONG value) {
    PutBits(pBase, Gen2(pAd) ? f.Gen2 : f.Gen1, value);
}

ULONG Get(const ADAPTER* pAd, const UCHAR* pBase, const TXWI_FIELD& f) {
    return GetBits(pBase, Gen2(pAd) ? f.Gen2 : f.Gen1);
}

bool IsApOrP2pSubtype(ULONG subtype) {
    return subtype == PORTSUBTYPE_OS_AP || subtype == PORTSUBTYPE_P2PGO || subtype == PORTSUBTYPE_DRIVER_AP;
}

}  // namespace

// The first condition that matches decides the status, so the order of the tests matters: an
// adapter that is both removed and halting reports removal, not closing. No lock is taken here, so
// the answer describes only the moment of the call.
NDIS_STATUS XmitCheckHWReadyToSendInOrder(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return NDIS_STATUS_INVALID_PORT;
    // Without a NIC configuration the version counts as 0, which skips the low-power test below.
    const ULONG version = pAd->pNicCfg != nullptr ? pAd->pNicCfg->NdisVersion : 0;
    if (version >= kNdis630 && pAd->DevicePowerState == NdisDeviceStateD3) return NDIS_STATUS_LOW_POWER_STATE;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED | fZPMP_ADAPTER_NIC_NOT_EXIST))
        return NDIS_STATUS_ADAPTER_REMOVED;
    if (pAd->MiniportState != kMiniportRunning) return NDIS_STATUS_PAUSED;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS)) return NDIS_STATUS_CLOSING;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_RADIO_OFF)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX,
                 "XmitCheckHWReadyToSend:: Send failed, Adapter is not Ready, pAd->Flags=0x%08x\n", pAd->Flags);
        return NDIS_STATUS_FAILURE;
    }
    // One of three things lets the port send: a link bit, an access point or group owner subtype,
    // or a P2P state of at least 29. A port with none of them, for example an unlinked one in
    // state 28, is refused.
    const bool idle = (pPort->OpStatusFlags & kPortLinkBits) == 0;
    const bool notP2pOp = pPort->P2PCfg.P2PConnectState < kP2pClientOperating;
    if (idle && !IsApOrP2pSubtype(pPort->PortSubtype) && notP2pOp) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX,
                 "XmitCheckHWReadyToSend:: Send failed, IDLE_ON(pPort)=%d, OpMode=%d, !IS_P2P_OP(pPort)=%d\n",
                 idle ? 1 : 0, static_cast<int>(pAd->OpMode), notP2pOp ? 1 : 0);
        return NDIS_STATUS_FAILURE;
    }
    return NDIS_STATUS_SUCCESS;
}

void XmitWriteTxInfo(PADAPTER pAd, PPORT pPort, PUCHAR pTxUsbInfo, USHORT PacketLength, UCHAR WiValid, UCHAR QueueSel,
                     UCHAR NextValid, UCHAR TxBurst) {
    (void)pPort;
    if (pAd == nullptr || pTxUsbInfo == nullptr) return;
    // Generation 2 keeps 14 bits of the length, so 16,383 is the largest that fits and 16,384
    // would be stored as 0.
    Put(pAd, pTxUsbInfo, TxUsbInfo.PktLen, PacketLength);
    // Generation 2's reserved bits lie in the sixth word, inside the TXWI that follows.
    if (!Gen2(pAd) || TX_USB_INFO_SIZE + pAd->chipCap.TXWISize >= 4u * (TxUsbInfo.Reserved.Gen2.Word + 1))
        Put(pAd, pTxUsbInfo, TxUsbInfo.Reserved, 0);
    Put(pAd, pTxUsbInfo, TxUsbInfo.WiValid, WiValid & 1);
    Put(pAd, pTxUsbInfo, TxUsbInfo.QueueSel, QueueSel);
    Put(pAd, pTxUsbInfo, TxUsbInfo.SwFlag, 0);
    Put(pAd, pTxUsbInfo, TxUsbInfo.NextValid, NextValid & 1);
    Put(pAd, pTxUsbInfo, TxUsbInfo.TxBurst, TxBurst & 1);
    // Another queue is only logged; its low two bits have already been written.
    if (QueueSel != FIFO_EDCA) DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "====> QueueSel != FIFO_EDCA<============\n");
}

// Fills the TXWI in place, field by field. Some fields are written twice and the later write wins,
// so the order of the steps matters. Fields skipped on a given path, such as the MPDU density when
// Wcid has no entry, keep what the buffer held, so the caller has to prepare it.
void XmitWriteTxWI(PADAPTER pAd, PPORT pPort, PUCHAR pTxWI, UCHAR Frag, UCHAR InsTimestamp, UCHAR Ampdu, UCHAR Ack,
                   UCHAR NSeq, UCHAR BaWinSize, UCHAR Wcid, ULONG Length, UCHAR PacketId, UCHAR MimoPs, UCHAR Txop,
                   UCHAR CfAck, ULONG PhyCfg, UCHAR Reserved, UCHAR bNoBeamforming, UCHAR bUseFixedRate) {
    (void)Reserved;
    if (pAd == nullptr || pTxWI == nullptr) return;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    ULONG phy = PhyCfg;
    // The fixed rate replaces the caller's values in the local copy, before anything is read from
    // it, so the mode, MCS and bandwidth decisions below follow the fixed rate too.
    if (Gen2(pAd) && pAd->bFixedTxRate && bUseFixedRate) {
        const ULONG* pFixed = &pAd->FixedTxPhyCfg;
        WRITE_PHY_CFG_STBC(pAd, &phy, READ_PHY_CFG_STBC(pAd, pFixed));
        WRITE_PHY_CFG_SHORT_GI(pAd, &phy, READ_PHY_CFG_SHORT_GI(pAd, pFixed));
        WRITE_PHY_CFG_MCS(pAd, &phy, READ_PHY_CFG_MCS(pAd, pFixed));
        WRITE_PHY_CFG_MODE(pAd, &phy, READ_PHY_CFG_MODE(pAd, pFixed));
        WRITE_PHY_CFG_BW(pAd, &phy, READ_PHY_CFG_BW(pAd, pFixed));
        WRITE_PHY_CFG_NSS(pAd, &phy, READ_PHY_CFG_NSS(pAd, pFixed));
    }
    // This flag belongs to the adapter, not the frame, so the change outlasts this call.
    pAd->OpStatusFlags &= ~kShortPreambleInUse;

    Put(pAd, pTxWI, kFrag, Frag);
    Put(pAd, pTxWI, kTs, InsTimestamp);
    Put(pAd, pTxWI, kAmpdu, Ampdu);
    if (pEntry != nullptr) {
        Put(pAd, pTxWI, kMimoPs, pEntry->PsMode == kPeerMimoPowerSave ? 1 : 0);
        Put(pAd, pTxWI, kMpduDensity, pEntry->MpduDensity);
    }
    Put(pAd, pTxWI, kAck, Ack);
    Put(pAd, pTxWI, kTxop, Txop);
    Put(pAd, pTxWI, kNseq, NSeq);

    // The window is the smaller of the request and the port's cap, then at most 7 when a unicast
    // cipher is set and VHT is not enabled. A request of 31 with a cap of 15 gives 15, or 7 on
    // such an encrypted port.
    UCHAR window = BaWinSize < pPort->BaWinSizeCap ? BaWinSize : pPort->BaWinSizeCap;
    if (window > 7 && pPort->PortCfg.UnicastCipherAlgorithm != kCipherNone &&
        pPort->CommonCfg.DesiredVhtPhy.bVhtEnable != 1)
        window = 7;
    Put(pAd, pTxWI, kBaWinSize, window);
    Put(pAd, pTxWI, kWcid, Wcid);
    // Generation 1 has 12 bits for the count: 4,095 fits, 4,096 would be stored as 0.
    Put(pAd, pTxWI, kByteCount, Length);
    Put(pAd, pTxWI, kPacketId, PacketId);

    const ULONG mode = READ_PHY_CFG_MODE(pAd, &phy);
    const ULONG mcs = READ_PHY_CFG_MCS(pAd, &phy);
    const bool legacy = mode == MODE_CCK || mode == MODE_OFDM;
    const bool vht2 = Gen2(pAd) && mode == MODE_VHT;
    Put(pAd, pTxWI, kBw, legacy ? 0 : READ_PHY_CFG_BW(pAd, &phy));
    Put(pAd, pTxWI, kShortGi, READ_PHY_CFG_SHORT_GI(pAd, &phy));
    Put(pAd, pTxWI, kStbc, READ_PHY_CFG_STBC(pAd, &phy));
    Put(pAd, pTxWI, kPhyMode, mode);
    if (vht2) {
        PutBits(pTxWI, kVhtMcs, mcs);
        PutBits(pTxWI, kVhtNss, READ_PHY_CFG_NSS(pAd, &phy));
    } else {
        Put(pAd, pTxWI, kMcs, mcs);
    }

    if (MimoPs == MMPS_STATIC && mcs > kSingleStreamMcs) {
        if (vht2) {
            PutBits(pTxWI, BITS{kVhtMcs.Word, kVhtMcs.Shift, 3}, kSingleStreamMcs);
        } else {
            // HT MCS 8 and above use more than one spatial stream, which a peer in static MIMO
            // power save does not receive. MCS 15 becomes 7.
            Put(pAd, pTxWI, kMcs, kSingleStreamMcs);
        }
    } else if (MimoPs == MMPS_DYNAMIC && mcs > kSingleStreamMcs) {
        // Dynamic power save keeps the MCS and sets the bit instead, overriding a 0 written from
        // the entry's PsMode.
        Put(pAd, pTxWI, kMimoPs, 1);
    }

    Put(pAd, pTxWI, kCfAck, CfAck);
    if (legacy) Put(pAd, pTxWI, kBw, 0);
    // Overrides the STBC value written above. The test uses the MCS from the PHY configuration, so
    // STBC is also cleared when static power save has lowered the MCS in the TXWI.
    if (mcs > kSingleStreamMcs) Put(pAd, pTxWI, kStbc, 0);
    // The beamforming bits are only ever cleared here; with any other argument they keep the
    // buffer's contents.
    if (bNoBeamforming == 1) {
        Put(pAd, pTxWI, kBf0, 0);
        Put(pAd, pTxWI, kBf1, 0);
        Put(pAd, pTxWI, kBf2, 0);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "TxBf: %s: pTxWI->ETxBf = 0", __func__);
    }
    // The values are read back from the TXWI, so they show what was stored after trimming and
    // overrides, not the arguments.
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX,
             "%s - FRAG(%d), MpduDensity(%d), TS(%d), AMPDU(%d), ACK(%d), txop(%d), NSEQ(%d), BAWinSize(%d), "
             "WirelessCliID(%d), MPDUtotalByteCount(%d), PacketId(%d), BW(%d), ShortGI(%d), STBC(%d), MCS(%d), "
             "PHYMODE(%d)\n",
             __func__, Get(pAd, pTxWI, kFrag), Get(pAd, pTxWI, kMpduDensity), Get(pAd, pTxWI, kTs),
             Get(pAd, pTxWI, kAmpdu), Get(pAd, pTxWI, kAck), Get(pAd, pTxWI, kTxop), Get(pAd, pTxWI, kNseq),
             Get(pAd, pTxWI, kBaWinSize), Get(pAd, pTxWI, kWcid), Get(pAd, pTxWI, kByteCount),
             Get(pAd, pTxWI, kPacketId), Get(pAd, pTxWI, kBw), Get(pAd, pTxWI, kShortGi), Get(pAd, pTxWI, kStbc),
             Get(pAd, pTxWI, kMcs), Get(pAd, pTxWI, kPhyMode));
}

// Discards its arguments, so a call prints nothing.
void DebugHexDumpStub(ULONG, ULONG, const char*, ULONG, const UCHAR*, BOOLEAN) {}
