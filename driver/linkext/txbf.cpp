// The explicit TX beamforming settings and the tick that keeps the beamforming bits of the peers' transmit
// PHY configurations clear. This driver sends no sounding and applies no steering matrix, so a bit set by
// anything else (a fixed-rate setting, for instance) is taken off again at the next 100 ms tick.
//
// The set operations run in the OID path, the tick in the MLME tick's work item at passive level; neither
// takes a lock: the bits are single bits of the peer's TxPhyCfg, which the rate adaptation also writes.
#include "driver/linkext/txbf.h"

#include "driver/byte_order.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kOpModeAp = 1;
constexpr ULONG kOpModeP2p = 3;
constexpr LONG kRssiLimit = 100;
constexpr ULONG kTxBfCapOffset = 21;  // the transmit-beamforming capabilities in the HT Capabilities body
constexpr ULONG kDirectModeDls = 0;
constexpr ULONG kDirectModeTdls = 1;

// The 32-bit value of a request; FALSE (traced) when the buffer is not exactly four bytes.
bool TakeValue(const char* fn, PVOID pBuf, ULONG Len, ULONG* pValue) {
    if (Len != sizeof(ULONG) || pBuf == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "TxBf: %s: Incorrect InfoBufLength (= %d)\n", fn, Len);
        return false;
    }
    *pValue = KxGetLe32(static_cast<const UCHAR*>(pBuf));
    return true;
}

// Sets or clears the bits of a radio register; the register is left alone when it cannot be read.
void SwitchRfBits(PADAPTER pAd, UCHAR Register, UCHAR Bits, bool On) {
    UCHAR v = 0;
    if (ZP61xxReadRFRegister(pAd, Register, &v) != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "TxBf: radio register %d not readable, left as it is\n", Register);
        return;
    }
    v = On ? static_cast<UCHAR>(v | Bits) : static_cast<UCHAR>(v & ~Bits);
    ZP61xxWriteRFRegister(pAd, Register, v);
}

void ClearBfBits(PADAPTER pAd, PMAC_TAB_ENTRY pEntry) {
    WRITE_PHY_CFG_ITX_BF_PACKET(pAd, &pEntry->TxPhyCfg, 0);
    WRITE_PHY_CFG_ETX_BF_PACKET(pAd, &pEntry->TxPhyCfg, 0);
}

// The mean receive-chain RSSI of the port by the adapter's receive-path count.
LONG AverageRssi(const ADAPTER* pAd, const PORT* pPort) {
    const CHAR* r = pPort->RssiSample.AvgRssi;
    switch (pAd->HwCfg.AntCfgNic.word & 0x0F) {
        case 3:
            return (static_cast<LONG>(r[0]) + r[1] + r[2]) / 3;
        case 2:
            return (static_cast<LONG>(r[0]) + r[1]) / 2;
        default:
            return r[0];
    }
}

// A Wi-Fi Direct client role of the port: the group owner is its peer.
bool P2pClientPort(const ADAPTER* pAd, const PORT* pPort) {
    if (!pPort->bActive) return false;
    if (pPort->PortType == PORT_TYPE_P2P_CLIENT) return true;
    return pPort->PortNumber != 0 && pPort->PortType < PORT_TYPE_P2P_DEVICE && pPort->PortSubtype == 1 &&
           pAd->OpMode == kOpModeP2p;
}

// The peer whose transmissions the station side sends: the group owner of a client role, else the AP.
PMAC_TAB_ENTRY StationPeer(PADAPTER pAd, PPORT pPort) {
    if (P2pClientPort(pAd, pPort)) return MacTabFindEntryByWcid(pPort, P2pGetClientWcid(pAd, pPort));
    return MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
}

bool DirectLinksEnabled(const PORT* pPort) {
    return pPort->DLSCapable != 0 && (pPort->DirectMode == kDirectModeDls || pPort->DirectMode == kDirectModeTdls);
}

bool StationRole(const ADAPTER* pAd, const PORT* pPort) {
    return (pAd->OpMode == 0 || pAd->OpMode == kOpModeP2p) && !pPort->SoftAP.bAPStart && !pPort->bP2pGoStarted;
}

}  // namespace

NDIS_STATUS TxBfOidSetETxEn(PADAPTER pAd, PVOID pInformationBuffer, ULONG InformationBufferLength) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TxBf: ---> %s\n", __func__);
    ULONG value = 0;
    if (pAd == nullptr || !TakeValue(__func__, pInformationBuffer, InformationBufferLength, &value))
        return NDIS_STATUS_INVALID_LENGTH;
    if (value > 1) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "TxBf: %s: Incorrect parameter (= %d)\n", __func__, value);
        return NDIS_STATUS_INVALID_DATA;
    }
    pAd->ETxBfEn = value;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "TxBf: %s: Enable = %d\n", __func__, value);
    SwitchRfBits(pAd, TXBF_RF_REG_A, TXBF_RF_REG_A_BIT, value == 1);
    SwitchRfBits(pAd, TXBF_RF_REG_B, TXBF_RF_REG_B_BIT, value == 1);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TxBf: <--- %s\n", __func__);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TxBfOidSetETxBfTimeout(PADAPTER pAd, PVOID pInformationBuffer, ULONG InformationBufferLength) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TxBf: ---> %s\n", __func__);
    ULONG value = 0;
    if (pAd == nullptr || !TakeValue(__func__, pInformationBuffer, InformationBufferLength, &value))
        return NDIS_STATUS_INVALID_LENGTH;
    // Negative values arrive as large unsigned ones and are refused with them.
    if (value > TXBF_MAX_TIMEOUT) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "TxBf: %s: Incorrect ETxBfTimeout (= %d)\n", __func__, value);
        return NDIS_STATUS_INVALID_DATA;
    }
    pAd->ETxBfTimeout = value;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "TxBf: %s: ETxBfTimeout = %d\n", __func__, value);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TxBf: <--- %s\n", __func__);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TxBfOidSetETxBfNonCompressedFeedback(PADAPTER pAd, PVOID pInformationBuffer,
                                                 ULONG InformationBufferLength) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TxBf: ---> %s\n", __func__);
    ULONG value = 0;
    if (pAd == nullptr || !TakeValue(__func__, pInformationBuffer, InformationBufferLength, &value))
        return NDIS_STATUS_INVALID_LENGTH;
    if (value > 1) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "TxBf: %s: Incorrect parameter (= %d)\n", __func__, value);
        return NDIS_STATUS_INVALID_DATA;
    }
    pAd->ETxBfNonCompressedFeedback = value;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "TxBf: %s: ETxBfNonCompressedFeedback = %d\n", __func__, value);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TxBf: <--- %s\n", __func__);
    return NDIS_STATUS_SUCCESS;
}

void TxBfApplyMatrixToPacket(PADAPTER pAd) {
    if (pAd == nullptr) return;
    PPORT pPort = MlmeSyncGetStaPort(pAd);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TxBf: ---> %s\n", __func__);
    if (pPort == nullptr) return;
    if (pAd->OpMode == kOpModeAp) {
        if (AverageRssi(pAd, pPort) > kRssiLimit) return;
        for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) {
            if (p->WlanIdxRole != 0 && p->ValidAsCLI) ClearBfBits(pAd, p);
        }
        return;
    }
    if (!StationRole(pAd, pPort)) return;
    PMAC_TAB_ENTRY pEntry = StationPeer(pAd, pPort);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
        return;
    }
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) && !DirectLinksEnabled(pPort) &&
        !(pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON)) {
        ClearBfBits(pAd, pEntry);
        const ULONG cap = KxGetLe32(pEntry->HtCapability + kTxBfCapOffset);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
                 "TxBf: %s: ETxBfNonCompressedFeedbackCapable = %d, ETxBfCompressedFeedbackCapable = %d\n", __func__,
                 (cap >> 13) & 0x3, (cap >> 15) & 0x3);
    }
}

void TxBfNDPAnnouncementGeneration(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TxBf: ---> %s\n", __func__);
    if (pAd == nullptr || pPort == nullptr) return;
    if (pAd->OpMode == kOpModeAp) {
        for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "%s(), no sounding to wcid %d\n", __func__, p->wcid);
        }
        return;
    }
    if (StationPeer(pAd, pPort) == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
    }
}
