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
#include "tests/support/usb_stack.h"

namespace kxtest {

struct FwStack : UsbStack {
    // Starts the simulation, the adapter and its USB device with the emulated chip; false on a failure.
    bool StartStack(bool fullSpeed, UCHAR readsPerPipe);
    // Releases what the driver holds (the simulation keeps running).
    void ReleaseStack();
    void EndSimulation();
    void StopStack() {
        ReleaseStack();
        EndSimulation();
    }
    // Serves a generated image of `length` bytes as the firmware file.
    std::vector<uint8_t> ServeImage(size_t length);

    std::shared_ptr<kxdev::ChipUsbDevice> chip;
    std::shared_ptr<kxdev::FirmwareDevice> fw;
    bool started_ = false;
};

}  // namespace kxtest
