/*
 * Brings the transmit side of the USB stack up over an emulated device and takes it down again.
 * StartTx comes first, since LinkStation and GiveUnits work on the adapter it sets up; these add a
 * peer and free transmit units. StopTx then ends the simulation.
 */
#include "tests/support/tx_stack.h"

#include <cstring>

#include "driver/chip/wtbl.h"
#include "driver/softap/mac_table.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/wdf/wdf.h"

namespace kxtest {

bool TxStack::StartTx(bool fullSpeed, uint64_t seed) {
    if (!StartUsb(seed)) return false;
    kxdev::ChipUsbConfig chipConfig;
    chipConfig.speed = fullSpeed ? kxsim::UsbSpeed::Full : kxsim::UsbSpeed::High;
    device_ = std::make_shared<kxdev::TxDevice>(std::make_shared<kxdev::ChipUsbDevice>(chipConfig), fullSpeed);
    device_->SetFirmwareRunning(true);
    Attach(device_);
    XmitAllocateTxLocks(pAd);
    NdisCommonUsbAllocateBulkOutLocks(pAd);
    // No thread is created here, but the wake events must be initialized before anything signals
    // them.
    for (auto& t : pHif->hBulkOutDataThread) NdisInitializeEvent(&t.WakeEvent);
    NdisInitializeEvent(&pHif->hDequeueDataThread.WakeEvent);
    if (N6USBInterfaceStart(pAd) != STATUS_SUCCESS || N6UsbInitTransmit(pAd) != STATUS_SUCCESS ||
        N6UsbXmitStart(pAd) != STATUS_SUCCESS)
        return false;
    pHif->UsbSpeed = fullSpeed ? 1 : 3;
    return true;
}

bool TxStack::LinkStation(const uint8_t ap[6]) {
    pPort->PortType = PORT_TYPE_EXT_STA;
    pPort->bActive = TRUE;
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    pPort->CommonCfg.FragmentThreshold = MAX_FRAG_THRESHOLD;
    pPort->SifsTime = 10;
    std::memcpy(pPort->PortCfg.Bssid, ap, 6);
    MacTabPoolInit(pAd);
    MlmeSyncInitMacTab(pPort);
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    if (pEntry == nullptr) return false;
    std::memcpy(pEntry->Addr, ap, 6);
    pAd->chipCap.WtblEntryCount = 128;
    pAd->chipCap.WtblWindowBase = 0xA5000000;
    // The access point's entry is written only if the broadcast entry succeeded.
    return kx_wtbl_init_bcast_entry(pAd, 0) && AsicUpdateRxWCIDTable(pAd, pEntry->wcid, ap);
}

void TxStack::StopTx() {
    if (pAd != nullptr) {
        N6UsbXmitStop(pAd);
        N6UsbReleaseSteps(pAd);
        XmitFreeTxLocks(pAd);
    }
    // The adapter is freed after the last step that uses pAd; from here on the steps run even when
    // there was none.
    FreeAdapter();
    WdfDriverMiniportUnload(WdfGetDriver());
    EndUsb();
    device_.reset();
}

// Slots count from 0 on each call and no queue lock is taken, so call this once, before threads
// run.
void TxStack::GiveUnits(XCU* units, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        units[i].SlotIndex = i;
        XmitQueueInsertTail(&pAd->pTxCfg->XcuIdelQueue, &units[i]);
    }
}

}  // namespace kxtest
