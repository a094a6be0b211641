// The walk over the units of a bulk-in buffer: RX descriptors, the RX vector group, transmit status
// records and the port a frame belongs to.
#include "driver/byte_order.h"
#include "driver/chip/phy_cfg.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/recv_frame.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG RX_PS_POLL_LEN = 16;

constexpr UCHAR TXS_PID_P2P = 1;
constexpr UCHAR TXS_PID_BEACON = 3;
constexpr UCHAR TXS_PID_PM4_NULL = 11;
constexpr ULONG RXV_LAYOUT_FULL = 1;
constexpr ULONG RXV_LAYOUT_GROUP = 2;
// The MAC-table role whose WLAN index an action frame from an unknown sender takes while a desired SSID
// list is set.
constexpr USHORT kRoleForDesiredSsidAction = 4;

// RxD0..RxD2: the words the descriptor record lies over.
constexpr ULONG kRxDWords = 3;
static_assert(offsetof(RMAC_RXD, bPnValid) == kRxDWords * sizeof(ULONG), "RMAC_RXD: the descriptor words come first");

void UpdateRssi(PPORT pPort, const CHAR* Samples) {
    RSSI_SAMPLE& r = pPort->RssiSample;
#pragma GCC unroll 3
    for (ULONG i = 0; i < 3; ++i) {
        r.LastRssi[i] = Samples[i];
        r.AvgRssiX8[i] = static_cast<SHORT>(r.AvgRssiX8[i] - r.AvgRssi[i] + r.LastRssi[i]);
        r.AvgRssi[i] = static_cast<CHAR>(r.AvgRssiX8[i] >> 3);
    }
}

// The rate fields of an RX vector's rate dword written into Word in the given layout of the PHY
// configuration word (as the WRITE_PHY_CFG_* accessors write them).
inline __attribute__((always_inline)) ULONG RateWordOf(const kx_phy_cfg::FIELD (&Layout)[kx_phy_cfg::F_COUNT],
                                                       ULONG Word, ULONG RateDword) {
    using kx_phy_cfg::WriteIn;
    Word = WriteIn(Layout, Word, kx_phy_cfg::F_MCS, RateDword & 0x7F);
    Word = WriteIn(Layout, Word, kx_phy_cfg::F_BW, (RateDword >> 15) & 0x3);
    Word = WriteIn(Layout, Word, kx_phy_cfg::F_SHORT_GI, (RateDword >> 19) & 0x1);
    Word = WriteIn(Layout, Word, kx_phy_cfg::F_STBC, (RateDword >> 7) & 0x3);
    return WriteIn(Layout, Word, kx_phy_cfg::F_MODE, (RateDword >> 12) & 0x7);
}

bool IsAddBaRequest(const UCHAR* pHeader, ULONG FrameLength) {
    return FrameLength >= RX_HDR_LEN + 2 && RxFcType(pHeader) == RX_FC_TYPE_MGMT &&
           RxFcSubType(pHeader) == RX_SUBTYPE_ACTION && pHeader[RX_HDR_LEN] == 3 && pHeader[RX_HDR_LEN + 1] == 0;
}

}  // namespace

void RecvReadRxD(const UCHAR* pUnit, RMAC_RXD* pRxD) {
    // The three descriptor words as the host holds them: each field of the record is its bits of a word.
    const ULONG words[kRxDWords] = {KxGetLe32(pUnit), KxGetLe32(pUnit + 4), KxGetLe32(pUnit + 8)};
    PlatformMoveMemory(pRxD, words, sizeof(words));
    pRxD->bPnValid = FALSE;
    pRxD->Pn = 0;
    pRxD->ReplayTicket = RX_REPLAY_TICKET{};
}

void ParseRxVGroup(PADAPTER pAd, ULONG Layout, CHAR* Samples, ULONG* pRateWord, const UCHAR* pVector) {
    ULONG rateDword = 0;
    ULONG signalDword = 0;
    if (Layout == RXV_LAYOUT_GROUP) {
        rateDword = KxGetLe32(pVector);
        signalDword = KxGetLe32(pVector + 12);
    } else if (Layout == RXV_LAYOUT_FULL) {
        rateDword = KxGetLe32(pVector + 8);
        signalDword = KxGetLe32(pVector + 20);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_RX, "%s:%d Error. RXV1_3TH_CYCLE is NULL\n", __func__, __LINE__);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_RX, "%s:%d Error. RXV1_4TH_CYCLE is NULL\n", __func__, __LINE__);
        return;
    }
    // Built in a local word and stored once, the word's layout chosen once for all five fields.
    *pRateWord = pAd->chipCap.ChipGeneration == 2 ? RateWordOf(kx_phy_cfg::kGen2, *pRateWord, rateDword)
                                                  : RateWordOf(kx_phy_cfg::kGen1, *pRateWord, rateDword);
    Samples[0] = static_cast<CHAR>(signalDword & 0xFF);
    Samples[1] = static_cast<CHAR>((signalDword >> 20) & 0xFF);
}

[[gnu::noinline]] void ParseRxTXs(PADAPTER pAd, const RMAC_RXD* pRxD, const UCHAR* pUnit) {
    if (pRxD->PacketType != RMAC_RX_PKT_TYPE_RX_TXS) return;
    for (ULONG k = 0; k < pRxD->txs_cnt; ++k) {
        const ULONG at = 4 + RX_TXS_RECORD_SIZE * k;
        if (at + RX_TXS_RECORD_SIZE > pRxD->ThisFrameLen) break;  // records beyond the unit are not read
        const UCHAR* rec = pUnit + at;
        const ULONG d0 = KxGetLe32(rec);
        const UCHAR wlan_idx = static_cast<UCHAR>(KxGetLe32(rec + 12) >> 24);
        const ULONG d4 = KxGetLe32(rec + 16);
        const UCHAR pid = static_cast<UCHAR>((d4 >> 14) & 0xFF);
        if (pid == TXS_PID_BEACON) {
            PPORT pGo = pAd->BeaconPort.pApGoPort;
            if (pGo == nullptr) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_RX, "%s   ERROR pApGoPort is NULL\n", __func__);
            } else if (pGo->SoftAP.bAPStart == 1) {
                if (pAd->BcnSendType == 0) {
                    KXEnqueueInternalCmd(pAd, pGo, KX_CMD_SEND_BEACON, nullptr, 0);
                } else {
                    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "[%s %d] SKIP This\n", __func__, __LINE__);
                }
            }
        } else if (pid == TXS_PID_P2P) {
            if (wlan_idx >= MAX_LEN_OF_MAC_TABLE) continue;
            PPORT pPort = pAd->MacTabPool.Entry[wlan_idx].pPort;
            if (pPort != nullptr) KXEnqueueInternalCmd(pAd, pPort, KX_CMD_P2P_TX_STATUS, nullptr, 0);
        } else if (pid == PID_REQUIRE_ACK) {
            // An ACK-required Wi-Fi Direct action frame: the P2P thread takes the next step once it was
            // acknowledged (no error bit: ME, RE, LE).
            if (wlan_idx >= MAX_LEN_OF_MAC_TABLE) continue;
            PPORT pPort = pAd->MacTabPool.Entry[wlan_idx].pPort;
            const UCHAR status[P2P_TX_STATUS_PAYLOAD_LEN] = {PID_REQUIRE_ACK,
                                                             static_cast<UCHAR>((d0 & (7u << 16)) == 0 ? 1 : 0)};
            if (pPort != nullptr) KXEnqueueInternalCmd(pAd, pPort, KX_CMD_P2P_TX_STATUS, status, sizeof(status));
        } else if (pid == TXS_PID_PM4_NULL) {
            const ULONG me = (d0 >> 16) & 1, re = (d0 >> 17) & 1, le = (d0 >> 18) & 1, txop = (d0 >> 20) & 1;
            if ((me | re | le | txop) == 0) {
                pAd->bCanEnterPM4 = 1;
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "pAd->bCanEnterPM4 = %d\n", pAd->bCanEnterPM4);
            } else {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX,
                         "Send PS NULL failed. pAd->bCanEnterPM4 = %d, LE = %d, RE = %d, ME = %d, txop = %d, "
                         "MpduTxCount = %d\n",
                         pAd->bCanEnterPM4, le, re, me, txop, (d4 >> 24) & 0x1F);
            }
        }
    }
}

void RecvFindPort(PADAPTER pAd, const UCHAR* pHeader, PPORT* ppPort) {
    PPORT found = nullptr;
    PPORT pGo = pAd->BeaconPort.pApGoPort;
    // Without a running group owner or access point only a frame to the distribution system can name a port
    // other than the first (its owner or access point port): every other frame goes to the first port
    // without a walk over the ports.
    const bool bGoRuns = pGo != nullptr && pGo->SoftAP.bAPStart == 1;
    if (!bGoRuns && !RxToDs(pHeader)) {
        *ppPort = pAd->PortList[0];
        return;
    }
    for (ULONG i = 0; i < pAd->NumberOfPorts && i < MAX_NUM_OF_PORTS && found == nullptr; ++i) {
        PPORT p = pAd->PortList[i];
        if (p == nullptr || p->bActive == 0) continue;
        const bool toMe = RxSameAddr(RxAddr1(pHeader), p->CurrentAddress);
        if (toMe && RxToDs(pHeader) &&
            (p->PortSubtype == PORTSUBTYPE_P2PGO || p->PortSubtype == PORTSUBTYPE_DRIVER_AP)) {
            found = p;
        } else if (bGoRuns && (toMe || RxSameAddr(RxAddr2(pHeader), p->PortCfg.Bssid) ||
                               RxSameAddr(RxAddr3(pHeader), p->PortCfg.Bssid))) {
            found = p;
        }
    }
    *ppPort = found != nullptr ? found : pAd->PortList[0];
}

// The per-frame steps it calls in this file are built into it (one body, no calls between them).
[[gnu::flatten]] void RecvParseBuffer(PADAPTER pAd, PRX_CONTEXT pRxContext, ULONG Length) {
    if (pAd->NumOfUsedPort > 1) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_RX, "%s(), [ERROR] NumOfUsedPort is out of range\n", __func__);
        return;
    }
    if (pAd->pRxCfg == nullptr) return;  // no receive block: nothing to keep frames in
    PUCHAR buffer = pRxContext->TransferBuffer;
    ULONG remaining = Length;
    ULONG position = 0;
    while (remaining > 0) {
        if (remaining < RMAC_RXD_SIZE) break;
        PUCHAR unit = buffer + position;
        RMAC_RXD rxd;
        RecvReadRxD(unit, &rxd);
        const ULONG count = rxd.ThisFrameLen;
        ULONG groups = 0;
        ULONG group1At = 0;
        ULONG group3At = 0;
        if (rxd.Group4) groups += RXD_GROUP4_SIZE;
        if (rxd.Group1) {
            group1At = RMAC_RXD_SIZE + groups;
            groups += RXD_GROUP1_SIZE;
        }
        if (rxd.Group2) groups += RXD_GROUP2_SIZE;
        if (rxd.Group3) {
            group3At = RMAC_RXD_SIZE + groups;
            groups += RXD_GROUP3_SIZE;
        }
        if (count == 0 || count >= remaining) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "[%s %d] Error: Break\n", __func__, __LINE__);
            break;
        }
        ULONG step = count + RX_UNIT_GAP;
        if (rxd.PacketType == RMAC_RX_PKT_TYPE_RX_TXS) {
            ParseRxTXs(pAd, &rxd, unit);
        } else if (rxd.PacketType != RMAC_RX_PKT_TYPE_RX_TXRXV && rxd.PacketType != RMAC_RX_PKT_TYPE_RX_DUP_RFB &&
                   rxd.PacketType != RMAC_RX_PKT_TYPE_RX_TMR) {
            step = ((count + 3) & ~3u) + RX_UNIT_GAP;
            const UCHAR pad = rxd.HeaderPadding ? 2 : 0;
            const ULONG headerAt = RMAC_RXD_SIZE + groups + pad;
            // A PS-Poll to a group owner (16 bytes) is the one short frame taken; any other frame must hold a
            // whole 802.11 header before any field of it is read.
            if (count >= headerAt + RX_PS_POLL_LEN && count < headerAt + RX_HDR_LEN) {
                ApGoRxPsPoll(pAd, unit + headerAt, count - headerAt, &rxd);
            } else if (count >= headerAt + RX_HDR_LEN) {
                PUCHAR header = unit + headerAt;
                const ULONG frameLength = count - headerAt;
                if (rxd.Group1) {
                    rxd.Pn = RxGetLe48(unit + group1At + RXD_GROUP1_PN_OFFSET);
                    rxd.bPnValid = TRUE;
                }
                PPORT pPort = nullptr;
                RecvFindPort(pAd, header, &pPort);
                CHAR samples[3] = {0, 0, 0};
                if (pPort != nullptr) {
                    if (rxd.Group3) {
                        ULONG rateWord = 0;
                        ParseRxVGroup(pAd, RXV_LAYOUT_GROUP, samples, &rateWord, unit + group3At);
                        UpdateRssi(pPort, samples);
                        // The sender's entry is looked up only for the frame whose rate it keeps.
                        if (RxFcType(header) == RX_FC_TYPE_DATA && !RxIsGroup(RxAddr1(header))) {
                            PMAC_TAB_ENTRY pEntry = MacTabFindEntryByAddr(pPort, RxAddr2(header));
                            if (pEntry != nullptr) pEntry->LastRxRate = rateWord;
                        }
                    }
                    if (IsAddBaRequest(header, frameLength)) {
                        pAd->pRxCfg->bAddBaReqReceived = 1;
                        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "Action frame, add ba req received....\n");
                    }
                    if (pPort->bDesiredSsidSet == 1 && RxFcType(header) == RX_FC_TYPE_MGMT &&
                        RxFcSubType(header) == RX_SUBTYPE_ACTION && rxd.RxDWlanIdx == RXD_WLAN_IDX_NONE) {
                        rxd.RxDWlanIdx = MacTabGetWcidByRole(pPort, kRoleForDesiredSsidAction);
                        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "[%s %d]RxDWlanIdx=%d\n", __func__, __LINE__,
                                 rxd.RxDWlanIdx);
                    }
                    if (!(RxFcType(header) == RX_FC_TYPE_DATA && RxToDs(header) && RxFromDs(header))) {
                        RecvProcessPacket(pAd, pPort, &rxd, header, header + RX_HDR_LEN, frameLength, pad,
                                          unit + RMAC_RXD_SIZE + groups, samples);
                    }
                }
            }
        }
        position += step;
        remaining = step > remaining ? 0 : remaining - step;
        if (remaining <= RX_UNIT_GAP) break;
    }
}
