/*
 * Builds the adapter, emulated chip and firmware device, then runs the driver's USB initialisation
 * and starts its reads. Teardown has two stages: ReleaseStack frees what the driver holds while
 * the simulation still runs, and EndSimulation then ends it.
 */
#include "tests/support/fw_stack.h"

namespace kxtest {

bool FwStack::StartStack(bool fullSpeed, UCHAR readsPerPipe) {
    if (!StartUsb(11)) return false;
    // Keeps an image served earlier from being found by this run.
    kxsim::NdisHostClearFiles();
    pAd->pNicCfg->NumOfBulkInIRP = readsPerPipe;

    kxdev::ChipUsbConfig chipConfig;
    chipConfig.speed = fullSpeed ? kxsim::UsbSpeed::Full : kxsim::UsbSpeed::High;
    chip = std::make_shared<kxdev::ChipUsbDevice>(chipConfig);
    fw = std::make_shared<kxdev::FirmwareDevice>(chip);
    Attach(fw);

    if (ChipOpsHook(pAd) != 0) return false;
    NdisAllocateSpinLock(&pAd->InternalCmdPool.Lock);
    NdisAllocateSpinLock(&pAd->MsgCmdPool.Lock);
    KxInitInternalCmdPool(pAd);
    KxInitMsgCmdPool(pAd);
    KxInitCmdQueue(&pHif->CmdQ);
    NdisAllocateSpinLock(&pHif->CmdQLock);
    NdisCommonUsbAllocateBulkOutLocks(pAd);
    // Set before the USB initialisation, so that ReleaseStack still cleans up when that fails;
    // after an earlier failure it does nothing.
    started_ = true;
    if (N6UsbInitSteps(pAd) != NDIS_STATUS_SUCCESS) return false;
    for (UCHAR i = 0; i < readsPerPipe; ++i) {
        NdisCommonUsbBulkReceive(pAd);
        N6UsbBulkReceiveMacStatus(pAd);
    }
    return true;
}

void FwStack::ReleaseStack() {
    if (!started_) return;
    N6UsbHaltSteps(pAd);
    N6UsbReleaseSteps(pAd);
    KxFreeMsgCmdPool(pAd);
    // Queued commands are flushed before their pool is freed.
    KxFlushInternalCmdQueue(pAd, &pHif->CmdQ, &pHif->CmdQLock);
    KxFreeInternalCmdPool(pAd);
    FreeAdapter();
    WdfDriverMiniportUnload(WdfGetDriver());
    started_ = false;
}

void FwStack::EndSimulation() {
    EndUsb();
    // The devices are let go only after the USB side has ended.
    fw.reset();
    chip.reset();
}

std::vector<uint8_t> FwStack::ServeImage(size_t length) {
    std::vector<uint8_t> image = kxdev::GenerateFirmwareImage(length);
    kxsim::NdisHostSetFile("FW_4418.bin", image);
    return image;
}

}  // namespace kxtest
