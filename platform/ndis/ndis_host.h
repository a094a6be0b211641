// Host side of the NDIS model: the version NDIS reports, the registered miniport driver, adapter
// handles, and a log of the PnP/port calls a driver made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ndis/ndis.h"
#include "platform/usbbus/usb_bus.h"
#include "platform/wdm/wdm_host.h"

namespace kxsim {

struct NdisMiniportDriverRecord {
    bool registered = false;
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS chars{};
    NDIS_HANDLE driverContext = nullptr;
    NDIS_HANDLE driverHandle = nullptr;
    uint32_t registerCalls = 0;
    uint32_t deregisterCalls = 0;
};

void NdisHostReset();
void NdisHostSetVersion(uint32_t version);
// The status NdisMRegisterMiniportDriver returns next (success by default).
void NdisHostFailRegistration(NDIS_STATUS status);
const NdisMiniportDriverRecord& NdisHostDriver();

// A miniport adapter handle as NDIS would pass it to the initialize handler; the driver's context is
// recorded when it sets its registration attributes.
NDIS_HANDLE NdisHostCreateAdapterHandle();
void NdisHostFreeAdapterHandle(NDIS_HANDLE handle);
void NdisHostSetAdapterContext(NDIS_HANDLE handle, NDIS_HANDLE context);
NDIS_HANDLE NdisHostAdapterContext(NDIS_HANDLE handle);

// Calls the driver made that the host records.
struct NdisCallRecord {
    std::string call;
    uint32_t a = 0;
    uint32_t b = 0;
};
std::vector<NdisCallRecord> NdisHostCalls();

// Outstanding timer objects and work items (leak checks).
uint32_t NdisHostTimerObjects();
uint32_t NdisHostWorkItems();

// The device behind an adapter handle: puts the model on a new virtual bus and builds its device stack,
// which NdisMGetDeviceProperty reports. Call before the initialize handler runs.
std::shared_ptr<UsbBus> NdisHostAttachUsbDevice(NDIS_HANDLE handle, std::shared_ptr<UsbDeviceModel> device);
std::shared_ptr<UsbBus> NdisHostUsbBus(NDIS_HANDLE handle);
WdmDeviceStack NdisHostDeviceStack(NDIS_HANDLE handle);

// The adapter's registry key: named values the driver reads through NdisReadConfiguration. Names are
// matched without regard to case, as the registry does.
void NdisHostSetConfigInt(NDIS_HANDLE handle, const std::u16string& name, uint32_t value);
void NdisHostSetConfigString(NDIS_HANDLE handle, const std::u16string& name, const std::u16string& value);
void NdisHostRemoveConfig(NDIS_HANDLE handle, const std::u16string& name);
// Configuration handles opened and not yet closed (all adapters).
uint32_t NdisHostOpenConfigurations();

}  // namespace kxsim
