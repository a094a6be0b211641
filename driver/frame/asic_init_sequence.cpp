// The register set-up repeated after the device comes back (power return, radio on). Kept apart from the
// adapter record's allocation so that code linking the record alone does not pull in register access.
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/adapter.h"
#include "driver/frame/efuse_params.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"

NDIS_STATUS AsicInitSequence(PADAPTER pAd) {
    PlatformSleep(5000);
    kx_mac_init(pAd);
    AsicInitPseQuota(pAd, 0);
    kx_wtbl_init_bcast_entry(pAd, 0);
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
    HW_IO_READ32(pAd, kU3DmaWlCfg, &dma);
    dma = (dma & ~((1u << 21) | 0xFFFFu)) | (pAd->pHifCfg->UsbSpeed == 1 ? 0 : 1u << 21) | 0x1830;
    HW_IO_WRITE32(pAd, kU3DmaWlCfg, dma);
    if (pPort != nullptr) {
        MlmeInfoSetPhyMode(pAd, pPort, pPort->CommonCfg.PhyMode, TRUE);
        pPort->bPhyModeApplied = TRUE;
    }
    return NDIS_STATUS_SUCCESS;
}
