// The firmware interface over the whole stack, without a test framework (tests and the benchmark): an
// adapter with its USB device, transfer contexts, started pipes and bulk-in reads, the chip installed by
// the chip initialisation, and the emulated chip with its boot loader and firmware on the adapter's bus.
// The host serves the firmware file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/chip/chip_ops.h"
#include "driver/chip/fw_cmd.h"
#include "driver/chip/fw_download.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/n6_usb_init.h"
#include "driver/usb/tx_ring.h"
#include "driver/usb/usb_common.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_file_host.h"
#include "platform/ndis/ndis_host.h"
#include "platform/wdf/wdf.h"
#include "platform/wdf/wdf_host.h"
#include "sim/device/firmware.h"
#include "sim/device/firmware_image.h"

namespace kxtest {

struct FwStack {
    // Starts the simulation, the adapter and its USB device with the emulated chip; false on a failure.
    bool StartStack(bool fullSpeed, UCHAR readsPerPipe) {
        kxsim::KernelStart(11);
        kxsim::NdisHostReset();
        kxsim::WdfHostReset();
        kxsim::NdisHostClearFiles();
        WDF_DRIVER_CONFIG config;
        WDF_DRIVER_CONFIG_INIT(&config, nullptr);
        config.DriverInitFlags |= WdfDriverInitNoDispatchOverride;
        if (WdfDriverCreate(&driverObject_, nullptr, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE) !=
            STATUS_SUCCESS)
            return false;
        handle_ = kxsim::NdisHostCreateAdapterHandle();
        if (Ndis6CommonAllocAdapterBlock(handle_, &pAd) != NDIS_STATUS_SUCCESS) return false;
        if (NdisInitAllocPort(handle_, PORT_TYPE_EXT_STA, 0, &pPort) != NDIS_STATUS_SUCCESS) return false;
        pPort->pAd = pAd;
        pAd->PortList[0] = pPort;
        pAd->NumberOfPorts = 1;
        pHif = pAd->pHifCfg;
        pAd->pNicCfg->NumOfBulkInIRP = readsPerPipe;

        kxdev::ChipUsbConfig chipConfig;
        chipConfig.speed = fullSpeed ? kxsim::UsbSpeed::Full : kxsim::UsbSpeed::High;
        chip = std::make_shared<kxdev::ChipUsbDevice>(chipConfig);
        fw = std::make_shared<kxdev::FirmwareDevice>(chip);
        bus = kxsim::NdisHostAttachUsbDevice(handle_, fw);

        if (ChipOpsHook(pAd) != 0) return false;
        NdisAllocateSpinLock(&pAd->InternalCmdPool.Lock);
        NdisAllocateSpinLock(&pAd->MsgCmdPool.Lock);
        KxInitInternalCmdPool(pAd);
        KxInitMsgCmdPool(pAd);
        KxInitCmdQueue(&pHif->CmdQ);
        NdisAllocateSpinLock(&pHif->CmdQLock);
        NdisCommonUsbAllocateBulkOutLocks(pAd);
        started_ = true;
        if (N6UsbInitSteps(pAd) != NDIS_STATUS_SUCCESS) return false;
        for (UCHAR i = 0; i < readsPerPipe; ++i) {
            NdisCommonUsbBulkReceive(pAd);
            N6UsbBulkReceiveMacStatus(pAd);
        }
        return true;
    }

    // Releases what the driver holds (the simulation keeps running).
    void ReleaseStack() {
        if (!started_) return;
        N6UsbHaltSteps(pAd);
        N6UsbReleaseSteps(pAd);
        KxFreeMsgCmdPool(pAd);
        KxFlushInternalCmdQueue(pAd, &pHif->CmdQ, &pHif->CmdQLock);
        KxFreeInternalCmdPool(pAd);
        N6FreePortMemory(pAd);
        ReleaseAdapter(pAd);
        pAd = nullptr;
        kxsim::NdisHostFreeAdapterHandle(handle_);
        WdfDriverMiniportUnload(WdfGetDriver());
        started_ = false;
    }

    void EndSimulation() {
        bus.reset();
        if (kxsim::KernelRunning()) kxsim::KernelStop();
        fw.reset();
        chip.reset();
    }

    void StopStack() {
        ReleaseStack();
        EndSimulation();
    }

    // Serves a generated image of `length` bytes as the firmware file.
    std::vector<uint8_t> ServeImage(size_t length) {
        std::vector<uint8_t> image = kxdev::GenerateFirmwareImage(length);
        kxsim::NdisHostSetFile("FW_4418.bin", image);
        return image;
    }

    DRIVER_OBJECT driverObject_{};
    NDIS_HANDLE handle_ = nullptr;
    PADAPTER pAd = nullptr;
    PPORT pPort = nullptr;
    HIF_CFG* pHif = nullptr;
    std::shared_ptr<kxdev::ChipUsbDevice> chip;
    std::shared_ptr<kxdev::FirmwareDevice> fw;
    std::shared_ptr<kxsim::UsbBus> bus;
    bool started_ = false;
};

}  // namespace kxtest
