// Shared state of the I/O manager model: the extension behind each device object of the model (its
// properties, the bus it sits on, a test's own dispatch) and the packet calls between the model's files.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usbbus/usb_bus.h"
#include "platform/wdm/wdm.h"
#include "platform/wdm/wdm_host.h"

namespace kxsim::wdm {

constexpr SHORT kIoTypeDevice = 3;
constexpr SHORT kIoTypeIrp = 6;

// A pipe the USB stack model opened at select-configuration; its address is the pipe handle.
struct PipeRec {
    uint8_t endpoint = 0;
    uint16_t maxPacket = 0;
    USBD_PIPE_TYPE type = UsbdPipeTypeControl;
};

struct DeviceExt {
    std::mutex mu;
    std::shared_ptr<UsbBus> bus;
    std::vector<std::u16string> descriptions;
    uint32_t reads = 0;
    NTSTATUS failStatus = STATUS_SUCCESS;
    // A test's own lower driver (WdmCreateDevice); empty for a device on a bus.
    WdmDispatch dispatch;
    WdmCancel cancel;
    // The USB stack model of a device on a bus: its pipes and the bulk transfers live on them.
    std::deque<PipeRec> pipes;
    struct Live {
        uint64_t id;
        PipeRec* pipe;
    };
    std::map<PIRP, Live> live;
};

DeviceExt* Ext(PDEVICE_OBJECT d);

// The USB stack model's dispatch and cancel of a packet sent to a device on a bus (wdm_usb.cpp).
NTSTATUS UsbDispatch(PDEVICE_OBJECT device, DeviceExt* ext, PIRP irp);
void UsbCancel(DeviceExt* ext, PIRP irp);

}  // namespace kxsim::wdm
