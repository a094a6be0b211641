/*
 * Creates the adapter record with its separately allocated sub-blocks, tears both down again, and
 * brings the chip to its first working configuration. Everything hangs off one zeroed ADAPTER, so
 * a null sub-block pointer means "not allocated", and the release code relies on that to cope with
 * a half-finished allocation. The block sizes computed here serve allocation and release alike.
 * The chip steps need the host-interface block in place and take stream counts and PHY mode from
 * port 0, skipping those settings when that port does not exist.
 */
#include "driver/frame/adapter.h"

#include "driver/chip/chip_ops.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/rx_cfg.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/efuse_params.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/frame/sw_ctrl.h"
#include "driver/frame/user_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/ndis/dot11.h"
#include "platform/trace/trace.h"

namespace {
constexpr ULONG kAdapterTag = KxTag("17KX");
// Room for five PHY types: count, total and the five codes.
constexpr ULONG kSupportedPhyTypesSize = sizeof(DOT11_SUPPORTED_PHY_TYPES) + 4 * sizeof(DOT11_PHY_TYPE);
// The build's private records of the host-interface and receive blocks follow them, on a 16-byte boundary.
constexpr ULONG kHifPrivateOffset = (sizeof(HIF_CFG) + 15) & ~15u;
// Adding 15 and masking the low four bits rounds up to a multiple of 16: a 100-byte RX_CFG would
// give 115 & ~15 = 112, while a 112-byte one stays at 112.
constexpr ULONG kRxPrivateOffset = (sizeof(RX_CFG) + 15) & ~15u;

// Evaluated once to allocate and again to free, so HifPrivateSize must not change while an adapter
// exists. With no private record the block is exactly HIF_CFG, without the rounding.
ULONG HifBlockSize() {
    const ULONG extra = PlatformOs()->HifPrivateSize;
    return extra != 0 ? kHifPrivateOffset + extra : sizeof(HIF_CFG);
}
ULONG RxBlockSize() {
    const ULONG extra = PlatformOs()->RxPrivateSize;
    return extra != 0 ? kRxPrivateOffset + extra : sizeof(RX_CFG);
}

// The private record that follows a block at Offset, or nullptr when the build has none.
template <typename T>
T* PrivateAfter(PVOID pBlock, ULONG Offset, ULONG PrivateSize) {
    if (pBlock == nullptr || PrivateSize == 0) return nullptr;
    return reinterpret_cast<T*>(static_cast<PUCHAR>(pBlock) + Offset);
}

// Allocates one zeroed sub-block; false when the pool is exhausted.
template <typename T>
bool AllocSubBlock(PADAPTER pAd, T** pp, ULONG size) {
    PVOID p = nullptr;
    if (PlatformAllocateMemory(pAd, &p, size, kAdapterTag) != NDIS_STATUS_SUCCESS) {
        *pp = nullptr;
        return false;
    }
    PlatformZeroMemory(p, size);
    *pp = static_cast<T*>(p);
    return true;
}
}  // namespace

// When the adapter itself cannot be allocated, *ppAd stays null. When a sub-block fails, the call
// also returns an error, but *ppAd already points to the partly filled record, which the caller
// still has to release.
NDIS_STATUS Ndis6CommonAllocAdapterBlock(NDIS_HANDLE MiniportAdapterHandle, PADAPTER* ppAd) {
    *ppAd = nullptr;
    auto* pAd = static_cast<PADAPTER>(PlatformAllocateBlock(MiniportAdapterHandle, sizeof(ADAPTER), kAdapterTag));
    if (pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "Ndis6CommonAllocAdapterBlock: no memory for the adapter\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PlatformZeroMemory(pAd, sizeof(ADAPTER));
    pAd->AdapterHandle = MiniportAdapterHandle;
    pAd->State = INIT_STATE;

    pAd->IndicateMediaState = 1;  // no link until one is indicated
    *ppAd = pAd;

    // Stored before the allocation because the release passes this same field as the size to free.
    pAd->SupportedPhyTypesSize = kSupportedPhyTypesSize;
    // The chain stops at the first failure; the pointers after it keep the null from the zeroed
    // record.
    bool ok = AllocSubBlock(pAd, &pAd->pP2pCtrll, sizeof(P2P_CTRL)) &&
              AllocSubBlock(pAd, &pAd->pRxCfg, RxBlockSize()) && AllocSubBlock(pAd, &pAd->pTxCfg, sizeof(TX_CFG)) &&
              AllocSubBlock(pAd, &pAd->pHifCfg, HifBlockSize()) && AllocSubBlock(pAd, &pAd->pNicCfg, sizeof(NIC_CFG)) &&
              AllocSubBlock(pAd, &pAd->pSupportedPhyTypes, pAd->SupportedPhyTypesSize);
    // This and the receive set-up below run before ok is examined, so a block that was obtained is
    // completed even if a later one failed.
    if (pAd->pHifCfg != nullptr) {
        pAd->pHifCfg->pBusPrivate =
            PrivateAfter<USB_BUS_PRIVATE>(pAd->pHifCfg, kHifPrivateOffset, PlatformOs()->HifPrivateSize);
    }
    if (pAd->pRxCfg != nullptr) {
        pAd->pRxCfg->pIndicatePrivate =
            PrivateAfter<RX_INDICATE_PRIVATE>(pAd->pRxCfg, kRxPrivateOffset, PlatformOs()->RxPrivateSize);
        NdisAllocateSpinLock(&pAd->pRxCfg->ReplayLock);
        NdisAllocateSpinLock(&pAd->pRxCfg->HeldEapolLock);
    }
    if (!ok) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "Ndis6CommonAllocAdapterBlock: a sub-block failed\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return NDIS_STATUS_SUCCESS;
}

// Accepts any mix of present and missing sub-blocks. Each pointer is cleared once handled, so a
// second call on the same record frees nothing twice.
void ReleaseAdapterInternalBlock(PADAPTER pAd) {
    if (pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "ReleaseAdapterInternalBlock: pAd == NULL\n");
        return;
    }
    if (pAd->pSupportedPhyTypes) {
        PlatformFreeMemory(pAd->pSupportedPhyTypes, pAd->SupportedPhyTypesSize);
        pAd->pSupportedPhyTypes = nullptr;
    }
    if (pAd->pP2pCtrll) {
        PlatformFreeMemory(pAd->pP2pCtrll, sizeof(P2P_CTRL));
        pAd->pP2pCtrll = nullptr;
    }
    if (pAd->pRxCfg) {
        // A frame the operating system still holds points into this block (its record): it stays.
        if (pAd->pRxCfg->bHeldByOsAtRelease) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT,
                     "ReleaseAdapterInternalBlock: receive block left allocated, frames still held\n");
        } else {
            PlatformFreeMemory(pAd->pRxCfg, RxBlockSize());
        }
        // Cleared even when the block was left allocated, so no later release through the adapter
        // can free it under the held frames.
        pAd->pRxCfg = nullptr;
    }
    if (pAd->pTxCfg) {
        // Has to come before the free, while pTxCfg is still valid.
        XmitFreeTransmitUnits(pAd);
        PlatformFreeMemory(pAd->pTxCfg, sizeof(TX_CFG));
        pAd->pTxCfg = nullptr;
    }
    if (pAd->pHifCfg) {
        NdisCommonUsbReleaseDevice(pAd);
        // The two descriptor buffers go first because their pointers and lengths are stored in the
        // block freed below.
        if (pAd->pHifCfg->DeviceDescription) {
            PlatformFreeMemory(pAd->pHifCfg->DeviceDescription, pAd->pHifCfg->DeviceDescriptionLength);
            pAd->pHifCfg->DeviceDescription = nullptr;
        }
        if (pAd->pHifCfg->pConfigDescriptor) {
            PlatformFreeMemory(pAd->pHifCfg->pConfigDescriptor, pAd->pHifCfg->ConfigDescriptorLength);
            pAd->pHifCfg->pConfigDescriptor = nullptr;
        }
        PlatformFreeMemory(pAd->pHifCfg, HifBlockSize());
        pAd->pHifCfg = nullptr;
    }
    if (pAd->pNicCfg) {
        if (pAd->pNicCfg->OutBufferForSendProbeReq) {
            PlatformFreeMemory(pAd->pNicCfg->OutBufferForSendProbeReq, OUT_BUFFER_FOR_SEND_PROBE_REQ_LEN);
            pAd->pNicCfg->OutBufferForSendProbeReq = nullptr;
        }
        PlatformFreeMemory(pAd->pNicCfg, sizeof(NIC_CFG));
        pAd->pNicCfg = nullptr;
    }
}

// The record itself goes last, since every earlier step works through pAd. The sub-blocks outlast
// the receive, transmit and lock teardown for the same reason. Null is accepted and ignored.
void ReleaseAdapter(PADAPTER pAd) {
    if (pAd == nullptr) return;
    NdisCommonFreeNICRecv(pAd);
    NdisCommonFreeNICTransmit(pAd);
    NdisCommonDeallocateAllSpinLock(pAd);
    ReleaseAdapterInternalBlock(pAd);
    PlatformFreeMemory(pAd, sizeof(ADAPTER));
}

void InitHwVersion(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "InitHwVersion: MAC version 0x%08x\n", pAd->MACVersion);
}

NDIS_STATUS InitializeHWCtrl(PADAPTER pAd, INIT_DONE_FLAGS* pProgress) {
    (void)pProgress;
    InitHwVersion(pAd);
    ChipOpsHook(pAd);
    KxReadChipVersion(pAd);
    ZPMPInitPhyType(pAd);
    // Written after the chip hook and version steps, so both sizes end at 16 whatever those steps
    // put into chipCap.
    pAd->chipCap.TXWISize = 16;
    pAd->chipCap.RXWISize = 16;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisCommonHwInitHook(PADAPTER pAd) {
    (void)pAd;
    return NDIS_STATUS_SUCCESS;
}

void VhtInitCtrl(PADAPTER pAd) {
    // This chip is a non-VHT device.
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = FALSE;
    pPort->SoftAP.ApCfg.bVhtEnable = FALSE;
}

// VHT is switched off after the P2P configuration, so port 0 ends with it disabled for station and
// SoftAP whatever the first step set.
NDIS_STATUS InitVhtAndP2pCtrl(PADAPTER pAd) {
    P2pInitConfig(pAd);
    VhtInitCtrl(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS BbSetRxAntByRxPath(PADAPTER pAd) {
    (void)pAd;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS AsicInitSequence(PADAPTER pAd) {
    PlatformSleep(5000);
    kx_mac_init(pAd);
    AsicInitPseQuota(pAd, 0);
    kx_wtbl_init_bcast_entry(pAd, 0);
    // Must precede the next call, which hands CurrentAddress to the chip.
    NdisInitSetCurrentAddress(pAd);
    KxAsicSetOwnMacAddr(pAd, pAd->CurrentAddress, 0);
    PPORT pPort = pAd->PortList[0];
    KxAsicSetChannelMode(pAd, 0);
    if (pPort != nullptr) {
        KxAsicSetTxStream(pAd, pPort->CommonCfg.TxStream);
        KxAsicSetRxStream(pAd, pPort->CommonCfg.RxStream);
    }
    KxAsicSetMacTxRx(pAd, KX_MAC_PATH_TXRX, TRUE);
    AsicSetDefaultRxFilter(pAd);
    // USB DMA configuration: bit 21 off on USB 1.1, low 16 bits 0x1830 after a re-initialisation.
    constexpr ULONG kU3DmaWlCfg = 0x50029018;
    ULONG dma = 0;
    // Without data from the read the register is left alone, because a value built on the initial
    // zero would wipe the bits that are meant to be kept.
    if (KxRegReadHasData(HW_IO_READ32(pAd, kU3DmaWlCfg, &dma))) {
        // Clears bit 21 and the low half, then sets them afresh and keeps the rest. Reading
        // 0x00E01234 gives 0x00C01830 when UsbSpeed is 1 and 0x00E01830 otherwise.
        dma = (dma & ~((1u << 21) | 0xFFFFu)) | (pAd->pHifCfg->UsbSpeed == 1 ? 0 : 1u << 21) | 0x1830;
        HW_IO_WRITE32(pAd, kU3DmaWlCfg, dma);
    }
    if (pPort != nullptr) {
        MlmeInfoSetPhyMode(pAd, pPort, pPort->CommonCfg.PhyMode, TRUE);
        // Set only after the PHY mode has been handed over; without port 0 neither happens and the
        // sequence still reports success.
        pPort->bPhyModeApplied = TRUE;
    }
    return NDIS_STATUS_SUCCESS;
}
