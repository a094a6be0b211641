/*
 * Builds the simulated USB driver environment and takes it down again, in the order StartUsb,
 * Attach, ReleaseUsb, EndUsb.
 */
#include "tests/support/usb_stack.h"

#include "driver/usb/n6_usb_init.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"
#include "platform/wdf/wdf.h"
#include "platform/wdf/wdf_host.h"

namespace kxtest {

bool UsbStack::StartUsb(uint64_t seed) {
    StartKernel(seed);
    kxsim::WdfHostReset();
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, nullptr);
    // Set after the INIT call, which clears the structure; the framework then leaves the driver
    // object's dispatch table alone, as an NDIS miniport needs.
    config.DriverInitFlags |= WdfDriverInitNoDispatchOverride;
    if (WdfDriverCreate(&driverObject_, nullptr, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE) != STATUS_SUCCESS)
        return false;
    if (!MakeAdapter()) return false;
    pHif = pAd->pHifCfg;
    return true;
}

void UsbStack::Attach(std::shared_ptr<kxsim::UsbDeviceModel> device) {
    bus = kxsim::NdisHostAttachUsbDevice(handle_, std::move(device));
}

void UsbStack::ReleaseUsb() {
    if (pAd != nullptr) {
        N6UsbHaltSteps(pAd);
        N6UsbReleaseSteps(pAd);
    }
    FreeAdapter();
    // A miniport's framework driver must be unloaded explicitly, here after the adapter is freed.
    WdfDriverMiniportUnload(WdfGetDriver());
}

void UsbStack::EndUsb() {
    bus.reset();
    // The check lets EndUsb run again after the kernel has stopped.
    if (kxsim::KernelRunning()) kxsim::KernelStop();
}

}  // namespace kxtest
